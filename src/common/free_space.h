#pragma once
// The room left on a folder's volume, for checks made before writing.

#include <cstdint>
#include <optional>
#include <string>

// The bytes this user may still write on the volume of the folder (narrow
// text in the process code page), or of the nearest folder above it that
// exists; none when that cannot be told.
std::optional<std::uint64_t> freeSpaceFor(const std::string& folder);
