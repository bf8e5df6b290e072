// The second store format: a store that cannot be read or changed without
// its password. Every bit of the file counts; blocks cannot be moved or
// taken from another store; first-format stores are upgraded whole or not
// at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <openssl/evp.h>

#include "store/process_store.h"
#include "store/store_upgrade.h"
#include "store_fixture.h"

namespace talvine {
namespace {

// Cheap enough for many stores in one test; the format is the same.
const TStoreKdfCost kTestCost{10, 8, 1};

bool Mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void PutBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every file of a store by its path, read through the store.
void ReadTree(TEncryptedStore& store, uint64_t block, const std::string& path, std::map<std::string, std::string>& out) {
  for (const TStoreEntry& entry : store.ListDirectory(block)) {
    const std::string child = path + "/" + entry.name;
    if (entry.IsDirectory()) {
      out[child + "/"] = "";
      ReadTree(store, store.ResolveDirectory(child), child, out);
      continue;
    }
    StoreFile file = store.OpenFile(child);
    std::string text;
    char buffer[5000];
    while (size_t got = store.ReadFile(file, buffer, sizeof buffer)) text.append(buffer, got);
    out[child] = text;
  }
}

std::map<std::string, std::string> OpenAndReadAll(const std::string& path, const std::string& password) {
  TEncryptedStore store;
  store.Open(path, password);
  std::map<std::string, std::string> files;
  ReadTree(store, kStoreRootBlock, "", files);
  return files;
}

void WriteStoreFile(TEncryptedStore& store, const std::string& directory, const std::string& name,
                    const std::string& text) {
  store.CreateFile(store.ResolveDirectory(directory), name);
  StoreFile file = store.OpenFile(directory + "/" + name);
  store.WriteFile(file, text.data(), text.size());
  store.CloseFile(file);
}

std::string Pattern(size_t size, char seed) {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; i++) text[i] = static_cast<char>(seed + i * 7 % 61);
  return text;
}

// A configuration, a key and a log of several blocks.
void FillStore(const std::string& path, const std::string& password) {
  TEncryptedStore store;
  store.Open(path, password);
  store.MakeDirectories("/logs");
  store.MakeDirectories("/keys");
  WriteStoreFile(store, "/", "Talvine.ini", "SCRIPT = \nTERM = xterm\n" + Pattern(3000, 'a'));
  WriteStoreFile(store, "/keys", "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + Pattern(400, 'k'));
  WriteStoreFile(store, "/logs", "host.log", Pattern(3 * kStorePayloadSize + 100, 'l'));
}

class SealedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadCatalogue("TAEng.lng");
    SetMessageWidth(100000);
    char pattern[] = "/tmp/talvine-sealed-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    path = dir + "/Talvine.sge";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  static constexpr const char* kPassword = "correct horse";
  std::string dir, path;
};

TEST_F(SealedStoreTest, ANewStoreRoundTripsConfigurationKeysAndLogs) {
  for (TStoreAead aead : {kStoreAesGcm, kStoreChaChaPoly}) {
    SCOPED_TRACE(aead);
    std::filesystem::remove(path);
    CreateStoreFile(path, kPassword, kTestCost, aead);
    FillStore(path, kPassword);
    // Logs are appended the way sessions append them.
    {
      TEncryptedStore& store = ProcessStore();
      store.Open(path, kPassword);
      EXPECT_EQ(store.FormatVersion(), 2);
      for (int i = 0; i < 3; i++) AppendToStoreLog("logs/host.log", "appended\n", 9);
      store.Close();
    }
    const auto files = OpenAndReadAll(path, kPassword);
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files.at("/Talvine.ini"), "SCRIPT = \nTERM = xterm\n" + Pattern(3000, 'a'));
    EXPECT_EQ(files.at("/keys/id_ed25519"), "-----BEGIN OPENSSH PRIVATE KEY-----\n" + Pattern(400, 'k'));
    EXPECT_EQ(files.at("/logs/host.log"), Pattern(3 * kStorePayloadSize + 100, 'l') + "appended\nappended\nappended\n");
    // Nothing of it is in the file in the clear.
    const std::string bytes = FileBytes(path);
    for (const char* clear : {"TERM = xterm", "OPENSSH PRIVATE", "appended", "TLVN\x04", "Talvine.ini"})
      EXPECT_FALSE(Mentions(bytes, clear)) << clear;
    EXPECT_EQ((bytes.size() - kSealedHeaderSize) % kSealedSlotSize, 0u);
  }
}

