/*
 * Holds the base session's line editor, its output gate and its quit handling. The main thread
 * feeds HandleInput. There, scroll-back keys and mouse view changes take or give the output gate,
 * keys for a line being read are edited under reader_lock, and a session that is showing an error
 * waits for Enter. The session's own thread asks with BeginReadLine, then blocks in ReadLine until
 * Enter or a cancel sets line_ready. Every wait also polls quit_event, so RequestEnd turns any
 * wait into TSessionQuit. The line may hold a password, so the editor wipes each copy it drops.
 */
#include "session/simple_session.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "console/screen_print.h"
#include "foundation/clock.h"
#include "foundation/exception.h"
#include "foundation/secret.h"
#include "platform/clipboard.h"

namespace talvine {

// One process-wide event, built on first use and shared by every caller.
TEvent& SessionNamesChanged() {
  static TEvent event;
  return event;
}

bool TOutputGate::Take() {
  std::unique_lock<std::mutex> guard(mutex);
  // Blocks while another holder has the gate. Once Quit has run, every waiter, present or later,
  // gets false and holds nothing.
  changed.wait(guard, [this] { return !taken || quit; });
  if (quit) return false;
  taken = true;
  return true;
}

void TOutputGate::Give() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    taken = false;
  }
  changed.notify_all();
}

void TOutputGate::Quit() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    // quit is never reset, so a gate that has quit stays closed.
    quit = true;
  }
  changed.notify_all();
}

TSimpleSession::TSimpleSession(TConsole& console, int screenIndex)
    : console(console), screen(screenIndex), start_ms(NowMs()) {}

TSimpleSession::~TSimpleSession() {
  // Both the line and the history entries may hold secret text, so both are wiped.
  WipeSecretText(line);
  for (std::string& entry : history.entries) WipeSecretText(entry);
}

void TSimpleSession::Print(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the full length it wanted; a 1500-character result is written as its first
  // 1023 bytes, because the last byte holds the terminator.
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n <= 0) return;
  console.Screen(screen).WriteText(std::string_view(buffer, std::min<size_t>(n, sizeof buffer - 1)));
}

void TSimpleSession::Refresh() { console.UpdateScreen(screen); }

void TSimpleSession::LeaveScrollbackView() {
  TConsoleScreen& s = console.Screen(screen);
  if (!s.ScrollbackView()) return;
  s.SetScrollbackView(false);
  console.RedrawScreen(screen);
}

bool TSimpleSession::AltPressed(const TKeyEventRecord& key) const {
  // With left_alt_only set, only the left Alt key counts as Alt.
  return key.control_key_state & (left_alt_only ? LEFT_ALT_PRESSED : kAltPressed);
}

bool TSimpleSession::AltCommand(const TKeyEventRecord& key, char letter) const {
  // Bit (letter - 'A') of kept_alt_letters enables a command; Alt+C checks bit 2, mask 0x4.
  // `letter` must be an uppercase A to Z.
  return key.virtual_key_code == letter && AltPressed(key) && (kept_alt_letters.load() & (1u << (letter - 'A')));
}

void TSimpleSession::DropPaste(const TInputRecord& event) {
  // Takes the pending pasted text away, so it is not delivered later.
  if (event.event_type == kPasteEvent) console.TakePastedText();
}

void TSimpleSession::CopySelection() { talvine::CopySelection(console, screen, false); }

// The clipboard holds UTF-8; the line editor works in the console code page.
std::string TSimpleSession::ClipboardText() { return console.CodePage().FromUtf8(talvine::ClipboardText()); }

void TSimpleSession::InsertText(const std::string& text) {
  TLockGuard guard(reader_lock);
  // Text that arrives while no line is being read is dropped.
  if (!reading) return;
  InsertLocked(text);
}

void TSimpleSession::InsertLocked(const std::string& text) {
  InsertIntoLine(static_cast<size_t>(cursor), text);
  cursor += static_cast<int>(text.size());
  DrawLine();
}

