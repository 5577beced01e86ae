#include "folder_match.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>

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
  if (prefix.back() != L'\\') prefix += L'\\';
  return path.native().size() > prefix.size() && equalIgnoringCase(path.native().substr(0, prefix.size()), prefix);
}

// FNV-1a over the text in upper case, as CompareStringOrdinal ignores case:
// by no language's rules.
std::wstring folderDigest(const fs::path& folder) {
  std::wstring text = folder.native();
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, folder.c_str(), static_cast<int>(text.size()), text.data(),
                static_cast<int>(text.size()), nullptr, nullptr, 0);
  std::uint64_t hash = 14695981039346656037ull;
  for (wchar_t unit : text) {
    hash ^= static_cast<std::uint16_t>(unit);
    hash *= 1099511628211ull;
  }
  wchar_t hex[17];
  std::swprintf(hex, 17, L"%016llX", static_cast<unsigned long long>(hash));
  return hex;
}
