// The program in a terminal with twelve sessions (the STD console style,
// ten of them connect prompts and two hosts on a peer that stays silent),
// left alone for 30 seconds: the share of one core its process used,
// read from /proc.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// utime + stime of `pid`, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold spaces or parentheses, so parsing resumes two
  // characters past the last ')', where field 3 (the state) begins; the loop counts from 3 and
  // keeps fields 14 and 15, utime and stime.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// A listener that accepts and then says nothing.
int SilentListener(int& port) {
  // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname reads
  // back; nothing here calls accept, so connections wait in the backlog and never receive a byte.
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(s, 8);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

// Reads and discards the terminal's output for `period`, so the child never blocks on a full pty;
// the 50 ms poll timeout lets the clock be checked, and end of file or a read error ends the wait
// early.
void Drain(int master, std::chrono::milliseconds period) {
  const auto end = std::chrono::steady_clock::now() + period;
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) == 1 && read(master, buf, sizeof buf) <= 0) return;
  }
}

void BM_IdleTwelveSessions(benchmark::State& state) {
  char dir[] = "/tmp/talvine-idle-XXXXXX";
  const std::string home = mkdtemp(dir);
  std::ofstream(home + "/idle.ini") << "CONSOLE = STD\nTERMCAP = " TALVINE_SOURCE_DIR "/data/termcap.ini\n";
  int port = 0;
  const int listener = SilentListener(port);
  const std::string host = "raw:127.0.0.1:" + std::to_string(port);
  const std::string program = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
  const std::string cfg = "-cfg=" + home + "/idle.ini";
  for (auto _ : state) {
    struct winsize size {};
    size.ws_col = 200;
    size.ws_row = 40;
    int master = -1;
    // The child gets a 200 by 40 terminal; _exit(127) keeps a child whose exec failed from running
    // the benchmark loop.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      setenv("TALVINE_HOME", home.c_str(), 1);
      execl(program.c_str(), program.c_str(), cfg.c_str(), host.c_str(), host.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Start-up output and processor time fall outside the measured window.
    Drain(master, std::chrono::seconds(2));  // start-up
    const long before = CpuTicks(pid);
    const auto start = std::chrono::steady_clock::now();
    Drain(master, std::chrono::seconds(30));
    const long used = CpuTicks(pid) - before;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    // Ticks divided by ticks per second, then by elapsed seconds: 45 ticks at 100 per second over
    // 30 s gives 100 × 45 / 100 / 30 = 1.5 percent of one core.
    state.counters["cpu_percent"] = 100.0 * static_cast<double>(used) / sysconf(_SC_CLK_TCK) / seconds;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(master);
  }
  close(listener);
  std::system(("rm -rf " + home).c_str());
}
BENCHMARK(BM_IdleTwelveSessions)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
