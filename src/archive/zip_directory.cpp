#include "zip_directory.h"

#include <algorithm>
#include <optional>

#include "archive_file.h"
#include "entry_listing.h"
#include "little_endian.h"
#include "write_plan.h"

namespace {

const std::uint64_t endRecordSize = 22;
const std::uint64_t longestComment = 0xFFFF;
const std::uint64_t zip64LocatorSize = 20;
const std::uint64_t zip64RecordSize = 56;
const std::uint64_t centralHeaderSize = 46;
const std::uint64_t endSignature = 0x06054b50;
const std::uint64_t zip64LocatorSignature = 0x07064b50;
const std::uint64_t zip64RecordSignature = 0x06064b50;
const std::uint64_t centralHeaderSignature = 0x02014b50;
const std::uint64_t zip64ExtraTag = 0x0001;
const std::uint64_t full32 = 0xFFFFFFFF;

// A little-endian field at an offset that the caller has checked.
std::uint64_t field(std::string_view bytes, size_t at, int width) {
  return littleEndian(reinterpret_cast<const unsigned char*>(bytes.data()) + at, width);
}

// Where the reader takes the archive's bytes from: the whole file, or its tail.
class ArchiveBytes {
 public:
  virtual ~ArchiveBytes() = default;
  virtual std::uint64_t size() const = 0;
  // The first offset it holds.
  virtual std::uint64_t start() const = 0;
  // The count bytes at offset, valid until the next call; none when they cannot be had.
  virtual std::optional<std::string_view> at(std::uint64_t offset, std::uint64_t count) = 0;
};

class TailBytes : public ArchiveBytes {
 public:
  TailBytes(std::string_view tail, std::uint64_t archiveSize) : tail(tail), archiveSize(archiveSize) {}

  std::uint64_t size() const override { return archiveSize; }
  std::uint64_t start() const override { return archiveSize - tail.size(); }
  std::optional<std::string_view> at(std::uint64_t offset, std::uint64_t count) override {
    if (offset < start() || offset > archiveSize || count > archiveSize - offset) return std::nullopt;
    return tail.substr(offset - start(), count);
  }

 private:
  std::string_view tail;
  std::uint64_t archiveSize;
};

// Reads ahead in large pieces: the directory is read header by header.
class FileBytes : public ArchiveBytes {
 public:
  explicit FileBytes(const std::filesystem::path& path) : file(path) {}

  bool isOpen() const { return file.isOpen(); }
  std::uint64_t size() const override { return file.size(); }
  std::uint64_t start() const override { return 0; }
  std::optional<std::string_view> at(std::uint64_t offset, std::uint64_t count) override {
    if (offset > size() || count > size() - offset) return std::nullopt;
    if (offset < bufferStart || offset + count > bufferStart + buffer.size()) {
      buffer.resize(static_cast<size_t>(std::min(std::max(count, readAhead), size() - offset)));
      bufferStart = offset;
      buffer.resize(file.readAt(offset, reinterpret_cast<unsigned char*>(buffer.data()), buffer.size()));
      if (buffer.size() < count) return std::nullopt;
    }
    return std::string_view(buffer).substr(static_cast<size_t>(offset - bufferStart), static_cast<size_t>(count));
  }

