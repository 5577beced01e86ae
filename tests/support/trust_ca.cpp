// Adds a PEM certificate to the machine's "Root" store of the Wine prefix the
// tests run in, so that the test servers' certificates chain to a trusted root.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Takes a Unix path on the command line, reads that file, decodes its PEM text to DER and hands
// the bytes to the local machine's Root store. A failure to decode, to open the store or to add
// ends the program with a message and exit code 1; a wrong argument count gives 2.
static std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

static std::string windowsPath(std::string unixPath) {
  for (char& c : unixPath) {
    if (c == '/') c = '\\';
  }
  // Wine maps drive Z: to the Unix root, so /tmp/ca.pem becomes Z:\tmp\ca.pem.
  return "Z:" + unixPath;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_ca CA.pem\n");
    return 2;
  }
  std::string pem = readFile(windowsPath(argv[1]).c_str());
  DWORD size = 0;
  // Without a buffer the call only reports the decoded length, which sizes the vector for the
  // second call.
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
    std::fprintf(stderr, "trust_ca: %s holds no PEM certificate\n", argv[1]);
    return 1;
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);

  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
  if (!root) {
    std::fprintf(stderr, "trust_ca: cannot open the Root store (%lu)\n", GetLastError());
    return 1;
  }
  BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  if (!added) {
    std::fprintf(stderr, "trust_ca: cannot add the certificate (%lu)\n", GetLastError());
    return 1;
  }
  return 0;
}
