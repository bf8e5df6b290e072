/*
 * Ties cipher table rows to live engines for one direction of traffic. A default context uses row
 * 0, and IsNone tests for that row's address. CipherInit checks key and IV lengths against the
 * chosen row, then builds and keys a new engine before installing it. As a result, a raised error
 * leaves the previous row and engine in place. Encrypt and Decrypt insist on whole blocks before
 * handing buffers to the engine.
 */
#include "crypto/cipher.h"

#include <cstdio>
#include <mutex>

#include <openssl/evp.h>

#include "foundation/messages.h"
#include "foundation/secure_bytes.h"

namespace talvine {

namespace {

// call_once makes only the first DES use in the process print the warning, to that caller's sink
// or, if the sink is empty, to standard error.
void ShowDesNoticeOnce(const CipherNoticeSink& notice) {
  static std::once_flag once;
  std::call_once(once, [&] {
    const char* text = "Warning: use of DES is strongly discouraged due to cryptographic weaknesses";
    if (notice)
      notice(text);
    else
      std::fprintf(stderr, "%s\n", text);
  });
}

}  // namespace

CipherContext::CipherContext() : row(&SshCipherAt(0)), engine(row->makeEngine(*row)) {}
CipherContext::~CipherContext() = default;
CipherContext::CipherContext(CipherContext&&) noexcept = default;
CipherContext& CipherContext::operator=(CipherContext&&) noexcept = default;

bool CipherContext::IsNone() const { return row == &SshCipherAt(0); }

void CipherInit(CipherContext& context, const SshCipherRow& row, const uint8_t* key, int keyLength,
                const uint8_t* iv, int ivLength, const CipherNoticeSink& notice) {
  if (keyLength < row.keyLength) RAISE_MSG(CIPHER_ERROR_SET_KEY, keyLength, row.name);
  if (iv != nullptr && ivLength < CipherIvLength(row)) RAISE_MSG(CIPHER_ERROR_SET_KEY_IV, ivLength, row.name);
  if (iv == nullptr && row.ivRule == SshIvRule::kRequiredCast) RAISE_MSG(CIPHER_ERROR_NO_IV);
  if (iv == nullptr && row.ivRule == SshIvRule::kRequiredAes) RAISE_MSG(CIPHET_ERROR_NO_IV);
  // SSH1 number 2 is the "des" row of the table.
  if (row.ssh1Number == 2) ShowDesNoticeOnce(notice);
  auto engine = row.makeEngine(row);
  engine->Init(key, keyLength, iv);
  context.engine = std::move(engine);
  context.row = &row;
}

void CipherEncrypt(CipherContext& context, uint8_t* dst, const uint8_t* src, size_t length) {
  // Length must be a multiple of the row's block size: with 16-byte blocks, 48 passes and 40
  // raises. Zero passes.
  if (length % context.row->blockSize) RAISE_MSG(CIPHER_ERROR_ENC_LEN, static_cast<int>(length));
  context.engine->Encrypt(dst, src, length);
}

void CipherDecrypt(CipherContext& context, uint8_t* dst, const uint8_t* src, size_t length) {
  if (length % context.row->blockSize) RAISE_MSG(CIPHER_ERROR_DEC_LEN, static_cast<int>(length));
  context.engine->Decrypt(dst, src, length);
}

// MD5 gives 16 bytes, used as both key and IV. Rows needing a longer key, such as 24 bytes, fail
// CipherInit's key-length check.
void CipherSetKeyFromPassphrase(CipherContext& context, const SshCipherRow& row,
                                const std::string& passphrase) {
  SshSecureBytes digest(EVP_MAX_MD_SIZE);
  unsigned length = 0;
  EVP_Digest(passphrase.data(), passphrase.size(), digest.data(), &length, EVP_md5(), nullptr);
  CipherInit(context, row, digest.data(), static_cast<int>(length), digest.data(), static_cast<int>(length));
}

}  // namespace talvine
