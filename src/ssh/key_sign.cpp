// Signatures in the SSH2 "ssh-rsa" and "ssh-dss" forms, with the variants
// old servers need, and the SSH1 RSA session-key helpers.
#include <cstring>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "foundation/messages.h"
#include "ssh/ssh_buffer.h"
#include "ssh/ssh_compat.h"
#include "ssh/curve_keys.h"
#include "ssh/ssh_key.h"

namespace talvine {

namespace {

// Size in bytes of each of DSA's r and s in the SSH "ssh-dss" blob, which is their 40-byte
// concatenation.
constexpr size_t kDsaHalf = 20;

// Frees the context when the scope ends; creation may fail, so every user checks `ctx` for null
// before use.
struct PkeyCtx {
  explicit PkeyCtx(EVP_PKEY* key) : ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr)) {}
  ~PkeyCtx() { EVP_PKEY_CTX_free(ctx); }
  EVP_PKEY_CTX* ctx;
};

// Sized for the largest digest, then cut to the length EVP_Digest reports, e.g. 20 bytes for
// SHA-1.
std::vector<uint8_t> Digest(const EVP_MD* md, const uint8_t* data, size_t length) {
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EVP_Digest(data, length, out.data(), &n, md, nullptr);
  out.resize(n);
  return out;
}

// Builds the signature blob: the algorithm name put as a buffer string followed by the value
// bytes.
std::string Blob(const char* name, const void* value, size_t length) {
  SshBuffer b;
  b.PutString(name);
  b.PutBytes(value, length);
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

// Servers flagged SSH_BUG_RSA_MD5 get MD5 digests; all others get SHA-1.
const EVP_MD* RsaDigest(uint32_t compat) { return (compat & SSH_BUG_RSA_MD5) ? EVP_md5() : EVP_sha1(); }

// The data is hashed here and the digest signed with the md set on the context, so libcrypto adds
// the PKCS#1 v1.5 DigestInfo around it.
std::string RsaSign(const SshKey& key, const uint8_t* data, size_t length, uint32_t compat) {
  if (key.pkey == nullptr || !key.HasPrivate()) RAISE_MSG(RSA_ERROR_SIGN_NO_KEY);
  const EVP_MD* md = RsaDigest(compat);
  const std::vector<uint8_t> digest = Digest(md, data, length);
  PkeyCtx c(key.pkey);
  // The modulus size in bytes, e.g. 256 for a 2048-bit key, is the length every "ssh-rsa"
  // signature is brought to.
  const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key.pkey));
  std::vector<uint8_t> sig(modulus);
  size_t sigLength = sig.size();
  if (!c.ctx || EVP_PKEY_sign_init(c.ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(c.ctx, RSA_PKCS1_PADDING) <= 0)
    RAISE_MSG(RSA_ERROR_SIGN_SIGN);
  if (EVP_PKEY_CTX_set_signature_md(c.ctx, md) <= 0) RAISE_MSG(RSA_ERROR_SIGN_EVP, EVP_MD_get_type(md));
  if (EVP_PKEY_sign(c.ctx, sig.data(), &sigLength, digest.data(), digest.size()) <= 0)
    RAISE_MSG(RSA_ERROR_SIGN_SIGN);
  // E.g. a 255-byte result for a 256-byte modulus gets one leading zero below.
  if (sigLength > modulus) RAISE_MSG(RSA_ERROR_SIGN_LEN);
  // A short result is left-padded to the modulus size.
  std::vector<uint8_t> padded(modulus - sigLength, 0);
  padded.insert(padded.end(), sig.begin(), sig.begin() + static_cast<ptrdiff_t>(sigLength));
  return Blob("ssh-rsa", padded.data(), padded.size());
}

