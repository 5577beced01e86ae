/*
 * Parses the subjectAltName and nameConstraints DER of certificates into plain lists and compares
 * the two. serverNamesRefusal runs first: it fills the names from the server's certificate, and
 * chainNamesRefusal then holds them against the constraints of each certificate above it. Names
 * and constraints are both lower-cased while being read, because the comparisons below are byte
 * for byte. Refusals travel as text, and an empty string means nothing was refused.
 */
#include "name_constraints.h"

#include <algorithm>

#include "der_reader.h"
#include "text.h"

namespace {

const unsigned char sequenceTag = 0x30, integerTag = 0x02;
// GeneralName choices, context-specific and implicitly tagged.
const unsigned char dnsNameTag = 0x82, ipAddressTag = 0x87;
// NameConstraints' [0] permittedSubtrees and [1] excludedSubtrees; GeneralSubtree's [0] minimum and [1] maximum.
const unsigned char permittedTag = 0xa0, excludedTag = 0xa1, minimumTag = 0x80, maximumTag = 0x81;

bool isLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool isContiguousMask(std::string_view mask) {
  bool ended = false;
  for (char byte : mask) {
    for (int bit = 7; bit >= 0; --bit) {
      bool set = (static_cast<unsigned char>(byte) >> bit) & 1;
      if (set && ended) return false;
      ended = ended || !set;
    }
  }
  return true;
}

bool readSubtree(std::string_view der, NameSubtrees& subtrees) {
  DerReader reader(der);
  DerElement base, minimum;
  if (!reader.next(base)) return false;
  // The minimum must be zero, and the maximum absent.
  if (reader.next(minimumTag, minimum) && minimum.content != std::string_view("\0", 1)) return false;
  if (!reader.atEnd()) return false;
  // Counted before the type is looked at, so subtrees of types that are not stored still weigh in
  // chainNamesRefusal's limit.
  ++subtrees.count;
  if (base.tag == dnsNameTag) {
    std::string name = lowerCase(std::string(base.content));
    std::string_view rest = name;
    if (!rest.empty() && rest[0] == '.') rest.remove_prefix(1);
    // An empty name is let through as the constraint that covers everything. A lone "." is not:
    // its rest is empty, which isHostName refuses. Wildcards are refused here too.
    if (!name.empty() && !isHostName(std::string(rest), false)) return false;
    subtrees.dnsNames.push_back(name);
  } else if (base.tag == ipAddressTag) {
    std::string_view range = base.content;
    // Address and mask are of equal length: 4 + 4 bytes for IPv4, 16 + 16 for IPv6.
    if (range.size() != 8 && range.size() != 32) return false;
    if (!isContiguousMask(range.substr(range.size() / 2))) return false;
    subtrees.ipRanges.emplace_back(range);
  }
  return true;
}

bool readSubtrees(std::string_view der, NameSubtrees& subtrees) {
  DerReader reader(der);
  if (reader.atEnd()) return false;
  DerElement subtree;
  while (reader.next(sequenceTag, subtree)) {
    if (!readSubtree(subtree.content, subtrees)) return false;
  }
  // The loop also stops at an element that is no sequence; only a reader at its end means the
  // whole list was read.
  return reader.atEnd();
}

// The dot check keeps matches on label boundaries: "x.a.b" ends with the labels "a.b", but "xa.b"
// does not. The strict size comparison comes first, so the index of that dot cannot wrap below
// zero.
bool endsWithLabels(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         name[name.size() - suffix.size() - 1] == '.';
}

// Whether name is in the subtree of constraint: the name itself, or below it;
// only below it when the constraint starts with a dot.
bool isWithin(const std::string& name, const std::string& constraint) {
  if (constraint.empty()) return true;
  if (constraint[0] == '.') return endsWithLabels(name, constraint.substr(1));
  return name == constraint || endsWithLabels(name, constraint);
}

bool isWildcard(const std::string& name) { return name.size() > 2 && name[0] == '*' && name[1] == '.'; }

// "*.b" stands for every name of one label more than b.
bool wildcardIsWithin(const std::string& wildcard, const std::string& constraint) {
  std::string base = wildcard.substr(2);
  if (constraint.empty()) return true;
  return isWithin(base, constraint[0] == '.' ? constraint.substr(1) : constraint);
}

// Exclusion needs just one of the wildcard's names to be inside, where permission needs all of
// them. For "*.b" and the constraint "x.b", the text after the first dot is "b", so they meet;
// "y.x.b" leaves "x.b" and does not. An empty constraint has already returned true, so
// constraint[0] is a real character.
bool wildcardMeetsSubtree(const std::string& wildcard, const std::string& constraint) {
  if (wildcardIsWithin(wildcard, constraint)) return true;
  // One name it stands for may be the constraint itself: "x.b" for "*.b".
  size_t dot = constraint.find('.');
  return constraint[0] != '.' && dot != std::string::npos && constraint.substr(dot + 1) == wildcard.substr(2);
}

bool dnsNameIsPermitted(const std::string& name, const std::vector<std::string>& subtrees) {
  // No permitted DNS subtree leaves DNS names unrestricted, even when the same CA permits only
  // certain addresses.
  if (subtrees.empty()) return true;
  return std::any_of(subtrees.begin(), subtrees.end(), [&](const std::string& constraint) {
    return isWildcard(name) ? wildcardIsWithin(name, constraint) : isWithin(name, constraint);
  });
}

bool dnsNameIsExcluded(const std::string& name, const std::vector<std::string>& subtrees) {
  return std::any_of(subtrees.begin(), subtrees.end(), [&](const std::string& constraint) {
    return isWildcard(name) ? wildcardMeetsSubtree(name, constraint) : isWithin(name, constraint);
  });
}

bool addressIsInRange(const std::string& address, const std::string& range) {
  // An IPv4 address is never in an IPv6 range, nor the reverse. So where a CA permits IPv4 ranges
  // only, an IPv6 address is refused.
  if (range.size() != 2 * address.size()) return false;
  for (size_t i = 0; i < address.size(); ++i) {
    unsigned char mask = static_cast<unsigned char>(range[address.size() + i]);
    if ((address[i] & mask) != (range[i] & mask)) return false;
  }
  return true;
}

bool addressIsPermitted(const std::string& address, const std::vector<std::string>& ranges) {
  if (ranges.empty()) return true;
  return std::any_of(ranges.begin(), ranges.end(), [&](const std::string& range) { return addressIsInRange(address, range); });
}

bool addressIsExcluded(const std::string& address, const std::vector<std::string>& ranges) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const std::string& range) { return addressIsInRange(address, range); });
}

