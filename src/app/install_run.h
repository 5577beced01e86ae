#pragma once
// The install run that the "Download" button starts: download the archive
// into the chosen folder, unpack it, delete it, make the shortcuts, and
// record the install. The run works on a thread of its own so that the
// window stays alive; it tells the window what happens through RunReports.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "install_layout.h"
#include "messages.h"
#include "stop_token.h"
#include "uninstall.h"

class Downloader;
struct RetryWait;

enum class RunOutcome { Completed, Failed, Stopped };

enum class FailureClass;

struct RunResult {
  RunOutcome outcome = RunOutcome::Failed;
  FailureClass failure{};  // Failed: the class its box told
};

// What the user chose when pressing "Download"; the controls stay disabled
// for the whole run, so these are also their states at every step.
struct RunChoices {
  InstallLayout layout;
  bool shortcuts = true;
  std::filesystem::path logFile;  // empty: a new one in the user's temporary folder
};

// The window's side of a run. Every call but none comes on the run's thread.
class RunReports {
 public:
  virtual void downloadProgress(std::int64_t total, std::int64_t received) = 0;
  virtual void retryWait(const RetryWait& wait) = 0;
  // The download has ended: no wait is shown any more.
  virtual void downloadEnded() = 0;
  virtual void unpackProgress(std::uint64_t entries, std::uint64_t entriesDone) = 0;
  // Shows the box on the window's thread; returns the button pressed.
  virtual int showBox(const Box& box) = 0;
  // The run's last act; the window then calls InstallRun::finish on its thread.
  virtual void runEnded() = 0;

 protected:
  ~RunReports() = default;
};

class InstallRun {
 public:
  InstallRun(Downloader& downloader, InstallScope scope, RunReports& reports);
  ~InstallRun();
  InstallRun(const InstallRun&) = delete;
  InstallRun& operator=(const InstallRun&) = delete;

  // The window's thread: starts a run unless one is under way.
  void start(RunChoices choices);
  bool underWay() const { return thread.joinable(); }

  // From any thread: the run ends within a second or so, as Stopped.
  void requestStop();
  bool stopRequested() const { return stop && stop->stopRequested(); }

  // The window's thread, after runEnded: joins the run's thread and gives its outcome.
  RunResult finish();

 private:
  void runOnThread(RunChoices choices);

  Downloader& downloader;
  const InstallScope scope;
  RunReports& reports;
  std::unique_ptr<StopSource> stop;  // the run's, while it is under way
  std::thread thread;
  RunResult outcome;
};
