#include <ctime>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "store/encrypted_streambuf.h"
#include "store_fixture.h"

namespace talvine {
namespace {

TEST_F(StoreTest, NewStoreOpensWithItsPasswordAndHasAnEmptyRoot) {
  EXPECT_TRUE(store.IsOpen());
  EXPECT_TRUE(store.ListDirectory(kStoreRootBlock).empty());
  EXPECT_TRUE(store.Exists("/", kStoreEntryDirectory));
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 3 * kStoreBlockSize);
  // A store is never replaced.
  EXPECT_NE(ErrorOf([&] { CreateStoreFile(path, "other"); }), "");
}

TEST_F(StoreTest, WrongPasswordFailsOnTheHeaderBlock) {
  store.Close();
  TEncryptedStore other;
  EXPECT_EQ(ErrorOf([&] { other.Open(path, "wrong"); }), FORMAT_MSG(EFS_ERROR_LOCK_DECRYPT, 0, 0));
  EXPECT_FALSE(other.IsOpen());
}

TEST_F(StoreTest, MissingFileFailsWithTheSystemText) {
  TEncryptedStore other;
  std::string missing = dir + "/none.sge";
  EXPECT_EQ(ErrorOf([&] { other.Open(missing, kPassword); }),
            FORMAT_MSG(EFS_ERROR_OPEN, missing.c_str()) + " " + strerror(ENOENT));
}

TEST_F(StoreTest, PathsNameTheSameDirectory) {
  store.MakeDirectories("keys");
  store.MakeDirectories("/other/deep");
  uint64_t keys = store.ResolveDirectory("/keys");
  struct Case {
    const char* path;
    bool resolves;
  } cases[] = {
      {"keys", true},      {"/keys", true},      {"\\keys", true},       {"./keys", true},
      {"other/../keys", true}, {"keys/", true},  {"//keys", true},       {"/./keys", false},
      {"/other/../keys", false}, {"Keys", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.resolves)
      EXPECT_EQ(store.ResolveDirectory(c.path), keys);
    else
      EXPECT_NE(ErrorOf([&] { store.ResolveDirectory(c.path); }).find("no file or directory named"),
                std::string::npos);
  }
  store.ChangeDirectory("other");
  EXPECT_EQ(store.CurrentPath(), "/other");
  EXPECT_EQ(store.ResolveDirectory("deep"), store.ResolveDirectory("/other/deep"));
  EXPECT_EQ(store.ResolveDirectory("../keys"), keys);
  EXPECT_TRUE(store.Exists("deep", kStoreEntryDirectory));
  EXPECT_FALSE(store.Exists("nothing"));
}

TEST_F(StoreTest, ExistingNamesAreRefusedInTheirOwnDirectory) {
  store.MakeDirectories("/a/keys");
  EXPECT_EQ(ErrorOf([&] { store.MakeDirectory(kStoreRootBlock, "a"); }),
            FORMAT_MSG(EFS_ERROR_DIRCREATE_EXISTS, "a"));
  // "keys" exists below "a" only; the root may still get one.
  store.MakeDirectory(kStoreRootBlock, "keys");
  EXPECT_NE(store.ResolveDirectory("/keys"), store.ResolveDirectory("/a/keys"));
  std::string longName(64, 'x');
  EXPECT_NE(ErrorOf([&] { store.MakeDirectory(kStoreRootBlock, longName); }), "");
  store.MakeDirectory(kStoreRootBlock, std::string(63, 'y'));
}

TEST_F(StoreTest, AFullDirectoryBlockGrowsTheChain) {
  for (int i = 0; i < kStoreEntriesPerBlock; i++) store.MakeDirectory(kStoreRootBlock, "d" + std::to_string(i));
  EXPECT_EQ(store.ReadBlock(kStoreRootBlock).Next(), 0u);
  store.MakeDirectory(kStoreRootBlock, "extra");
  uint64_t second = store.ReadBlock(kStoreRootBlock).Next();
  ASSERT_NE(second, 0u);
  EXPECT_EQ(store.ReadBlock(second).Type(), kStoreDirectory);
  EXPECT_EQ(store.FindInDirectory(kStoreRootBlock, "extra", true).block, second);
  EXPECT_EQ(store.ListDirectory(kStoreRootBlock).size(), 46u);
  EXPECT_TRUE(store.Exists("/d0", kStoreEntryDirectory));
}

TEST_F(StoreTest, AllocationSkipsFullBytesAndTakesTheFirstClearBit) {
  for (int i = 0; i < 9; i++) store.AllocateBlock(kStoreData);  // blocks 3 to 11
  TStoreBlock bitmap = store.ReadBlock(1);
  bitmap.Payload()[0] = 0xFF;
  bitmap.Payload()[1] = 0x07;
  store.WriteBlock(bitmap);
  EXPECT_EQ(store.AllocateBlock(kStoreData), 11u);
  EXPECT_EQ(store.ReadBlock(1).Payload()[1], 0x0F);
  EXPECT_EQ(store.ReadBlock(11).Type(), kStoreData);
}

TEST_F(StoreTest, AFullBitmapGrowsTheFile) {
  TStoreBlock bitmap = store.ReadBlock(1);
  std::fill(bitmap.Payload(), bitmap.Payload() + kStorePayloadSize, 0xFF);
  store.WriteBlock(bitmap);
  EXPECT_EQ(store.AllocateBlock(kStoreDirectory), 4u);  // the new bitmap is block 3
  TStoreBlock added = store.ReadBlock(3);
  EXPECT_EQ(added.Type(), kStoreBitmap);
  EXPECT_EQ(added.Get64(kStoreOffFirst), 3u);
  EXPECT_EQ(added.Payload()[0], 0x03);
  EXPECT_EQ(store.ReadBlock(1).Next(), 3u);
  EXPECT_EQ(store.ReadBlock(0).Get64(kStoreOffStartBitmap), 3u);
  EXPECT_EQ(store.AllocateBlock(kStoreData), 5u);
}

TEST_F(StoreTest, FilesSpanBlocksAndStopAtTheUsedCount) {
  std::string text;
  for (int i = 0; i < 9000; i++) text += static_cast<char>('a' + i % 26);
  WriteText("big", text);
  EXPECT_EQ(ReadText("big"), text);
  StoreFile file = store.OpenFile("big");
  EXPECT_EQ(store.ReadBlock(file.last).Used(), 9000u - 2 * kStorePayloadSize);
  EXPECT_EQ(store.ReadBlock(file.last).Previous(), store.ReadBlock(file.first).Next());
  // Rewriting from the start never shortens the file.
  StoreFile again = store.OpenFile("/big");
  store.WriteFile(again, "XYZ", 3);
  store.CloseFile(again);
  EXPECT_EQ(ReadText("big"), "XYZ" + text.substr(3));
}

TEST_F(StoreTest, StreamsWriteAndReadAFile) {
  store.MakeDirectories("/conf");
  store.CreateFile(store.ResolveDirectory("/conf"), "Talvine.ini");
  std::string text;
  for (int i = 0; i < 700; i++) text += "LINE = " + std::to_string(i) + "\n";
  {
    encrypted_streambuf buffer(store, "/conf/Talvine.ini");
    std::ostream out(&buffer);
    out << text;
  }
  iestream in(store, "/conf/Talvine.ini");
  std::stringstream copy;
  copy << in.rdbuf();
  EXPECT_EQ(copy.str(), text);
  EXPECT_EQ(store.OpenFile("/conf/Talvine.ini").last, store.GetFileInfo("/conf/Talvine.ini", true).last);
}

TEST_F(StoreTest, EveryWriteStampsTheHeader) {
  TStoreBlock header = store.ReadBlock(0);
  header.Put32(kStoreOffWriteTime, 0);
  store.WriteBlock(header);
  EXPECT_EQ(store.ReadBlock(0).Get32(kStoreOffWriteTime), 0u);
  time_t before = time(nullptr);
  store.MakeDirectory(kStoreRootBlock, "logs");
  uint32_t stamp = store.ReadBlock(0).Get32(kStoreOffWriteTime);
  EXPECT_GE(stamp, static_cast<uint32_t>(before));
  EXPECT_LE(stamp, static_cast<uint32_t>(time(nullptr)));
}

TEST_F(StoreTest, TheStoreSurvivesReopening) {
  WriteText("note", "kept");
  store.MakeDirectories("/logs");
  store.Close();
  EXPECT_NE(ErrorOf([&] { store.ReadBlock(0); }), "");
  store.Open(path, kPassword);
  EXPECT_EQ(ReadText("note"), "kept");
  EXPECT_TRUE(store.Exists("logs", kStoreEntryDirectory));
}

TEST_F(StoreTest, ThreadsDoNotInterleaveAllocations) {
  auto make = [&](char prefix) {
    for (int i = 0; i < 30; i++) store.MakeDirectory(kStoreRootBlock, prefix + std::to_string(i));
  };
  std::thread a(make, 'a'), b(make, 'b');
  a.join();
  b.join();
  std::set<uint64_t> blocks;
  for (const TStoreEntry& entry : store.ListDirectory(kStoreRootBlock)) blocks.insert(entry.first);
  EXPECT_EQ(blocks.size(), 60u);  // every directory got a block of its own
}

}  // namespace
}  // namespace talvine
