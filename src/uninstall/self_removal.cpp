/*
 * Hands the deletion of a program's file to a second process by way of inherited handles.
 * removeAfterExit opens two of them, one that deletes the copy on close and one to wait on this
 * process, and passes the value of the second on the command line. In the copy,
 * finishRemovalIfAsked reads that value back and finishRemoval waits on it before deleting. The
 * parent may close its own handles only after the copy was started.
 */
#include "self_removal.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "narrow_path.h"
#include "uninstall.h"
#include "whole_file.h"

namespace fs = std::filesystem;

namespace {

const DWORD endWaitMs = 10 * 60 * 1000;
// Wine and virus scanners may hold an ended program's file a moment longer.
const int deleteAttempts = 50;
const DWORD deleteRetryMs = 100;

fs::path temporaryCopyPath() {
  wchar_t folder[MAX_PATH];
  wchar_t file[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"mvu", 0, file)) return {};
  // GetTempFileNameW has created this file to reserve the name; the copy uses the same name with
  // .exe instead of .tmp.
  DeleteFileW(file);
  return fs::path(file).replace_extension(L".exe");
}

// GetCurrentProcess gives a pseudo handle that means the calling process wherever it is used. The
// duplicate is a real handle that another process can inherit; null when the duplication failed.
HANDLE inheritable(HANDLE handle, DWORD access) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, access, TRUE, 0);
  return copy;
}

bool startCopy(const fs::path& copy, HANDLE ownProcess, const fs::path& program) {
  std::wstring commandLine = L"\"" + copy.native() + L"\" /remove-uninstaller " +
                             std::to_wstring(reinterpret_cast<std::uintptr_t>(ownProcess)) + L" \"" +
                             program.native() + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  // TRUE lets the copy inherit the handles. An inherited handle keeps its value, so the number in
  // the command line is valid there too.
  if (!CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return false;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

int finishRemoval(HANDLE process, const fs::path& program) {
  if (WaitForSingleObject(process, endWaitMs) != WAIT_OBJECT_0) return 1;
  CloseHandle(process);
  bool deleted = false;
  // 50 attempts, 100 ms apart: about five seconds before giving up.
  for (int attempt = 0; attempt < deleteAttempts && !deleted; ++attempt) {
    deleted = removeFileIfPresent(program.native());
    if (!deleted) Sleep(deleteRetryMs);
  }
  // Fails on a folder that still holds something, which is why nothing is checked first; the exit
  // code tells only of the program's file.
  RemoveDirectoryW(program.parent_path().c_str());
  return deleted ? 0 : 1;
}

}  // namespace

bool removeAfterExit(const fs::path& program) {
  const fs::path copy = temporaryCopyPath();
  if (copy.empty() || !CopyFileW(program.c_str(), copy.c_str(), FALSE)) return false;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE deleteOnClose = CreateFileW(copy.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                                     OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (deleteOnClose == INVALID_HANDLE_VALUE) {
    // Without the handle nothing would delete the copy on close, so it goes by name.
    DeleteFileW(copy.c_str());
    return false;
  }
  HANDLE ownProcess = inheritable(GetCurrentProcess(), SYNCHRONIZE);
  const bool started = ownProcess && startCopy(copy, ownProcess, program);
  if (ownProcess) CloseHandle(ownProcess);
  // The copy holds its own handle now; closing this one deletes nothing yet.
  CloseHandle(deleteOnClose);
  // If the start failed, the handle just closed was the last one and the copy is already gone.
  return started;
}

std::optional<int> finishRemovalIfAsked(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "/remove-uninstaller") return std::nullopt;
  HANDLE process = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 10)));
  try {
    return finishRemoval(process, pathFromNarrow(argv[3]));
  } catch (const fs::filesystem_error&) {
    return 1;
  }
}