 private:
  static const std::uint64_t readAhead = 1024 * 1024;
  ArchiveFile file;
  std::string buffer;
  std::uint64_t bufferStart = 0;
};

// What the end records say of the directory.
struct Bounds {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t end = 0;  // where the record after the directory starts
  std::uint64_t declaredEntries = 0;
  bool zip64 = false;
};

// Searching back from the end, the first record whose comment reaches exactly
// the end; failing that, the last record.
std::optional<size_t> endRecordIn(std::string_view tail) {
  if (tail.size() < endRecordSize) return std::nullopt;
  std::optional<size_t> last;
  for (size_t at = tail.size() - endRecordSize + 1; at-- > 0;) {
    if (field(tail, at, 4) != endSignature) continue;
    if (at + endRecordSize + field(tail, at + 20, 2) == tail.size()) return at;
    if (!last) last = at;
  }
  return last;
}

// The values of a ZIP64 extra field, which stand for the header's full
// fields, in their order.
void widenFromExtra(ZipEntry& entry) {
  const std::string_view extra = entry.extra;
  for (size_t at = 0; at + 4 <= extra.size(); at += 4 + field(extra, at + 2, 2)) {
    if (field(extra, at, 2) != zip64ExtraTag) continue;
    const std::string_view values = extra.substr(at + 4, field(extra, at + 2, 2));
    size_t next = 0;
    for (std::uint64_t* value : {&entry.unpackedSize, &entry.packedSize, &entry.localHeaderOffset}) {
      if (*value != full32) continue;
      if (next + 8 > values.size()) return;
      *value = field(values, next, 8);
      next += 8;
    }
    return;
  }
}

ZipEntry entryOf(std::string_view header) {
  const size_t nameLength = field(header, 28, 2);
  const size_t extraLength = field(header, 30, 2);
  ZipEntry entry;
  entry.flags = static_cast<std::uint16_t>(field(header, 8, 2));
  entry.method = static_cast<std::uint16_t>(field(header, 10, 2));
  entry.crc = static_cast<std::uint32_t>(field(header, 16, 4));
  entry.packedSize = field(header, 20, 4);
  entry.unpackedSize = field(header, 24, 4);
  entry.localHeaderOffset = field(header, 42, 4);
  entry.name = header.substr(centralHeaderSize, nameLength);
  entry.extra = header.substr(centralHeaderSize + nameLength, extraLength);
  widenFromExtra(entry);
  return entry;
}

// A ZIP64 record holds the whole count; the end record only its lowest 16
// bits, which some tools write for archives of more entries.
bool countAgrees(const ZipDirectory& directory) {
  const std::uint64_t listed = directory.entries.size();
  return directory.zip64 ? directory.declaredEntries == listed : directory.declaredEntries == (listed & 0xFFFF);
}

class DirectoryReader {
 public:
  explicit DirectoryReader(ArchiveBytes& bytes) : bytes(bytes) {}

  ZipDirectoryReading read() {
    Bounds bounds;
    if (!readEndRecord(bounds) || !readZip64Record(bounds)) return reading;
    if (bounds.size > bounds.end || bounds.offset > bounds.end - bounds.size) return reading;
    // Bytes before the archive (a program it was appended to) move every offset it gives.
    const std::uint64_t before = bounds.end - (bounds.offset + bounds.size);
    if (bounds.offset + before < bytes.start()) return needsFrom(bounds.offset + before);
    reading.directory.declaredEntries = bounds.declaredEntries;
    reading.directory.zip64 = bounds.zip64;
    if (!readEntries(bounds.offset + before, bounds.end, before)) {
      reading.result = ZipDirectoryReading::Result::Damaged;
    } else {
      reading.result = countAgrees(reading.directory) ? ZipDirectoryReading::Result::Read
                                                      : ZipDirectoryReading::Result::CountDisagrees;
    }
    return reading;
  }

 private:
  // A tail that holds too little: more is asked for when it is near enough the end.
  ZipDirectoryReading needsFrom(std::uint64_t offset) {
    if (bytes.size() - offset > zipTailLimitBytes) return reading;
    reading.result = ZipDirectoryReading::Result::NeedsMore;
    reading.neededFrom = offset;
    return reading;
  }

  // The bytes at offset; false, with the reading saying why, when they cannot be had.
  bool fetch(std::uint64_t offset, std::uint64_t count, std::string_view& view) {
    const std::optional<std::string_view> got = bytes.at(offset, count);
    if (got) view = *got;
    if (!got && offset < bytes.start()) needsFrom(offset);
    return got.has_value();
  }

