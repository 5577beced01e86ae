#pragma once
// Every text the installer and the uninstaller show a user, worded from what
// the libraries returned. Nothing here shows anything: the window, or the
// uninstall mode, shows the boxes in the order given.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// The window's own texts and boxes after a run.
std::string installedText(const std::filesystem::path& folder);
Box gameNotStartedBox(unsigned long systemError, long shellError);

// The download's messages.

// The unpacking's messages.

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
