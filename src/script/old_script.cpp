#include "script/old_script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

#include "foundation/clock.h"
#include "foundation/messages.h"
#include "script/old_script_text.h"

namespace talvine {

// The catalogue text of KEY with the line number and the line.
#define OLD_SCRIPT_FAIL(KEY) Fail(FORMAT_MSG(KEY, line_counter, line.c_str()))

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether `word` starts `text` at `at`, without regard to case.
bool WordAt(const std::string& text, size_t at, std::string_view word) {
  if (text.size() - std::min(at, text.size()) < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  return true;
}

size_t SkipBlanks(const std::string& text, size_t p) {
  while (p < text.size() && IsBlank(text[p])) ++p;
  return p;
}

bool IsDigit(const std::string& text, size_t p) {
  return p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]));
}

// A decimal number at `p`; values too large for 32 bits stay at the top.
int64_t ReadNumber(const std::string& text, size_t& p) {
  int64_t value = 0;
  for (; IsDigit(text, p); ++p) value = std::min<int64_t>(value * 10 + (text[p] - '0'), std::numeric_limits<int32_t>::max());
  return value;
}

// The window is searched as text: a NUL counts as the byte 1, on both sides.
void HideNuls(std::string& text) { std::replace(text.begin(), text.end(), '\0', '\1'); }

}  // namespace

TOldScript::TOldScript(const std::string& file_name, TClock clock) : clock(clock ? std::move(clock) : TClock(NowMs)) {
  if (!file_name.empty()) file.open(file_name, std::ios::binary);
  if (!file.is_open()) {
    status = kCannotOpen;
    error_text = FORMAT_MSG(OLD_SCRIPT_ERROR_OPEN, file_name.c_str(), std::strerror(file_name.empty() ? ENOENT : errno));
  }
}

TOldScript::TOldScript(TInline script, TClock clock)
    : clock(clock ? std::move(clock) : TClock(NowMs)), is_inline(true), text(std::move(script.text)) {}

void TOldScript::Fail(std::string text) {
  status = kError;
  error_text = std::move(text);
}

void TOldScript::Feed(const uint8_t* bytes, size_t count) {
  if (status != kRunning) return;
  if (count > kMaxFeed) {
    Fail(FORMAT_MSG(OLD_SCRIPT_ERROR_DATA_TOO_BIG));
    return;
  }
  // The lines before the first WAIT run before the first bytes count, so
  // that a prompt the host starts with is seen whole.
  if (!started) {
    started = true;
    Step();
    if (status != kRunning) return;
  }
  window.append(reinterpret_cast<const char*>(bytes), count);
  if (window.size() > kWindowSize) window.erase(0, window.size() - kWindowSize);
  HideNuls(window);
  Step();
}

