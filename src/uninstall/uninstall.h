#pragma once
// Undoing an install. The install run leaves in the folder a copy of this
// program, "Uninstall.exe", and the record of what it unpacked, and adds the
// game to the list of installed programs (Settings > Apps); the entry there
// starts the copy in its uninstall mode.

#include <optional>
#include <string>

#include "zip_extract.h"

// The standard installer installs for the user who runs it (the entry in
// HKCU), the admin installer for every user of the machine (HKLM).
enum class InstallScope { User, Machine };

// After a successful install into folder: puts the uninstaller and the record
// of the unpacked files there (joined to the record of an earlier install in
// the same folder) and writes the entry, replacing one for another folder.
// False, with a warning shown, when any of it failed; the game itself is
// installed either way.
bool recordInstall(const std::string& folder, const UnpackedFiles& unpacked, InstallScope scope);

// Exit codes of the uninstall mode.
enum UninstallResult { Uninstalled = 0, SomeNotRemoved = 1, RecordDamaged = 2, Declined = 3, BadCommand = 4 };

// Runs the uninstall mode that the command line asks for and gives its exit code:
//   /uninstall [/quiet] FOLDER   removes the install in FOLDER after one
//                                question (none when quiet, which shows no box)
//   /remove-uninstaller ...      the temporary copy that removes the
//                                uninstaller's own file once it has ended
// Empty when the command line asks for neither: the installer runs.
std::optional<int> runUninstallMode(int argc, char** argv);
