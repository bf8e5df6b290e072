/*
 * Recognises a host's requests for the terminal's attributes, status and cursor position, and
 * builds the answers. Find tries the entry's own u7 and u9 texts, then a standard control sequence
 * named by ReportRequestOf. Answer returns u8, a fixed text, or u6 filled in by
 * FormatTermcapValue. The four entry texts are set by the constructor and only read afterwards.
 */
#include "terminal/terminal_reports.h"

#include <cstdio>
#include <utility>

#include "terminal/ecma48.h"

namespace talvine {
namespace {

// A VT220 (model 1), firmware 10; a fixed text like the attributes.
constexpr char kSecondaryAttributes[] = "\x1b[>1;10;0c";
constexpr char kStatusReady[] = "\x1b[0n";

}  // namespace

// Only CSI sequences ask anything, and the body must match exactly. A final 'c' with body ">0" is
// a secondary request, while "1" or "?6" give kNone.
TReportRequest ReportRequestOf(const TEcmaSequence& sequence) {
  if (sequence.kind != TEcmaSequence::kCsi) return TReportRequest::kNone;
  const std::string_view body = sequence.body;
  switch (sequence.final_byte) {
    case 'c':
      if (body == "" || body == "0") return TReportRequest::kPrimaryAttributes;
      if (body == ">" || body == ">0") return TReportRequest::kSecondaryAttributes;
      break;
    case 'n':
      if (body == "5") return TReportRequest::kStatus;
      if (body == "6") return TReportRequest::kCursorPosition;
      break;
  }
  return TReportRequest::kNone;
}

// Parameters are used in order, and a third numeric code reuses the second. For example, ESC
// "[%i%d;%dR" with 4 and 9 gives ESC [5;10R, since %i raises both first. %+ adds the next
// character's code, so "%+ " with 4 writes '$'. A '%' that ends the value is copied as it is.
std::string FormatTermcapValue(const std::string& value, int first, int second) {
  int parameters[2] = {first, second};
  int next = 0;
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%' || i + 1 >= value.size()) {
      out += value[i];
      continue;
    }
    const char code = value[++i];
    const int parameter = parameters[next < 2 ? next : 1];
    char digits[16];
    switch (code) {
      case 'i':
        ++parameters[0];
        ++parameters[1];
        break;
      case 'r':
        std::swap(parameters[0], parameters[1]);
        break;
      case 'd':
      case '2':
      case '3':
        std::snprintf(digits, sizeof digits, code == 'd' ? "%d" : code == '2' ? "%2d" : "%3d", parameter);
        out += digits;
        ++next;
        break;
      case '.':
        out += char(parameter);
        ++next;
        break;
      case '+':
        if (i + 1 < value.size()) out += char(parameter + value[++i]);
        ++next;
        break;
      default:  // "%%" and anything unknown: the character itself
        out += code;
        break;
    }
  }
  return out;
}

TTerminalReports::TTerminalReports(const TTermcap& termcap)
    : position_answer(termcap.GetCapability("u6")),
      position_request(termcap.GetCapability("u7")),
      attributes_answer(termcap.GetCapability("u8")),
      attributes_request(termcap.GetCapability("u9")) {}

// The entry's own requests come first. Input that is still a proper start of one, such as two
// bytes of a longer u7, only sets incomplete. A second byte other than '[' skips the standard
// scan. Incomplete from either path wins over NoMatch, so the caller waits for more input.
TSequenceResult TTerminalReports::Find(const uint8_t* input, size_t length, TReportRequest& request,
                                       size_t& covered) const {
  const std::string_view text(reinterpret_cast<const char*>(input), length);
  bool incomplete = false;
  for (const auto& [value, kind] : {std::pair{&position_request, TReportRequest::kCursorPosition},
                                    std::pair{&attributes_request, TReportRequest::kPrimaryAttributes}}) {
    if (value->empty()) continue;
    if (text.starts_with(*value)) {
      request = kind;
      covered = value->size();
      return TSequenceResult::Match;
    }
    if (text.size() < value->size() && std::string_view(*value).starts_with(text)) incomplete = true;
  }
  TEcmaSequence sequence;
  const TSequenceResult shape =
      length >= 2 && input[1] != '[' ? TSequenceResult::NoMatch : ScanEcma48(input, length, sequence);
  if (shape == TSequenceResult::Match) {
    request = ReportRequestOf(sequence);
    if (request != TReportRequest::kNone) {
      covered = sequence.length;
      return TSequenceResult::Match;
    }
  }
  return incomplete || shape == TSequenceResult::Incomplete ? TSequenceResult::Incomplete : TSequenceResult::NoMatch;
}

// The secondary attributes and status answers are fixed, yet are still given only to an entry with
// u6 or u8. The position goes in as row, then column, both 0-based unless u6's %i raises them.
std::string TTerminalReports::Answer(TReportRequest request, int row, int column) const {
  if (!Answers()) return {};
  switch (request) {
    case TReportRequest::kPrimaryAttributes: return attributes_answer;
    case TReportRequest::kSecondaryAttributes: return kSecondaryAttributes;
    case TReportRequest::kStatus: return kStatusReady;
    case TReportRequest::kCursorPosition:
      return position_answer.empty() ? std::string() : FormatTermcapValue(position_answer, row, column);
    case TReportRequest::kNone: break;
  }
  return {};
}

}  // namespace talvine
