#include "guarded_chain.h"

#include <excpt.h>

// gcc has no __try: mingw-w64's __try1/__except1 write the function's
// exception scope table by hand, and __C_specific_handler unwinds to the end
// of the scope when the filter below says so. The scope's labels may appear
// once per file, and the function must stay in .text (this file is built
// without -ffunction-sections), so the guard is this one function. Values
// that must survive the unwind are volatile.
static __thread volatile LONG faultSeen;

// Named from the scope table by its symbol, so it may be neither static nor dropped.
__attribute__((used, noinline)) LONG chainFaultFilter(EXCEPTION_POINTERS* exception, void* frame);
LONG chainFaultFilter(EXCEPTION_POINTERS* exception, void* frame) {
  (void)exception;
  (void)frame;
  faultSeen = 1;
  return EXCEPTION_EXECUTE_HANDLER;
}

__attribute__((noinline)) BOOL guardedCertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate,
                                                              HCERTSTORE additionalStore, PCERT_CHAIN_PARA parameters,
                                                              DWORD flags, PCCERT_CHAIN_CONTEXT* chain, BOOL* faulted) {
  volatile BOOL built = FALSE;
  PCCERT_CHAIN_CONTEXT volatile made = NULL;
  faultSeen = 0;
  *faulted = FALSE;
  __try1(chainFaultFilter)
  built = CertGetCertificateChain(engine, certificate, NULL, additionalStore, parameters, flags, NULL,
                                  (PCCERT_CHAIN_CONTEXT*)&made);
  __except1
  if (faultSeen) {
    *faulted = TRUE;
    *chain = NULL;
    return FALSE;
  }
  *chain = made;
  return built;
}
