#include "crypto/cipher_engines.h"

#include <cstring>

#include <openssl/evp.h>

#include "crypto/crypto_init.h"
#include "foundation/exception.h"
#include "foundation/secure_bytes.h"

namespace talvine {

namespace {

constexpr int kBlowfishMaxKey = 56;

// One libcrypto cipher context in one direction, without padding.
class EvpPass {
 public:
  EvpPass() = default;
  EvpPass(const EvpPass&) = delete;
  EvpPass& operator=(const EvpPass&) = delete;
  ~EvpPass() { EVP_CIPHER_CTX_free(ctx); }

  bool Ready() const { return ctx != nullptr; }

  void Start(const char* primitive, const uint8_t* key, int keyLength, const uint8_t* iv, bool encrypt) {
    EVP_CIPHER_CTX_free(ctx);
    ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER* cipher = FetchCipher(primitive);
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1;
    EVP_CIPHER_free(cipher);  // the context keeps its own reference
    if (ok && keyLength != EVP_CIPHER_CTX_get_key_length(ctx))
      ok = EVP_CIPHER_CTX_set_key_length(ctx, keyLength) == 1;
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
         EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, encrypt ? 1 : 0) == 1;
    if (!ok) RaiseError("The cryptographic library cannot key the algorithm %s.", primitive);
  }

  void Run(uint8_t* dst, const uint8_t* src, size_t length) {
    int produced = 0;
    if (length && EVP_CipherUpdate(ctx, dst, &produced, src, static_cast<int>(length)) != 1)
      RaiseError("The cryptographic library failed to run a cipher.");
  }

 private:
  EVP_CIPHER_CTX* ctx = nullptr;
};

class NoneEngine : public SshCipherEngine {
 public:
  void Init(const uint8_t*, int, const uint8_t*) override {}
  void Encrypt(uint8_t* dst, const uint8_t* src, size_t length) override { Copy(dst, src, length); }
  void Decrypt(uint8_t* dst, const uint8_t* src, size_t length) override { Copy(dst, src, length); }

 private:
  static void Copy(uint8_t* dst, const uint8_t* src, size_t length) {
    if (dst != src && length) std::memmove(dst, src, length);
  }
};

// Key and IV are kept (wiped on destruction) so that each direction's
// libcrypto context is made on its first use: a context serves one
// direction, and the passes need to know which.
class EvpEngine : public SshCipherEngine {
 public:
  EvpEngine(const SshCipherRow& row, bool takeGivenKeyLength)
      : row(row), takeGivenKeyLength(takeGivenKeyLength) {}

  void Init(const uint8_t* key, int keyLength, const uint8_t* iv) override {
    int used = row.keyLength;
    if (takeGivenKeyLength) used = keyLength < kBlowfishMaxKey ? keyLength : kBlowfishMaxKey;
    this->key.assign(key, key + used);
    this->iv.assign(row.blockSize, 0);
    if (iv) std::memcpy(this->iv.data(), iv, row.blockSize);
  }
  void Encrypt(uint8_t* dst, const uint8_t* src, size_t length) override {
    if (!encrypt.Ready()) encrypt.Start(row.primitive, key.data(), int(key.size()), iv.data(), true);
    encrypt.Run(dst, src, length);
  }
  void Decrypt(uint8_t* dst, const uint8_t* src, size_t length) override {
    if (!decrypt.Ready()) decrypt.Start(row.primitive, key.data(), int(key.size()), iv.data(), false);
    decrypt.Run(dst, src, length);
  }

