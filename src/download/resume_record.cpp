#include "resume_record.h"

#include <windows.h>

#include <cstdio>

#include "text.h"
#include "whole_file.h"

namespace {

const char* const recordHeading = "Marlowvane download resume record";
const size_t recordLimitBytes = 8192;

bool readLine(const std::string& text, size_t& at, const std::string& key, std::string& value) {
  const size_t end = text.find('\n', at);
  if (end == std::string::npos) return false;
  const std::string line = text.substr(at, end - at);
  at = end + 1;
  if (line.compare(0, key.size(), key) != 0) return false;
  value = line.substr(key.size());
  return true;
}

// The fields of a record file; false when it is not one this program wrote.
bool readRecord(const std::filesystem::path& path, std::string& link, std::int64_t& size, std::string& validator) {
  FILE* file = nullptr;
  if (_wfopen_s(&file, path.c_str(), L"rb") != 0 || !file) return false;
  std::string text(recordLimitBytes, '\0');
  text.resize(fread(&text[0], 1, text.size(), file));
  fclose(file);

  std::string heading, sizeText;
  size_t at = 0;
  if (!readLine(text, at, "", heading) || heading != recordHeading) return false;
  if (!readLine(text, at, "link=", link) || !readLine(text, at, "size=", sizeText) ||
      !readLine(text, at, "validator=", validator) || at != text.size()) {
    return false;
  }
  size = parseDecimal(sizeText);
  return size >= 0 && isPrintableAscii(link) && isPrintableAscii(validator);
}

}  // namespace

// The wide calls: the "A" calls stop at MAX_PATH under Wine, where a
// 2,047-character folder still holds the archive.
std::int64_t fileSize(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

ResumeRecord::ResumeRecord(const std::filesystem::path& archive, const std::filesystem::path& record,
                           const std::string& link)
    : archive(archive), path(record), link(link) {}

bool ResumeRecord::read() {
  std::string recordLink, validator;
  std::int64_t recordSize = 0;
  const std::int64_t keptBytes = fileSize(archive);
  if (!readRecord(path, recordLink, recordSize, validator) || recordLink != link || keptBytes <= 0 ||
      (recordSize > 0 && keptBytes > recordSize)) {
    return false;
  }
  size = recordSize;
  rangeValidator = validator;
  return true;
}

bool ResumeRecord::load() {
  if (read()) return true;
  // A record that no longer describes the archive must not outlive it; if it
  // cannot be removed, If-Range still keeps other bytes from being appended.
  remove();
  return false;
}

bool ResumeRecord::describe(std::int64_t fullSize, const std::string& validator) {
  size = fullSize;
  rangeValidator = validator;
  if (rangeValidator.empty()) return remove();
  return save();
}

// Replaces the record as a whole, so that a crash leaves either the old record or the new one.
bool ResumeRecord::save() const {
  const std::string text = std::string(recordHeading) + "\nlink=" + link + "\nsize=" + std::to_string(size) +
                           "\nvalidator=" + rangeValidator + "\n";
  return replaceFileWhole(path.native(), text);
}

bool ResumeRecord::remove() { return removeFileWhole(path.native()); }
