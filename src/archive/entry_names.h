#pragma once
// What an entry's stored name means on disk: its text, whether it may be
// written at all, and which stored names Windows takes for the same file.

#include <optional>
#include <string>

// Decodes the stored name as the ZIP format says (UTF-8 when flagged, else
// code page 437). False for a name flagged UTF-8 that is not; the name then
// has U+FFFD for the bad bytes, for the message.
bool decodeName(const std::string& stored, bool utf8, std::wstring& name);

// The UTF-8 name of an Info-ZIP Unicode Path field (0x7075) in the extra
// field, when its version is 1 and it was made for these stored bytes (its
// CRC-32 matches theirs), as APPNOTE 4.6.9 says.
std::optional<std::string> unicodePathName(const std::string& stored, const std::string& extra);

// True for a name whose output would land outside the folder or on a device.
bool isUnsafeName(const std::wstring& name);

bool isFolderName(const std::wstring& name);

// The name of the file or folder as Windows makes it: either separator,
// repeated separators and "." dropped, trailing dots and spaces dropped;
// components joined by backslashes.
std::wstring outputName(const std::wstring& name);

// The same text for every name Windows resolves to the same file: the
// output name with its letters in upper case.
std::wstring outputKey(const std::wstring& name);

// True when a component could be a short (8.3) alias of another name, which
// no key can tie to its long form: PROGRA~1 on Windows, LONG~J3C.TXT under
// Wine, or a form of another system; any tilde counts.
bool mayBeShortAlias(const std::wstring& name);
