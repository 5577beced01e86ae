#include "retry_policy.h"

#include <algorithm>
#include <vector>

#include "text.h"

namespace {
const int longestBackoffShift = 4;  // 16 units

bool isDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

int monthNumber(const std::string& name) {
  const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (name == months[i]) return i + 1;
  }
  return 0;
}

// Seconds since 1970 of "HH:MM:SS" on a day; none when a field is out of range.
std::optional<std::int64_t> secondsAt(std::int64_t year, int month, int day, const std::string& time) {
  const std::vector<std::string> fields = splitAt(time, ":");
  if (fields.size() != 3 || month == 0 || day < 1 || day > 31) return std::nullopt;
  for (const std::string& field : fields) {
    if (!isDigits(field) || field.size() != 2) return std::nullopt;
  }
  const int hours = std::stoi(fields[0]), minutes = std::stoi(fields[1]), seconds = std::stoi(fields[2]);
  if (hours > 23 || minutes > 59 || seconds > 60) return std::nullopt;
  return daysFromCivil(year, month, day) * 86400 + hours * 3600 + minutes * 60 + seconds;
}

bool isYear(const std::string& text, size_t digits) { return isDigits(text) && text.size() == digits; }

// "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" or "Sun Nov  6 08:49:37 1994".
std::optional<std::int64_t> parseHttpDate(const std::string& text) {
  const std::vector<std::string> parts = splitAt(text, " ");
  if (parts.size() == 6 && parts[5] == "GMT" && isDigits(parts[1]) && isYear(parts[3], 4)) {
    return secondsAt(std::stoll(parts[3]), monthNumber(parts[2]), std::stoi(parts[1]), parts[4]);
  }
  if (parts.size() == 4 && parts[3] == "GMT") {
    const std::vector<std::string> date = splitAt(parts[1], "-");
    if (date.size() != 3 || !isDigits(date[0]) || !isYear(date[2], 2)) return std::nullopt;
    // Two-digit years: the century that puts the date nearest (RFC 9110 asks
    // for no more than 50 years ahead); this program runs after 2000.
    const int year = std::stoi(date[2]);
    return secondsAt(year < 70 ? 2000 + year : 1900 + year, monthNumber(date[1]), std::stoi(date[0]), parts[2]);
  }
  if (parts.size() == 5 && isDigits(parts[2]) && isYear(parts[4], 4)) {
    return secondsAt(std::stoll(parts[4]), monthNumber(parts[1]), std::stoi(parts[2]), parts[3]);
  }
  return std::nullopt;
}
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
    // Not CURLE_SSL_CONNECT_ERROR: Schannel on Windows reports some
    // certificate refusals with it, and those must never be retried.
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

std::optional<std::int64_t> retryAfterMs(const std::string& value, std::int64_t nowMs) {
  const std::string text = trimmed(value);
  // Any wait longer than the limit is cut to it: more digits need not be read.
  if (isDigits(text)) return text.size() > 9 ? 999999999000 : std::stoll(text) * 1000;
  const std::optional<std::int64_t> date = parseHttpDate(text);
  if (!date) return std::nullopt;
  return std::max<std::int64_t>(*date * 1000 - nowMs, 0);
}
