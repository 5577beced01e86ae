/*
 * Verifies the ECDSA signature of one certificate with the key of another, through bcrypt.
 * ecdsaSignatureIsValid picks the hash from the subject's signature algorithm and the curve from
 * the issuer's key, cuts the signed part and the two signature numbers out of the subject's
 * encoding, and converts number pair and key to the fixed-width layouts that bcrypt expects.
 * Helpers report failure by a null pointer, an empty string or false, and any of these makes the
 * signature invalid. The two tables are constant, and each bcrypt handle is closed in the function
 * that opened it.
 */
#include "ecdsa_signature.h"

#include <bcrypt.h>

#include <cstring>
#include <string>
#include <string_view>

#include "der_reader.h"

namespace {

// Ties a certificate's signature algorithm to the bcrypt hash that it calls for.
struct Hash {
  const char* signatureOid;
  LPCWSTR algorithm;
};
const Hash hashes[] = {{szOID_ECDSA_SHA256, BCRYPT_SHA256_ALGORITHM},
                       {szOID_ECDSA_SHA384, BCRYPT_SHA384_ALGORITHM},
                       {szOID_ECDSA_SHA512, BCRYPT_SHA512_ALGORITHM}};

struct Curve {
  std::string parameters;  // DER of the curve's object identifier
  LPCWSTR algorithm;
  ULONG publicMagic;
  // Bytes in one coordinate, and in each of r and s: 521 bits need 66 bytes, since 65 hold only
  // 520.
  size_t size;
};
// The lengths are written out because two of these encodings contain a zero byte, where a plain C
// string would end.
const Curve curves[] = {
    {std::string("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10), BCRYPT_ECDSA_P256_ALGORITHM, BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32},
    {std::string("\x06\x05\x2b\x81\x04\x00\x22", 7), BCRYPT_ECDSA_P384_ALGORITHM, BCRYPT_ECDSA_PUBLIC_P384_MAGIC, 48},
    {std::string("\x06\x05\x2b\x81\x04\x00\x23", 7), BCRYPT_ECDSA_P521_ALGORITHM, BCRYPT_ECDSA_PUBLIC_P521_MAGIC, 66},
};

const Hash* hashOf(PCCERT_CONTEXT subject) {
  const char* oid = subject->pCertInfo->SignatureAlgorithm.pszObjId;
  if (!oid) return nullptr;
  for (const Hash& hash : hashes) {
    if (std::strcmp(oid, hash.signatureOid) == 0) return &hash;
  }
  return nullptr;
}

// The whole encoded parameters must match, so a key that spells out its curve instead of naming it
// gets null. The result points into the constant table and is not to be freed.
const Curve* curveOf(const CERT_PUBLIC_KEY_INFO& key) {
  if (!key.Algorithm.pszObjId || std::strcmp(key.Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0) return nullptr;
  std::string parameters(reinterpret_cast<const char*>(key.Algorithm.Parameters.pbData), key.Algorithm.Parameters.cbData);
  for (const Curve& curve : curves) {
    if (parameters == curve.parameters) return &curve;
  }
  return nullptr;
}

// An INTEGER's bytes left-padded to size; empty when it is negative or longer.
std::string padded(std::string_view integer, size_t size) {
  // In DER a set top bit marks a negative number; a positive one that would start that way carries
  // an extra zero byte, which the loop below removes.
  if (integer.empty() || (static_cast<unsigned char>(integer[0]) & 0x80)) return {};
  while (integer.size() > 1 && integer[0] == '\0') integer.remove_prefix(1);
  if (integer.size() > size) return {};
  // With size 32, a 33-byte number with a leading zero is cut to 32 bytes, and a 31-byte one gains
  // one zero in front.
  return std::string(size - integer.size(), '\0') + std::string(integer);
}

// The certificate's signed part and its signature as r and s of size bytes each.
bool signedPartAndSignature(PCCERT_CONTEXT subject, size_t size, std::string_view& signedPart, std::string& rs) {
  DerReader outer(std::string_view(reinterpret_cast<const char*>(subject->pbCertEncoded), subject->cbCertEncoded));
  DerElement certificate, toBeSigned, algorithm, signature, value, r, s;
  if (!outer.next(0x30, certificate)) return false;
  DerReader fields(certificate.content);
  if (!fields.next(0x30, toBeSigned) || !fields.next(0x30, algorithm) || !fields.next(0x03, signature)) return false;
  // The first byte of a BIT STRING counts the unused bits at its end; a signature is whole bytes,
  // so it must be 0.
  if (signature.content.empty() || signature.content[0] != '\0') return false;
  DerReader bits(signature.content.substr(1));
  // Nothing may follow the pair inside the BIT STRING, nor a third number inside the pair.
  if (!bits.next(0x30, value) || !bits.atEnd()) return false;
  DerReader numbers(value.content);
  if (!numbers.next(0x02, r) || !numbers.next(0x02, s) || !numbers.atEnd()) return false;
  std::string paddedR = padded(r.content, size), paddedS = padded(s.content, size);
  if (paddedR.empty() || paddedS.empty()) return false;
  // The signature covers the tag and length as well, hence whole and not content. The view points
  // into the subject's encoding, so it is valid only while that context lives.
  signedPart = toBeSigned.whole;
  rs = paddedR + paddedS;
  return true;
}

// Returns the raw digest, or an empty string when any step fails; the caller tests for that before
// verifying.
std::string digestOf(LPCWSTR algorithm, std::string_view data) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0) != 0) return {};
  DWORD length = 0, written = 0;
  std::string digest;
  if (BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &written, 0) == 0) {
    digest.resize(length);
    if (BCryptHash(provider, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                   static_cast<ULONG>(data.size()), reinterpret_cast<PUCHAR>(digest.data()), length) != 0) {
      digest.clear();
    }
  }
  BCryptCloseAlgorithmProvider(provider, 0);
  return digest;
}

