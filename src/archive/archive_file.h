#pragma once
// The archive's file, read at any offset; several handles may read it at once.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

class ArchiveFile {
 public:
  explicit ArchiveFile(const std::filesystem::path& path);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }
  std::uint64_t size() const { return bytes; }

  // Reads count bytes at offset; the number read, fewer at the end of the
  // file or on an error.
  size_t readAt(std::uint64_t offset, unsigned char* buffer, size_t count) const;

 private:
  HANDLE handle;
  std::uint64_t bytes = 0;
};
