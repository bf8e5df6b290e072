// Session logs in storage mode: appended inside the store's "logs", whole
// even when several sessions write at once.
#include <thread>
#include <vector>

#include "store/process_store.h"
#include "store_fixture.h"

namespace talvine {
namespace {

TEST_F(StoreTest, LogsAreAppendedInsideTheProcessStoreWhenItIsOpen) {
  EXPECT_FALSE(AppendToStoreLog("logs/host.log", "x", 1)) << "outside storage mode the caller writes the file";

  store.MakeDirectories("/logs");
  store.Close();
  TEncryptedStore& process = ProcessStore();
  process.Open(path, kPassword);
  // Each thread's lines, long enough together to need many blocks.
  std::vector<std::thread> sessions;
  for (int t = 0; t < 4; ++t)
    sessions.emplace_back([t] {
      for (int i = 0; i < 40; ++i) {
        const std::string line = "[" + std::to_string(t) + ":" + std::to_string(i) + std::string(90, 'a' + t) + "]\n";
        // Where the file would have gone in the home does not matter: only its name.
        ASSERT_TRUE(AppendToStoreLog(t % 2 ? "logs/host.log" : "/elsewhere/host.log", line.data(), line.size()));
      }
    });
  for (std::thread& s : sessions) s.join();
  process.Close();

  store.Open(path, kPassword);
  const std::string log = ReadText("/logs/host.log");
  size_t total = 0;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 40; ++i) {
      const std::string line = "[" + std::to_string(t) + ":" + std::to_string(i) + std::string(90, 'a' + t) + "]\n";
      EXPECT_NE(log.find(line), std::string::npos) << line;
      total += line.size();
    }
  EXPECT_EQ(log.size(), total);
  EXPECT_GT(log.size(), 3u * kStorePayloadSize);
}

}  // namespace
}  // namespace talvine

namespace talvine {
namespace {

TEST_F(StoreTest, SeekToEndAppendsEvenWhenTheEntryNamesAnEarlierLastBlock) {
  const std::string text(3 * kStorePayloadSize + 7, 'q');
  WriteText("f", text);
  // An entry whose last block is the first one, as a store damaged in an
  // interrupted write could hold.
  const TStoreEntry entry = store.GetFileInfo("/f", true);
  TStoreBlock block = store.ReadBlock(entry.block);
  block.Put64(kStorePayloadOffset + entry.index * kStoreEntrySize + 16, entry.first);
  store.WriteBlock(block);

  StoreFile file = store.OpenFile("/f");
  store.SeekToEnd(file);
  store.WriteFile(file, "tail", 4);
  store.CloseFile(file);
  EXPECT_EQ(ReadText("/f"), text + "tail");
}

}  // namespace
}  // namespace talvine
