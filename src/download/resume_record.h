#pragma once
// What resuming the archive needs: the facts a response gives about its body,
// and the record kept beside a partial archive so that a later attempt, or a
// later run, can ask for the rest of the same file.

#include <cstdint>
#include <optional>
#include <string>

// The headers of one response that decide what its body is.
struct ResponseHeaders {
  long status = 0;
  std::int64_t contentLength = -1;  // -1: not announced
  bool chunked = false;
  bool location = false;
  std::string etag;
  std::string lastModified;
  // From Content-Range; -1 where absent or not of the form "bytes A-B/N" ("*" for N gives -1).
  std::int64_t rangeStart = -1, rangeEnd = -1, rangeTotal = -1;
};

// Adds one header line as libcurl hands it over (with its line break); a
// status line starts a new response.
void readHeaderLine(ResponseHeaders& headers, const std::string& line);

// The value for If-Range: the strong ETag, else Last-Modified, else empty.
std::string rangeValidator(const ResponseHeaders& headers);

// Kept beside the archive while it is incomplete.
struct ResumeRecord {
  std::string link;       // the address asked for
  std::int64_t fullSize;  // the size of the whole archive
  std::string validator;  // sent as If-Range
};

std::string resumeRecordPath(const std::string& archivePath);

// Empty when there is no record or it is not one this program wrote.
std::optional<ResumeRecord> readResumeRecord(const std::string& path);

// Replaces the record as a whole, flushed to the disk before it counts, so
// that a crash leaves either the old record or the new one.
bool writeResumeRecord(const std::string& path, const ResumeRecord& record);

// True when no record is left.
bool removeResumeRecord(const std::string& path);
