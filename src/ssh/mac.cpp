#include "ssh/mac.h"

#include <strings.h>

#include <algorithm>

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "crypto/crypto_init.h"
#include "foundation/messages.h"

namespace talvine {

namespace {

const SshMacRow kMacs[] = {
    {"hmac-sha1", "SHA1", 20, 20},
    {"hmac-sha1-96", "SHA1", 12, 20},
    {"hmac-md5", "MD5", 16, 16},
    {"hmac-md5-96", "MD5", 12, 16},
    {"hmac-ripemd160", "RIPEMD160", 20, 20},
    {"hmac-sha2-256", "SHA256", 32, 32},
    {"hmac-sha2-512", "SHA512", 64, 64},
    {"hmac-sha2-256-etm@openssh.com", "SHA256", 32, 32, true},
    {"hmac-sha2-512-etm@openssh.com", "SHA512", 64, 64, true},
    {"hmac-sha1-etm@openssh.com", "SHA1", 20, 20, true},
};
constexpr int kMacCount = sizeof kMacs / sizeof kMacs[0];

}  // namespace

int SshMacCount() { return kMacCount; }
const SshMacRow& SshMacAt(int index) { return kMacs[index]; }

const SshMacRow* FindMacByName(const std::string& name) {
  for (const auto& row : kMacs)
    if (strcasecmp(row.name, name.c_str()) == 0) return &row;
  return nullptr;
}

MacContext::~MacContext() { Release(); }

void MacContext::Release() {
  EVP_MAC_CTX_free(ctx);  // clears the keyed state
  ctx = nullptr;
  key.clear();
}

int MacContext::Setup(const std::string& name) {
  const SshMacRow* found = FindMacByName(name);
  if (found == nullptr) return -1;
  Release();
  row = found;
  this->name = found->name;
  return 0;
}

void MacContext::SetKey(const uint8_t* data, size_t length) {
  if (row == nullptr || length == 0) RAISE_MSG(MAC_ERROR_NO_KEY);
  EVP_MAC_CTX_free(ctx);
  key.assign(data, data + length);
  SshCryptoInit();
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  EVP_MAC_free(mac);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(row->digest), 0),
      OSSL_PARAM_construct_end()};
  if (ctx == nullptr || EVP_MAC_init(ctx, key.data(), key.size(), params) != 1)
    RaiseError("The cryptographic library lacks the algorithm %s.", row->name);
}

void MacContext::Compute(uint32_t sequence, const uint8_t* data, size_t length, uint8_t* out) {
  if (ctx == nullptr) RAISE_MSG(MAC_ERROR_NO_KEY);
  if (row->macLength > kMaxMacLength) RAISE_MSG(MAC_ERROR_TOO_LONG);
  uint8_t seq[4] = {uint8_t(sequence >> 24), uint8_t(sequence >> 16), uint8_t(sequence >> 8),
                    uint8_t(sequence)};
  uint8_t full[EVP_MAX_MD_SIZE];
  size_t produced = 0;
  // A null key restarts the HMAC with the key already set.
  bool ok = EVP_MAC_init(ctx, nullptr, 0, nullptr) == 1 && EVP_MAC_update(ctx, seq, 4) == 1 &&
            EVP_MAC_update(ctx, data, length) == 1 &&
            EVP_MAC_final(ctx, full, &produced, sizeof full) == 1;
  if (!ok) RaiseError("The cryptographic library failed to compute %s.", row->name);
  std::copy(full, full + row->macLength, out);
  OPENSSL_cleanse(full, sizeof full);
}

}  // namespace talvine
