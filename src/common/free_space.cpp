/*
 * Finds the free space for a folder that may not exist yet, and words the message for when it is
 * too small. When the space cannot be told the result is nullopt, which a caller must keep apart
 * from 0 bytes free.
 */
#include "free_space.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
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

std::string sizeText(std::uint64_t bytes) {
  const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // Stops at the last unit, so 2048 TB stays 2048.0 TB.
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  if (unit == 0) return std::to_string(bytes) + " bytes";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s (%llu bytes)", value, units[unit], static_cast<unsigned long long>(bytes));
  return text;
}

std::string noRoomText(const std::string& action, const std::string& folder, std::uint64_t bytesNeeded,
                       std::uint64_t bytesFree) {
  return "Not enough free space to " + action + " into:\n" + folder + "\nSpace needed: " + sizeText(bytesNeeded) +
         "\nSpace free: " + sizeText(bytesFree) + "\nFree some space or choose another folder.";
}
