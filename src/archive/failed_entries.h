#pragma once
// The box that names the entries that were not written whole, and why.

#include <vector>

#include "entry_listing.h"
#include "entry_writer.h"

// Shows "Some files could not be extracted:" with the first 20 of the failed
// entries (indices into entries and writes, in archive order), each with its
// reason in a few words, and how many more there are.
void showFailedEntries(const std::vector<ListedEntry>& entries, const std::vector<EntryWrite>& writes,
                       const std::vector<size_t>& failed);
