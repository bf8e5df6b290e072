// The hybrid key exchanges end to end against a small server of our own on
// the loopback, built on the same KEMs (no server on this machine speaks
// mlkem768x25519-sha256; the KEMs pass their published vectors in
// kem_test.cpp). The server answers the client's KEM and X25519 keys,
// signs the exchange hash with an Ed25519 host key, and then reads the
// client's first packet under the new keys and answers under them: both
// sides derived the same keys. A reply of the wrong length is refused.
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <openssl/evp.h>

#include "../peers/ssh_peers.h"
#include "../transport/loopback_peer.h"
#include "config/host_config.h"
#include "crypto/cipher.h"
#include "ssh/curve_keys.h"
#include "ssh/kex.h"
#include "ssh/kex_hybrid.h"
#include "ssh/key_file.h"
#include "ssh/ssh2_connection.h"
#include "ssh/ssh_connection.h"
#include "ssh_test_support.h"

namespace talvine::test {
namespace {

class SocketStream : public SshByteStream {
 public:
  explicit SocketStream(int socket) : socket(socket) {}
  int RawRead(uint8_t* buffer, int size) override { return static_cast<int>(read(socket, buffer, size)); }
  void RawWrite(const uint8_t* data, size_t length) override {
    WriteAll(socket, std::string(reinterpret_cast<const char*>(data), length));
  }

 private:
  int socket;
};

std::string ReadLine(int socket) {
  std::string line;
  char c;
  while (read(socket, &c, 1) == 1 && c != '\n') line += c;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void HashString(EVP_MD_CTX* md, const std::string& s) {
  uint8_t length[4];
  PokeUint32(length, static_cast<uint32_t>(s.size()));
  EVP_DigestUpdate(md, length, 4);
  EVP_DigestUpdate(md, s.data(), s.size());
}

std::string Payload(SshPacketLayer& layer, int type) {
  return std::string(1, char(type)) +
         std::string(reinterpret_cast<const char*>(layer.Incoming().Data()), layer.Incoming().Length());
}

struct ServerRun {
  std::string agreedReply;    // what the client's first encrypted packet said
  std::string error;
};

// The server's side of one exchange of `method`; `damage` shortens the
// reply by a byte.
void ServeHybrid(int socket, const std::string& method, const SshKey& hostKey, bool damage, ServerRun& run) {
  const SshKexRow* row = FindKexByName(method);
  const SshHybridKem* kem = FindHybridKem(row->group);
  const std::string serverVersion = "SSH-2.0-KemTestServer";
  WriteAll(socket, serverVersion + "\r\n");
  const std::string clientVersion = ReadLine(socket);
  SocketStream stream(socket);
  SshPacketLayer layer(stream, true);
  layer.SetDiagnosticSink([](const std::string&) {});
  layer.ResetPacketLayer();
  try {
    layer.BeginPacket(kSsh2MsgKexinit);
    layer.Outgoing().PutRaw(std::string(16, 'k').data(), 16);
    for (const char* list : {method.c_str(), "ssh-ed25519", "aes128-ctr", "aes128-ctr", "hmac-sha2-256",
                             "hmac-sha2-256", "none", "none", "", ""})
      layer.Outgoing().PutString(list);
    layer.Outgoing().PutByte(0);
    layer.Outgoing().PutUint32(0);
    // The payload, without the five bytes kept for the packet's header.
    const std::string serverInit(reinterpret_cast<const char*>(layer.Outgoing().Data()) + 5,
                                 layer.Outgoing().Length() - 5);
    layer.SendPacket();
    layer.FlushOutput();
    layer.ReadPacketExpect(kSsh2MsgKexinit);
    const std::string clientInit = Payload(layer, kSsh2MsgKexinit);
    layer.ReadPacketExpect(30);
    const std::string clientValue = layer.Incoming().GetString();
    std::string reply;
    SshSecureBytes shared;
    if (!KexHybridServerReply(*kem, clientValue, reply, shared)) throw std::runtime_error("client value refused");
    if (damage) reply.pop_back();

    const std::string blob = KeyToBlob(&hostKey);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const EVP_MD* digest = EVP_get_digestbyname(row->digest);
    EVP_DigestInit_ex(md, digest, nullptr);
    for (const std::string* s : std::initializer_list<const std::string*>{&clientVersion, &serverVersion, &clientInit,
                                                                          &serverInit, &blob, &clientValue, &reply})
      HashString(md, *s);
    EVP_DigestUpdate(md, shared.data(), shared.size());
    uint8_t hash[EVP_MAX_MD_SIZE];
    unsigned hashLength = 0;
    EVP_DigestFinal_ex(md, hash, &hashLength);
    EVP_MD_CTX_free(md);
    const std::string signature = KeySignModern(hostKey, "ssh-ed25519", hash, hashLength);
    layer.BeginPacket(31);
    layer.Outgoing().PutString(blob);
    layer.Outgoing().PutString(reply);
    layer.Outgoing().PutString(signature);
    layer.SendPacket();

    const SshSecureBytes id(hash, hash + hashLength);
    auto keys = [&](char iv, char key, char mac) {
      auto set = std::make_unique<SshKeySet>();
      set->cipher = FindCipherByName("aes128-ctr");
      set->iv = KexDeriveKey(shared, hash, hashLength, iv, id, 16, digest);
      set->key = KexDeriveKey(shared, hash, hashLength, key, id, 16, digest);
      set->macName = "hmac-sha2-256";
      set->macKey = KexDeriveKey(shared, hash, hashLength, mac, id, 32, digest);
      return set;
    };
    layer.SetNewKeys(SshDirection::kSend, keys('B', 'D', 'F'));
    layer.SetNewKeys(SshDirection::kReceive, keys('A', 'C', 'E'));
    layer.BeginPacket(kSsh2MsgNewkeys);
    layer.SendPacket();
    layer.FlushOutput();
    layer.ReadPacketExpect(kSsh2MsgNewkeys);
    layer.ReadPacketExpect(5);  // SERVICE_REQUEST, readable only with the right keys
    run.agreedReply = layer.Incoming().GetString();
    layer.BeginPacket(kSshMsgDisconnect);
    layer.Outgoing().PutUint32(11);
    layer.Outgoing().PutString("hybrid test done");
    layer.Outgoing().PutString("");
    layer.SendPacket();
    layer.FlushOutput();
  } catch (const std::exception& e) {
    run.error = e.what();
  }
  // What the client sends is read until it hangs up.
  while (!ReadExactly(socket, 4096).empty()) {
  }
}

class HybridKexAgainstOwnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("talvine-hybrid");
    ASSERT_EQ(RunCommand("ssh-keygen -q -t ed25519 -N '' -f " + dir + "/host >/dev/null 2>&1"), 0);
    hostKey = LoadAnyPrivateKey(dir + "/host", "");
    ASSERT_TRUE(hostKey);
  }
  void TearDown() override { RemoveTree(dir); }

