/*
 * Turns the counts of a download and an unpacking into a text, a percentage and a position in
 * thousandths, and hands them to the window's thread through one slot under a lock. A new report
 * overwrites the slot, so a slow window skips states instead of queueing them. A wait saves the
 * text it covers, and endRetryWait puts it back. The run's thread uses the pace and the wait's
 * flag without the lock, so runStarts has to finish before that thread reports.
 */
#include "status_reports.h"

#include <windows.h>

#include <algorithm>

#include "archive_download.h"

namespace {

// The wait's text: why, and when the next attempt comes.
std::string retryWaitText(const RetryWait& wait) {
  const std::string when =
      " in " + std::to_string(wait.secondsLeft) + " s (attempt " + std::to_string(wait.nextAttempt) + ")...";
  // An HTTP status means that the server answered, so it is tested before the two network reasons.
  if (wait.httpStatus != 0) return "Server unavailable (HTTP " + std::to_string(wait.httpStatus) + "), retrying" + when;
  if (!wait.anyBytesReceived) return "Cannot reach the download server, trying again" + when;
  return "Connection lost, resuming" + when;
}

// "Downloading: 95.0 MB of 542.5 MB (17%), 9.0 MB/s, about 50 s left": the
// speed once a second of it is known, the time left after a few seconds.
std::string downloadText(std::int64_t total, std::int64_t received, int percent, DownloadPace& pace) {
  std::string text = "Downloading: " + sizeInUnits(static_cast<std::uint64_t>(std::max<std::int64_t>(received, 0))) +
                     " of " + sizeInUnits(static_cast<std::uint64_t>(total)) + " (" + std::to_string(percent) + "%)";
  const std::optional<double> speed = pace.bytesPerSecond();
  if (!speed || received >= total) return text;
  text += ", " + speedText(*speed);
  const std::optional<std::string> timeLeft = pace.timeLeft(total);
  if (timeLeft) text += ", " + *timeLeft;
  return text;
}

// The download is most of an install's wait; the unpacking the rest.
const int downloadPermille = 900;

// Maps done linearly onto from..to, rounded down and held at to: 30 of 120 files between 900 and
// 1000 give 900 + 30 * 100 / 120 = 925.
int permilleOf(std::uint64_t done, std::uint64_t total, int from, int to) {
  if (total == 0) return from;
  const std::uint64_t part = std::min(done, total) * static_cast<std::uint64_t>(to - from) / total;
  return from + static_cast<int>(part);
}

}  // namespace

StatusReports::StatusReports(Clock clock) : clock(std::move(clock)) {}

Clock StatusReports::defaultClock() {
  return [] { return static_cast<std::uint64_t>(GetTickCount64()); };
}

void StatusReports::report(const StatusReport& status) {
  std::lock_guard<std::mutex> guard(lock);
  latest = status;
  lastReportedText = status.text;
  lastPermille = status.permille;
}

bool StatusReports::downloadProgress(std::int64_t total, std::int64_t received) {
  if (total <= 0) return false;
  const int percent = static_cast<int>(received * 100 / total);
  // The sample goes in before the text is made, which reads the speed from pace.
  pace.add(clock(), received);
  report({percent, downloadText(total, received, percent, pace), RunPhase::Downloading,
          permilleOf(static_cast<std::uint64_t>(std::max<std::int64_t>(received, 0)), static_cast<std::uint64_t>(total),
                     0, downloadPermille)});
  waitShown = false;
  return received >= total;
}

void StatusReports::retryWait(const RetryWait& wait) {
  if (wait.givenUp) return endRetryWait();
  int permille = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    // Only the first report of a wait saves the text; a later one would save the wait's own
    // countdown.
    if (!waitShown) textBeforeWait = lastReportedText;
    permille = lastPermille;
  }
  waitShown = true;
  // report takes the same lock, which a std::mutex does not allow twice on one thread, so the
  // block above has to end first.
  report({std::nullopt, retryWaitText(wait), RunPhase::Waiting, permille});
}

bool StatusReports::unpackProgress(std::uint64_t entries, std::uint64_t entriesDone) {
  if (entries == 0) return false;
  const int percent = static_cast<int>(entriesDone * 100 / entries);
  report({percent,
          "Unpacking: " + std::to_string(entriesDone) + " / " + std::to_string(entries) + " files (" +
              std::to_string(percent) + "%)",
          RunPhase::Unpacking, permilleOf(entriesDone, entries, downloadPermille, 1000)});
  return entriesDone >= entries;
}

void StatusReports::endRetryWait() {
  if (waitShown) {
    std::lock_guard<std::mutex> guard(lock);
    // Set here and not through report, as the lock is already held; the empty position leaves the
    // bar alone.
    latest = StatusReport{std::nullopt, textBeforeWait, RunPhase::Downloading, lastPermille};
    lastReportedText = textBeforeWait;
  }
  waitShown = false;
}

void StatusReports::runStarts() {
  std::lock_guard<std::mutex> guard(lock);
  // A wait that comes before any progress then puts back what the line shows now.
  lastReportedText = shown.text;
  lastPermille = 0;
  waitShown = false;
  pace = DownloadPace();
}

void StatusReports::say(const std::string& text, RunPhase phase, std::optional<int> barPosition) {
  int permille = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    permille = lastPermille;
  }
  report({barPosition, text, phase, permille});
}

std::optional<StatusReport> StatusReports::takeLatest() {
  std::optional<StatusReport> status;
  {
    std::lock_guard<std::mutex> guard(lock);
    // The swap empties the slot, so each report is taken once and compared outside the lock.
    status.swap(latest);
  }
  if (!status || *status == shown) return std::nullopt;
  shown = *status;
  return status;
}