int RsaVerify(const SshKey& key, const uint8_t* signature, size_t signatureLength, const uint8_t* data,
              size_t length, uint32_t compat) {
  if (key.pkey == nullptr) RAISE_MSG(RSA_ERROR_VERIFY_NO_KEY);
  // Keys under 768 bits raise instead of verifying.
  const int bits = KeyBits(key);
  if (bits < 768) RAISE_MSG(RSA_ERROR_VERIFY_N_TOO_SMALL, bits);
  SshBuffer b;
  b.Append(signature, signatureLength);
  const std::string name = b.GetString();
  if (name != "ssh-rsa") RAISE_MSG(RSA_ERROR_VERIFY_BAD_TYPE, name.c_str());
  std::string sig = b.GetString();
  // Bytes after the signature string make the whole blob invalid.
  if (b.Length() != 0) RAISE_MSG(RSA_ERROR_VERIFY_REMAINING, static_cast<int>(b.Length()));
  const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key.pkey));
  // A signature longer than the modulus returns 0; a shorter one is left-padded with zeros, e.g.
  // 255 bytes become 256.
  if (sig.size() > modulus) return 0;
  sig.insert(0, modulus - sig.size(), '\0');
  const EVP_MD* md = RsaDigest(compat);
  const std::vector<uint8_t> digest = Digest(md, data, length);
  PkeyCtx c(key.pkey);
  // Verification failure raises with libcrypto's reason, so the function returns 1 on success, 0
  // only for an oversized signature, and raises otherwise.
  if (!c.ctx || EVP_PKEY_verify_init(c.ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(c.ctx, RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(c.ctx, md) <= 0)
    RAISE_MSG(RSA_ERROR_VERIFY_DIGEST);
  ERR_clear_error();
  const int ok = EVP_PKEY_verify(c.ctx, reinterpret_cast<const uint8_t*>(sig.data()), sig.size(), digest.data(),
                                 digest.size());
  if (ok != 1) {
    const unsigned long code = ERR_get_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    RAISE_MSG(RSA_ERROR_VERIFY_VERIFY, reason ? reason : "bad signature");
  }
  return 1;
}

// libcrypto returns a DER sequence of r and s; SSH wants them as two fixed 20-byte big-endian
// halves.
std::string DsaSign(const SshKey& key, const uint8_t* data, size_t length, uint32_t compat) {
  if (key.pkey == nullptr || !key.HasPrivate()) RAISE_MSG(DSA_ERROR_NO_SIGN);
  const std::vector<uint8_t> digest = Digest(EVP_sha1(), data, length);
  PkeyCtx c(key.pkey);
  // The DER form may exceed the plain key size by a few header bytes, so 16 spare bytes are
  // allowed.
  std::vector<uint8_t> der(static_cast<size_t>(EVP_PKEY_get_size(key.pkey)) + 16);
  size_t derLength = der.size();
  if (!c.ctx || EVP_PKEY_sign_init(c.ctx) <= 0 ||
      EVP_PKEY_sign(c.ctx, der.data(), &derLength, digest.data(), digest.size()) <= 0)
    RAISE_MSG(DSA_ERROR_CANNOT_SIGN);
  const uint8_t* p = der.data();
  DSA_SIG* sig = d2i_DSA_SIG(nullptr, &p, static_cast<long>(derLength));
  if (sig == nullptr) RAISE_MSG(DSA_ERROR_CANNOT_SIGN);
  const BIGNUM *r = nullptr, *s = nullptr;
  DSA_SIG_get0(sig, &r, &s);
  // r or s over 20 bytes cannot fit the SSH form and raises.
  const int rl = BN_num_bytes(r), sl = BN_num_bytes(s);
  if (rl > int(kDsaHalf) || sl > int(kDsaHalf)) {
    DSA_SIG_free(sig);
    RAISE_MSG(DSA_ERROR_BAD_SIG_LEN, rl, sl);
  }
  uint8_t value[2 * kDsaHalf] = {};
  // Right-aligns each number in its half, e.g. a 19-byte r starts at offset 1 with one leading
  // zero.
  BN_bn2bin(r, value + kDsaHalf - rl);
  BN_bn2bin(s, value + 2 * kDsaHalf - sl);
  DSA_SIG_free(sig);
  // Servers flagged SSH_BUG_SIGBLOB get the bare 40 bytes with no name wrapper.
  if (compat & SSH_BUG_SIGBLOB) return std::string(reinterpret_cast<char*>(value), sizeof value);
  return Blob("ssh-dss", value, sizeof value);
}

// Returns 1 valid, 0 invalid, -1 on a libcrypto failure; a malformed blob raises.
int DsaVerify(const SshKey& key, const uint8_t* signature, size_t signatureLength, const uint8_t* data,
              size_t length, uint32_t* flags) {
  if (key.pkey == nullptr) RAISE_MSG(DSA_ERROR_NO_DSA_KEY);
  // Old servers send the bare 40 bytes; the form seen decides the flag.
  uint32_t compat = *flags;
  // The flag follows the length seen: exactly 40 bytes is read as the bare form, any other length
  // as the wrapped one, and the caller's flags are updated for later signatures.
  if (!(compat & SSH_BUG_SIGBLOB) && signatureLength == 2 * kDsaHalf) compat |= SSH_BUG_SIGBLOB;
  else if ((compat & SSH_BUG_SIGBLOB) && signatureLength != 2 * kDsaHalf) compat &= ~uint32_t(SSH_BUG_SIGBLOB);
  *flags = compat;
  std::string value;
  if (compat & SSH_BUG_SIGBLOB) {
    value.assign(reinterpret_cast<const char*>(signature), signatureLength);
  } else {
    SshBuffer b;
    b.Append(signature, signatureLength);
    const std::string name = b.GetString();
    if (name != "ssh-dss") RAISE_MSG(DSA_ERROR_UNK_TYPE_VERIFY, name.c_str());
    value = b.GetString();
    if (b.Length() != 0) RAISE_MSG(DSA_ERROR_REMAINING_BYTES_IN_SIGN);
  }
  // Either form must carry exactly 40 bytes of r and s.
  if (value.size() != 2 * kDsaHalf) RAISE_MSG(DSA_ERROR_BAD_SIGBLOB_LEN, static_cast<int>(value.size()));
  const uint8_t* v = reinterpret_cast<const uint8_t*>(value.data());
  DSA_SIG* sig = DSA_SIG_new();
  BIGNUM* r = BN_bin2bn(v, kDsaHalf, nullptr);
  BIGNUM* s = BN_bin2bn(v + kDsaHalf, kDsaHalf, nullptr);
  // On success DSA_SIG_set0 takes over r and s, so only this failure path frees them separately.
  if (!sig || !r || !s || !DSA_SIG_set0(sig, r, s)) {
    DSA_SIG_free(sig);
    BN_free(r);
    BN_free(s);
    return -1;
  }
  uint8_t* der = nullptr;
  // Rebuilds the DER encoding libcrypto's verify expects from the raw halves.
  const int derLength = i2d_DSA_SIG(sig, &der);
  DSA_SIG_free(sig);
  if (derLength <= 0) return -1;
  const std::vector<uint8_t> digest = Digest(EVP_sha1(), data, length);
  PkeyCtx c(key.pkey);
  int result = -1;
  if (c.ctx && EVP_PKEY_verify_init(c.ctx) > 0)
    result = EVP_PKEY_verify(c.ctx, der, static_cast<size_t>(derLength), digest.data(), digest.size());
  OPENSSL_free(der);
  ERR_clear_error();
  // Any libcrypto result other than 1 or 0 is reported as -1.
  return result == 1 ? 1 : result == 0 ? 0 : -1;
}

}  // namespace

