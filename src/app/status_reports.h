#pragma once
// What the progress bar and the status line show during a run. The run's
// thread reports; the window's thread takes the latest report and shows it,
// at most ten times a second, or at once for a final one.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "download_pace.h"

struct RetryWait;

// Milliseconds from a fixed start: the system's tick count, or a test's.
using Clock = std::function<std::uint64_t()>;

// What a run is doing, as a screen reader announces it and the taskbar shows it.
enum class RunPhase { Idle, Downloading, Waiting, Unpacking, Installed, Stopped, Failed };

// One state of the progress bar and the status line.
struct StatusReport {
  std::optional<int> barPosition;  // empty: the bar stays as it is
  std::string text;
  RunPhase phase = RunPhase::Idle;
  // The whole install's progress, download and unpacking as one, in thousandths.
  int permille = 0;
  bool operator==(const StatusReport& other) const {
    return barPosition == other.barPosition && text == other.text && phase == other.phase;
  }
};

class StatusReports {
 public:
  explicit StatusReports(Clock clock = defaultClock());
  static Clock defaultClock();

  // The run's reports, from its thread; each replaces the one not yet shown.
  // True for a final report (the end of the download or of the unpacking),
  // which is to be shown at once.
  bool downloadProgress(std::int64_t total, std::int64_t received);
  void retryWait(const RetryWait& wait);
  bool unpackProgress(std::uint64_t entries, std::uint64_t entriesDone);
  // The download ended: a wait still shown gives way to the text from before it.
  void endRetryWait();

  // The window's thread. A run starts from what the status line shows, and
  // its download's pace from nothing.
  void runStarts();
  // A text of the window's own at the end of a run, shown at once by the caller.
  void say(const std::string& text, RunPhase phase, std::optional<int> barPosition = std::nullopt);
  // The latest report when it differs from the one shown last; it counts as shown.
  std::optional<StatusReport> takeLatest();

 private:
  void report(const StatusReport& status);

  const Clock clock;
  DownloadPace pace;  // the run's thread only
  std::mutex lock;
  std::optional<StatusReport> latest;  // not yet shown
  std::string lastReportedText;
  int lastPermille = 0;
  StatusReport shown;  // the window's thread only
  // The status line's text from before a wait for the next attempt, put back
  // when the download ends during the wait, so no retry is announced after
  // it. The run's thread only.
  std::string textBeforeWait;
  bool waitShown = false;
};
