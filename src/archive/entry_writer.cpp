#include "entry_writer.h"

#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The raw bytes of a read: minizip fills them 16 KiB at a time, so a larger
// buffer costs memory in every writer and saves no time (bench/extract_bench.sh).
const size_t readBufferBytes = 64 * 1024;
// Each write is a system call through Wine: gathering the output into large
// writes keeps extraction close to a native unzip (bench/extract_bench.sh).
const size_t writeBufferBytes = 1024 * 1024;
// Room the write buffer always keeps: a stored entry's read lands there, and
// it makes the inflater's step worthwhile.
const size_t leastRoom = readBufferBytes;

EntryFailure readFailure(int error) {
  // The archive ends, or its data runs into what follows, before the entry does.
  if (error == UNZ_ERRNO) return EntryFailure::cutShort;
  return EntryFailure::damaged;
}

// The output through the system's own calls, whose errors say why a write
// failed: a full disk, a folder in the way.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path)
      : handle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {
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
    if (!CloseHandle(handle) && error == ERROR_SUCCESS) error = GetLastError();
    handle = INVALID_HANDLE_VALUE;
  }

  DWORD error = ERROR_SUCCESS;

 private:
  HANDLE handle;
};

// Turns an entry's raw bytes, as minizip reads them, into its data in the
// output: copied when stored, inflated by zlib when deflated. Decoding here
// rather than in minizip shows where the data really ends: minizip stops at
// the declared size and reports a longer entry as a CRC mismatch.
class EntryCopy {
 public:
  EntryCopy(const ListedEntry& entry, OutputFile& out, std::vector<unsigned char>& readBuffer,
            std::vector<unsigned char>& buffer, const std::atomic<bool>* stop, EntryWrite& write)
      : entry(entry), out(out), readBuffer(readBuffer), buffer(buffer), stop(stop), write(write) {
    stream.zalloc = Z_NULL;
    stream.zfree = Z_NULL;
    stream.opaque = Z_NULL;
    if (entry.method == storedMethod) return;
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    inflating = true;
  }
  ~EntryCopy() {
    if (inflating) inflateEnd(&stream);
  }
  EntryCopy(const EntryCopy&) = delete;
  EntryCopy& operator=(const EntryCopy&) = delete;

  // Where the next read of at most readBufferBytes raw bytes goes: a stored
  // entry's straight into the write buffer, a deflated one's into the read buffer.
  unsigned char* rawTarget() { return inflating ? readBuffer.data() : buffer.data() + pending; }

  // Decodes the raw bytes just read into rawTarget(); false once no more are
  // wanted: the data ended or failed, or a stop came.
  bool take(size_t size) { return inflating ? inflateSome(readBuffer.data(), size) : accept(size); }

  // What became of the entry once the raw bytes stopped coming (lastRead:
  // minizip's last result, 0 at the end of the raw data).
  EntryFailure finish(int lastRead) {
    flush();
    out.close();
    write.systemError = out.error;
    if (out.error == ERROR_DISK_FULL || out.error == ERROR_HANDLE_DISK_FULL) return EntryFailure::noSpace;
    if (out.error != ERROR_SUCCESS) return EntryFailure::notWritten;
    if (write.stopped) return EntryFailure::none;
    if (failure != EntryFailure::none) return failure;
    if (lastRead < 0) return readFailure(lastRead);
    if ((inflating && !streamEnded) || total < entry.declaredSize) return EntryFailure::cutShort;
    if (crc != entry.crc) return EntryFailure::damagedCrc;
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
    const size_t kept = static_cast<size_t>(std::min<ZPOS64_T>(decoded, entry.declaredSize - total));
    crc = crc32(crc, buffer.data() + pending, static_cast<uInt>(kept));
    total += kept;
    pending += kept;
    if (kept < decoded) {
      failure = EntryFailure::longerThanDeclared;
      return false;
    }
    if (buffer.size() - pending >= leastRoom) return true;
    flush();
    if (stop && stop->load(std::memory_order_relaxed)) write.stopped = true;
    return out.error == ERROR_SUCCESS && !write.stopped;
  }

  void flush() {
    out.write(buffer.data(), pending);
    write.bytes += pending;
    pending = 0;
  }

  const ListedEntry& entry;
  OutputFile& out;
  std::vector<unsigned char>& readBuffer;
  std::vector<unsigned char>& buffer;
  const std::atomic<bool>* stop;
  EntryWrite& write;
  z_stream stream = {};
  bool inflating = false;
  bool streamEnded = false;
  EntryFailure failure = EntryFailure::none;
  size_t pending = 0;
  ZPOS64_T total = 0;
  uLong crc = crc32(0, Z_NULL, 0);
};

}  // namespace

std::filesystem::path outputPath(const std::filesystem::path& destFolder, const std::wstring& name) {
  std::wstring relative = name;
  std::replace(relative.begin(), relative.end(), L'/', L'\\');
  return destFolder.native() + L'\\' + relative;
}

EntryWriter::EntryWriter(const std::string& zipPath, const EndRecord& end, const std::atomic<bool>* stop)
    : zip(openArchive(zipPath, end)), stop(stop), readBuffer(readBufferBytes), writeBuffer(writeBufferBytes) {}

EntryWriter::~EntryWriter() {
  if (zip) unzClose(zip);
}

EntryWrite EntryWriter::writeFileEntry(const ListedEntry& entry, const DestPath& destFolder) {
  EntryWrite write;
  write.failure = EntryFailure::damaged;
  if (!zip || unzGoToFilePos64(zip, &entry.position) != UNZ_OK) return write;
  // Raw: minizip reads the entry's bytes as stored; EntryCopy decodes them.
  const int opened = unzOpenCurrentFile2(zip, nullptr, nullptr, 1);
  if (opened != UNZ_OK) {
    write.failure = readFailure(opened);
    return write;
  }
  OutputFile out(destFolder ? outputPath(*destFolder, entry.name) : std::filesystem::path());
  write.opened = out.isOpen();
  if (write.opened) {
    EntryCopy copy(entry, out, readBuffer, writeBuffer, stop, write);
    int count;
    while ((count = unzReadCurrentFile(zip, copy.rawTarget(), static_cast<unsigned>(readBuffer.size()))) > 0) {
      if (!copy.take(static_cast<size_t>(count))) break;
    }
    write.failure = copy.finish(count);
  } else {
    write.failure = EntryFailure::notWritten;
    write.systemError = out.error;
  }
  unzCloseCurrentFile(zip);
  return write;
}
