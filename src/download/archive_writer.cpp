#include "archive_writer.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

const size_t bufferBytes = 1024 * 1024;

// A write that took part of the bytes is followed by one for the rest, so
// that a full volume ends with the system's own error (Wine writes what fits
// and says so before it refuses). 0, or the system error of the write that failed.
DWORD writeAll(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
  }
  return 0;
}

}  // namespace

ArchiveWriter::ArchiveWriter(HANDLE file, size_t bufferCount, std::function<void(std::int64_t)> written)
    : file(file),
      written(std::move(written)),
      buffers(bufferCount, std::vector<char>(bufferBytes)),
      sizes(bufferCount, 0) {
  const LARGE_INTEGER none = {};
  LARGE_INTEGER end = {};
  if (!SetFilePointerEx(file, none, &end, FILE_END)) fail(GetLastError());
  fileLength = end.QuadPart;
  try {
    writer = std::thread(&ArchiveWriter::writeBuffers, this);
  } catch (const std::system_error&) {
    // Out of threads (or of memory for one): slower, but the archive comes.
  }
}

ArchiveWriter::~ArchiveWriter() {
  drain();
  AcquireSRWLockExclusive(&lock);
  stopping = true;
  ReleaseSRWLockExclusive(&lock);
  WakeAllConditionVariable(&changed);
  if (writer.joinable()) writer.join();
}

bool ArchiveWriter::write(const char* data, size_t size) {
  while (size > 0) {
    const size_t taken = std::min(size, bufferBytes - filled);
    std::memcpy(buffers[filling].data() + filled, data, taken);
    filled += taken;
    data += taken;
    size -= taken;
    if (filled == bufferBytes) handOver();
  }
  return !failed;
}

// Gives the filled buffer to the writer thread and waits for a free one.
void ArchiveWriter::handOver() {
  if (!writer.joinable()) return writeFilled();
  AcquireSRWLockExclusive(&lock);
  sizes[filling] = filled;
  ++waiting;
  WakeAllConditionVariable(&changed);
  while (waiting == buffers.size()) SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
  filling = (oldest + waiting) % buffers.size();
  filled = 0;
  ReleaseSRWLockExclusive(&lock);
}

// Without a writer thread: the buffer goes to the file at once.
void ArchiveWriter::writeFilled() {
  if (!failed) fail(writeOut(buffers[filling].data(), filled));
  filled = 0;
}

unsigned long ArchiveWriter::writeOut(const char* data, size_t size) {
  const DWORD error = writeAll(file, data, size);
  if (error != 0) return error;
  fileLength += static_cast<std::int64_t>(size);
  if (written) written(fileLength);
  return 0;
}

void ArchiveWriter::restarted() {
  fileLength = 0;
  if (written) written(0);
}

bool ArchiveWriter::drain() {
  if (filled > 0) handOver();
  if (!writer.joinable()) return !failed;
  AcquireSRWLockExclusive(&lock);
  while (waiting > 0) SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&lock);
  return !failed;
}

void ArchiveWriter::fail(unsigned long error) {
  if (error == 0 || failed) return;
  failure = error;
  failed = true;
}

// Only the file system's allocation grows (a failure costs nothing but the
// speed-up). Wine 8 does not implement it and answers ERROR_CALL_NOT_IMPLEMENTED.
void ArchiveWriter::reserve(std::int64_t fullSize) {
  FILE_ALLOCATION_INFO allocation = {};
  allocation.AllocationSize.QuadPart = fullSize;
  FILE_STANDARD_INFO standard = {};
  // An allocation below the file's end would cut the file there.
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
      standard.EndOfFile.QuadPart >= fullSize) {
    return;
  }
  SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation);
}

void ArchiveWriter::writeBuffers() {
  AcquireSRWLockExclusive(&lock);
  for (;;) {
    while (waiting == 0 && !stopping) SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
    if (waiting == 0) break;
    const size_t index = oldest;
    const bool skip = failed;
    ReleaseSRWLockExclusive(&lock);
    // After a failure the rest is dropped: the transfer is ending anyway.
    const DWORD error = skip ? 0 : writeOut(buffers[index].data(), sizes[index]);
    AcquireSRWLockExclusive(&lock);
    fail(error);
    oldest = (oldest + 1) % buffers.size();
    --waiting;
    WakeAllConditionVariable(&changed);
  }
  ReleaseSRWLockExclusive(&lock);
}
