// The narrow backtracking matcher: a quantifier takes as much as it can and
// then gives back one byte at a time while the rest of the pattern fails;
// an alternation keeps the first alternative that matches.
#include "foundation/regexp_match.h"

namespace talvine {
namespace {

// Hostile patterns must not exhaust the stack or the time of the caller:
// past these limits the attempt counts as no match.
constexpr int kMaxDepth = 2000;
constexpr long kMaxSteps = 5'000'000;

using K = TRegExpNodeKind;

}  // namespace

TRegExpMatcher::TRegExpMatcher(const TRegExpProgram& program, std::string_view subject,
                               TRegExpGroups& groups)
    : program(program), nodes(program.nodes.data()), subject(subject),
      length(int(subject.size())), groups(groups) {}

bool TRegExpMatcher::Search() {
  for (int s = 0; s <= length && !aborted; ++s) {
    p = s;
    if (MatchNode(program.root)) return true;
  }
  return false;
}

bool TRegExpMatcher::IsWordAt(int at) const {
  return RegExpIsWord(uint8_t(subject[at]));
}

bool TRegExpMatcher::TestSingle(const TRegExpNode& node) {
  TRegExpTest test = node.test;
  if (test < TRegExpTest::Start) {
    if (p >= length) return false;
    uint8_t b = uint8_t(subject[p]);
    bool ok = false;
    switch (test) {
      case TRegExpTest::Literal:
        ok = b == node.byte || (program.ignoreCase && RegExpFold(b) == RegExpFold(node.byte));
        break;
      case TRegExpTest::Any: ok = true; break;
      case TRegExpTest::Digit: ok = RegExpIsDigit(b); break;
      case TRegExpTest::NotDigit: ok = !RegExpIsDigit(b); break;
      case TRegExpTest::Word: ok = RegExpIsWord(b); break;
      case TRegExpTest::NotWord: ok = !RegExpIsWord(b); break;
      case TRegExpTest::Space: ok = b == ' ' || b == '\t'; break;
      case TRegExpTest::NotSpace: ok = b != ' ' && b != '\t'; break;
      case TRegExpTest::Upper: ok = RegExpIsUpper(b); break;
      case TRegExpTest::Lower: ok = RegExpIsLower(b); break;
      default: break;
    }
    if (ok) ++p;
    return ok;
  }
  switch (test) {
    case TRegExpTest::Start: return p == 0;
    case TRegExpTest::End: return p == length;
    case TRegExpTest::WordStart:
      return p == length || (IsWordAt(p) && (p == 0 || !IsWordAt(p - 1)));
    case TRegExpTest::WordEnd:
      if (p == 0) return false;
      return p == length || (!IsWordAt(p) && IsWordAt(p - 1));
    case TRegExpTest::AfterNonWord:
      return p == 0 || p == length || !IsWordAt(p - 1);
    case TRegExpTest::SetGroupStart:
      groups.start[0] = int16_t(p);
      return true;
    case TRegExpTest::SetGroupEnd:
      groups.end[0] = int16_t(p);
      return true;
    default:
      return false;
  }
}

// After an alternative that matched, the alternatives that follow it and
// the last alternative are passed over.
int TRegExpMatcher::AfterAlternatives(int n) const {
  if (nodes[n].kind != K::Alternative) return nodes[n].next;
  int m = nodes[n].next;
  while (m != kRegExpNone && nodes[m].kind == K::Alternative) m = nodes[m].next;
  return m == kRegExpNone ? m : nodes[m].next;
}

bool TRegExpMatcher::MatchList(int n) {
  while (n != kRegExpNone) {
    if (nodes[n].kind == K::Alternative) {
      n = MatchNode(nodes[n].child) ? AfterAlternatives(n) : nodes[n].next;
      continue;
    }
    if (!MatchNode(n)) return false;
    n = nodes[n].next;
  }
  return true;
}

// Does the pattern after node n match here? Walks up to the root; never
// moves the position.
bool TRegExpMatcher::Rest(int n) {
  int saved = p;
  bool ok = true;
  for (int m = n; m != kRegExpNone && ok; m = nodes[m].parent) ok = MatchList(AfterAlternatives(m));
  p = saved;
  return ok && !aborted;
}

bool TRegExpMatcher::MatchNode(int n) {
  if (aborted) return false;
  if (++steps > kMaxSteps || depth >= kMaxDepth) {
    aborted = true;
    return false;
  }
  ++depth;
  int p0 = p;
  bool ok = MatchKind(n);
  --depth;
  if (!ok || aborted) {
    p = p0;
    return false;
  }
  return true;
}

bool TRegExpMatcher::MatchGroup(int n) {
  const TRegExpNode& node = nodes[n];
  int p0 = p;
  if (!MatchList(node.child)) return false;
  int number = node.min;
  if (number == 0) {  // \m and \M prevail over the span of the attempt
    if (groups.start[0] == -1) groups.start[0] = int16_t(p0);
    if (groups.end[0] == -1) groups.end[0] = int16_t(p);
  } else if (number < kRegExpGroups) {
    groups.start[number] = int16_t(p0);
    groups.end[number] = int16_t(p);
  }
  return true;
}

bool TRegExpMatcher::MatchBackReference(int number) {
  if (number >= kRegExpGroups) return false;
  int start = groups.start[number], end = groups.end[number];
  if (start < 0 || end < 0 || start > end) return false;
  int size = end - start;
  if (size == 0) return true;
  if (p >= length || size > length - p) return false;
  if (subject.compare(p, size, subject.substr(start, size)) != 0) return false;
  p += size;
  return true;
}

// Repeats the operand while it matches and moves on; an empty repetition
// would repeat for ever, so it ends the run.
int TRegExpMatcher::RepeatOperand(int operand, int limit, bool* stalled) {
  int count = 0;
  while (limit < 0 || count < limit) {
    int before = p;
    if (!MatchNode(operand)) break;
    ++count;
    if (p == before) {
      if (stalled) *stalled = true;
      break;
    }
  }
  return count;
}

bool TRegExpMatcher::MatchKind(int n) {
  const TRegExpNode& node = nodes[n];
  int operand = node.child;
  int p0 = p;
  switch (node.kind) {
    case K::Single:
      return TestSingle(node);
    case K::Class:
    case K::NegatedClass:
      if (p >= length) return false;
      if (program.sets[node.set].test(uint8_t(subject[p])) != (node.kind == K::Class)) return false;
      ++p;
      return true;
    case K::Group:
      return MatchGroup(n);
    case K::BackReference:
      return MatchBackReference(node.min);
    case K::EarlierReference:  // no earlier match is ever attached
      return false;
    case K::Star:
    case K::Plus:
      if (RepeatOperand(operand, -1) == 0 && node.kind == K::Plus) return false;
      while (!Rest(n) && p > p0 && !aborted) --p;
      return true;
    case K::Optional:
      MatchNode(operand);
      return true;
    case K::LazyStar:
      if (Rest(n)) return true;
      for (;;) {
        int before = p;
        if (!MatchNode(operand) || Rest(n) || p == before) return true;
      }
    case K::LazyPlus:
      if (!MatchNode(operand)) return false;
      while (!Rest(n)) {
        int before = p;
        if (!MatchNode(operand) || p == before) return true;
      }
      return true;
    case K::LazyOptional:
      return Rest(n) || MatchNode(operand);
    case K::Counted:
      return node.max < 0 ? MatchOpenCounted(n) : MatchClosedCounted(n);
    case K::LazyCounted:
      return node.max < 0 ? MatchOpenLazyCounted(n) : MatchClosedLazyCounted(n);
    case K::Alternative:  // alone (an operand): the operand or nothing
      MatchNode(operand);
      return true;
    case K::Lookahead:
    case K::NegativeLookahead: {
      bool found = MatchNode(operand);
      p = p0;
      return found == (node.kind == K::Lookahead);
    }
    case K::Lookbehind:
    case K::NegativeLookbehind: {
      bool positive = node.kind == K::Lookbehind;
      if (p < node.min) return !positive;
      p -= node.min;
      bool found = MatchNode(operand);
      p = p0;
      return found == positive;
    }
  }
  return false;
}

bool TRegExpMatcher::MatchClosedCounted(int n) {
  const TRegExpNode& node = nodes[n];
  int p0 = p;
  int count = 0;
  for (; count < node.min; ++count)
    if (!MatchNode(node.child)) return false;
  count += RepeatOperand(node.child, node.max - count > 0 ? node.max - count : 0);
  while (!Rest(n)) {
    // Giving back never goes before where the repetition began.
    if (p == p0 || aborted) return false;
    --p;
    if (--count < node.min) return false;
  }
  return true;
}

bool TRegExpMatcher::MatchOpenCounted(int n) {
  const TRegExpNode& node = nodes[n];
  int p0 = p;
  bool stalled = false;
  int count = RepeatOperand(node.child, -1, &stalled);
  // An operand that matches empty can fill any minimum.
  if (stalled && count < node.min) count = node.min;
  if (count < node.min) return false;
  for (;;) {
    --count;
    if (Rest(n)) return true;
    if (p == p0) return true;
    --p;
    if (count < node.min || aborted) return false;
  }
}

bool TRegExpMatcher::MatchClosedLazyCounted(int n) {
  const TRegExpNode& node = nodes[n];
  int count = 0;
  for (; count < node.min; ++count)
    if (!MatchNode(node.child)) return false;
  if (Rest(n)) return true;
  for (;;) {
    ++count;
    if (!MatchNode(node.child) || count > node.max || aborted) return false;
    if (Rest(n)) return true;
  }
}

bool TRegExpMatcher::MatchOpenLazyCounted(int n) {
  const TRegExpNode& node = nodes[n];
  int count = 0;
  for (;;) {
    int before = p;
    if (!MatchNode(node.child)) break;
    ++count;
    if (count >= node.min && Rest(n)) break;
    if (p == before) {  // empty repetitions can fill any minimum
      if (count < node.min) count = node.min;
      break;
    }
  }
  return count >= node.min && !aborted;
}

}  // namespace talvine
