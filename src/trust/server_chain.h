#pragma once
// The chain from a server's certificate to an anchor, built by the chain
// engine and judged as Windows judges it. Under Wine the program looks again
// where Wine 8's engine falls short of Windows': it goes past a trusted
// intermediate to the untrusted root above it, it has reported a path
// through a cross-signed CA partial, and it refuses some valid ECDSA
// signatures.

#include <windows.h>
#include <wincrypt.h>

#include <vector>

class ServerChain {
 public:
  // leaf and intermediates must have passed certificateIsWellFormed.
  ServerChain(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, HCERTCHAINENGINE engine);
  ~ServerChain();
  ServerChain(const ServerChain&) = delete;
  ServerChain& operator=(const ServerChain&) = delete;

  // The engine built a chain that ends in a trusted anchor and has no error
  // (best-effort revocation aside).
  bool trusted() const { return isTrusted; }
  // From the server's certificate to the anchor.
  const std::vector<PCCERT_CONTEXT>& certificates() const { return path; }
  // As the engine built it; null when it built none.
  PCCERT_CHAIN_CONTEXT context() const { return chain; }
  // The program overruled an error the engine reported, which the SSL policy
  // would report again.
  bool overruled() const { return isOverruled; }

 private:
  void judge(HCERTCHAINENGINE engine);
  void tryOtherPaths(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, HCERTCHAINENGINE engine);

  PCCERT_CHAIN_CONTEXT chain = nullptr;
  std::vector<PCCERT_CONTEXT> path;
  bool isTrusted = false;
  bool isOverruled = false;
};
