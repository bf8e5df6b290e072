// The SSH2 connection layer against a real OpenSSH sshd: commands with
// exact output, uploads larger than the server's window, a shell with a
// terminal, a forwarded TCP stream, X11 forwarding with its cookie check and
// refused requests.
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <openssl/evp.h>

#include "../peers/ssh_peers.h"
#include "config/host_config.h"
#include "foundation/messages.h"
#include "foundation/string_reader.h"
#include "ssh/ssh2_connection.h"
#include "hostile_server.h"
#include "local_x_server.h"
#include "ssh_test_support.h"

namespace talvine::test {
namespace {

// Answers every prompt the connection reads with "yes", so no question asked during Connect waits
// for input that a test cannot give.
class TYesReader : public TSessionStringReader {
 public:
  std::string ReadLine() override { return "yes"; }
};

// Compares large buffers through their hex SHA-256 digests, so a failing expectation prints two
// short strings instead of megabytes of data.
std::string Sha256(const std::string& data) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return ToHex(digest, length);
}

// Gives the same bytes for the same seed; each byte is the low eight bits of one mt19937 output,
// kept by the narrowing cast to char.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(generator());
  return data;
}

// Counts overlapping matches too, because the next search starts one character after the last hit
// rather than after its end: "aaa" holds "aa" twice.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Reads the whole file in binary; a file that cannot be opened yields an empty string, so the hash
// comparison that follows fails instead of anything throwing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One sshd serves the whole suite, made in SetUpTestSuite and deleted in TearDownTestSuite; each
// test gets its own temporary directory, host configuration and connection.
class Ssh2Channel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer = new TSshdPeer(); }
  static void TearDownTestSuite() {
    delete peer;
    peer = nullptr;
  }
  void SetUp() override {
    dir = MakeTempDir("talvine-channel");
    chmod(dir.c_str(), 0777);  // the test user writes here
  }
  void TearDown() override {
    if (connection) connection->Close();
    connection.reset();
    RemoveTree(dir);
  }

  // Sets the address with the peer's port, password authentication and the aes128-cbc cipher, then
  // applies the caller's options after these, so an option can replace them. Because host is a
  // member, options from an earlier Login in the same test stay set. Assigning a new connection
  // destroys any previous one. The prompt reader and the known-hosts directory are set before
  // Connect runs.
  TSSH2Connection& Login(const std::vector<std::pair<std::string, std::string>>& options = {}) {
    host.SetOption("ADDRESS", std::string("ssh2:") + kSshTestUser + "@127.0.0.1:" + std::to_string(peer->Port()));
    host.SetOption("SSH_AUTH", std::string("pwd:") + kSshTestPassword);
    host.SetOption("SSH_CIPHER", "aes128-cbc");
    for (const auto& [name, value] : options) host.SetOption(name, value);
    connection = std::make_unique<TSSH2Connection>(&host, 0);
    connection->promptReader = &reader;
    connection->Context().knownHostsDirectory = dir;
    connection->Connect();
    return *connection;
  }

  // Everything the session channel carries until the server closes it.
  std::string ReadToEnd() {
    std::string out;
    std::vector<char> buffer(131072);
    while (connection->State() == kConnected) {
      const int n = connection->GetBuffer(buffer.data(), static_cast<int>(buffer.size()), false);
      if (n > 0) out.append(buffer.data(), static_cast<size_t>(n));
    }
    return out;
  }

  static TSshdPeer* peer;
  std::string dir;
  THostConfig host;
  TYesReader reader;
  std::unique_ptr<TSSH2Connection> connection;
};

TSshdPeer* Ssh2Channel::peer = nullptr;

TEST_F(Ssh2Channel, CommandOutputArrivesExactly) {
  const std::string data = RandomBytes(10 << 20, 7);
  const std::string path = dir + "/random.bin";
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before cat runs.
  std::ofstream(path, std::ios::binary) << data;
  // Lets the remote test user read a file written by the test process.
  chmod(path.c_str(), 0644);
  Login().ExecCommand("cat " + path);
  const std::string out = ReadToEnd();
  EXPECT_EQ(out.size(), data.size());
  EXPECT_EQ(Sha256(out), Sha256(data));
  EXPECT_EQ(connection->ExitStatus(), 0);
  EXPECT_EQ(connection->BytesReceived(), static_cast<int64_t>(data.size()));
}