std::string refusalBy(const NameConstraints& constraints, const CertificateNames& names) {
  for (const std::string& name : names.dnsNames) {
    // Permission is asked first, so a name that is both outside the permitted subtrees and inside
    // an excluded one is reported as unpermitted.
    if (!dnsNameIsPermitted(name, constraints.permitted.dnsNames)) return unpermittedNameRefusal;
    if (dnsNameIsExcluded(name, constraints.excluded.dnsNames)) return excludedNameRefusal;
  }
  for (const std::string& address : names.ipAddresses) {
    if (!addressIsPermitted(address, constraints.permitted.ipRanges)) return unpermittedNameRefusal;
    if (addressIsExcluded(address, constraints.excluded.ipRanges)) return excludedNameRefusal;
  }
  return {};
}

// The view points into the certificate's own memory and must not outlive its context. An absent
// extension and an empty value look alike here, so callers ask hasExtension first.
std::string_view extensionValue(PCCERT_CONTEXT certificate, const char* oid) {
  const CERT_INFO* info = certificate->pCertInfo;
  PCERT_EXTENSION extension = CertFindExtension(oid, info->cExtension, info->rgExtension);
  if (!extension) return {};
  return std::string_view(reinterpret_cast<const char*>(extension->Value.pbData), extension->Value.cbData);
}

bool hasExtension(PCCERT_CONTEXT certificate, const char* oid) {
  const CERT_INFO* info = certificate->pCertInfo;
  return CertFindExtension(oid, info->cExtension, info->rgExtension) != nullptr;
}

}  // namespace

