#pragma once
// Every text the installer and the uninstaller show a user, worded from what
// the libraries returned. Nothing here shows anything: the window, or the
// uninstall mode, shows the boxes in the order given.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_download.h"

// One message box: its text, caption and MessageBox style.
struct Box {
  std::string text;
  std::string caption;
  UINT style = MB_OK;
};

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

// The shortcuts' messages.

// The uninstall's messages.
