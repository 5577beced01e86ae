#pragma once
// When a failed transfer attempt is tried again, and after how long: every
// attempt and every wait that brings no new byte spends one budget, and a
// server may say how long to wait (libcurl reads its Retry-After).

#include <curl/curl.h>

#include <cstdint>
#include <optional>

// How far an attempt got before it failed.
enum class AttemptStep {
  Connect,    // no connection to the server (or its proxy) was made
  Handshake,  // connected; the tunnel or the TLS handshake did not complete
  Exchange,   // the server's certificates were checked; the request or its response failed
};

// A failed attempt: the libcurl result, or CURLE_OK with the HTTP status that
// ended it, and the step it failed in.
struct AttemptFailure {
  CURLcode code = CURLE_OK;
  long httpStatus = 0;
  AttemptStep step = AttemptStep::Exchange;
  bool connectionLost = false;  // the other end closed or reset the connection
};

// True for failures that may pass: a connection that dropped, was reset,
// timed out or stalled, a response cut short, a handshake that the other end
// cut off, and HTTP 408, 429, 502, 503 and 504.
bool mayRetry(const AttemptFailure& failure);
// The budget of time without a new byte, in wait units (one unit is a second).
const std::int64_t retryBudgetUnits = 120;

// The longest wait a server may ask for, in milliseconds.
const std::int64_t serverWaitLimitMs = 60 * 1000;

// The wait before the next attempt, in milliseconds; none means give up.
//   spentMs: time since the last new byte (since the download began before the first), the failed attempt included
//   attemptsWithoutNewBytes: attempts in a row, the failed one included, that brought no new byte
//   serverAskedMs: the wait the server asked for (Retry-After), -1 when it asked for none
//   unitMs: one wait unit; the waits are 1, 2, 4, 8 and then 16 units
std::optional<std::int64_t> retryWaitMs(std::int64_t spentMs, int attemptsWithoutNewBytes, std::int64_t serverAskedMs,
                                        std::int64_t unitMs);

// What is left of the budget after spentMs, never below 0.
std::int64_t retryBudgetLeftMs(std::int64_t spentMs, std::int64_t unitMs);
