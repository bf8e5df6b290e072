// Pattern text -> tokens -> node tree. Every operator is postfix and takes
// the one atom before it, so the tree is built as a flat list per group
// first and the operators then swallow their left neighbours.
#include <algorithm>
#include <string>

#include "foundation/regexp_program.h"

namespace talvine {
namespace {

// Token kinds the tokenizer emits for the tree builder; brackets, braces and parentheses become
// separate open and close tokens that TTreeBuilder later pairs.
enum class TTokenType : uint8_t {
  Char,
  Test,
  BackReference,
  EarlierReference,
  ClassOpen,
  NegatedClassOpen,
  ClassClose,
  ClassRange,
  ClassSet,  // an escape that adds a set of bytes inside a class
  GroupOpen,
  GroupClose,
  BraceOpen,
  BraceClose,
  LazyBraceClose,
  Comma,
  Operator,  // star ... lookbehind; `node` says which
};

// The class escapes; None adds nothing.
enum class TClassSet : uint8_t { None, Digit, NotDigit, Word, NotWord, Space, NotSpace };

// One lexical item; value holds whatever the type needs, and node is read only for Operator
// tokens.
struct TToken {
  TTokenType type;
  uint8_t value = 0;  // byte, test, class set, group number, distance
  TRegExpNodeKind node = TRegExpNodeKind::Single;
  bool uncounted = false;  // a ")" written as ")?:"
};

// Deeper nesting is refused rather than risking the stack.
constexpr int kMaxNesting = 256;
// Caps each number read inside braces so the minimum and maximum fit the 16-bit node fields;
// "{99999}" reads as 32767.
constexpr int kMaxNumber = 32767;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// Turns the pattern body into a flat token list in one pass, tracking whether it is inside a
// class, inside braces, and how deep in groups; each Item or Escape method consumes its own
// characters and moves pos past them.
class TTokenizer {
 public:
  TTokenizer(std::string_view text, bool extended) : text(text), extended(extended) {}

  bool Run(std::vector<TToken>& out) {
    tokens = &out;
    while (pos < text.size()) {
      char c = text[pos];
      // The extended flag drops spaces before the class check, so they vanish inside brackets too.
      if (extended && c == ' ') {
        ++pos;
        continue;
      }
      bool ok = inClass ? ClassItem(c) : PlainItem(c);
      if (!ok) return false;
    }
    // An unclosed class, group or brace refuses the whole pattern.
    return !inClass && depth == 0 && !inBrace;
  }

 private:
  void Add(TTokenType type, uint8_t value = 0) { tokens->push_back(TToken{type, value}); }
  void AddOperator(TRegExpNodeKind kind, uint8_t value = 0) {
    TToken token{TTokenType::Operator, value};
    token.node = kind;
    tokens->push_back(token);
  }
  bool Next(char c) const { return pos + 1 < text.size() && text[pos + 1] == c; }

