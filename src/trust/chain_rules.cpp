/*
 * Applies rules to the certificates of a chain that has already been built: strength of signatures
 * and keys, permitted purposes, and revocation. elementsOf flattens the chain context,
 * certificatesOf takes the certificates from it, and the three rule functions work on that list.
 * They depend on its order, each certificate followed by its issuer and the anchor last. The
 * strength and purpose rules use only the certificates themselves, while the revocation rule may
 * go to the network for every address it finds.
 */
#include "chain_rules.h"

#include <cstring>
#include <string>

#include "ecdsa_signature.h"
#include "text.h"

namespace {

const char* const strongSignatureAlgorithms[] = {szOID_RSA_SHA256RSA, szOID_RSA_SHA384RSA, szOID_RSA_SHA512RSA,
                                                 szOID_ECDSA_SHA256,  szOID_ECDSA_SHA384,  szOID_ECDSA_SHA512};

// DER contents of the object identifiers of SHA-256, SHA-384 and SHA-512.
const std::string strongHashes[] = {"\x60\x86\x48\x01\x65\x03\x04\x02\x01", "\x60\x86\x48\x01\x65\x03\x04\x02\x02",
                                    "\x60\x86\x48\x01\x65\x03\x04\x02\x03"};

const DWORD minimumRsaBits = 2048;
// This limit is for one address, so a certificate with several unreachable lists can wait this
// long for each of them.
const DWORD revocationListTimeoutMilliseconds = 10000;

// The content of the DER element at the start of der when its tag is tag;
// empty when it is not, or when der is not well formed.
std::string derContent(const std::string& der, unsigned char tag) {
  // Empty input ends here too, so nested calls can be chained without checks: a failure inside
  // gives an empty result outside.
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != tag) return {};
  size_t length = static_cast<unsigned char>(der[1]), start = 2;
  // Long form: for 30 82 01 0a, lengthBytes is 2, length becomes 0x01 << 8 | 0x0a = 266 and the
  // content starts at offset 4.
  if (length & 0x80) {
    size_t lengthBytes = length & 0x7f;
    if (lengthBytes == 0 || lengthBytes > 2 || der.size() < 2 + lengthBytes) return {};
    length = 0;
    for (size_t i = 0; i < lengthBytes; ++i) length = length << 8 | static_cast<unsigned char>(der[2 + i]);
    start += lengthBytes;
  }
  // The checks above keep start within der.size(), so the subtraction cannot wrap. Bytes after the
  // element are ignored.
  if (der.size() - start < length) return {};
  return der.substr(start, length);
}

std::string bytesOf(const CRYPT_OBJID_BLOB& blob) {
  return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
}

// RSASSA-PSS parameters name their hash in an explicit [0] field; without
// it the hash is SHA-1.
bool pssHashIsStrong(const CRYPT_OBJID_BLOB& parameters) {
  // The path is SEQUENCE, field [0], the hash's algorithm SEQUENCE, then its object identifier. A
  // missing step leaves hash empty, which equals no entry of strongHashes.
  std::string sequence = derContent(bytesOf(parameters), 0x30);
  std::string hashAlgorithm = derContent(derContent(sequence, 0xa0), 0x30);
  std::string hash = derContent(hashAlgorithm, 0x06);
  for (const std::string& strong : strongHashes) {
    if (hash == strong) return true;
  }
  return false;
}

bool signatureIsStrong(const CRYPT_ALGORITHM_IDENTIFIER& algorithm) {
  if (!algorithm.pszObjId) return false;
  // The RSA-PSS identifier does not say which hash was used, so the parameters decide; the
  // identifiers in the table name theirs.
  if (std::strcmp(algorithm.pszObjId, szOID_RSA_SSA_PSS) == 0) return pssHashIsStrong(algorithm.Parameters);
  for (const char* strong : strongSignatureAlgorithms) {
    if (std::strcmp(algorithm.pszObjId, strong) == 0) return true;
  }
  return false;
}

bool keyIsStrong(const CERT_PUBLIC_KEY_INFO& key) {
  const char* algorithm = key.Algorithm.pszObjId;
  if (!algorithm) return false;
  if (std::strcmp(algorithm, szOID_RSA_RSA) == 0) {
    // CertGetPublicKeyLength returns 0 when it fails, so an unreadable key is refused as too
    // short.
    return CertGetPublicKeyLength(X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(&key)) >= minimumRsaBits;
  }
  // Any other kind of key has to be on one of the curves listed in ecdsa_signature.cpp.
  return isOnNamedCurve(key);
}

bool keyUsageAllowsServers(PCCERT_CONTEXT certificate) {
  const CERT_INFO* info = certificate->pCertInfo;
  // decodedExtension returns null both for an absent extension and for a malformed one. Absence is
  // settled here and means no limit, so a null below can only mean malformed, which is refused.
  if (!CertFindExtension(szOID_ENHANCED_KEY_USAGE, info->cExtension, info->rgExtension)) return true;
  auto* usage = static_cast<CERT_ENHKEY_USAGE*>(
      decodedExtension(certificate, szOID_ENHANCED_KEY_USAGE, X509_ENHANCED_KEY_USAGE));
  if (!usage) return false;
  bool allowed = false;
  // An extension that lists no purpose leaves allowed false.
  for (DWORD i = 0; i < usage->cUsageIdentifier && !allowed; ++i) {
    const char* purpose = usage->rgpszUsageIdentifier[i];
    allowed = std::strcmp(purpose, szOID_PKIX_KP_SERVER_AUTH) == 0 || std::strcmp(purpose, szOID_ANY_ENHANCED_KEY_USAGE) == 0;
  }
  LocalFree(usage);
  return allowed;
}

