#pragma once
// The order in which the entries are written, and by how many writers.

#include <cstdint>
#include <vector>

#include "entry_listing.h"
#include "parallel_writes.h"

struct WritePlan {
  std::vector<WriteGroup> groups;
  // The entries must be written one after another, folders and files
  // interleaved, for the same outcome as the archive's order.
  bool inArchiveOrder = false;
  std::uint64_t bytesNeeded = 0;
};

// Ties the entries that write the same file into one group, biggest groups
// first, and tells whether they must be written in archive order.
WritePlan planWrites(const std::vector<ListedEntry>& entries);
