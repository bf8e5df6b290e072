// The key exchange against scripted servers: the proposal, the choice of
// algorithms, a server whose signature does not verify and a hostile server
// that answers with KEXINIT after KEXINIT.
#include <sys/socket.h>

#include <fstream>

#include "../peers/ssh_peers.h"
#include "../transport/loopback_peer.h"
#include "config/host_config.h"
#include "packet_fixture.h"
#include "ssh/kex.h"
#include "ssh/known_hosts.h"
#include "ssh/key_file.h"
#include "ssh/ssh2_connection.h"
#include "ssh/ssh_connection.h"

namespace talvine::test {
namespace {

constexpr char kOurCiphers[] =
    "chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes256-gcm@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr,"
    "aes128-cbc,3des-cbc,blowfish-cbc,cast128-cbc,arcfour,aes192-cbc,aes256-cbc,"
    "rijndael128-cbc,rijndael192-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se";
constexpr char kOurHostKeys[] =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-dss";

// Strongest first in every list, as OpenSSH's client; the classic names
// follow in their old order.
TEST(KexProposal, StrongestFirstAndCompressionFollowsTheLevel) {
  const std::vector<std::string> p = KexProposal(CipherIndexByName("blowfish"), 0);
  ASSERT_EQ(p.size(), 10u);
  EXPECT_EQ(p[0],
            "mlkem768x25519-sha256,sntrup761x25519-sha512,sntrup761x25519-sha512@openssh.com,"
            "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
            "diffie-hellman-group-exchange-sha256,diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
            "diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,"
            "diffie-hellman-group1-sha1,kex-strict-c-v00@openssh.com,ext-info-c");
  EXPECT_EQ(p[1], kOurHostKeys);
  EXPECT_EQ(p[2], kOurCiphers);  // the default SSH_CIPHER "blowfish" is SSH1's only
  EXPECT_EQ(p[3], kOurCiphers);
  EXPECT_EQ(p[4],
            "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1-etm@openssh.com,"
            "hmac-sha2-256,hmac-sha2-512,hmac-md5,hmac-sha1,hmac-ripemd160,hmac-sha1-96,hmac-md5-96");
  EXPECT_EQ(p[5], p[4]);
  EXPECT_EQ(p[6], "none");
  EXPECT_EQ(p[8], "");
  EXPECT_EQ(KexProposal(0, 6)[7], "zlib,zlib@openssh.com");
}

TEST(KexProposal, ConfiguredCipherLeads) {
  const struct {
    const char* configured;
    std::string expected;
  } cases[] = {{"aes256-cbc", std::string("aes256-cbc,") + kOurCiphers},
               {"aes128-ctr", std::string("aes128-ctr,") + kOurCiphers},
               {"none", std::string("none,") + kOurCiphers},
               {"3des", kOurCiphers},  // SSH1 names no SSH2 server agrees on
               {"des", kOurCiphers}};
  for (const auto& c : cases) EXPECT_EQ(KexProposal(CipherIndexByName(c.configured), 0)[2], c.expected) << c.configured;
}

// Issue 13, fault 3: the algorithms of the key types stored for the host
// lead, the others keep their order.
TEST(KexProposal, StoredHostKeyTypesLead) {
  const struct {
    std::vector<int> stored;
    const char* expected;
  } cases[] = {
      {{}, kOurHostKeys},
      {{kKeyRsa},
       "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
       "ssh-dss"},
      {{kKeyDsa, kKeyEcdsaP384},
       "ecdsa-sha2-nistp384,ssh-dss,ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,"
       "ssh-rsa"},
      {{kKeyEd25519, kKeyRsa},
       "ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
       "ssh-dss"},
  };
  for (const auto& c : cases) EXPECT_EQ(KexProposal(0, 0, c.stored)[1], c.expected);
}

TEST(KexProposal, ChoiceFollowsTheClientsOrderWithinTheServersFirstTwenty) {
  EXPECT_EQ(KexChooseName(std::string("aes256-cbc,") + kOurCiphers, "aes128-cbc,aes256-cbc"), "aes256-cbc");
  EXPECT_EQ(KexChooseName(kOurCiphers, "aes256-ctr,aes128-cbc,aes128-ctr"), "aes128-ctr");
  EXPECT_EQ(KexChooseName("a,b", "c,B"), "");
  EXPECT_EQ(KexChooseName("a,b", "c,,b"), "");  // an empty name ends the list
  std::string server;
  for (int i = 0; i < 20; ++i) server += "n" + std::to_string(i) + ",";
  EXPECT_EQ(KexChooseName("late,n19", server + "late"), "n19");
  EXPECT_EQ(KexChooseName("late", server + "late"), "");
}

TEST(KexDerivation, ExtendsBeyondOneDigest) {
  BIGNUM* k = nullptr;
  BN_hex2bn(&k, "0123456789abcdef");
  const uint8_t hash[20] = {1, 2, 3};
  SshSecureBytes id(hash, hash + 20);
  const SshSecureBytes a = KexDeriveKey(k, hash, 20, 'A', id, 32);
  const SshSecureBytes a20 = KexDeriveKey(k, hash, 20, 'A', id, 20);
  const SshSecureBytes b = KexDeriveKey(k, hash, 20, 'B', id, 32);
  BN_free(k);
  ASSERT_EQ(a.size(), 32u);
  EXPECT_TRUE(std::equal(a20.begin(), a20.end(), a.begin()));
  EXPECT_NE(a, b);
}

// A client key exchange whose server side is scripted into the stream.
class ScriptedKex : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scripted server's host key is taken as a person would.
    context.hooks.askSecret = [](SshContext&, const char*, const std::string&, SshSecret& answer, size_t, bool) {
      answer.Assign("yes");
      return true;
    };
    dir = MakeTempDir("talvine-kex");
    context.knownHostsDirectory = dir;
    context.serverVersion = "SSH-2.0-Scripted";
    context.clientVersion = "SSH-2.1-Talvine-3.43";
    context.settings.cipherIndex = CipherIndexByName("aes128-cbc");
    context.packet = std::make_unique<SshPacketLayer>(client, true);
    context.packet->ResetPacketLayer();
    server.ResetPacketLayer();
  }
  void TearDown() override { RemoveTree(dir); }

