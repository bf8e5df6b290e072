// The SSH2 MAC table and the per-direction MAC context (HMAC over the
// sequence number and the packet).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <openssl/evp.h>

#include "foundation/secure_bytes.h"

namespace talvine {

struct SshMacRow {
  const char* name;
  const char* digest;  // libcrypto digest name
  int macLength;       // bytes sent on the wire
  int digestLength;    // the natural key length
  bool etm = false;    // encrypt-then-MAC: over the length and the ciphertext
};

int SshMacCount();
const SshMacRow& SshMacAt(int index);
const SshMacRow* FindMacByName(const std::string& name);

class MacContext {
 public:
  static constexpr int kMaxMacLength = 64;

  MacContext() = default;
  ~MacContext();
  MacContext(const MacContext&) = delete;
  MacContext& operator=(const MacContext&) = delete;

  // 0, or -1 for a name outside the table.
  int Setup(const std::string& name);
  void SetKey(const uint8_t* key, size_t length);

  const SshMacRow* Row() const { return row; }
  const std::string& Name() const { return name; }
  int Length() const { return row ? row->macLength : 0; }
  bool enabled = false;

  // Writes Length() bytes to `out`.
  void Compute(uint32_t sequence, const uint8_t* data, size_t length, uint8_t* out);

 private:
  void Release();

  const SshMacRow* row = nullptr;
  std::string name;
  SshSecureBytes key;
  EVP_MAC_CTX* ctx = nullptr;
};

inline int MacSetup(MacContext& context, const std::string& name) { return context.Setup(name); }
inline void MacCompute(MacContext& context, uint32_t sequence, const uint8_t* data, size_t length,
                       uint8_t* out) {
  context.Compute(sequence, data, length, out);
}

}  // namespace talvine
