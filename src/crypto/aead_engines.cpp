// The authenticated ciphers of the cipher table: AES-GCM and
// ChaCha20-Poly1305 as OpenSSH defines them for SSH packets.
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "crypto/cipher_engines.h"
#include "crypto/crypto_init.h"
#include "foundation/exception.h"
#include "foundation/secure_bytes.h"

namespace talvine {

namespace {

// Both authenticated engines use a 16-byte tag, which sits right after the `length` packet bytes:
// Seal writes it there and Open reads it from there.
constexpr size_t kTag = 16;

// Every libcrypto failure in this file ends here and raises an error naming the cipher, so no
// engine method returns after a failed library call.
[[noreturn]] void CryptoFailed(const char* what) {
  RaiseError("The cryptographic library failed to run %s.", what);
}

// Owns one EVP_CIPHER_CTX and frees it on destruction; `ctx` is null if allocation failed, which
// the engines test before keying.
struct CipherCtx {
  CipherCtx() : ctx(EVP_CIPHER_CTX_new()) {}
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  EVP_CIPHER_CTX* ctx;
};

class GcmEngine : public SshCipherEngine {
 public:
  explicit GcmEngine(const SshCipherRow& row) : row(row) {}

  // Keeps row.keyLength key bytes and a 12-byte IV, ignoring the given key length; a null `iv`
  // leaves the IV all zeros. The libcrypto contexts are keyed later, in Start.
  void Init(const uint8_t* key, int, const uint8_t* iv) override {
    this->key.assign(key, key + row.keyLength);
    std::memset(this->iv, 0, sizeof this->iv);
    if (iv) std::memcpy(this->iv, iv, sizeof this->iv);
  }
  // GCM only works on whole packets through Seal and Open, so the block-wise calls raise.
  void Encrypt(uint8_t*, const uint8_t*, size_t) override { CryptoFailed(row.name); }
  void Decrypt(uint8_t*, const uint8_t*, size_t) override { CryptoFailed(row.name); }

  // Under GCM the length field is sent unencrypted as additional data, so it is read big-endian as
  // it is; bytes 00 00 01 0c give 268.
  uint32_t PacketLength(uint32_t, const uint8_t* in) override {
    return uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
  }

  // Copies the four length bytes to `out` unencrypted and feeds them as additional data (null
  // output). It then encrypts the remaining length-4 bytes and writes the tag at out+length.
  // Advancing the IV afterwards gives the next packet a fresh nonce.
  void Seal(uint32_t, const uint8_t* packet, size_t length, uint8_t* out) override {
    EVP_CIPHER_CTX* ctx = Start(true);
    int n = 0;
    std::memcpy(out, packet, 4);
    bool ok = EVP_EncryptUpdate(ctx, nullptr, &n, packet, 4) == 1 &&
              EVP_EncryptUpdate(ctx, out + 4, &n, packet + 4, int(length - 4)) == 1 &&
              EVP_EncryptFinal_ex(ctx, out + length, &n) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, int(kTag), out + length) == 1;
    if (!ok) CryptoFailed(row.name);
    NextIv();
  }

  // The expected tag is set before Final, and Final fails when it does not match. The IV advances
  // only on success, so a rejected packet leaves the counter where it was; `out` may already hold
  // decrypted bytes when false is returned.
  bool Open(uint32_t, const uint8_t* in, size_t length, uint8_t* out) override {
    EVP_CIPHER_CTX* ctx = Start(false);
    int n = 0;
    std::memcpy(out, in, 4);
    bool ok = EVP_DecryptUpdate(ctx, nullptr, &n, in, 4) == 1 &&
              EVP_DecryptUpdate(ctx, out + 4, &n, in + 4, int(length - 4)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, int(kTag), const_cast<uint8_t*>(in + length)) == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx, out + length, &n) == 1;
    if (ok) NextIv();
    return ok;
  }

 private:
  // The first call per direction fetches the cipher, sets a 12-byte IV length and loads the key.
  // Every call reloads the current IV, which restarts GCM for a new packet. `keyed` is indexed by
  // the bool: 1 for sealing, 0 for opening.
  EVP_CIPHER_CTX* Start(bool encrypt) {
    CipherCtx& c = encrypt ? sealer : opener;
    if (!keyed[encrypt]) {
      EVP_CIPHER* cipher = FetchCipher(row.primitive);
      bool ok = c.ctx && EVP_CipherInit_ex(c.ctx, cipher, nullptr, nullptr, nullptr, encrypt) == 1 &&
                EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_SET_IVLEN, sizeof iv, nullptr) == 1 &&
                EVP_CipherInit_ex(c.ctx, nullptr, nullptr, key.data(), nullptr, encrypt) == 1;
      EVP_CIPHER_free(cipher);
      if (!ok) CryptoFailed(row.name);
      keyed[encrypt] = true;
    }
    if (EVP_CipherInit_ex(c.ctx, nullptr, nullptr, nullptr, iv, encrypt) != 1) CryptoFailed(row.name);
    return c.ctx;
  }
  // The invocation counter: the IV's last eight bytes, big-endian.
  void NextIv() {
    // Adds one with carry from byte 11 down to byte 4, so ...00 ff becomes ...01 00; bytes 0 to 3
    // never change.
    for (int i = 11; i >= 4; --i)
      if (++iv[i] != 0) break;
  }

  const SshCipherRow& row;
  SshSecureBytes key;
  uint8_t iv[12] = {};
  bool keyed[2] = {false, false};
  CipherCtx sealer, opener;
};

