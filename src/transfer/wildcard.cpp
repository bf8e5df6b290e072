/*
 * Matches a whole name against a mask by recursive descent. MatchFrom walks mask and name
 * together, hands each "[" set to MatchSet, and for a run of stars tries every split of the rest
 * of the name.
 */
#include "transfer/wildcard.h"

namespace talvine {

namespace {

// Matches one character against the set starting after "[" at `p`; moves
// `p` past the closing "]". False with p = npos when the set never closes.
bool MatchSet(const std::string& mask, size_t& p, char c) {
  bool negate = false;
  if (p < mask.size() && mask[p] == '^') {
    negate = true;
    ++p;
  }
  bool found = false;
  bool first = true;
  // A "]" directly after "[" or "[^" is a member of the set, not its end.
  while (p < mask.size() && (first || mask[p] != ']')) {
    first = false;
    const char low = mask[p];
    // "a-z" is a range, but in "[a-]" the "-" is followed by "]", so the set holds just 'a' and
    // '-'.
    if (p + 2 < mask.size() && mask[p + 1] == '-' && mask[p + 2] != ']') {
      const char high = mask[p + 2];
      if (c >= low && c <= high) found = true;
      p += 3;
    } else {
      if (c == low) found = true;
      ++p;
    }
  }
  if (p >= mask.size()) {
    p = std::string::npos;
    return false;
  }
  ++p;  // the "]"
  return found != negate;
}

bool MatchFrom(const std::string& mask, size_t p, const std::string& name, size_t n) {
  while (p < mask.size()) {
    const char m = mask[p];
    if (m == '*') {
      while (p < mask.size() && mask[p] == '*') ++p;
      // A trailing run of stars matches whatever is left, including nothing.
      if (p == mask.size()) return true;
      // Tries each length for the star, shortest first; for example, "*.c" against "a.b.c"
      // succeeds once k reaches 3.
      for (size_t k = n; k <= name.size(); ++k)
        if (MatchFrom(mask, p, name, k)) return true;
      return false;
    }
    if (n >= name.size()) return false;
    if (m == '?') {
      ++p;
    } else if (m == '[') {
      ++p;
      // An unclosed set makes the whole mask match nothing.
      if (!MatchSet(mask, p, name[n])) return false;
    } else {
      // A backslash makes the next character literal; a backslash at the end of the mask is
      // matched as itself.
      if (m == '\\' && p + 1 < mask.size()) ++p;
      if (mask[p] != name[n]) return false;
      ++p;
    }
    ++n;
  }
  return n == name.size();
}

}  // namespace

bool WildcardMatch(const std::string& mask, const std::string& name) {
  if (mask == "*") return true;
  return MatchFrom(mask, 0, name, 0);
}

}  // namespace talvine
