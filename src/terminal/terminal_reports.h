// What a host may ask the terminal about itself, and what it is told: who
// the terminal is (device attributes), whether it is well (status) and
// where the cursor stands. Answers are fixed texts of the terminal
// description and the cursor position; nothing the host wrote ever goes
// back to it, so a host cannot make the terminal type for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "terminal/termcap.h"

namespace talvine {

struct TEcmaSequence;

enum class TReportRequest : uint8_t {
  kNone,
  kPrimaryAttributes,    // CSI c, CSI 0 c
  kSecondaryAttributes,  // CSI > c, CSI > 0 c
  kStatus,               // CSI 5 n
  kCursorPosition,       // CSI 6 n
};

// The request a control sequence makes, kNone for every other sequence.
TReportRequest ReportRequestOf(const TEcmaSequence& sequence);

// A value of the terminal description with its "%" parameters filled in
// (%d %2 %3 %. %+c %i %r %%), as a terminal sends it.
std::string FormatTermcapValue(const std::string& value, int first, int second);

class TTerminalReports {
 public:
  // The entry's u6 (cursor position answer), u7 (its request), u8 (the
  // attributes answer) and u9 (its request). An entry with neither u6 nor
  // u8 answers nothing.
  explicit TTerminalReports(const TTermcap& termcap);

  bool Answers() const { return !position_answer.empty() || !attributes_answer.empty(); }

  // A request at the start of host output: the entry's own u7 or u9, or
  // one of the standard forms. Match sets `request` and `length`.
  TSequenceResult Find(const uint8_t* input, size_t length, TReportRequest& request, size_t& covered) const;

  // The answer, empty when the entry gives none; the cursor is 0-based.
  std::string Answer(TReportRequest request, int row, int column) const;

 private:
  std::string position_answer, position_request;
  std::string attributes_answer, attributes_request;
};

}  // namespace talvine
