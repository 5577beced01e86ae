#include "entry_writer.h"

#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <new>
#include <optional>

#include "little_endian.h"
#include "unpack_record.h"

namespace {

// How many raw bytes of a deflated entry one read takes.
const size_t readBufferBytes = 256 * 1024;
// Each write is a system call through Wine: gathering the output into large
// writes keeps extraction close to a native unzip (bench/extract_bench.sh).
const size_t writeBufferBytes = 1024 * 1024;
// Room the write buffer always keeps, which makes a read or the inflater's
// step worthwhile.
const size_t leastRoom = 64 * 1024;

const std::uint64_t localHeaderSize = 30;
const std::uint64_t localHeaderSignature = 0x04034b50;
const std::uint64_t full32 = 0xFFFFFFFF;
// Flag bit 3: the CRC and sizes follow the data and are zero in the local header.
const std::uint64_t sizesAfterDataFlag = 1 << 3;

// The local header's CRC and sizes, where it has them: full 32-bit sizes
// stand for the ZIP64 extra field's.
bool sizesAgree(const unsigned char* header, const ZipEntry& stored) {
  if ((littleEndian(header + 6, 2) & sizesAfterDataFlag) != 0) return true;
  const std::uint64_t packed = littleEndian(header + 18, 4);
  const std::uint64_t unpacked = littleEndian(header + 22, 4);
  return littleEndian(header + 14, 4) == stored.crc && (packed == full32 || packed == stored.packedSize) &&
         (unpacked == full32 || unpacked == stored.unpackedSize);
}

// Where the entry's data starts; none when its local header is missing or
// disagrees with the directory on its method, CRC, sizes or name's length.
std::optional<std::uint64_t> dataStart(LandedReader& archive, std::uint64_t archiveEnd, const ZipEntry& stored) {
  const std::uint64_t at = stored.localHeaderOffset;
  unsigned char header[localHeaderSize];
  if (at > archiveEnd || archiveEnd - at < localHeaderSize) return std::nullopt;
  if (archive.readAt(at, header, localHeaderSize) != localHeaderSize) return std::nullopt;
  if (littleEndian(header, 4) != localHeaderSignature || littleEndian(header + 8, 2) != stored.method ||
      littleEndian(header + 26, 2) != stored.name.size() || !sizesAgree(header, stored)) {
    return std::nullopt;
  }
  return at + localHeaderSize + littleEndian(header + 26, 2) + littleEndian(header + 28, 2);
}

// The output through the system's own calls, whose errors say why a write
// failed: a full disk, a folder in the way. Opened, not truncated: Wine
// empties a file that CREATE_ALWAYS opens with ftruncate, after which ext4
// writes all of its data out when it is closed. A file that was there is
// cut where the new bytes end.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path)
      : handle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr)) {
    existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!isOpen()) error = GetLastError();
  }
  ~OutputFile() { close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }

  void write(const unsigned char* data, size_t size) {
    while (size > 0 && error == ERROR_SUCCESS) {
      DWORD written = 0;
      if (!WriteFile(handle, data, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &written, nullptr)) {
        error = GetLastError();
        return;
      }
      data += written;
      size -= written;
    }
  }

  void close() {
    if (!isOpen()) return;
    if (existed && !SetEndOfFile(handle) && error == ERROR_SUCCESS) error = GetLastError();
    if (!CloseHandle(handle) && error == ERROR_SUCCESS) error = GetLastError();
    handle = INVALID_HANDLE_VALUE;
  }

  DWORD error = ERROR_SUCCESS;

 private:
  HANDLE handle;
  bool existed = false;
};

// Turns an entry's raw bytes into its data in the output: copied when
// stored, inflated by zlib when deflated. The data ends where the inflater
// says, which shows an entry longer than it declares.
class EntryCopy {
 public:
  EntryCopy(const ZipEntry& stored, OutputFile& out, std::vector<unsigned char>& readBuffer,
            std::vector<unsigned char>& buffer, StopToken stop, EntryWrite& write)
      : stored(stored), out(out), readBuffer(readBuffer), buffer(buffer), stop(stop), write(write) {
    stream.zalloc = Z_NULL;
    stream.zfree = Z_NULL;
    stream.opaque = Z_NULL;
    if (stored.method == storedMethod) return;
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    inflating = true;
  }
  ~EntryCopy() {
    if (inflating) inflateEnd(&stream);
  }
  EntryCopy(const EntryCopy&) = delete;
  EntryCopy& operator=(const EntryCopy&) = delete;

  // Where the next raw bytes go, and how many fit: a stored entry's straight
  // into the write buffer, a deflated one's into the read buffer.
  unsigned char* rawTarget() { return inflating ? readBuffer.data() : buffer.data() + pending; }
  size_t rawRoom() const { return inflating ? readBuffer.size() : buffer.size() - pending; }

  // Decodes the raw bytes just read into rawTarget(); false once no more are
  // wanted: the data ended or failed, or a stop came.
  bool take(size_t size) { return inflating ? inflateSome(readBuffer.data(), size) : accept(size); }