TEST_F(Ssh2Channel, LargeWriteIntoASleepingShellArrivesWhole) {
  // Far more than the server's window, written before the remote program
  // reads: the writer returns at once and every byte arrives later. The
  // server meanwhile sends IGNORE messages larger than 256 KiB.
  std::string lines;
  for (int i = 0; lines.size() < (21u << 20); ++i) lines += "line " + std::to_string(i) + " " + std::string(68, 'a' + i % 26) + "\n";
  TSSH2Connection& c = Login();
  c.StartShell();
  // stty -echo keeps the terminal from echoing the 21 MiB back. head -c with the exact length lets
  // sha256sum finish without an end of file, and exit closes the session so ReadToEnd returns.
  const std::string command = "stty -echo; sleep 3; head -c " + std::to_string(lines.size()) + " | sha256sum; exit\n";
  c.PutBuffer(command.data(), static_cast<int>(command.size()), false);
  c.PutBuffer(lines.data(), static_cast<int>(lines.size()), false);
  const std::string out = ReadToEnd();
  // Searches for the digest because the output also holds whatever the shell prints around it.
  EXPECT_NE(out.find(Sha256(lines)), std::string::npos) << out.substr(0, 2000);
}

TEST_F(Ssh2Channel, StandardErrorAndExitStatusArrive) {
  // The pause fixes the order of the two lines. Standard error reaches GetBuffer in the same
  // stream as standard output, so the two appear joined in one string.
  Login().ExecCommand("echo to-out; sleep 0.2; echo to-err >&2; exit 3");
  EXPECT_EQ(ReadToEnd(), "to-out\nto-err\n");
  EXPECT_EQ(connection->ExitStatus(), 3);
}

TEST_F(Ssh2Channel, UploadsArriveWhole) {
  // 100 KiB fits the server's first window; 5 MiB needs it raised twice,
  // with no other thread reading meanwhile.
  for (size_t size : {size_t{100 << 10}, size_t{5 << 20}}) {
    // Seeding with the size gives each round different contents.
    const std::string data = RandomBytes(size, static_cast<unsigned>(size));
    const std::string path = dir + "/upload-" + std::to_string(size);
    // head -c ends after exactly size bytes, so the session closes without the client sending an
    // end of file; Login opens a fresh connection for each round.
    Login().ExecCommand("head -c " + std::to_string(size) + " > " + path);
    connection->PutBuffer(data.data(), static_cast<int>(data.size()), false);
    // The output goes to a file, so the channel carries nothing back. Waiting for the close also
    // ensures head has finished before the file is read.
    EXPECT_EQ(ReadToEnd(), "");
    EXPECT_EQ(Sha256(ReadFile(path)), Sha256(data)) << size;
    connection->Close();
  }
}

TEST_F(Ssh2Channel, ShellGetsTerminalTypeSizeAndModes) {
  TSSH2Connection& c = Login({{"TERM", "vt100"}});
  // Set before StartShell. stty size prints rows before columns, so 100 columns by 30 rows shows
  // as "30 100".
  c.SetTerminalSize(100, 30);
  c.StartShell();
  const std::string command = "stty size; echo \"T=$TERM\"; stty -a; exit\n";
  c.PutBuffer(command.data(), static_cast<int>(command.size()), false);
  const std::string out = ReadToEnd();
  EXPECT_NE(out.find("30 100"), std::string::npos) << out;
  EXPECT_NE(out.find("T=vt100"), std::string::npos) << out;
  // The modes sent, as the remote tty has them; imaxbel is not the
  // kernel's default for a new pty, so it shows that the modes arrived.
  std::string words = out;
  // Turning line breaks into spaces lets space-framed words match at the ends of lines. The
  // framing also keeps " echo " from matching "-echo" or "echoe", so each word checks that its
  // mode is on.
  for (char& c : words) c = (c == '\r' || c == '\n') ? ' ' : c;
  for (const char* mode : {"speed 38400 baud", "intr = ^C", "erase = ^?", "kill = ^U", "eof = ^D", "susp = ^Z",
                           " icrnl ", " imaxbel ", " isig ", " icanon ", " echo ", " echoe ", " opost ", " onlcr ",
                           " cs8 "})
    EXPECT_NE(words.find(mode), std::string::npos) << mode << "\n" << out;
  // ReadToEnd stopped because the shell's exit made the server close the session.
  EXPECT_EQ(c.State(), kClosedByPeer);
}

