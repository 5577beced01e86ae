#pragma once
// The program as "Uninstall.exe", the copy of it that an install leaves in
// its folder and Settings > Apps starts: the question, the removal by the
// uninstall library and the box that tells what it did.

#include <optional>

// Exit codes of the uninstall mode.
enum UninstallExitCode {
  Uninstalled = 0,
  SomeNotRemoved = 1,
  RecordDamaged = 2,
  Declined = 3,
  BadCommand = 4,
  // An install or another uninstall works in the folder: nothing was removed.
  FolderInUse = 5,
};

// Runs the uninstall mode that the command line asks for and gives its exit code:
//   /uninstall [/quiet] FOLDER   removes the install in FOLDER after one
//                                question (none when quiet, which shows no box)
//   (nothing), as the Uninstall.exe in an install folder
//                                the same for that folder
//   /remove-uninstaller ...      the temporary copy that removes the
//                                uninstaller's own file once it has ended
// Empty when the command line asks for none: the installer runs.
std::optional<int> runUninstallMode(int argc, char** argv);
