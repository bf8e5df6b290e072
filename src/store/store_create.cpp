#include "store/store_create.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "foundation/messages.h"
#include "store/encrypted_store.h"

namespace talvine {

void CreateStoreFile(const std::string& path, const std::string& password, const std::string& cipher) {
  if (!IsStoreBlockCipher(cipher) || cipher.size() >= kStoreCipherNameSize) RAISE_MSG(EFS_ERROR_CIPHER);
  uint8_t raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) RaiseError("CreateStoreFile. No random bytes.");
  static const char kHex[] = "0123456789abcdef";
  SshSecureBytes dataKey;
  for (uint8_t b : raw) {
    dataKey.push_back(static_cast<uint8_t>(kHex[b >> 4]));
    dataKey.push_back(static_cast<uint8_t>(kHex[b & 15]));
  }
  OPENSSL_cleanse(raw, sizeof raw);
  SshSecureBytes passwordBytes(password.begin(), password.end());

  TStoreBlock blocks[3] = {TStoreBlock::Fresh(0, 0), TStoreBlock::Fresh(kStoreBitmap, 1),
                           TStoreBlock::Fresh(kStoreDirectory, 2)};
  blocks[0].Put64(kStoreOffStartBitmap, 1);
  blocks[0].Put32(kStoreOffWriteTime, static_cast<uint32_t>(time(nullptr)));
  std::memcpy(blocks[0].bytes.data() + kStoreOffCipher, cipher.data(), cipher.size());
  std::memcpy(blocks[0].bytes.data() + kStoreOffDataKey, dataKey.data(), dataKey.size());
  blocks[1].Payload()[0] = 0x07;  // blocks 0, 1 and 2
  StoreCryptBlock("aes256-cbc", passwordBytes, blocks[0].bytes.data(), true);
  StoreCryptBlock(cipher, dataKey, blocks[1].bytes.data(), true);
  StoreCryptBlock(cipher, dataKey, blocks[2].bytes.data(), true);

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string text = FORMAT_MSG(EFS_ERROR_OPEN, path.c_str());
    RaiseErrnoError("%s", text.c_str());
  }
  bool ok = ::write(fd, blocks, sizeof blocks) == static_cast<ssize_t>(sizeof blocks);
  int error = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    errno = error;
    std::string text = FORMAT_MSG(EFS_ERROR_OPEN, path.c_str());
    RaiseErrnoError("%s", text.c_str());
  }
}

}  // namespace talvine