 private:
  const SshCipherRow& row;
  bool takeGivenKeyLength;
  SshSecureBytes key, iv;
  EvpPass encrypt, decrypt;
};

void SwapWords(uint8_t* dst, const uint8_t* src, size_t length) {
  for (size_t i = 0; i + 4 <= length; i += 4) {
    uint8_t a = src[i], b = src[i + 1], c = src[i + 2], d = src[i + 3];
    dst[i] = d;
    dst[i + 1] = c;
    dst[i + 2] = b;
    dst[i + 3] = a;
  }
}

// SSH1 implementations fed Blowfish little-endian words; swapping every
// word before and after a standard CBC pass gives the same bytes.
class Ssh1BlowfishEngine : public SshCipherEngine {
 public:
  explicit Ssh1BlowfishEngine(const SshCipherRow& row) : inner(row, true) {}
  void Init(const uint8_t* key, int keyLength, const uint8_t* iv) override { inner.Init(key, keyLength, iv); }
  void Encrypt(uint8_t* dst, const uint8_t* src, size_t length) override {
    SwapWords(dst, src, length);
    inner.Encrypt(dst, dst, length);
    SwapWords(dst, dst, length);
  }
  void Decrypt(uint8_t* dst, const uint8_t* src, size_t length) override {
    SwapWords(dst, src, length);
    inner.Decrypt(dst, dst, length);
    SwapWords(dst, dst, length);
  }

 private:
  EvpEngine inner;
};

// SSH1 triple DES is inner-CBC: encrypt with key 1, decrypt with key 2,
// encrypt with key 3, each pass chaining on its own. The first pass starts
// from the second pass's chaining value, and the two stay equal after every
// buffer, so three contexts that keep their own chaining give the same bytes.
class Ssh1TripleDesEngine : public SshCipherEngine {
 public:
  void Init(const uint8_t* key, int keyLength, const uint8_t* iv) override {
    keys.assign(key, key + 16);
    // A 16-byte key reuses its first half as the third key.
    const uint8_t* third = keyLength >= 24 ? key + 16 : key;
    keys.insert(keys.end(), third, third + 8);
    iv3.assign(8, 0);
    if (iv) std::memcpy(iv3.data(), iv, 8);
  }
  void Encrypt(uint8_t* dst, const uint8_t* src, size_t length) override {
    if (!encrypt[0].Ready()) {
      encrypt[0].Start("DES-CBC", Key(0), 8, kZero, true);
      encrypt[1].Start("DES-CBC", Key(1), 8, kZero, false);
      encrypt[2].Start("DES-CBC", Key(2), 8, iv3.data(), true);
    }
    for (auto& pass : encrypt) {
      pass.Run(dst, src, length);
      src = dst;
    }
  }
  void Decrypt(uint8_t* dst, const uint8_t* src, size_t length) override {
    if (!decrypt[0].Ready()) {
      decrypt[0].Start("DES-CBC", Key(2), 8, iv3.data(), false);
      decrypt[1].Start("DES-CBC", Key(1), 8, kZero, true);
      decrypt[2].Start("DES-CBC", Key(0), 8, kZero, false);
    }
    for (auto& pass : decrypt) {
      pass.Run(dst, src, length);
      src = dst;
    }
  }

 private:
  static constexpr uint8_t kZero[8] = {};
  const uint8_t* Key(int n) const { return keys.data() + 8 * n; }

  SshSecureBytes keys, iv3;
  EvpPass encrypt[3], decrypt[3];
};

}  // namespace

std::unique_ptr<SshCipherEngine> MakeNoneEngine(const SshCipherRow&) {
  return std::make_unique<NoneEngine>();
}
std::unique_ptr<SshCipherEngine> MakeEvpEngine(const SshCipherRow& row) {
  return std::make_unique<EvpEngine>(row, false);
}
std::unique_ptr<SshCipherEngine> MakeBlowfishEngine(const SshCipherRow& row) {
  return std::make_unique<EvpEngine>(row, true);
}
std::unique_ptr<SshCipherEngine> MakeSsh1BlowfishEngine(const SshCipherRow& row) {
  return std::make_unique<Ssh1BlowfishEngine>(row);
}
std::unique_ptr<SshCipherEngine> MakeSsh1TripleDesEngine(const SshCipherRow&) {
  return std::make_unique<Ssh1TripleDesEngine>();
}

}  // namespace talvine
