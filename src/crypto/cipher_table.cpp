/*
 * Holds the single static cipher table and answers lookups by index, by case-insensitive name, and
 * by SSH1 number. Each row gives the name, SSH1 number, block size, key length, IV rule, libcrypto
 * algorithm, engine factory and, for authenticated ciphers, tag and IV lengths. Name and number
 * lookups scan the rows in order and return the first match.
 */
#include <strings.h>

#include "crypto/cipher.h"
#include "crypto/cipher_engines.h"

namespace talvine {

namespace {

using R = SshIvRule;

// Order matters: the index is what SSH_CIPHER stores.
const SshCipherRow kCiphers[] = {
    {"none", 0, 8, 0, R::kOptional, "", MakeNoneEngine},
    {"des", 2, 8, 8, R::kOptional, "DES-CBC", MakeEvpEngine},
    {"3des", 3, 8, 16, R::kOptional, "DES-CBC", MakeSsh1TripleDesEngine},
    {"blowfish", 6, 8, 16, R::kOptional, "BF-CBC", MakeSsh1BlowfishEngine},
    {"3des-cbc", kSsh2OnlyCipher, 8, 24, R::kOptional, "DES-EDE3-CBC", MakeEvpEngine},
    {"blowfish-cbc", kSsh2OnlyCipher, 8, 16, R::kOptional, "BF-CBC", MakeBlowfishEngine},
    {"cast128-cbc", kSsh2OnlyCipher, 8, 16, R::kRequiredCast, "CAST5-CBC", MakeEvpEngine},
    {"arcfour", kSsh2OnlyCipher, 8, 16, R::kOptional, "RC4", MakeEvpEngine},
    {"aes128-cbc", kSsh2OnlyCipher, 16, 16, R::kRequiredAes, "AES-128-CBC", MakeEvpEngine},
    {"aes192-cbc", kSsh2OnlyCipher, 16, 24, R::kRequiredAes, "AES-192-CBC", MakeEvpEngine},
    {"aes256-cbc", kSsh2OnlyCipher, 16, 32, R::kRequiredAes, "AES-256-CBC", MakeEvpEngine},
    {"rijndael128-cbc", kSsh2OnlyCipher, 16, 16, R::kRequiredAes, "AES-128-CBC", MakeEvpEngine},
    {"rijndael192-cbc", kSsh2OnlyCipher, 16, 24, R::kRequiredAes, "AES-192-CBC", MakeEvpEngine},
    {"rijndael256-cbc", kSsh2OnlyCipher, 16, 32, R::kRequiredAes, "AES-256-CBC", MakeEvpEngine},
    {"rijndael-cbc@lysator.liu.se", kSsh2OnlyCipher, 16, 32, R::kRequiredAes, "AES-256-CBC", MakeEvpEngine},
    {"aes128-ctr", kSsh2OnlyCipher, 16, 16, R::kRequiredAes, "AES-128-CTR", MakeEvpEngine},
    {"aes192-ctr", kSsh2OnlyCipher, 16, 24, R::kRequiredAes, "AES-192-CTR", MakeEvpEngine},
    {"aes256-ctr", kSsh2OnlyCipher, 16, 32, R::kRequiredAes, "AES-256-CTR", MakeEvpEngine},
    {"aes128-gcm@openssh.com", kSsh2OnlyCipher, 16, 16, R::kRequiredAes, "AES-128-GCM", MakeGcmEngine, 16, 12},
    {"aes256-gcm@openssh.com", kSsh2OnlyCipher, 16, 32, R::kRequiredAes, "AES-256-GCM", MakeGcmEngine, 16, 12},
    {"chacha20-poly1305@openssh.com", kSsh2OnlyCipher, 8, 64, R::kOptional, "ChaCha20", MakeChachaPolyEngine, 16,
     0},
};
// Counted from the array itself, so adding a row needs no other change; with these 21 rows valid
// indexes are 0 to 20.
constexpr int kCipherCount = sizeof kCiphers / sizeof kCiphers[0];

}  // namespace

int SshCipherCount() { return kCipherCount; }

// Does no range check, so `index` must already lie in 0 to SshCipherCount()-1.
const SshCipherRow& SshCipherAt(int index) { return kCiphers[index]; }

// strcasecmp makes "AES128-CTR" match "aes128-ctr" and return 15.
int CipherIndexByName(const std::string& name) {
  for (int i = 0; i < kCipherCount; i++)
    if (strcasecmp(kCiphers[i].name, name.c_str()) == 0) return i;
  return -1;
}

const SshCipherRow* FindCipherByName(const std::string& name) {
  int index = CipherIndexByName(name);
  return index < 0 ? nullptr : &kCiphers[index];
}

const SshCipherRow* CipherByNumber(int ssh1Number) {
  // Many rows share kSsh2OnlyCipher, so it is refused up front rather than matching the first such
  // row. Numbers 0, 2, 3 and 6 find none, des, 3des and blowfish.
  if (ssh1Number == kSsh2OnlyCipher) return nullptr;
  for (const auto& row : kCiphers)
    if (row.ssh1Number == ssh1Number) return &row;
  return nullptr;
}

std::string CipherNameByNumber(int ssh1Number) {
  const SshCipherRow* row = CipherByNumber(ssh1Number);
  return row ? row->name : "<unknown>";
}

// An out-of-range index gives "<unknown>" here and kSsh2OnlyCipher in CipherSsh1Number.
std::string CipherName(int index) {
  return index >= 0 && index < kCipherCount ? kCiphers[index].name : "<unknown>";
}

int CipherSsh1Number(int index) {
  return index >= 0 && index < kCipherCount ? kCiphers[index].ssh1Number : kSsh2OnlyCipher;
}

}  // namespace talvine
