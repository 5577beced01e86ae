#pragma once
// Unpacks every entry of a ZIP archive into a folder.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Called with the number of entries in the archive and the number unpacked so far.
using ExtractProgress = std::function<void(std::uint64_t entries, std::uint64_t entriesDone)>;

// What an extraction wrote, relative to its folder ('\\' separators, narrow
// text in the process code page): every file it created or overwrote, and
// every folder that holds one of them or that the archive names; their bytes.
// Both lists are in archive order, each name once, a folder before what it holds.
struct UnpackedFiles {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::uint64_t bytes = 0;
};

struct ExtractOptions {
  // When it becomes true, the writers stop between buffers; extractZip then
  // returns false and shows no box. Null: never stops.
  const std::atomic<bool>* stop = nullptr;
  // Filled with what was written (also when it returns false). Null: not wanted.
  UnpackedFiles* unpacked = nullptr;
};

// False when the archive could not be opened or read, when its central
// directory holds more or fewer entries than its end record declares (every
// entry it holds is unpacked then), when its entries need more space than the
// folder's volume has free (nothing is unpacked then), or when any entry could
// not be written whole (an encrypted one, or one in a method other than
// stored and deflate, is not written at all); the reason has been shown in a
// message box. An archive without entries unpacks nothing and gives true.
bool extractZip(const std::string& zipPath, const std::string& destFolder);

// The same, reporting progress on the calling thread a few times a second.
bool extractZip(const std::string& zipPath, const std::string& destFolder, const ExtractProgress& progress);

// The same, ending early without a box when options.stop becomes true.
bool extractZip(const std::string& zipPath, const std::string& destFolder, const ExtractProgress& progress,
                const ExtractOptions& options);

// For tests, which run the same archives with one writer and with eight;
// 0, the default, means the machine's hardware threads, at most 8.
void useExtractionWriters(unsigned count);
