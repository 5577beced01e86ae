#pragma once
// The chains that tests/server/trust_chains.sh makes, as Windows reads them:
// a folder holding the server's certificate, what a server sends with it
// and the roots of the chain engine that judges it.

#include <windows.h>
#include <wincrypt.h>

#include <string>

// The certificates of a PEM file in a store of their own; context is the first.
class PemCertificates {
 public:
  explicit PemCertificates(const std::string& path);
  ~PemCertificates();
  PemCertificates(const PemCertificates&) = delete;
  PemCertificates& operator=(const PemCertificates&) = delete;
  PCCERT_CONTEXT context = nullptr;  // null when the file holds none
  HCERTSTORE store;
};

// A chain engine whose only trusted roots are the certificates of the store
// (to be freed with CertFreeCertificateChainEngine); throws when there is none.
HCERTCHAINENGINE exclusiveRootEngine(HCERTSTORE roots);

class ChainCase {
 public:
  explicit ChainCase(const std::string& folder);
  ~ChainCase();
  ChainCase(const ChainCase&) = delete;
  ChainCase& operator=(const ChainCase&) = delete;
  // An engine whose only roots are the case's; null (the default engine) when it names none.
  HCERTCHAINENGINE engine() const { return testEngine; }
  PemCertificates leaf, sent;

 private:
  PemCertificates roots;
  HCERTCHAINENGINE testEngine = nullptr;
};
