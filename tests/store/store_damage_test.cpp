// Damaged stores give clear errors, never a crash or an endless loop.
#include <fcntl.h>
#include <functional>
#include <cstring>
#include <unistd.h>

#include "store_fixture.h"

namespace talvine {
namespace {

// True when `part` occurs anywhere in `text`; error texts are matched by fragments, not in full.
bool Mentions(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST_F(StoreTest, TruncatedFileIsReportedAsDamage) {
  store.Close();
  // Cuts the file 100 bytes into block 2. Open still works because block 0 is whole, but reading
  // the root from block 2 must report damage there.
  ASSERT_EQ(truncate(path.c_str(), 2 * kStoreBlockSize + 100), 0);
  store.Open(path, kPassword);
  std::string error = ErrorOf([&] { store.ListDirectory(kStoreRootBlock); });
  EXPECT_TRUE(Mentions(error, "damaged at block 2")) << error;
  store.Close();
  // With only 10 bytes left, Open itself fails on block 0.
  ASSERT_EQ(truncate(path.c_str(), 10), 0);
  error = ErrorOf([&] { store.Open(path, kPassword); });
  EXPECT_TRUE(Mentions(error, "damaged at block 0")) << error;
}

TEST_F(StoreTest, ABlockWithAWrongMagicCannotBeDecrypted) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::string junk(kStoreBlockSize, 'J');
  // Overwrites all of block 2 in the file with 'J' bytes while the store is open; the lookup must
  // fail with the decrypt message for block 2.
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 2 * kStoreBlockSize), kStoreBlockSize);
  close(fd);
  EXPECT_EQ(ErrorOf([&] { store.FindInDirectory(kStoreRootBlock, "x", false); }),
            FORMAT_MSG(EFS_ERROR_LOCK_DECRYPT, 2, 0));
}

TEST_F(StoreTest, ChainsThatLoopAreDetected) {
  store.MakeDirectory(kStoreRootBlock, "a");
  TStoreBlock root = store.ReadBlock(kStoreRootBlock);
  // The root's next link points back at the root, so its chain is a cycle that every walk must
  // detect.
  root.Put64(kStoreOffNext, kStoreRootBlock);
  store.WriteBlock(root);
  // Lookup, listing and creating a directory all walk the root chain, and each must stop with a
  // "loops" error instead of spinning.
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
  // The file's block claims 10 used bytes and links back to the file's first block; a 1 MiB buffer
  // makes the reader follow that chain.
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
  // One more used byte than a block's payload can hold is refused as soon as the file is opened.
  file.current.Put32(kStoreOffUsed, kStorePayloadSize + 1);
  store.WriteBlock(file.current);
  EXPECT_TRUE(Mentions(ErrorOf([&] { store.OpenFile("f"); }), "used-byte count"));

  TStoreEntry entry = store.FindInDirectory(kStoreRootBlock, "d", true);
  TStoreBlock root = store.ReadBlock(kStoreRootBlock);
  // Byte offset of entry "d" in the root block. The cases below show its links at +8 and +16 and a
  // 64-byte name at +24 to +88.
  int at = kStorePayloadOffset + entry.index * kStoreEntrySize;
  // The directory's two links (first and last block) set to one value.
  struct Case {
    uint64_t value;
    const char* expected;
  } cases[] = {
      {0, "header"},       // a directory starting at block 0
      {999999, "beyond"},  // past the end of the file
      {1, "wrong type"},   // the bitmap taken as a directory
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy of the root, so the damage does not pile up.
    TStoreBlock damaged = root;
    damaged.Put64(at + 8, c.value);
    damaged.Put64(at + 16, c.value);
    store.WriteBlock(damaged);
    std::string error = ErrorOf([&] { store.ResolveDirectory("/d"); });
    EXPECT_TRUE(Mentions(error, c.expected)) << error;
  }
  // A bitmap that says the root or itself is free would have them overwritten.
  for (uint8_t bits : {0x03, 0x05}) {
    // Block 1 is the bitmap, as the "wrong type" case above shows. Each pattern replaces the first
    // payload byte of the bitmap currently on disk.
    TStoreBlock bitmap = store.ReadBlock(1);
    bitmap.Payload()[0] = bits;
    store.WriteBlock(bitmap);
    EXPECT_TRUE(Mentions(ErrorOf([&] { store.AllocateBlock(kStoreData); }), "impossible block")) << int(bits);
  }
  // A name without its terminating NUL.
  TStoreBlock damaged = root;
  // All 64 name bytes become 'n', so the name has no terminator.
  std::fill(damaged.bytes.begin() + at + 24, damaged.bytes.begin() + at + 88, 'n');
  store.WriteBlock(damaged);
  EXPECT_TRUE(Mentions(ErrorOf([&] { store.ListDirectory(kStoreRootBlock); }), "name"));
}