  bool PlainItem(char c) {
    switch (c) {
      case '\\':
        PlainEscape();
        return true;
      case '.':
        Add(TTokenType::Test, uint8_t(TRegExpTest::Any));
        break;
      case '^':
        Add(TTokenType::Test, uint8_t(TRegExpTest::Start));
        break;
      case '$':
        Add(TTokenType::Test, uint8_t(TRegExpTest::End));
        break;
      case '[':
        // Classes and groups cannot open inside braces; other characters there become Char tokens
        // that break the number.
        if (inBrace) return false;
        inClass = true;
        if (Next('^')) {
          ++pos;
          Add(TTokenType::NegatedClassOpen);
        } else {
          Add(TTokenType::ClassOpen);
        }
        break;
      case ']':
        return false;
      case '(':
        // Nesting deeper than kMaxNesting is refused here, before the recursive builder sees it.
        if (inBrace || ++depth > kMaxNesting) return false;
        Add(TTokenType::GroupOpen);
        break;
      case ')': {
        if (inBrace || depth == 0) return false;
        --depth;
        TToken token{TTokenType::GroupClose};
        // Only the three characters ")?:" mark a group as uncounted; ")?" alone leaves the
        // question mark to QuestionItem as an optional operator.
        if (Next('?') && pos + 2 < text.size() && text[pos + 2] == ':') {
          token.uncounted = true;
          pos += 2;
        }
        tokens->push_back(token);
        break;
      }
      case '{':
        if (inBrace) return false;
        inBrace = true;
        Add(TTokenType::BraceOpen);
        break;
      case '}':
        if (!inBrace) return false;
        inBrace = false;
        if (Next('?')) {
          ++pos;
          Add(TTokenType::LazyBraceClose);
        } else {
          Add(TTokenType::BraceClose);
        }
        break;
      case ',':
        // A comma outside braces is an ordinary byte.
        Add(inBrace ? TTokenType::Comma : TTokenType::Char, ',');
        break;
      case '*':
        if (Next('?')) {
          ++pos;
          AddOperator(TRegExpNodeKind::LazyStar);
        } else {
          AddOperator(TRegExpNodeKind::Star);
        }
        break;
      case '+':
        if (Next('?')) {
          ++pos;
          AddOperator(TRegExpNodeKind::LazyPlus);
        } else {
          AddOperator(TRegExpNodeKind::Plus);
        }
        break;
      case '?':
        QuestionItem();
        return true;
      case '|':
        AddOperator(TRegExpNodeKind::Alternative);
        break;
      default:
        Add(TTokenType::Char, uint8_t(c));
        break;
    }
    ++pos;
    return true;
  }

  // Reads an operator that begins with a question mark: the next character picks the lazy,
  // lookahead or lookbehind forms, and anything else gives a plain optional that consumes one
  // character.
  void QuestionItem() {
    char after = pos + 1 < text.size() ? text[pos + 1] : '\0';
    char digit = pos + 2 < text.size() ? text[pos + 2] : '\0';
    if (after == '?') {
      AddOperator(TRegExpNodeKind::LazyOptional);
      pos += 2;
    } else if (after == '=') {
      AddOperator(TRegExpNodeKind::Lookahead);
      pos += 2;
    } else if (after == '!') {
      AddOperator(TRegExpNodeKind::NegativeLookahead);
      pos += 2;
    } else if ((after == '#' || after == '~') && IsDigitChar(digit)) {
      AddOperator(after == '#' ? TRegExpNodeKind::Lookbehind : TRegExpNodeKind::NegativeLookbehind,
                  uint8_t(digit - '0'));
      pos += 3;
    } else {
      AddOperator(TRegExpNodeKind::Optional);
      pos += 1;
    }
  }

  // Reads "\xHH" at pos (pointing at the backslash); false when the two hex
  // digits are missing.
  bool HexEscape(uint8_t& value) const {
    // Both hex digits must exist; with pos at the backslash they sit at pos+2 and pos+3.
    if (pos + 3 >= text.size()) return false;
    int high = HexValue(text[pos + 2]);
    int low = HexValue(text[pos + 3]);
    if (high < 0 || low < 0) return false;
    value = uint8_t(high * 16 + low);
    return true;
  }

  // "\1" followed by a digit is always the two-digit number.
  int ReferenceNumber(size_t at, size_t& length) const {
    // \23 reads group 2 and leaves '3' as a literal, while \19 reads 19.
    int number = text[at] - '0';
    length = 1;
    if (number == 1 && at + 1 < text.size() && IsDigitChar(text[at + 1])) {
      number = 10 + (text[at + 1] - '0');
      length = 2;
    }
    return number;
  }

  // Escapes shared by both contexts: control characters and "\xHH".
  bool ByteEscape(char e, uint8_t& value, size_t& length) const {
    length = 2;
    switch (e) {
      case 'n':
        value = 10;
        return true;
      case 'r':
        value = 13;
        return true;
      case 't':
        value = 9;
        return true;
      case 'x':
        if (HexEscape(value)) {
          length = 4;
          return true;
        }
        return false;
      default:
        return false;
    }
  }

