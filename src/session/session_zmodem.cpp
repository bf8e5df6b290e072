/*
 * Spots the start of a ZModem transfer in a block of host output, shows what came before it, and
 * then runs or refuses the transfer on the caller's thread through a CZModemCore. The core reports
 * through this object's observer methods, which draw a single status line that is rewritten in
 * place. The running core and the pending upload path share one mutex. This lets the main thread's
 * key handler cancel a transfer, and Alt+Z set the next file, while Intercept runs. Intercept
 * publishes the core for the length of the transfer and then copies the bytes the core left over
 * back into the caller's buffer.
 */
#include "session/session_zmodem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "config/host_config.h"
#include "console/console.h"
#include "foundation/clock.h"
#include "foundation/messages.h"
#include "foundation/threads.h"
#include "session/zmodem_paths.h"
#include "transport/connection.h"

namespace talvine {

namespace {

// Progress redraws one file's status line no more often than this many milliseconds.
constexpr int64_t kStatusEveryMs = 250;
// The number of Ctrl+X presses in a row that cancel a running transfer; any other character key
// starts the count again.
constexpr int kCtrlXToCancel = 5;

// Returns the offset of the first match of `what` in the raw bytes, or npos when it is not there.
size_t FindBytes(const uint8_t* data, size_t length, std::string_view what) {
  const auto* end = data + length;
  const auto* at = std::search(data, end, what.begin(), what.end());
  return at == end ? std::string_view::npos : static_cast<size_t>(at - data);
}

// "2 500": thousands apart, as people read sizes.
std::string Grouped(int64_t value) {
  // Negative values show as 0. A space goes before each digit whose count of following digits is a
  // multiple of three, so 1234567 gives "1 234 567".
  std::string digits = std::to_string(value < 0 ? 0 : value), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(' ');
    out.push_back(digits[i]);
  }
  return out;
}

std::string Rate(int64_t bytes, int64_t ms) {
  // Bytes per second, printed in the largest unit reached: 3 000 000 bytes in 2000 ms is 1 500 000
  // per second, which prints as "1.4 MB". A zero elapsed time prints "0 B".
  const double per_second = ms > 0 ? bytes * 1000.0 / ms : 0;
  char text[32];
  if (per_second >= 1024.0 * 1024.0) std::snprintf(text, sizeof text, "%.1f MB", per_second / (1024.0 * 1024.0));
  else if (per_second >= 1024.0) std::snprintf(text, sizeof text, "%.0f KB", per_second / 1024.0);
  else std::snprintf(text, sizeof text, "%.0f B", per_second);
  return text;
}

}  // namespace

TSessionZModem::TStart TSessionZModem::Find(const uint8_t* data, size_t length, bool upload_waiting) {
  static constexpr char kSenderStart[] = "rz\r*";
  static constexpr char kZRQINIT[] = "**\x18" "B00";
  static constexpr char kZRINIT[] = "**\x18" "B01";
  TStart start;
  // The sender's "rz\r" may have come in an earlier read than its header.
  size_t at = std::min(FindBytes(data, length, kSenderStart), FindBytes(data, length, kZRQINIT));
  if (at != std::string_view::npos) return {kReceive, at};
  // A receiver's ZRINIT starts a send only while a file waits; otherwise it passes through as
  // ordinary output.
  if (upload_waiting && (at = FindBytes(data, length, kZRINIT)) != std::string_view::npos) return {kSend, at};
  return start;
}

size_t TSessionZModem::Intercept(const THostConfig& host, TConnection& connection, TCriticalSection& write_lock,
                                 uint8_t* data, size_t length, size_t capacity, const TShow& show) {
  std::string file;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Copied under the lock because the main thread may replace the upload path while this runs.
    file = upload;
  }
  const TStart start = Find(data, length, !file.empty());
  if (start.kind == kNone) return length;
  // What the host wrote before the start is shown as usual.
  if (start.offset > 0) show(data, start.offset);
  // The core starts at the marker's bytes and is given the same connection lock that keystrokes
  // take.
  CZModemCore core(connection, data + start.offset, length - start.offset, &write_lock);
  core.SetObserver(this);
  core.SetSilenceLimit(silence_ms);
  // A host may start sending at any time, and anything it prints (a file
  // the user merely looks at) may do so: nothing is received with ZModem
  // off, nor into the program home.
  std::string refusal;
  TZModemDownload place;
  // The ZModem switch is checked before any download directory is chosen, so with ZModem off no
  // place is looked up.
  if (start.kind == kReceive && !host.ZmodemEnable()) {
    refusal = MSG(ZMODEM_REFUSED_OFF);
  } else if (start.kind == kReceive) {
    place = ChooseZModemDownload(host.ZmodemDownload());
    refusal = place.refusal;
  }
  {
    std::lock_guard<std::mutex> guard(mutex);
    running = &core;
    ctrl_x = 0;
    // Each chosen file is sent once; clearing it here means a later ZRINIT is shown, not answered.
    if (start.kind == kSend) upload.clear();
  }
  bool ok = true;
  if (!refusal.empty()) core.Refuse();
  else ok = start.kind == kReceive ? core.ReceiveFiles(place.directory) : core.SendFiles({file});
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Cleared as soon as the core returns, so HandleInput stops swallowing keys before the status
    // text is written.
    running = nullptr;
  }
  if (!refusal.empty()) StatusLine(refusal, true);
  else if (!ok && !core.ErrorText().empty()) StatusLine(FORMAT_MSG(ZMODEM_FAILED, core.ErrorText().c_str()), true);
  console.UpdateScreen(screen);
  // What the host sent after the transfer, such as the prompt, goes back to the caller, cut to
  // `capacity`; the return value is its new length.
  const std::vector<uint8_t> rest = core.TakeLeftover();
  const size_t kept = std::min(rest.size(), capacity);
  std::memcpy(data, rest.data(), kept);
  return kept;
}

