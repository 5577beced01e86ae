#pragma once
// What must not run twice at once: an installer of the same user, and an
// install beside an uninstall of the same folder. A lock is a named object
// that the first program makes and holds; it goes with its last handle,
// also when the program ends without a word.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

class ProgramLock {
 public:
  // Empty when another program holds the lock.
  static std::optional<ProgramLock> take(const std::wstring& name);
  ProgramLock(ProgramLock&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
  ProgramLock& operator=(ProgramLock&&) = delete;
  ~ProgramLock();

 private:
  explicit ProgramLock(HANDLE handle) : handle(handle) {}
  HANDLE handle;
};

// The lock of this user's one installer, in the user's session.
std::optional<ProgramLock> takeInstallerLock();

// The lock of an install folder, held by its install run and by its
// uninstall, for every user of the machine.
std::optional<ProgramLock> takeFolderLock(const std::filesystem::path& folder);
