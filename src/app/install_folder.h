#pragma once
// The folder an install goes into: the one the window proposes, and the one
// the user's text names.

#include <filesystem>
#include <string>

#include "install_layout.h"
#include "uninstall.h"

// The standard installer proposes the user's own programs folder, which a
// standard user can write; the admin installer C:\Program Files\Marlowvane.
std::filesystem::path defaultInstallFolder(InstallScope scope);

// The folder that the text in the folder box names, in its one spelling for
// the whole run: absolute, with '\\' separators and no trailing one. Empty
// text stays empty (nothing can be made there).
InstallLayout installLayoutFor(const std::wstring& folderText);

// The same spelling for a folder given on the command line (narrow text in
// the process code page); throws std::filesystem::filesystem_error for text
// that names no folder.
std::filesystem::path installFolderPath(const std::string& folderText);
