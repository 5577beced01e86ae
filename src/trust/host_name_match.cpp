/*
 * Decides whether a host, as written in an address, is one that a certificate names. A host that
 * parses as an IP address is compared only with the certificate's addresses, as raw bytes, and
 * never with its DNS names. Any other host is split into labels at the dots and compared label by
 * label, without regard to case.
 */
#include "host_name_match.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "text.h"

namespace {

// Yields at least one label, so callers may use the first and last; "a..b" gives "a", "" and "b".
std::vector<std::string> labelsOf(const std::string& name) {
  std::vector<std::string> labels;
  size_t start = 0;
  for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', start)) {
    labels.push_back(name.substr(start, dot - start));
    start = dot + 1;
  }
  labels.push_back(name.substr(start));
  return labels;
}

bool hasEmptyLabel(const std::vector<std::string>& labels) {
  return std::any_of(labels.begin(), labels.end(), [](const std::string& label) { return label.empty(); });
}

// The bytes of an IPv4 address or a bracketed IPv6 address; empty for anything else.
std::string ipAddressBytes(const std::string& host) {
  in6_addr v6 = {};
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    std::string inner = host.substr(1, host.size() - 2);
    if (InetPtonA(AF_INET6, inner.c_str(), &v6) != 1) return {};
    return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
  }
  in_addr v4 = {};
  if (InetPtonA(AF_INET, host.c_str(), &v4) != 1) return {};
  return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
}

// A last label of digits only is how an IPv4 address in a shorthand form
// ("127.1") looks; such a host is never taken for a DNS name.
bool looksNumeric(const std::string& label) {
  return std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool nameMatches(const std::vector<std::string>& host, const std::string& certificateName) {
  std::vector<std::string> pattern = labelsOf(certificateName);
  if (hasEmptyLabel(pattern) || pattern.size() != host.size()) return false;
  bool wildcard = pattern[0] == "*";
  // A wildcard stands for exactly one whole label and needs two more after it: "*.example.com"
  // matches "a.example.com" but not "a.b.example.com", and "*.com" matches nothing.
  if (wildcard && pattern.size() < 3) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (i == 0 && wildcard) continue;
    if (pattern[i].find('*') != std::string::npos || !equalsNoCase(pattern[i], host[i])) return false;
  }
  return true;
}

bool dnsNameMatches(std::string host, const std::vector<std::string>& certificateNames) {
  // "localhost." names the same host as "localhost".
  if (!host.empty() && host.back() == '.') host.pop_back();
  std::vector<std::string> labels = labelsOf(host);
  // The check for empty labels comes first because looksNumeric is true for an empty string.
  if (hasEmptyLabel(labels) || looksNumeric(labels.back())) return false;
  return std::any_of(certificateNames.begin(), certificateNames.end(),
                     [&](const std::string& name) { return nameMatches(labels, name); });
}

}  // namespace

bool hostMatchesCertificateNames(const std::string& host, const CertificateNames& names) {
  std::string address = ipAddressBytes(host);
  if (!address.empty()) {
    return std::find(names.ipAddresses.begin(), names.ipAddresses.end(), address) != names.ipAddresses.end();
  }
  // Brackets or a colon left at this point belong to an address that did not parse, which must not
  // be tried as a DNS name.
  if (host.find_first_of("[]:") != std::string::npos) return false;
  return dnsNameMatches(host, names.dnsNames);
}

bool isAddressHost(const std::string& host) { return !ipAddressBytes(host).empty(); }
