#include "zmodem/zmodem_session_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <fstream>
#include <random>
#include <sstream>

#include "config/global_config.h"
#include "peers/ssh_peers.h"

namespace talvine::test {

namespace {

std::string PreviousDirectory() {
  char path[PATH_MAX];
  return getcwd(path, sizeof path) ? path : "/";
}

}  // namespace

ZModemSessionTest::ZModemSessionTest() {
  home = MakeTempDir("talvine-zmodem");
  source = home + "/source";
  download = home + "/download";
  upload = home + "/upload";
  program = home + "/program";
  // The host's shell may run as the test user: it reads and writes here.
  for (const std::string& dir : {home, source, download, upload, program}) {
    mkdir(dir.c_str(), 0777);
    chmod(dir.c_str(), 0777);
  }
  previous_directory = PreviousDirectory();
  // Talvine runs in its program home; known hosts land there.
  if (chdir(program.c_str()) != 0) ADD_FAILURE() << "chdir " << program;
  GlobalConfig().DefaultHost().SetOption("ZMODEM_ENABLE", "1");
  GlobalConfig().DefaultHost().SetOption("ZMODEM_DOWNLOAD", download);
}

ZModemSessionTest::~ZModemSessionTest() {
  if (session && !session->HasEnded()) session->RequestEnd();
  WaitUntil([&] { return !session || session->HasEnded(); });
  session.reset();
  if (chdir(previous_directory.c_str()) != 0) ADD_FAILURE() << "chdir back";
  RemoveTree(home);
}

void ZModemSessionTest::Start(const std::string& host) {
  session = std::make_unique<TSession>(console, host, screen);
  session->Start();
}

void ZModemSessionTest::StartSsh(int port) {
  EnsureTestUser();
  GlobalConfig().DefaultHost().SetOption("SSH_AUTH", std::string("pwd:") + kSshTestPassword);
  Start(std::string("ssh2:") + kSshTestUser + "@127.0.0.1:" + std::to_string(port));
  // The new host key is accepted at its question.
  ASSERT_TRUE(WaitUntil([&] { return session->IsReadingLine(); })) << ScreenText();
  for (char c : std::string("yes\r")) {
    TInputRecord key = Char(c);
    session->HandleInput(key);
  }
}

bool ZModemSessionTest::WaitLong(const std::function<bool()>& condition, int seconds) {
  return WaitUntil(condition, std::chrono::seconds(seconds));
}

bool ZModemSessionTest::Answered(const std::string& command, int seconds) {
  // The marker is worked out by the shell, so the echoed command line does
  // not already show it.
  ++ready;
  session->SendText(command + "; echo ZM$((" + std::to_string(ready) + "+1000))\n");
  const std::string marker = "ZM" + std::to_string(ready + 1000) + "\n";
  return WaitLong([&] { return ScreenText().find(marker) != std::string::npos; }, seconds);
}

bool ZModemSessionTest::ShowsPrompt() {
  const std::string text = ScreenText();
  const size_t last = text.find_last_not_of('\n');
  return last != std::string::npos && (text[last] == '$' || text[last] == '#');
}

void ZModemSessionTest::SyncShell() {
  // What is typed before the session is connected goes nowhere: the
  // shell's prompt shows that it is, and that the shell reads.
  if (!WaitLong([&] { return ShowsPrompt(); })) ADD_FAILURE() << "no prompt\n" << ScreenText();
  // A line typed before the shell has set up its terminal can still be
  // lost, so the question is asked again every few seconds.
  for (int attempt = 0; attempt < 40; ++attempt)
    if (Answered("true", 3)) return;
  ADD_FAILURE() << "the shell does not answer\n" << ScreenText();
}

void ZModemSessionTest::Run(const std::string& command) { ASSERT_TRUE(Answered(command, 60)) << ScreenText(); }

void ZModemSessionTest::ChooseUpload(const std::string& path) {
  TInputRecord alt_z = Key('Z', 'z', LEFT_ALT_PRESSED);
  session->HandleInput(alt_z);
  ASSERT_TRUE(WaitUntil([&] { return session->IsReadingLine(); })) << ScreenText();
  for (char c : path + "\r") {
    // Punctuation by its character alone: "." is also the code of Delete.
    TInputRecord key = std::isalnum(static_cast<unsigned char>(c)) || c == '\r' ? Char(c) : Key(0, static_cast<uint8_t>(c));
    session->HandleInput(key);
  }
}

bool ZModemSessionTest::WaitForUpload(const std::string& name) {
  // The shell's prompt after the result line: the host's rz has ended, and
  // what is typed now reaches the shell.
  const std::string result = "sent " + name + ", ";
  return WaitLong([&] {
    const std::string text = ScreenText();
    const size_t at = text.rfind(result);
    if (at == std::string::npos) return false;
    const size_t line = text.find('\n', at);
    return line != std::string::npos && (text.compare(line + 1, 1, "$") == 0 || text.compare(line + 1, 1, "#") == 0);
  });
}

std::string ZModemSessionTest::UnwrappedText() {
  const int width = console.Screen(screen).GetSize().first;
  const std::string screen_text = ScreenText();
  std::string text;
  for (size_t at = 0, end; (end = screen_text.find('\n', at)) != std::string::npos; at = end + 1) {
    text.append(screen_text, at, end - at);
    if (static_cast<int>(end - at) < width) text += '\n';
  }
  return text;
}

std::string ZModemSessionTest::MakeSource(const std::string& name, size_t size) {
  std::mt19937 random(static_cast<unsigned>(size) + static_cast<unsigned>(name.size()));
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  const std::string path = source + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), 0644);
  return path;
}

std::string ZModemSessionTest::Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(missing " + path + ")";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace talvine::test