  // Connects with the program's own proposal; the error it ends with.
  std::string Connect(const std::string& method, bool damage, ServerRun& run) {
    TLoopbackPeer peer([&](int socket) { ServeHybrid(socket, method, *hostKey, damage, run); });
    std::ofstream(dir + "/known_hosts2") << "[127.0.0.1]:" << peer.Port() << " " << ReadText(dir + "/host.pub");
    THostConfig host;
    host.SetOption("ADDRESS", "ssh2:127.0.0.1:" + std::to_string(peer.Port()));
    host.SetOption("USER", kSshTestUser);
    host.SetOption("PASSWORD", "never-sent");
    TSSH2Connection connection(&host, 0);
    connection.Context().knownHostsDirectory = dir;
    const std::string error = RaisedText([&] { connection.Connect(); });
    connection.Close();
    peer.Join();
    return error;
  }

  std::string dir;
  SshKeyPtr hostKey;
};

TEST_F(HybridKexAgainstOwnServer, EachMethodAgreesOnTheKeys) {
  for (const char* method :
       {"mlkem768x25519-sha256", "sntrup761x25519-sha512", "sntrup761x25519-sha512@openssh.com"}) {
    ServerRun run;
    const std::string error = Connect(method, false, run);
    EXPECT_EQ(run.error, "") << method << ": " << error;
    EXPECT_EQ(run.agreedReply, "ssh-userauth") << method;
    EXPECT_NE(error.find("hybrid test done"), std::string::npos) << method << ": " << error;
  }
}

TEST_F(HybridKexAgainstOwnServer, ReplyOfTheWrongLengthIsRefused) {
  ServerRun run;
  EXPECT_EQ(Connect("mlkem768x25519-sha256", true, run), AsRaised("bad server public DH value"));
  EXPECT_EQ(run.agreedReply, "");
}

}  // namespace
}  // namespace talvine::test