  // The escapes both contexts share: a lone trailing backslash stands for
  // itself, control characters and "\xHH" give their byte. False leaves
  // the escaped character in `e` for the caller.
  bool CommonEscape(char& e) {
    if (pos + 1 >= text.size()) {
      Add(TTokenType::Char, '\\');
      ++pos;
      return true;
    }
    e = text[pos + 1];
    uint8_t value = 0;
    size_t length = 2;
    // A "\x" with too few hex digits also returns here, so \x4 becomes the letter x followed by a
    // literal 4.
    if (!ByteEscape(e, value, length)) return false;
    Add(TTokenType::Char, value);
    pos += length;
    return true;
  }

  void PlainEscape() {
    char e;
    if (CommonEscape(e)) return;
    TRegExpTest test;
    switch (e) {
      case 'd': test = TRegExpTest::Digit; break;
      case 'D': test = TRegExpTest::NotDigit; break;
      case 'w': test = TRegExpTest::Word; break;
      case 'W': test = TRegExpTest::NotWord; break;
      case 's': test = TRegExpTest::Space; break;
      case 'S': test = TRegExpTest::NotSpace; break;
      case 'u': test = TRegExpTest::Upper; break;
      case 'l': test = TRegExpTest::Lower; break;
      case 'b': test = TRegExpTest::WordStart; break;
      case 'B': test = TRegExpTest::WordEnd; break;
      case 'c': test = TRegExpTest::AfterNonWord; break;
      case 'm': test = TRegExpTest::SetGroupStart; break;
      case 'M': test = TRegExpTest::SetGroupEnd; break;
      default:
        // Any digit starts a back reference, including \0, which names group 0.
        if (IsDigitChar(e)) {
          size_t numberLength;
          int number = ReferenceNumber(pos + 1, numberLength);
          Add(TTokenType::BackReference, uint8_t(number));
          pos += 1 + numberLength;
          return;
        }
        // \y needs a digit after it; otherwise it is the literal y.
        if (e == 'y' && pos + 2 < text.size() && IsDigitChar(text[pos + 2])) {
          size_t numberLength;
          int number = ReferenceNumber(pos + 2, numberLength);
          Add(TTokenType::EarlierReference, uint8_t(number));
          pos += 2 + numberLength;
          return;
        }
        // Every other escaped character stands for itself, e.g. \. or \(.
        Add(TTokenType::Char, uint8_t(e));
        pos += 2;
        return;
    }
    Add(TTokenType::Test, uint8_t(test));
    pos += 2;
  }

  // Inside a class only ']', '-' and backslash are special; a minus always becomes ClassRange, and
  // BuildClass later decides whether it spans two bytes.
  bool ClassItem(char c) {
    if (c == ']') {
      inClass = false;
      Add(TTokenType::ClassClose);
      ++pos;
    } else if (c == '-') {
      Add(TTokenType::ClassRange);
      ++pos;
    } else if (c == '\\') {
      ClassEscape();
    } else {
      Add(TTokenType::Char, uint8_t(c));
      ++pos;
    }
    return true;
  }

  void ClassEscape() {
    char e;
    if (CommonEscape(e)) return;
    pos += 2;
    switch (e) {
      case 'd': Add(TTokenType::ClassSet, uint8_t(TClassSet::Digit)); return;
      case 'D': Add(TTokenType::ClassSet, uint8_t(TClassSet::NotDigit)); return;
      case 'w': Add(TTokenType::ClassSet, uint8_t(TClassSet::Word)); return;
      case 'W': Add(TTokenType::ClassSet, uint8_t(TClassSet::NotWord)); return;
      case 's': Add(TTokenType::ClassSet, uint8_t(TClassSet::Space)); return;
      case 'S': Add(TTokenType::ClassSet, uint8_t(TClassSet::NotSpace)); return;
      // The test escapes that have no set meaning add nothing to a class rather than adding their
      // letter.
      case 'u': case 'l': case 'b': case 'B': case 'c': case 'm': case 'M':
        Add(TTokenType::ClassSet, uint8_t(TClassSet::None));
        return;
      default:
        Add(TTokenType::Char, uint8_t(e));
        return;
    }
  }

