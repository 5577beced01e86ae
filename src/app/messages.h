#pragma once
// Every text the installer and the uninstaller show a user, worded from what
// the libraries returned. Nothing here shows anything: the window, or the
// uninstall mode, shows the boxes in the order given.

#include <windows.h>

#include <filesystem>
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
Box desktopShortcutBox();
Box desktopShortcutFailedBox();
Box programsMenuShortcutFailedBox();

// The window's own texts and boxes after a run.
std::string installedText(const std::filesystem::path& folder);
Box gameNotStartedBox(unsigned long systemError, long shellError);

// The download's messages.

// The unpacking's messages.

// The shortcuts' messages.

// The uninstall's messages.