// The line may be a password: when it outgrows its storage the old storage
// is wiped before it goes back, and so is every other copy the editor drops.
void TSimpleSession::InsertIntoLine(size_t at, std::string_view text) {
  // Capacity at least doubles, so typing one character at a time does not reallocate, and wipe, at
  // every key.
  if (line.size() + text.size() > line.capacity()) {
    std::string grown;
    grown.reserve(std::max(2 * line.capacity(), line.size() + text.size()));
    grown.append(line);
    WipeSecretText(line);
    line.swap(grown);
  }
  line.insert(at, text);
}

bool TSimpleSession::IsReadingLine() {
  TLockGuard guard(reader_lock);
  return reading;
}

std::string TSimpleSession::CurrentLine() {
  TLockGuard guard(reader_lock);
  return line;
}

void TSimpleSession::GetStatistics(TSessionStatistics& record) {
  record.name = Name();
  // Whole seconds since construction; 2999 ms counts as 2.
  record.seconds = (NowMs() - start_ms) / 1000;
  record.received = received.load();
  record.sent = sent.load();
  record.reserved = 0;
}

void TSimpleSession::BeginReadLine(bool echo_on, const std::vector<std::string>* list, const char* format, ...) {
  char prompt[1024];
  va_list args;
  va_start(args, format);
  // A longer prompt is cut to 1023 characters.
  std::vsnprintf(prompt, sizeof prompt, format, args);
  va_end(args);

  TLockGuard guard(reader_lock);
  // The scroll-back view is left before the prompt is written, so the prompt lands on the live
  // screen.
  LeaveScrollbackView();
  {
    TLockGuard console_guard(console.lock);
    TConsoleScreen& s = console.Screen(screen);
    s.WriteText(WrapText(prompt, MessageWidth()));
    // The origin is recorded after the prompt; DrawLine always redraws the edited text from here.
    origin_x = s.CursorX();
    origin_y = s.CursorY();
  }
  Refresh();
  cursor = 0;
  reading = true;
  echo = echo_on;
  cancelled = false;
  // Reset here so that an Enter from an earlier line cannot satisfy this read's wait.
  line_ready.Reset();
  WipeSecretText(line);
  drawn = 0;
  // An empty entry is put first at position 0, so Up first shows the newest given entry, and Down
  // from there comes back to an empty line.
  history = THistoryList(list ? *list : std::vector<std::string>{});
  history.Add(std::string());
  DrawLine();
}

void TSimpleSession::DrawLine() {
  TLockGuard console_guard(console.lock);
  TConsoleScreen& s = console.Screen(screen);
  TLockGuard screen_guard(s.lock);
  const auto [width, height] = s.GetSize();
  std::string shown = echo ? line : std::string(line.size(), '*');
  // Pasted line breaks are kept in the line but not acted out on screen.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  const size_t length = shown.size();
  // drawn holds the length drawn last time; when a 10-character line shrinks to 8, two spaces
  // overwrite the old tail.
  if (drawn > length) shown.append(drawn - length, ' ');
  drawn = length;
  s.GotoXY(origin_x, origin_y);
  // A line that runs past the last row scrolls the screen: follow the origin up.
  const int rows_needed = width > 0 ? (origin_x + static_cast<int>(shown.size())) / width : 0;
  const int overflow = origin_y + rows_needed - (height - 1);
  for (char c : shown) s.PutChar(static_cast<uint8_t>(c));
  if (overflow > 0 && s.CursorY() == height - 1) origin_y = std::max(0, origin_y - overflow);
  const int pos = origin_x + cursor;
  // The cursor is placed from the origin: with origin_x 70, cursor 15 and width 80, it goes to
  // column 5, one row below the origin, and never below the last row.
  if (width > 0) s.GotoXY(pos % width, std::min(height - 1, origin_y + pos / width));
  console.UpdateScreen(screen);
}