  std::string_view text;
  bool extended;
  std::vector<TToken>* tokens = nullptr;
  size_t pos = 0;
  bool inClass = false;
  bool inBrace = false;
  int depth = 0;
};

// Builds the node tree in program from the token list: each token range becomes a sibling list,
// classes and braces scan to their closing token, groups recurse, and operators then take over
// their left neighbours.
class TTreeBuilder {
 public:
  TTreeBuilder(const std::vector<TToken>& tokens, TRegExpProgram& program)
      : tokens(tokens), program(program) {}

  bool BuildRoot() {
    program.root = NewNode(TRegExpNodeKind::Group);
    // Numbering starts at 1 because slot 0 holds the whole match.
    program.groupCounter = 1;
    int head;
    if (!BuildList(0, int(tokens.size()), program.root, head)) return false;
    program.nodes[program.root].child = head;
    return true;
  }

 private:
  int NewNode(TRegExpNodeKind kind) {
    // Nodes are addressed by index, never by reference, because this push_back may move the whole
    // vector.
    program.nodes.push_back(TRegExpNode{});
    program.nodes.back().kind = kind;
    return int(program.nodes.size()) - 1;
  }

  // Turns tokens [from, to) into nodes in order, letting the Build methods advance i past a whole
  // class, group or brace, and leaves the linking to AttachOperators.
  bool BuildList(int from, int to, int parent, int& head) {
    std::vector<int> items;
    int i = from;
    while (i < to) {
      const TToken& token = tokens[i];
      int node = kRegExpNone;
      switch (token.type) {
        case TTokenType::Char:
        case TTokenType::Test:
          node = NewNode(TRegExpNodeKind::Single);
          program.nodes[node].test =
              token.type == TTokenType::Char ? TRegExpTest::Literal : TRegExpTest(token.value);
          program.nodes[node].byte = token.value;
          ++i;
          break;
        case TTokenType::BackReference:
        case TTokenType::EarlierReference:
          node = NewNode(token.type == TTokenType::BackReference ? TRegExpNodeKind::BackReference
                                                                 : TRegExpNodeKind::EarlierReference);
          program.nodes[node].min = token.value;
          ++i;
          break;
        case TTokenType::ClassOpen:
        case TTokenType::NegatedClassOpen:
          if (!BuildClass(i, to, node)) return false;
          break;
        case TTokenType::GroupOpen:
          if (!BuildGroup(i, to, node)) return false;
          break;
        case TTokenType::BraceOpen:
          if (!BuildCounted(i, to, node)) return false;
          break;
        case TTokenType::Operator:
          node = NewNode(token.node);
          // For a lookbehind this carries its distance; other operators carry 0.
          program.nodes[node].min = token.value;
          ++i;
          break;
        default:  // stray closers were refused by the tokenizer
          return false;
      }
      items.push_back(node);
    }
    return AttachOperators(items, parent, head);
  }

