// Helpers of the tests that keep several SSH2 connections open at once:
// logging in, reading with a deadline, the process's memory, and actions
// that must come back while another connection misbehaves.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/host_config.h"
#include "foundation/string_reader.h"
#include "ssh/ssh2_connection.h"

namespace talvine::test {

// Answers every question "yes".
class TYesReader : public TSessionStringReader {
 public:
  std::string ReadLine() override { return "yes"; }
};

// A connection with its own host configuration, logged in as the test user
// with the password on 127.0.0.1:`port`.
struct TTestConnection {
  THostConfig host;
  std::unique_ptr<TSSH2Connection> connection;
  TSSH2Connection* operator->() { return connection.get(); }
  TSSH2Connection& operator*() { return *connection; }
};

std::unique_ptr<TTestConnection> LoginTo(int port, const std::string& knownHostsDir, TSessionStringReader* reader,
                                         const std::vector<std::pair<std::string, std::string>>& options = {});

// Everything the session channel carries until the server closes it.
std::string ReadToEnd(TSSH2Connection& connection);
// Reads the session until `text` has arrived; false when it has not
// within a deadline that only a hung connection misses.
bool ReadUntil(TSSH2Connection& connection, const std::string& text, std::string* seen = nullptr);
// Types `command` into a shell and waits for its answer.
bool ShellAnswers(TSSH2Connection& shell, const std::string& command, const std::string& answer);

// The resident memory of this process.
size_t ResidentBytes();

// Runs `action` on a thread of its own; false when it has not come back
// within a generous deadline. Then `rescue` is run to free it (e.g. a
// connection's Shutdown) before the thread is joined.
bool ReturnsInTime(const std::function<void()>& action, const std::function<void()>& rescue);

}  // namespace talvine::test
