/*
 * Handles Ed25519 and the three NIST ECDSA curves through libcrypto's EVP keys, plus RSA SHA-2
 * signing and verification. Each curve type has one table row with its SSH name, its in-blob curve
 * identifier, libcrypto's group name and its digest. The functions convert between SSH encodings
 * (public-key blobs, string-wrapped signatures, ECDSA signatures as two mpints) and what libcrypto
 * takes (raw keys, encoded points, DER). Error-queue entries left by failed calls are cleared so
 * they do not reach later checks.
 */
#include "ssh/curve_keys.h"

#include <cstring>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "crypto/crypto_init.h"
#include "foundation/messages.h"

namespace talvine {

namespace {

struct CurveRow {
  int type;
  const char* name;
  const char* identifier;  // the curve's name inside the blob
  const char* group;       // libcrypto's
  const char* digest;
};

// Ed25519 needs no identifier, group or digest, hence its empty strings; RSA has no row, so
// CurveOf returns null for it.
const CurveRow kCurves[] = {
    {kKeyEd25519, "ssh-ed25519", "", "", ""},
    {kKeyEcdsaP256, "ecdsa-sha2-nistp256", "nistp256", "P-256", "SHA256"},
    {kKeyEcdsaP384, "ecdsa-sha2-nistp384", "nistp384", "P-384", "SHA384"},
    {kKeyEcdsaP521, "ecdsa-sha2-nistp521", "nistp521", "P-521", "SHA512"},
};

const CurveRow* CurveOf(int type) {
  for (const CurveRow& row : kCurves)
    if (row.type == type) return &row;
  return nullptr;
}

EVP_PKEY* EcPublicKey(const char* group, const std::string& point) {
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()), point.size()),
      OSSL_PARAM_construct_end()};
  // Returns null when the point does not decode on the group; a group length of 0 makes libcrypto
  // measure the string.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

bool DigestVerify(EVP_PKEY* key, const EVP_MD* md, const uint8_t* sig, size_t sigLength, const uint8_t* data,
                  size_t length) {
  // A null `md` is what Ed25519 needs, since it hashes internally in one shot.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, sig, sigLength, data, length) == 1;
  EVP_MD_CTX_free(ctx);
  ERR_clear_error();
  return ok;
}

// ECDSA signatures travel as two mpints; libcrypto wants DER.
bool EcdsaVerify(const SshKey& key, const CurveRow& row, const std::string& value, const uint8_t* data,
                 size_t length) {
  SshBuffer b;
  b.Append(value.data(), value.size());
  // Owned here until the signature takes them: a malformed value raises.
  BignumPtr r(BN_new()), s(BN_new());
  if (!r || !s) return false;
  b.GetBignum2(r.get());
  b.GetBignum2(s.get());
  // Bytes left after the two mpints reject the signature.
  if (b.Length() != 0) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (sig == nullptr || !ECDSA_SIG_set0(sig, r.get(), s.get())) {
    ECDSA_SIG_free(sig);
    return false;
  }
  // ECDSA_SIG_set0 succeeded and now owns r and s.
  r.release();
  s.release();
  uint8_t* der = nullptr;
  const int derLength = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (derLength <= 0) return false;
  const bool ok =
      DigestVerify(key.pkey, EVP_get_digestbyname(row.digest), der, static_cast<size_t>(derLength), data, length);
  OPENSSL_free(der);
  return ok;
}

bool RsaSha2Verify(const SshKey& key, const char* digest, const std::string& value, const uint8_t* data,
                   size_t length) {
  // Keys below 1024 bits are refused outright.
  if (KeyBits(key) < 1024) return false;
  const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key.pkey));
  if (value.size() > modulus) return false;
  // A short signature is left-padded to the modulus size.
  std::string sig(modulus - value.size(), '\0');
  sig += value;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  const bool ok = ctx && EVP_DigestVerifyInit(ctx, &pctx, EVP_get_digestbyname(digest), nullptr, key.pkey) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const uint8_t*>(sig.data()), sig.size(), data, length) == 1;
  EVP_MD_CTX_free(ctx);
  ERR_clear_error();
  return ok;
}