  void ServerKexinit(const std::vector<std::string>& lists, const std::string& trailer = "") {
    server.BeginPacket(kSsh2MsgKexinit);
    server.Outgoing().PutRaw(std::string(16, 'c').data(), 16);
    for (const std::string& l : lists) server.Outgoing().PutString(l);
    server.Outgoing().PutByte(0);
    server.Outgoing().PutUint32(0);
    server.Outgoing().PutRaw(trailer.data(), trailer.size());
    server.SendPacket();
    server.FlushOutput();
  }
  std::vector<std::string> Classic() {
    return {"diffie-hellman-group1-sha1", "ssh-dss", "aes128-cbc", "aes128-cbc", "hmac-sha1", "hmac-sha1",
            "none", "none", "", ""};
  }
  // Runs the client until the exchange fails; the error text.
  std::string Run() {
    client.toRead = serverStream.written;
    return RaisedText([&] {
      KexSetup(context, "kexhost");
      for (;;) context.packet->ReadPacket();
    });
  }

  std::string dir;
  MemoryStream client, serverStream;
  SshPacketLayer server{serverStream, true};
  SshContext context;
};

TEST_F(ScriptedKex, NothingInCommonNamesTheList) {
  std::vector<std::string> lists = Classic();
  lists[6] = lists[7] = "none";
  ServerKexinit(lists);
  context.settings.compressionLevel2 = 6;
  EXPECT_EQ(Run(), AsRaised("No compression method in common with the server. Ours: zlib,zlib@openssh.com. The server's: none."));
}

// A server that offers the strict exchange must begin with its KEXINIT:
// anything slipped in before it ends the connection.
TEST_F(ScriptedKex, StrictServerWhoseKexinitIsNotFirst) {
  server.BeginPacket(kSsh2MsgIgnore);
  server.Outgoing().PutString("slipped in");
  server.SendPacket();
  std::vector<std::string> lists = Classic();
  lists[0] = "curve25519-sha256,kex-strict-s-v00@openssh.com";
  ServerKexinit(lists);
  EXPECT_EQ(Run(), AsRaised("strict KEX violation: KEXINIT was not the first packet"));
}

TEST_F(ScriptedKex, OnlyGroupExchangeOffered) {
  std::vector<std::string> lists = Classic();
  lists[0] = "diffie-hellman-group-exchange-sha1";
  ServerKexinit(lists);
  EXPECT_EQ(Run(), AsRaised("No key exchange method in common with the server."));
}

