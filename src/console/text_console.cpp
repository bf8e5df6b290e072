#include "console/text_console.h"

#include <errno.h>
#include <string.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

#include "foundation/clock.h"
#include "foundation/messages.h"
#include "platform/clipboard.h"
#include "platform/terminal.h"
#include "platform/terminal_colours.h"

namespace talvine {

TTextConsole::TTextConsole(bool processed, const TCodePage& codepage)
    : TConsole(codepage), writer(codepage), codepage(codepage), processed(processed), decoder(codepage) {
  decoder.SetUtf8Input(TerminalSpeaksUtf8());
  // One readiness descriptor for the main loop's wait: the terminal, a
  // change of size, and records already decoded or injected.
  epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  ready_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (int fd : {static_cast<int>(STDIN_FILENO), ResizeHandle(), ready_fd}) {
    if (fd < 0 || epoll_fd < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
  }
  // A copy may come from under a screen lock, where the console lock may
  // not be taken: the clipboard sequence leaves as a write of its own.
  SetClipboardSink([this](const std::string& text) {
    TTerminalWriter osc(this->codepage);
    osc.Clipboard(text);
    Emit(osc.Take());
  });
}

TTextConsole::~TTextConsole() {
  SetClipboardSink(nullptr);
  SetLineMode();
  if (epoll_fd >= 0) close(epoll_fd);
  if (ready_fd >= 0) close(ready_fd);
}

bool TTextConsole::Active() { return TerminalActive(); }

void TTextConsole::Begin() {
  TLockGuard guard(lock);
  if (!BeginTerminal(processed)) RAISE_MSG(TEXT_CONSOLE_ERROR_HANDLE, STDIN_FILENO, errno);
  owns_terminal = true;
  cursor_shown = -1;
  writer.SetColourDepth(TerminalColourDepth());
  writer.CursorShape(cursor_type);
  RequestSize();
  if (!title.empty()) writer.Title(title);
  if (ActiveScreen() >= 0) RedrawActive();
  Flush();
}

void TTextConsole::SetLineMode() {
  TLockGuard guard(lock);
  writer.Take();
  // Only the console that took the terminal over gives it back.
  if (owns_terminal) RestoreTerminal();
  owns_terminal = false;
}

TTerminalSize TTextConsole::TerminalClip() { return TerminalSize(); }

void TTextConsole::WriteRows(int screen, int first, int last, const TLine* lines, int width) {
  const TTerminalSize clip = TerminalClip();
  writer.SetClip(clip);
  const bool narrow = clip.columns > width;
  // The caller holds the screen's lock: its colour table stays as it is.
  const TColourTable* table = &Screen(screen).Colours();
  for (int row = first; row <= last; ++row) writer.Row(row, lines[row - first].data(), width, table, narrow);
  // Below a screen shorter than the terminal nothing of older output stays.
  // A host's screen may have the taskbar's row below it.
  int height = Screen(screen).GetSize().second;
  if (ScreenRows(Screen(screen), height + 1) == height) ++height;
  if (last == height - 1 && clip.rows > height) writer.ClearBelow(height);
}

void TTextConsole::SetCursor(int, int x, int y) { writer.Cursor(x, y); }

void TTextConsole::HideCursor() {
  if (cursor_shown != 0) writer.CursorVisible(false);
  cursor_shown = 0;
}

void TTextConsole::ShowCursor() {
  if (cursor_shown != 1) writer.CursorVisible(true);
  cursor_shown = 1;
}

std::pair<int, int> TTextConsole::GetWindowSize() {
  TTerminalSize size = TerminalSize();
  return {size.columns, size.rows};
}

void TTextConsole::Resize(int columns, int rows) {
  // The screens keep the size asked for and what does not fit the terminal
  // is clipped; the terminal is asked to take that size, which some allow.
  TLockGuard guard(lock);
  requested_columns = columns;
  requested_rows = rows;
  if (Active()) {
    RequestSize();
    Flush();
  }
}

void TTextConsole::RequestSize() {
  const TTerminalSize now = TerminalClip();
  if (requested_columns <= 0 || requested_rows <= 0) return;
  if (now.columns == requested_columns && now.rows == requested_rows) return;
  writer.Raw("\x1b[8;" + std::to_string(requested_rows) + ";" + std::to_string(requested_columns) + "t");
}

void TTextConsole::Emit(std::string_view bytes) {
  if (Active()) WriteTerminal(bytes);
}

void TTextConsole::Flush() {
  TLockGuard guard(lock);
  const std::string bytes = writer.Take();
  if (!bytes.empty()) Emit(bytes);
}

void TTextConsole::Bell() {
  // Called under a screen lock, where the console lock may not be taken:
  // the bell is one byte of its own.
  Emit("\a");
}

void TTextConsole::SetTitle(const std::string& text) {
  TLockGuard guard(lock);
  title = text;
  writer.Title(title);
  Flush();
}

void TTextConsole::SetCursorType(int type) {
  TLockGuard guard(lock);
  SetCursorShape(type);
  Flush();
}

void TTextConsole::SetCursorShape(int type) {
  if (type < 0 || type == cursor_type) return;
  cursor_type = type;
  writer.CursorShape(type);
}

std::string TTextConsole::TakePastedText() { return decoder.TakePaste(); }

std::string TTextConsole::TakePastedUtf8() { return decoder.TakePasteUtf8(); }

int TTextConsole::GetInputHandle() { return epoll_fd; }

void TTextConsole::PushInput(const TInputRecord& record) {
  TConsole::PushInput(record);
  UpdateReadiness();
}

void TTextConsole::UpdateReadiness() {
  const bool now = HasInjected() || decoder.HasRecord() || decoder.WaitMilliseconds() >= 0;
  if (now == ready || ready_fd < 0) return;
  ready = now;
  uint64_t value = 1;
  if (now) {
    ssize_t ignored = write(ready_fd, &value, sizeof value);
    (void)ignored;
  } else {
    ssize_t ignored = read(ready_fd, &value, sizeof value);
    (void)ignored;
  }
}

TTextConsole::TWait TTextConsole::WaitForInput(int milliseconds, std::string& bytes) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ResizeHandle(), POLLIN, 0}};
  for (;;) {
    const int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, milliseconds);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return kTimeout;
    if (n < 0) return kHungUp;
    if (fds[1].revents & POLLIN) return ConsumeResize() ? kResized : kTimeout;
    char buf[4096];
    const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return kHungUp;
    bytes.assign(buf, static_cast<size_t>(got));
    // What was typed may be a password: no copy stays behind on the stack.
    explicit_bzero(buf, static_cast<size_t>(got));
    return kBytes;
  }
}