std::string SignatureBlob(const std::string& algorithm, const uint8_t* value, size_t length) {
  SshBuffer b;
  // The SSH signature form: the algorithm name as a string, then the raw value as a string.
  b.PutString(algorithm);
  b.PutBytes(value, length);
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

std::vector<uint8_t> DigestSign(EVP_PKEY* key, const EVP_MD* md, bool pkcs1, const uint8_t* data, size_t length) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  std::vector<uint8_t> sig;
  size_t sigLength = 0;
  // The first DigestSign call with a null buffer only reports the maximum size; the second fills
  // it and resize trims it to the real length.
  bool ok = ctx && EVP_DigestSignInit(ctx, &pctx, md, nullptr, key) == 1 &&
            (!pkcs1 || EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1) &&
            EVP_DigestSign(ctx, nullptr, &sigLength, data, length) == 1;
  if (ok) {
    sig.resize(sigLength);
    ok = EVP_DigestSign(ctx, sig.data(), &sigLength, data, length) == 1;
    sig.resize(sigLength);
  }
  EVP_MD_CTX_free(ctx);
  ERR_clear_error();
  // An empty result is how callers detect failure.
  if (!ok) sig.clear();
  return sig;
}

}  // namespace

bool CurveKeySetEd25519Private(SshKey& key, const uint8_t* seed, size_t seedLength) {
  SshCryptoInit();
  if (key.type != kKeyEd25519 || seedLength != 32) return false;
  // Replaces key.pkey only once the new key exists, so a failed call leaves the key unchanged.
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, seedLength);
  if (pkey == nullptr) return false;
  EVP_PKEY_free(key.pkey);
  key.pkey = pkey;
  return true;
}

bool CurveKeySetEcdsaPrivate(SshKey& key, const std::string& point, const BIGNUM* scalar) {
  SshCryptoInit();
  const CurveRow* row = CurveOf(key.type);
  if (row == nullptr || key.type == kKeyEd25519) return false;
  // The scalar travels big-endian; libcrypto's parameters want native order.
  const int size = BN_num_bytes(scalar);
  // A zero scalar still gets a one-byte buffer.
  std::vector<uint8_t> native(static_cast<size_t>(size > 0 ? size : 1));
  if (BN_bn2nativepad(scalar, native.data(), static_cast<int>(native.size())) < 0) return false;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(row->group), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()), point.size()),
      OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, native.data(), native.size()), OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pkey = nullptr;
  if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params);
  EVP_PKEY_CTX_free(ctx);
  OPENSSL_cleanse(native.data(), native.size());
  ERR_clear_error();
  if (pkey == nullptr) return false;
  // A scalar that does not belong to the point is no key: check the pair.
  EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
  const bool paired = check && EVP_PKEY_pairwise_check(check) == 1;
  EVP_PKEY_CTX_free(check);
  ERR_clear_error();
  if (!paired) {
    EVP_PKEY_free(pkey);
    return false;
  }
  EVP_PKEY_free(key.pkey);
  key.pkey = pkey;
  return true;
}

std::string KeySignModern(const SshKey& key, const std::string& algorithm, const uint8_t* data, size_t length) {
  if (key.pkey == nullptr || !key.HasPrivate()) RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "sign", key.type);
  if (key.type == kKeyRsa) {
    // Only the rsa-sha2-256 and rsa-sha2-512 names sign here; any other RSA algorithm, "ssh-rsa"
    // included, raises.
    const char* digest = algorithm == "rsa-sha2-512" ? "SHA512" : algorithm == "rsa-sha2-256" ? "SHA256" : nullptr;
    if (digest == nullptr) RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "sign", key.type);
    std::vector<uint8_t> sig = DigestSign(key.pkey, EVP_get_digestbyname(digest), true, data, length);
    if (sig.empty()) RAISE_MSG(RSA_ERROR_SIGN_SIGN);
    return SignatureBlob(algorithm, sig.data(), sig.size());
  }
  const CurveRow* row = CurveOf(key.type);
  // The requested algorithm must be the key's own curve name.
  if (row == nullptr || algorithm != row->name) RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "sign", key.type);
  if (key.type == kKeyEd25519) {
    std::vector<uint8_t> sig = DigestSign(key.pkey, nullptr, false, data, length);
    if (sig.size() != 64) RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "sign", key.type);
    return SignatureBlob(algorithm, sig.data(), sig.size());
  }
  // ECDSA: libcrypto's DER becomes the two mpints of the SSH form.
  std::vector<uint8_t> der = DigestSign(key.pkey, EVP_get_digestbyname(row->digest), false, data, length);
  // d2i_ECDSA_SIG advances a copy of the pointer, so `der` itself stays intact for the vector to
  // free.
  const uint8_t* cursor = der.data();
  ECDSA_SIG* sig = der.empty() ? nullptr : d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
  if (sig == nullptr) RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "sign", key.type);
  SshBuffer value;
  value.PutBignum2(ECDSA_SIG_get0_r(sig));
  value.PutBignum2(ECDSA_SIG_get0_s(sig));
  ECDSA_SIG_free(sig);
  return SignatureBlob(algorithm, value.Data(), value.Length());
}

