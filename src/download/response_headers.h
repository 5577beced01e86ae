#pragma once
// What the headers of a response say about its body, read line by line as
// libcurl hands them over: what decides whether a body continues the
// archive, replaces it or is refused.

#include <cstdint>
#include <string>

struct ResponseHeaders {
  long status = 0;
  std::int64_t contentLength = -1;  // -1: not announced
  bool chunked = false;
  bool location = false;
  std::string etag;
  std::string lastModified;
  std::string retryAfter;  // the wait a server asks for, as it wrote it
  // From Content-Range; -1 where absent or not of the form "bytes A-B/N" ("*" for N gives -1).
  std::int64_t rangeStart = -1, rangeEnd = -1, rangeTotal = -1;
};

// Adds one header line as libcurl hands it over (with its line break); a
// status line starts a new response.
void readHeaderLine(ResponseHeaders& headers, const std::string& line);

// The value for If-Range: the strong ETag, else Last-Modified, else empty.
std::string rangeValidator(const ResponseHeaders& headers);

// The header that asks whether the file still has the validator
// rangeValidator gave: "If-None-Match: ..." for an ETag, else "If-Modified-Since: ...".
std::string unchangedCondition(const std::string& validator);
