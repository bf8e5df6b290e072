// The SSH1 test server's wrapper hands Talvine what it reads: the host key
// as a known_hosts line, user key files with and without a pass-phrase and
// their public lines; and it reports a server that cannot start.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "../ssh/ssh_test_support.h"
#include "ssh/key_file.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_key.h"
#include "ssh1_peer.h"
#include "ssh_peers.h"

namespace talvine::test {
namespace {

// The RSA1 key of a "BITS E N ..." text.
SshKeyPtr ReadRsa1(const std::string& text) {
  SshKeyPtr key = KeyNew(kKeyRsa1);
  const char* cursor = text.c_str();
  EXPECT_EQ(KeyRead(*key, cursor), 1) << text;
  return key;
}

TEST(Ssh1Peer, HostKeyLineIsAKnownHostAndSurvivesARestart) {
  TSsh1Peer peer(TSsh1PeerOptions{});
  EXPECT_GT(peer.Port(), 0);
  EXPECT_TRUE(PortAccepts(peer.Port()));
  const std::string line = peer.KnownHostsLine();
  ASSERT_EQ(line.rfind("127.0.0.1 ", 0), 0u) << line;
  SshKeyPtr hostKey = ReadRsa1(line.substr(line.find(' ') + 1));
  EXPECT_EQ(KeyBits(*hostKey), 1024);
  const std::string named = KnownHostName("127.0.0.1", peer.Port());
  EXPECT_EQ(CheckHostInFile(peer.WriteKnownHosts("known_hosts", named), named, hostKey.get(), nullptr), kHostKnown);

  peer.Start({"3des", "", {}});
  EXPECT_EQ(peer.KnownHostsLine(), line);
}

TEST(Ssh1Peer, UserKeysLoadWithTheirPassphraseOnly) {
  TSsh1Peer peer(TSsh1PeerOptions{});
  for (const std::string passphrase : {"", "an SSH1 pass-phrase"}) {
    const TSsh1UserKey key = peer.MakeUserKey("id_ssh1" + std::to_string(passphrase.size()), passphrase, 768);
    SshKeyPtr loaded = LoadKeyFile(kKeyRsa1, key.path, passphrase, nullptr);
    ASSERT_NE(loaded, nullptr) << passphrase;
    EXPECT_TRUE(loaded->HasPrivate());
    SshKeyPtr listed = ReadRsa1(key.publicLine);
    EXPECT_TRUE(KeyEqual(*loaded, *listed));
    EXPECT_EQ(KeyBits(*listed), 768);
    if (!passphrase.empty()) {
      EXPECT_EQ(LoadKeyFile(kKeyRsa1, key.path, "wrong", nullptr), nullptr);
    }
  }
}

TEST(Ssh1Peer, AServerThatCannotStartRaises) {
  EXPECT_THROW(TSsh1Peer(TSsh1PeerOptions{"", "no-such-mode", {}}), std::runtime_error);
  EXPECT_THROW(TSsh1Peer(TSsh1PeerOptions{"rot13", "", {}}), std::runtime_error);
}

}  // namespace
}  // namespace talvine::test
