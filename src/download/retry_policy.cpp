#include "retry_policy.h"

namespace {

const int attemptsWithoutNewBytesLimit = 5;

}  // namespace

bool mayRetry(const AttemptFailure& failure) {
  switch (failure.code) {
    case CURLE_OK:
      return failure.httpStatus == 502 || failure.httpStatus == 503 || failure.httpStatus == 504;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return true;
    // Not CURLE_SSL_CONNECT_ERROR: Schannel on Windows reports some
    // certificate refusals with it, and those must never be retried.
    default:
      return false;
  }
}

int retryWaitUnits(int attemptsWithoutNewBytes) {
  if (attemptsWithoutNewBytes >= attemptsWithoutNewBytesLimit) return 0;
  if (attemptsWithoutNewBytes <= 1) return 1;
  return 1 << (attemptsWithoutNewBytes - 1);
}
