#include "ssh/openssh_key_writer.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypto/crypto_init.h"
#include "crypto/random.h"
#include "foundation/messages.h"
#include "foundation/secret.h"
#include "ssh/bcrypt_pbkdf.h"
#include "ssh/curve_keys.h"
#include "ssh/key_encoding.h"
#include "ssh/ssh_buffer.h"

namespace talvine {

namespace {

constexpr char kMagic[] = "openssh-key-v1";  // written with its terminating zero
constexpr uint32_t kRounds = 16;
constexpr size_t kSaltLength = 16;
constexpr size_t kKeyLength = 32, kIvLength = 16, kBlockSize = 16;
constexpr size_t kLineLength = 70;

[[noreturn]] void CannotWrite(const SshKey& key) { RAISE_MSG(AUTHFILE_ERROR_SAVE_PRIVATE_KEY_BAD_TYPE, key.type); }

void PutNumber(SshBuffer& out, const SshKey& key, const char* name) {
  BignumPtr value = KeyNumber(key, name);
  if (!value) CannotWrite(key);
  out.PutBignum2(value.get());
}

// The key's own fields after its type name, in the order OpenSSH reads them.
void PutPrivateKey(SshBuffer& out, const SshKey& key) {
  out.PutString(KeySshName(key));
  if (key.type == kKeyRsa) {
    for (const char* name : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
                             OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PKEY_PARAM_RSA_FACTOR1,
                             OSSL_PKEY_PARAM_RSA_FACTOR2})
      PutNumber(out, key, name);
  } else if (key.type == kKeyDsa) {
    for (const char* name : {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G,
                             OSSL_PKEY_PARAM_PUB_KEY, OSSL_PKEY_PARAM_PRIV_KEY})
      PutNumber(out, key, name);
  } else if (key.type == kKeyEd25519) {
    // The public key, then the 32-byte seed followed by the public key again.
    uint8_t seedAndPublic[64];
    size_t seedLength = 32, publicLength = 32;
    if (EVP_PKEY_get_raw_private_key(key.pkey, seedAndPublic, &seedLength) != 1 || seedLength != 32 ||
        EVP_PKEY_get_raw_public_key(key.pkey, seedAndPublic + 32, &publicLength) != 1 || publicLength != 32) {
      OPENSSL_cleanse(seedAndPublic, sizeof seedAndPublic);
      ERR_clear_error();
      CannotWrite(key);
    }
    out.PutBytes(seedAndPublic + 32, 32);
    out.PutBytes(seedAndPublic, sizeof seedAndPublic);
    OPENSSL_cleanse(seedAndPublic, sizeof seedAndPublic);
  } else if (IsCurveKeyType(key.type)) {
    CurveKeyPutBlob(key, out);  // the curve's name and the public point
    PutNumber(out, key, OSSL_PKEY_PARAM_PRIV_KEY);
  } else {
    CannotWrite(key);
  }
}

bool Encrypt(const uint8_t* keyAndIv, uint8_t* data, size_t length) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int outLength = 0;
  const bool ok = cipher && ctx && EVP_EncryptInit_ex2(ctx, cipher, keyAndIv, keyAndIv + kKeyLength, nullptr) == 1 &&
                  EVP_EncryptUpdate(ctx, data, &outLength, data, static_cast<int>(length)) == 1 &&
                  static_cast<size_t>(outLength) == length;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  ERR_clear_error();
  return ok;
}

}  // namespace

SshSecureBytes OpenSshKeyText(const SshKey& key, const std::string& passphrase, const std::string& comment) {
  SshCryptoInit();
  if (key.pkey == nullptr || !key.HasPrivate()) CannotWrite(key);
  const bool encrypt = !passphrase.empty();

  SshBuffer secret;
  const uint32_t check = RandomUint32();
  secret.PutUint32(check);
  secret.PutUint32(check);
  PutPrivateKey(secret, key);
  secret.PutString(comment);
  for (uint8_t pad = 1; secret.Length() % kBlockSize != 0; ++pad) secret.PutByte(pad);

  SshBuffer kdfOptions;
  if (encrypt) {
    uint8_t salt[kSaltLength];
    RandomBytes(salt, sizeof salt);
    kdfOptions.PutBytes(salt, sizeof salt);
    kdfOptions.PutUint32(kRounds);
    SshSecureBytes keyAndIv(kKeyLength + kIvLength);
    const bool ok = BcryptPbkdf(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(), salt,
                                sizeof salt, keyAndIv.data(), keyAndIv.size(), kRounds) &&
                    Encrypt(keyAndIv.data(), secret.MutableData(), secret.Length());
    if (!ok) {
      secret.Wipe();
      RAISE_MSG(AUTHFILE_ERROR_FDOPEN);
    }
  }

  SshBuffer file;
  file.PutRaw(kMagic, sizeof kMagic);
  file.PutString(encrypt ? "aes256-ctr" : "none");
  file.PutString(encrypt ? "bcrypt" : "none");
  file.PutBytes(kdfOptions.Data(), kdfOptions.Length());
  file.PutUint32(1);
  const std::string publicBlob = KeyToBlob(&key);
  file.PutString(publicBlob);
  file.PutBytes(secret.Data(), secret.Length());
  secret.Wipe();

  std::string base64 = Base64Encode(file.Data(), file.Length());
  file.Wipe();
  SshSecureBytes text;
  auto append = [&text](std::string_view s) { text.insert(text.end(), s.begin(), s.end()); };
  append("-----BEGIN OPENSSH PRIVATE KEY-----\n");
  for (size_t i = 0; i < base64.size(); i += kLineLength) {
    append(std::string_view(base64).substr(i, kLineLength));
    append("\n");
  }
  append("-----END OPENSSH PRIVATE KEY-----\n");
  WipeSecretText(base64);
  return text;
}

}  // namespace talvine
