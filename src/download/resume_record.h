#pragma once
// The record kept beside the archive, so that a later attempt, or a later
// call, can ask for the rest of the same file, or find a whole archive
// unchanged on the server. Loaded when a download starts, saved when a
// response starts a new archive, removed when it no longer describes one or
// the caller forgets the archive.

#include <cstdint>
#include <filesystem>
#include <string>

class ResumeRecord {
 public:
  ResumeRecord(const std::filesystem::path& archive, const std::filesystem::path& record, const std::string& link);

  // True when the record an earlier call left describes the archive on the
  // disk: asked for at the same link, begun, and no bigger than the record
  // says (if it knows the size); the archive can then be continued or,
  // whole, reused. Changes nothing.
  bool read();

  // read(), and a record that does not describe the archive is removed.
  bool load();

  // Describes the archive that a response starts: its whole size (0 while
  // unknown: a body of no length can be continued too) and its If-Range
  // validator (empty: none). Saved when such an archive can be continued,
  // removed otherwise, either way flushed to the disk before it counts;
  // false when the disk refused, and then only this call knows it.
  bool describe(std::int64_t fullSize, const std::string& validator);

  // True when no record is left beside the archive.
  bool remove();

  std::int64_t fullSize() const { return size; }                   // 0 while unknown
  const std::string& validator() const { return rangeValidator; }  // empty: cannot be continued

 private:
  bool save() const;

  const std::filesystem::path archive;
  const std::filesystem::path path;
  const std::string link;
  std::int64_t size = 0;
  std::string rangeValidator;
};

// The bytes of a file; -1 when it does not exist.
std::int64_t fileSize(const std::filesystem::path& path);
