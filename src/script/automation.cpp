/*
 * Implements TA: script calls reach the session only through WithTarget under target_mutex, while
 * host bytes collect in `received` under buffer_mutex and `data` wakes Wait and Sleep. Detach
 * first stops and wakes waiters, then clears `target` once any call in progress has left.
 */
#include "script/automation.h"

#include <chrono>

namespace talvine {

TComTalvine::TComTalvine(TScriptTarget& target) : target(&target) {}

template <typename Use>
auto TComTalvine::WithTarget(Use use) {
  std::lock_guard<std::mutex> guard(target_mutex);
  // A null target means Detach ran; holding the lock while `use` runs is what makes Detach wait
  // for that call.
  if (!target) throw TScriptStopped();
  return use(*target);
}

void TComTalvine::Msg(const std::string& body) {
  WithTarget([&](TScriptTarget& t) {
    t.ScriptMessage(body);
    return 0;
  });
}

void TComTalvine::Send(const std::string& text) {
  WithTarget([&](TScriptTarget& t) {
    t.ScriptSend(t.ScriptHostBytes(text));
    return 0;
  });
}

int TComTalvine::Take(const std::vector<std::string>& wanted) {
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i].empty()) continue;
    // Strings are tried in argument order, not by where they occur: "abc> x" with {"x", ">"}
    // returns 1 and leaves nothing.
    const size_t at = received.find(wanted[i]);
    if (at == std::string::npos) continue;
    received.erase(0, at + wanted[i].size());
    return static_cast<int>(i) + 1;
  }
  return 0;
}

int TComTalvine::Wait(int timeout, const std::vector<std::string>& strings) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
  // Converted once, before taking buffer_mutex, so the two locks never nest.
  const std::vector<std::string> wanted = WithTarget([&](TScriptTarget& t) {
    std::vector<std::string> bytes;
    for (size_t i = 0; i < strings.size() && i < kMaxWaitStrings; ++i) bytes.push_back(t.ScriptHostBytes(strings[i]));
    return bytes;
  });
  std::unique_lock<std::mutex> guard(buffer_mutex);
  for (;;) {
    if (stopped.load()) throw TScriptStopped();
    if (const int found = Take(wanted)) return found;
    if (Clock::now() >= deadline) return 0;
    // Wakes on every append, a stop or spuriously; the loop checks all three again.
    data.wait_until(guard, deadline);
  }
}

void TComTalvine::Sleep(int millis) {
  std::unique_lock<std::mutex> guard(buffer_mutex);
  const bool ended = data.wait_for(guard, std::chrono::milliseconds(millis), [this] { return stopped.load(); });
  if (ended) throw TScriptStopped();
}

void TComTalvine::AppendReceived(const uint8_t* bytes, size_t length) {
  {
    std::lock_guard<std::mutex> guard(buffer_mutex);
    if (length >= kReceiveLimit) {
      received.assign(reinterpret_cast<const char*>(bytes) + (length - kReceiveLimit), kReceiveLimit);
    } else {
      // With the 1 MiB limit, limit-10 kept bytes plus 30 new ones drop the 20 oldest.
      if (received.size() + length > kReceiveLimit) received.erase(0, received.size() + length - kReceiveLimit);
      received.append(reinterpret_cast<const char*>(bytes), length);
    }
  }
  data.notify_all();
}

void TComTalvine::Detach() {
  {
    std::lock_guard<std::mutex> guard(buffer_mutex);
    // Set under buffer_mutex so a waiter between its check and its wait cannot miss the notify.
    stopped = true;
  }
  data.notify_all();
  std::lock_guard<std::mutex> guard(target_mutex);
  target = nullptr;
}

}  // namespace talvine
