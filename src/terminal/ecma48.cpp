/*
 * Recognises ECMA-48 sequences by their byte shape. ScanEcma48 requires ESC and dispatches on the
 * second byte to the CSI scanner, the control-string scanner, or the escape-with-intermediates
 * path. Each returns Incomplete when the input ends before the sequence does, and NoMatch at the
 * first byte the shape forbids. On Match it fills `found` with the kind, a body view into `input`
 * and the length. ParseEcmaParameters turns a CSI body into groups of saturating integers.
 */
#include "terminal/ecma48.h"

#include <algorithm>
#include <climits>

namespace talvine {
namespace {

bool IsParameterByte(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediateByte(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool IsFinalByte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
// What a control string may carry: text, the format effectors, and bytes
// 128-255 (UTF-8 titles). Any other control byte means it is not one.
bool IsStringByte(uint8_t b) { return b >= 0x20 || (b >= 0x08 && b <= 0x0D); }

TSequenceResult ScanCsi(const uint8_t* input, size_t length, TEcmaSequence& found) {
  // Scanning starts after ESC [.
  size_t p = 2;
  while (p < length && IsParameterByte(input[p])) ++p;
  const size_t parameters_end = p;
  while (p < length && IsIntermediateByte(input[p])) ++p;
  if (p >= length) return TSequenceResult::Incomplete;
  if (!IsFinalByte(input[p])) return TSequenceResult::NoMatch;
  found.kind = TEcmaSequence::kCsi;
  found.final_byte = input[p];
  // The body excludes the final byte, and the view points into `input`, so it is only valid while
  // that buffer is.
  found.body = std::string_view(reinterpret_cast<const char*>(input + 2), p - 2);
  // Among parameter bytes, only '0'-'9', ':' and ';' are <= ';'. A private marker such as '?' or
  // '>', or any intermediate byte, makes this false. Example: "?25" gives false and "1;2" gives
  // true.
  found.plain_parameters = parameters_end == p &&
                           std::all_of(input + 2, input + p, [](uint8_t b) { return b <= ';'; });
  found.length = p + 1;
  return TSequenceResult::Match;
}

TSequenceResult ScanString(const uint8_t* input, size_t length, TEcmaSequence& found) {
  // Only OSC accepts BEL as a terminator; the other strings take BEL as content.
  const bool osc = input[1] == ']';
  for (size_t p = 2; p < length; ++p) {
    const uint8_t b = input[p];
    size_t end = 0;
    if (b == 7 && osc) {
      end = p + 1;
    } else if (b == 27) {
      // An ESC at the end of the input cannot yet be told apart from the start of ESC \.
      if (p + 1 >= length) return TSequenceResult::Incomplete;
      if (input[p + 1] != '\\') return TSequenceResult::NoMatch;
      end = p + 2;
    } else if (!IsStringByte(b) && !(b == 7 && !osc)) {
      return TSequenceResult::NoMatch;
    }
    if (end == 0) continue;
    found.kind = osc ? TEcmaSequence::kOsc : TEcmaSequence::kString;
    // `p` is the BEL or the ESC of the terminator. Example: ESC ] 0 ; h i BEL gives body "0;hi"
    // and length 7.
    found.body = std::string_view(reinterpret_cast<const char*>(input + 2), p - 2);
    found.length = end;
    return TSequenceResult::Match;
  }
  return TSequenceResult::Incomplete;
}

}  // namespace

TSequenceResult ScanEcma48(const uint8_t* input, size_t length, TEcmaSequence& found) {
  if (length == 0 || input[0] != 27) return TSequenceResult::NoMatch;
  if (length < 2) return TSequenceResult::Incomplete;
  if (input[1] == '[') return ScanCsi(input, length, found);
  if (IsStringIntroducer(input[1])) return ScanString(input, length, found);
  if (IsIntermediateByte(input[1])) {
    // `p` starts at 1 because input[1] is already an intermediate. The final byte test allows
    // 0x30-0x7E, wider than IsFinalByte, so ESC # 6 matches. Example: ESC ) B gives body ")",
    // final 'B', length 3.
    size_t p = 1;
    while (p < length && IsIntermediateByte(input[p])) ++p;
    if (p >= length) return TSequenceResult::Incomplete;
    if (input[p] < 0x30 || input[p] > 0x7E) return TSequenceResult::NoMatch;
    found.kind = TEcmaSequence::kEscape;
    found.final_byte = input[p];
    found.body = std::string_view(reinterpret_cast<const char*>(input + 1), p - 1);
    found.length = p + 1;
    return TSequenceResult::Match;
  }
  return TSequenceResult::NoMatch;
}

std::vector<std::vector<int>> ParseEcmaParameters(std::string_view parameters) {
  // The first group starts as {0}, so an empty body gives {{0}} and "1;" gives {{1},{0}}.
  std::vector<std::vector<int>> groups(1, std::vector<int>(1, 0));
  for (char c : parameters) {
    if (c == ';') {
      groups.emplace_back(1, 0);
    } else if (c == ':') {
      groups.back().push_back(0);
    } else if (c >= '0' && c <= '9') {
      int& value = groups.back().back();
      // Once past the threshold the value becomes INT_MAX and stays there, since INT_MAX is itself
      // above the threshold. Bytes other than digits, ':' and ';' are ignored.
      value = value > (INT_MAX - 9) / 10 ? INT_MAX : value * 10 + (c - '0');
    }
  }
  return groups;
}

}  // namespace talvine
