#pragma once
// The record of what an extraction left in its folder.

#include <vector>

#include "entry_writer.h"
#include "zip_extract.h"

// The files the writes created or overwrote, each once under the name
// written first, with the bytes written last; and the folders that hold them
// or that the first `prepared` entries name, where they stand as folders.
UnpackedFiles unpackedFiles(const std::vector<ListedEntry>& entries, size_t prepared,
                            const std::vector<EntryWrite>& writes, const std::filesystem::path& folder);
