// Public key text lines: "bits e n" for RSA1, "name base64-blob" for SSH2.
#include <cctype>
#include <cstring>

#include <openssl/core_names.h>

#include "foundation/messages.h"
#include "ssh/key_encoding.h"
#include "ssh/ssh_key.h"

namespace talvine {

namespace {

void SkipBlanks(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
}

// A decimal number at `p`; null when there is none.
BignumPtr ReadDecimal(const char*& p) {
  // Moves `p` past the digits only on success; on failure the caller's position is past blanks at
  // most.
  SkipBlanks(p);
  size_t n = 0;
  while (std::isdigit(static_cast<unsigned char>(p[n]))) ++n;
  // Far beyond any key size: a garbage line must not cost quadratic time.
  if (n == 0 || n > 5000) return nullptr;
  BIGNUM* value = nullptr;
  const std::string digits(p, n);
  if (BN_dec2bn(&value, digits.c_str()) == 0) return nullptr;
  p += n;
  return BignumPtr(value);
}

// Reads "bits e n" and sets the key from e and n; the bit count is only checked to be non-zero,
// and `cursor` moves only when all three parse.
int ReadRsa1(SshKey& key, const char*& cursor) {
  const char* p = cursor;
  BignumPtr bits = ReadDecimal(p);
  if (!bits || BN_is_zero(bits.get())) return -1;
  BignumPtr e = ReadDecimal(p);
  BignumPtr n = e ? ReadDecimal(p) : nullptr;
  if (!n || !KeySetRsa(key, n.get(), e.get())) return -1;
  cursor = p;
  return 1;
}

std::string Decimal(const BIGNUM* value) {
  char* text = value ? BN_bn2dec(value) : nullptr;
  if (text == nullptr) RAISE_MSG(KEY_ERROR_BN_BN2DEC);
  std::string out(text);
  OPENSSL_free(text);
  return out;
}

}  // namespace

// Returns 1 when a key was read, 0 when the named type differs from a non-unspecified `key.type`,
// and -1 when no known key name leads the text; bad base64 or a bad blob raises.
int KeyRead(SshKey& key, const char*& cursor) {
  if (key.type == kKeyRsa1) return ReadRsa1(key, cursor);
  if (key.type != kKeyRsa && key.type != kKeyDsa && key.type != kKeyUnspec && !IsCurveKeyType(key.type))
    RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "read", key.type);
  const char* p = cursor;
  SkipBlanks(p);
  // The name must be followed by a space character; the blob runs to the next whitespace.
  const char* space = std::strchr(p, ' ');
  if (space == nullptr) return -1;
  const int type = KeyTypeFromName(std::string(p, space));
  if (type == kKeyUnspec) return -1;
  if (key.type != kKeyUnspec && key.type != type) return 0;
  p = space;
  SkipBlanks(p);
  size_t n = 0;
  while (p[n] != '\0' && !std::isspace(static_cast<unsigned char>(p[n]))) ++n;
  const std::string text(p, n);
  std::optional<std::string> blob = Base64Decode(text);
  // Empty or undecodable base64 raises, carrying the text.
  if (!blob || blob->empty()) RAISE_MSG(KEY_ERROR_UUDECODE, text.c_str());
  SshKeyPtr decoded = KeyFromBlob(reinterpret_cast<const uint8_t*>(blob->data()), blob->size());
  if (!decoded) RAISE_MSG(KEY_ERROR_FROM_BLOB);
  if (decoded->type != type) RAISE_MSG(KEY_ERROR_READ_ENCODING);
  // The blob's own type must equal the name's, so a blob cannot claim a different key type than
  // its label.
  key.type = decoded->type;
  std::swap(key.pkey, decoded->pkey);
  // Leaves `cursor` just after the blob, where any comment on the line begins.
  cursor = p + n;
  return 1;
}

std::string KeyToText(const SshKey& key) {
  if (key.type == kKeyRsa1) {
    BignumPtr n = KeyNumber(key, OSSL_PKEY_PARAM_RSA_N), e = KeyNumber(key, OSSL_PKEY_PARAM_RSA_E);
    if (!n || !e) RAISE_MSG(KEY_ERROR_BN_BN2DEC);
    // The first field is the modulus bit count, e.g. "2048 65537 …" for a 2048-bit key with
    // exponent 65537.
    return std::to_string(BN_num_bits(n.get())) + " " + Decimal(e.get()) + " " + Decimal(n.get());
  }
  const std::string blob = KeyToBlob(&key);
  return std::string(KeySshName(key)) + " " +
         Base64Encode(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
}

// Writes no newline; the caller ends the line. A write failure raises for RSA1 keys and returns
// false for others.
bool KeyWrite(const SshKey& key, FILE* file) {
  const std::string text = KeyToText(key);
  if (std::fputs(text.c_str(), file) < 0) {
    if (key.type == kKeyRsa1) RAISE_MSG(KEY_ERROR_RSA_WRITE);
    return false;
  }
  return true;
}

}  // namespace talvine
