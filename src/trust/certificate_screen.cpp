/*
 * Screens certificates by decoding their extensions with crypt32 and looking at the results. A
 * store passes only when each certificate in it passes four checks, which stop at the first
 * failure. Their order matters: the search for repeats compares identifiers that the decoding
 * check has already found to be non-null. Whether a certificate is a CA, and whether it may sign
 * others, is read straight from its extensions without running those checks.
 */
#include "certificate_screen.h"

#include <cstring>

namespace {

// Extensions that the chain engine and the program decode, with crypt32's
// decoder for each. Name constraints are not among them: the program reads
// them itself, and Wine 8's decoder refuses constraints that hold an
// otherName subtree (its engine then leaves them out), which Windows reads.
struct KnownExtension {
  const char* oid;
  LPCSTR structType;
};
const KnownExtension knownExtensions[] = {
    {szOID_BASIC_CONSTRAINTS2, X509_BASIC_CONSTRAINTS2},
    {szOID_KEY_USAGE, X509_KEY_USAGE},
    {szOID_SUBJECT_ALT_NAME2, X509_ALTERNATE_NAME},
    {szOID_ISSUER_ALT_NAME2, X509_ALTERNATE_NAME},
    {szOID_ENHANCED_KEY_USAGE, X509_ENHANCED_KEY_USAGE},
    {szOID_AUTHORITY_INFO_ACCESS, X509_AUTHORITY_INFO_ACCESS},
    {szOID_CRL_DIST_POINTS, X509_CRL_DIST_POINTS},
    {szOID_CERT_POLICIES, X509_CERT_POLICIES},
    {szOID_POLICY_CONSTRAINTS, X509_POLICY_CONSTRAINTS},
    {szOID_POLICY_MAPPINGS, X509_POLICY_MAPPINGS},
    {szOID_AUTHORITY_KEY_IDENTIFIER2, X509_AUTHORITY_KEY_ID2},
    {szOID_SUBJECT_KEY_IDENTIFIER, X509_OCTET_STRING},
};

// Only whether crypt32 can read the value matters, so the decoded copy, which crypt32 allocates
// because of the flag, is freed at once.
bool decodes(const CERT_EXTENSION& extension, LPCSTR structType) {
  void* decoded = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, structType, extension.Value.pbData, extension.Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size)) {
    return false;
  }
  LocalFree(decoded);
  return true;
}

// An extension whose identifier is not in the table passes undecoded.
bool knownExtensionsDecode(const CERT_INFO* info) {
  for (DWORD i = 0; i < info->cExtension; ++i) {
    const CERT_EXTENSION& extension = info->rgExtension[i];
    if (!extension.pszObjId) return false;
    for (const KnownExtension& known : knownExtensions) {
      if (std::strcmp(extension.pszObjId, known.oid) == 0 && !decodes(extension, known.structType)) return false;
    }
  }
  return true;
}

bool noExtensionRepeats(const CERT_INFO* info) {
  for (DWORD i = 0; i < info->cExtension; ++i) {
    for (DWORD j = i + 1; j < info->cExtension; ++j) {
      if (std::strcmp(info->rgExtension[i].pszObjId, info->rgExtension[j].pszObjId) == 0) return false;
    }
  }
  return true;
}

// An empty name is encoded as an empty SEQUENCE.
bool issuerHasAName(const CERT_INFO* info) { return info->Issuer.cbData > 2; }

// RFC 5280 wants at least one use named. Wine 8 reads the byte before an
// empty one's bits and crashes, in any certificate of the chain.
bool keyUsageNamesAUse(const CERT_INFO* info) {
  PCERT_EXTENSION usage = CertFindExtension(szOID_KEY_USAGE, info->cExtension, info->rgExtension);
  // A certificate without a key usage limits nothing, so there is nothing to refuse.
  if (!usage) return true;
  CRYPT_BIT_BLOB* bits = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BITS, usage->Value.pbData, usage->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &bits, &size)) {
    return false;
  }
  bool named = false;
  // One set bit is enough: a byte of 0xA0 names uses, while zero bytes, or no bytes at all, leave
  // named false.
  for (DWORD i = 0; i < bits->cbData; ++i) named = named || bits->pbData[i] != 0;
  LocalFree(bits);
  return named;
}

}  // namespace

bool isCaCertificate(PCCERT_CONTEXT certificate) {
  const CERT_INFO* info = certificate->pCertInfo;
  PCERT_EXTENSION extension = CertFindExtension(szOID_BASIC_CONSTRAINTS2, info->cExtension, info->rgExtension);
  if (!extension) return false;
  CERT_BASIC_CONSTRAINTS2_INFO constraints = {};
  DWORD size = sizeof constraints;
  // The structure holds no pointers, so it is decoded into a local variable and nothing has to be
  // freed.
  return CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, extension->Value.pbData,
                             extension->Value.cbData, 0, nullptr, &constraints, &size) &&
         constraints.fCA;
}

bool mayIssueCertificates(PCCERT_CONTEXT certificate) {
  CERT_INFO* info = certificate->pCertInfo;
  // True here does not show that the certificate is a CA; callers that need one must ask
  // isCaCertificate too.
  if (!isCaCertificate(certificate) || !CertFindExtension(szOID_KEY_USAGE, info->cExtension, info->rgExtension)) {
    return true;
  }
  BYTE bits = 0;
  // The signing bit, 0x04, lies in the first byte, so one byte is enough: 0x06 passes and 0x80
  // does not.
  return CertGetIntendedKeyUsage(X509_ASN_ENCODING, info, &bits, sizeof bits) && (bits & CERT_KEY_CERT_SIGN_KEY_USAGE);
}

bool certificateIsWellFormed(PCCERT_CONTEXT certificate) {
  const CERT_INFO* info = certificate->pCertInfo;
  return knownExtensionsDecode(info) && noExtensionRepeats(info) && issuerHasAName(info) && keyUsageNamesAUse(info);
}

bool storeIsWellFormed(HCERTSTORE store) {
  if (!store) return true;
  for (PCCERT_CONTEXT each = CertEnumCertificatesInStore(store, nullptr); each;
       each = CertEnumCertificatesInStore(store, each)) {
    if (!certificateIsWellFormed(each)) {
      // The enumeration frees the context handed back to it, so only a loop left early has to free
      // its own.
      CertFreeCertificateContext(each);
      return false;
    }
  }
  return true;
}
