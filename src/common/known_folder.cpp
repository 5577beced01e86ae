#include "known_folder.h"

std::filesystem::path knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const bool found = SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path));
  std::filesystem::path folder = found ? path : L"";
  CoTaskMemFree(path);
  return folder;
}
