/*
 * Writes new content to a sibling with ".new" added to the name, flushes it, then renames it over
 * the target. Removal derives the same name, so it also clears what an interrupted replacement
 * left.
 */
#include "whole_file.h"

#include <windows.h>

namespace {

std::wstring newPathFor(const std::wstring& path) { return path + L".new"; }

}  // namespace

bool replaceFileWhole(const std::wstring& path, const std::string& text) {
  const std::wstring newPath = newPathFor(path);
  HANDLE file = CreateFileW(newPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool saved = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size() && FlushFileBuffers(file);
  // Read before CloseHandle and DeleteFileW, which can overwrite the last error.
  DWORD error = saved ? ERROR_SUCCESS : GetLastError();
  CloseHandle(file);
  if (saved) {
    // The handle was opened without sharing, so it must be closed before this move can rename the
    // file.
    saved = MoveFileExW(newPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    error = saved ? ERROR_SUCCESS : GetLastError();
  }
  if (saved) return true;
  DeleteFileW(newPath.c_str());
  SetLastError(error);
  return false;
}

bool removeFileWhole(const std::wstring& path) {
  DeleteFileW(newPathFor(path).c_str());
  return removeFileIfPresent(path);
}

bool removeFileIfPresent(const std::wstring& path) {
  return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
}
