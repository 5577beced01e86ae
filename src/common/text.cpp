/*
 * Plain string helpers without shared state; the comparisons fold case through asciiLower, so
 * bytes other than ASCII letters must match exactly.
 */
#include "text.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const blanks = " \t\r\n";

bool sameLetter(char a, char b) { return asciiLower(a) == asciiLower(b); }

}  // namespace

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(blanks);
  // Empty or all-blank text ends here, because substr would throw on npos.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerCase(std::string text) {
  for (char& c : text) c = asciiLower(c);
  return text;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameLetter);
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
  // The size check comes first because std::equal reads as many characters from text as prefix
  // has.
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), sameLetter);
}

bool isPrintableAscii(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string narrowAscii(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

std::int64_t parseDecimal(const std::string& text) {
  // Eighteen digits stay below 2^63, so stoll cannot overflow; a sign or a blank gives -1 too.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(text);
}

std::vector<std::string> splitAt(const std::string& text, const char* separators) {
  std::vector<std::string> pieces;
  std::string piece;
  // The appended separator flushes the last piece: "a;;b" split at ";" is read as "a;;b;" and
  // gives "a" and "b".
  for (char c : text + separators[0]) {
    if (std::strchr(separators, c)) {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  return pieces;
}
