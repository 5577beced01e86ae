/*
 * Compares paths as text, ordinally and ignoring case; the disk is not consulted and nothing is
 * normalised, so both sides need the same spelling.
 */
#include "folder_match.h"

#include <windows.h>

namespace fs = std::filesystem;

namespace {

bool equalIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

bool sameFolder(const fs::path& a, const fs::path& b) { return equalIgnoringCase(a.native(), b.native()); }

bool isInsideFolder(const fs::path& path, const fs::path& folder) {
  std::wstring prefix = folder.native();
  if (prefix.empty()) return false;
  // The separator keeps C:\Game2\a.exe from counting as inside C:\Game.
  if (prefix.back() != L'\\') prefix += L'\\';
  return path.native().size() > prefix.size() && equalIgnoringCase(path.native().substr(0, prefix.size()), prefix);
}
