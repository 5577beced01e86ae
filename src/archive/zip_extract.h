#pragma once
// Unpacks every entry of a ZIP archive into a folder.

#include <cstdint>
#include <functional>
#include <string>

// Called with the number of entries in the archive and the number unpacked so far.
using ExtractProgress = std::function<void(std::uint64_t entries, std::uint64_t entriesDone)>;

// False when the archive could not be opened or read, when its entries need
// more space than the folder's volume has free (nothing is unpacked then), or
// when any entry could not be written whole; the reason has been shown in a
// message box.
bool extractZip(const std::string& zipPath, const std::string& destFolder);

// The same, reporting progress on the calling thread a few times a second.
bool extractZip(const std::string& zipPath, const std::string& destFolder, const ExtractProgress& progress);

// For tests, which run the same archives with one writer and with eight;
// 0, the default, means the machine's hardware threads, at most 8.
void useExtractionWriters(unsigned count);
