#include "free_space.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "narrow_path.h"

// The path is made absolute so that the climb to an existing folder ends at the root at the
// latest: with only C:\a there, C:\a\b\c asks about C:\a.
std::optional<std::uint64_t> freeSpaceFor(const std::string& folderText) {
  std::filesystem::path folder;
  std::error_code error;
  try {
    folder = std::filesystem::absolute(pathFromNarrow(folderText), error);
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
  if (error) return std::nullopt;
  while (!std::filesystem::is_directory(folder, error) && folder.has_relative_path()) folder = folder.parent_path();
  std::wstring directory = folder.native();
  if (directory.empty() || directory.back() != L'\\') directory += L'\\';
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(directory.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}