// Whether the script may read on: the wait in progress found one of its
// strings. A time-out is only noticed; the script reads on at the next byte.
bool TOldScript::WaitGoesOn() {
  if (clock() - wait_start > wait_timeout) {
    wait_strings.clear();
    wait_result = -1;
    return false;
  }
  for (size_t i = 0; i < wait_strings.size(); ++i) {
    if (window.find(wait_strings[i]) != std::string::npos) {
      wait_strings.clear();
      wait_result = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

void TOldScript::Step() {
  if (!wait_strings.empty() && !WaitGoesOn()) return;
  if (status != kRunning) return;
  for (std::string raw; NextLine(raw);) {
    ++line_counter;
    if (!raw.empty() && raw[0] == '#') continue;
    const size_t first = raw.find_first_not_of("\t\n\r ");
    if (first == std::string::npos) continue;
    line = raw.substr(first, raw.find_last_not_of("\n\r \t") + 1 - first);
    if (!Execute()) return;
  }
  // A bad escape met on the way is what the script ended with.
  if (status == kRunning) status = kFinished;
}

bool TOldScript::NextLine(std::string& raw) {
  raw.clear();
  bool any = false;
  for (;;) {
    int c;
    if (is_inline) {
      c = text_position < text.size() ? static_cast<uint8_t>(text[text_position++]) : EOF;
    } else {
      c = file.rdbuf()->sbumpc();
    }
    if (c == EOF) return any;
    any = true;
    if (c == '\n') return true;
    if (raw.size() == kMaxLine) {
      // Counted, so that the error names the line it is about.
      ++line_counter;
      line = raw.substr(0, 80);
      OLD_SCRIPT_FAIL(OLD_SCRIPT_ERROR_LINE_TOO_LONG);
      return false;
    }
    raw += static_cast<char>(c);
  }
}

bool TOldScript::Execute() {
  if (WordAt(line, 0, "ELSEIF")) {
    ElseIf(6);
  } else if (WordAt(line, 0, "ELSE")) {
    Else();
  } else if (WordAt(line, 0, "ENDIF")) {
    EndIf();
  } else if (WordAt(line, 0, "SEND")) {
    Send(4);
  } else if (WordAt(line, 0, "WAIT")) {
    // Both a wait and a mistake in it end the step.
    if (!skipping) {
      Wait(4);
      return false;
    }
  } else if (WordAt(line, 0, "IF")) {
    If(2);
  } else {
    OLD_SCRIPT_FAIL(OLD_SCRIPT_ERROR_BAD_COMMAND);
  }
  return status != kError;
}

bool TOldScript::Condition(size_t at, bool& value) {
  size_t p = SkipBlanks(line, at);
  bool negate = false;
  for (; p < line.size() && line[p] == '!'; ++p) negate = !negate;
  if (WordAt(line, p, "STRING")) {
    p += 6;
    if (!IsDigit(line, p)) {
      OLD_SCRIPT_FAIL(OLD_SCRIPT_ERROR_STRING_NUMBER);
      return false;
    }
    value = wait_result == ReadNumber(line, p);
  } else if (WordAt(line, p, "TIMEOUT")) {
    p += 7;
    value = wait_result == -1;
  } else {
    OLD_SCRIPT_FAIL(OLD_SCRIPT_ERROR_BAD_CONDITION);
    return false;
  }
  if (p != line.size()) {
    OLD_SCRIPT_FAIL(OLD_SCRIPT_ERROR_ONE_CONDITION);
    return false;
  }
  value = value != negate;
  return true;
}

// The condition counts even inside a skipped block, so its mistakes do too.
void TOldScript::If(size_t at) {
  bool value = false;
  if (!Condition(at, value)) return;
  if (levels.size() == kMaxDepth) {
    OLD_SCRIPT_FAIL(OLD_SCRIPT_ERROR_TOO_DEEP);
    return;
  }
  levels.push_back({false, value, skipping});
  if (!value) skipping = true;
}

// A chain stops at its first true condition: later ones are not looked at.
void TOldScript::ElseIf(size_t at) {
  if (levels.empty() || levels.back().else_seen) {
    OLD_SCRIPT_FAIL(OLD_SCRIPT_ERROR_BAD_ELSEIF);
    return;
  }
  const TLevel level = levels.back();
  skipping = level.value || level.saved_skip;
  if (level.value) return;
  levels.pop_back();
  If(at);
}

void TOldScript::Else() {
  if (levels.empty() || levels.back().else_seen) {
    OLD_SCRIPT_FAIL(OLD_SCRIPT_ERROR_BAD_ELSE);
    return;
  }
  TLevel& level = levels.back();
  level.else_seen = true;
  skipping = level.value || level.saved_skip;
}

void TOldScript::EndIf() {
  if (levels.empty()) {
    OLD_SCRIPT_FAIL(OLD_SCRIPT_ERROR_BAD_ENDIF);
    return;
  }
  skipping = levels.back().saved_skip;
  levels.pop_back();
}

std::string TOldScript::Resolve(std::string_view quoted) {
  bool bad = false;
  std::string resolved = OldScriptResolve(quoted, bad);
  // The text is used as far as it was resolved; the script stops after
  // this step.
  if (bad && status == kRunning) {
    status = kBadEscape;
    error_text = FORMAT_MSG(OLD_SCRIPT_ERROR_BAD_ESCAPE, line_counter, line.c_str());
  }
  return resolved;
}

void TOldScript::Send(size_t at) {
  if (skipping) return;
  const size_t open = SkipBlanks(line, at);
  if (open + 1 >= line.size() || line[open] != '"' || line.back() != '"') {
    OLD_SCRIPT_FAIL(OLD_SCRIPT_ERROR_STRING_IN_QUOTE);
    return;
  }
  const size_t close = OldScriptClosingQuote(line, open);
  if (close == std::string::npos) {
    // The last quote is escaped: the text never closes.
    OLD_SCRIPT_FAIL(OLD_SCRIPT_ERROR_STRING_IN_QUOTE);
    return;
  }
  if (close != line.size() - 1) {
    OLD_SCRIPT_FAIL(OLD_SCRIPT_ERROR_ONE_STRING);
    return;
  }
  output += Resolve(std::string_view(line).substr(open + 1, close - open - 1));
}

void TOldScript::Wait(size_t at) {
  size_t p = SkipBlanks(line, at);
  if (!IsDigit(line, p)) {
    OLD_SCRIPT_FAIL(OLD_SCRIPT_ERROR_NEED_TIMEOUT);
    return;
  }
  const int64_t timeout = ReadNumber(line, p);
  std::vector<std::string> strings;
  for (p = SkipBlanks(line, p); p < line.size(); p = SkipBlanks(line, p)) {
    const size_t close = line[p] == '"' ? OldScriptClosingQuote(line, p) : std::string::npos;
    if (close == std::string::npos) {
      OLD_SCRIPT_FAIL(OLD_SCRIPT_ERROR_STRING_IN_QUOTE);
      return;
    }
    strings.push_back(Resolve(std::string_view(line).substr(p + 1, close - p - 1)));
    HideNuls(strings.back());
    p = close + 1;
  }
  wait_strings = std::move(strings);
  wait_timeout = timeout;
  wait_start = clock();
  window.clear();
}

}  // namespace talvine
