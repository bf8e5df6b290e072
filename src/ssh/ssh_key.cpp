/*
 * Keeps SSH keys as OpenSSL EVP_PKEY objects and converts between them and the SSH forms. RSA and
 * DSA keys are built from bignums through an OSSL_PARAM builder, and KeyNumber reads them back one
 * number at a time; curve key types are handed to the curve-key helpers throughout. KeyToBlob and
 * KeyFromBlob write and read the SSH wire blob through SshBuffer: a type name string followed by
 * the key's numbers as mpints. The fingerprints hash that blob. The setters replace a key's
 * EVP_PKEY only on success, freeing the old one.
 */
#include "ssh/ssh_key.h"

#include <cstring>

#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include "crypto/crypto_init.h"
#include "foundation/messages.h"
#include "ssh/curve_keys.h"
#include "ssh/key_encoding.h"
#include "ssh/ssh_buffer.h"

namespace talvine {

namespace {

// The public numbers, in the order KeyEqual compares them. The DSA list is also the order in which
// the numbers appear in the blob.
const char* const kRsaPublic[] = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E};
const char* const kDsaPublic[] = {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G,
                                  OSSL_PKEY_PARAM_PUB_KEY};

bool IsRsaType(int type) { return type == kKeyRsa1 || type == kKeyRsa; }

// Returns null on any failure, and the context and parameter array are freed on every path.
// `isPrivate` asks for a key pair; otherwise only a public key is built.
EVP_PKEY* FromParams(const char* algorithm, OSSL_PARAM_BLD* bld, bool isPrivate) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr);
  EVP_PKEY* pkey = nullptr;
  if (params && ctx && EVP_PKEY_fromdata_init(ctx) > 0)
    EVP_PKEY_fromdata(ctx, &pkey, isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return pkey;
}

}  // namespace

bool SshKey::HasPrivate() const {
  if (pkey == nullptr) return false;
  // Ed25519 has no named private number, so its raw private key length is queried instead.
  if (type == kKeyEd25519) {
    size_t length = 0;
    return EVP_PKEY_get_raw_private_key(pkey, nullptr, &length) == 1 && length > 0;
  }
  // An RSA key counts as private when it carries d; other types count as private when they carry
  // the private key parameter.
  return KeyNumber(*this, IsRsaType(type) ? OSSL_PKEY_PARAM_RSA_D : OSSL_PKEY_PARAM_PRIV_KEY) != nullptr;
}

// The caller owns the returned number. The result is null when there is no key or the key lacks
// the parameter.
BignumPtr KeyNumber(const SshKey& key, const char* name) {
  BIGNUM* value = nullptr;
  if (key.pkey == nullptr || EVP_PKEY_get_bn_param(key.pkey, name, &value) <= 0) return nullptr;
  return BignumPtr(value);
}

bool KeySetRsa(SshKey& key, const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, const BIGNUM* p,
               const BIGNUM* q, const BIGNUM* iqmp) {
  SshCryptoInit();
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BN_CTX* bnctx = BN_CTX_new();
  BignumPtr dp(BN_secure_new()), dq(BN_secure_new()), p1(BN_new()), q1(BN_new());
  bool ok = bld && bnctx && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  // The key is built as private only when all four private values are given; otherwise d, p, q and
  // iqmp are ignored.
  const bool isPrivate = d && p && q && iqmp;
  if (ok && isPrivate) {
    // OpenSSL needs the CRT exponents, which are derived here as d mod (p - 1) and d mod (q - 1).
    // Example: with p 11 and d 23, dp is 23 mod 10 = 3.
    ok = BN_sub(p1.get(), p, BN_value_one()) && BN_sub(q1.get(), q, BN_value_one()) &&
         BN_mod(dp.get(), d, p1.get(), bnctx) && BN_mod(dq.get(), d, q1.get(), bnctx) &&
         OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d) &&
         OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p) &&
         OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q) &&
         OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) &&
         OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) &&
         OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp);
  }
  EVP_PKEY* pkey = ok ? FromParams("RSA", bld, isPrivate) : nullptr;
  OSSL_PARAM_BLD_free(bld);
  BN_CTX_free(bnctx);
  // On failure, `key` is left as it was.
  if (pkey == nullptr) return false;
  EVP_PKEY_free(key.pkey);
  key.pkey = pkey;
  return true;
}

