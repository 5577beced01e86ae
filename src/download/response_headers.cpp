/*
 * Gathers a response's header lines, given one at a time, into a ResponseHeaders, and derives from
 * it the validator for later conditional requests. A status line starts the record afresh, so the
 * lines of a response must come in order, status line first. Header names match in any letter
 * case.
 */
#include "response_headers.h"

#include "text.h"

namespace {

// "bytes A-B/N" or "bytes A-B/*".
void readContentRange(ResponseHeaders& headers, const std::string& value) {
  const std::string unit = "bytes ";
  if (!startsWithNoCase(value, unit)) return;
  const size_t dash = value.find('-', unit.size());
  const size_t slash = value.find('/', unit.size());
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) return;
  const std::int64_t start = parseDecimal(value.substr(unit.size(), dash - unit.size()));
  const std::int64_t end = parseDecimal(value.substr(dash + 1, slash - dash - 1));
  const std::string total = value.substr(slash + 1);
  if (start < 0 || end < start) return;
  headers.rangeStart = start;
  headers.rangeEnd = end;
  headers.rangeTotal = total == "*" ? -1 : parseDecimal(total);
}

void readStatusLine(ResponseHeaders& headers, const std::string& line) {
  // Clears what a redirect or interim response left, so its length or ETag is not taken for the
  // next one's.
  headers = ResponseHeaders();
  const size_t space = line.find(' ');
  if (space == std::string::npos) return;
  const std::int64_t status = parseDecimal(line.substr(space + 1, 3));
  headers.status = status < 0 ? 0 : static_cast<long>(status);
}

}  // namespace

void readHeaderLine(ResponseHeaders& headers, const std::string& line) {
  if (line.compare(0, 5, "HTTP/") == 0) return readStatusLine(headers, line);
  // The first colon ends the name; later ones, as in a date's time, belong to the value.
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  const std::string name = lowerCase(trimmed(line.substr(0, colon)));
  const std::string value = trimmed(line.substr(colon + 1));
  if (name == "content-length") headers.contentLength = parseDecimal(value);
  if (name == "transfer-encoding") headers.chunked = lowerCase(value).find("chunked") != std::string::npos;
  // libcurl follows no empty Location; its response is then the final one.
  if (name == "location") headers.location = !value.empty();
  if (name == "etag") headers.etag = value;
  if (name == "last-modified") headers.lastModified = value;
  if (name == "retry-after") headers.retryAfter = value;
  if (name == "content-range") readContentRange(headers, value);
}

// Prefers a strong ETag, which opens with a quote; W/"abc" falls through to the date. Empty when
// neither serves.
std::string rangeValidator(const ResponseHeaders& headers) {
  // A weak ETag may not be used in If-Range: the server would never match it.
  if (isPrintableAscii(headers.etag) && headers.etag.front() == '"') return headers.etag;
  if (isPrintableAscii(headers.lastModified)) return headers.lastModified;
  return "";
}

std::string unchangedCondition(const std::string& validator) {
  // The opening quote tells an ETag from a date. The validator must not be empty, since front()
  // needs a character.
  return (validator.front() == '"' ? "If-None-Match: " : "If-Modified-Since: ") + validator;
}
