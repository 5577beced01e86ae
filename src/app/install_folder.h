#pragma once
// Which installer this is, and the folder its window proposes.

#include <string>

#include "uninstall.h"

// Set by main before the window exists; the build decides it (the admin
// installer installs for the whole machine), not the token, since under
// Wine every process is an administrator.
extern InstallScope installScope;

// The standard installer proposes the user's own programs folder, which a
// standard user can write; the admin installer C:\Program Files\Marlowvane.
std::string defaultInstallFolder();
