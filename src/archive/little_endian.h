#pragma once
// The numbers of the ZIP format: little-endian, of 2, 4 or 8 bytes.

#include <cstdint>

inline std::uint64_t littleEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}
