#include "install_run.h"

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "archive_download.h"
#include "install_folder.h"
#include "install_layout.h"
#include "main_window.h"
#include "message_box.h"
#include "messages.h"
#include "narrow_path.h"
#include "room_check.h"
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
// The download's stop, one for each run: made before the run's thread starts.
std::optional<StopSource> downloadStop;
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

void showBox(const Box& box) { showMessageBox(box.text, box.caption.c_str(), box.style); }

// The archive as the texts name it: in the folder as the user typed it.
std::string archiveShown(const std::string& folder) {
  return folder + "\\" + narrowFromPath(InstallLayout().archive().filename());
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

// False when the run ends here: no archive, or it could not be unpacked.
bool unpackArchive(const std::string& folder, UnpackedFiles& unpacked) {
  const std::string archivePath = archiveShown(folder);
  const std::optional<bool> present = existsOnDisk(archivePath);
  if (!present || !*present) return false;
  if (!extractZip(archivePath, folder, showUnpackProgress, {&stopRequested, &unpacked})) return false;
  Downloader::forgetArchive(InstallLayout{pathFromNarrow(folder)}.resumeRecord());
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

// False when the folder could not be made; the box that says why has been shown.
bool createFolder(const std::string& folder) {
  try {
    std::filesystem::create_directories(pathFromNarrow(folder));
    return true;
  } catch (const std::filesystem::filesystem_error& error) {
    showBox(folderNotCreatedBox(folder, error));
  } catch (const std::exception& error) {
    showBox(folderFailureBox(folder, error));
  }
  return false;
}

// False when the run ends here: a stop, or a failure whose box has been
// shown. Whatever a failed download left at the archive path (an error
// page, a file from an earlier run) is not the game.
bool downloadArchive(const std::string& folder) {
  if (!createFolder(folder)) return false;
  const InstallLayout layout{pathFromNarrow(folder)};
  const StopToken stop = downloadStop->token();
  // The tail is no part of the progress.
  const std::optional<DownloadOutcome> refused =
      checkRoomForInstall(*downloader, downloadAddress, layout, stop, {nullptr, showRetryWait});
  const DownloadOutcome outcome =
      refused ? *refused
              : downloader->download(downloadAddress, layout.archive(), layout.resumeRecord(), stop,
                                     {showDownloadProgress, showRetryWait});
  if (outcome.result() == DownloadResult::Success) {
    forgetUnlessZip(layout);
    // C's stream rather than std::cout, which alone would bring the C++
    // streams into the installer.
    std::printf("%s", downloadedLine(archiveShown(folder)).c_str());
    std::fflush(stdout);
    return true;
  }
  if (outcome.kind == DownloadOutcome::Kind::Stopped) return false;
  const bool noRoomToInstall = refused && outcome.kind == DownloadOutcome::Kind::NoRoom;
  showBox(noRoomToInstall ? installNoRoomBox(outcome, folder)
                          : downloadFailureBox(outcome, folder, archiveShown(folder)));
  return false;
}

Outcome install(const RunChoices& choices) {
  const bool downloaded = downloadArchive(choices.folder);
  endRetryWait();
  if (stopRequested) return Outcome::Stopped;
  if (!downloaded) return Outcome::Failed;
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
  downloadStop.emplace();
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
  downloadStop->requestStop();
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
