// The FTP relay between curl (and a hand-typed dialogue) and pyftpdlib on
// the loopback: listings, large transfers both ways in EPSV and PASV mode,
// several transfers on one control connection, a slow server, and what
// the relay lets other addresses and the log see.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "config/config_file.h"
#include "config/global_config.h"
#include "e2e/tmux_pane.h"
#include "forward/forward_fixture.h"
#include "forward/forward_log.h"
#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "peers/line_peers.h"

namespace talvine::test {
namespace {

// The test server is started with this login and the URLs carry it; the last test checks that the
// password reaches neither stdout nor either log.
constexpr char kFtpUser[] = "relayuser";
constexpr char kFtpPassword[] = "Ftp-Relay-Pw7";

// pyftpdlib on a port of its own of `listen`; `rate` (bytes a second)
// throttles it.
TListeningProgram* StartFtpServer(const std::string& root, int rate = 0, const std::string& listen = "127.0.0.1",
                                  bool epsv = true) {
  // The caller owns the returned program: the suite deletes its shared one, and tests wrap their
  // own in unique_ptr. "noepsv" gives a server without EPSV.
  return new TListeningProgram({"/usr/bin/python3", TALVINE_SOURCE_DIR "/tests/forward/ftp_server.py", "{port}", root,
                                kFtpUser, kFtpPassword, std::to_string(rate), listen, epsv ? "epsv" : "noepsv"});
}

// Hashes through the shell, so a 50 MiB file is compared without reading it into the test.
std::string Sha256(const std::string& path) { return talvine::e2e::Run("sha256sum < " + path + " | cut -d' ' -f1"); }

class FtpForwardTest : public ::testing::Test {
 protected:
  // The files and the server live for the whole suite. mid.bin is 786432 bytes (768 KiB) and
  // big.bin is 52428800 bytes (50 MiB), both of random data.
  static void SetUpTestSuite() {
    root = MakeTempDir("talvine-ftp-root");
    RunCommand("printf 'hello over ftp\\n' > " + root + "/small.txt");
    RunCommand("head -c 786432 /dev/urandom > " + root + "/mid.bin");
    RunCommand("head -c 52428800 /dev/urandom > " + root + "/big.bin");
    server = StartFtpServer(root);
    ftpPort = server->Port();
  }

  static void TearDownTestSuite() {
    delete server;
    RemoveTree(root);
  }

  void SetUp() override {
    LoadCatalogue("TAEng.lng");
    SetMessageWidth(1000);
    home = MakeTempDir("talvine-ftp-home");
    GlobalConfig().Reset();
    // The relay sections' LOG_DIRECTORY takes effect only with this set.
    GlobalConfig().directory_options_enabled = true;
    ConfigLineCounter() = 0;
    ClearForwardLog();
  }

  void TearDown() override {
    // The relay section is dropped before home, which holds its full log, is removed.
    forwards.reset();
    RemoveTree(home);
    GlobalConfig().Reset();
  }

  // A relay section in front of `serverPort` of `server`; its full log in
  // the home.
  int StartRelay(int serverPort, const std::string& extra = "", const std::string& server = "127.0.0.1",
                 const char* listener = "127.0.0.1") {
    const int relay = FreePort();
    // Here `server` is the host text for ADDRESS, and it shadows the suite's static server
    // program.
    LoadConfigText("DEFINE_FTP_FORWARDING ftp {\nADDRESS = raw:" + server + ":" + std::to_string(serverPort) +
                       "\nFORWARD_PORT = " + std::to_string(relay) + "\nLOG_DIRECTORY = " + home +
                       "\nLOG_FILE = full:ftp.log\n" + extra + "}\n",
                   "test.ini");
    forwards = std::make_unique<CForwardThreadArray>();
    forwards->StartAll(0);
    if (!WaitForListener(relay, listener)) throw std::runtime_error("the relay did not start");
    return relay;
  }

  static std::string Url(int relay, const std::string& path, const std::string& host = "127.0.0.1") {
    // The host may be a bracketed IPv6 address, for which curl then needs -g.
    return std::string("ftp://") + kFtpUser + ":" + kFtpPassword + "@" + host + ":" + std::to_string(relay) + "/" +
           path;
  }

