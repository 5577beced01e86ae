#include "program_locks.h"

#include <sddl.h>

#include <vector>

#include "folder_match.h"

namespace {

// The user's SID in text; empty when the token cannot tell it, which leaves
// the session's name alone to tell users apart.
std::wstring userSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  LPWSTR text = nullptr;
  const bool known = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
                     ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text);
  CloseHandle(token);
  const std::wstring sid = known ? text : L"";
  LocalFree(text);
  return sid;
}

}  // namespace

// The object's existence is the lock, not its ownership, which belongs to a
// thread: the run takes a folder's lock on its own thread. A program with an
// administrator's token makes an object that a standard one may not open
// (ERROR_ACCESS_DENIED): it is held all the same. Under Wine every program
// has such a token, so only the existence is seen there.
std::optional<ProgramLock> ProgramLock::take(const std::wstring& name) {
  HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!handle) return std::nullopt;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    return std::nullopt;
  }
  return ProgramLock(handle);
}

ProgramLock::~ProgramLock() {
  if (handle) CloseHandle(handle);
}

// The standard and the admin installer share it: both write the same folders.
std::optional<ProgramLock> takeInstallerLock() {
  return ProgramLock::take(L"Local\\Marlowvane-Installer-" + userSid());
}

std::optional<ProgramLock> takeFolderLock(const std::filesystem::path& folder) {
  return ProgramLock::take(L"Global\\Marlowvane-Folder-" + folderDigest(folder));
}
