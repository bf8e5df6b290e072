/*
 * Starts a Python server script as a child process with the test user, the test password and the
 * options as arguments. The constructor reads the port from the first line the script prints on
 * stdout. The destructor stops the child with SIGTERM and waits for it.
 */
#include "hostile_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "../peers/ssh_peers.h"

namespace talvine::test {

THostileServer::THostileServer(const std::vector<std::string>& options, const char* script) {
  int out[2];
  // If the pipe cannot be made, pid stays -1, so the destructor does nothing and port stays 0.
  if (pipe(out) != 0) return;
  std::vector<std::string> args = {"python3", std::string(TALVINE_SOURCE_DIR "/tests/ssh/") + script, kSshTestUser,
                                   kSshTestPassword};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that dies takes the server along
    dup2(out[1], 1);
    std::freopen("/dev/null", "w", stderr);
    execv("/usr/bin/python3", argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  port = std::atoi(line.c_str());
}

THostileServer::~THostileServer() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace talvine::test
