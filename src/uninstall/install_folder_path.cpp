/*
 * Turns folder text into one absolute spelling and compares paths by their text alone, so both
 * sides of a comparison should come in that spelling.
 */
#include "install_folder_path.h"

#include <windows.h>

#include "narrow_path.h"

namespace fs = std::filesystem;

namespace {

bool equalIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

fs::path installFolderPath(const std::string& folderText) {
  fs::path folder = fs::absolute(pathFromNarrow(folderText)).lexically_normal().make_preferred();
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

bool sameFolder(const fs::path& a, const fs::path& b) { return equalIgnoringCase(a.native(), b.native()); }

bool isInsideFolder(const fs::path& path, const fs::path& folder) {
  std::wstring prefix = folder.native();
  if (prefix.empty()) return false;
  // The separator keeps D:\Games2\a from passing as inside D:\Games; the folder itself is shorter
  // than the prefix, so it is not inside either.
  if (prefix.back() != L'\\') prefix += L'\\';
  return path.native().size() > prefix.size() && equalIgnoringCase(path.native().substr(0, prefix.size()), prefix);
}
