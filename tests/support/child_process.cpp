/*
 * Starts a program with CreateProcessA, waits for it and hands back its exit code, with its output
 * sent to a file on request.
 */
#include "child_process.h"

#include <gtest/gtest.h>
#include <windows.h>

std::string windowsPath(std::string unixPath) {
  for (char& c : unixPath) {
    if (c == '/') c = '\\';
  }
  // "/tmp/a" becomes "Z:\tmp\a".
  return "Z:" + unixPath;
}

unsigned long exitCodeOf(std::string commandLine, const std::string& outputPath) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  HANDLE output = INVALID_HANDLE_VALUE;
  if (!outputPath.empty()) {
    // TRUE makes the file's handle inheritable, without which the child could not write to it.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    output = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, !outputPath.empty(), 0, nullptr,
                                      nullptr, &startup, &process);
  // Read before CloseHandle, which may replace the thread's last error.
  const DWORD startError = started ? ERROR_SUCCESS : GetLastError();
  // The child holds its own inherited copy by now, so this one is not needed for its output.
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  if (!started) {
    ADD_FAILURE() << "cannot start " << commandLine << ": error " << startError;
    return 1000;
  }
  DWORD exitCode = 1001;
  if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return exitCode;
}
