#pragma once
// Narrow text (the folder text, names built from it) is in the process code
// page: UTF-8 under the installer's manifest. These conversions make every
// file-system path from it name the same file that the "A" calls open.

#include <filesystem>
#include <string>

// Throws std::filesystem::filesystem_error for text that is not valid in the code page.
std::filesystem::path pathFromNarrow(const std::string& text);

std::string narrowFromPath(const std::filesystem::path& path);
