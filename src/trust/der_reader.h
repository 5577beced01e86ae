#pragma once
// A reader of DER, the encoding of certificates, for the few fields that the
// program reads itself: it never reads past its input and takes only the
// definite, minimal lengths that DER allows.

#include <cstddef>
#include <string_view>

struct DerElement {
  unsigned char tag = 0;
  std::string_view content;
  std::string_view whole;  // tag, length and content
};

class DerReader {
 public:
  explicit DerReader(std::string_view der) : rest(der) {}

  // Takes the next element; false, and nothing taken, when none is left or it is malformed.
  bool next(DerElement& element);
  // Takes the next element only when its tag is tag.
  bool next(unsigned char tag, DerElement& element);
  bool atEnd() const { return rest.empty(); }

 private:
  std::string_view rest;
};