bool readSubjectAltNames(std::string_view der, CertificateNames& names) {
  DerReader outer(der);
  DerElement sequence;
  if (!outer.next(sequenceTag, sequence) || !outer.atEnd()) return false;
  DerReader reader(sequence.content);
  DerElement name;
  // Names of other types are skipped. When parsing fails partway, names keeps what was read
  // before, so the caller must not use it after false.
  while (reader.next(name)) {
    if (name.tag == dnsNameTag) names.dnsNames.push_back(lowerCase(std::string(name.content)));
    if (name.tag == ipAddressTag) names.ipAddresses.emplace_back(name.content);
  }
  return reader.atEnd();
}

bool readNameConstraints(std::string_view der, NameConstraints& constraints) {
  DerReader outer(der);
  DerElement sequence, permitted, excluded;
  if (!outer.next(sequenceTag, sequence) || !outer.atEnd()) return false;
  DerReader reader(sequence.content);
  bool hasPermitted = reader.next(permittedTag, permitted);
  bool hasExcluded = reader.next(excludedTag, excluded);
  // Permitted is read before excluded, so lists in the other order leave bytes unread and are
  // refused.
  if (!reader.atEnd() || (!hasPermitted && !hasExcluded)) return false;
  if (hasPermitted && !readSubtrees(permitted.content, constraints.permitted)) return false;
  return !hasExcluded || readSubtrees(excluded.content, constraints.excluded);
}

bool isHostName(const std::string& name, bool wildcardAllowed) {
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  // The search starts after "*.", as isLabel would refuse the star. The 253 limit still counts
  // those two characters.
  if (wildcardAllowed && isWildcard(name)) start = 2;
  while (true) {
    size_t dot = name.find('.', start);
    std::string_view label = std::string_view(name).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Empty labels fail here, so "a..b", ".a" and "a." are no host names.
    if (!isLabel(label)) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

std::string namesRefusal(const CertificateNames& names, const std::vector<NameConstraints>& constraints) {
  // Each CA's constraints are applied separately, not merged: a name must be permitted by every CA
  // that has permitted subtrees of its type.
  for (const NameConstraints& each : constraints) {
    std::string refusal = refusalBy(each, names);
    if (!refusal.empty()) return refusal;
  }
  return {};
}

std::string serverNamesRefusal(PCCERT_CONTEXT certificate, CertificateNames& names) {
  if (hasExtension(certificate, szOID_NAME_CONSTRAINTS)) return "name constraints in the server certificate";
  // Without the extension names stays empty, and nothing is refused at this step.
  if (!hasExtension(certificate, szOID_SUBJECT_ALT_NAME2)) return {};
  if (!readSubjectAltNames(extensionValue(certificate, szOID_SUBJECT_ALT_NAME2), names)) return "malformed certificate";
  for (const std::string& name : names.dnsNames) {
    if (!isHostName(name, true)) return "a name of the certificate is no host name";
  }
  return {};
}

std::string chainNamesRefusal(const CertificateNames& names, const std::vector<PCCERT_CONTEXT>& certificates) {
  std::vector<NameConstraints> constraints;
  size_t subtrees = 0;
  // Starts above the server's certificate, whose own constraints serverNamesRefusal refuses.
  for (size_t i = 1; i < certificates.size(); ++i) {
    if (!hasExtension(certificates[i], szOID_NAME_CONSTRAINTS)) continue;
    NameConstraints each;
    if (!readNameConstraints(extensionValue(certificates[i], szOID_NAME_CONSTRAINTS), each)) {
      return malformedConstraintsRefusal;
    }
    subtrees += each.permitted.count + each.excluded.count;
    constraints.push_back(std::move(each));
  }
  size_t nameCount = names.dnsNames.size() + names.ipAddresses.size();
  // Dividing the limit avoids an overflow in subtrees * nameCount, and the zero test guards the
  // division. With 100 names, 262144 / 100 gives 2621, so 2622 subtrees over all CAs together are
  // refused.
  if (nameCount != 0 && subtrees > mostNameComparisons / nameCount) return "too many name constraints to compare";
  return namesRefusal(names, constraints);
}
