/*
 * Lets readers of a growing file sleep until the bytes they need are written. The writer changes
 * the state under the exclusive lock and wakes all waiters, which test it again in a loop under
 * the shared lock. The flags are never cleared, so one object serves one writing.
 */
#include "archive_arrival.h"

namespace {

// How often a waiting reader looks at its stop.
const DWORD stopLookMs = 100;

}  // namespace

ArchiveArrival::ArchiveArrival(std::uint64_t bytesOnDisk) : bytes(bytesOnDisk) {}

void ArchiveArrival::landed(std::uint64_t bytesOnDisk) {
  AcquireSRWLockExclusive(&lock);
  if (bytesOnDisk < bytes) restarted = true;
  bytes = bytesOnDisk;
  written = true;
  ReleaseSRWLockExclusive(&lock);
  WakeAllConditionVariable(&changed);
}

void ArchiveArrival::ended() {
  AcquireSRWLockExclusive(&lock);
  done = true;
  ReleaseSRWLockExclusive(&lock);
  WakeAllConditionVariable(&changed);
}

bool ArchiveArrival::waitFor(std::uint64_t end, const StopToken& stop) const {
  AcquireSRWLockShared(&lock);
  while (bytes < end && !done && !restarted && !stop.stopRequested()) {
    // The time limit lets the loop notice a stop, which does not signal this condition variable.
    SleepConditionVariableSRW(&changed, &lock, stopLookMs, CONDITION_VARIABLE_LOCKMODE_SHARED);
  }
  // Bytes that landed still count after the writing ended, but not after a restart.
  const bool there = bytes >= end && !restarted;
  ReleaseSRWLockShared(&lock);
  return there;
}

bool ArchiveArrival::startedAgain() const {
  AcquireSRWLockShared(&lock);
  const bool again = restarted;
  ReleaseSRWLockShared(&lock);
  return again;
}

bool ArchiveArrival::waitForWriting(const StopToken& stop) const {
  AcquireSRWLockShared(&lock);
  while (!written && !done && !stop.stopRequested()) {
    SleepConditionVariableSRW(&changed, &lock, stopLookMs, CONDITION_VARIABLE_LOCKMODE_SHARED);
  }
  const bool begun = written;
  ReleaseSRWLockShared(&lock);
  return begun;
}
