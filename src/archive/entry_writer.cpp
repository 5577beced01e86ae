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
EntryReader::EntryReader(const std::string& zipPath, const std::atomic<bool>* stop)
    : zip(unzOpen64(zipPath.c_str())), stop(stop), writeBuffer(writeBufferBytes) {}

EntryReader::~EntryReader() {
  if (zip) unzClose(zip);
}

// Streams the open entry into the file; true when every byte the entry
// declares, and no more, was decoded and written. Each read lands straight in
// the write buffer, which goes out when the next read might not fit.
void EntryReader::copyEntryData(std::ofstream& out, ZPOS64_T declaredSize, EntryWrite& write) {
  ZPOS64_T total = 0;
  size_t pending = 0;
  int count;
  while ((count = unzReadCurrentFile(zip, writeBuffer.data() + pending, readBufferBytes)) > 0) {
    total += count;
    if (total > declaredSize) break;
    pending += count;
    if (pending + readBufferBytes > writeBuffer.size()) {
      out.write(writeBuffer.data(), pending);
      write.bytes += pending;
      pending = 0;
      if (stop && stop->load(std::memory_order_relaxed)) {
        write.stopped = true;
        break;
      }
    }
  }
  out.write(writeBuffer.data(), pending);
  write.bytes += pending;
  out.close();
  write.whole = count == 0 && total == declaredSize && !out.fail();
}

EntryWrite EntryReader::writeFileEntry(const ListedEntry& entry, const DestPath& destFolder) {
  EntryWrite write;
  if (!zip || unzGoToFilePos64(zip, &entry.position) != UNZ_OK) return write;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return write;
  std::ofstream out;
  if (destFolder) out.open(outputPath(*destFolder, entry.name), std::ios::binary);
  write.opened = out.is_open();
  if (write.opened) copyEntryData(out, entry.declaredSize, write);
  // A CRC mismatch is only reported here.
  if (unzCloseCurrentFile(zip) != UNZ_OK) write.whole = false;
  return write;
}