class ChachaPolyEngine : public SshCipherEngine {
 public:
  ~ChachaPolyEngine() override {
    EVP_MAC_CTX_free(poly);
  }
  // The 64-byte key is split: bytes 0 to 31 key the main context and bytes 32 to 63 the header
  // context. ChaCha20 XORs a keystream, so encrypt-mode contexts also decrypt. The Poly1305
  // context is made once here and keyed again for each packet in Tag.
  void Init(const uint8_t* key, int, const uint8_t*) override {
    EVP_CIPHER* cipher = FetchCipher("ChaCha20");
    bool ok = main.ctx && header.ctx &&
              EVP_EncryptInit_ex(main.ctx, cipher, nullptr, key, nullptr) == 1 &&
              EVP_EncryptInit_ex(header.ctx, cipher, nullptr, key + 32, nullptr) == 1;
    EVP_CIPHER_free(cipher);
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    poly = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    EVP_MAC_free(mac);
    if (!ok || poly == nullptr) CryptoFailed("chacha20-poly1305");
  }
  void Encrypt(uint8_t*, const uint8_t*, size_t) override { CryptoFailed("chacha20-poly1305"); }
  void Decrypt(uint8_t*, const uint8_t*, size_t) override { CryptoFailed("chacha20-poly1305"); }

  // Decrypts only the four length bytes with the header key at counter 0, before any tag check, so
  // the reader learns how many bytes to wait for.
  uint32_t PacketLength(uint32_t sequence, const uint8_t* in) override {
    uint8_t plain[4];
    Run(header, sequence, 0, plain, in, 4);
    return uint32_t(plain[0]) << 24 | uint32_t(plain[1]) << 16 | uint32_t(plain[2]) << 8 | plain[3];
  }

  // Block 0 of the main stream is kept for the Poly1305 key, so the payload starts at counter 1.
  // The tag covers the ciphertext including the encrypted length.
  void Seal(uint32_t sequence, const uint8_t* packet, size_t length, uint8_t* out) override {
    Run(header, sequence, 0, out, packet, 4);
    Run(main, sequence, 1, out + 4, packet + 4, length - 4);
    Tag(sequence, out, length, out + length);
  }

  // Authenticates before decrypting, with a constant-time compare; on a wrong tag `out` is left
  // untouched.
  bool Open(uint32_t sequence, const uint8_t* in, size_t length, uint8_t* out) override {
    uint8_t tag[kTag];
    Tag(sequence, in, length, tag);
    const bool ok = CRYPTO_memcmp(tag, in + length, kTag) == 0;
    if (!ok) return false;
    Run(header, sequence, 0, out, in, 4);
    Run(main, sequence, 1, out + 4, in + 4, length - 4);
    return true;
  }

 private:
  // libcrypto's IV is a 32-bit little-endian block counter and a 96-bit
  // nonce; the original cipher's 64-bit counter and 64-bit nonce (the
  // sequence number) fit it while the counter stays below 2^32.
  void Run(CipherCtx& c, uint32_t sequence, uint8_t counter, uint8_t* dst, const uint8_t* src, size_t length) {
    // For sequence 5 and counter 1, this is 01 followed by eleven zero bytes and then 00 00 00 05.
    // Initialising with a null key keeps the key and only resets the stream position.
    uint8_t iv[16] = {counter, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      uint8_t(sequence >> 24), uint8_t(sequence >> 16), uint8_t(sequence >> 8), uint8_t(sequence)};
    int n = 0;
    if (EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, nullptr, iv) != 1 ||
        (length && EVP_EncryptUpdate(c.ctx, dst, &n, src, int(length)) != 1))
      CryptoFailed("chacha20-poly1305");
  }
  // Poly1305 keyed with the first 32 bytes of the main stream's block 0.
  void Tag(uint32_t sequence, const uint8_t* data, size_t length, uint8_t* out) {
    // Encrypting 32 zero bytes yields the raw keystream of main block 0, which becomes the
    // one-time Poly1305 key; it is wiped after use, even on failure.
    static constexpr uint8_t kZero[32] = {};
    uint8_t polyKey[32];
    Run(main, sequence, 0, polyKey, kZero, sizeof polyKey);
    size_t produced = 0;
    bool ok = EVP_MAC_init(poly, polyKey, sizeof polyKey, nullptr) == 1 && EVP_MAC_update(poly, data, length) == 1 &&
              EVP_MAC_final(poly, out, &produced, kTag) == 1;
    OPENSSL_cleanse(polyKey, sizeof polyKey);
    if (!ok) CryptoFailed("chacha20-poly1305");
  }

  CipherCtx main, header;
  EVP_MAC_CTX* poly = nullptr;
};

}  // namespace

std::unique_ptr<SshCipherEngine> MakeGcmEngine(const SshCipherRow& row) {
  // The crypto library is initialised before any engine can fetch a cipher.
  SshCryptoInit();
  return std::make_unique<GcmEngine>(row);
}

// ChaCha20-Poly1305 takes nothing from the row: its key split and nonce layout are fixed in the
// engine.
std::unique_ptr<SshCipherEngine> MakeChachaPolyEngine(const SshCipherRow&) {
  SshCryptoInit();
  return std::make_unique<ChachaPolyEngine>();
}

}  // namespace talvine
