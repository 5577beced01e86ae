/*
 * Works backwards through the last bytes of a ZIP archive to add up the sizes its files declare.
 * readZipTail finds the end record, follows a ZIP64 locator to the larger end record if there is
 * one, and hands the directory to sumDeclaredSizes. Offsets in these records count from the start
 * of the archive, so they are set against tailStart before they index the tail. When a record
 * starts before the tail, the reading names the offset to fetch from; this can happen twice, first
 * for the ZIP64 record and then for the directory.
 */
#include "zip_tail.h"

#include <optional>

namespace {

const std::uint32_t endSignature = 0x06054b50;
const std::uint32_t zip64EndSignature = 0x06064b50;
const std::uint32_t zip64LocatorSignature = 0x07064b50;
const std::uint32_t directorySignature = 0x02014b50;
const size_t endBytes = 22, zip64EndBytes = 56, zip64LocatorBytes = 20, directoryEntryBytes = 46;
const std::uint16_t zip64ExtraId = 0x0001;

// Little-endian fields at an offset the caller has checked.
std::uint64_t field(std::string_view bytes, size_t at, size_t width) {
  std::uint64_t value = 0;
  // Goes from the highest byte down, so the bytes 50 4b 05 06 give 0x06054b50, which is
  // endSignature.
  for (size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool signatureAt(std::string_view bytes, size_t at, std::uint32_t signature) {
  return at + 4 <= bytes.size() && field(bytes, at, 4) == signature;
}

// Where the directory is and how many entries it has.
struct Directory {
  std::uint64_t offset = 0, size = 0, entries = 0;
  std::uint64_t end = 0;  // where the records after the directory begin
};

// The end record: the last signature whose comment reaches the archive's end.
std::optional<size_t> findEndRecord(std::string_view tail) {
  if (tail.size() < endBytes) return std::nullopt;
  for (size_t at = tail.size() - endBytes + 1; at-- > 0;) {
    // The signature can also turn up inside a comment, so the comment length at offset 20 must
    // lead exactly to the end: with a 5-byte comment the record starts 27 bytes before it.
    if (signatureAt(tail, at, endSignature) && at + endBytes + field(tail, at + 20, 2) == tail.size()) return at;
    if (tail.size() - at > endBytes + 65535) break;
  }
  return std::nullopt;
}

bool needsZip64(std::string_view tail, size_t end) {
  return field(tail, end + 8, 2) == 0xffff || field(tail, end + 10, 2) == 0xffff ||
         field(tail, end + 12, 4) == 0xffffffff || field(tail, end + 16, 4) == 0xffffffff;
}

// The sum of the declared sizes of the files (not folders) in a directory
// that lies whole inside bytes; none when it is not what the end record said.
std::optional<std::uint64_t> sumDeclaredSizes(std::string_view bytes, std::uint64_t entries) {
  std::uint64_t total = 0;
  size_t at = 0;
  for (std::uint64_t entry = 0; entry < entries; ++entry) {
    // Checked before the entry's fields are read. Each turn moves at least 46 bytes on, so an
    // inflated entry count runs out of bytes and gives none.
    if (at + directoryEntryBytes > bytes.size() || !signatureAt(bytes, at, directorySignature)) return std::nullopt;
    const size_t nameBytes = field(bytes, at + 28, 2), extraBytes = field(bytes, at + 30, 2);
    const size_t recordBytes = directoryEntryBytes + nameBytes + extraBytes + field(bytes, at + 32, 2);
    if (at + recordBytes > bytes.size()) return std::nullopt;
    std::uint64_t size = field(bytes, at + 24, 4);
    if (size == 0xffffffff) {
      // The ZIP64 extra field's first value is the unpacked size when the record's is full.
      std::string_view extra = bytes.substr(at + directoryEntryBytes + nameBytes, extraBytes);
      std::optional<std::uint64_t> wide;
      for (size_t x = 0; x + 4 <= extra.size(); x += 4 + field(extra, x + 2, 2)) {
        if (field(extra, x, 2) == zip64ExtraId && field(extra, x + 2, 2) >= 8 && x + 12 <= extra.size()) {
          wide = field(extra, x + 4, 8);
        }
      }
      if (!wide) return std::nullopt;
      size = *wide;
    }
    const char last = nameBytes > 0 ? bytes[at + directoryEntryBytes + nameBytes - 1] : '\0';
    const bool isFolder = last == '/' || last == '\\';
    // ~total is the room left below 2^64, so a sum that would wrap stays at 2^64 - 1 instead of
    // coming out small.
    if (!isFolder) total = size > ~total ? ~std::uint64_t(0) : total + size;
    at += recordBytes;
  }
  return total;
}

ZipTailReading needsFrom(std::uint64_t offset, std::uint64_t archiveSize) {
  ZipTailReading reading;
  if (archiveSize - offset > zipTailLimitBytes) return reading;
  reading.result = ZipTailReading::Result::NeedsMore;
  reading.neededFrom = offset;
  return reading;
}

}  // namespace

ZipTailReading readZipTail(std::string_view tail, std::uint64_t archiveSize) {
  const ZipTailReading unknown;
  if (tail.size() > archiveSize) return unknown;
  const std::uint64_t tailStart = archiveSize - tail.size();
  const std::optional<size_t> end = findEndRecord(tail);
  if (!end) return unknown;

  Directory directory;
  directory.entries = field(tail, *end + 10, 2);
  directory.size = field(tail, *end + 12, 4);
  directory.offset = field(tail, *end + 16, 4);
  directory.end = tailStart + *end;
  const bool splitArchive = field(tail, *end + 4, 2) != 0 || field(tail, *end + 6, 2) != 0;
  const bool hasLocator =
      *end >= zip64LocatorBytes && signatureAt(tail, *end - zip64LocatorBytes, zip64LocatorSignature);
  // With a locator the ZIP64 record replaces all three values, even when the end record's own
  // fields are not full.
  if (hasLocator) {
    const size_t locator = *end - zip64LocatorBytes;
    const std::uint64_t recordOffset = field(tail, locator + 8, 8);
    if (field(tail, locator + 4, 4) != 0 || field(tail, locator + 16, 4) > 1) return unknown;
    if (recordOffset + zip64EndBytes > tailStart + locator) return unknown;
    if (recordOffset < tailStart) return needsFrom(recordOffset, archiveSize);
    const size_t record = recordOffset - tailStart;
    if (!signatureAt(tail, record, zip64EndSignature)) return unknown;
    if (field(tail, record + 16, 4) != 0 || field(tail, record + 20, 4) != 0) return unknown;
    directory.entries = field(tail, record + 32, 8);
    directory.size = field(tail, record + 40, 8);
    directory.offset = field(tail, record + 48, 8);
    directory.end = recordOffset;
  } else if (splitArchive || needsZip64(tail, *end)) {
    return unknown;
  }

  // The directory must fill the space up to the end records exactly: offset 1000 and size 200 need
  // an end of 1200. The first test keeps the subtraction from wrapping.
  if (directory.offset > directory.end || directory.size != directory.end - directory.offset) return unknown;
  if (directory.offset < tailStart) return needsFrom(directory.offset, archiveSize);
  const std::optional<std::uint64_t> total =
      sumDeclaredSizes(tail.substr(directory.offset - tailStart, directory.size), directory.entries);
  if (!total) return unknown;
  ZipTailReading sized;
  sized.result = ZipTailReading::Result::Sized;
  sized.unpackedBytes = *total;
  return sized;
}