  bool readEndRecord(Bounds& bounds) {
    const std::uint64_t size = bytes.size();
    const std::uint64_t from = std::max(bytes.start(), size - std::min(size, endRecordSize + longestComment));
    std::string_view tail;
    if (!fetch(from, size - from, tail)) return false;
    const std::optional<size_t> at = endRecordIn(tail);
    if (!at) return false;
    const std::string_view record = tail.substr(*at, endRecordSize);
    // An archive split over several disks is none that this program reads.
    if (field(record, 4, 2) != 0 || field(record, 6, 2) != 0 || field(record, 8, 2) != field(record, 10, 2)) {
      return false;
    }
    bounds.declaredEntries = field(record, 10, 2);
    bounds.size = field(record, 12, 4);
    bounds.offset = field(record, 16, 4);
    bounds.end = from + *at;
    reading.directory.archiveEnd = bounds.end + endRecordSize;
    return true;
  }

  // Takes the directory from the ZIP64 record when a locator for one on
  // this disk stands just before the end record. Other bytes there (the end
  // of a name that holds a locator's signature) leave the end record's
  // values; false when they cannot be read, or for a split archive.
  bool readZip64Record(Bounds& bounds) {
    if (bounds.end < zip64LocatorSize) return true;
    const std::uint64_t locatorAt = bounds.end - zip64LocatorSize;
    std::string_view locator;
    if (!fetch(locatorAt, zip64LocatorSize, locator)) return false;
    const std::uint64_t recordAt = field(locator, 8, 8);
    if (field(locator, 0, 4) != zip64LocatorSignature || field(locator, 4, 4) != 0 || field(locator, 16, 4) > 1 ||
        recordAt > locatorAt || locatorAt - recordAt < zip64RecordSize) {
      return true;
    }
    std::string_view record;
    if (!fetch(recordAt, zip64RecordSize, record)) return false;
    if (field(record, 0, 4) != zip64RecordSignature) return true;
    if (field(record, 16, 4) != 0 || field(record, 20, 4) != 0 || field(record, 24, 8) != field(record, 32, 8)) {
      return false;
    }
    bounds.declaredEntries = field(record, 32, 8);
    bounds.size = field(record, 40, 8);
    bounds.offset = field(record, 48, 8);
    bounds.end = recordAt;
    bounds.zip64 = true;
    return true;
  }

  // Every header from start to end; false when one there cannot be read.
  bool readEntries(std::uint64_t start, std::uint64_t end, std::uint64_t before) {
    std::vector<ZipEntry>& entries = reading.directory.entries;
    for (std::uint64_t at = start; at < end;) {
      std::string_view header;
      if (end - at < centralHeaderSize || !fetch(at, centralHeaderSize, header)) return false;
      if (field(header, 0, 4) != centralHeaderSignature) return false;
      const std::uint64_t length =
          centralHeaderSize + field(header, 28, 2) + field(header, 30, 2) + field(header, 32, 2);
      if (end - at < length || !fetch(at, length, header)) return false;
      entries.push_back(entryOf(header));
      entries.back().localHeaderOffset += before;
      at += length;
    }
    return true;
  }

  ArchiveBytes& bytes;
  ZipDirectoryReading reading;
};

}  // namespace

ZipDirectoryReading readZipDirectory(std::string_view tail, std::uint64_t archiveSize) {
  if (tail.size() > archiveSize) return {};
  TailBytes bytes(tail, archiveSize);
  return DirectoryReader(bytes).read();
}

ZipDirectoryReading readZipDirectory(const std::filesystem::path& archive) {
  FileBytes bytes(archive);
  if (!bytes.isOpen()) return {};
  return DirectoryReader(bytes).read();
}

std::uint64_t bytesToUnpack(const ZipDirectory& directory) {
  return planWrites(listEntries(directory.entries)).bytesNeeded;
}
