#pragma once
// Writes the archive on a thread of its own, so that libcurl goes on reading
// the network while the disk writes: received bytes gather in buffers of
// 1 MiB, which the writer thread takes in order from a small ring and hands
// to WriteFile, one buffer a call. Where no thread can be started, each full
// buffer is written by the caller. The two threads meet on Windows' slim lock
// and condition variable: under Wine those of the C++ library are semaphores
// in the Wine server, a round trip for each hand-over, on the thread that
// also reads the network.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

class ArchiveWriter {
 public:
  // Starts the writer thread on an open file, whose bytes go after its end;
  // bufferCount is at least 1. written (may be empty) gets the file's length
  // after each write, on the thread that wrote.
  ArchiveWriter(HANDLE file, size_t bufferCount, std::function<void(std::int64_t)> written);
  // Writes what was handed over, then joins the thread.
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Takes the bytes, handing each buffer over once it is full; false once a
  // write has failed, and then nothing more is taken.
  bool write(const char* data, size_t size);

  // Hands over what is gathered and waits until every byte taken is in the
  // file; false when a write failed.
  bool drain();

  // The system error of the write that failed (ERROR_DISK_FULL for a full
  // volume); 0 while none has. Read it once write() or drain() said false.
  unsigned long writeError() const { return failure; }

  // Asks the file system for room for a file of fullSize bytes at once, so
  // that it does not grow the file write by write. The file's end stays
  // where the written bytes end: an archive left by a kill is never padded.
  void reserve(std::int64_t fullSize);
  // After the caller emptied the drained file: its bytes start again at 0.
  void restarted();

 private:
  void handOver();
  void writeFilled();
  void writeBuffers();
  void fail(unsigned long error);
  // 0, or the system error of the write that failed.
  unsigned long writeOut(const char* data, size_t size);

  const HANDLE file;
  const std::function<void(std::int64_t)> written;
  std::int64_t fileLength = 0;  // the writing thread's, or the caller's once drained
  std::vector<std::vector<char>> buffers;
  size_t filling = 0;  // the buffer that write() fills
  size_t filled = 0;   // the bytes in it
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  // Shared with the writer thread, under the lock:
  size_t oldest = 0;               // the next buffer to write
  size_t waiting = 0;              // buffers handed over and not yet written
  std::vector<size_t> sizes;       // the bytes of each handed-over buffer
  bool stopping = false;
  std::atomic<bool> failed{false};  // set by the writer thread, read without the lock
  std::atomic<unsigned long> failure{0};  // set before failed
  std::thread writer;
};
