#pragma once
// When a failed transfer attempt is tried again, and after how long.

#include <curl/curl.h>

// A failed attempt: the libcurl result, or CURLE_OK with the HTTP status that
// ended it.
struct AttemptFailure {
  CURLcode code = CURLE_OK;
  long httpStatus = 0;
};

// True for failures that may pass: a connection that dropped, was reset,
// timed out or stalled, a response cut short, and HTTP 502, 503 and 504.
bool mayRetry(const AttemptFailure& failure);

// The wait before the next attempt, in units (one unit is a second), given
// how many attempts in a row, the failed one included, brought no new bytes;
// 0 means give up.
int retryWaitUnits(int attemptsWithoutNewBytes);
