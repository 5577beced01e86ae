#pragma once
// The names a chain's CAs allow their certificates to hold, checked by the
// program itself: Wine's chain engine leaves most of it out (a wildcard name
// below a CA that excludes one of the names it stands for passes there).
// Permitted and excluded subtrees of DNS names and IP addresses, by RFC 5280,
// applied to every DNS name and IP address of the server's certificate.

#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host_name_match.h"

struct NameSubtrees {
  std::vector<std::string> dnsNames;  // lower case; "" stands for every name, ".a.b" for the names below a.b
  std::vector<std::string> ipRanges;  // an address and its mask: 8 or 32 bytes
  size_t count = 0;                   // every subtree, of any name type
};

struct NameConstraints {
  NameSubtrees permitted, excluded;
};

// A chain whose CAs hold more subtrees, times the names of the server's
// certificate, is refused rather than compared.
const size_t mostNameComparisons = size_t(1) << 18;

// The DER of a subjectAltName value: its DNS names (lower case) and IP
// addresses. False when it is malformed.
bool readSubjectAltNames(std::string_view der, CertificateNames& names);

// The DER of a nameConstraints value. False when it is malformed: neither
// subtree list, an empty list, a DNS name that is no host name, an address
// range that is not an address and a contiguous mask, or a minimum or
// maximum (which RFC 5280 rules out).
bool readNameConstraints(std::string_view der, NameConstraints& constraints);

// A host name by the rules of DNS: letters, digits and hyphens in labels of
// 1 to 63 characters, 253 in all. A server's name may start with a "*" label.
bool isHostName(const std::string& name, bool wildcardAllowed);

// Whether every name is within the permitted subtrees of its type of each
// CA that has some, and within none of the excluded ones. A wildcard name
// counts as every name it stands for.
bool namesFitConstraints(const CertificateNames& names, const std::vector<NameConstraints>& constraints);

// The chain from the server's certificate to its anchor: every DNS name of
// the server's certificate is a host name, it holds no constraints of its
// own, and its names fit the constraints of every CA below the anchor.
bool chainNamesAreAllowed(const std::vector<PCCERT_CONTEXT>& certificates);
