#pragma once
// What the headers of a response say about its body, asked of libcurl at the
// end of each response's headers: what decides whether a body continues the
// archive, replaces it or is refused.

#include <curl/curl.h>

#include <cstdint>
#include <string>

struct ResponseHeaders {
  long status = 0;
  std::int64_t contentLength = -1;  // -1: not announced
  bool chunked = false;
  bool location = false;
  std::string etag;
  std::string lastModified;
  std::int64_t retryAfterMs = -1;  // the wait a server asks for; -1: none
  // From Content-Range; -1 where absent or not of the form "bytes A-B/N" ("*" for N gives -1).
  std::int64_t rangeStart = -1, rangeEnd = -1, rangeTotal = -1;
};

// The final response's headers so far, from the header callback at the
// empty line that ends them (libcurl keeps each response's headers apart).
ResponseHeaders readResponseHeaders(CURL* handle);

// Reads a Content-Range value into headers.
void readContentRange(ResponseHeaders& headers, const std::string& value);

// The value for If-Range: the strong ETag, else Last-Modified, else empty.
std::string rangeValidator(const ResponseHeaders& headers);

// The header that asks whether the file still has the validator
// rangeValidator gave: "If-None-Match: ..." for an ETag, else "If-Modified-Since: ...".
std::string unchangedCondition(const std::string& validator);
