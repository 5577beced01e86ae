#pragma once
// Whether a URL's host is one of the names a server certificate was issued
// for, by the rules browsers use.

#include <string>
#include <vector>

struct CertificateNames {
  std::vector<std::string> dnsNames;     // subjectAltName dNSName entries, as written
  std::vector<std::string> ipAddresses;  // subjectAltName iPAddress entries: 4 or 16 raw bytes
};

// host is the URL's host as libcurl gives it: a DNS name (one trailing dot
// allowed), an IPv4 address, or an IPv6 address in brackets. A DNS name is
// matched, ignoring ASCII case, against the DNS names only; a wildcard counts
// only as the whole leftmost label of a name with at least two labels after
// it, and stands for exactly one label. An IP address is matched against the
// IP addresses only.
bool hostMatchesCertificateNames(const std::string& host, const CertificateNames& names);

// Whether host is an IPv4 address or an IPv6 address in brackets.
bool isAddressHost(const std::string& host);
