#include "install_run.h"

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "archive_download.h"
#include "install_folder.h"
#include "main_window.h"
#include "message_box.h"
#include "messages.h"
#include "narrow_path.h"
#include "shortcut.h"
#include "stop_token.h"
#include "uninstall.h"
#include "zip_extract.h"

namespace {

const char* const shortcutName = "Marlowvane";
const int desktopLocation = 0;
const int programsMenuLocation = 1;
const int downloadButtonId = 3;
const UINT statusIntervalMs = 100;

enum class Outcome { Completed, Failed, Stopped };

// What the user chose when pressing "Download"; the controls stay disabled
// for the whole run, so these are also their states at every step.
struct RunChoices {
  std::string folder;
  bool shortcuts;
};

std::thread runThread;
bool runUnderWay = false;  // the window's thread only
std::atomic<bool> stopRequested{false};
std::atomic<bool> downloading{false};
HWND runWindow = nullptr;

// One state of the progress bar and the status line.
struct StatusReport {
  std::optional<int> barPosition;  // empty: the bar stays as it is
  std::string text;
  bool operator==(const StatusReport& other) const {
    return barPosition == other.barPosition && text == other.text;
  }
};

std::mutex reportLock;
std::optional<StatusReport> latestReport;  // not yet shown
std::string lastReportedText;
StatusReport shownReport;  // the window's thread only

// The status line's text from before a wait for the next attempt, put back
// when the download ends during the wait, so no retry is announced after it.
// The run's thread only.
std::string textBeforeWait;
bool waitShown = false;

// A final report (the end of the download or of the unpacking) is shown at
// once; the others wait for the window's timer, the latest replacing the rest.
void report(const StatusReport& status, bool final) {
  {
    std::lock_guard<std::mutex> guard(reportLock);
    latestReport = status;
    lastReportedText = status.text;
  }
  if (final && runWindow) SendMessageA(runWindow, statusReportMessage, 0, 0);
}

void showNow(const StatusReport& status) {
  report(status, false);
  showLatestReport();
}

// The wait's text: why, and when the next attempt comes.
std::string retryWaitText(const RetryWait& wait) {
  const std::string when =
      " in " + std::to_string(wait.secondsLeft) + " s (attempt " + std::to_string(wait.nextAttempt) + ")...";
  if (wait.httpStatus != 0) return "Server unavailable (HTTP " + std::to_string(wait.httpStatus) + "), retrying" + when;
  if (!wait.anyBytesReceived) return "Cannot reach the download server, trying again" + when;
  return "Connection lost, resuming" + when;
}

void endRetryWait() {
  if (waitShown) report({std::nullopt, textBeforeWait}, false);
  waitShown = false;
}

void showMessage(const std::string& text, const char* caption, UINT style) {
  showMessageBox(text, caption, style);
}

std::string readFolderText() {
  char buffer[2048] = {};
  GetWindowTextA(folderEdit, buffer, sizeof buffer);
  return buffer;
}

// Empty when the test itself failed (a name that makes no path, or a status
// that cannot be read); the reason has been shown and the run ends.
std::optional<bool> existsOnDisk(const std::string& path) {
  try {
    return std::filesystem::exists(pathFromNarrow(path));
  } catch (const std::filesystem::filesystem_error& error) {
    showMessage("Failed to look for file:\n" + path + "\nReason: " + error.what(), "Error", MB_ICONERROR);
    return std::nullopt;
  }
}

// A failed removal is shown and leaves the archive on disk; the run goes on.
void removeArchive(const std::string& archivePath) {
  try {
    std::filesystem::remove(pathFromNarrow(archivePath));
  } catch (const std::filesystem::filesystem_error& error) {
    showMessage(std::string("Failed to delete zip:\n") + error.what(), "Error", MB_ICONERROR);
  }
}

// The run's stop request, handed on to the unpacking's own source while it runs.
std::mutex unpackStopLock;
StopSource* unpackStop = nullptr;

void stopUnpacking() {
  std::lock_guard<std::mutex> guard(unpackStopLock);
  if (unpackStop) unpackStop->requestStop();
}

class UnpackStop {
 public:
  UnpackStop() {
    std::lock_guard<std::mutex> guard(unpackStopLock);
    unpackStop = &source;
    if (stopRequested) source.requestStop();
  }
  ~UnpackStop() {
    std::lock_guard<std::mutex> guard(unpackStopLock);
    unpackStop = nullptr;
  }
  StopToken token() const { return source.token(); }