TEST_F(Ssh2Channel, RefusedSubsystemRaises) {
  TSSH2Connection& c = Login();
  c.StartSubsystem("no-such-subsystem");
  // The refusal raises while the session is being read, not inside StartSubsystem.
  EXPECT_EQ(RaisedText([&] { ReadToEnd(); }), AsRaised(FormatText(MSG(SSH2_SHELL), 100)));
}

// Echoes every connection's bytes back, on its own thread.
class EchoServer {
 public:
  // Binding with port zero lets the kernel pick a free loopback port, which getsockname reads
  // back. The thread accepts only one connection and echoes it until the peer closes it or recv
  // fails.
  EchoServer() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    listen(listener, 4);
    thread = std::thread([this] {
      client = accept(listener, nullptr, nullptr);
      if (client < 0) return;
      char buffer[65536];
      ssize_t n;
      while ((n = recv(client, buffer, sizeof buffer, 0)) > 0)
        for (ssize_t sent = 0; sent < n;) {
          // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
          // that would end the test process.
          const ssize_t k = send(client, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
          if (k <= 0) break;
          sent += k;
        }
      close(client);
    });
  }
  // Shutting down both sockets wakes a thread blocked in accept or recv, so join can return.
  // client is atomic because this runs on a different thread from the one that sets it.
  ~EchoServer() {
    if (client >= 0) shutdown(client, SHUT_RDWR);
    shutdown(listener, SHUT_RDWR);
    close(listener);
    thread.join();
  }
  int port = 0;

 private:
  int listener;
  std::atomic<int> client{-1};
  std::thread thread;
};

TEST_F(Ssh2Channel, ForwardedStreamReturnsEveryByteInOrder) {
  EchoServer echo;
  TSSH2Connection& c = Login();
  c.OpenDirectTcpip("127.0.0.1", echo.port);
  const std::string data = RandomBytes(10 << 20, 11);
  // Writing runs on its own thread while the main thread reads, because the echo sends data back
  // while the writing is still under way.
  std::thread writer([&] {
    for (size_t at = 0; at < data.size(); at += 65536)
      c.PutChannelBuffer(data.data() + at, static_cast<int>(std::min<size_t>(65536, data.size() - at)), 0);
  });
  std::string back;
  std::vector<char> buffer(131072);
  // Ends once every byte has come back or the connection leaves kConnected; there is no timeout.
  while (back.size() < data.size() && c.State() == kConnected) {
    const int n = c.GetBuffer(buffer.data(), static_cast<int>(buffer.size()), false);
    if (n > 0) back.append(buffer.data(), static_cast<size_t>(n));
  }
  // Joined before the checks; the writer reads data by reference.
  writer.join();
  EXPECT_EQ(back.size(), data.size());
  EXPECT_EQ(Sha256(back), Sha256(data));
}

TEST_F(Ssh2Channel, RefusedForwardRaises) {
  TSSH2Connection& c = Login();
  // Nothing listens on port 1.
  EXPECT_EQ(RaisedText([&] { c.OpenDirectTcpip("127.0.0.1", 1); }),
            AsRaised(FormatText(MSG(SSH2_CONNECT), 92)));
}

TEST_F(Ssh2Channel, X11ClientsReachTheLocalXServer) {
  // An X server without access control, and no cookie known for it: the
  // setup reaches it with no authorisation.
  XServer x;
  ASSERT_TRUE(x.Accepts()) << "Xvfb did not start";
  XauthorityFile none(dir + "/no-such-file");
  TSSH2Connection& c = Login({{"X11_ADDRESS", "127.0.0.1:" + std::to_string(x.Port())}});
  c.StartShell();
  // Two clients at once, each on its own channel.
  const std::string command =
      "for i in 1 2; do (xdpyinfo | sed -n 's/^number of screens: *\\([0-9]\\)/screens=\\1/p') & done; wait; "
      "echo X=${DISPLAY%%:*}; exit\n";
  c.PutBuffer(command.data(), static_cast<int>(command.size()), false);
  const std::string out = ReadToEnd();
  EXPECT_EQ(Count(out, "screens=1"), 2u) << out;
  EXPECT_NE(out.find("X=localhost"), std::string::npos) << out;
  // The session channel plus one channel for each client account for the next number being 3.
  EXPECT_EQ(c.NextChannelNumber(), 3);
}

