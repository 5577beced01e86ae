#include "response_headers.h"

#include <algorithm>

#include "text.h"

namespace {

// The server's own header of the latest response (none of a proxy's CONNECT,
// a 1xx or a trailer); empty when it sent none.
std::string headerValue(CURL* handle, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header->value) return "";
  return trimmed(header->value);
}

bool hasHeader(CURL* handle, const char* name) {
  curl_header* header = nullptr;
  return curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) == CURLHE_OK;
}

// libcurl reads Retry-After in both forms, a count of seconds or an HTTP
// date, as whole seconds from now; asked only of a response that has one, as
// libcurl keeps the count of the last response that did. Nothing it could
// read, or no wait, leaves the waits their own length.
std::int64_t retryAfterMs(CURL* handle) {
  if (!hasHeader(handle, "Retry-After")) return -1;
  curl_off_t seconds = 0;
  curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &seconds);
  // Any wait longer than a day is cut to it: the waits' own limit is shorter still.
  return seconds > 0 ? std::min<curl_off_t>(seconds, 86400) * 1000 : -1;
}

}  // namespace

ResponseHeaders readResponseHeaders(CURL* handle) {
  ResponseHeaders headers;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &headers.status);
  const std::string length = headerValue(handle, "Content-Length");
  if (!length.empty()) headers.contentLength = parseDecimal(length);
  headers.chunked = lowerCase(headerValue(handle, "Transfer-Encoding")).find("chunked") != std::string::npos;
  // libcurl follows no empty Location; its response is then the final one.
  headers.location = !headerValue(handle, "Location").empty();
  headers.etag = headerValue(handle, "ETag");
  headers.lastModified = headerValue(handle, "Last-Modified");
  headers.retryAfterMs = retryAfterMs(handle);
  readContentRange(headers, headerValue(handle, "Content-Range"));
  return headers;
}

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
