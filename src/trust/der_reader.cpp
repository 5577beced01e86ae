#include "der_reader.h"

namespace {

// Lengths past 16 MiB are more than any certificate holds.
const size_t largestLength = 1u << 24;

}  // namespace

bool DerReader::next(DerElement& element) {
  if (rest.size() < 2) return false;
  unsigned char tag = static_cast<unsigned char>(rest[0]);
  // High tag numbers (0x1f) appear in no field read here.
  if ((tag & 0x1f) == 0x1f) return false;
  size_t length = static_cast<unsigned char>(rest[1]), start = 2;
  if (length & 0x80) {
    size_t lengthBytes = length & 0x7f;
    if (lengthBytes == 0 || lengthBytes > 3 || rest.size() < 2 + lengthBytes) return false;
    length = 0;
    for (size_t i = 0; i < lengthBytes; ++i) length = length << 8 | static_cast<unsigned char>(rest[2 + i]);
    // DER writes every length in as few bytes as it needs.
    if (length < 0x80 || length >> (8 * (lengthBytes - 1)) == 0) return false;
    start += lengthBytes;
  }
  if (length > largestLength || rest.size() - start < length) return false;
  element.tag = tag;
  element.content = rest.substr(start, length);
  element.whole = rest.substr(0, start + length);
  rest.remove_prefix(start + length);
  return true;
}

bool DerReader::next(unsigned char tag, DerElement& element) {
  DerReader probe = *this;
  DerElement taken;
  if (!probe.next(taken) || taken.tag != tag) return false;
  element = taken;
  *this = probe;
  return true;
}