TEST_F(Ssh2Channel, X11ClientsWithTheFakeCookieReachAnXServerThatRequiresTheRealOne) {
  const std::string authority = dir + "/Xauthority";
  XServer x(authority);
  ASSERT_TRUE(x.Accepts()) << "Xvfb did not start";
  XauthorityFile real(authority);
  TSSH2Connection& c = Login({{"X11_ADDRESS", "127.0.0.1:" + std::to_string(x.Port())}});
  c.StartShell();
  const std::string wrong = dir + "/wrong-cookie";
  // The checks run in order: a direct connection without a cookie, the forwarded display with the
  // stored fake cookie, a file holding kCookie for the forwarded display, and no cookie at all.
  // Only the second should reach the X server.
  const std::string command =
      // The X server admits nobody without its cookie...
      "XAUTHORITY=/dev/null xdpyinfo -display 127.0.0.1:" + std::to_string(x.Display()) +
      " >/dev/null 2>&1 || echo direct=refused; "
      // ...but the forwarded display with the fake cookie sshd stored,
      "xdpyinfo | sed -n 's/^number of screens: *\\([0-9]\\)/screens=\\1/p'; "
      // and not with another cookie or none.
      "xauth -q -f " + wrong + " add $DISPLAY MIT-MAGIC-COOKIE-1 " + XServer::kCookie + "; "
      "XAUTHORITY=" + wrong + " xdpyinfo >/dev/null 2>&1 || echo wrong=refused; "
      "XAUTHORITY=/dev/null xdpyinfo >/dev/null 2>&1 || echo none=refused; exit\n";
  c.PutBuffer(command.data(), static_cast<int>(command.size()), false);
  const std::string out = ReadToEnd();
  EXPECT_NE(out.find("direct=refused"), std::string::npos) << out;
  EXPECT_NE(out.find("screens=1"), std::string::npos) << out;
  EXPECT_NE(out.find("wrong=refused"), std::string::npos) << out;
  EXPECT_NE(out.find("none=refused"), std::string::npos) << out;
}

// Stands in for the X server: records what every connection brings and
// answers one byte once a setup's 12 bytes have come.
class XRecorder {
 public:
  // Accepts connections until the listener is shut down. Each connection gets a slot in received,
  // assigned in accept order under the mutex, and a reader thread of its own.
  XRecorder() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    listen(listener, 4);
    acceptor = std::thread([this] {
      for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) return;
        std::lock_guard<std::mutex> guard(mutex);
        clients.push_back(client);
        received.emplace_back();
        // The thread takes an index rather than a reference, because later calls to emplace_back
        // may move the strings in received.
        readers.emplace_back([this, client, index = received.size() - 1] { Record(client, index); });
      }
    });
  }
  ~XRecorder() { Stop(); }
  // Ends every connection and waits for the threads.
  void Stop() {
    if (listener < 0) return;
    shutdown(listener, SHUT_RDWR);
    acceptor.join();
    close(listener);
    listener = -1;
    for (int client : clients) shutdown(client, SHUT_RDWR);
    for (auto& reader : readers) reader.join();
    for (int client : clients) close(client);
  }
  int port = 0;
  std::vector<std::string> received;  // per connection, after Stop

 private:
  void Record(int client, size_t index) {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    bool answered = false;
    while ((n = recv(client, buffer, sizeof buffer, 0)) > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
      // 12 bytes is the fixed part of the probe's setup: order byte, pad byte, four two-byte
      // fields and two pad bytes, 1 + 1 + 8 + 2. The answer goes out at most once, and only a
      // successful send marks it as answered.
      if (!answered && bytes.size() >= 12) answered = send(client, "R", 1, MSG_NOSIGNAL) == 1;
    }
    std::lock_guard<std::mutex> guard(mutex);
    received[index] = bytes;
  }

  int listener = -1;
  std::mutex mutex;
  std::vector<int> clients;
  std::thread acceptor;
  std::vector<std::thread> readers;
};

