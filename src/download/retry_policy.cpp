#include "retry_policy.h"

#include <algorithm>

namespace {
const int longestBackoffShift = 4;  // 16 units
}  // namespace

bool mayRetry(const AttemptFailure& failure) {
  switch (failure.code) {
    case CURLE_OK:
      return failure.httpStatus == 408 || failure.httpStatus == 429 || failure.httpStatus == 502 ||
             failure.httpStatus == 503 || failure.httpStatus == 504;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return true;
    // Schannel on Windows reports its own refusal of a certificate with it
    // too, over a connection still open: only a handshake that the other end
    // cut off is tried again.
    case CURLE_SSL_CONNECT_ERROR:
      return failure.step == AttemptStep::Handshake && failure.connectionLost;
    default:
      return false;
  }
}

std::optional<std::int64_t> retryWaitMs(std::int64_t spentMs, int attemptsWithoutNewBytes, std::int64_t serverAskedMs,
                                        std::int64_t unitMs) {
  const int shift = std::clamp(attemptsWithoutNewBytes - 1, 0, longestBackoffShift);
  const std::int64_t waitMs = serverAskedMs >= 0 ? std::min(serverAskedMs, serverWaitLimitMs) : unitMs << shift;
  // A wait that would outlast the budget only delays the same end.
  if (waitMs >= retryBudgetLeftMs(spentMs, unitMs)) return std::nullopt;
  return waitMs;
}

std::int64_t retryBudgetLeftMs(std::int64_t spentMs, std::int64_t unitMs) {
  return std::max<std::int64_t>(retryBudgetUnits * unitMs - spentMs, 0);
}
