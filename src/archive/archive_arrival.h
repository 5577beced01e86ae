#pragma once
// How much of an archive that is still being written is on the disk, so that
// an unpacking reads each byte only once it has landed.

#include <windows.h>

#include <cstdint>

#include "stop_token.h"

class ArchiveArrival {
 public:
  // bytesOnDisk: what the file holds already (a download that resumes).
  explicit ArchiveArrival(std::uint64_t bytesOnDisk = 0);
  ArchiveArrival(const ArchiveArrival&) = delete;
  ArchiveArrival& operator=(const ArchiveArrival&) = delete;

  // The writer's side, from any thread. A length below an earlier one means
  // the file started again: nothing read from it counts any more.
  void landed(std::uint64_t bytesOnDisk);
  // No more bytes come, whether the file is whole or not.
  void ended();

  // The readers' side: waits until the file's first `end` bytes are on the
  // disk; false when they never will be (the writing ended or started again)
  // or a stop was asked for first.
  bool waitFor(std::uint64_t end, const StopToken& stop) const;
  bool startedAgain() const;
  // Waits for the first write; false when the writing ended first, or a stop came.
  bool waitForWriting(const StopToken& stop) const;

 private:
  mutable SRWLOCK lock = SRWLOCK_INIT;
  mutable CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  std::uint64_t bytes;
  bool done = false;
  bool restarted = false;
  bool written = false;
};
