// One search of a compiled expression over one subject. The state lives
// here, not in the expression, so one expression can be matched again
// while nothing else is shared.
#pragma once

#include <string_view>

#include "foundation/regexp.h"
#include "foundation/regexp_program.h"

namespace talvine {

class TRegExpMatcher {
 public:
  TRegExpMatcher(const TRegExpProgram& program, std::string_view subject, TRegExpGroups& groups);
  // Tries every start position, the end of the subject included.
  bool Search();

 private:
  bool MatchNode(int n);
  bool MatchKind(int n);
  bool MatchList(int n);
  bool Rest(int n);
  int AfterAlternatives(int n) const;
  bool TestSingle(const TRegExpNode& node);
  bool IsWordAt(int at) const;
  bool MatchGroup(int n);
  bool MatchBackReference(int number);
  int RepeatOperand(int operand, int limit, bool* stalled = nullptr);
  bool MatchClosedCounted(int n);
  bool MatchOpenCounted(int n);
  bool MatchClosedLazyCounted(int n);
  bool MatchOpenLazyCounted(int n);

  const TRegExpProgram& program;
  const TRegExpNode* nodes;
  std::string_view subject;
  int length;
  TRegExpGroups& groups;
  int p = 0;
  int depth = 0;
  long steps = 0;
  bool aborted = false;
};

}  // namespace talvine