std::string TSimpleSession::ReadLine() {
  // Blocks the session thread until Enter or a cancel, or throws TSessionQuit once an end is
  // requested.
  WaitReadable(line_ready.Handle());
  std::string result;
  {
    TLockGuard guard(reader_lock);
    // The line is drawn with the cursor at its end, so the \r\n that follows starts a fresh row
    // below all of it.
    cursor = static_cast<int>(line.size());
    DrawLine();
    LeaveScrollbackView();
    console.Screen(screen).WriteText("\r\n");
    Refresh();
    // A cancelled line comes back empty; callers tell it apart with LastLineCancelled or
    // ReadLineOrQuit.
    result = line;
    // The caller owns the answer now; the editor keeps no copy of it.
    WipeSecretText(line);
  }
  return result;
}

bool TSimpleSession::LastLineCancelled() {
  TLockGuard guard(reader_lock);
  return cancelled;
}

std::string TSimpleSession::ReadLineOrQuit() {
  std::string result = ReadLine();
  bool was_cancelled;
  {
    TLockGuard guard(reader_lock);
    was_cancelled = cancelled;
  }
  if (was_cancelled) throw TSessionQuit();
  return result;
}

// Runs with reader_lock held by HandleInput. Wiping before the redraw blanks the typed text at its
// origin.
void TSimpleSession::CancelLine() {
  console.Screen(screen).WriteText("\r\n");
  WipeSecretText(line);
  cursor = 0;
  DrawLine();
  // cancelled is set before line_ready, so a ReadLine that wakes can read it.
  cancelled = true;
  reading = false;
  line_ready.Set();
}

bool TSimpleSession::EditLine(const TInputRecord& event) {
  if (event.event_type == kPasteEvent) {
    std::string pasted = console.TakePastedText();
    InsertLocked(pasted);
    WipeSecretText(pasted);
    return true;
  }
  if (event.event_type != KEY_EVENT || !event.event.key.key_down) return false;
  const TKeyEventRecord& k = event.event.key;
  const bool ctrl = k.control_key_state & kCtrlPressed;
  const bool shift = k.control_key_state & SHIFT_PRESSED;
  const bool alt = k.control_key_state & kAltPressed;
  const auto finish = [this] {
    reading = false;
    line_ready.Set();
  };
  // Ctrl+C cancels the line as Esc does.
  if (ctrl && !alt && k.virtual_key_code == 'C') {
    CancelLine();
    return true;
  }
  // Ctrl+U empties the whole line.
  if (ctrl && k.virtual_key_code == 'U') {
    WipeSecretText(line);
    cursor = 0;
  } else if ((shift && k.virtual_key_code == VK_INSERT) || (ctrl && k.virtual_key_code == 'V')) {
    std::string pasted = ClipboardText();
    InsertLocked(pasted);
    WipeSecretText(pasted);
    return true;
  } else {
    switch (k.virtual_key_code) {
      case VK_BACK:
        if (cursor > 0) line.erase(static_cast<size_t>(--cursor), 1);
        break;
      case VK_DELETE:
        if (cursor < static_cast<int>(line.size())) line.erase(static_cast<size_t>(cursor), 1);
        break;
      case VK_LEFT:
        if (cursor > 0) --cursor;
        break;
      case VK_RIGHT:
        if (cursor < static_cast<int>(line.size())) ++cursor;
        break;
      case VK_HOME: cursor = 0; break;
      case VK_END: cursor = static_cast<int>(line.size()); break;
      case VK_UP:
      case VK_DOWN:
        // Up steps older (+1) and Down newer (-1); at either end Step returns nullptr and the line
        // stays as it is.
        if (const std::string* entry = history.Step(k.virtual_key_code == VK_UP ? 1 : -1)) {
          WipeSecretText(line);
          InsertIntoLine(0, *entry);
          cursor = static_cast<int>(line.size());
        }
        break;
      case VK_RETURN:
        finish();
        return true;
      case VK_ESCAPE:
        CancelLine();
        return true;
      default:
        // Only codes 32 to 127 without Ctrl or Alt are inserted. Anything else returns false, so
        // the key goes on to other handlers.
        if (ctrl || alt || k.ascii_char < 32 || k.ascii_char > 127) return false;
        const char typed = static_cast<char>(k.ascii_char);
        InsertIntoLine(static_cast<size_t>(cursor++), std::string_view(&typed, 1));
    }
  }
  DrawLine();
  return true;
}

