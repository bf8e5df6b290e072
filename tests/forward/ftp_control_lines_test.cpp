// The FTP relay's reading of the control dialogue: lines cut anywhere by
// the network, the passive replies it answers itself, and the log's view.
#include <gtest/gtest.h>

#include "forward/ftp_control_lines.h"
#include "foundation/catalogue.h"
#include "foundation/exception.h"

namespace talvine::test {
namespace {

// Drops the wholeLine flags, so expectations compare only each piece's text.
std::vector<std::string> Texts(const std::vector<TFtpLineAssembler::TPiece>& pieces) {
  std::vector<std::string> texts;
  for (const auto& piece : pieces) texts.push_back(piece.text);
  return texts;
}

TEST(FtpControlLines, LinesAreWholeHoweverTheBytesArrive) {
  TFtpLineAssembler lines;
  // With no line end yet, the 16 bytes are held and nothing is returned.
  EXPECT_TRUE(lines.Add("227 Entering Pas", 16).empty());
  const std::string rest = "sive Mode (1,2,3,4,5,6)\r\n150 Here\r\n226 Do";
  // Each piece keeps its CRLF, and the partial "226 Do" stays held for the next Add.
  EXPECT_EQ(Texts(lines.Add(rest.data(), rest.size())),
            (std::vector<std::string>{"227 Entering Passive Mode (1,2,3,4,5,6)\r\n", "150 Here\r\n"}));
  EXPECT_EQ(Texts(lines.Add("ne\r\n", 4)), std::vector<std::string>{"226 Done\r\n"});
  // The bytes ended exactly on a line end, so nothing is left over.
  EXPECT_EQ(lines.TakeRest(), "");
  // TakeRest hands back bytes that no newline ended, with the result of Add ignored.
  lines.Add("221 Bye", 7);
  EXPECT_EQ(lines.TakeRest(), "221 Bye");
}

TEST(FtpControlLines, AnOverlongLineIsPassedOnAndNeverReadAsAReply) {
  TFtpLineAssembler lines;
  // One byte past kLineLimit with no line end makes the assembler pass the bytes on as a partial
  // piece.
  const std::string junk(TFtpLineAssembler::kLineLimit + 1, 'x');
  auto pieces = lines.Add(junk.data(), junk.size());
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_FALSE(pieces[0].wholeLine);
  // The tail of that line looks like a reply but is not one.
  const std::string tail = "227 (1,2,3,4,5,6)\r\n229 (|||7|)\r\n";
  // The rest of the overlong line, up to its CRLF, is still partial. Only the line after it comes
  // out whole and may be read as a reply.
  pieces = lines.Add(tail.data(), tail.size());
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_FALSE(pieces[0].wholeLine);
  EXPECT_TRUE(pieces[1].wholeLine);
  EXPECT_EQ(pieces[1].text, "229 (|||7|)\r\n");
}

TEST(FtpControlLines, PassiveRepliesAndTheirLocalAnswers) {
  // A port of 0 marks a line that is not a final passive reply; a null local means no local answer
  // is checked.
  struct Case {
    const char* line;
    int port;
    const char* local;  // the answer for port 40001
  } cases[] = {
      {"227 Entering Passive Mode (10,1,2,3,19,137)\r\n", 5001, "227 Entering Passive Mode (127,0,0,1,156,65)\r\n"},
      {"227 Entering passive mode (127,0,0,1,4,1).\r\n", 1025, "227 Entering Passive Mode (127,0,0,1,156,65)\r\n"},
      {"227 =10,1,2,3,255,255\r\n", 65535, "227 Entering Passive Mode (127,0,0,1,156,65)\r\n"},
      {"229 Entering Extended Passive Mode (|||6446|)\r\n", 6446, "229 Entering Extended Passive Mode (|||40001|)\r\n"},
      {"229 Extended (!!!21!)\r\n", 21, "229 Entering Extended Passive Mode (|||40001|)\r\n"},
      {"226 Transfer complete.\r\n", 0, nullptr},
      {"227-not the last line (1,2,3,4,5,6)\r\n", 0, nullptr},
      {"200 PORT command successful (1,2,3,4,5,6)\r\n", 0, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PassivePort(c.line), c.port) << c.line;
    if (c.local) EXPECT_EQ(LocalPassiveReply(c.line, 40001), c.local) << c.line;
  }
}

TEST(FtpControlLines, NonsensePassiveRepliesAreRefused) {
  // The refusal's text comes from the catalogue, so the catalogue is loaded before the text is
  // matched.
  LoadCatalogue("TAEng.lng");
  // Each line fails one check: no numbers, a byte over 255, port 0, a four-digit field, a port of
  // 0 or 65536, too few delimiters, a missing or mismatched closing delimiter, or spaces in place
  // of delimiters.
  for (const char* line : {"227 Entering Passive Mode\r\n", "227 (10,1,2,3,256,1)\r\n", "227 (10,1,2,3,0,0)\r\n",
                           "227 (10,1,2,3,1,0001)\r\n", "229 (|||0|)\r\n", "229 (|||65536|)\r\n", "229 (||6446|)\r\n",
                           "229 (|||6446)\r\n", "229 (|||6446!)\r\n", "229 (   6446 )\r\n"}) {
    try {
      PassivePort(line);
      ADD_FAILURE() << "accepted " << line;
    } catch (const TException& e) {
      EXPECT_NE(e.text.find("passive-mode reply is not understood"), std::string::npos) << e.text;
    }
  }
}

TEST(FtpControlLines, TheLogNeverShowsThePassword) {
  // The line end is cut off. The PASS argument, in any case and even when absent, becomes four
  // asterisks, while the command word keeps its case.
  EXPECT_EQ(LoggedLine("PASS Secret-1\r\n"), "PASS ****");
  EXPECT_EQ(LoggedLine("pass Secret-1\r\n"), "pass ****");
  EXPECT_EQ(LoggedLine("PASS\r\n"), "PASS ****");
  EXPECT_EQ(LoggedLine("USER anna\r\n"), "USER anna");
  EXPECT_EQ(LoggedLine("PASV\r\n"), "PASV");
}

TEST(FtpControlLines, CommandsReachTheServerUnchangedButEpsvsProtocol) {
  struct {
    const char* client;
    const char* server;
  } cases[] = {
      // The server picks the family of its own side.
      {"EPSV 2\r\n", "EPSV\r\n"},
      {"epsv 1\r\n", "EPSV\r\n"},
      {"EPSV\r\n", "EPSV\r\n"},
      {"epsv\n", "EPSV\r\n"},
      {"EPSV ALL\r\n", "EPSV ALL\r\n"},
      {"EPSV 3\r\n", "EPSV 3\r\n"},  // the server's own refusal
      // Active mode passes as it is: the server connects to the client.
      {"PORT 127,0,0,1,4,1\r\n", "PORT 127,0,0,1,4,1\r\n"},
      {"EPRT |2|::1|1025|\r\n", "EPRT |2|::1|1025|\r\n"},
      {"LPRT 6,16,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,2,4,1\r\n", "LPRT 6,16,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,2,4,1\r\n"},
      {"EPSVX 2\r\n", "EPSVX 2\r\n"},
  };
  // EPSV with protocol 1 or 2, or with none, in any case and with either line end, goes out as a
  // bare uppercase "EPSV\r\n". Everything else passes byte for byte, including EPSV ALL, an
  // unknown protocol and EPSVX.
  for (const auto& c : cases) EXPECT_EQ(ServerCommand(c.client), c.server) << c.client;
}

TEST(FtpControlLines, AnIPv6ClientIsSentOnlyByExtendedPassiveReplies) {
  // The second argument marks an IPv6 client, which a 227 reply's four-number address cannot
  // serve.
  EXPECT_TRUE(PassiveReplyFits("229 Entering Extended Passive Mode (|||4000|)\r\n", true));
  EXPECT_TRUE(PassiveReplyFits("227 Entering Passive Mode (1,2,3,4,5,6)\r\n", false));
  EXPECT_FALSE(PassiveReplyFits("227 Entering Passive Mode (1,2,3,4,5,6)\r\n", true));
  EXPECT_EQ(PassiveRefusedReply().substr(0, 4), "425 ");
}

TEST(FtpControlLines, OnlyTheLastLineOfAReplyIsFinal) {
  // A final line starts with three digits and a space; a dash, an indent, two digits, letters or
  // an empty line do not count.
  for (const char* final : {"500 EPSV not understood\r\n", "229 (|||1|)\r\n", "226 \r\n"})
    EXPECT_TRUE(IsFinalReply(final)) << final;
  for (const char* other : {"500-more follows\r\n", " 500 indented\r\n", "50 short\r\n", "abc \r\n", ""})
    EXPECT_FALSE(IsFinalReply(other)) << other;
}

}  // namespace
}  // namespace talvine::test
