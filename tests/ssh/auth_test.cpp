// The signed data of a public-key request and its variants for old servers.
#include "../peers/ssh_peers.h"
#include "ssh/auth.h"
#include "ssh/key_file.h"
#include "ssh/ssh_buffer.h"
#include "ssh/ssh_compat.h"
#include "ssh_test_support.h"

namespace talvine::test {
namespace {

// One variant of the request: the compat bits given to the builder, whether the signed session id
// lacks its length prefix, and which service name the signature covers. That name can differ from
// the one sent in the request.
struct SignedDataCase {
  uint32_t compat;
  bool rawSessionId;
  const char* signedService;
};

TEST(PublicKeyRequest, RequestNamesSshConnectionAndTheSignatureCoversTheVariant) {
  const std::string dir = MakeTempDir("talvine-auth");
  ASSERT_EQ(RunCommand("ssh-keygen -q -m PEM -t dsa -N '' -f " + dir + "/k >/dev/null 2>&1"), 0);
  SshKeyPtr key = LoadAnyPrivateKey(dir + "/k", "");
  // The directory goes before the assert, so it is removed even when loading fails.
  RemoveTree(dir);
  ASSERT_TRUE(key);
  // Twenty bytes, with the first five set and the rest zero.
  const uint8_t sessionId[20] = {9, 8, 7, 6, 5};
  const SignedDataCase cases[] = {
      {0, false, "ssh-connection"},
      {SSH_BUG_RAW_SESSION_ID, true, "ssh-connection"},
      {0x1225F, true, "ssh-userauth"},  // a "2.0.1" server
  };
  for (const SignedDataCase& c : cases) {
    const std::string payload = BuildPublicKeyRequest(*key, "alice", sessionId, sizeof sessionId, c.compat);
    SshBuffer request;
    request.Append(payload.data(), payload.size());
    EXPECT_EQ(request.GetString(), "alice");
    EXPECT_EQ(request.GetString(), "ssh-connection");
    EXPECT_EQ(request.GetString(), "publickey");
    EXPECT_EQ(request.GetByte(), 1);
    EXPECT_EQ(request.GetString(), "ssh-dss");
    const std::string blob = request.GetString();
    const std::string signature = request.GetString();
    // Nothing may follow the signature.
    EXPECT_EQ(request.Length(), 0u);

    // Rebuilds the data that the signature must cover for this case.
    SshBuffer expected;
    if (c.rawSessionId)
      expected.PutRaw(sessionId, sizeof sessionId);
    else
      expected.PutBytes(sessionId, sizeof sessionId);
    // 50 is the number of SSH_MSG_USERAUTH_REQUEST.
    expected.PutByte(50);
    expected.PutString("alice");
    expected.PutString(c.signedService);
    expected.PutString("publickey");
    expected.PutByte(1);
    expected.PutString("ssh-dss");
    expected.PutBytes(blob.data(), blob.size());
    uint32_t compat = c.compat;
    // A result of 1 means the signature matches the rebuilt data; on failure, the case's compat
    // bits print in hex.
    EXPECT_EQ(KeyVerify(*key, reinterpret_cast<const uint8_t*>(signature.data()), signature.size(),
                        expected.Data(), expected.Length(), &compat),
              1)
        << std::hex << c.compat;
  }
}

}  // namespace
}  // namespace talvine::test
