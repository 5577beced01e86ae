#pragma once
// Test helpers that run a program of the build in a process of its own, so
// that a crash in it fails a test instead of ending the test program.

#include <string>

// A path of the build machine as Wine's Z: drive names it.
std::string windowsPath(std::string unixPath);

// The program's exit code once it has ended (within two minutes): 1000 when
// it cannot start (a test failure), 1001 when it does not end in time. Its
// standard output and error go to outputPath, when one is given.
unsigned long exitCodeOf(std::string commandLine, const std::string& outputPath = "");
