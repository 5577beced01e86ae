#include "narrow_path.h"

#include <windows.h>

#include <system_error>

std::wstring decodeText(const std::string& text, unsigned codePage, bool strict) {
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int size = static_cast<int>(text.size());
  const int length = text.empty() ? 0 : MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (length > 0) MultiByteToWideChar(codePage, flags, text.data(), size, wide.data(), length);
  return wide;
}

// std::filesystem::path built from a std::string takes each byte as one
// character (Latin-1) with this toolchain, whatever the code page, so a
// folder typed with "€" or any UTF-8 letter would name another folder.
std::filesystem::path pathFromNarrow(const std::string& text) {
  std::wstring wide = decodeText(text, CP_ACP, true);
  if (wide.empty() && !text.empty()) {
    throw std::filesystem::filesystem_error("cannot decode the name in the process code page", text,
                                            std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return wide;
}

std::string narrowFromPath(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}
