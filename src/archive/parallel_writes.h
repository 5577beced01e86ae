#pragma once
// The file entries written by several threads, each with its own handle on
// the archive, joined before the call returns.

#include <cstdint>
#include <functional>
#include <vector>

#include "entry_writer.h"

// Entries whose outputs name the same file, in archive order: one writer
// takes them all, so the later one wins.
struct WriteGroup {
  std::vector<size_t> entries;
  std::uint64_t largest = 0;
};

// Writes every group's entries with up to `writers` threads, which take no
// further entry once a stop is asked. While they run, reportDone
// gets the number of entries finished, on the calling thread, a few times a
// second. Returns what each entry's write did, by the entry's index.
std::vector<EntryWrite> writeGroups(const WriteSetup& setup, const std::vector<ListedEntry>& entries,
                                    const std::vector<WriteGroup>& groups, unsigned writers,
                                    const std::function<void(std::uint64_t)>& reportDone);
