// A local X server (Xvfb on TCP) and the XAUTHORITY a test points xauth
// at, for the X11 relaying tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "../peers/ssh_peers.h"

namespace talvine::test {

// Xvfb listening on TCP, as the local X server; stopped with the object.
// With an authority file it admits only clients that show the cookie made
// in that file, else anyone.
class XServer {
 public:
  static constexpr char kCookie[] = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

  explicit XServer(const std::string& authority = "") {
    // Tests run side by side in several processes: a display is ours only
    // once its lock file names our Xvfb; else the next one is tried.
    for (int attempt = 0; attempt < 20; ++attempt) {
      display = 40 + (getpid() + attempt * 7) % 50;
      if (Start(authority)) return;
    }
  }
  ~XServer() { StopServer(); }
  int Display() const { return display; }
  int Port() const { return 6000 + display; }
  bool Accepts() const {
    if (pid < 0) return false;
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
  }

 private:
  bool Start(const std::string& authority) {
    const std::string name = ":" + std::to_string(display);
    const std::string add = "xauth -q -f " + authority + " add " + name + " MIT-MAGIC-COOKIE-1 " + kCookie;
    if (!authority.empty() && RunCommand(add + " 2>/dev/null") != 0) return false;
    pid = fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stderr);
      if (authority.empty())
        execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-listen", "tcp", "-ac", "-screen", "0", "640x480x24",
              static_cast<char*>(nullptr));
      else
        execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-listen", "tcp", "-auth", authority.c_str(), "-screen", "0",
              "640x480x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
    // Xvfb can take seconds to start on a busy machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {  // the display was taken
        pid = -1;
        return false;
      }
      std::ifstream in(lock);
      int owner = 0;
      if (in >> owner && owner == pid && Accepts()) return true;
      usleep(10000);
    }
    StopServer();
    return false;
  }
  void StopServer() {
    if (pid < 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  int display = 0;
  pid_t pid = -1;
};

// Where Talvine looks for the real X11 cookie (xauth reads XAUTHORITY), for
// one test.
class XauthorityFile {
 public:
  explicit XauthorityFile(const std::string& path) {
    if (const char* old = getenv("XAUTHORITY")) saved = std::make_unique<std::string>(old);
    setenv("XAUTHORITY", path.c_str(), 1);
  }
  ~XauthorityFile() {
    if (saved)
      setenv("XAUTHORITY", saved->c_str(), 1);
    else
      unsetenv("XAUTHORITY");
  }

 private:
  std::unique_ptr<std::string> saved;
};

}  // namespace talvine::test
