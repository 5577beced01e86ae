#pragma once
// The room left on a folder's volume, for checks made before writing, and
// the one way the program tells of a lack of it.

#include <cstdint>
#include <optional>
#include <string>

// The bytes this user may still write on the volume of the folder (narrow
// text in the process code page), or of the nearest folder above it that
// exists; none when that cannot be told.
std::optional<std::uint64_t> freeSpaceFor(const std::string& folder);

// A size as people read it: "100 bytes", "1.5 KB (1536 bytes)", "3.0 MB (3145728 bytes)".
std::string sizeText(std::uint64_t bytes);

// The text that tells why something could not be done in a folder: action
// is what, as in "Not enough free space to unpack the archive into".
std::string noRoomText(const std::string& action, const std::string& folder, std::uint64_t bytesNeeded,
                       std::uint64_t bytesFree);
