/*
 * A stop sets a flag and signals an event that cuts waits short.
 */
#include "stop_token.h"

StopSource::StopSource() : event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

StopSource::~StopSource() {
  if (event) CloseHandle(event);
}

void StopSource::requestStop() {
  // Set before the event, so a woken waiter finds it true.
  asked = true;
  if (event) SetEvent(event);
}

StopToken StopSource::token() const { return StopToken(this); }

bool StopToken::waitFor(DWORD milliseconds) const {
  if (stopRequested()) return true;
  if (!source || !source->event) {
    // Without an event, a stop shows only after the full sleep.
    Sleep(milliseconds);
    return stopRequested();
  }
  return WaitForSingleObject(source->event, milliseconds) == WAIT_OBJECT_0;
}
