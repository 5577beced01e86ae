// Stands in for the game in the tests of "Play": it writes the folder it was
// started in to "played.txt" beside itself, and ends.
#include <windows.h>

#include <string>

int main() {
  wchar_t self[32768] = {};
  const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
  std::wstring marker(self, length);
  marker = marker.substr(0, marker.find_last_of(L'\\') + 1) + L"played.txt";
  wchar_t current[32768] = {};
  const DWORD currentLength = GetCurrentDirectoryW(32768, current);
  HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, current, currentLength * sizeof(wchar_t), &written, nullptr);
  CloseHandle(file);
  return 0;
}
