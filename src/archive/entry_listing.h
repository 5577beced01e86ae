#pragma once
// The entries that the archive's central directory holds, as they are to be
// written.

#include <cstdint>
#include <string>
#include <vector>

#include "zip_directory.h"
#include "zip_extract.h"

const std::uint16_t storedMethod = 0;
const std::uint16_t deflatedMethod = 8;

struct ListedEntry {
  const ZipEntry* stored = nullptr;  // its header in the directory
  std::wstring name;
  EntryFailure failure = EntryFailure::none;
  bool skipped = false;  // its output would land outside the folder or on a device

  bool toWrite() const { return failure == EntryFailure::none && !skipped; }
};

// One for each of the directory's entries, in its order; they point into it.
std::vector<ListedEntry> listEntries(const std::vector<ZipEntry>& entries);