// The issuer's key as bcrypt takes it: a header, then X and Y of the uncompressed point.
std::string publicKeyBlob(const CERT_PUBLIC_KEY_INFO& key, const Curve& curve) {
  std::string_view point(reinterpret_cast<const char*>(key.PublicKey.pbData), key.PublicKey.cbData);
  // The byte 04 marks an uncompressed point. For P-256 the point must be 1 + 2 * 32 = 65 bytes,
  // and the blob is then the 8-byte header with the 64 bytes of X and Y.
  if (key.PublicKey.cUnusedBits != 0 || point.size() != 1 + 2 * curve.size || point[0] != '\x04') return {};
  BCRYPT_ECCKEY_BLOB header = {curve.publicMagic, static_cast<ULONG>(curve.size)};
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + std::string(point.substr(1));
}

// rs must be r and s at the curve's full width with no DER around them. digest and rs are not
// const only because bcrypt takes plain pointers; it reads them.
bool verifies(const Curve& curve, const std::string& blob, std::string& digest, std::string& rs) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (BCryptOpenAlgorithmProvider(&provider, curve.algorithm, nullptr, 0) != 0) return false;
  BCRYPT_KEY_HANDLE key = nullptr;
  bool valid = false;
  if (BCryptImportKeyPair(provider, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key,
                          reinterpret_cast<PUCHAR>(const_cast<char*>(blob.data())), static_cast<ULONG>(blob.size()), 0) == 0) {
    // Any status but 0 counts as invalid, be it a wrong signature or a failed call.
    valid = BCryptVerifySignature(key, nullptr, reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
                                  reinterpret_cast<PUCHAR>(rs.data()), static_cast<ULONG>(rs.size()), 0) == 0;
    // The key goes before the provider it was imported into.
    BCryptDestroyKey(key);
  }
  BCryptCloseAlgorithmProvider(provider, 0);
  return valid;
}

}  // namespace

bool isOnNamedCurve(const CERT_PUBLIC_KEY_INFO& key) { return curveOf(key) != nullptr; }

// Looks only at the algorithm the certificate names; the signature itself is not checked.
bool isEcdsaSigned(PCCERT_CONTEXT subject) { return hashOf(subject) != nullptr; }

// Hash and curve are chosen independently: a SHA-256 signature by a P-384 key gives a 32-byte
// digest and an rs of 96 bytes. Only the signature is checked, not whether the issuer's name
// matches or it may sign.
bool ecdsaSignatureIsValid(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer) {
  const Hash* hash = hashOf(subject);
  const Curve* curve = curveOf(issuer->pCertInfo->SubjectPublicKeyInfo);
  if (!hash || !curve) return false;
  std::string_view signedPart;
  std::string rs;
  if (!signedPartAndSignature(subject, curve->size, signedPart, rs)) return false;
  std::string digest = digestOf(hash->algorithm, signedPart);
  std::string blob = publicKeyBlob(issuer->pCertInfo->SubjectPublicKeyInfo, *curve);
  return !digest.empty() && !blob.empty() && verifies(*curve, blob, digest, rs);
}
