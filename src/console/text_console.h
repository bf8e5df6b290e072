// The console on the terminal of standard input/output. Creating it does
// not take the terminal over (start-up creates consoles before it knows the
// mode); Begin does, and the terminal is put back by the destructor,
// RestoreTerminal, or the signal handlers on every way out.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "platform/codepage.h"
#include "platform/terminal_keys.h"
#include "platform/terminal_writer.h"

namespace talvine {

class TTextConsole : public TConsole {
 public:
  // `processed`: Ctrl+C keeps its terminal meaning and ends the program
  // (scp mode); otherwise it is a key like any other.
  explicit TTextConsole(bool processed = false, const TCodePage& codepage = TCodePage::FromEnvironment());
  ~TTextConsole() override;

  // Raw mode, alternate screen, mouse and paste reporting; redraws the
  // active screen. Needs a terminal (HaveTerminal).
  void Begin();
  // Back to the terminal's own modes (the press-Enter prompt, the end).
  void SetLineMode();

  void WriteRows(int screen, int first, int last, const TLine* lines, int width) override;
  void SetCursor(int screen, int x, int y) override;
  void HideCursor() override;
  void ShowCursor() override;
  std::pair<int, int> GetWindowSize() override;
  int GetInputHandle() override;
  int ReadInput(TInputRecord& record) override;
  // A record put back is ready at once: the input handle says so.
  void PushInput(const TInputRecord& record) override;
  void Resize(int columns, int rows) override;
  void Flush() override;
  void Bell() override;
  void SetTitle(const std::string& title) override;
  void SetCursorType(int type) override;
  std::string TakePastedText() override;
  std::string TakePastedUtf8() override;
  void SetCursorShape(int type) override;
  // ESCAPE_TIME: how long a lone Esc waits to become Alt with the next key.
  void SetEscapeTime(int milliseconds) { decoder.SetEscapeTime(milliseconds); }

 protected:
  enum TWait { kBytes, kTimeout, kResized, kHungUp };
  // Waits up to `milliseconds` (-1: no limit) for terminal input.
  virtual TWait WaitForInput(int milliseconds, std::string& bytes);
  // Sends one update's bytes.
  virtual void Emit(std::string_view bytes);
  virtual TTerminalSize TerminalClip();
  virtual bool Active();
  void RequestSize();
  // Raises or lowers the input handle's readiness for what is already
  // decoded or queued.
  void UpdateReadiness();

  TTerminalWriter writer;

 private:
  const TCodePage& codepage;
  const bool processed;
  TKeyDecoder decoder;
  std::string title;
  int cursor_type = ctSmallBlock;
  int cursor_shown = -1;  // unknown
  int requested_columns = -1, requested_rows = -1;
  int epoll_fd = -1;
  int ready_fd = -1;
  bool ready = false;
  bool owns_terminal = false;
};

}  // namespace talvine
