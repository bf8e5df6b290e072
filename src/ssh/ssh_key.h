// The key model: RSA1 (SSH1), RSA and DSA (SSH2) keys, their blobs, text
// lines, fingerprints and signatures. Numbers live in a libcrypto key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/evp.h>

namespace talvine {

enum SshKeyType {
  kKeyRsa1 = 0,
  kKeyRsa = 1,
  kKeyDsa = 2,
  kKeyUnspec = 3,
  // SSH2 host keys only: the numbers live in the libcrypto key.
  kKeyEd25519 = 4,
  kKeyEcdsaP256 = 5,
  kKeyEcdsaP384 = 6,
  kKeyEcdsaP521 = 7,
};
inline bool IsCurveKeyType(int type) { return type >= kKeyEd25519 && type <= kKeyEcdsaP521; }
enum SshDigestType { kDigestSha1 = 0, kDigestMd5 = 1 };
enum SshDigestForm { kDigestHex = 0, kDigestBubbleBabble = 1 };

struct SshKey {
  explicit SshKey(int keyType) : type(keyType) {}
  ~SshKey() { EVP_PKEY_free(pkey); }
  SshKey(const SshKey&) = delete;
  SshKey& operator=(const SshKey&) = delete;

  int type;
  EVP_PKEY* pkey = nullptr;  // null while the key holds no numbers
  bool HasPrivate() const;
};
using SshKeyPtr = std::unique_ptr<SshKey>;

SshKeyPtr KeyNew(int type);
bool KeyEqual(const SshKey& a, const SshKey& b);
int KeyBits(const SshKey& key);
SshKeyPtr KeyFromPrivate(const SshKey& key);

const char* KeySshName(const SshKey& key);
const char* KeyTypeName(const SshKey& key);
int KeyTypeFromName(const std::string& name);

std::string KeyToBlob(const SshKey* key);
// Null when the bytes are not a well-formed key; an unknown type name and
// bytes after the key raise.
SshKeyPtr KeyFromBlob(const uint8_t* blob, size_t length);

// Reads a public key text line at `cursor`: 1 read (the cursor moves past
// it), 0 not a key of this key's type, -1 error.
int KeyRead(SshKey& key, const char*& cursor);
// The key's text line without a line end.
std::string KeyToText(const SshKey& key);
bool KeyWrite(const SshKey& key, FILE* file);

std::string KeyFingerprint(const SshKey& key, int digest, int form);
// OpenSSH's form: "SHA256:" and the unpadded base64 of the blob's digest,
// as ssh-keygen -l shows it.
std::string KeyFingerprintSha256(const SshKey& key);
// The MD5 form followed by the SHA256 form, for the questions about keys.
std::string KeyFingerprintShown(const SshKey& key);

// Signature blobs in the SSH2 forms; the connection's compatibility flags
// choose the variants. A DSA check adjusts `compat` to the form the server
// was seen to use.
std::string KeySign(const SshKey& key, const uint8_t* data, size_t length, uint32_t compat = 0);
// 1 valid, 0 invalid, -1 error.
int KeyVerify(const SshKey& key, const uint8_t* signature, size_t signatureLength, const uint8_t* data,
              size_t length, uint32_t* compat = nullptr);

// Checks a signature that must be of the named algorithm ("ssh-rsa",
// "rsa-sha2-256", "ssh-ed25519", "ecdsa-sha2-nistp256"...): 1 valid, 0 not.
int KeyVerifyAs(const SshKey& key, const std::string& algorithm, const uint8_t* signature, size_t signatureLength,
                const uint8_t* data, size_t length, uint32_t* compat = nullptr);

// SSH1 session-key encryption with PKCS #1 v1.5 padding.
std::string Ssh1PublicEncrypt(const std::string& in, const SshKey& key);
std::string Ssh1PrivateDecrypt(const std::string& in, const SshKey& key);

// Building keys from numbers (the key takes ownership of none of them).
// RSA: n, e and, for a private key, d, p, q, iqmp (the exponents mod p-1
// and q-1 are derived). DSA: p, q, g, pub and, for a private key, priv.
bool KeySetRsa(SshKey& key, const BIGNUM* n, const BIGNUM* e, const BIGNUM* d = nullptr,
               const BIGNUM* p = nullptr, const BIGNUM* q = nullptr, const BIGNUM* iqmp = nullptr);
bool KeySetDsa(SshKey& key, const BIGNUM* p, const BIGNUM* q, const BIGNUM* g, const BIGNUM* pub,
               const BIGNUM* priv = nullptr);

// One libcrypto number of the key ("n", "e", "d", "rsa-factor1", "p", "pub"...);
// null when the key lacks it.
struct BignumFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BignumPtr = std::unique_ptr<BIGNUM, BignumFree>;
BignumPtr KeyNumber(const SshKey& key, const char* name);

}  // namespace talvine
