#pragma once
// One path from a server's certificate to an anchor, built by the chain
// engine and judged as Windows judges it. Under Wine the program looks again
// where Wine 8's engine falls short of Windows': it goes past a trusted
// intermediate to the untrusted root above it, and it refuses some valid
// ECDSA signatures.

#include <windows.h>
#include <wincrypt.h>

#include <vector>

// The errors that say a path ends at no trusted anchor.
const DWORD untrustedEnd = CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT;

class ServerChain {
 public:
  // leaf and intermediates must have passed certificateIsWellFormed.
  ServerChain(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, HCERTCHAINENGINE engine);
  ~ServerChain();
  ServerChain(const ServerChain&) = delete;
  ServerChain& operator=(const ServerChain&) = delete;

  // As the engine built it; null when it built none.
  PCCERT_CHAIN_CONTEXT context() const { return chain; }
  // From the server's certificate to the anchor.
  const std::vector<PCCERT_CONTEXT>& certificates() const { return path; }
  // The engine's CERT_TRUST_ errors that stand, best-effort revocation
  // aside: 0 when the path ends in a trusted anchor and has none.
  DWORD errors() const { return standingErrors; }
  // The program overruled an error the engine reported, which the SSL policy
  // would report again.
  bool overruled() const { return isOverruled; }

 private:
  void judge(HCERTCHAINENGINE engine);

  PCCERT_CHAIN_CONTEXT chain = nullptr;
  std::vector<PCCERT_CONTEXT> path;
  DWORD standingErrors = 0;
  bool isOverruled = false;
};