  // Each operator takes the node just before it as its operand.
  bool AttachOperators(const std::vector<int>& items, int parent, int& head) {
    // Items a b * | c give the list a, |(*(b)), c: the star takes b, and the bar then takes the
    // star.
    std::vector<int> list;
    for (int node : items) {
      TRegExpNodeKind kind = program.nodes[node].kind;
      // Every kind ordered at or after Star counts as an operator, so this rests on the
      // declaration order of TRegExpNodeKind.
      bool isOperator = kind >= TRegExpNodeKind::Star;
      if (isOperator) {
        // An operator with nothing before it, as in "*a" or "(|b)", fails the compile.
        if (list.empty()) return false;
        int operand = list.back();
        list.pop_back();
        program.nodes[operand].parent = node;
        // The operand leaves the sibling chain and becomes the operator's only child.
        program.nodes[operand].next = kRegExpNone;
        program.nodes[node].child = operand;
      }
      list.push_back(node);
    }
    head = kRegExpNone;
    // Survivors are chained by next under the given parent; an empty list leaves head as
    // kRegExpNone, as for "()".
    for (size_t k = 0; k < list.size(); ++k) {
      program.nodes[list[k]].parent = parent;
      program.nodes[list[k]].next = k + 1 < list.size() ? list[k + 1] : kRegExpNone;
    }
    if (!list.empty()) head = list.front();
    return true;
  }

  // Collects the tokens up to the first ClassClose into a 256-bit set stored in program.sets,
  // which the node refers to by index; a negated class keeps the same set and only changes the
  // node kind.
  bool BuildClass(int& i, int to, int& node) {
    bool negated = tokens[i].type == TTokenType::NegatedClassOpen;
    int close = i + 1;
    while (close < to && tokens[close].type != TTokenType::ClassClose) ++close;
    if (close >= to) return false;
    std::bitset<256> set;
    for (int k = i + 1; k < close; ++k) {
      const TToken& token = tokens[k];
      if (token.type == TTokenType::ClassRange) {
        // A range needs a plain byte on each side: "[a-c]" sets a, b and c, while in "[a-]" or
        // "[\d-z]" the minus is literal.
        bool range = k > i + 1 && tokens[k - 1].type == TTokenType::Char && k + 1 < close &&
                     tokens[k + 1].type == TTokenType::Char;
        if (range) {
          // The first bound was already set as its own token; ++k skips the second so it is not
          // read again.
          for (int b = tokens[k - 1].value; b <= tokens[k + 1].value; ++b) set.set(b);
          ++k;
        } else {
          set.set('-');  // a minus with no byte on one side stands for itself
        }
      } else if (token.type == TTokenType::ClassSet) {
        AddClassSet(set, TClassSet(token.value));
      } else {
        set.set(token.value);
      }
    }
    node = NewNode(negated ? TRegExpNodeKind::NegatedClass : TRegExpNodeKind::Class);
    program.nodes[node].set = int(program.sets.size());
    program.sets.push_back(set);
    i = close + 1;
    return true;
  }

  static void AddClassSet(std::bitset<256>& set, TClassSet which) {
    for (int b = 0; b < 256; ++b) {
      bool add = false;
      switch (which) {
        case TClassSet::None: return;
        case TClassSet::Digit: add = RegExpIsDigit(b); break;
        case TClassSet::NotDigit: add = !RegExpIsDigit(b); break;
        case TClassSet::Word: add = RegExpIsWord(b); break;
        case TClassSet::NotWord: add = !RegExpIsWord(b); break;
        case TClassSet::Space: add = b == ' '; break;
        case TClassSet::NotSpace: add = b != ' '; break;
      }
      if (add) set.set(b);
    }
  }

  // Finds the matching close by counting nested opens, numbers the group, recurses into its body,
  // and for an uncounted close clears capturing and gives the number back.
  bool BuildGroup(int& i, int to, int& node) {
    int close = i + 1;
    for (int level = 0; close < to; ++close) {
      if (tokens[close].type == TTokenType::GroupOpen) ++level;
      // level-- only breaks at level zero: in "(a(b))" the inner close drops level from 1 to 0,
      // and the outer one ends the scan.
      if (tokens[close].type == TTokenType::GroupClose && level-- == 0) break;
    }
    if (close >= to) return false;
    node = NewNode(TRegExpNodeKind::Group);
    // The number is taken before recursing, so groups are numbered by their opening parentheses,
    // outer before inner.
    program.nodes[node].min = int16_t(program.groupCounter);
    // With only counted groups, the counter stops at 16, so the sixteenth group and any later ones
    // all get 16, a number MatchGroup does not record.
    if (program.groupCounter < 16) ++program.groupCounter;
    int head;
    if (!BuildList(i + 1, close, node, head)) return false;
    program.nodes[node].child = head;
    if (tokens[close].uncounted) {
      program.nodes[node].capturing = false;
      // "(a)?:(b)" gives (a) number 1, then hands 1 back so (b) also gets 1.
      --program.groupCounter;
    }
    i = close + 1;
    return true;
  }