// Every field of a directory entry is checked when its block is read: a
// damaged entry is reported, never skipped as if it were free.
TEST_F(StoreTest, DamagedDirectoryEntriesAreReportedNotSkipped) {
  store.MakeDirectory(kStoreRootBlock, "logs");
  store.MakeDirectory(kStoreRootBlock, "keys");
  store.CreateFile(kStoreRootBlock, "Talvine.ini");
  const TStoreBlock root = store.ReadBlock(kStoreRootBlock);
  const int keys = kStorePayloadOffset + store.FindInDirectory(kStoreRootBlock, "keys", true).index * kStoreEntrySize;
  const int file = kStorePayloadOffset + store.FindInDirectory(kStoreRootBlock, "Talvine.ini", true).index * kStoreEntrySize;
  // The entry after the three made above, which must still be free and all zero.
  const int free = kStorePayloadOffset + 3 * kStoreEntrySize;
  struct Case {
    const char* what;
    std::function<void(TStoreBlock&)> damage;
    const char* expected;
  } cases[] = {
      {"in-use bit cleared", [&](TStoreBlock& b) { b.Put32(keys, kStoreEntryDirectory); }, "free directory entry"},
      {"unknown flag", [&](TStoreBlock& b) { b.Put32(keys, 0x13); }, "unknown flags"},
      {"reserved word", [&](TStoreBlock& b) { b.Put32(keys + 4, 1); }, "unknown flags"},
      {"directory links differ", [&](TStoreBlock& b) { b.Put64(keys + 16, 1); }, "two links"},
      {"file's last block at 0", [&](TStoreBlock& b) { b.Put64(file + 16, 0); }, "header"},
      {"garbage after the name", [&](TStoreBlock& b) { b.bytes[keys + 24 + 10] = 'x'; }, "name"},
      {"name with a slash", [&](TStoreBlock& b) { b.bytes[keys + 24 + 1] = '/'; }, "name"},
      {"empty name", [&](TStoreBlock& b) { std::fill(b.bytes.begin() + keys + 24, b.bytes.begin() + keys + 88, 0); }, "name"},
      {"name twice", [&](TStoreBlock& b) { std::copy(b.bytes.begin() + file + 24, b.bytes.begin() + file + 88, b.bytes.begin() + keys + 24); }, "twice"},
      {"garbage in a free entry", [&](TStoreBlock& b) { b.bytes[free + 40] = 1; }, "free directory entry"},
      {"garbage after the entries", [&](TStoreBlock& b) { b.bytes[kStoreBlockSize - 1] = 1; }, "overwritten"},
      {"header field", [&](TStoreBlock& b) { b.Put32(kStoreOffUsed, 5); }, "header fields"},
      {"chain beyond the file", [&](TStoreBlock& b) { b.Put64(kStoreOffNext, 999999); }, "beyond"},
  };
  // Each case starts again from the intact root read before any damage, so only one fault is
  // present at a time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TStoreBlock damaged = root;
    c.damage(damaged);
    store.WriteBlock(damaged);
    for (auto action : std::vector<std::function<void()>>{
             [&] { store.ListDirectory(kStoreRootBlock); },
             [&] { store.FindInDirectory(kStoreRootBlock, "logs", false); },
         }) {
      // "logs" lies in the same damaged block, so looking it up fails too, even though its own
      // entry is intact.
      const std::string error = ErrorOf(action);
      EXPECT_TRUE(Mentions(error, "damaged at block 2")) << error;
      EXPECT_TRUE(Mentions(error, c.expected)) << error;
    }
  }
  TStoreBlock whole = root;
  // Writing the intact root back shows that the cases' bytes were the only damage: all three
  // entries are listed again.
  store.WriteBlock(whole);
  EXPECT_EQ(store.ListDirectory(kStoreRootBlock).size(), 3u);

  // 64 bytes of the encrypted root block overwritten where the entries lie.
  store.Close();
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string junk(64, '\x5a');
  // Writes raw bytes over the encrypted block 2 at the "keys" entry's offset, bypassing the store;
  // the reopened store must report damage at block 2.
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 2 * kStoreBlockSize + keys), 64);
  close(fd);
  store.Open(path, kPassword);
  EXPECT_TRUE(Mentions(ErrorOf([&] { store.ListDirectory(kStoreRootBlock); }), "damaged at block 2"));
}

TEST_F(StoreTest, NamesThatCannotBeWrittenOutAreRefused) {
  // Each of these names is refused with an error that quotes it.
  for (const char* name : {".", "..", "a/b", ""})
    EXPECT_EQ(ErrorOf([&] { store.MakeDirectory(kStoreRootBlock, name); }), FORMAT_MSG(EFS_ERROR_NAME, name));
}

TEST_F(StoreTest, OnlyCbcCiphersEncryptDataBlocks) {
  for (const char* name : {"aes256-ctr", "chacha20-poly1305@openssh.com", "arcfour", "3des", "nothing"}) {
    SCOPED_TRACE(name);
    TStoreBlock header = store.ReadBlock(0);
    // Clears the whole cipher name field before writing a new name, so no bytes from the previous
    // name are left.
    std::fill(header.bytes.begin() + kStoreOffCipher, header.bytes.begin() + kStoreOffDataKey, 0);
    std::copy(name, name + strlen(name), header.bytes.begin() + kStoreOffCipher);
    store.WriteBlock(header);
    // A second store opens the file with the changed header and must refuse its cipher.
    TEncryptedStore other;
    EXPECT_EQ(ErrorOf([&] { other.Open(path, kPassword); }), MSG(EFS_ERROR_CIPHER));
  }
  // Creating a store with a CTR cipher is refused too, while aes128-cbc gives a store that can be
  // opened and written.
  EXPECT_EQ(ErrorOf([&] { CreateFirstVersionStoreFile(dir + "/ctr.sge", "p", "aes128-ctr"); }), MSG(EFS_ERROR_CIPHER));
  CreateFirstVersionStoreFile(dir + "/cbc.sge", "p", "aes128-cbc");
  TEncryptedStore other;
  other.Open(dir + "/cbc.sge", "p");
  other.MakeDirectories("/keys/x");
  EXPECT_TRUE(other.Exists("/keys/x", kStoreEntryDirectory));
}

}  // namespace
}  // namespace talvine
