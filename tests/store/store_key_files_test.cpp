// Key files kept in the process's encrypted store: written and read through
// the key file hook, never on disk, and used for a real SSH2 login.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "../peers/ssh_peers.h"
#include "../ssh/ssh_login_support.h"
#include "crypto/key_file_store.h"
#include "foundation/catalogue.h"
#include "foundation/messages.h"
#include "keygen/keygen_generate.h"
#include "ssh/key_file.h"
#include "store/process_store.h"
#include "store/store_create.h"
#include "store/store_key_files.h"

namespace talvine::test {
namespace {

class StoreKeyFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadCatalogue("TAEng.lng");
    SetMessageWidth(100000);
    dir = MakeTempDir("talvine-store-keys");
    storePath = dir + "/Talvine.sge";
    CreateStoreFile(storePath, "pw", TStoreKdfCost{10, 8, 1});
    ProcessStore().Open(storePath, "pw");
    ProcessStore().MakeDirectories("/keys");
    UseStoreForKeyFiles();
  }
  void TearDown() override {
    SetKeyFileStore(nullptr);
    ProcessStore().Close();
    RemoveTree(dir);
  }
  bool OnDisk(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }
  std::string StoreText(const std::string& path) {
    SshSecureBytes bytes;
    if (!ReadStoreFile(path, 1 << 20, &bytes)) return "<none>";
    return std::string(bytes.begin(), bytes.end());
  }
  off_t StoreSize() {
    struct stat st {};
    ::stat(storePath.c_str(), &st);
    return st.st_size;
  }
  // A key made by ssh-keygen, moved into the store; its public line.
  std::string KeyIntoStore(const std::string& name) {
    const std::string made = dir + "/made-" + name;
    EXPECT_EQ(RunCommand("ssh-keygen -q -t ed25519 -N '' -f " + made + " >/dev/null 2>&1"), 0);
    std::ifstream key(made, std::ios::binary), pub(made + ".pub");
    const std::string text((std::istreambuf_iterator<char>(key)), {});
    ReplaceStoreFile("/keys/" + name, text.data(), text.size());
    std::string line;
    std::getline(pub, line);
    RemoveTree(made);
    RemoveTree(made + ".pub");
    return line;
  }
  std::string dir;
  std::string storePath;
};

TEST_F(StoreKeyFiles, KeysAreSavedAndLoadedInsideTheStoreOnly) {
  SshKeyPtr key = KeyGenerate(kKeyRsa, 1024, true);
  const std::string hostPath = dir + "/some/dir/id_rsa";
  ASSERT_TRUE(SaveKeyFile(*key, hostPath, "phrase 12", "comment"));
  EXPECT_FALSE(OnDisk(hostPath));
  EXPECT_NE(StoreText("/keys/id_rsa").find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  // The last part of any path names the same stored file.
  EXPECT_TRUE(KeyFileExists("/elsewhere/id_rsa"));
  EXPECT_FALSE(KeyFileExists(dir + "/id_dsa"));
  SshKeyPtr loaded = LoadAnyPrivateKey("id_rsa", "phrase 12");
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(KeyEqual(*key, *loaded));
  EXPECT_FALSE(LoadAnyPrivateKey("id_rsa", "wrong phrase"));
  EXPECT_FALSE(LoadAnyPrivateKey("missing", ""));
}

TEST_F(StoreKeyFiles, ReplacingAFileKeepsOnlyTheNewContentsAndReusesItsBlocks) {
  const std::string big(3 * 4040 + 100, 'a');
  ReplaceStoreFile("/keys/k", big.data(), big.size());
  const off_t grown = StoreSize();
  for (const std::string& text : {std::string("short"), big, std::string("")}) {
    ReplaceStoreFile("/keys/k", text.data(), text.size());
    EXPECT_EQ(StoreText("/keys/k"), text);
  }
  // The blocks given back are taken again rather than growing the file.
  ReplaceStoreFile("/keys/k", big.data(), big.size());
  EXPECT_EQ(StoreSize(), grown);
}

TEST_F(StoreKeyFiles, Ssh2LoginWithAKeyThatIsOnlyInTheStore) {
  TSshdPeer peer({}, TSshdSetup::kStock);
  peer.Authorize(KeyIntoStore("stored_key"));
  LoginSetup s;
  s.port = peer.Port();
  s.knownHostsDir = dir;
  s.cipher = "";
  s.auth = "ed25519:" + dir + "/stored_key";
  const LoginResult r = Login(s);
  EXPECT_EQ(r.error, "") << peer.Log();
  EXPECT_TRUE(peer.WaitForLog(std::string("Accepted publickey for ") + kSshTestUser));

  // The same name with no key in the store: said plainly, nothing asked.
  s.auth = "ed25519:" + dir + "/absent_key";
  const LoginResult missing = Login(s);
  EXPECT_EQ(missing.error, FORMAT_MSG(AUTHFILE_ERROR_NO_KEY_FILE, "/keys/absent_key"));
  EXPECT_TRUE(missing.prompts.empty());
}

}  // namespace
}  // namespace talvine::test