bool KeySetDsa(SshKey& key, const BIGNUM* p, const BIGNUM* q, const BIGNUM* g, const BIGNUM* pub,
               const BIGNUM* priv) {
  SshCryptoInit();
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  bool ok = bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, p) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_Q, q) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, g) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, pub);
  // The private value is optional; without it the key is public only.
  if (ok && priv) ok = OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv);
  EVP_PKEY* pkey = ok ? FromParams("DSA", bld, priv != nullptr) : nullptr;
  OSSL_PARAM_BLD_free(bld);
  if (pkey == nullptr) return false;
  EVP_PKEY_free(key.pkey);
  key.pkey = pkey;
  return true;
}

SshKeyPtr KeyNew(int type) {
  if (type < kKeyRsa1 || type > kKeyEcdsaP521) RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "new", type);
  return std::make_unique<SshKey>(type);
}

bool KeyEqual(const SshKey& a, const SshKey& b) {
  // Keys of different types, or keys without a key object, are unequal. Only public parts are
  // compared, so a private key equals its public copy.
  if (a.type != b.type || a.pkey == nullptr || b.pkey == nullptr) return false;
  if (a.type == kKeyUnspec) RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "equal", a.type);
  // Curve keys are compared by their encoded blobs.
  if (IsCurveKeyType(a.type)) return KeyToBlob(&a) == KeyToBlob(&b);
  const bool rsa = IsRsaType(a.type);
  const char* const* names = rsa ? kRsaPublic : kDsaPublic;
  const int count = rsa ? 2 : 4;
  for (int i = 0; i < count; ++i) {
    BignumPtr x = KeyNumber(a, names[i]), y = KeyNumber(b, names[i]);
    // A number missing from either key makes the keys unequal.
    if (!x || !y || BN_cmp(x.get(), y.get()) != 0) return false;
  }
  return true;
}

int KeyBits(const SshKey& key) {
  // Curve keys report OpenSSL's bit count. RSA reports the bits of n and DSA the bits of p, so a
  // 2048-bit modulus gives 2048. The result is zero when there is no key.
  if (IsCurveKeyType(key.type)) return key.pkey ? EVP_PKEY_get_bits(key.pkey) : 0;
  BignumPtr n = KeyNumber(key, IsRsaType(key.type) ? OSSL_PKEY_PARAM_RSA_N : OSSL_PKEY_PARAM_FFC_P);
  return n ? BN_num_bits(n.get()) : 0;
}

SshKeyPtr KeyFromPrivate(const SshKey& key) {
  SshKeyPtr copy = KeyNew(key.type);
  // Only the public numbers are copied. If they are missing, or the build fails, the copy is
  // returned without a key object.
  if (IsRsaType(key.type)) {
    BignumPtr n = KeyNumber(key, OSSL_PKEY_PARAM_RSA_N), e = KeyNumber(key, OSSL_PKEY_PARAM_RSA_E);
    if (n && e) KeySetRsa(*copy, n.get(), e.get());
  } else if (key.type == kKeyDsa) {
    BignumPtr p = KeyNumber(key, OSSL_PKEY_PARAM_FFC_P), q = KeyNumber(key, OSSL_PKEY_PARAM_FFC_Q),
              g = KeyNumber(key, OSSL_PKEY_PARAM_FFC_G), pub = KeyNumber(key, OSSL_PKEY_PARAM_PUB_KEY);
    if (p && q && g && pub) KeySetDsa(*copy, p.get(), q.get(), g.get(), pub.get());
  } else if (IsCurveKeyType(key.type)) {
    // Curve keys are copied by encoding their blob and decoding it again.
    const std::string blob = KeyToBlob(&key);
    return KeyFromBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
  } else {
    RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "from_private", key.type);
  }
  return copy;
}

