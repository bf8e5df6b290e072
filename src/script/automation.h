// The automation object a script sees as "TA": it waits for text from the
// host, sends text, pauses and prints messages. The session feeds it what
// the host sends; once the session lets go of it, every call ends the
// script instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "script/script_target.h"

namespace talvine {

// Thrown by a call into TA once the session has gone; the engines turn it
// into an error the script cannot get past.
class TScriptStopped {};

class TComTalvine {
 public:
  // What the host sent and no Wait consumed is kept up to this size; older
  // bytes make room for newer ones.
  static constexpr size_t kReceiveLimit = 1 << 20;
  static constexpr int kMaxWaitStrings = 8;

  explicit TComTalvine(TScriptTarget& target);

  int SessionCount() const { return 666; }
  void Msg(const std::string& body);
  // 0 after `timeout` milliseconds without any of the strings, else the
  // 1-based index of the first string (in argument order) found; what came
  // up to the end of the found text is consumed. Empty strings never match.
  int Wait(int timeout, const std::vector<std::string>& strings);
  void Send(const std::string& text);
  void Sleep(int millis);

  // Session thread: bytes as the host sent them.
  void AppendReceived(const uint8_t* bytes, size_t length);
  // Session thread: from now on nothing reaches the session; returns once
  // a call that is using it has left. Waits and sleeps end at once.
  void Detach();
  bool Stopped() const { return stopped.load(); }

 private:
  // Runs `use` with the session, or throws TScriptStopped without it.
  template <typename Use>
  auto WithTarget(Use use);
  // Consumes through the first string found; 0 when none is there.
  int Take(const std::vector<std::string>& wanted);

  std::mutex target_mutex;
  TScriptTarget* target;
  std::atomic<bool> stopped{false};

  std::mutex buffer_mutex;
  std::condition_variable data;
  std::string received;
};

}  // namespace talvine