int TTextConsole::ReadInput(TInputRecord& record) {
  if (TakeInjected(record)) {
    UpdateReadiness();
    TInputRecord copy = record;  // injected records are returned as they were
    return TranslateKeyCode(copy);
  }
  while (!decoder.HasRecord()) {
    std::string bytes;
    const TWait wait = WaitForInput(decoder.WaitMilliseconds(), bytes);
    if (wait == kHungUp) TerminalHangUp();
    if (wait == kResized) {
      record = TInputRecord{};
      record.event_type = WINDOW_BUFFER_SIZE_EVENT;
      {
        TLockGuard guard(lock);
        cursor_shown = -1;
        if (ActiveScreen() >= 0) RedrawActive();
      }
      UpdateReadiness();
      return kCodeNothing;
    }
    if (wait == kTimeout) {
      if (decoder.WaitMilliseconds() >= 0) decoder.Expire();
    } else {
      decoder.Feed(bytes, NowMs());
      explicit_bzero(bytes.data(), bytes.size());
    }
    // Input that decoded to nothing returns at once so that the caller's
    // wait covers its other handles again.
    if (!decoder.HasRecord() && decoder.WaitMilliseconds() < 0) {
      record = TInputRecord{};
      UpdateReadiness();
      return kCodeNothing;
    }
  }
  record = decoder.TakeRecord();
  UpdateReadiness();
  NoteInput(record);
  return TranslateKeyCode(record);
}

}  // namespace talvine