const char* KeySshName(const SshKey& key) {
  switch (key.type) {
    case kKeyRsa: return "ssh-rsa";
    case kKeyDsa: return "ssh-dss";
  }
  // Types not named above, RSA1 included, go to the curve-key helper.
  return CurveKeySshName(key.type);
}

const char* KeyTypeName(const SshKey& key) {
  switch (key.type) {
    case kKeyRsa1: return "RSA1";
    case kKeyRsa: return "RSA";
    case kKeyDsa: return "DSA";
    case kKeyEd25519: return "ED25519";
    case kKeyEcdsaP256:
    case kKeyEcdsaP384:
    case kKeyEcdsaP521: return "ECDSA";
  }
  return "unknown";
}

int KeyTypeFromName(const std::string& name) {
  if (name == "rsa1") return kKeyRsa1;
  // Both the short names and the SSH wire names are accepted.
  if (name == "rsa" || name == "ssh-rsa") return kKeyRsa;
  if (name == "dsa" || name == "ssh-dss") return kKeyDsa;
  return CurveKeyTypeFromName(name);
}

std::string KeyToBlob(const SshKey* key) {
  if (key == nullptr || key->pkey == nullptr) RAISE_MSG(KEY_ERROR_TO_BLOB_NO_KEY);
  SshBuffer b;
  if (key->type == kKeyRsa) {
    b.PutString("ssh-rsa");
    // RSA writes e before n, and KeyFromBlob reads them back in that order.
    b.PutBignum2(KeyNumber(*key, OSSL_PKEY_PARAM_RSA_E).get());
    b.PutBignum2(KeyNumber(*key, OSSL_PKEY_PARAM_RSA_N).get());
  } else if (key->type == kKeyDsa) {
    b.PutString("ssh-dss");
    for (const char* name : kDsaPublic) b.PutBignum2(KeyNumber(*key, name).get());
  } else if (IsCurveKeyType(key->type)) {
    b.PutString(KeySshName(*key));
    CurveKeyPutBlob(*key, b);
  } else {
    RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "to_blob", key->type);
  }
  // The bytes are copied out because the buffer is freed on return.
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

SshKeyPtr KeyFromBlob(const uint8_t* blob, size_t length) {
  SshBuffer b;
  b.Append(blob, length);
  std::string name;
  SshKeyPtr key;
  try {
    name = b.GetString();
    // Types without a blob form, such as RSA1, raise below, and that error passes through the
    // catch because `name` is set and `key` is not.
    const int type = KeyTypeFromName(name);
    if (type != kKeyRsa && type != kKeyDsa && !IsCurveKeyType(type))
      RAISE_MSG(KEY_ERROR_FROM_BLOB_UNKNOWN_TYPE, name.c_str());
    key = KeyNew(type);
    if (IsCurveKeyType(type)) {
      if (!CurveKeyFromBlob(*key, b)) return nullptr;
      if (b.Length() != 0) RAISE_MSG(KEY_ERROR_REM_BYTES, static_cast<int>(b.Length()));
      return key;
    }
    // The four slots serve both types. RSA fills only the first two, e then n.
    BignumPtr v[4] = {BignumPtr(BN_new()), BignumPtr(BN_new()), BignumPtr(BN_new()), BignumPtr(BN_new())};
    const int count = type == kKeyRsa ? 2 : 4;
    for (int i = 0; i < count; ++i) b.GetBignum2(v[i].get());
    const bool ok = type == kKeyRsa ? KeySetRsa(*key, v[1].get(), v[0].get())
                                    : KeySetDsa(*key, v[0].get(), v[1].get(), v[2].get(), v[3].get());
    if (!ok) return nullptr;
  } catch (const TException&) {
    // A truncated or malformed blob is no key; an unknown type says so.
    if (!name.empty() && !key) throw;
    // Example: a blob that ends inside its name string leaves `name` empty, so null is returned. A
    // blob cut inside an mpint also returns null, because `key` is already set.
    return nullptr;
  }
  // For RSA and DSA, bytes left after the numbers raise here instead of returning null, because
  // this check is outside the try.
  if (b.Length() != 0) RAISE_MSG(KEY_ERROR_REM_BYTES, static_cast<int>(b.Length()));
  return key;
}

