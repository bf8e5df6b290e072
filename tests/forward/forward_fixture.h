// Forwarding sections against the stock sshd, with targets of their own on
// the host side (an HTTP server and an echo server), all on loopback ports
// and in a private program home.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "forward/forward_thread_array.h"
#include "peers/line_peers.h"
#include "peers/ssh_peers.h"

namespace talvine::test {

// Waits until something accepts on address:port (one connection, closed
// at once).
bool WaitForListener(int port, const char* address = "127.0.0.1");
// The local addresses of the sockets listening on `port` ("127.0.0.1",
// "0.0.0.0", "::"), sorted: where a listener can be reached from.
std::vector<std::string> ListeningAddresses(int port);
// Connects to address:port (IPv4 or IPv6); true when something accepted.
bool Reachable(const char* address, int port);
// The forwarding log without time stamps.
std::vector<std::string> ForwardLogMessages();
// Waits until `count` lines of the log contain `text`.
bool WaitForForwardLog(const std::string& text, int count = 1);

class ForwardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // known_hosts2 in the home with every key of the sshd.
  void TrustServer();
  // "DEFINE_PORT_FORWARDING name { ... }" logging in to the sshd with the
  // test user's password, plus `extra` option lines.
  std::string Section(const std::string& name, int localPort, int targetPort, const std::string& extra = "");
  void LoadAndStart(const std::string& configText);
  bool WaitForLog(const std::string& text, int count = 1) { return WaitForForwardLog(text, count); }
  std::vector<std::string> Messages() { return ForwardLogMessages(); }

  static TSshdPeer* sshd;
  static std::string siteDir;  // the HTTP server's files
  static int httpPort, echoPort;
  static TListeningProgram* http;
  static TListeningProgram* echo;

  std::string home;
  std::filesystem::path startDir;
  std::unique_ptr<CForwardThreadArray> forwards;
};

}  // namespace talvine::test
