#include "install_run.h"

#include <windows.h>
#include <commctrl.h>

#include <filesystem>
#include <optional>

#include "archive_download.h"
#include "install_folder.h"
#include "main_window.h"
#include "message_box.h"
#include "narrow_path.h"
#include "shortcut.h"
#include "uninstall.h"
#include "zip_extract.h"

namespace {

const char* const shortcutName = "Marlowvane";
const int desktopLocation = 0;
const int programsMenuLocation = 1;

bool runUnderWay = false;
// The status line's text from before a wait for the next attempt, put back
// when the download ends during the wait, so no retry is announced after it.
std::string textBeforeWait;
bool waitShown = false;

void endRetryWait() {
  if (waitShown) SetWindowTextA(statusLine, textBeforeWait.c_str());
  waitShown = false;
}

// The wait's text: why, and when the next attempt comes.
std::string retryWaitText(const RetryWait& wait) {
  const std::string when =
      " in " + std::to_string(wait.secondsLeft) + " s (attempt " + std::to_string(wait.nextAttempt) + ")...";
  if (wait.httpStatus != 0) return "Server unavailable (HTTP " + std::to_string(wait.httpStatus) + "), retrying" + when;
  if (!wait.anyBytesReceived) return "Cannot reach the download server, trying again" + when;
  return "Connection lost, resuming" + when;
}

// Bounds the painting between two looks at the clock of a wait.
const int paintMessagesPerLook = 32;

// The bar's position and the status line's text of a progress report.
void showProgress(int percent, const std::string& status) {
  SendMessageA(progressBar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
  SetWindowTextA(statusLine, status.c_str());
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

// False when the run ends here: no archive, or it could not be unpacked.
bool unpackArchive(const std::string& folder, UnpackedFiles& unpacked) {
  const std::string archivePath = archivePathIn(folder);
  const std::optional<bool> present = existsOnDisk(archivePath);
  if (!present || !*present) return false;
  if (!extractZip(archivePath, folder, showUnpackProgress, {nullptr, &unpacked})) return false;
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
bool makeShortcuts(const std::string& folder) {
  if (SendMessageA(shortcutCheckbox, BM_GETCHECK, 0, 0) != BST_CHECKED) return true;
  const std::string executablePath = folder + "\\Marlowvane.exe";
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

void install(const std::string& folder) {
  // The downloader has shown its own failure; whatever it left at the
  // archive path (an error page, a file from an earlier run) is not the game.
  downloader->setRetryWaitCallback(showRetryWait);
  const int downloaded = downloader->download(downloadAddress, folder, showDownloadProgress);
  endRetryWait();
  if (downloaded != Downloader::Success) return;
  UnpackedFiles unpacked;
  if (!unpackArchive(folder, unpacked)) return;
  // The game is installed: whether or not it joins the installed programs, the run goes on.
  recordInstall(folder, unpacked, installScope);
  if (!makeShortcuts(folder)) return;
  showMessage("Installation completed!", "Success", MB_OK);
}

}  // namespace

void runInstall() {
  if (runUnderWay) return;
  runUnderWay = true;
  install(readFolderText());
  runUnderWay = false;
}

void showDownloadProgress(std::int64_t total, std::int64_t received) {
  if (total <= 0) return;
  const int percent = static_cast<int>(received * 100 / total);
  showProgress(percent, "Downloading: " + std::to_string(received) + " / " + std::to_string(total) + " bytes (" +
                            std::to_string(percent) + "%)");
  waitShown = false;
}

void showRetryWait(const RetryWait& wait) {
  if (wait.givenUp) return endRetryWait();
  const std::string status = retryWaitText(wait);
  char shown[256] = {};
  GetWindowTextA(statusLine, shown, sizeof shown);
  if (!waitShown) textBeforeWait = shown;
  waitShown = true;
  if (status != shown) SetWindowTextA(statusLine, status.c_str());
  // Input waits, as during the transfer itself, so that nothing can start a
  // second run; only painting goes on, and looking at the queue keeps
  // Windows from showing the window as not responding.
  MSG message;
  for (int i = 0; i < paintMessagesPerLook && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT); ++i) {
    DispatchMessageA(&message);
  }
}

void showUnpackProgress(std::uint64_t entries, std::uint64_t entriesDone) {
  if (entries == 0) return;
  const int percent = static_cast<int>(entriesDone * 100 / entries);
  showProgress(percent, "Unpacking: " + std::to_string(entriesDone) + " / " + std::to_string(entries) + " files (" +
                            std::to_string(percent) + "%)");
}
