#pragma once
// A running program cannot delete its own file. The uninstaller copies itself
// to a temporary file that is opened for deletion when its last handle closes
// (FILE_FLAG_DELETE_ON_CLOSE, a handle the copy inherits) and starts the
// copy, which waits until the uninstaller has ended, deletes its file and
// then the folder when nothing else is left in it (finishRemovalIfAsked in
// uninstall.h). When the copy ends, the last handle to its file closes and
// the system deletes it.

#include <filesystem>

// Starts the temporary copy for the file of this running program. False
// when it could not be started: the file then stays.
bool removeAfterExit(const std::filesystem::path& program);
