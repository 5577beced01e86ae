#pragma once
// The central directory of a ZIP archive, read the one way for the check
// before a download (from the archive's last bytes, fetched by a range
// request) and for the unpacking (from the file): its end record, the ZIP64
// records, every entry's header, and the space the unpacking will write.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The tail to ask for first: the end record with a comment of up to 64 KiB,
// and the ZIP64 locator before it.
const std::uint64_t zipTailBytes = 22 + 65535 + 20;

// A directory farther from the end than this is not read from a tail.
const std::uint64_t zipTailLimitBytes = 16 * 1024 * 1024;

// One entry's header in the central directory, as stored. Offsets count from
// the file's first byte, bytes before the archive included.
struct ZipEntry {
  std::string name;   // raw bytes, as its flags and extra field say to decode them
  std::string extra;  // the header's extra field
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t packedSize = 0;
  std::uint64_t unpackedSize = 0;
  std::uint64_t localHeaderOffset = 0;
};

struct ZipDirectory {
  // In the directory's order, from where the end record says it starts to
  // where it says it ends, whatever count it declares.
  std::vector<ZipEntry> entries;
  std::uint64_t declaredEntries = 0;
  bool zip64 = false;  // without it the end record's count has 16 bits
  // Just past the end record: no entry's data reaches beyond it.
  std::uint64_t archiveEnd = 0;
};

struct ZipDirectoryReading {
  enum class Result {
    NotAnArchive,    // no end record that leads to a directory (from a tail: or one too far from the end)
    NeedsMore,       // from a tail: it must start at neededFrom
    Damaged,         // a header in the directory cannot be read: entries holds those before it
    CountDisagrees,  // the directory holds more or fewer entries than the end record declares
    Read,
  };
  Result result = Result::NotAnArchive;
  std::uint64_t neededFrom = 0;
  ZipDirectory directory;
};

// The end record is the last one whose comment reaches exactly the end of the
// file, so that bytes in a comment that look like a record are not taken;
// failing that (bytes after the archive), the last record there is. A ZIP64
// locator counts only just before it.
//
// tail: the last bytes of an archive of archiveSize bytes (all of it, or at
// least zipTailBytes).
ZipDirectoryReading readZipDirectory(std::string_view tail, std::uint64_t archiveSize);

// The same from a file; never NeedsMore. NotAnArchive when it cannot be read.
ZipDirectoryReading readZipDirectory(const std::filesystem::path& archive);

// The bytes the unpacking writes: for each file it writes, the largest of the
// entries that write it; entries it refuses or skips write none. At most 2^64 - 1.
std::uint64_t bytesToUnpack(const ZipDirectory& directory);
