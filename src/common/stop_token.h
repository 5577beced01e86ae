#pragma once
// A request to stop one call. The caller keeps a StopSource for as long as
// the call runs and hands the call its token; the source, and with it the
// request, ends with the call.

#include <windows.h>

#include <atomic>

class StopToken;

class StopSource {
 public:
  StopSource();
  ~StopSource();
  StopSource(const StopSource&) = delete;
  StopSource& operator=(const StopSource&) = delete;

  // From any thread; the call ends as soon as it next looks.
  void requestStop();
  bool stopRequested() const { return asked.load(std::memory_order_relaxed); }
  StopToken token() const;

 private:
  friend class StopToken;
  // The flag for hot paths, where a look at the event would be a call into
  // Wine's server every time; the event for waits.
  std::atomic<bool> asked{false};
  HANDLE event;  // manual reset
};

// What a call looks at: a default token never stops.
class StopToken {
 public:
  StopToken() = default;

  bool stopRequested() const { return source && source->stopRequested(); }

  // Waits up to milliseconds; true when a stop is asked for before the time
  // is up (at once when it already was).
  bool waitFor(DWORD milliseconds) const;

 private:
  friend class StopSource;
  explicit StopToken(const StopSource* source) : source(source) {}

  const StopSource* source = nullptr;
};