// Only curve names are matched; an RSA name gives kKeyUnspec.
int CurveKeyTypeFromName(const std::string& name) {
  for (const CurveRow& row : kCurves)
    if (name == row.name) return row.type;
  return kKeyUnspec;
}

const char* CurveKeySshName(int type) {
  const CurveRow* row = CurveOf(type);
  return row ? row->name : "ssh-unknown";
}

void CurveKeyPutBlob(const SshKey& key, SshBuffer& out) {
  // Large enough for an uncompressed P-521 point, 133 bytes; Ed25519's raw key is 32.
  uint8_t value[160];
  size_t length = sizeof value;
  if (key.type == kKeyEd25519) {
    // A failed read still writes an empty string, so the blob keeps its layout.
    if (EVP_PKEY_get_raw_public_key(key.pkey, value, &length) != 1) length = 0;
  } else {
    out.PutString(CurveOf(key.type)->identifier);
    if (EVP_PKEY_get_octet_string_param(key.pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, value, sizeof value,
                                        &length) != 1)
      length = 0;
  }
  out.PutBytes(value, length);
}

bool CurveKeyFromBlob(SshKey& key, SshBuffer& in) {
  const CurveRow* row = CurveOf(key.type);
  if (row == nullptr) return false;
  SshCryptoInit();
  EVP_PKEY* pkey = nullptr;
  if (key.type == kKeyEd25519) {
    const std::string value = in.GetString();
    if (value.size() != 32) return false;
    pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const uint8_t*>(value.data()),
                                       value.size());
  } else {
    // An ECDSA blob carries its curve identifier, which must match the type's row, before the
    // encoded point.
    if (in.GetString() != row->identifier) return false;
    pkey = EcPublicKey(row->group, in.GetString());
  }
  if (pkey == nullptr) return false;
  EVP_PKEY_free(key.pkey);
  key.pkey = pkey;
  return true;
}

int KeyVerifyModern(const SshKey& key, const std::string& algorithm, const uint8_t* signature,
                    size_t signatureLength, const uint8_t* data, size_t length) {
  if (key.pkey == nullptr) return 0;
  SshBuffer b;
  b.Append(signature, signatureLength);
  // The signature must be of the algorithm agreed on: a server cannot
  // fall back to a weaker one.
  if (b.GetString() != algorithm) return 0;
  const std::string value = b.GetString();
  // Anything after the value rejects the signature.
  if (b.Length() != 0) return 0;
  if (key.type == kKeyRsa) {
    if (algorithm == "rsa-sha2-256") return RsaSha2Verify(key, "SHA256", value, data, length) ? 1 : 0;
    if (algorithm == "rsa-sha2-512") return RsaSha2Verify(key, "SHA512", value, data, length) ? 1 : 0;
    // Plain "ssh-rsa" is never verified here.
    return 0;
  }
  const CurveRow* row = CurveOf(key.type);
  if (row == nullptr || algorithm != row->name) return 0;
  if (key.type == kKeyEd25519)
    return value.size() == 64 && DigestVerify(key.pkey, nullptr, reinterpret_cast<const uint8_t*>(value.data()),
                                              value.size(), data, length)
               ? 1
               : 0;
  // The value holds the two mpints, which EcdsaVerify re-encodes as DER.
  return EcdsaVerify(key, *row, value, data, length) ? 1 : 0;
}

}  // namespace talvine