  // curl's exit status with `arguments`.
  static int Curl(const std::string& arguments) { return RunCommand("curl -s -S --noproxy '*' --max-time 120 " + arguments); }

  static std::string root;
  static int ftpPort;
  // This server is shared by every test; tests that need a throttled, IPv6 or PASV-only server
  // start their own.
  static TListeningProgram* server;

  std::string home;
  // Holds the running relay; it is reset in TearDown, or before a new relay within the same test.
  std::unique_ptr<CForwardThreadArray> forwards;
};

std::string FtpForwardTest::root;
int FtpForwardTest::ftpPort = 0;
TListeningProgram* FtpForwardTest::server = nullptr;

TEST_F(FtpForwardTest, ListsDownloadsAndUploadsInBothPassiveModes) {
  const int relay = StartRelay(ftpPort);
  EXPECT_TRUE(WaitForForwardLog("ftp: Starting FTP forwarding server on port " + std::to_string(relay) +
                                ". Interface(s): 127.0.0.1"));
  const std::string bigHash = Sha256(root + "/big.bin");
  // An empty option lets curl use EPSV, while --disable-epsv makes it send PASV; each mode checks
  // its own reply code in the log.
  struct Mode {
    const char* name;
    const char* option;
    const char* reply;
  } modes[] = {{"epsv", "", "< 229 "}, {"pasv", "--disable-epsv ", "< 227 "}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    // Clearing the log here lets the counts below see only this mode's transfers.
    ClearForwardLog();
    const std::string listing = home + "/list-" + mode.name;
    ASSERT_EQ(Curl(mode.option + std::string("-o ") + listing + " " + Url(relay, "")), 0);
    const std::string names = talvine::e2e::Run("cat " + listing);
    for (const char* name : {"small.txt", "mid.bin", "big.bin"}) EXPECT_NE(names.find(name), std::string::npos) << names;

    const std::string down = home + "/down-" + mode.name;
    ASSERT_EQ(Curl(mode.option + std::string("-o ") + down + " " + Url(relay, "big.bin")), 0);
    EXPECT_EQ(Sha256(down), bigHash);

    const std::string up = std::string("up-") + mode.name + ".bin";
    // Uploads the downloaded copy, so the server's new file must hash like big.bin.
    ASSERT_EQ(Curl(mode.option + std::string("-T ") + down + " " + Url(relay, up)), 0);
    EXPECT_EQ(Sha256(root + "/" + up), bigHash);
    // Removed so the shared root again holds only the suite's own files.
    RunCommand("rm -f " + root + "/" + up);
    // Expects three passive replies: one each for the listing, the download and the upload.
    EXPECT_TRUE(WaitForForwardLog(mode.reply, 3));
    // The 52428800 bytes are big.bin, once down and once up.
    EXPECT_TRUE(WaitForForwardLog("Data connection closed: 52428800 bytes to the client, 0 to the server"));
    EXPECT_TRUE(WaitForForwardLog("Data connection closed: 0 bytes to the client, 52428800 to the server"));
  }
}

TEST_F(FtpForwardTest, DownloadsOverIPv6InExtendedPassiveMode) {
  // The relay listens on ::1; behind it a server on ::1, and the IPv4 one.
  const std::unique_ptr<TListeningProgram> v6(StartFtpServer(root, 0, "::1"));
  struct {
    int port;
    const char* server;
  } servers[] = {{v6->Port(), "[::1]"}, {ftpPort, "127.0.0.1"}};
  for (const auto& s : servers) {
    SCOPED_TRACE(s.server);
    // The previous pass's relay is dropped, and the log cleared, before the next relay starts.
    forwards.reset();
    ClearForwardLog();
    // The relay binds to ::1 alone, so its listener is awaited there; the IPv6 server's host is
    // bracketed within ADDRESS.
    const int relay = StartRelay(s.port, "FORWARD_INTERFACE = ::1\n", s.server, "::1");
    EXPECT_TRUE(WaitForForwardLog("Interface(s): ::1"));
    EXPECT_EQ(ListeningAddresses(relay), std::vector<std::string>{"::1"});
    const std::string down = home + "/v6-down";
    // "-g": curl takes the brackets of the URL as IPv6, not as a glob.
    ASSERT_EQ(Curl("-g -o " + down + " " + Url(relay, "mid.bin", "[::1]")), 0);
    EXPECT_EQ(Sha256(down), Sha256(root + "/mid.bin"));
    // The client gets a 229 reply whichever family the server behind the relay speaks; 786432
    // bytes is mid.bin.
    EXPECT_TRUE(WaitForForwardLog("< 229 "));
    EXPECT_TRUE(WaitForForwardLog("relayed on ::1 port"));
    EXPECT_TRUE(WaitForForwardLog("Data connection closed: 786432 bytes to the client, 0 to the server"));
  }
}

TEST_F(FtpForwardTest, AnIPv6ClientUsesEpsvWithAServerThatKnowsOnlyPasv) {
  // The false flag starts this server without EPSV.
  const std::unique_ptr<TListeningProgram> old(StartFtpServer(root, 0, "127.0.0.1", false));
  const int relay = StartRelay(old->Port(), "FORWARD_INTERFACE = ::1\n", "127.0.0.1", "::1");
  const std::string down = home + "/old-down";
  ASSERT_EQ(Curl("-g -o " + down + " " + Url(relay, "mid.bin", "[::1]")), 0);
  EXPECT_EQ(Sha256(down), Sha256(root + "/mid.bin"));
  // The server's refusal stays with the relay, which asks PASV instead.
  EXPECT_TRUE(WaitForForwardLog("< 500 "));
  EXPECT_TRUE(WaitForForwardLog("> PASV (in place of EPSV)"));
  EXPECT_TRUE(WaitForForwardLog("< 227 "));
  EXPECT_TRUE(WaitForForwardLog("Data connection closed: 786432 bytes to the client, 0 to the server"));
}

TEST_F(FtpForwardTest, FiveTransfersOnOneControlConnection) {
  const int relay = StartRelay(ftpPort);
  std::string arguments;
  // i % 2 alternates the files: copies 0, 2 and 4 are small.txt, while 1 and 3 are mid.bin. All
  // five URLs go in one curl run.
  for (int i = 0; i < 5; ++i)
    arguments += " -o " + home + "/copy" + std::to_string(i) + " " + Url(relay, i % 2 ? "mid.bin" : "small.txt");
  ASSERT_EQ(Curl(arguments), 0);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Sha256(home + "/copy" + std::to_string(i)), Sha256(root + (i % 2 ? "/mid.bin" : "/small.txt")));
  // Expects one closed data connection per transfer.
  EXPECT_TRUE(WaitForForwardLog("Data connection closed", 5));
  // One login: the start-up probe of the listener connects but never logs in.
  int logins = 0;
  for (const std::string& line : ForwardLogMessages())
    if (line.find("> USER") != std::string::npos) ++logins;
  EXPECT_EQ(logins, 1) << testing::PrintToString(ForwardLogMessages());
}

TEST_F(FtpForwardTest, ASlowTransferIsDeliveredWhole) {
  // 768 KiB at 256 KiB a second: the stream outlasts any short grace after "226".
  const std::unique_ptr<TListeningProgram> slow(StartFtpServer(root, 262144));
  const int relay = StartRelay(slow->Port());
  for (const char* option : {"", "--disable-epsv "}) {
    // The empty option is the EPSV pass, which names its file "-epsv".
    const std::string down = home + "/slow" + (*option ? "-pasv" : "-epsv");
    ASSERT_EQ(Curl(option + std::string("-o ") + down + " " + Url(relay, "mid.bin")), 0);
    EXPECT_EQ(Sha256(down), Sha256(root + "/mid.bin")) << option;
  }
}

TEST_F(FtpForwardTest, ControlAndDataGoThroughTheSectionsSocksProxy) {
  TMicrosocksPeer proxy("proxyuser", "proxy-pw");
  const int relay = StartRelay(ftpPort, "SOCKS_ADDRESS = 127.0.0.1:" + std::to_string(proxy.Port()) +
                                            "\nSOCKS_USER = proxyuser\nSOCKS_PASSWORD = proxy-pw\n");
  // 4194304 bytes (4 MiB) of random data, made only for this test and removed at its end.
  RunCommand("head -c 4194304 /dev/urandom > " + root + "/socks.bin");
  const std::string hash = Sha256(root + "/socks.bin");
  const std::string control = "connected to 127.0.0.1:" + std::to_string(ftpPort);
  for (const char* option : {"", "--disable-epsv "}) {
    SCOPED_TRACE(option);
    ClearForwardLog();
    // Only the proxy log lines written after this point count for this pass.
    const std::string before = proxy.Log();
    const std::string listing = home + "/socks-list";
    ASSERT_EQ(Curl(option + std::string("-o ") + listing + " " + Url(relay, "")), 0);
    EXPECT_NE(talvine::e2e::Run("cat " + listing).find("socks.bin"), std::string::npos);
    const std::string down = home + "/socks-down";
    ASSERT_EQ(Curl(option + std::string("-o ") + down + " " + Url(relay, "socks.bin")), 0);
    EXPECT_EQ(Sha256(down), hash);
    ASSERT_EQ(Curl(option + std::string("-T ") + down + " " + Url(relay, "socks-up.bin")), 0);
    EXPECT_EQ(Sha256(root + "/socks-up.bin"), hash);
    RunCommand("rm -f " + root + "/socks-up.bin");
    EXPECT_TRUE(WaitForForwardLog(*option ? "< 227 " : "< 229 ", 3));
    EXPECT_TRUE(WaitForForwardLog("Data connection closed: 0 bytes to the client, 4194304 to the server"));
    // Three data streams to the server's passive ports, made by the proxy
    // like the control connections (one more may be the relay's start-up
    // probe, which connects late).
    std::istringstream lines(proxy.Log().substr(before.size()));
    int controls = 0, streams = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("connected to 127.0.0.1:") == std::string::npos) continue;
      // The conditional picks which counter to increment.
      ++(line.ends_with(control) ? controls : streams);
    }
    // At least one control connection per curl run: the listing, the download and the upload.
    EXPECT_GE(controls, 3) << proxy.Log();
    EXPECT_EQ(streams, 3) << proxy.Log();
  }
  RunCommand("rm -f " + root + "/socks.bin");
}

