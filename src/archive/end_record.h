#pragma once
// Finding the archive's end record as Info-ZIP does, and opening the archive
// with minizip so that it reads that record and no other.

#include <minizip/unzip.h>

#include <optional>
#include <string>

// The end record's view of the central directory (the ZIP64 one when the
// archive has it); offsets as minizip counts them.
struct EndRecord {
  ZPOS64_T recordEnd = 0;  // just past the record, before its comment
  ZPOS64_T directoryOffset = 0;
  ZPOS64_T directorySize = 0;
  ZPOS64_T declaredEntries = 0;
  bool zip64 = false;  // without it the count has 16 bits
};

// None when the file cannot be read or holds no end record whose directory
// lies before it. Searching back from the end, the first record whose
// comment reaches exactly the end of the file is taken, so that bytes in a
// comment that look like a record are not; failing that, the last record.
std::optional<EndRecord> findEndRecord(const std::string& zipPath);

// minizip's handle on the archive (null when it refuses it), which sees the
// file end at end.recordEnd: its own search backwards for the record then
// finds this one, whatever the comment holds.
unzFile openArchive(const std::string& zipPath, const EndRecord& end);