  // What became of the entry once the raw bytes stopped coming (rawWhole:
  // every one of them was read).
  EntryFailure finish(bool rawWhole) {
    flush();
    out.close();
    write.systemError = out.error;
    if (out.error == ERROR_DISK_FULL || out.error == ERROR_HANDLE_DISK_FULL) return EntryFailure::noSpace;
    if (out.error != ERROR_SUCCESS) return EntryFailure::notWritten;
    if (write.stopped) return EntryFailure::none;
    if (failure != EntryFailure::none) return failure;
    if (!rawWhole || (inflating && !streamEnded) || total < stored.unpackedSize) return EntryFailure::cutShort;
    if (crc != stored.crc) return EntryFailure::damagedCrc;
    return EntryFailure::none;
  }

 private:
  bool inflateSome(unsigned char* raw, size_t size) {
    stream.next_in = raw;
    stream.avail_in = static_cast<uInt>(size);
    do {
      unsigned char* start = buffer.data() + pending;
      stream.next_out = start;
      stream.avail_out = static_cast<uInt>(buffer.size() - pending);
      const int result = inflate(&stream, Z_NO_FLUSH);
      if (!accept(static_cast<size_t>(stream.next_out - start))) return false;
      if (result == Z_STREAM_END) {
        streamEnded = true;
        return false;
      }
      if (result != Z_OK && result != Z_BUF_ERROR) {
        failure = EntryFailure::damaged;
        return false;
      }
    } while (stream.avail_in > 0 || stream.avail_out == 0);
    return true;
  }

  // Takes the bytes just decoded into the buffer, no further than the declared size.
  bool accept(size_t decoded) {
    const size_t kept = static_cast<size_t>(std::min<std::uint64_t>(decoded, stored.unpackedSize - total));
    crc = crc32(crc, buffer.data() + pending, static_cast<uInt>(kept));
    total += kept;
    pending += kept;
    if (kept < decoded) {
      failure = EntryFailure::longerThanDeclared;
      return false;
    }
    if (buffer.size() - pending >= leastRoom) return true;
    flush();
    if (stop.stopRequested()) write.stopped = true;
    return out.error == ERROR_SUCCESS && !write.stopped;
  }

  void flush() {
    out.write(buffer.data(), pending);
    write.bytes += pending;
    pending = 0;
  }

  const ZipEntry& stored;
  OutputFile& out;
  std::vector<unsigned char>& readBuffer;
  std::vector<unsigned char>& buffer;
  StopToken stop;
  EntryWrite& write;
  z_stream stream = {};
  bool inflating = false;
  bool streamEnded = false;
  EntryFailure failure = EntryFailure::none;
  size_t pending = 0;
  std::uint64_t total = 0;
  uLong crc = crc32(0, Z_NULL, 0);
};

// Reads the raw bytes from start into the copy until it wants no more;
// false when they end first, at the archive's end or on a read error.
bool copyRaw(LandedReader& archive, std::uint64_t start, std::uint64_t size, std::uint64_t archiveEnd,
             EntryCopy& copy) {
  if (start > archiveEnd) return false;
  const std::uint64_t readable = std::min(size, archiveEnd - start);
  for (std::uint64_t done = 0; done < readable;) {
    const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(copy.rawRoom(), readable - done));
    const size_t got = archive.readAt(start + done, copy.rawTarget(), wanted);
    done += got;
    if (!copy.take(got)) return true;
    if (got < wanted) return false;
  }
  return readable == size;
}

}  // namespace

std::filesystem::path outputPath(const std::filesystem::path& folder, const std::wstring& name) {
  std::wstring relative = name;
  std::replace(relative.begin(), relative.end(), L'/', L'\\');
  return folder.native() + L'\\' + relative;
}

size_t LandedReader::readAt(std::uint64_t offset, unsigned char* buffer, size_t count) {
  if (setup.arrival && !setup.arrival->waitFor(offset + count, setup.stop)) return 0;
  if (!archive) archive = std::make_unique<ArchiveFile>(setup.archive);
  return archive->readAt(offset, buffer, count);
}

EntryWriter::EntryWriter(const WriteSetup& setup)
    : setup(setup), archive(setup), readBuffer(readBufferBytes), writeBuffer(writeBufferBytes) {}

EntryWrite EntryWriter::writeFileEntry(const ListedEntry& entry) {
  EntryWrite write;
  if (setup.record && setup.record->verifiedBefore(entry)) {
    write.opened = write.kept = true;
    write.bytes = entry.stored->unpackedSize;
    return write;
  }
  const std::optional<std::uint64_t> start = dataStart(archive, setup.archiveEnd, *entry.stored);
  if (!start) {
    write.failure = EntryFailure::damaged;
    return write;
  }
  if (setup.record) setup.record->writing(entry);
  OutputFile out(outputPath(setup.folder, entry.name));
  write.opened = out.isOpen();
  if (!write.opened) {
    write.failure = EntryFailure::notWritten;
    write.systemError = out.error;
    return write;
  }
  EntryCopy copy(*entry.stored, out, readBuffer, writeBuffer, setup.stop, write);
  const bool rawWhole = copyRaw(archive, *start, entry.stored->packedSize, setup.archiveEnd, copy);
  write.failure = copy.finish(rawWhole);
  if (setup.record && write.failure == EntryFailure::none && !write.stopped) setup.record->verified(entry);
  return write;
}
