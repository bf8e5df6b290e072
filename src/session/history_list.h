// A newest-first list of texts typed at a prompt (hosts, user names), with
// the position Up and Down have reached.
#pragma once

#include <string>
#include <vector>

namespace talvine {

class THistoryList {
 public:
  THistoryList() = default;
  explicit THistoryList(std::vector<std::string> entries) : entries(std::move(entries)) {}

  // Puts `text` in front unless it is already the newest entry; does
  // nothing while frozen. The position goes back to the newest.
  void Add(const std::string& text);
  // Steps by `delta` (+1 older, -1 newer) when that stays inside the list;
  // the entry reached, or nullptr when the step was refused.
  const std::string* Step(int delta);

  std::vector<std::string> entries;
  int position = 0;
  bool frozen = false;
};

// The configuration's host history, shared by every session's thread and
// the connect prompt.
std::vector<std::string> HostHistory();
void AddHostHistory(const std::string& host);

}  // namespace talvine