  // Reads digits from `from` until `to` or the first non-digit, clamping at kMaxNumber; an empty
  // range reads 0.
  static int ReadNumber(const std::string& text, size_t from, size_t to) {
    int value = 0;
    for (size_t k = from; k < to && IsDigitChar(text[k]); ++k)
      value = std::min(kMaxNumber, value * 10 + (text[k] - '0'));
    return value;
  }

  // Turns the brace contents into a minimum and a maximum; a maximum of -1 marks an open upper
  // bound, and a lazy close picks LazyCounted.
  bool BuildCounted(int& i, int to, int& node) {
    int close = i + 1;
    while (close < to && tokens[close].type != TTokenType::BraceClose &&
           tokens[close].type != TTokenType::LazyBraceClose)
      ++close;
    if (close >= to) return false;
    std::string text;  // digits and commas; anything else breaks a number
    for (int k = i + 1; k < close; ++k) {
      const TToken& token = tokens[k];
      // Each token maps to one character, so "{1a}" becomes "1x" and reads 1.
      text += token.type == TTokenType::Comma ? ','
              : token.type == TTokenType::Char && IsDigitChar(char(token.value)) ? char(token.value)
                                                                                : 'x';
    }
    // Only the last two comma fields count: "{2,5}" is 2 to 5, "{2,}" is 2 upward, "{,4}" is 0 to
    // 4, "{3}" is exactly 3, and "{1,2,3}" is 2 to 3.
    size_t last = text.rfind(',');
    int minimum, maximum;
    if (last == std::string::npos) {
      minimum = maximum = ReadNumber(text, 0, text.size());
    } else {
      size_t before = last == 0 ? std::string::npos : text.rfind(',', last - 1);
      minimum = ReadNumber(text, before == std::string::npos ? 0 : before + 1, last);
      maximum = last + 1 == text.size() ? -1 : ReadNumber(text, last + 1, text.size());
    }
    bool lazy = tokens[close].type == TTokenType::LazyBraceClose;
    node = NewNode(lazy ? TRegExpNodeKind::LazyCounted : TRegExpNodeKind::Counted);
    program.nodes[node].min = int16_t(minimum);
    program.nodes[node].max = int16_t(maximum);
    i = close + 1;
    return true;
  }

  const std::vector<TToken>& tokens;
  TRegExpProgram& program;
};

}  // namespace

// Accepts "/body/flags": the last slash ends the body, so slashes inside it need no escape, and
// each character after it is a flag, of which only i and x act; "/" alone, or text without a
// leading slash, gives null.
std::unique_ptr<TRegExpProgram> CompileRegExp(std::string_view pattern) {
  if (pattern.empty() || pattern[0] != '/') return nullptr;
  size_t close = pattern.rfind('/');
  if (close == 0) return nullptr;
  auto program = std::make_unique<TRegExpProgram>();
  for (char flag : pattern.substr(close + 1)) {
    if (flag == 'i') program->ignoreCase = true;
    if (flag == 'x') program->extended = true;
  }
  std::vector<TToken> tokens;
  // The extended flag is read first because the tokenizer needs it while scanning.
  TTokenizer tokenizer(pattern.substr(1, close - 1), program->extended);
  if (!tokenizer.Run(tokens)) return nullptr;
  TTreeBuilder builder(tokens, *program);
  if (!builder.BuildRoot()) return nullptr;
  return program;
}

}  // namespace talvine
