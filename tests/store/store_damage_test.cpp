// Damaged stores give clear errors, never a crash or an endless loop.
#include <fcntl.h>
#include <functional>
#include <cstring>
#include <unistd.h>

#include "store_fixture.h"

namespace talvine {
namespace {

bool Mentions(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST_F(StoreTest, TruncatedFileIsReportedAsDamage) {
  store.Close();
  ASSERT_EQ(truncate(path.c_str(), 2 * kStoreBlockSize + 100), 0);
  store.Open(path, kPassword);
  std::string error = ErrorOf([&] { store.ListDirectory(kStoreRootBlock); });
  EXPECT_TRUE(Mentions(error, "damaged at block 2")) << error;
  store.Close();
  ASSERT_EQ(truncate(path.c_str(), 10), 0);
  error = ErrorOf([&] { store.Open(path, kPassword); });
  EXPECT_TRUE(Mentions(error, "damaged at block 0")) << error;
}

TEST_F(StoreTest, ABlockWithAWrongMagicCannotBeDecrypted) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::string junk(kStoreBlockSize, 'J');
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 2 * kStoreBlockSize), kStoreBlockSize);
  close(fd);
  EXPECT_EQ(ErrorOf([&] { store.FindInDirectory(kStoreRootBlock, "x", false); }),
            FORMAT_MSG(EFS_ERROR_LOCK_DECRYPT, 2, 0));
}

TEST_F(StoreTest, ChainsThatLoopAreDetected) {
  store.MakeDirectory(kStoreRootBlock, "a");
  TStoreBlock root = store.ReadBlock(kStoreRootBlock);
  root.Put64(kStoreOffNext, kStoreRootBlock);
  store.WriteBlock(root);
  for (auto action : std::vector<std::function<void()>>{
           [&] { store.FindInDirectory(kStoreRootBlock, "missing", false); },
           [&] { store.ListDirectory(kStoreRootBlock); },
           [&] { store.MakeDirectories("/b"); },
       })
    EXPECT_TRUE(Mentions(ErrorOf(action), "loops"));

  // A file whose data block points back at itself.
  store.CreateFile(store.ResolveDirectory("/a"), "f");
  StoreFile file = store.OpenFile("/a/f");
  file.current.Put32(kStoreOffUsed, 10);
  file.current.Put64(kStoreOffNext, file.first);
  store.WriteBlock(file.current);
  StoreFile reader = store.OpenFile("/a/f");
  std::vector<char> buffer(1 << 20);
  EXPECT_TRUE(Mentions(ErrorOf([&] { store.ReadFile(reader, buffer.data(), buffer.size()); }), "loops"));
}

TEST_F(StoreTest, NumbersFromBlocksAreChecked) {
  store.MakeDirectory(kStoreRootBlock, "d");
  store.CreateFile(kStoreRootBlock, "f");
  StoreFile file = store.OpenFile("f");
  file.current.Put32(kStoreOffUsed, kStorePayloadSize + 1);
  store.WriteBlock(file.current);
  EXPECT_TRUE(Mentions(ErrorOf([&] { store.OpenFile("f"); }), "used-byte count"));

  TStoreEntry entry = store.FindInDirectory(kStoreRootBlock, "d", true);
  TStoreBlock root = store.ReadBlock(kStoreRootBlock);
  int at = kStorePayloadOffset + entry.index * kStoreEntrySize;
  struct Case {
    int offset;
    uint64_t value;
    const char* expected;
  } cases[] = {
      {at + 8, 0, "header"},          // a directory starting at block 0
      {at + 8, 999999, "beyond"},     // past the end of the file
      {at + 8, 1, "wrong type"},      // the bitmap taken as a directory
  };
  for (const Case& c : cases) {
    TStoreBlock damaged = root;
    damaged.Put64(c.offset, c.value);
    store.WriteBlock(damaged);
    std::string error = ErrorOf([&] { store.ResolveDirectory("/d"); });
    EXPECT_TRUE(Mentions(error, c.expected)) << error;
  }
  // A bitmap that says the root or itself is free would have them overwritten.
  for (uint8_t bits : {0x03, 0x05}) {
    TStoreBlock bitmap = store.ReadBlock(1);
    bitmap.Payload()[0] = bits;
    store.WriteBlock(bitmap);
    EXPECT_TRUE(Mentions(ErrorOf([&] { store.AllocateBlock(kStoreData); }), "impossible block")) << int(bits);
  }
  // A name without its terminating NUL.
  TStoreBlock damaged = root;
  std::fill(damaged.bytes.begin() + at + 24, damaged.bytes.begin() + at + 88, 'n');
  store.WriteBlock(damaged);
  EXPECT_TRUE(Mentions(ErrorOf([&] { store.ListDirectory(kStoreRootBlock); }), "name"));
}

TEST_F(StoreTest, OnlyCbcCiphersEncryptDataBlocks) {
  for (const char* name : {"aes256-ctr", "chacha20-poly1305@openssh.com", "arcfour", "3des", "nothing"}) {
    SCOPED_TRACE(name);
    TStoreBlock header = store.ReadBlock(0);
    std::fill(header.bytes.begin() + kStoreOffCipher, header.bytes.begin() + kStoreOffDataKey, 0);
    std::copy(name, name + strlen(name), header.bytes.begin() + kStoreOffCipher);
    store.WriteBlock(header);
    TEncryptedStore other;
    EXPECT_EQ(ErrorOf([&] { other.Open(path, kPassword); }), MSG(EFS_ERROR_CIPHER));
  }
  EXPECT_EQ(ErrorOf([&] { CreateStoreFile(dir + "/ctr.sge", "p", "aes128-ctr"); }), MSG(EFS_ERROR_CIPHER));
  CreateStoreFile(dir + "/cbc.sge", "p", "aes128-cbc");
  TEncryptedStore other;
  other.Open(dir + "/cbc.sge", "p");
  other.MakeDirectories("/keys/x");
  EXPECT_TRUE(other.Exists("/keys/x", kStoreEntryDirectory));
}

}  // namespace
}  // namespace talvine
