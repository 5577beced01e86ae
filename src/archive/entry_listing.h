#pragma once
// The entries that the archive's central directory holds, as they are to be
// written.

#include <minizip/unzip.h>

#include <string>
#include <vector>

#include "end_record.h"

const uLong storedMethod = 0;

// Why an entry was not written whole (failed_entries.cpp says it in words).
enum class EntryFailure {
  none,
  // Known from the central directory: nothing is written for the entry.
  encrypted,
  unsupportedMethod,
  emptyName,
  zeroInName,
  notUtf8Name,
  // Found while writing.
  folderNotCreated,
  damaged,
  damagedCrc,
  cutShort,
  longerThanDeclared,
  noSpace,
  notWritten,
};

struct ListedEntry {
  unz64_file_pos position = {};
  ZPOS64_T declaredSize = 0;
  uLong crc = 0;
  uLong method = 0;
  std::wstring name;
  EntryFailure failure = EntryFailure::none;
  bool skipped = false;  // its output would land outside the folder or on a device

  bool toWrite() const { return failure == EntryFailure::none && !skipped; }
};

// Lists every entry the central directory holds, from where the end record
// says it starts to where it says it ends, whatever count it declares. False
// when a header there cannot be read; the entries before it are listed.
bool listEntries(unzFile zip, const EndRecord& end, std::vector<ListedEntry>& entries);
