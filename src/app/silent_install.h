#pragma once
// The install that package managers and administrators start, with no
// window and no box:
//   /quiet [/dir=FOLDER] [/noshortcuts] [/log=FILE]
// and "/?", which shows the switches and exit codes in a box.

#include <optional>

#include "uninstall.h"

// The exit codes of a silent install, one per outcome.
enum SilentExitCode {
  SilentInstalled = 0,
  SilentStopped = 1,
  SilentNoNetwork = 2,
  SilentServerRefused = 3,
  SilentIdentityNotConfirmed = 4,
  SilentNoRoom = 5,
  SilentFolderNotWritable = 6,
  SilentArchiveDamaged = 7,
  SilentAnotherInstaller = 8,
  SilentBadCommandLine = 9,
  SilentOtherFailure = 10,
};

// Empty when the command line asks for the window. alone: no other installer runs.
std::optional<int> runSilentInstall(int argc, char** argv, InstallScope scope, bool alone);
