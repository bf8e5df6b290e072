// Helpers of the copy benchmarks, which run Talvine and OpenSSH's clients
// as commands against the same sshd.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "ssh_peers.h"

namespace talvine::test {

// A new key in `dir` ("id", "id.pub") that may log in as the test user,
// for OpenSSH's clients in batch mode.
inline void AuthorizeNewKey(TSshdPeer& peer, const std::string& dir) {
  RunCommand("ssh-keygen -q -t ed25519 -N '' -f " + dir + "/id >/dev/null");
  std::ifstream pub(dir + "/id.pub");
  std::string line;
  std::getline(pub, line);
  peer.Authorize(line);
}

// Times a shell command per iteration (wall clock, the figure a user waits
// for) and counts `bytes` per iteration; a failing command ends the
// benchmark with an error instead of a figure.
inline void RunTimedCommand(benchmark::State& state, const std::string& command, size_t bytes) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (RunCommand(command) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace talvine::test
