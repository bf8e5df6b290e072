/*
 * A prompt's newest-first history with a browsing position, plus the configuration's host history,
 * which is read and extended under one mutex; reads return a copy.
 */
#include "session/history_list.h"

#include <mutex>

#include "config/global_config.h"

namespace talvine {

void THistoryList::Add(const std::string& text) {
  if (frozen) return;
  // Only an immediate repeat is dropped, so adding "b" to ["a","b"] gives ["b","a","b"].
  if (entries.empty() || entries.front() != text) entries.insert(entries.begin(), text);
  position = 0;
}

const std::string* THistoryList::Step(int delta) {
  const int next = position + delta;
  if (next < 0 || next >= static_cast<int>(entries.size())) return nullptr;
  position = next;
  return &entries[position];
}

namespace {
std::mutex host_history_mutex;
}  // namespace

std::vector<std::string> HostHistory() {
  std::lock_guard<std::mutex> guard(host_history_mutex);
  return GlobalConfig().history;
}

void AddHostHistory(const std::string& host) {
  std::lock_guard<std::mutex> guard(host_history_mutex);
  GlobalConfig().AddToHistory(host);
}

}  // namespace talvine
