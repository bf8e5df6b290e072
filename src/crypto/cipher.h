// The cipher table shared by SSH1 and SSH2 and the per-direction cipher
// context. A row's index is the value of the host option SSH_CIPHER.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace talvine {

// Marks ciphers that SSH1 has no number for.
inline constexpr int kSsh2OnlyCipher = -3;

// One algorithm behind a row: keyed once, then it turns whole blocks, keeping
// its chaining state from one call to the next.
class SshCipherEngine {
 public:
  virtual ~SshCipherEngine() = default;
  // `iv` is null when none is given; the engine then starts from zeros.
  virtual void Init(const uint8_t* key, int keyLength, const uint8_t* iv) = 0;
  virtual void Encrypt(uint8_t* dst, const uint8_t* src, size_t length) = 0;
  virtual void Decrypt(uint8_t* dst, const uint8_t* src, size_t length) = 0;

  // Authenticated ciphers take whole packets instead: `packet` starts with
  // the four length bytes. Seal writes `length` bytes and the tag to `out`;
  // Open checks the tag after `length` bytes of `in` and decrypts, false
  // when the tag is wrong. PacketLength reads the length field.
  virtual void Seal(uint32_t, const uint8_t*, size_t, uint8_t*) {}
  virtual bool Open(uint32_t, const uint8_t*, size_t, uint8_t*) { return false; }
  virtual uint32_t PacketLength(uint32_t, const uint8_t*) { return 0; }
};

enum class SshIvRule { kOptional, kRequiredCast, kRequiredAes };

struct SshCipherRow {
  const char* name;
  int ssh1Number;
  int blockSize;
  int keyLength;
  SshIvRule ivRule;
  const char* primitive;  // libcrypto name of the cipher the engine uses
  std::unique_ptr<SshCipherEngine> (*makeEngine)(const SshCipherRow& row);
  int tagLength = 0;  // authenticated ciphers: no MAC, the tag follows
  int ivLength = 0;   // 0: one block
};

int SshCipherCount();
const SshCipherRow& SshCipherAt(int index);
// Case-insensitive; null / -1 when the name is not in the table.
const SshCipherRow* FindCipherByName(const std::string& name);
int CipherIndexByName(const std::string& name);
const SshCipherRow* CipherByNumber(int ssh1Number);
std::string CipherNameByNumber(int ssh1Number);  // "<unknown>" when none
std::string CipherName(int index);
int CipherSsh1Number(int index);
inline int CipherIvLength(const SshCipherRow& row) { return row.ivLength ? row.ivLength : row.blockSize; }

// Where a cipher's warning (DES, once per process) goes: a connection's
// diagnostics; standard error when empty.
using CipherNoticeSink = std::function<void(const std::string& text)>;

class CipherContext {
 public:
  CipherContext();
  ~CipherContext();
  CipherContext(CipherContext&&) noexcept;
  CipherContext& operator=(CipherContext&&) noexcept;

  const SshCipherRow* Row() const { return row; }
  bool IsNone() const;
  int BlockSize() const { return row->blockSize; }
  int TagLength() const { return row->tagLength; }
  SshCipherEngine& Engine() { return *engine; }

 private:
  friend void CipherInit(CipherContext&, const SshCipherRow&, const uint8_t*, int, const uint8_t*, int,
                         const CipherNoticeSink&);
  friend void CipherEncrypt(CipherContext&, uint8_t*, const uint8_t*, size_t);
  friend void CipherDecrypt(CipherContext&, uint8_t*, const uint8_t*, size_t);

  const SshCipherRow* row;
  std::unique_ptr<SshCipherEngine> engine;
};

// `iv` may be null (ivLength 0) for ciphers that do not need one.
void CipherInit(CipherContext& context, const SshCipherRow& row, const uint8_t* key, int keyLength,
                const uint8_t* iv, int ivLength, const CipherNoticeSink& notice = nullptr);
void CipherEncrypt(CipherContext& context, uint8_t* dst, const uint8_t* src, size_t length);
void CipherDecrypt(CipherContext& context, uint8_t* dst, const uint8_t* src, size_t length);
// SSH1 key files: the MD5 of the passphrase is both key and IV.
void CipherSetKeyFromPassphrase(CipherContext& context, const SshCipherRow& row,
                                const std::string& passphrase);

}  // namespace talvine
