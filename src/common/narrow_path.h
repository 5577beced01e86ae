#pragma once
// Narrow text (the folder text, names built from it) is in the process code
// page: UTF-8 under the installer's manifest. These conversions make every
// file-system path from it name the same file that the "A" calls open.

#include <filesystem>
#include <string>

// Decodes text in a Windows code page. Strict: bytes not valid there give an
// empty result; otherwise they become U+FFFD.
std::wstring decodeText(const std::string& text, unsigned codePage, bool strict);

// Throws std::filesystem::filesystem_error for text that is not valid in the process code page.
std::filesystem::path pathFromNarrow(const std::string& text);

std::string narrowFromPath(const std::filesystem::path& path);
