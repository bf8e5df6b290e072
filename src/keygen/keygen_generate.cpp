/*
 * Creates key pairs through OpenSSL's EVP interface. KeyGenerate initialises the crypto layer and
 * dispatches on the type. RSA and RSA1 share one generator with a fixed public exponent. DSA first
 * generates domain parameters and then the key on a second context. Ed25519 and ECDSA use the
 * one-call EVP_PKEY_Q_keygen. Each generator clears the OpenSSL error queue, raises a message on
 * failure, and stores the new EVP_PKEY in the pkey field of an SshKey of the requested type.
 */
#include "keygen/keygen_generate.h"

#include <cstdio>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "crypto/crypto_init.h"
#include "foundation/messages.h"

namespace talvine {

namespace {

// The classic exponent of SSH1 keys, kept for SSH2 RSA keys as well.
constexpr unsigned kRsaExponent = 35;
// ssh-dss signatures carry 160-bit halves, whatever the size of p.
constexpr unsigned kDsaQBits = 160;

struct ContextFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using ContextPtr = std::unique_ptr<EVP_PKEY_CTX, ContextFree>;

// libcrypto reports the search phase in keygen info 0; phases 0 to 3 print ".", "o", "+" and "O",
// any other prints "?". Returning 1 lets generation go on.
int RsaProgress(EVP_PKEY_CTX* ctx) {
  static const char kMarks[] = ".o+O";
  const int phase = EVP_PKEY_CTX_get_keygen_info(ctx, 0);
  std::putchar(phase >= 0 && phase <= 3 ? kMarks[phase] : '?');
  std::fflush(stdout);
  return 1;
}

// Phase 0 prints ".", 1 prints "+", 3 prints a line end, and every other phase prints "*";
// returning 1 lets generation go on.
int DsaProgress(EVP_PKEY_CTX* ctx) {
  const int phase = EVP_PKEY_CTX_get_keygen_info(ctx, 0);
  std::putchar(phase == 0 ? '.' : phase == 1 ? '+' : phase == 3 ? '\n' : '*');
  std::fflush(stdout);
  return 1;
}

SshKeyPtr GenerateRsa(int type, int bits, bool quiet) {
  if (!quiet) std::printf("Generating RSA keys [%d bit]: ", bits);
  std::fflush(stdout);
  ContextPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  BignumPtr exponent(BN_new());
  EVP_PKEY* pkey = nullptr;
  if (!quiet && ctx) EVP_PKEY_CTX_set_cb(ctx.get(), RsaProgress);
  // The && chain stops at the first failing step, and pkey stays null unless the final keygen call
  // succeeded.
  const bool ok = ctx && exponent && BN_set_word(exponent.get(), kRsaExponent) &&
                  EVP_PKEY_keygen_init(ctx.get()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) == 1 &&
                  EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) == 1 &&
                  EVP_PKEY_keygen(ctx.get(), &pkey) == 1;
  // The line end closes the progress line whether or not generation worked.
  if (!quiet) std::printf("\n");
  // Clearing the queue keeps this attempt's errors from surfacing in later OpenSSL calls.
  ERR_clear_error();
  if (!ok) RAISE_MSG(KEY_ERROR_GEN_RSA_PRIVATE);
  SshKeyPtr key = KeyNew(type);
  key->pkey = pkey;
  return key;
}

SshKeyPtr GenerateDsa(int bits, bool quiet) {
  if (!quiet) std::printf("Generating DSA keys [%d bit]: ", bits);
  std::fflush(stdout);
  // DSA needs domain parameters first: `bits` sets the size of p and kDsaQBits the size of q.
  ContextPtr paramCtx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
  EVP_PKEY* params = nullptr;
  if (!quiet && paramCtx) EVP_PKEY_CTX_set_cb(paramCtx.get(), DsaProgress);
  const bool paramsOk = paramCtx && EVP_PKEY_paramgen_init(paramCtx.get()) == 1 &&
                        EVP_PKEY_CTX_set_dsa_paramgen_bits(paramCtx.get(), bits) == 1 &&
                        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(paramCtx.get(), kDsaQBits) == 1 &&
                        EVP_PKEY_paramgen(paramCtx.get(), &params) == 1;
  ERR_clear_error();
  if (!paramsOk) {
    if (!quiet) std::printf("\n");
    RAISE_MSG(KEY_ERROR_GEN_DSA_PRIVATE_PARAMS);
  }
  // A second context built from the generated parameters makes the key itself.
  ContextPtr keyCtx(EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr));
  EVP_PKEY_free(params);
  EVP_PKEY* pkey = nullptr;
  const bool ok = keyCtx && EVP_PKEY_keygen_init(keyCtx.get()) == 1 && EVP_PKEY_keygen(keyCtx.get(), &pkey) == 1;
  ERR_clear_error();
  if (!quiet) std::printf("\n");
  if (!ok) RAISE_MSG(KEY_ERROR_GEN_DSA_PRIVATE_DSA);
  // Separate messages tell apart a failed parameter step, a failed key step, and a key step that
  // reported success but gave no key.
  if (pkey == nullptr) RAISE_MSG(KEY_ERROR_GEN_DSA_PRIVATE_NULL);
  SshKeyPtr key = KeyNew(kKeyDsa);
  key->pkey = pkey;
  return key;
}

SshKeyPtr GenerateCurve(int type) {
  EVP_PKEY* pkey = nullptr;
  if (type == kKeyEd25519) {
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  } else {
    // Any curve type other than P-256 or P-384 is taken as P-521; KeyGenerate only reaches this
    // after IsCurveKeyType.
    const char* curve = type == kKeyEcdsaP256 ? "P-256" : type == kKeyEcdsaP384 ? "P-384" : "P-521";
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
  }
  ERR_clear_error();
  if (pkey == nullptr) RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "generate", type);
  SshKeyPtr key = KeyNew(type);
  key->pkey = pkey;
  return key;
}

}  // namespace

// RSA1 and RSA differ only in the type given to KeyNew; any type not handled here raises
// bad-key-type.
SshKeyPtr KeyGenerate(int type, int bits, bool quiet) {
  SshCryptoInit();
  if (type == kKeyRsa1 || type == kKeyRsa) return GenerateRsa(type, bits, quiet);
  if (type == kKeyDsa) return GenerateDsa(bits, quiet);
  if (IsCurveKeyType(type)) return GenerateCurve(type);
  RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "generate", type);
}

}  // namespace talvine