bool TSessionZModem::HandleInput(const TInputRecord& event) {
  std::lock_guard<std::mutex> guard(mutex);
  if (!running) return false;
  if (event.event_type == KEY_EVENT && event.event.key.key_down) {
    const TKeyEventRecord& key = event.event.key;
    if (key.virtual_key_code == VK_ESCAPE) {
      running->Cancel();
    } else if (key.ascii_char == 0x18) {
      // Ctrl+X counts toward five presses, while Esc cancels at once.
      if (++ctrl_x >= kCtrlXToCancel) running->Cancel();
    } else if (key.ascii_char != 0) {
      ctrl_x = 0;
    }
  }
  // Nothing else may wait on the session while the transfer holds it.
  return true;
}

bool TSessionZModem::SetUploadFile(const std::string& typed) {
  // Opening the file checks that it can be read; if it cannot, the error text goes to the status
  // line and no upload is kept.
  const std::string path = ZModemUploadPath(typed);
  // The host is asked to receive only once the file is known to be there.
  CZModemFile file;
  try {
    file.Open(path);
  } catch (const TException& e) {
    StatusLine(e.text, true);
    return false;
  }
  std::lock_guard<std::mutex> guard(mutex);
  upload = path;
  return true;
}

void TSessionZModem::StatusLine(const std::string& text, bool final) {
  {
    TLockGuard console_guard(console.lock);
    TConsoleScreen& s = console.Screen(screen);
    TLockGuard screen_guard(s.lock);
    const int width = s.GetSize().first;
    // One line, rewritten in place; a finished one stays above the next,
    // whole (it may name a long path).
    std::string line = "\r" + (final || width <= 1 ? text : text.substr(0, static_cast<size_t>(width - 1)));
    // Padding to the width blanks what a longer earlier line left on the row. At width 80, a
    // 30-character text plus its \r gets 49 spaces.
    if (static_cast<int>(line.size()) < width) line.append(static_cast<size_t>(width) - line.size(), ' ');
    line += final ? "\r\n" : "\r";
    s.WriteText(line);
  }
  console.UpdateScreen(screen);
}

void TSessionZModem::Progress(bool sending, const std::string& name, int64_t done, int64_t total) {
  const int64_t now = NowMs();
  // A new file name, or a count back at zero, restarts the rate's clock and forces the next draw.
  if (name != current || done == 0) {
    current = name;
    file_start_ms = now;
    shown_ms = 0;
  }
  // shown_ms is 0 right after a reset, so the first call for a file always draws.
  if (shown_ms != 0 && now - shown_ms < kStatusEveryMs) return;
  shown_ms = now;
  const std::string rate = Rate(done, now - file_start_ms);
  // A negative total means the size is unknown and shows as "?".
  const std::string size = total >= 0 ? Grouped(total) : std::string("?");
  StatusLine(sending ? FORMAT_MSG(ZMODEM_PROGRESS_SEND, name.c_str(), Grouped(done).c_str(), size.c_str(), rate.c_str())
                     : FORMAT_MSG(ZMODEM_PROGRESS_RECEIVE, name.c_str(), Grouped(done).c_str(), size.c_str(),
                                  rate.c_str()),
             false);
}

void TSessionZModem::FileDone(bool sending, const std::string& name, int64_t bytes) {
  // Clearing the name makes a later Progress for the same name start a fresh rate.
  current.clear();
  StatusLine(sending ? FORMAT_MSG(ZMODEM_SENT, name.c_str(), Grouped(bytes).c_str())
                     : FORMAT_MSG(ZMODEM_RECEIVED, name.c_str(), Grouped(bytes).c_str()),
             true);
}

void TSessionZModem::FileSkipped(const std::string& reason) {
  current.clear();
  StatusLine(reason, true);
}

}  // namespace talvine
