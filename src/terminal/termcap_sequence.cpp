// Recognising host output: a capability value is walked as a pattern over
// the input, its %-codes reading the numeric parameters.
#include <algorithm>

#include "terminal/termcap.h"

namespace talvine {
namespace {

// Numbers saturate instead of overflowing. A run of digits longer than any
// terminal sends is no sequence: refusing it keeps the search short however
// many digits a host sends in however many reads.
constexpr long kMaxNumber = 1'000'000'000;
constexpr size_t kMaxDigits = 16;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

void AddParameter(TFoundSequence& found, long value) {
  if (found.parameterCount < TFoundSequence::kMaxParameters)
    found.parameters[found.parameterCount++] = int(value);
}

TSequenceResult MatchRecord(const std::string& pattern, const uint8_t* input, size_t length,
                            TFoundSequence& found) {
  const size_t n = pattern.size();
  size_t i = 0;
  while (i < n && IsDigit(uint8_t(pattern[i]))) ++i;  // padding
  size_t p = 0;
  int offset = 0;
  found.parameterCount = 0;
  while (i < n) {
    uint8_t c = uint8_t(pattern[i]);
    if (c != '%') {
      if (p >= length) return TSequenceResult::Incomplete;
      if (input[p] != c) return TSequenceResult::NoMatch;
      ++p;
      ++i;
      continue;
    }
    char code = i + 1 < n ? pattern[i + 1] : '\0';
    i += 2;
    switch (code) {
      case 'd':
      case '2':
      case '3': {
        if (p >= length) return TSequenceResult::Incomplete;
        if (!IsDigit(input[p])) return TSequenceResult::NoMatch;
        long number = 0;
        size_t first = p;
        for (; p < length && IsDigit(input[p]); ++p) {
          if (p - first == kMaxDigits) return TSequenceResult::NoMatch;
          number = std::min(kMaxNumber, number * 10 + (input[p] - '0'));
        }
        // The byte that ends the number must have arrived too.
        if (p >= length) return TSequenceResult::Incomplete;
        AddParameter(found, number - offset);
        break;
      }
      case '+': {
        int8_t base = i < n ? int8_t(pattern[i]) : 0;
        if (i < n) ++i;
        if (p >= length) return TSequenceResult::Incomplete;
        AddParameter(found, long(int8_t(input[p])) - base - offset);
        ++p;
        break;
      }
      case '.':
        if (p >= length) return TSequenceResult::Incomplete;
        AddParameter(found, int8_t(input[p]));
        ++p;
        break;
      case 'i':
        ++offset;
        break;
      default:  // other codes take no input
        break;
    }
  }
  // A value of padding and codes alone would match nothing and hold the
  // input where it is for ever.
  if (p == 0) return TSequenceResult::NoMatch;
  found.length = p;
  return TSequenceResult::Match;
}

}  // namespace

TSequenceResult TTermcap::FindSequence(const uint8_t* input, size_t length,
                                       TFoundSequence& found) const {
  if (length == 0) return TSequenceResult::NoMatch;
  if (input[0] == 27 && length >= 2) {
    // Only the records whose second byte fits can match; the order stays.
    for (uint16_t k : escapesBySecondByte[input[1]]) {
      const TTermcapSequence& record = escapeSequences[k];
      const TSequenceResult result = MatchRecord(record.value, input, length, found);
      if (result == TSequenceResult::Incomplete) return result;
      if (result == TSequenceResult::Match) {
        found.sequence = &record;
        return result;
      }
    }
    return TSequenceResult::NoMatch;
  }
  const std::vector<TTermcapSequence>* list;
  if (input[0] == 27)
    list = &escapeSequences;
  else if (plainFirstBytes.test(input[0]))
    list = &plainSequences;
  else
    return TSequenceResult::NoMatch;
  for (const TTermcapSequence& record : *list) {
    if (!record.matchable || record.value.empty()) continue;
    TSequenceResult result = MatchRecord(record.value, input, length, found);
    if (result == TSequenceResult::Incomplete) return result;
    if (result == TSequenceResult::Match) {
      found.sequence = &record;
      return result;
    }
  }
  return TSequenceResult::NoMatch;
}

}  // namespace talvine