TEST_F(SealedStoreTest, AWrongPasswordAndADamagedHeaderAreToldApart) {
  CreateStoreFile(path, kPassword, kTestCost);
  TEncryptedStore store;
  EXPECT_EQ(ErrorOf([&] { store.Open(path, "wrong"); }), MSG(EFS_ERROR_PASSWORD));
  EXPECT_EQ(ErrorOf([&] { store.Open(path, ""); }), MSG(EFS_ERROR_PASSWORD));
  EXPECT_FALSE(store.IsOpen());
  std::string bytes = FileBytes(path);
  bytes[40] ^= 1;  // the salt
  PutBytes(path, bytes);
  EXPECT_EQ(ErrorOf([&] { store.Open(path, kPassword); }), FORMAT_MSG(EFS_ERROR_HEADER, "its checksum does not match"));
  PutBytes(path, bytes.substr(0, 100));
  EXPECT_TRUE(Mentions(ErrorOf([&] { store.Open(path, kPassword); }), "header of the encrypted store is damaged"));
}

// A header whose checksum was made to fit cannot make the opening run a
// KDF without bounds.
TEST_F(SealedStoreTest, AHeaderAskingTooMuchOfTheKdfIsRefusedUnrun) {
  CreateStoreFile(path, kPassword, kTestCost);
  const std::string original = FileBytes(path);
  struct Case {
    int offset;
    uint32_t value;
  } cases[] = {{20, 40}, {20, 24}, {24, 100000}, {28, 0}, {16, 7}, {12, 9}, {8, 3}, {90, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string bytes = original;
    for (int i = 0; i < 4; i++) bytes[c.offset + i] = static_cast<char>(c.value >> (8 * i));
    unsigned char sum[32];
    EVP_Digest(bytes.data(), 224, sum, nullptr, EVP_sha256(), nullptr);
    bytes.replace(224, 32, reinterpret_cast<const char*>(sum), 32);
    PutBytes(path, bytes);
    TEncryptedStore store;
    EXPECT_TRUE(Mentions(ErrorOf([&] { store.Open(path, kPassword); }), "header of the encrypted store is damaged"));
  }
}

// One bit flipped anywhere in a used part of the file: the open or the read
// fails with a clear error, and no file is ever read with other contents.
TEST_F(SealedStoreTest, ASingleBitFlippedAnywhereIsRefused) {
  CreateStoreFile(path, kPassword, kTestCost);
  FillStore(path, kPassword);
  const auto original = OpenAndReadAll(path, kPassword);
  const std::string bytes = FileBytes(path);
  const uint64_t blocks = (bytes.size() - kSealedHeaderSize) / kSealedSlotSize;
  struct Position {
    std::string what;
    size_t offset;
  };
  // A changed magic makes the file look like a store of the first format,
  // which the password then does not open; everything else is damage.
  std::vector<Position> positions = {
      {"version", 8},      {"cipher", 12},        {"kdf", 16},         {"log2 N", 20},
      {"r", 24},           {"p", 28},             {"salt", 33},        {"store id", 70},
      {"zeros", 100},      {"key nonce", 130},    {"sealed key", 150}, {"key tag", 180},
      {"zeros after", 200}, {"checksum", 240},
  };
  // Every block (header block, bitmap, directories, data): its nonce, its
  // first and last sealed byte and its tag.
  for (uint64_t n = 0; n < blocks; n++) {
    const size_t slot = kSealedHeaderSize + n * kSealedSlotSize;
    const std::string name = "block " + std::to_string(n);
    positions.push_back({name + " nonce", slot + 3});
    positions.push_back({name + " first byte", slot + kSealedNonceSize});
    positions.push_back({name + " last byte", slot + kSealedNonceSize + kStoreBlockSize - 1});
    positions.push_back({name + " tag", slot + kSealedSlotSize - 1});
  }
  positions.push_back({"magic", 0});
  for (const Position& position : positions) {
    for (int bit : {0, 7}) {
      SCOPED_TRACE(position.what + " bit " + std::to_string(bit));
      std::string flipped = bytes;
      flipped[position.offset] ^= static_cast<char>(1 << bit);
      PutBytes(path, flipped);
      std::map<std::string, std::string> read;
      std::string error;
      try {
        TEncryptedStore store;
        store.Open(path, kPassword);
        ReadTree(store, kStoreRootBlock, "", read);
      } catch (const TException& e) {
        error = e.text;
      }
      EXPECT_TRUE(Mentions(error, position.what == "magic" ? "Cannot decrypt block 0" : "damaged")) << error;
      for (const auto& [name, text] : read) EXPECT_EQ(text, original.at(name)) << name;
    }
  }
}

TEST_F(SealedStoreTest, BlocksMovedOrTakenFromAnotherStoreAreRefused) {
  CreateStoreFile(path, kPassword, kTestCost);
  FillStore(path, kPassword);
  const std::string other = dir + "/other.sge";
  CreateStoreFile(other, kPassword, kTestCost);
  FillStore(other, kPassword);
  const std::string bytes = FileBytes(path), foreign = FileBytes(other);
  ASSERT_EQ(bytes.size(), foreign.size());
  TEncryptedStore probe;
  probe.Open(path, kPassword);
  const uint64_t ini = probe.FindInDirectory(kStoreRootBlock, "Talvine.ini", true).first;
  const uint64_t log = probe.GetFileInfo("/logs/host.log", true).first;
  probe.Close();
  auto slot = [](uint64_t n) { return kSealedHeaderSize + n * kSealedSlotSize; };
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      // The configuration's block replaced by a log block of the same store.
      {"moved", bytes.substr(0, slot(ini)) + bytes.substr(slot(log), kSealedSlotSize) +
                    bytes.substr(slot(ini) + kSealedSlotSize)},
      // Two blocks swapped.
      {"swapped", [&] {
         std::string swapped = bytes;
         swapped.replace(slot(ini), kSealedSlotSize, bytes.substr(slot(log), kSealedSlotSize));
         swapped.replace(slot(log), kSealedSlotSize, bytes.substr(slot(ini), kSealedSlotSize));
         return swapped;
       }()},
      // The same position of another store with the same password.
      {"foreign", bytes.substr(0, slot(ini)) + foreign.substr(slot(ini), kSealedSlotSize) +
                      bytes.substr(slot(ini) + kSealedSlotSize)},
      // Another store's root directory.
      {"foreign root", bytes.substr(0, slot(2)) + foreign.substr(slot(2), kSealedSlotSize) +
                           bytes.substr(slot(2) + kSealedSlotSize)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutBytes(path, c.file);
    std::string error = ErrorOf([&] { OpenAndReadAll(path, kPassword); });
    EXPECT_TRUE(Mentions(error, "fails its integrity check")) << error;
  }
}

// A first-format store with the same files, for the upgrade.
void MakeFirstFormatStore(const std::string& path, const std::string& password) {
  CreateFirstVersionStoreFile(path, password);
  FillStore(path, password);
}

TEST_F(SealedStoreTest, AFirstFormatStoreOpensAndUpgradesWithTheSameFiles) {
  MakeFirstFormatStore(path, kPassword);
  const auto before = OpenAndReadAll(path, kPassword);
  {
    TEncryptedStore store;
    store.Open(path, kPassword);
    EXPECT_EQ(store.FormatVersion(), 1);
  }
  EXPECT_FALSE(ErrorOf([&] { UpgradeStoreFile(path, "wrong", kTestCost); }).empty());
  EXPECT_EQ(OpenAndReadAll(path, kPassword), before);
  UpgradeStoreFile(path, kPassword, kTestCost);
  TEncryptedStore store;
  store.Open(path, kPassword);
  EXPECT_EQ(store.FormatVersion(), 2);
  store.Close();
  EXPECT_EQ(OpenAndReadAll(path, kPassword), before);
  EXPECT_FALSE(std::filesystem::exists(UpgradeFileBeside(path)));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The upgrade run in a child whose files may not grow beyond a limit: it is
// stopped at every write in turn (killed, or its write failing), and the
// store left behind always opens with every file. A later upgrade then
// completes.
TEST_F(SealedStoreTest, AnUpgradeInterruptedAtAnyWriteLeavesAStoreThatOpens) {
  MakeFirstFormatStore(path, kPassword);
  const auto before = OpenAndReadAll(path, kPassword);
  const off_t full = static_cast<off_t>(FileBytes(path).size()) * 2;
  int interrupted = 0;
  for (off_t limit = 0; limit < full; limit += 1024) {
    SCOPED_TRACE(limit);
    const bool kill = (limit / 1024) % 2 == 0;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, kill ? SIG_DFL : SIG_IGN);
      struct rlimit none {0, 0};
      setrlimit(RLIMIT_CORE, &none);
      struct rlimit size {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      setrlimit(RLIMIT_FSIZE, &size);
      try {
        UpgradeStoreFile(path, kPassword, kTestCost);
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!completed) interrupted++;
    TEncryptedStore store;
    store.Open(path, kPassword);
    EXPECT_EQ(store.FormatVersion(), completed ? 2 : 1);
    store.Close();
    EXPECT_EQ(OpenAndReadAll(path, kPassword), before);
    if (completed) break;
  }
  EXPECT_GT(interrupted, 10);
  // Upgrading again (also a store of the current format) keeps every file.
  UpgradeStoreFile(path, kPassword, kTestCost);
  EXPECT_EQ(OpenAndReadAll(path, kPassword), before);
}

}  // namespace
}  // namespace talvine
