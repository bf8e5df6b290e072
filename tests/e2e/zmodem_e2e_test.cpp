// ZModem in the real program: started in one directory with its home in
// another, it receives what a shell host's sz sends where it was started,
// never into its home, and replaces no file that is there.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../peers/line_peers.h"
#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

// Reads the whole file in binary, so the text compared below is exactly the bytes on disk.
std::string Contents(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

TEST(ZModemEndToEnd, FilesLandWhereTalvineWasStartedNotInItsHome) {
  TShellHostPeer host;
  const std::string root = MakeTempDir("talvine-zmodem-e2e");
  // Deletes the temporary tree when the test leaves, including when an ASSERT returns early.
  struct TRemoveRoot {
    const std::string& root;
    ~TRemoveRoot() { RemoveTree(root); }
  } remove_root{root};
  // home holds the program's config and known hosts, start is its working directory, and source is
  // where the host's sz reads the files it sends.
  const std::string home = root + "/home", start = root + "/start", source = root + "/source";
  for (const std::string& dir : {home, start, source}) mkdir(dir.c_str(), 0777);
  talvine::e2e::Run("cp " + Quote(std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini") + " " + Quote(home));
  std::ofstream(home + "/test.ini") << "TERM = xterm\nDEFINE_HOST shell {\nADDRESS = raw:127.0.0.1:"
                                    << host.Port() << "\nZMODEM_ENABLE = 1\n}\n";
  // start already has a Talvine.ini, and the host sends files named like files in home, so a
  // download into the wrong place would show as a changed or new file.
  std::ofstream(home + "/known_hosts2") << "127.0.0.1 ssh-ed25519 AAAA\n";
  std::ofstream(start + "/Talvine.ini") << "an earlier download\n";
  std::ofstream(source + "/Talvine.ini") << "sent by the host\n";
  std::ofstream(source + "/known_hosts2") << "127.0.0.1 ssh-rsa BBBB\n";

  TTmuxPane pane("talvine-zmodem-e2e");
  // The working directory is start while TALVINE_HOME points at home, so the two places differ.
  pane.Start("cd " + Quote(start) + " && TALVINE_HOME=" + Quote(home) + " " + TALVINE_BINARY_DIR +
                 "/src/app/talvine -nologo -cfg=" + Quote(home + "/test.ini") + "; echo exit=$?; sleep 600",
             100, 30);
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("M-a");
  ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
  pane.Line("shell");
  // A shell prompt at the start of a line, '#' or '$', means the host is ready for commands.
  ASSERT_TRUE(pane.WaitUntil([](const std::string& screen) {
    return screen.find("\n#") != std::string::npos || screen.find("\n$") != std::string::npos;
  })) << pane.Capture();
  // The shell works out 42, so "sent-42" shows only as output and never as the typed command line.
  pane.Line("cd " + Quote(source) + " && sz -q Talvine.ini known_hosts2; echo sent-$((20+22))");
  ASSERT_TRUE(pane.WaitFor("sent-42")) << pane.Capture();
  EXPECT_TRUE(pane.WaitFor("known_hosts2, 23 bytes")) << pane.Capture();

  // The existing file is kept and the received one takes the next free name with ".1".
  EXPECT_EQ(Contents(start + "/Talvine.ini"), "an earlier download\n");
  EXPECT_EQ(Contents(start + "/Talvine.ini.1"), "sent by the host\n");
  EXPECT_EQ(Contents(start + "/known_hosts2"), "127.0.0.1 ssh-rsa BBBB\n");
  // Nothing received reaches home: its known_hosts2 is unchanged and no Talvine.ini appears there.
  EXPECT_EQ(Contents(home + "/known_hosts2"), "127.0.0.1 ssh-ed25519 AAAA\n");
  struct stat st;
  EXPECT_NE(stat((home + "/Talvine.ini").c_str(), &st), 0);
}

}  // namespace
