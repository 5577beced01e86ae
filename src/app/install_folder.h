#pragma once
// Which installer this is, the folder its window proposes, and the one
// spelling of an install folder, typed or given on the command line.

#include <filesystem>
#include <string>

#include "uninstall.h"

// Set by main before the window exists; the build decides it (the admin
// installer installs for the whole machine), not the token, since under
// Wine every process is an administrator.
extern InstallScope installScope;

// The standard installer proposes the user's own programs folder, which a
// standard user can write; the admin installer C:\Program Files\Marlowvane.
std::string defaultInstallFolder();

// The one spelling of an install folder that the record, the entry and the
// shortcuts are made with and compared by: the typed text made absolute,
// with '\\' separators and no trailing one. Throws
// std::filesystem::filesystem_error for text that names no path.
std::filesystem::path installFolderPath(const std::string& folderText);
