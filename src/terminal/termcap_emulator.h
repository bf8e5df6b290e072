// The emulator driven by a terminal description: host output is matched
// against the description's sequences, each recognised capability acts on
// the screen by its name, and keys send the description's key sequences.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "console/shown_text_observer.h"
#include "terminal/emulator.h"
#include "terminal/print_file.h"
#include "terminal/termcap.h"
#include "terminal/terminal_reports.h"

namespace talvine {

class TConsoleScreen;
struct TEcmaSequence;

class TTermcapEmulator : public TEmulator {
 public:
  // Reads the entry TERM of the file TERMCAP; the reader's errors propagate.
  TTermcapEmulator(TConsole& console, const THostConfig& options, int screen);
  ~TTermcapEmulator() override;

  void ProcessInput(const uint8_t* bytes, size_t length) override;
  void ProcessKey(const TInputRecord& record) override;
  void ReloadRecodeTables() override;
  // Reads the plain text shown from now on (the host's classic script).
  void SetShownTextObserver(std::unique_ptr<TShownTextObserver> observer) { text_observer = std::move(observer); }

  const TTermcap& Termcap() const { return *termcap; }
  bool AlternateCharacterMode() const { return alternate_mode; }
  bool InsertMode() const { return insert_mode; }
  bool PrintMode() const { return print_mode; }
  int BeepFrequency() const { return beep_frequency; }

  // An incomplete sequence longer than this is no sequence: its first byte
  // is shown, so endless parameters cannot pile up.
  static constexpr size_t kMaxPendingInput = 512;
  // Answers wait with the keys until the session sends them; a host that
  // asks faster than it reads gets no more answers beyond this.
  static constexpr size_t kMaxPendingAnswers = 4096;

  // What a capability does; one per name of the output table.
  enum TAction : uint8_t;

 protected:
  // Printer controller mode: bytes go to the PRINTER target.
  virtual void StartPrinting();
  virtual void PrintByte(uint8_t byte);
  virtual void StopPrinting();
  // snd_dur: a tone of the given frequency and length.
  virtual void Beep(int frequency, int milliseconds);

 private:
  void ProcessBuffer(const uint8_t* data, size_t length, TConsoleScreen& target);
  void PutPlain(uint8_t byte, TConsoleScreen& target);
  // A plain byte after recoding (or the alternate-character map).
  void PutShown(uint8_t shown, TConsoleScreen& target);
  void PutUtf8(uint8_t byte, TConsoleScreen& target);
  void ResolvePendingWrap(TConsoleScreen& target) const;
  void Perform(TAction action, const TFoundSequence& found, TConsoleScreen& target);
  void SelectGraphicRendition(const TFoundSequence& found, TConsoleScreen& target);
  void ApplyGraphicRendition(const int* values, int count, TConsoleScreen& target);
  // ECMA-48 terminals: SGR in full, kept as the screen's style.
  void ApplySgrGroups(const std::vector<std::vector<int>>& groups, TConsoleScreen& target);
  void ChangeStyle(TConsoleScreen& target, uint8_t set, uint8_t clear);
  void PerformUnnamed(const TEcmaSequence& sequence, TConsoleScreen& target);
  size_t SkipString(const uint8_t* data, size_t length, size_t p);
  TAction ActionOf(const TTermcapSequence* sequence) const;
  void Report(TReportRequest request, TConsoleScreen& target);
  // What ECMA-48 terminals (entries with ecma) do beyond the classic names.
  int Count(int parameter) const { return consumes_unnamed && parameter == 0 ? 1 : parameter; }
  void Address(int row, int column, TConsoleScreen& target) const;
  void MoveWithinMargins(int rows, TConsoleScreen& target) const;
  void ReverseIndex(TConsoleScreen& target) const;
  void Align(TConsoleScreen& target) const;
  void SetPrivateMode(int mode, bool on, TConsoleScreen& target);
  void SetTabStop(int column, bool on, TConsoleScreen& target);
  void ClearTabStops(int how, TConsoleScreen& target);
  void NextTabStop(TConsoleScreen& target);
  TSequenceResult PerformWithControls(const uint8_t* data, size_t length, size_t& covered, TConsoleScreen& target);

  std::unique_ptr<TTermcap> termcap;
  const TTerminalReports reports;
  // Actions of the escape and plain lists, by record position.
  std::vector<TAction> escape_actions, plain_actions;
  std::vector<uint8_t> pending;
  std::vector<uint8_t> joined;  // pending input and a new read, reused
  // Plain bytes in each mode: the recoding, and the alternate-character map.
  std::array<uint8_t, 256> recode{}, alternate{};
  bool alternate_mode = false;
  bool insert_mode = false;
  bool keeps_wrap_pending = false;  // the entry has xn
  // The entry has ecma: well-formed sequences it does not name are
  // consumed instead of shown.
  bool consumes_unnamed = false;
  enum : uint8_t { kNotSkipping, kSkippingOsc, kSkippingString } skipping_string = kNotSkipping;
  bool string_escape = false;  // the last byte of a dropped string was ESC
  bool print_mode = false;
  TPrintFile print_file;
  bool origin_mode = false;  // rows count from the scroll region's top
  // Tab stops the host set or cleared, by column; empty: every 8 columns.
  std::vector<bool> tab_stops;
  uint8_t last_plain = 0;
  int beep_frequency = 0;
  // The host's classic script while it runs; it watches the plain text.
  std::unique_ptr<TShownTextObserver> text_observer;
};

}  // namespace talvine
