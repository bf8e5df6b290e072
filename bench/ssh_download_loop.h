// The measured part of the SSH download benchmarks: log in, "cat" a file of
// `expected` bytes through an exec channel into a sink, once per iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config/host_config.h"
#include "ssh/ssh2_connection.h"
#include "yes_reader.h"

namespace talvine {

inline void DownloadThroughExec(benchmark::State& state, THostConfig& host, const std::string& known_hosts_dir,
                                const std::string& file, size_t expected) {
  std::vector<char> buffer(1 << 17);
  for (auto _ : state) {
    TSSH2Connection connection(&host, 0);
    TYesReader yes;
    connection.promptReader = &yes;
    connection.Context().knownHostsDirectory = known_hosts_dir;
    connection.Connect();
    connection.ExecCommand("cat " + file);
    size_t received = 0;
    while (connection.State() == kConnected) {
      const int n = connection.GetBuffer(buffer.data(), static_cast<int>(buffer.size()), false);
      if (n > 0) received += static_cast<size_t>(n);
    }
    connection.Close();
    if (received != expected) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * expected));
}

}  // namespace talvine