// The http:// addresses of the certificate's revocation lists; other
// schemes (ldap, file) are not fetched.
std::vector<std::wstring> revocationListUrls(PCCERT_CONTEXT certificate) {
  auto* points =
      static_cast<CRL_DIST_POINTS_INFO*>(decodedExtension(certificate, szOID_CRL_DIST_POINTS, X509_CRL_DIST_POINTS));
  if (!points) return {};
  std::vector<std::wstring> urls;
  for (DWORD i = 0; i < points->cDistPoint; ++i) {
    const CRL_DIST_POINT_NAME& name = points->rgDistPoint[i].DistPointName;
    // Names given relative to the issuer carry no address to fetch.
    if (name.dwDistPointNameChoice != CRL_DIST_POINT_FULL_NAME) continue;
    for (DWORD j = 0; j < name.FullName.cAltEntry; ++j) {
      const CERT_ALT_NAME_ENTRY& entry = name.FullName.rgAltEntry[j];
      if (entry.dwAltNameChoice == CERT_ALT_NAME_URL && startsWithNoCase(narrowAscii(entry.pwszURL), "http://")) urls.push_back(entry.pwszURL);
    }
  }
  // The address strings lie inside this block; urls holds its own copies, so it outlives the
  // release.
  LocalFree(points);
  return urls;
}

// The name comparison is cheap and comes first; the signature check then proves that the list was
// signed with this issuer's key.
bool isIssuedBy(PCCRL_CONTEXT list, PCCERT_CONTEXT issuer) {
  return CertCompareCertificateName(X509_ASN_ENCODING, &list->pCrlInfo->Issuer, &issuer->pCertInfo->Subject) &&
         CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL,
                                           const_cast<CRL_CONTEXT*>(list), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                           const_cast<CERT_CONTEXT*>(issuer), 0, nullptr);
}

bool isListedAt(const std::wstring& url, PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer) {
  void* retrieved = nullptr;
  if (!CryptRetrieveObjectByUrlW(url.c_str(), CONTEXT_OID_CRL, 0, revocationListTimeoutMilliseconds, &retrieved,
                                 nullptr, nullptr, nullptr, nullptr) ||
      !retrieved) {
    return false;
  }
  auto list = static_cast<PCCRL_CONTEXT>(retrieved);
  PCRL_ENTRY entry = nullptr;
  // CertFindCertificateInCRL also succeeds when the certificate is not in the list and then leaves
  // entry null, so both have to be tested. A list that fails isIssuedBy is not searched.
  bool listed = isIssuedBy(list, issuer) && CertFindCertificateInCRL(certificate, list, 0, nullptr, &entry) && entry;
  CertFreeCRLContext(list);
  return listed;
}

bool isRevoked(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer) {
  // The lists are tried in order and one valid listing is enough; an address that fails just
  // passes the question to the next.
  for (const std::wstring& url : revocationListUrls(certificate)) {
    if (isListedAt(url, certificate, issuer)) return true;
  }
  return false;
}

}  // namespace

void* decodedExtension(PCCERT_CONTEXT certificate, const char* oid, LPCSTR structType) {
  const CERT_INFO* info = certificate->pCertInfo;
  PCERT_EXTENSION extension = CertFindExtension(oid, info->cExtension, info->rgExtension);
  void* decoded = nullptr;
  DWORD size = 0;
  if (!extension || !CryptDecodeObjectEx(X509_ASN_ENCODING, structType, extension->Value.pbData, extension->Value.cbData,
                                         CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size)) {
    return nullptr;
  }
  return decoded;
}

// The pointers belong to the chain context, and no reference is added here or in certificatesOf,
// so the caller must keep the chain until it is done with them.
std::vector<PCERT_CHAIN_ELEMENT> elementsOf(PCCERT_CHAIN_CONTEXT chain) {
  std::vector<PCERT_CHAIN_ELEMENT> elements;
  for (DWORD i = 0; i < chain->cChain; ++i) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[i];
    elements.insert(elements.end(), simple->rgpElement, simple->rgpElement + simple->cElement);
  }
  return elements;
}

std::vector<PCCERT_CONTEXT> certificatesOf(PCCERT_CHAIN_CONTEXT chain) {
  std::vector<PCCERT_CONTEXT> certificates;
  for (PCERT_CHAIN_ELEMENT element : elementsOf(chain)) certificates.push_back(element->pCertContext);
  return certificates;
}

bool signaturesAndKeysAreStrong(const std::vector<PCCERT_CONTEXT>& certificates) {
  for (size_t i = 0; i < certificates.size(); ++i) {
    const CERT_INFO* info = certificates[i]->pCertInfo;
    // The last certificate is taken as the anchor. Its signature is not judged, because trust in
    // it does not come from that signature, but its key still is, since it vouches for the
    // certificate below.
    const bool isAnchor = i + 1 == certificates.size();
    if ((!isAnchor && !signatureIsStrong(info->SignatureAlgorithm)) || !keyIsStrong(info->SubjectPublicKeyInfo)) {
      return false;
    }
  }
  // An empty list proves nothing and is refused.
  return !certificates.empty();
}

bool everyKeyUsageAllowsServers(const std::vector<PCCERT_CONTEXT>& certificates) {
  for (PCCERT_CONTEXT certificate : certificates) {
    if (!keyUsageAllowsServers(certificate)) return false;
  }
  return true;
}

bool anyCertificateIsRevoked(const std::vector<PCCERT_CONTEXT>& certificates) {
  // Each certificate is paired with the next one as its issuer: of three, 0 is checked against 1
  // and 1 against 2. Writing i + 1 on the left keeps an empty list from wrapping size() - 1.
  for (size_t i = 0; i + 1 < certificates.size(); ++i) {
    if (isRevoked(certificates[i], certificates[i + 1])) return true;
  }
  return false;
}
