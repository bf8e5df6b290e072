#include "ssh/openssh_key_file.h"

#include <cstring>
#include <string_view>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypto/crypto_init.h"
#include "foundation/messages.h"
#include "foundation/secure_bytes.h"
#include "ssh/bcrypt_pbkdf.h"
#include "ssh/curve_keys.h"
#include "ssh/key_encoding.h"
#include "ssh/ssh_buffer.h"

namespace talvine {

namespace {

constexpr char kBegin[] = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr char kEnd[] = "-----END OPENSSH PRIVATE KEY-----";
constexpr char kMagic[] = "openssh-key-v1";  // with its terminating zero
// ssh-keygen uses 16; a file asking for far more would hold the session
// for hours.
constexpr uint32_t kMaxRounds = 100000;

struct KeyCipherRow {
  const char* name;
  const char* evpName;
  size_t keyLength;
  size_t ivLength;
  size_t blockSize;
};

const KeyCipherRow kKeyCiphers[] = {
    {"none", nullptr, 0, 0, 8},
    {"aes256-ctr", "AES-256-CTR", 32, 16, 16},
    {"aes192-ctr", "AES-192-CTR", 24, 16, 16},
    {"aes128-ctr", "AES-128-CTR", 16, 16, 16},
    {"aes256-cbc", "AES-256-CBC", 32, 16, 16},
    {"aes192-cbc", "AES-192-CBC", 24, 16, 16},
    {"aes128-cbc", "AES-128-CBC", 16, 16, 16},
};

[[noreturn]] void Malformed(const char* what) { RAISE_MSG(OPENSSH_KEY_ERROR_FORMAT, what); }

// The base64 between the armour lines, decoded.
SshSecureBytes Unarmour(const uint8_t* text, size_t length) {
  const std::string_view all(reinterpret_cast<const char*>(text), length);
  const size_t begin = all.find(kBegin);
  if (begin == std::string_view::npos) Malformed("no BEGIN line");
  const size_t body = begin + sizeof kBegin - 1;
  const size_t end = all.find(kEnd, body);
  if (end == std::string_view::npos) Malformed("no END line");
  std::string base64;
  base64.reserve(end - body);
  for (size_t i = body; i < end; ++i)
    if (all[i] != '\r' && all[i] != '\n' && all[i] != ' ' && all[i] != '\t') base64 += all[i];
  std::optional<std::string> decoded = Base64Decode(base64);
  OPENSSL_cleanse(base64.data(), base64.size());
  if (!decoded) Malformed("bad base64");
  SshSecureBytes bytes(decoded->begin(), decoded->end());
  OPENSSL_cleanse(decoded->data(), decoded->size());
  return bytes;
}

bool Decrypt(const KeyCipherRow& row, const uint8_t* keyAndIv, SshSecureBytes& data) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, row.evpName, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int outLength = 0;
  bool ok = cipher && ctx && EVP_DecryptInit_ex2(ctx, cipher, keyAndIv, keyAndIv + row.keyLength, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_DecryptUpdate(ctx, data.data(), &outLength, data.data(), static_cast<int>(data.size())) == 1 &&
            static_cast<size_t>(outLength) == data.size();
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  ERR_clear_error();
  return ok;
}

BignumPtr GetNumber(SshBuffer& in) {
  BignumPtr value(BN_secure_new());
  if (!value) Malformed("out of memory");
  in.GetBignum2(value.get());
  return value;
}

// The key's own fields after its type name, as ssh-keygen writes them.
SshKeyPtr ReadPrivateKey(SshBuffer& in) {
  const std::string typeName(in.GetStringView());
  const int type = KeyTypeFromName(typeName);
  if (type != kKeyRsa && type != kKeyDsa && !IsCurveKeyType(type) ) RAISE_MSG(OPENSSH_KEY_ERROR_TYPE, typeName.c_str());
  SshKeyPtr key = KeyNew(type);
  bool ok = false;
  if (type == kKeyEd25519) {
    const std::string_view publicKey = in.GetStringView();
    const std::string_view secret = in.GetStringView();
    // The secret is the 32-byte seed followed by the public key.
    ok = publicKey.size() == 32 && secret.size() == 64 && secret.substr(32) == publicKey &&
         CurveKeySetEd25519Private(*key, reinterpret_cast<const uint8_t*>(secret.data()), 32);
  } else if (IsCurveKeyType(type)) {
    const std::string identifier(in.GetStringView());
    const std::string point(in.GetStringView());
    BignumPtr scalar = GetNumber(in);
    ok = typeName.size() > identifier.size() && typeName.ends_with("-" + identifier) &&
         CurveKeySetEcdsaPrivate(*key, point, scalar.get());
  } else if (type == kKeyRsa) {
    BignumPtr n = GetNumber(in), e = GetNumber(in), d = GetNumber(in), iqmp = GetNumber(in), p = GetNumber(in),
              q = GetNumber(in);
    ok = !BN_is_zero(p.get()) && !BN_is_zero(q.get()) &&
         KeySetRsa(*key, n.get(), e.get(), d.get(), p.get(), q.get(), iqmp.get());
  } else {
    BignumPtr p = GetNumber(in), q = GetNumber(in), g = GetNumber(in), y = GetNumber(in), x = GetNumber(in);
    ok = KeySetDsa(*key, p.get(), q.get(), g.get(), y.get(), x.get());
  }
  if (!ok) Malformed("the key's numbers do not form a key");
  return key;
}

}  // namespace

bool IsOpenSshKeyText(const uint8_t* bytes, size_t length) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), length);
  return text.find(kBegin) != std::string_view::npos;
}

