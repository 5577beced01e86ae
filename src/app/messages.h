#pragma once
// Every text the installer and the uninstaller show a user, worded from what
// the libraries returned. Nothing here shows anything: the window, or the
// uninstall mode, shows the boxes in the order given.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive_download.h"
#include "zip_extract.h"

// One message box: its text, caption and MessageBox style.
struct Box {
  std::string text;
  std::string caption;
  UINT style = MB_OK;
};

// The installer ran into an exception.
Box unexpectedErrorBox();

// The run's own boxes.
Box stopQuestionBox();
Box completedBox();
Box lookupFailedBox(const std::filesystem::path& path, const std::string& reason);
Box archiveNotRemovedBox(const std::string& reason);

// The folder box's text, judged when Download is pressed.
struct FolderProblem;
Box folderProblemBox(const FolderProblem& problem);

// A failure's box: its own text first, then what happened and what to do in
// a player's words for its class (none for Unknown), then where the run's log is.
enum class FailureClass;
Box withAdvice(Box box, FailureClass failure, const std::filesystem::path& log);
// "Installation did not complete: the download server could not be reached."
std::string failedRunText(FailureClass failure);
// The line that ends a failure's box.
extern const char* const logLinePrefix;

// What "/?" shows: the silent install's switches and exit codes.
Box silentInstallHelpBox();

// The window's own texts and boxes after a run.
std::string installedText(const std::filesystem::path& folder);
Box gameNotStartedBox(unsigned long systemError, long shellError);

// The download's messages.

// A download, or the look at the archive's tail before it, that failed (not
// a stop). folder and archive are the names shown, as the user gave them.
Box downloadFailureBox(const DownloadOutcome& outcome, const std::string& folder, const std::string& archive);
// The archive and what it unpacks to do not fit (a NoRoom outcome of the look at its tail).
Box installNoRoomBox(const DownloadOutcome& outcome, const std::string& folder);
// The install folder could not be made.
Box folderNotCreatedBox(const std::string& folder, const std::filesystem::filesystem_error& error);
Box folderFailureBox(const std::string& folder, const std::exception& error);
// The line on standard output once the archive is on the disk.
std::string downloadedLine(const std::string& archive);

// A size as people read it: "100 bytes", "1.5 KB (1536 bytes)", "3.0 MB (3145728 bytes)".
std::string sizeText(std::uint64_t bytes);
// Why something could not be done in a folder: action is what, as in "Not
// enough free space to unpack the archive into".
std::string noRoomText(const std::string& action, const std::string& folder, std::uint64_t bytesNeeded,
                       std::uint64_t bytesFree);

// The unpacking's messages.

// What the unpacking of archive into folder tells the user, in the order it
// happened: the folders that could not be created, then the entries that
// were not written whole and what is wrong with the archive. None for a
// whole unpacking; only the folders for a stopped one.
std::vector<Box> unpackingBoxes(const ExtractOutcome& outcome, const std::filesystem::path& archive,
                                const std::filesystem::path& folder);

// The shortcuts' messages.

struct ShortcutOutcome;

// What a save that failed setting up COM or making the link object shows
// before the run's own box; nothing for the other steps.
std::optional<Box> shortcutStepBox(const ShortcutOutcome& outcome);
// After the desktop shortcut, saved or not.
Box desktopShortcutBox(bool saved);
// When neither Programs menu took the shortcut.
Box startMenuShortcutWarning();

// The uninstall's messages.

struct RecordFailure;
struct UninstallOutcome;

// The game is installed but not in the list of installed programs: the
// folder and why; the text form for a folder text that names no path.
Box notRecordedBox(const std::filesystem::path& folder, const RecordFailure& failure);
Box notRecordedBox(const std::string& folderText, const std::string& reason);
// The uninstall mode's one question; Yes goes on.
Box uninstallQuestion(const std::filesystem::path& folder);
// What an uninstall that asked did.
Box uninstallOutcomeBox(const std::filesystem::path& folder, const UninstallOutcome& outcome);
// A command line that the uninstall mode cannot take.
Box uninstallCommandBox();

// The install already there.

// Asked when Download would install beside the install in installed.
Box secondCopyQuestion(const std::filesystem::path& installed, const std::filesystem::path& folder);
// An uninstall, or another user's installer, works in the run's folder.
Box installFolderInUseBox(const std::filesystem::path& folder);
// An install, or another uninstall, works in the folder to uninstall.
Box uninstallFolderInUseBox(const std::filesystem::path& folder);
