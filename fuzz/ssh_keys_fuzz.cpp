// Key blobs, public key text lines, known-hosts files, private key files,
// and the key tool's SSH2 key files (public, and the private blob of other
// SSH2 implementations) and key-line files, as a hostile server or a
// damaged file presents them: each decodes, says "no key" or raises, and
// never reads outside its data.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <openssl/crypto.h>

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "keygen/keygen_convert.h"
#include "keygen/keygen_fingerprint.h"
#include "ssh/key_file.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_key.h"

using namespace talvine;

namespace {

std::string scratch;
SshKeyPtr hostKeys[2];

BIGNUM* Number(unsigned long value) {
  BIGNUM* b = BN_new();
  BN_set_word(b, value);
  return b;
}

void WriteScratch(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(scratch.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libcrypto's clean-up at exit would strand what the keys kept here still
  // refer to, which the leak check then reports.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  LoadCatalogue("TAEng.lng");
  // The key tool prints what it reads; the fuzzer needs none of it.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  scratch = "/tmp/fuzz_ssh_keys." + std::to_string(getpid());
  BIGNUM *n = Number(3233), *e = Number(17), *p = Number(23), *q = Number(11), *g = Number(4), *y = Number(9);
  hostKeys[0] = KeyNew(kKeyRsa);
  KeySetRsa(*hostKeys[0], n, e);
  hostKeys[1] = KeyNew(kKeyDsa);
  KeySetDsa(*hostKeys[1], p, q, g, y);
  for (BIGNUM* b : {n, e, p, q, g, y}) BN_free(b);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 6;
  ++data;
  --size;
  try {
    switch (mode) {
      case 0: {
        SshKeyPtr key = KeyFromBlob(data, size);
        if (key) {
          const std::string blob = KeyToBlob(key.get());
          KeyFingerprint(*key, kDigestSha1, kDigestBubbleBabble);
          KeyToText(*key);
          (void)blob;
        }
        break;
      }
      case 1: {
        const std::string text(reinterpret_cast<const char*>(data), size);
        for (int type : {kKeyUnspec, kKeyRsa1, kKeyDsa}) {
          SshKeyPtr key = KeyNew(type);
          const char* cursor = text.c_str();
          try {
            if (KeyRead(*key, cursor) == 1 && (cursor < text.c_str() || cursor > text.c_str() + text.size()))
              __builtin_trap();
          } catch (const TException&) {
          }
        }
        break;
      }
      case 2:
        WriteScratch(data, size);
        for (const char* host : {"host", "HOST.example.org", "10.0.0.1", "[host]:2222"}) {
          HostKeyTypesInFile(scratch, host);
          for (const SshKeyPtr& key : hostKeys) {
            try {
              CheckHostInFile(scratch, host, key.get(), nullptr);
            } catch (const TException&) {
            }
          }
        }
        break;
      case 3:
        WriteScratch(data, size);
        LoadAnyPrivateKey(scratch, "phrase");
        LoadPublicKey(scratch, nullptr);
        break;
      case 4: {
        FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (in == nullptr) break;
        KeygenImportStream(in);
        std::fclose(in);
        break;
      }
      case 5:
        WriteScratch(data, size);
        KeygenPrintFingerprints(scratch, size % 2 == 0);
        break;
    }
  } catch (const TException&) {
  }
  return 0;
}