// Only RSA and DSA keys sign here; any other type raises.
std::string KeySign(const SshKey& key, const uint8_t* data, size_t length, uint32_t compat) {
  if (key.type == kKeyRsa) return RsaSign(key, data, length, compat);
  if (key.type == kKeyDsa) return DsaSign(key, data, length, compat);
  RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "sign", key.type);
}

int KeyVerify(const SshKey& key, const uint8_t* signature, size_t signatureLength, const uint8_t* data,
              size_t length, uint32_t* compat) {
  // A caller without compat flags gets a local zero word, so DsaVerify always has somewhere to
  // record the form it saw.
  uint32_t none = 0;
  if (compat == nullptr) compat = &none;
  if (key.type == kKeyRsa) return RsaVerify(key, signature, signatureLength, data, length, *compat);
  if (key.type == kKeyDsa) return DsaVerify(key, signature, signatureLength, data, length, compat);
  RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "verify", key.type);
}

int KeyVerifyAs(const SshKey& key, const std::string& algorithm, const uint8_t* signature, size_t signatureLength,
                const uint8_t* data, size_t length, uint32_t* compat) {
  // The legacy names verify only against a key of the same type, returning 0 otherwise; every
  // other algorithm goes to KeyVerifyModern.
  if (algorithm == "ssh-rsa" || algorithm == "ssh-dss") {
    if (KeyTypeFromName(algorithm) != key.type) return 0;
    return KeyVerify(key, signature, signatureLength, data, length, compat);
  }
  try {
    return KeyVerifyModern(key, algorithm, signature, signatureLength, data, length);
  } catch (const TException&) {
    return 0;  // a truncated signature does not verify
  }
}

std::string Ssh1PublicEncrypt(const std::string& in, const SshKey& key) {
  BignumPtr e = KeyNumber(key, OSSL_PKEY_PARAM_RSA_E);
  // The public exponent must have at least two bits and be odd, e.g. 1 and 4 are refused and 65537
  // passes.
  if (!e || BN_num_bits(e.get()) < 2 || !BN_is_odd(e.get())) RAISE_MSG(RSA_ERROR_BAD_EXPONENT);
  PkeyCtx c(key.pkey);
  // Sized to the modulus; PKCS#1 v1.5 padding needs the input at least 11 bytes shorter, or the
  // encrypt call fails and raises.
  std::string out(static_cast<size_t>(EVP_PKEY_get_size(key.pkey)), '\0');
  size_t outLength = out.size();
  if (!c.ctx || EVP_PKEY_encrypt_init(c.ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(c.ctx, RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_encrypt(c.ctx, reinterpret_cast<uint8_t*>(out.data()), &outLength,
                       reinterpret_cast<const uint8_t*>(in.data()), in.size()) <= 0)
    RAISE_MSG(RSA_ERROR_ENCRYPT);
  out.resize(outLength);
  return out;
}

std::string Ssh1PrivateDecrypt(const std::string& in, const SshKey& key) {
  PkeyCtx c(key.pkey);
  // A null key gives an empty buffer and the condition below raises before anything is decrypted.
  std::string out(static_cast<size_t>(key.pkey ? EVP_PKEY_get_size(key.pkey) : 0), '\0');
  size_t outLength = out.size();
  if (!key.pkey || !c.ctx || EVP_PKEY_decrypt_init(c.ctx) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(c.ctx, RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_decrypt(c.ctx, reinterpret_cast<uint8_t*>(out.data()), &outLength,
                       reinterpret_cast<const uint8_t*>(in.data()), in.size()) <= 0)
    RAISE_MSG(RSA_ERROR_DECRYPT);
  out.resize(outLength);
  return out;
}

}  // namespace talvine