 private:
  StopSource source;
};

// False when the run ends here: no archive, or it could not be unpacked.
bool unpackArchive(const std::string& folder, UnpackedFiles& unpacked) {
  const std::string archivePath = archivePathIn(folder);
  const std::optional<bool> present = existsOnDisk(archivePath);
  if (!present || !*present) return false;
  const std::filesystem::path archive = pathFromNarrow(archivePath), folderPath = pathFromNarrow(folder);
  ExtractOutcome outcome;
  {
    const UnpackStop stop;
    outcome = extractZip(archive, folderPath, showUnpackProgress, stop.token());
  }
  for (const Box& box : unpackingBoxes(outcome, archive, folderPath)) {
    showMessage(box.text, box.caption.c_str(), box.style);
  }
  unpacked = outcome.unpacked;
  if (!outcome.whole()) return false;
  forgetDownloadedArchive(folder);
  removeArchive(archivePath);
  return true;
}

// A shortcut to a relative target would open nothing: it is resolved against
// the current folder, where the download and the extraction put the files.
std::optional<std::string> absoluteTarget(const std::string& executablePath) {
  try {
    return narrowFromPath(std::filesystem::absolute(pathFromNarrow(executablePath)));
  } catch (const std::filesystem::filesystem_error& error) {
    showMessage("Failed to resolve path:\n" + executablePath + "\nReason: " + error.what(), "Error", MB_ICONERROR);
    return std::nullopt;
  }
}

// A standard user cannot write the all-users Programs menu; the user's own
// one takes the shortcut then, and only when neither can is the user told.
void makeProgramsMenuShortcut(const std::string& target) {
  if (createShortcut(target, shortcutName, programsMenuLocation)) return;
  if (createUserProgramsShortcut(target, shortcutName)) return;
  showMessage("Failed to create Start menu shortcut", "Warning", MB_ICONWARNING);
}

// False when the run ends here: the executable's presence or place could not be told.
bool makeShortcuts(const RunChoices& choices) {
  if (!choices.shortcuts) return true;
  const std::string executablePath = choices.folder + "\\Marlowvane.exe";
  const std::optional<bool> present = existsOnDisk(executablePath);
  if (!present) return false;
  if (!*present) return true;
  const std::optional<std::string> target = absoluteTarget(executablePath);
  if (!target) return false;

  if (createShortcut(*target, shortcutName, desktopLocation)) {
    showMessage("Desktop shortcut created!", "Success", MB_OK);
  } else {
    showMessage("Failed to create shortcut", "Warning", MB_ICONWARNING);
  }
  makeProgramsMenuShortcut(*target);
  return true;
}

// The Downloader keeps a stop asked for after its download() has returned
// for its next call; the run asks for one only while it downloads, and a stop
// that came just as the last run's download ended is not this run's.
int downloadArchive(const std::string& folder) {
  downloading = true;
  int result = Downloader::Stopped;
  if (!stopRequested) result = downloader->download(downloadAddress, folder, showDownloadProgress);
  if (result == Downloader::Stopped && !stopRequested) {
    result = downloader->download(downloadAddress, folder, showDownloadProgress);
  }
  downloading = false;
  return result;
}

Outcome install(const RunChoices& choices) {
  // The downloader has shown its own failure; whatever it left at the
  // archive path (an error page, a file from an earlier run) is not the game.
  downloader->setRetryWaitCallback(showRetryWait);
  const int downloaded = downloadArchive(choices.folder);
  endRetryWait();
  if (stopRequested) return Outcome::Stopped;
  if (downloaded != Downloader::Success) return Outcome::Failed;
  UnpackedFiles unpacked;
  if (!unpackArchive(choices.folder, unpacked)) return stopRequested ? Outcome::Stopped : Outcome::Failed;
  if (stopRequested) return Outcome::Stopped;
  // The game is installed: whether or not it joins the installed programs, the run goes on.
  recordInstall(choices.folder, unpacked, installScope);
  if (!makeShortcuts(choices)) return Outcome::Failed;
  showMessage("Installation completed!", "Success", MB_OK);
  return Outcome::Completed;
}

// The body of the run's thread. Shortcuts are COM objects, which need COM
// initialised on the thread that makes them. An exception ends the run with
// one box, never the process.
void runOnThread(HWND window, RunChoices choices) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Outcome outcome = Outcome::Failed;
  try {
    outcome = install(choices);
  } catch (...) {
    showUnexpectedError();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  PostMessageA(window, installEndedMessage, static_cast<WPARAM>(outcome), 0);
}

// While a run is under way nothing may start another or change its choices;
// "Download" stays enabled as the way to stop it.
void enableChoices(HWND window, bool enable) {
  HWND downloadButton = GetDlgItem(window, downloadButtonId);
  for (HWND control : {folderEdit, editButton, shortcutCheckbox}) EnableWindow(control, enable);
  SetWindowTextA(downloadButton, enable ? "Download" : "Stop");
  if (!enable) SetFocus(downloadButton);
}

}  // namespace

