/*
 * Loads PEM files into in-memory certificate stores and builds chain engines that trust only a
 * given set of roots. ChainCase joins the two for one folder: it reads the leaf, the sent
 * certificates and the roots, then makes an engine over the roots' store. The objects own their
 * handles and release them in their destructors.
 */
#include "chain_files.h"

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "test_environment.h"

PemCertificates::PemCertificates(const std::string& path)
    : store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr)) {
  const std::string pem = readFileBytes(path);
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  for (size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
    const std::string one = pem.substr(at);
    DWORD size = 0;
    // The first call only asks for the size and the second decodes. Both stop at the end of the
    // first block, though the string runs on to the end of the file.
    CryptStringToBinaryA(one.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
    std::vector<BYTE> der(size);
    PCCERT_CONTEXT added = nullptr;
    if (!CryptStringToBinaryA(one.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) ||
        !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS, &added)) {
      throw std::runtime_error(path + " cannot be read");
    }
    // Adding returns a reference for each certificate: the first is kept as context, the others
    // are freed at once and live on in the store.
    if (context) {
      CertFreeCertificateContext(added);
    } else {
      context = added;
    }
  }
}

PemCertificates::~PemCertificates() {
  if (context) CertFreeCertificateContext(context);
  CertCloseStore(store, 0);
}

HCERTCHAINENGINE exclusiveRootEngine(HCERTSTORE roots) {
  CERT_CHAIN_ENGINE_CONFIG config = {};
  // Wine 8 knows the structure up to hExclusiveTrustedPeople and refuses a
  // larger size (Windows 7 and later take this size too); Wine also refuses
  // an hRestrictedRoot whose certificates are not in the Root store, so the
  // roots are exclusive ones.
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE);
  config.hExclusiveRoot = roots;
  HCERTCHAINENGINE engine = nullptr;
  if (!CertCreateCertificateChainEngine(&config, &engine)) {
    throw std::runtime_error("no chain engine (" + std::to_string(GetLastError()) + ")");
  }
  return engine;
}

ChainCase::ChainCase(const std::string& folder)
    : leaf(folder + "\\leaf.pem"), sent(folder + "\\sent.pem"), roots(folder + "\\roots.pem") {
  if (!leaf.context) throw std::runtime_error(folder + " holds no server certificate");
  // A case without roots keeps a null engine, which stands for the default one.
  if (!roots.context) return;
  testEngine = exclusiveRootEngine(roots.store);
}

ChainCase::~ChainCase() {
  // Runs before the members are destroyed, so the engine goes before the store of its roots.
  if (testEngine) CertFreeCertificateChainEngine(testEngine);
}