// A control connection typed by hand, to see the relay's own replies.
class TFtpDialogue {
 public:
  explicit TFtpDialogue(int port) : socket(Connect("127.0.0.1", port)) {}
  ~TFtpDialogue() { close(socket); }

  // Binds to `from` before connecting, so a client can come from another loopback address such as
  // 127.0.0.2. The 60-second receive limit keeps every later read from waiting forever.
  static int Connect(const char* from, int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{60, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
  }

  // Everything the socket sends until its end (or the time limit).
  static std::string ReadAll(int s) {
    std::string text;
    char buffer[4096];
    // Stops at end of stream, or when recv fails, including when the receive limit runs out.
    for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
  }

  // Reads one byte at a time up to and including '\n', so a later reply is never consumed here. On
  // end of stream or timeout, the partial line is returned.
  std::string Reply() {
    std::string line;
    char c;
    while (recv(socket, &c, 1, 0) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }

  std::string Command(const std::string& command) {
    const std::string text = command + "\r\n";
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; only the first line of the reply is
    // read.
    send(socket, text.data(), text.size(), MSG_NOSIGNAL);
    return Reply();
  }

 private:
  int socket;
};

TEST_F(FtpForwardTest, PassiveReplyNamesTheLoopbackAndOnlyTheClientGetsTheStream) {
  const int relay = StartRelay(ftpPort);
  TFtpDialogue ftp(relay);
  EXPECT_EQ(ftp.Reply().substr(0, 4), "220 ");
  EXPECT_EQ(ftp.Command(std::string("USER ") + kFtpUser).substr(0, 4), "331 ");
  EXPECT_EQ(ftp.Command(std::string("PASS ") + kFtpPassword).substr(0, 4), "230 ");
  // A passive request while a listener still waits replaces it.
  const std::string first = ftp.Command("EPSV");
  int firstPort = 0;
  // The first listener's port comes from the relay's 229 reply.
  ASSERT_EQ(std::sscanf(first.c_str(), "229 Entering Extended Passive Mode (|||%d|)\r\n", &firstPort), 1) << first;
  // A client waits on that listener while the next passive request replaces it.
  const int early = TFtpDialogue::Connect("127.0.0.1", firstPort);
  // The server announces 10.1.2.3; the relay goes to 127.0.0.1 all the same.
  const std::string reply = ftp.Command("PASV");
  int p1 = 0, p2 = 0;
  ASSERT_EQ(std::sscanf(reply.c_str(), "227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n", &p1, &p2), 2) << reply;
  // The port is rebuilt from its two bytes: for example, 156 and 65 give 156*256+65 = 40001.
  const int dataPort = p1 * 256 + p2;
  EXPECT_GE(dataPort, 40001);
  EXPECT_TRUE(WaitForForwardLog("Data connection to 127.0.0.1 port "));
  EXPECT_TRUE(WaitForForwardLog("relayed on 127.0.0.1 port " + std::to_string(dataPort)));
  // Ended, not left to the time limit: the end of the stream or a reset.
  char byte;
  const ssize_t ended = recv(early, &byte, 1, 0);
  // A result of 0 is end of stream and any failure other than EAGAIN is a reset. EAGAIN would mean
  // the 60-second limit ran out with the listener still open.
  EXPECT_TRUE(ended == 0 || (ended < 0 && errno != EAGAIN)) << ended << " " << errno;
  close(early);

  const int stranger = TFtpDialogue::Connect("127.0.0.2", dataPort);
  EXPECT_EQ(TFtpDialogue::ReadAll(stranger), "");
  close(stranger);
  EXPECT_TRUE(WaitForForwardLog("Refused data connection from 127.0.0.2"));

  EXPECT_EQ(ftp.Command("TYPE I").substr(0, 4), "200 ");
  // The data connection is opened before RETR; ReadAll then ends when the relay closes it after
  // the file.
  const int data = TFtpDialogue::Connect("127.0.0.1", dataPort);
  EXPECT_EQ(ftp.Command("RETR small.txt").substr(0, 4), "125 ");
  EXPECT_EQ(TFtpDialogue::ReadAll(data), "hello over ftp\n");
  close(data);
  // The 226 reply follows the data and is read on its own, since Command took only the 125 line.
  EXPECT_EQ(ftp.Reply().substr(0, 4), "226 ");
  // A listener nobody took ends with the dialogue.
  EXPECT_EQ(ftp.Command("EPSV").substr(0, 4), "229 ");
  EXPECT_EQ(ftp.Command("QUIT").substr(0, 4), "221 ");
}

TEST_F(FtpForwardTest, OtherAddressesAndTheLogSeeNothingOfTheUser) {
  // Stdout is captured from before the relay starts until after it is dropped, covering everything
  // it prints.
  testing::internal::CaptureStdout();
  const int relay = StartRelay(ftpPort);
  ASSERT_EQ(Curl("-o " + home + "/small " + Url(relay, "small.txt")), 0);
  // The relay listens on the loopback address alone, so no other address
  // of the machine reaches it; 127.0.0.2, another loopback address, shows
  // it. Nothing is sent to the machine's other addresses.
  EXPECT_EQ(ListeningAddresses(relay), std::vector<std::string>{"127.0.0.1"});
  EXPECT_FALSE(Reachable("127.0.0.2", relay));
  // Waiting for the control connection to end puts the whole dialogue in the logs before the relay
  // is dropped.
  EXPECT_TRUE(WaitForForwardLog("Connection to 127.0.0.1 port " + std::to_string(ftpPort) + " closed"));
  forwards.reset();
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output.find(kFtpPassword), std::string::npos);
  EXPECT_TRUE(WaitForForwardLog("> PASS ****"));
  // The ring log, stdout and the file are each checked for the password, while USER appears in
  // full.
  for (const std::string& line : ForwardLogLines()) EXPECT_EQ(line.find(kFtpPassword), std::string::npos) << line;
  std::ifstream file(home + "/ftp.log");
  std::stringstream logged;
  logged << file.rdbuf();
  EXPECT_NE(logged.str().find("ftp: > USER relayuser"), std::string::npos) << logged.str();
  EXPECT_EQ(logged.str().find(kFtpPassword), std::string::npos);
}

}  // namespace
}  // namespace talvine::test
