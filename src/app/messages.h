#pragma once
// Every text the installer and the uninstaller show a user, worded from what
// the libraries returned. Nothing here shows anything: the window, or the
// uninstall mode, shows the boxes in the order given.

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zip_extract.h"

// One message box: its text, caption and MessageBox style.
struct Box {
  std::string text;
  std::string caption;
  UINT style = MB_OK;
};

// The download's messages.

// The unpacking's messages.

// What the unpacking of archive into folder tells the user, in the order it
// happened: the folders that could not be created, then the entries that
// were not written whole and what is wrong with the archive. None for a
// whole unpacking; only the folders for a stopped one.
std::vector<Box> unpackingBoxes(const ExtractOutcome& outcome, const std::filesystem::path& archive,
                                const std::filesystem::path& folder);

// The shortcuts' messages.

// The uninstall's messages.
