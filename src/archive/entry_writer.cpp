#include "entry_writer.h"

#include <algorithm>
#include <fstream>

namespace {

// Fewer, larger reads: about 12% faster than 8 KiB on compressed entries with
// one writer, 5% with eight (bench/extract_bench.sh).
const unsigned readBufferBytes = 256 * 1024;
// Each write is a system call through Wine: gathering the reads into large
// writes keeps extraction close to a native unzip (bench/extract_bench.sh).
const size_t writeBufferBytes = 1024 * 1024;

}  // namespace

std::filesystem::path outputPath(const std::filesystem::path& destFolder, const std::wstring& name) {
  std::wstring relative = name;
  std::replace(relative.begin(), relative.end(), L'/', L'\\');
  return destFolder.native() + L'\\' + relative;
}

// unzOpen's offsets are 32-bit longs on Windows: archives over 2 GiB need the 64-bit forms.
EntryReader::EntryReader(const std::string& zipPath)
    : zip(unzOpen64(zipPath.c_str())), writeBuffer(writeBufferBytes) {}

EntryReader::~EntryReader() {
  if (zip) unzClose(zip);
}

// Streams the open entry into the file; true when every byte the entry
// declares, and no more, was decoded and written. Each read lands straight in
// the write buffer, which goes out when the next read might not fit.
bool EntryReader::copyEntryData(std::ofstream& out, ZPOS64_T declaredSize) {
  ZPOS64_T total = 0;
  size_t pending = 0;
  int count;
  while ((count = unzReadCurrentFile(zip, writeBuffer.data() + pending, readBufferBytes)) > 0) {
    total += count;
    if (total > declaredSize) break;
    pending += count;
    if (pending + readBufferBytes > writeBuffer.size()) {
      out.write(writeBuffer.data(), pending);
      pending = 0;
    }
  }
  out.write(writeBuffer.data(), pending);
  out.close();
  return count == 0 && total == declaredSize && !out.fail();
}

bool EntryReader::writeFileEntry(const ListedEntry& entry, const DestPath& destFolder) {
  if (!zip || unzGoToFilePos64(zip, &entry.position) != UNZ_OK) return false;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  std::ofstream out;
  bool written = false;
  if (destFolder) out.open(outputPath(*destFolder, entry.name), std::ios::binary);
  if (out.is_open()) written = copyEntryData(out, entry.declaredSize);
  // A CRC mismatch is only reported here.
  const bool closed = unzCloseCurrentFile(zip) == UNZ_OK;
  return written && closed;
}
