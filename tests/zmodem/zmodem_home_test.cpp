// Where received files land, against lrzsz's sz on a shell host sending
// files named like Talvine's own: nothing reaches the program home, an
// existing file is never replaced, hidden names are refused, and a host
// that starts a transfer with ZModem off, or with nowhere to receive into
// but the home, is refused with one line while the session goes on. Alt+Z
// asks the host for nothing before the file to send is known to be there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "config/global_config.h"
#include "peers/line_peers.h"
#include "transport/loopback_peer.h"
#include "zmodem/zmodem_session_fixture.h"

namespace talvine::test {
namespace {

// What the program home holds before each test.
const std::map<std::string, std::string> kHomeFiles = {
    {"Talvine.ini", "ZMODEM_ENABLE = 1\n"},
    {"known_hosts2", "127.0.0.1 ssh-ed25519 AAAA\n"},
    {".bashrc", "echo home\n"},
};

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class ZModemHome : public ZModemSessionTest {
 protected:
  ZModemHome() {
    for (const auto& [name, text] : kHomeFiles) WriteText(program + "/" + name, text);
    start = home + "/start";
    mkdir(start.c_str(), 0777);
    chmod(start.c_str(), 0777);
    GlobalConfig().start_directory = start;
    GlobalConfig().program_home = program;
    GlobalConfig().DefaultHost().SetOption("ZMODEM_DOWNLOAD", "");
    // The host sends the same names with other contents.
    MakeSource("Talvine.ini", 3000);
    MakeSource("known_hosts2", 2000);
    MakeSource(".bashrc", 100);
  }

  void OpenShell() {
    shell = std::make_unique<TShellHostPeer>();
    Start("raw:127.0.0.1:" + std::to_string(shell->Port()));
    SyncShell();
  }
  void EndSession() {
    session->RequestEnd();
    ASSERT_TRUE(WaitUntil([&] { return session->HasEnded(); }));
    session.reset();
    shell.reset();
    console.FreeScreen(screen);
    screen = console.AllocScreen();
    console.ActivateScreen(screen);
  }
  void SendAll() { Run("cd " + source + " && sz -q Talvine.ini .bashrc known_hosts2"); }

  static std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
  }
  // Every file of the program home is as it was, and no other came.
  void ExpectHomeUntouched() {
    std::set<std::string> expected;
    for (const auto& [name, text] : kHomeFiles) {
      expected.insert(name);
      EXPECT_EQ(Contents(program + "/" + name), text) << name;
    }
    for (const std::string& extra : extra_home_entries) expected.insert(extra);
    EXPECT_EQ(Names(program), expected);
  }

  std::string start;
  std::set<std::string> extra_home_entries;
  std::unique_ptr<TShellHostPeer> shell;
};

TEST_F(ZModemHome, FilesLandWhereTalvineWasStartedAndReplaceNothing) {
  WriteText(start + "/known_hosts2", "an earlier download\n");
  OpenShell();
  SendAll();
  const std::string landed = std::filesystem::canonical(start).string();
  EXPECT_TRUE(SameFile(source + "/Talvine.ini", start + "/Talvine.ini"));
  // The file that was there stays; the new one takes the next free name,
  // and the result line says where it went.
  EXPECT_EQ(Contents(start + "/known_hosts2"), "an earlier download\n");
  EXPECT_TRUE(SameFile(source + "/known_hosts2", start + "/known_hosts2.1"));
  EXPECT_TRUE(Shows("received " + landed + "/Talvine.ini, 3 000 bytes")) << ScreenText();
  EXPECT_TRUE(Shows("received " + landed + "/known_hosts2.1, 2 000 bytes")) << ScreenText();
  // A hidden name is refused.
  EXPECT_TRUE(Shows("\".bashrc\": the file name is not allowed")) << ScreenText();
  EXPECT_EQ(Names(start), (std::set<std::string>{"Talvine.ini", "known_hosts2", "known_hosts2.1"}));
  ExpectHomeUntouched();
}

TEST_F(ZModemHome, NothingIsReceivedIntoTheProgramHome) {
  mkdir((program + "/keys").c_str(), 0777);
  extra_home_entries.insert("keys");
  const struct {
    const char* what;
    std::string start_directory, download;
  } cases[] = {
      {"started in the home", program, ""},
      {"the home named relatively", start, "."},
      {"a folder of the home", start, program + "/keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GlobalConfig().start_directory = c.start_directory;
    GlobalConfig().DefaultHost().SetOption("ZMODEM_DOWNLOAD", c.download);
    OpenShell();
    // The host's sz is told to stop, and the shell answers again.
    SendAll();
    EXPECT_TRUE(Shows("ZModem: transfer refused: files are not received into the program home")) << ScreenText();
    EXPECT_EQ(ScreenText().find("ZModem: received"), std::string::npos) << ScreenText();
    ExpectHomeUntouched();
    EXPECT_TRUE(std::filesystem::is_empty(program + "/keys"));
    EndSession();
  }
}

TEST_F(ZModemHome, TransferIsRefusedWithZModemOff) {
  GlobalConfig().DefaultHost().SetOption("ZMODEM_ENABLE", "0");
  OpenShell();
  SendAll();
  EXPECT_TRUE(Shows("ZModem: transfer refused; ZMODEM_ENABLE = 1 turns it on.")) << ScreenText();
  // Not the raw start of the transfer ("**", ZDLE, "B00...").
  EXPECT_EQ(ScreenText().find("B0000"), std::string::npos) << ScreenText();
  EXPECT_TRUE(std::filesystem::is_empty(start));
  ExpectHomeUntouched();
}

TEST_F(ZModemHome, AltZTypesNothingForAFileThatIsNotThere) {
  std::string received;
  std::atomic<bool> done{false};
  TLoopbackPeer host([&](int s) {
    WriteAll(s, "$ ");
    std::string got;
    while (got.find("marker\n") == std::string::npos) {
      const std::string byte = ReadExactly(s, 1);
      if (byte.empty()) break;
      got += byte;
    }
    received = got;
    done = true;
  });
  Start("raw:127.0.0.1:" + std::to_string(host.Port()));
  ASSERT_TRUE(WaitForText("$")) << ScreenText();
  ChooseUpload(home + "/missing.bin");
  ASSERT_TRUE(WaitUntil([&] { return Shows("ZModem: cannot send " + home + "/missing.bin"); })) << ScreenText();
  session->SendText("marker\n");
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  EXPECT_EQ(received, "marker\n");
}

TEST_F(ZModemHome, AltZTakesARelativeNameFromWhereTalvineWasStarted) {
  MakeSource("notes.txt", 2500);
  GlobalConfig().start_directory = source;
  OpenShell();
  Run("cd " + upload);
  ChooseUpload("notes.txt");
  ASSERT_TRUE(WaitForUpload("notes.txt")) << ScreenText();
  EXPECT_TRUE(SameFile(source + "/notes.txt", upload + "/notes.txt"));
}

}  // namespace
}  // namespace talvine::test
