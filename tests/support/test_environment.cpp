/*
 * Reads the tests' settings from the environment, prepares folders and files under the scratch
 * folder and captures standard output in a temporary file. Most helpers stand alone and report
 * failure by throwing. StandardOutput works by swapping descriptor 1, so both the C and the C++
 * stream are flushed before each swap and each reading.
 */
#include "test_environment.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string testSetting(const char* name) {
  const char* value = std::getenv(name);
  // An empty value counts as unset.
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set: run the tests through ctest");
  return value;
}

std::string serverUrl(const std::string& path, const char* portSetting) {
  return "https://localhost:" + testSetting(portSetting) + path;
}

std::string freshFolder(const std::string& name) {
  std::filesystem::path folder = std::filesystem::path(testSetting("MARLOWVANE_TEST_SCRATCH")) / name;
  // Does nothing when the folder does not exist yet.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

std::string longestFolder(const std::string& name) {
  // Parts of 101 characters are added while the result stays below 2,047, and a last part fills
  // the rest. From 50 characters, 19 parts give 1,969; a backslash and 77 letters y then make
  // 2,047.
  std::string folder = testSetting("MARLOWVANE_TEST_SCRATCH") + "\\long-folders\\" + name;
  while (folder.size() + 101 < 2047) folder += "\\" + std::string(100, 'x');
  return folder + "\\" + std::string(2047 - folder.size() - 1, 'y');
}

std::string readFileBytes(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) { return std::filesystem::exists(std::filesystem::path(path)); }

StandardOutput::StandardOutput() {
  char folder[MAX_PATH];
  char name[MAX_PATH];
  // With 0 as its number, GetTempFileNameA also creates the file, so _open below needs no
  // _O_CREAT.
  if (!GetTempPathA(MAX_PATH, folder) || !GetTempFileNameA(folder, "out", 0, name)) {
    throw std::runtime_error("no temporary file for standard output");
  }
  path = name;
  // Text still buffered from before the capture must reach the real output first.
  std::cout.flush();
  std::fflush(stdout);
  saved = _dup(1);
  const int file = _open(name, _O_WRONLY | _O_TRUNC | _O_BINARY);
  if (saved < 0 || file < 0 || _dup2(file, 1) != 0) throw std::runtime_error("standard output cannot be captured");
  // Descriptor 1 now refers to the file itself, so this one is no longer needed.
  _close(file);
}

// What was captured goes on to the real standard output: it holds
// GoogleTest's own messages of a failure inside the capture too.
StandardOutput::~StandardOutput() {
  // Flushed while descriptor 1 is still the file; later, the rest of the capture would miss it.
  std::cout.flush();
  std::fflush(stdout);
  _dup2(saved, 1);
  _close(saved);
  try {
    const std::string captured = readFileBytes(path);
    std::fwrite(captured.data(), 1, captured.size(), stdout);
    std::fflush(stdout);
  } catch (const std::exception&) {
    // A capture that cannot be read back is lost; the test goes on.
  }
  DeleteFileA(path.c_str());
}

std::string StandardOutput::text() const {
  // Without the flushes, text still in the buffers would be missing. The capture goes on
  // afterwards, so this can be called repeatedly.
  std::cout.flush();
  std::fflush(stdout);
  return readFileBytes(path);
}
