#pragma once
// The record kept beside the archive ("Marlowvane.zip.resume"), so that a
// later attempt, or a later run, can ask for the rest of the same file, or
// find a whole archive unchanged on the server. The record's whole life is
// here: loaded when a run starts, saved when a response starts a new
// archive, removed when it no longer describes one or the archive is
// installed. Its files are named as the archive is, long folders included.

#include <cstdint>
#include <string>

class ResumeRecord {
 public:
  ResumeRecord(const std::string& archivePath, const std::string& link);

  // Takes the record an earlier run left when it describes the archive on
  // the disk: asked for at the same link, begun, and no bigger than the
  // record says; removes any other. True when the archive can be continued
  // or, whole, reused.
  bool load();

  // Describes the archive that a response starts: its whole size (0 while
  // unknown) and its If-Range validator (empty: none). Saved when such an
  // archive can be continued, removed otherwise, either way flushed to the
  // disk before it counts; false when the disk refused, and then only this
  // run knows it.
  bool describe(std::int64_t fullSize, const std::string& validator);

  // True when no record is left beside the archive.
  bool remove();

  std::int64_t fullSize() const { return size; }                   // 0 while unknown
  const std::string& validator() const { return rangeValidator; }  // empty: cannot be continued

 private:
  bool save() const;

  const std::string archivePath;
  const std::string path;
  const std::string link;
  std::int64_t size = 0;
  std::string rangeValidator;
};