OpenSshKeyResult LoadOpenSshKey(const uint8_t* text, size_t length, const std::string& passphrase, SshKeyPtr* key,
                                std::string* comment) {
  SshCryptoInit();
  SshSecureBytes bytes = Unarmour(text, length);
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    Malformed("no openssh-key-v1 magic");
  SshBuffer in;
  in.Append(bytes.data() + sizeof kMagic, bytes.size() - sizeof kMagic);
  const std::string cipherName(in.GetStringView());
  const std::string kdfName(in.GetStringView());
  const std::string kdfOptions(in.GetStringView());
  const uint32_t count = in.GetUint32();
  if (count != 1) Malformed("not one key");
  const std::string publicBlob(in.GetStringView());
  SshSecureBytes data;
  {
    const std::string_view section = in.GetStringView();
    data.assign(section.begin(), section.end());
  }
  if (in.Length() != 0) Malformed("bytes after the keys");

  const KeyCipherRow* row = nullptr;
  for (const KeyCipherRow& r : kKeyCiphers)
    if (cipherName == r.name) row = &r;
  if (row == nullptr) RAISE_MSG(OPENSSH_KEY_ERROR_CIPHER, cipherName.c_str());
  if (data.size() % row->blockSize != 0) Malformed("private section not a whole number of blocks");
  const bool encrypted = row->evpName != nullptr;
  if (!encrypted) {
    if (kdfName != "none" || !kdfOptions.empty()) Malformed("a KDF without a cipher");
  } else {
    if (kdfName != "bcrypt") RAISE_MSG(OPENSSH_KEY_ERROR_KDF, kdfName.c_str());
    SshBuffer options;
    options.Append(kdfOptions.data(), kdfOptions.size());
    const std::string salt(options.GetStringView());
    const uint32_t rounds = options.GetUint32();
    if (options.Length() != 0 || salt.empty()) Malformed("bad KDF options");
    if (rounds < 1 || rounds > kMaxRounds) Malformed("KDF rounds out of range");
    if (passphrase.empty()) return OpenSshKeyResult::kNeedPassphrase;
    SshSecureBytes keyAndIv(row->keyLength + row->ivLength);
    if (!BcryptPbkdf(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(),
                     reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), keyAndIv.data(), keyAndIv.size(),
                     rounds) ||
        !Decrypt(*row, keyAndIv.data(), data))
      Malformed("cannot decrypt");
  }

  SshBuffer secret;
  secret.Append(data.data(), data.size());
  const uint32_t check1 = secret.GetUint32(), check2 = secret.GetUint32();
  if (check1 != check2) {
    // With a cipher, the usual cause is a wrong pass-phrase.
    if (encrypted) return OpenSshKeyResult::kWrongPassphrase;
    Malformed("check numbers differ");
  }
  SshKeyPtr loaded = ReadPrivateKey(secret);
  std::string ownComment(secret.GetStringView());
  // What is left is the padding 1, 2, 3...
  for (uint8_t expected = 1; secret.Length() > 0; ++expected)
    if (secret.GetByte() != expected) Malformed("bad padding");
  if (KeyToBlob(loaded.get()) != publicBlob) Malformed("the public key does not match the private key");
  if (comment) *comment = ownComment;
  *key = std::move(loaded);
  return OpenSshKeyResult::kLoaded;
}

}  // namespace talvine