bool TSimpleSession::HandleInput(TInputRecord& event) {
  // The scroll-back view holds the output gate so host output waits.
  const TViewKeyResult view = HandleScrollbackKey(console, screen, event);
  if (view == kViewOn) {
    // Take may wait for the pump to finish its current block. view_gate_held keeps this to one
    // hold, and a gate that has quit gives none.
    if (!view_gate_held) view_gate_held = gate.Take();
    return true;
  }
  if (view == kViewOff) {
    if (view_gate_held) gate.Give();
    view_gate_held = false;
    return true;
  }
  if (view == kViewConsumed) return true;
  {
    TLockGuard guard(reader_lock);
    // Keys the editor does not use fall through to the checks below.
    if (reading && EditLine(event)) return true;
  }
  if (event.event_type == MOUSE_EVENT) {
    // Below a taskbar row of its own the screen starts one window row lower.
    TMouseEventRecord at = event.event.mouse;
    // Window rows become screen rows, because the screen may start below a taskbar row.
    at.y = static_cast<int16_t>(at.y - console.ScreenTop(console.Screen(screen)));
    const TMouseSelection::TAction action = mouse.HandleMouse(console, screen, at, keep_selection);
    if (action == TMouseSelection::kPaste) {
      PasteClipboard();
    } else if (action == TMouseSelection::kViewEntered) {
      if (!view_gate_held) view_gate_held = gate.Take();
    } else if (action == TMouseSelection::kViewLeft) {
      if (view_gate_held) gate.Give();
      view_gate_held = false;
    }
    return true;
  }
  // After ShowException only Enter matters; pastes are discarded, not left pending.
  if (closing.load()) {
    DropPaste(event);
    if (event.event_type == KEY_EVENT && event.event.key.key_down && event.event.key.virtual_key_code == VK_RETURN)
      RequestEnd();
    return true;
  }
  return false;
}

void TSimpleSession::RequestEnd() {
  quit_requested = true;
  quit_event.Set();
  // The flag makes CheckQuit throw, the event wakes WaitReadable, and Quit releases anyone blocked
  // in Take.
  gate.Quit();
}

void TSimpleSession::CheckQuit() {
  if (quit_requested.load()) throw TSessionQuit();
}

void TSimpleSession::WaitReadable(int fd) {
  for (;;) {
    CheckQuit();
    // Polls the awaited descriptor together with quit_event, with no timeout; EINTR only retries
    // the loop.
    pollfd fds[2] = {{fd, POLLIN, 0}, {quit_event.Handle(), POLLIN, 0}};
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno != EINTR) RaiseError("TEvent::Wait. Event wait error.");
    CheckQuit();
    // Quit is checked first, so an end request wins when both are ready at once.
    if (n > 0 && (fds[0].revents & POLLIN)) return;
  }
}

void TSimpleSession::ShowException(const std::string& text) {
  {
    TLockGuard console_guard(console.lock);
    TConsoleScreen& s = console.Screen(screen);
    TLockGuard screen_guard(s.lock);
    // The scroll-back view is switched off, so the error is written to the live screen.
    s.SetScrollbackView(false);
    s.ResetAttributes();
    s.SetAttribute(7);
    s.EraseToEndOfScreen();
    ScreenPrintf(console, screen, "\n\rException.\r\n%s\n\rPress Enter to close...", text.c_str());
  }
  console.RedrawScreen(screen);
  Refresh();
  // Set after drawing; from now on HandleInput ends the session on Enter.
  closing = true;
}

void TSimpleSession::ParkUntilEnd() {
  // Returns only by throwing, once an end is requested.
  WaitReadable(quit_event.Handle());
  throw TSessionQuit();
}

}  // namespace talvine
