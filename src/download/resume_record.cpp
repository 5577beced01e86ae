#include "resume_record.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "text.h"

namespace {

const char* const recordHeading = "Marlowvane download resume record";
const size_t recordLimitBytes = 8192;

// A decimal number that fits; -1 for anything else.
std::int64_t parseCount(const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(text);
}

// "bytes A-B/N" or "bytes A-B/*".
void readContentRange(ResponseHeaders& headers, const std::string& value) {
  const std::string unit = "bytes ";
  if (lowerCase(value.substr(0, unit.size())) != unit) return;
  const size_t dash = value.find('-', unit.size());
  const size_t slash = value.find('/', unit.size());
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) return;
  const std::int64_t start = parseCount(value.substr(unit.size(), dash - unit.size()));
  const std::int64_t end = parseCount(value.substr(dash + 1, slash - dash - 1));
  const std::string total = value.substr(slash + 1);
  if (start < 0 || end < start) return;
  headers.rangeStart = start;
  headers.rangeEnd = end;
  headers.rangeTotal = total == "*" ? -1 : parseCount(total);
}

void readStatusLine(ResponseHeaders& headers, const std::string& line) {
  headers = ResponseHeaders();
  const size_t space = line.find(' ');
  if (space == std::string::npos) return;
  const std::int64_t status = parseCount(line.substr(space + 1, 3));
  headers.status = status < 0 ? 0 : static_cast<long>(status);
}

bool readLine(const std::string& text, size_t& at, const std::string& key, std::string& value) {
  const size_t end = text.find('\n', at);
  if (end == std::string::npos) return false;
  const std::string line = text.substr(at, end - at);
  at = end + 1;
  if (line.compare(0, key.size(), key) != 0) return false;
  value = line.substr(key.size());
  return true;
}

}  // namespace

void readHeaderLine(ResponseHeaders& headers, const std::string& line) {
  if (line.compare(0, 5, "HTTP/") == 0) return readStatusLine(headers, line);
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  const std::string name = lowerCase(trimmed(line.substr(0, colon)));
  const std::string value = trimmed(line.substr(colon + 1));
  if (name == "content-length") headers.contentLength = parseCount(value);
  if (name == "transfer-encoding") headers.chunked = lowerCase(value).find("chunked") != std::string::npos;
  // libcurl follows no empty Location; its response is then the final one.
  if (name == "location") headers.location = !value.empty();
  if (name == "etag") headers.etag = value;
  if (name == "last-modified") headers.lastModified = value;
  if (name == "content-range") readContentRange(headers, value);
}

std::string rangeValidator(const ResponseHeaders& headers) {
  // A weak ETag may not be used in If-Range: the server would never match it.
  if (isPrintableAscii(headers.etag) && headers.etag.front() == '"') return headers.etag;
  if (isPrintableAscii(headers.lastModified)) return headers.lastModified;
  return "";
}

std::string resumeRecordPath(const std::string& archivePath) { return archivePath + ".resume"; }

std::optional<ResumeRecord> readResumeRecord(const std::string& path) {
  FILE* file = nullptr;
  if (fopen_s(&file, path.c_str(), "rb") != 0 || !file) return std::nullopt;
  std::string text(recordLimitBytes, '\0');
  text.resize(fread(&text[0], 1, text.size(), file));
  fclose(file);

  ResumeRecord record;
  std::string heading, size;
  size_t at = 0;
  if (!readLine(text, at, "", heading) || heading != recordHeading) return std::nullopt;
  if (!readLine(text, at, "link=", record.link) || !readLine(text, at, "size=", size) ||
      !readLine(text, at, "validator=", record.validator) || at != text.size()) {
    return std::nullopt;
  }
  record.fullSize = parseCount(size);
  if (record.fullSize <= 0 || !isPrintableAscii(record.link) || !isPrintableAscii(record.validator)) return std::nullopt;
  return record;
}

bool writeResumeRecord(const std::string& path, const ResumeRecord& record) {
  const std::string text = std::string(recordHeading) + "\nlink=" + record.link + "\nsize=" +
                           std::to_string(record.fullSize) + "\nvalidator=" + record.validator + "\n";
  const std::string newPath = path + ".new";
  HANDLE file = CreateFileA(newPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool saved = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size() && FlushFileBuffers(file);
  CloseHandle(file);
  saved = saved && MoveFileExA(newPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!saved) DeleteFileA(newPath.c_str());
  return saved;
}

bool removeResumeRecord(const std::string& path) {
  DeleteFileA((path + ".new").c_str());
  return DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
}
