/*
 * Copies the system's message for an error code out of a buffer it allocates, then frees that
 * buffer.
 */
#include "system_error_text.h"

#include <windows.h>

std::string systemErrorText(unsigned long error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
  LocalFree(text);
  // For all-blank text npos + 1 wraps to 0, which erases everything.
  message.erase(message.find_last_not_of(" \r\n") + 1);
  return message;
}