void startInstall(HWND window) {
  if (runUnderWay) return;
  runUnderWay = true;
  runWindow = window;
  stopRequested = false;
  RunChoices choices{readFolderText(), SendMessageA(shortcutCheckbox, BM_GETCHECK, 0, 0) == BST_CHECKED};
  {
    std::lock_guard<std::mutex> guard(reportLock);
    lastReportedText = shownReport.text;
  }
  enableChoices(window, false);
  SetTimer(window, statusTimerId, statusIntervalMs, nullptr);
  runThread = std::thread(runOnThread, window, std::move(choices));
}

bool installUnderWay() { return runUnderWay; }

bool askToStopInstall() {
  if (!runUnderWay) return false;
  if (stopRequested) return true;
  const int answer = showMessageBox(
      "Stop installing Marlowvane?\n\nWhat was downloaded is kept: the next Download continues from there.",
      "Marlowvane Installer", MB_YESNO | MB_ICONQUESTION);
  if (answer != IDYES || !runUnderWay) return false;
  stopRequested = true;
  if (downloading) downloader->requestStop();
  stopUnpacking();
  return true;
}

void finishInstall(HWND window, WPARAM outcome) {
  if (!runUnderWay) return;
  runThread.join();
  runUnderWay = false;
  KillTimer(window, statusTimerId);
  showLatestReport();
  enableChoices(window, true);
  switch (static_cast<Outcome>(outcome)) {
    case Outcome::Completed: break;
    case Outcome::Failed: showNow({std::nullopt, "Installation did not complete: see the message above."}); break;
    case Outcome::Stopped: showNow({std::nullopt, "Installation stopped: press Download to go on."}); break;
  }
}

void showLatestReport() {
  std::optional<StatusReport> status;
  {
    std::lock_guard<std::mutex> guard(reportLock);
    status.swap(latestReport);
  }
  if (!status || *status == shownReport) return;
  if (status->barPosition) SendMessageA(progressBar, PBM_SETPOS, static_cast<WPARAM>(*status->barPosition), 0);
  SetWindowTextA(statusLine, status->text.c_str());
  shownReport = *status;
}

void showDownloadProgress(std::int64_t total, std::int64_t received) {
  if (total <= 0) return;
  const int percent = static_cast<int>(received * 100 / total);
  report({percent, "Downloading: " + std::to_string(received) + " / " + std::to_string(total) + " bytes (" +
                       std::to_string(percent) + "%)"},
         received >= total);
  waitShown = false;
}

void showRetryWait(const RetryWait& wait) {
  if (wait.givenUp) return endRetryWait();
  const std::string status = retryWaitText(wait);
  if (!waitShown) {
    std::lock_guard<std::mutex> guard(reportLock);
    textBeforeWait = lastReportedText;
  }
  waitShown = true;
  report({std::nullopt, status}, false);
}

void showUnpackProgress(std::uint64_t entries, std::uint64_t entriesDone) {
  if (entries == 0) return;
  const int percent = static_cast<int>(entriesDone * 100 / entries);
  report({percent, "Unpacking: " + std::to_string(entriesDone) + " / " + std::to_string(entries) + " files (" +
                       std::to_string(percent) + "%)"},
         entriesDone >= entries);
}
