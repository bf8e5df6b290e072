#include "two_sessions_support.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "../peers/ssh_peers.h"

namespace talvine::test {

namespace {

// Far beyond what any of these steps needs on a loaded machine.
constexpr auto kDeadline = std::chrono::seconds(60);

}  // namespace

std::unique_ptr<TTestConnection> LoginTo(int port, const std::string& knownHostsDir, TSessionStringReader* reader,
                                         const std::vector<std::pair<std::string, std::string>>& options) {
  auto c = std::make_unique<TTestConnection>();
  c->host.SetOption("ADDRESS", std::string("ssh2:") + kSshTestUser + "@127.0.0.1:" + std::to_string(port));
  c->host.SetOption("SSH_AUTH", std::string("pwd:") + kSshTestPassword);
  c->host.SetOption("SSH_CIPHER", "aes128-cbc");
  for (const auto& [name, value] : options) c->host.SetOption(name, value);
  c->connection = std::make_unique<TSSH2Connection>(&c->host, 0);
  c->connection->promptReader = reader;
  c->connection->Context().knownHostsDirectory = knownHostsDir;
  c->connection->Connect();
  return c;
}

std::string ReadToEnd(TSSH2Connection& connection) {
  std::string out;
  std::vector<char> buffer(131072);
  while (connection.State() == kConnected) {
    const int n = connection.GetBuffer(buffer.data(), static_cast<int>(buffer.size()), false);
    if (n > 0) out.append(buffer.data(), static_cast<size_t>(n));
  }
  return out;
}

bool ReadUntil(TSSH2Connection& connection, const std::string& text, std::string* seen) {
  std::string out;
  std::vector<char> buffer(65536);
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    if (!connection.WaitForData(100000)) continue;
    if (connection.State() != kConnected && connection.BufferedSessionBytes() == 0) break;
    const int n = connection.GetBuffer(buffer.data(), static_cast<int>(buffer.size()), false);
    if (n > 0) out.append(buffer.data(), static_cast<size_t>(n));
    if (n == 0) break;
  }
  if (seen != nullptr) *seen = out;
  return out.find(text) != std::string::npos;
}

bool ShellAnswers(TSSH2Connection& shell, const std::string& command, const std::string& answer) {
  const std::string line = command + "\n";
  shell.PutBuffer(line.data(), static_cast<int>(line.size()), false);
  return ReadUntil(shell, answer);
}

size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmRSS:") {
      size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  return 0;
}

bool ReturnsInTime(const std::function<void()>& action, const std::function<void()>& rescue) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread worker([&] {
    try {
      action();
    } catch (...) {
      // The outcome is the caller's to check; here only the return counts.
    }
    std::lock_guard<std::mutex> guard(mutex);
    finished = true;
    done.notify_all();
  });
  bool inTime;
  {
    std::unique_lock<std::mutex> lock(mutex);
    inTime = done.wait_for(lock, kDeadline, [&] { return finished; });
  }
  if (!inTime) rescue();
  worker.join();
  return inTime;
}

}  // namespace talvine::test