TEST_F(Ssh2Channel, X11ChannelsWithoutTheFakeCookieAreClosedBeforeTheXServerGetsAByte) {
  XRecorder x;
  XauthorityFile none(dir + "/no-such-file");
  // On the host, a client that writes its own setups to the forwarded
  // display: each is either closed or answered by the recorder.
  const std::string probe = dir + "/probe.py";
  // Each probe opens a fresh TCP connection to port 6000 plus the display number and sends one
  // setup. An empty recv within 30 seconds counts as closed. The fake cookie is the third field of
  // xauth list, and the last packet appends "after" to show that bytes following a setup pass
  // through.
  std::ofstream(probe) << R"(import os, socket, subprocess
display = os.environ["DISPLAY"]
number = int(display.split(":")[1].split(".")[0])
fake = bytes.fromhex(subprocess.run(["xauth", "list", display], capture_output=True, text=True).stdout.split()[2])
def setup(order, name, data):
    end = "little" if order == b"l" else "big"
    pad = lambda b: b + b"\0" * (-len(b) % 4)
    return (order + b"\0" + (11).to_bytes(2, end) + (0).to_bytes(2, end) + len(name).to_bytes(2, end)
            + len(data).to_bytes(2, end) + b"\0\0" + pad(name) + pad(data))
for label, packet in [("wrong-cookie", setup(b"B", b"MIT-MAGIC-COOKIE-1", bytes(16))),
                      ("wrong-name", setup(b"l", b"MIT-MAGIC-COOKIE-2", fake)),
                      ("no-auth", setup(b"l", b"", b"")),
                      ("fake-cookie", setup(b"l", b"MIT-MAGIC-COOKIE-1", fake) + b"after")]:
    s = socket.create_connection(("127.0.0.1", 6000 + number))
    s.settimeout(30)
    s.sendall(packet)
    print(label + "=" + ("closed" if s.recv(100) == b"" else "answered"), flush=True)
    s.close()
)";
  chmod(probe.c_str(), 0644);
  TSSH2Connection& c = Login({{"X11_ADDRESS", "127.0.0.1:" + std::to_string(x.port)}});
  c.StartShell();
  const std::string command = "/usr/bin/python3 " + probe + "; exit\n";
  c.PutBuffer(command.data(), static_cast<int>(command.size()), false);
  const std::string out = ReadToEnd();
  for (const char* line : {"wrong-cookie=closed", "wrong-name=closed", "no-auth=closed", "fake-cookie=answered"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // Stop must come before received is read, because the reader threads fill it.
  connection->Close();
  x.Stop();
  // Refused channels brought nothing; the accepted one its setup with the
  // fake cookie taken out (no real cookie is known) and what followed it.
  ASSERT_EQ(x.received.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(x.received[i], "") << i;
  // These are the probe's 12 header bytes for order "l" and version 11, with the name and data
  // lengths both zero and nothing between the header and "after".
  EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(x.received[3].data()), x.received[3].size()),
            "6c000b000000000000000000" + ToHex(reinterpret_cast<const uint8_t*>("after"), 5));
}

TEST_F(Ssh2Channel, MisbehavingServerEndsCleanlyOrWithTheError) {
  THostileServer server;
  ASSERT_GT(server.port, 0);
  // The expected text when a window adjust names a channel code the client does not know.
  const std::string unknown = AsRaised("TSSH2Connection::GetBuffer. Unknown channel code: 55.");
  const struct {
    const char* scenario;
    std::string output;
    std::string error;
  } cases[] = {
      {"unknown-channel-data", "after\n", ""},
      {"stream-2", "", AsRaised(FormatText(MSG(SSH2_GET_EXTENDED_DATA_STREAM), 2))},
      {"window-overflow", "ok\n", ""},
      {"unknown-adjust", "", unknown},
      {"global-request", "refused\n", ""},
      {"disconnect", "part\n", ""},
      {"close-now", "", ""},
      {"unknown-message", "answered\n", ""},
      {"unimplemented", "after\n", ""},
      {"ext-info", "after\n", ""},
  };
  // When ReadToEnd raises, output keeps its empty start, so every case with an error expects no
  // output. An empty error means nothing was raised.
  for (const auto& c : cases) {
    // Set by hand because the port is the hostile server's, and no cipher is forced, unlike in
    // Login.
    host.SetOption("ADDRESS", std::string("ssh2:") + kSshTestUser + "@127.0.0.1:" + std::to_string(server.port));
    host.SetOption("SSH_AUTH", std::string("pwd:") + kSshTestPassword);
    connection = std::make_unique<TSSH2Connection>(&host, 0);
    connection->promptReader = &reader;
    connection->Context().knownHostsDirectory = dir;
    connection->Connect();
    connection->ExecCommand(c.scenario);
    std::string output;
    const std::string error = RaisedText([&] { output = ReadToEnd(); });
    EXPECT_EQ(error, c.error) << c.scenario;
    EXPECT_EQ(output, c.output) << c.scenario;
    // Closed and reset each round, so every scenario starts from a new connection object.
    connection->Close();
    connection.reset();
  }
}

}  // namespace
}  // namespace talvine::test
