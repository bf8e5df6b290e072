// The misbehaving paramiko server of hostile_channel_server.py on
// 127.0.0.1, stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace talvine::test {

class THostileServer {
 public:
  // `options` are the script's name=value options (version, key, window);
  // `script` (in tests/ssh) may name another paramiko server taking the
  // same first arguments (user, password).
  explicit THostileServer(const std::vector<std::string>& options = {},
                          const char* script = "hostile_channel_server.py");
  ~THostileServer();
  THostileServer(const THostileServer&) = delete;
  THostileServer& operator=(const THostileServer&) = delete;

  int port = 0;

 private:
  pid_t pid = -1;
};

}  // namespace talvine::test
