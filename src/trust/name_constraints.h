#pragma once
// The names a chain's CAs allow their certificates to hold, checked by the
// program itself: Wine's chain engine leaves much of it out (a wildcard name
// below a CA that excludes one of the names it stands for passes there, and
// it cannot read a CA's constraints that hold an otherName subtree).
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

// Why names break constraints, in the words the chain engine's errors get too.
inline constexpr const char* excludedNameRefusal = "name constraint excludes a name of the certificate";
inline constexpr const char* unpermittedNameRefusal = "name constraint does not permit a name of the certificate";
inline constexpr const char* malformedConstraintsRefusal = "malformed name constraints";

// A chain whose CAs, the anchor included, hold more subtrees, times the
// names of the server's certificate, is refused rather than compared.
const size_t mostNameComparisons = size_t(1) << 18;

// The DER of a subjectAltName value: its DNS names (lower case) and IP
// addresses. False when it is malformed.
bool readSubjectAltNames(std::string_view der, CertificateNames& names);

// The DER of a nameConstraints value. False when it is malformed: neither
// subtree list, an empty list, a DNS name that is no host name, an address
// range that is not an address and a contiguous mask, or a minimum or
// maximum (which RFC 5280 rules out). Subtrees of other name types are
// counted and left to the chain engine.
bool readNameConstraints(std::string_view der, NameConstraints& constraints);

// A host name by the rules of DNS: letters, digits and hyphens in labels of
// 1 to 63 characters, 253 in all. A server's name may start with a "*" label.
bool isHostName(const std::string& name, bool wildcardAllowed);

// Why the names break the constraints, empty when they keep them: a name
// outside the permitted subtrees of its type of a CA that has some, or
// within an excluded one. A wildcard name counts as every name it stands for.
std::string namesRefusal(const CertificateNames& names, const std::vector<NameConstraints>& constraints);

// The names of the server's certificate, read into names, and why they
// cannot be a server's, empty when they can: every DNS name is a host name,
// and the certificate holds no constraints of its own.
std::string serverNamesRefusal(PCCERT_CONTEXT certificate, CertificateNames& names);

// Why the server's names break the constraints of the CAs of its chain,
// from the server's certificate to the anchor, the anchor's own included;
// empty when they keep them.
std::string chainNamesRefusal(const CertificateNames& names, const std::vector<PCCERT_CONTEXT>& certificates);
