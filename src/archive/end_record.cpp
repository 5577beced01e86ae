/*
 * Reads the tail of a ZIP file to find its end record, then gives minizip a view of the file cut
 * off right after that record. findEndRecord loads the last bytes, picks a record with
 * endRecordOffset, lets readZip64Record replace its numbers with the 64-bit ones, and checks that
 * the directory fits in front. Its result goes to openArchive, which passes minizip a table of
 * callbacks working on an ArchiveView. The view holds the cut position and its own read position,
 * which the read and seek callbacks keep in step with the C file.
 */
#include "end_record.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "little_endian.h"

namespace {

const ZPOS64_T endRecordSize = 22;
// The comment length is a 16-bit field, so the record starts within the last 22 + 65535 = 65557
// bytes.
const ZPOS64_T longestComment = 0xFFFF;
const ZPOS64_T zip64LocatorSize = 20;
const ZPOS64_T zip64RecordSize = 56;
const char endSignature[] = "PK\x05\x06";
const char zip64LocatorSignature[] = "PK\x06\x07";
const char zip64RecordSignature[] = "PK\x06\x06";

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File openFile(const std::string& path) { return File(std::fopen(path.c_str(), "rb"), std::fclose); }

bool readAt(FILE* file, ZPOS64_T offset, std::vector<unsigned char>& bytes) {
  // The vector's size is the number of bytes wanted; a short read counts as failure.
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0 &&
         std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool hasSignature(const unsigned char* bytes, const char* signature) { return std::memcmp(bytes, signature, 4) == 0; }

// The offset of the end record in the file's last bytes, as described in the header.
std::optional<ZPOS64_T> endRecordOffset(const std::vector<unsigned char>& tail, ZPOS64_T tailStart) {
  std::optional<ZPOS64_T> last;
  // Needs a tail of at least 22 bytes, or the unsigned subtraction wraps; findEndRecord checks
  // this first. The first offset tried is tail.size() - 22, the last is 0.
  for (size_t at = tail.size() - endRecordSize + 1; at-- > 0;) {
    if (!hasSignature(&tail[at], endSignature)) continue;
    const ZPOS64_T commentLength = littleEndian(&tail[at + 20], 2);
    // For example, in a 1000-byte file a record at 900 with a 78-byte comment fits: 900 + 22 + 78
    // = 1000.
    if (at + endRecordSize + commentLength == tail.size()) return tailStart + at;
    // The search runs backwards, so the first candidate kept is the one nearest the end of the
    // file.
    if (!last) last = tailStart + at;
  }
  return last;
}

// Takes the directory from the ZIP64 record when a locator stands just before
// the end record, as minizip does; false when the locator points at no record.
bool readZip64Record(FILE* file, ZPOS64_T endOffset, EndRecord& end, ZPOS64_T& directoryEnd) {
  // Without this test the subtraction below would wrap. True here means that the 16- and 32-bit
  // values already in end stand.
  if (endOffset < zip64LocatorSize) return true;
  std::vector<unsigned char> locator(zip64LocatorSize);
  if (!readAt(file, endOffset - zip64LocatorSize, locator) || !hasSignature(locator.data(), zip64LocatorSignature)) {
    return true;
  }
  const ZPOS64_T recordOffset = littleEndian(&locator[8], 8);
  std::vector<unsigned char> record(zip64RecordSize);
  if (!readAt(file, recordOffset, record) || !hasSignature(record.data(), zip64RecordSignature)) return false;
  end.declaredEntries = littleEndian(&record[32], 8);
  end.directorySize = littleEndian(&record[40], 8);
  end.directoryOffset = littleEndian(&record[48], 8);
  end.zip64 = true;
  // The directory now has to end before the ZIP64 record, which itself lies in front of the end
  // record.
  directoryEnd = recordOffset;
  return true;
}

// The archive as minizip reads it: the file cut at the end record.
struct ArchiveView {
  FILE* file;
  ZPOS64_T end;
  ZPOS64_T at = 0;  // kept here: asking the C runtime would be a seek at every read
};

voidpf ZCALLBACK openView(voidpf opaque, const void* path, int) {
  FILE* file = std::fopen(static_cast<const char*>(path), "rb");
  if (!file) return nullptr;
  // The end is copied because opaque points at a local variable of openArchive, which is gone by
  // the time entries are read.
  return new ArchiveView{file, *static_cast<const ZPOS64_T*>(opaque)};
}

uLong ZCALLBACK readView(voidpf, voidpf stream, void* buffer, uLong size) {
  ArchiveView& view = *static_cast<ArchiveView*>(stream);
  // A seek may have gone past the cut; the subtraction below would then wrap.
  if (view.at >= view.end) return 0;
  const size_t wanted = static_cast<size_t>(std::min<ZPOS64_T>(size, view.end - view.at));
  const size_t got = std::fread(buffer, 1, wanted, view.file);
  view.at += got;
  return static_cast<uLong>(got);
}

uLong ZCALLBACK writeView(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tellView(voidpf, voidpf stream) { return static_cast<ArchiveView*>(stream)->at; }

long ZCALLBACK seekView(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  ArchiveView& view = *static_cast<ArchiveView*>(stream);
  // Offsets from the start are used as they are. A seek to the end with offset 0 lands on the cut,
  // so minizip takes that for the file size.
  ZPOS64_T target = offset;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) target += view.at;
  if (origin == ZLIB_FILEFUNC_SEEK_END) target += view.end;
  if (_fseeki64(view.file, static_cast<__int64>(target), SEEK_SET) != 0) return -1;
  view.at = target;
  return 0;
}

int ZCALLBACK closeView(voidpf, voidpf stream) {
  ArchiveView* view = static_cast<ArchiveView*>(stream);
  const int result = std::fclose(view->file);
  delete view;
  return result;
}

int ZCALLBACK viewError(voidpf, voidpf stream) { return std::ferror(static_cast<ArchiveView*>(stream)->file); }

}  // namespace

std::optional<EndRecord> findEndRecord(const std::string& zipPath) {
  const File file = openFile(zipPath);
  if (!file || _fseeki64(file.get(), 0, SEEK_END) != 0) return std::nullopt;
  const __int64 size = _ftelli64(file.get());
  // The signed comparison also catches the -1 of a failed _ftelli64.
  if (size < static_cast<__int64>(endRecordSize)) return std::nullopt;
  std::vector<unsigned char> tail(std::min<ZPOS64_T>(size, endRecordSize + longestComment));
  const ZPOS64_T tailStart = static_cast<ZPOS64_T>(size) - tail.size();
  if (!readAt(file.get(), tailStart, tail)) return std::nullopt;
  const std::optional<ZPOS64_T> offset = endRecordOffset(tail, tailStart);
  if (!offset) return std::nullopt;

  // The offset counts from the start of the file, the vector from tailStart.
  const unsigned char* record = &tail[*offset - tailStart];
  EndRecord end;
  end.recordEnd = *offset + endRecordSize;
  end.declaredEntries = littleEndian(record + 10, 2);
  end.directorySize = littleEndian(record + 12, 4);
  end.directoryOffset = littleEndian(record + 16, 4);
  ZPOS64_T directoryEnd = *offset;
  if (!readZip64Record(file.get(), *offset, end, directoryEnd)) return std::nullopt;
  // minizip refuses a directory that would end after the record.
  if (end.directorySize > directoryEnd || end.directoryOffset > directoryEnd - end.directorySize) return std::nullopt;
  return end;
}

unzFile openArchive(const std::string& zipPath, const EndRecord& end) {
  ZPOS64_T viewEnd = end.recordEnd;
  // The order is that of zlib_filefunc64_def's members, with opaque last.
  zlib_filefunc64_def view = {openView, readView, writeView, tellView, seekView, closeView, viewError, &viewEnd};
  return unzOpen2_64(zipPath.c_str(), &view);
}
