// "-pw PASSWORD" stands in the command line, which every local user reads
// in /proc/PID/cmdline: the program overwrites it there as it starts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "scp_fixture.h"

namespace {

using namespace talvine::test;

constexpr char kPassword[] = "Visible-Pw-4711";

TEST(ScpSecret, ThePasswordLeavesTheCommandLineBeforeTheProgramConnects) {
  // A server that accepts and then says nothing: the copy waits there.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const std::string home = MakeTempDir("talvine-scp-secret");
  const pid_t pid = Spawn({"/usr/bin/env", "TALVINE_HOME=" + home, TALVINE_BINARY_DIR "/src/app/talvine", "-scp", "-2",
                           "-P", port, "-pw", kPassword, std::string(kSshTestUser) + "@127.0.0.1:/x", home},
                          home + "/output");
  pollfd waiting{listener, POLLIN, 0};
  const bool connected = poll(&waiting, 1, 60000) == 1;
  const int connection = connected ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  // What every local user can read: the arguments, each ended by a NUL.
  const std::string args = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
  Stop(pid);
  if (connection >= 0) close(connection);
  close(listener);
  const std::string output = ReadText(home + "/output");
  RemoveTree(home);

  ASSERT_TRUE(connected) << output;
  EXPECT_EQ(args.find("Visible"), std::string::npos) << args;
  const std::string remote = std::string(kSshTestUser) + "@127.0.0.1:/x";
  EXPECT_NE(args.find(std::string("\0-pw\0", 5) + std::string(sizeof kPassword, '\0') + remote), std::string::npos)
      << "the other arguments stay";
}

}  // namespace
