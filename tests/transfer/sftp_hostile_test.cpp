// An SFTP server that lies (hostile_sftp_handler.py): wrong packet types,
// refusals, impossible lengths and counts, short or excess data, a
// connection that ends half way. Every one is a clear failure naming the
// file, with status 1, no hang, and no local file that looks complete.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "scp_fixture.h"

namespace {

using namespace talvine::test;

class SftpHostileServer : public ::testing::Test {
 protected:
  SftpHostileServer()
      : peer(TALVINE_SOURCE_DIR "/tests/transfer/hostile_sftp_handler.py"), scp(peer.Port(), peer.HostKey()) {
    mkdir((scp.local + "/in").c_str(), 0755);
  }

  talvine::testing::TProgramResult Download(const std::string& path) {
    return scp.Scp({scp.Remote(path), "in"});
  }

  TParamikoSftpPeer peer;
  TScpFixture scp;
};

// The "debug:" line before the server's VERSION is skipped, the packet
// that came in the same write is not.
TEST_F(SftpHostileServer, AnHonestAnswerIsCopied) {
  auto result = Download("/files/good");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  std::string expected(100000, '\0');
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i % 251);
  EXPECT_EQ(ReadFile(scp.local + "/in/good"), expected);
}

TEST_F(SftpHostileServer, LiesEndTheCopyWithAnErrorAndLeaveNoFile) {
  struct Case {
    const char* path;
    const char* text;
  } cases[] = {
      {"/files/wrong-type", "Expected type 103, but 102 found"},
      // The server's words with their control bytes made harmless.
      {"/files/status-error", "disk on fire?]0;owned? (status 4)"},
      {"/files/open-denied", "Permission denied (status 3)"},
      {"/files/zero-length", "impossible length 0."},
      {"/files/huge-length", "impossible length 4294967295."},
      {"/files/short-mid", "beyond the end of the file"},
      {"/files/short-end", "ended after 33768 of the 100000 bytes"},
      {"/files/too-much", "a read of 32768 bytes with 32868 bytes"},
      // A reset or a clean end, as the timing falls: either names the file.
      {"/files/ends", ""},
      {"/bad-count/x", "announced 1000 entries"},
      {"/evil-name/x", "unusable name: ../evil"},
      // A listing cut short is an error, not a shorter directory.
      {"/list-denied/x", "Permission denied (status 3)"},
  };
  for (const Case& c : cases) {
    auto result = Download(c.path);
    EXPECT_EQ(result.exit_code, 1) << c.path << "\n" << result.output;
    const std::string said = OneLine(result.output);
    EXPECT_NE(said.find(c.text), std::string::npos) << c.path << "\n" << result.output;
    const std::string path = c.path;
    const std::string named = path.compare(0, 7, "/files/") == 0 ? path : path.substr(0, path.rfind('/'));
    EXPECT_NE(said.find(named + ": "), std::string::npos) << c.path << "\n" << result.output;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << c.path;
    EXPECT_EQ(ReadTree(scp.local), (std::map<std::string, std::string>{{"/in", "<dir>"}}))
        << c.path << ": nothing written, nothing outside the target";
  }
}

// Every WRITE is answered; a refusal stops the upload with the server's words.
TEST_F(SftpHostileServer, ARefusedWriteStopsTheUpload) {
  WriteFile(scp.local + "/write-refused", Pattern(300000, 7));
  auto result = scp.Scp({"write-refused", scp.Remote("/files")});
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_NE(OneLine(result.output).find("/files/write-refused: The SFTP server refused: quota exceeded (status 4)"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Files copied: 1"), std::string::npos) << result.output;
}

}  // namespace
