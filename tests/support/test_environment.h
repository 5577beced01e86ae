#pragma once
// What the test servers and fixtures (tests/server/testenv.sh) tell the tests
// through the environment, and small file helpers for checking results.

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

// The value of a MARLOWVANE_TEST_* variable; the test fails when it is unset.
std::string testSetting(const char* name);

// https://localhost:PORT + path, PORT read from the named setting.
std::string serverUrl(const std::string& path, const char* portSetting = "MARLOWVANE_TEST_HTTPS_PORT");

// An empty folder of the given name under the tests' scratch folder, emptied first.
std::string freshFolder(const std::string& name);

// A folder path of 2,047 characters, the most the window's edit box gives,
// under a folder that each start of the test servers empties: Wine can make
// such folders but not list or remove them. Not made here.
std::string longestFolder(const std::string& name);

std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// Captures what the code under test writes to standard output while it
// lives, through C's stream or std::cout: the file behind descriptor 1 is a
// temporary one meanwhile, whose text goes on to standard output at the end.
class StandardOutput {
 public:
  StandardOutput();
  ~StandardOutput();
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;
  std::string text() const;

 private:
  std::string path;
  int saved;
};
