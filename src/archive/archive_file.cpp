/*
 * Opens an archive that another handle may still be writing and reads it by explicit offsets; the
 * size is the one found at opening and does not grow.
 */
#include "archive_file.h"

#include <algorithm>

ArchiveFile::ArchiveFile(const std::filesystem::path& path)
    : handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr)) {
  LARGE_INTEGER size;
  if (isOpen() && GetFileSizeEx(handle, &size)) bytes = static_cast<std::uint64_t>(size.QuadPart);
}

ArchiveFile::~ArchiveFile() {
  if (isOpen()) CloseHandle(handle);
}

// The offset goes with each read: no seek, and no position shared between reads.
size_t ArchiveFile::readAt(std::uint64_t offset, unsigned char* buffer, size_t count) const {
  size_t done = 0;
  while (done < count) {
    OVERLAPPED at = {};
    // The 64-bit offset is split in two: 0x140000000 gives OffsetHigh 1 and Offset 0x40000000.
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD read = 0;
    // ReadFile counts in 32 bits, so larger reads go in pieces of 1 GiB.
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
    if (!ReadFile(handle, buffer + done, wanted, &read, &at) || read == 0) break;
    done += read;
  }
  return done;
}
