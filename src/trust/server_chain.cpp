// The chain parameters' strong-signature fields; before any header includes wincrypt.h.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "server_chain.h"

#include "chain_rules.h"
#include "ecdsa_signature.h"
#include "guarded_chain.h"

namespace {

// Revocation is best effort: a revoked certificate fails, an unknown or
// unreachable revocation status passes.
const DWORD tolerableChainErrors = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

PCCERT_CHAIN_CONTEXT buildChain(PCCERT_CONTEXT certificate, HCERTSTORE intermediates, HCERTCHAINENGINE engine) {
  LPSTR serverAuthentication[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  // SHA-256 or stronger, RSA keys of 2048 bits or more, EC keys of 256 or
  // more. Wine 8 takes these fields and ignores them (a SHA-1 leaf builds a
  // clean chain), so the chain rules check the same themselves.
  CERT_STRONG_SIGN_PARA strongSigning = {};
  strongSigning.cbSize = sizeof strongSigning;
  strongSigning.dwInfoChoice = CERT_STRONG_SIGN_OID_INFO_CHOICE;
  strongSigning.pszOID = const_cast<LPSTR>(szOID_CERT_STRONG_SIGN_OS_1);
  CERT_CHAIN_PARA parameters = {};
  parameters.cbSize = sizeof parameters;
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuthentication;
  parameters.pStrongSignPara = &strongSigning;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  BOOL faulted = FALSE;
  if (!guardedCertGetCertificateChain(engine, certificate, intermediates, &parameters,
                                      CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, &chain, &faulted)) {
    return nullptr;
  }
  return chain;
}

// In the Root store that the default engine trusts.
bool isTrustedRoot(PCCERT_CONTEXT certificate) {
  HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, "Root");
  if (!roots) return false;
  PCCERT_CONTEXT found = CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate, nullptr);
  if (found) CertFreeCertificateContext(found);
  CertCloseStore(roots, 0);
  return found != nullptr;
}

// Windows ends a chain at the first certificate it trusts, a trusted
// intermediate too; Wine 8 goes on to the root above it and reports that
// untrusted. Only the default engine's roots can be read.
size_t firstTrustedIntermediate(const std::vector<PCCERT_CONTEXT>& certificates, HCERTCHAINENGINE engine) {
  if (engine) return 0;
  for (size_t i = 1; i + 1 < certificates.size(); ++i) {
    if (isTrustedRoot(certificates[i])) return i;
  }
  return 0;
}

// Every signature the engine refused below the anchor is a valid ECDSA one.
// The anchor's own signature is not judged, as Windows never judges it:
// Wine 8 checks a root's self-signature, and refuses a short ECDSA one.
bool refusedSignaturesHold(const std::vector<PCERT_CHAIN_ELEMENT>& elements, size_t anchor) {
  for (size_t i = 0; i < anchor; ++i) {
    if (!(elements[i]->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_SIGNATURE_VALID)) continue;
    PCCERT_CONTEXT subject = elements[i]->pCertContext;
    if (!isEcdsaSigned(subject) || !ecdsaSignatureIsValid(subject, elements[i + 1]->pCertContext)) return false;
  }
  return true;
}

}  // namespace

ServerChain::ServerChain(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, HCERTCHAINENGINE engine)
    : chain(buildChain(leaf, intermediates, engine)) {
  if (chain) judge(engine);
}

ServerChain::~ServerChain() {
  if (chain) CertFreeCertificateChain(chain);
}

void ServerChain::judge(HCERTCHAINENGINE engine) {
  std::vector<PCERT_CHAIN_ELEMENT> elements = elementsOf(chain);
  path = certificatesOf(chain);
  DWORD errors = chain->TrustStatus.dwErrorStatus & ~tolerableChainErrors;
  size_t anchor = path.size() - 1;
  const size_t trustedIntermediate = (errors & untrustedEnd) ? firstTrustedIntermediate(path, engine) : 0;
  if (trustedIntermediate) {
    // The chain ends there: what the engine found above it does not count.
    anchor = trustedIntermediate;
    path.resize(anchor + 1);
    errors = 0;
    for (size_t i = 0; i <= anchor; ++i) errors |= elements[i]->TrustStatus.dwErrorStatus & ~tolerableChainErrors;
    isOverruled = true;
  }
  if ((errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) && refusedSignaturesHold(elements, anchor)) {
    errors &= ~CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    isOverruled = true;
  }
  standingErrors = errors;
}