std::string KeyFingerprint(const SshKey& key, int digest, int form) {
  // Only SHA-1 and MD5 are accepted here.
  const EVP_MD* md = digest == kDigestSha1 ? EVP_sha1() : digest == kDigestMd5 ? EVP_md5() : nullptr;
  if (md == nullptr) RAISE_MSG(KEY_ERROR_BAD_DIGEST_TYPE);
  std::string input;
  // RSA1 hashes the bare bytes of n and then e, without lengths; the other types hash their blob.
  if (key.type == kKeyRsa1) {
    BignumPtr n = KeyNumber(key, OSSL_PKEY_PARAM_RSA_N), e = KeyNumber(key, OSSL_PKEY_PARAM_RSA_E);
    if (!n || !e) RAISE_MSG(KEY_ERROR_BLOB_IS_FULL);
    std::string nb(BN_num_bytes(n.get()), '\0'), eb(BN_num_bytes(e.get()), '\0');
    BN_bn2bin(n.get(), reinterpret_cast<uint8_t*>(nb.data()));
    BN_bn2bin(e.get(), reinterpret_cast<uint8_t*>(eb.data()));
    input = nb + eb;
  } else if (key.type == kKeyRsa || key.type == kKeyDsa || IsCurveKeyType(key.type)) {
    if (key.pkey == nullptr) RAISE_MSG(KEY_ERROR_BLOB_IS_FULL);
    input = KeyToBlob(&key);
  } else {
    RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "fingerprint_raw", key.type);
  }
  uint8_t raw[EVP_MAX_MD_SIZE];
  unsigned rawLength = 0;
  if (!EVP_Digest(input.data(), input.size(), raw, &rawLength, md, nullptr))
    RAISE_MSG(KEY_ERROR_NULL_FROM_FINGERPRINT_RAW);
  // Any form other than bubble babble or hex raises.
  if (form == kDigestBubbleBabble) return BubbleBabble(raw, rawLength);
  if (form != kDigestHex) RAISE_MSG(KEY_ERROR_BAD_DIGEST_REPRESENTATION);
  std::string text;
  char pair[4];
  for (unsigned i = 0; i < rawLength; ++i) {
    // Each byte adds two hex digits and a colon, and the last colon is dropped, so a 16-byte MD5
    // digest gives 47 characters.
    std::snprintf(pair, sizeof pair, "%02x:", raw[i]);
    text += pair;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

std::string KeyFingerprintSha256(const SshKey& key) {
  const std::string blob = KeyToBlob(&key);
  uint8_t raw[EVP_MAX_MD_SIZE];
  unsigned rawLength = 0;
  if (!EVP_Digest(blob.data(), blob.size(), raw, &rawLength, EVP_sha256(), nullptr))
    RAISE_MSG(KEY_ERROR_NULL_FROM_FINGERPRINT_RAW);
  std::string text = Base64Encode(raw, rawLength);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

std::string KeyFingerprintShown(const SshKey& key) {
  // RSA1 shows only the MD5 form, since KeyToBlob, which the SHA-256 form needs, raises for it.
  if (key.type == kKeyRsa1) return KeyFingerprint(key, kDigestMd5, kDigestHex);
  return KeyFingerprint(key, kDigestMd5, kDigestHex) + " (" + KeyFingerprintSha256(key) + ")";
}

}  // namespace talvine
