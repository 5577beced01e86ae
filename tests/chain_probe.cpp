// Judges one chain of tests/server/trust_chains.sh in a process of its own,
// so that a chain that crashes the chain engine fails a test, not the suite.
// Usage: chain_probe CASE_FOLDER HOST   exits 0 trusted, 1 refused, and
//            prints "trusted" or "refused: " and why
//        chain_probe --engine-only CASE_FOLDER
//            builds the chain with nothing checked first: exits 0 when the
//            engine built one, 2 when the guard around it caught a fault
#include <cstdio>
#include <cstring>
#include <string>

#include "chain_files.h"
#include "guarded_chain.h"
#include "trust.h"

namespace {

int buildOnly(const std::string& folder) {
  ChainCase chain(folder);
  CERT_CHAIN_PARA parameters = {};
  parameters.cbSize = sizeof parameters;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  BOOL faulted = FALSE;
  guardedCertGetCertificateChain(chain.engine(), chain.leaf.context, chain.sent.store, &parameters, 0, &built, &faulted);
  if (built) CertFreeCertificateChain(built);
  if (faulted) return 2;
  return built ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::strcmp(argv[1], "--engine-only") == 0) return buildOnly(argv[2]);
    if (argc != 3) {
      std::fprintf(stderr, "usage: chain_probe CASE_FOLDER HOST | --engine-only CASE_FOLDER\n");
      return 100;
    }
    ChainCase chain(argv[1]);
    const TrustVerdict verdict = isTrustedChain(chain.leaf.context, chain.sent.store, argv[2], chain.engine());
    if (verdict) {
      std::printf("trusted\n");
      return 0;
    }
    std::printf("refused: %s\n", verdict.refusal.c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "chain_probe: %s\n", error.what());
    return 101;
  }
}
