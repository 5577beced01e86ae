#include "whole_file.h"

#include <windows.h>

bool replaceFileWhole(const std::wstring& path, const std::string& text) {
  const std::wstring newPath = path + L".new";
  HANDLE file = CreateFileW(newPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool saved = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size() && FlushFileBuffers(file);
  DWORD error = saved ? ERROR_SUCCESS : GetLastError();
  CloseHandle(file);
  if (saved) {
    saved = MoveFileExW(newPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    error = saved ? ERROR_SUCCESS : GetLastError();
  }
  if (saved) return true;
  DeleteFileW(newPath.c_str());
  SetLastError(error);
  return false;
}