// The group a server picks for the group exchange is checked before any
// key is made in it: its size within what was asked for (2048 to 8192
// bits) and a generator of large order.
TEST_F(ScriptedKex, GroupExchangeRefusesWeakGroups) {
  BignumPtr p1024(BN_get_rfc2409_prime_1024(nullptr)), p2048(BN_get_rfc3526_prime_2048(nullptr));
  BignumPtr p8192(BN_get_rfc3526_prime_8192(nullptr)), two(BN_new()), one(BN_new()), pMinusOne(BN_dup(p2048.get()));
  BN_set_word(two.get(), 2);
  BN_set_word(one.get(), 1);
  BN_sub_word(pMinusOne.get(), 1);
  BignumPtr big(BN_new());  // 8200 bits
  BN_lshift(big.get(), p8192.get(), 8);
  BN_add_word(big.get(), 1);
  const struct {
    const BIGNUM *p, *g;
    const char* error;
  } cases[] = {
      {p1024.get(), two.get(), "DH_GEX group out of range: 1024 bits"},
      {big.get(), two.get(), "DH_GEX group out of range: 8200 bits"},
      {p2048.get(), one.get(), "DH_GEX invalid generator"},
      {p2048.get(), pMinusOne.get(), "DH_GEX invalid generator"},
      {p2048.get(), p2048.get(), "DH_GEX invalid generator"},
  };
  for (const auto& c : cases) {
    serverStream.written.clear();
    server.ResetPacketLayer();
    std::vector<std::string> lists = Classic();
    lists[0] = "diffie-hellman-group-exchange-sha256";
    ServerKexinit(lists);
    server.BeginPacket(31);  // GEX_GROUP
    server.Outgoing().PutBignum2(c.p);
    server.Outgoing().PutBignum2(c.g);
    server.SendPacket();
    server.FlushOutput();
    context.packet = std::make_unique<SshPacketLayer>(client, true);
    context.packet->ResetPacketLayer();
    EXPECT_EQ(Run(), AsRaised(c.error)) << c.error;
  }
}

TEST_F(ScriptedKex, ServerThatClosesAfterItsKexinit) {
  ServerKexinit(Classic());
  EXPECT_EQ(Run(), AsRaised("Connection closed."));
}

TEST_F(ScriptedKex, TrailingBytesInKexinit) {
  ServerKexinit(Classic(), "x");
  EXPECT_EQ(Run(), AsRaised("Packet integrity error."));
}

TEST_F(ScriptedKex, SignatureThatDoesNotVerifyFailsAfterTheHostCheck) {
  ASSERT_EQ(RunCommand("ssh-keygen -q -t dsa -N '' -f " + dir + "/host >/dev/null 2>&1"), 0);
  SshKeyPtr hostKey = LoadPublicKey(dir + "/host", nullptr);
  ASSERT_TRUE(hostKey);
  ServerKexinit(Classic());
  const std::string blob = KeyToBlob(hostKey.get());
  server.BeginPacket(31);
  server.Outgoing().PutBytes(blob.data(), blob.size());
  BIGNUM* f = BN_new();
  BN_set_word(f, 12345);
  server.Outgoing().PutBignum2(f);
  BN_free(f);
  SshBuffer sig;
  sig.PutString("ssh-dss");
  sig.PutBytes(std::string(40, '\x11').data(), 40);
  server.Outgoing().PutBytes(sig.Data(), sig.Length());
  server.SendPacket();
  server.FlushOutput();
  EXPECT_EQ(Run(), AsRaised("The server's host key signature does not verify."));
  // With no line reader the question answers itself: the key was stored.
  EXPECT_EQ(CheckHostInFile(dir + "/known_hosts2", "kexhost", hostKey.get(), nullptr), kHostKnown);
}

// A server (a raw socket on the loopback) that answers the client's key
// exchange with KEXINIT after KEXINIT. Each one used to start the exchange
// again inside the last, until the stack ran out (about 125 deep); now the
// second ends the connection before any host key is looked at.
TEST(HostileKex, KexinitStormEndsTheConnectionWithAProtocolError) {
  constexpr int kStorm = 1000;
  MemoryStream wire;
  SshPacketLayer server(wire, true);
  server.ResetPacketLayer();
  for (int i = 0; i < kStorm; ++i) {
    server.BeginPacket(kSsh2MsgKexinit);
    server.Outgoing().PutRaw(std::string(16, 'c').data(), 16);
    for (const char* list : {"curve25519-sha256", "ssh-ed25519", "aes128-ctr", "aes128-ctr", "hmac-sha2-256",
                             "hmac-sha2-256", "none", "none", "", ""})
      server.Outgoing().PutString(list);
    server.Outgoing().PutByte(0);
    server.Outgoing().PutUint32(0);
    server.SendPacket();
  }
  server.FlushOutput();
  TLoopbackPeer peer([&](int socket) {
    WriteAll(socket, "SSH-2.0-Storm\r\n" + wire.written);
    // What the client sends is read until it hangs up.
    while (!ReadExactly(socket, 4096).empty()) {
    }
  });
  const std::string dir = MakeTempDir("talvine-storm");
  THostConfig host;
  host.SetOption("ADDRESS", "ssh2:127.0.0.1:" + std::to_string(peer.Port()));
  host.SetOption("USER", "storm");
  host.SetOption("PASSWORD", "never-sent");
  TSSH2Connection connection(&host, 0);
  connection.Context().knownHostsDirectory = dir;
  EXPECT_EQ(RaisedText([&] { connection.Connect(); }),
            AsRaised("Protocol error: KEXINIT received during the key exchange."));
  connection.Close();
  peer.Join();
  EXPECT_FALSE(std::ifstream(dir + "/known_hosts2").good());  // no host key was reached
  RemoveTree(dir);
}

}  // namespace
}  // namespace talvine::test
