// Terminal byte sequences (xterm, VT220, rxvt, Linux console) and the key
// records they must become.
#include <gtest/gtest.h>

#include <vector>

#include "platform/terminal_keys.h"

namespace talvine {
namespace {

// Short aliases for the library's modifier flags, so that expected states in the tables read as E
// | S | A | C.
constexpr uint32_t S = SHIFT_PRESSED, C = LEFT_CTRL_PRESSED, A = LEFT_ALT_PRESSED, E = ENHANCED_KEY;

// Holds only the three fields the table checks; the Unicode character is compared in its own test
// below.
struct Key {
  uint16_t vk;
  uint8_t ch;
  uint32_t state;
};

// Each call builds a fresh decoder on code page 866, so no case inherits a half-read sequence from
// another. With expire set, a pending wait is cut short at once, so a lone ESC or an unfinished
// prefix resolves the way a real timeout would. "lone escape" and "alt+[ after wait" rely on this,
// while "truncated UTF-8" shows that expiring a cut character still yields nothing.
std::vector<Key> Decode(std::string_view bytes, bool expire = true) {
  TKeyDecoder decoder(*TCodePage::Find("866"));
  decoder.Feed(bytes, 0);
  // WaitMilliseconds returns -1 when nothing is held back, so complete input never reaches Expire
  // and is decoded by Feed alone.
  if (expire && decoder.WaitMilliseconds() >= 0) decoder.Expire();
  std::vector<Key> keys;
  while (decoder.HasRecord()) {
    TInputRecord r = decoder.TakeRecord();
    // Every record here must be a key press; a mouse, paste or key-up record fails the case that
    // fed it.
    EXPECT_EQ(r.event_type, KEY_EVENT);
    EXPECT_EQ(r.event.key.key_down, 1u);
    keys.push_back({r.event.key.virtual_key_code, r.event.key.ascii_char, r.event.key.control_key_state});
  }
  return keys;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<Key> want;
};

// The cases run through each terminal family's form of the same keys, then malformed input, which
// must vanish without taking the key after it.
TEST(KeyDecoderTest, Table) {
  // Some cases worth tracing. DEL (0x7f) is plain backspace carrying 8, while BS (0x08) is
  // Ctrl+backspace carrying 0x7f. "invalid UTF-8" drops 0xff, the 0xc3 whose follower is '(' and
  // the stray 0x80, so only '(' (Shift+9) and 'z' remain. "CSI broken by a control" abandons ESC [
  // 1 ; and decodes the 0x03 that broke it as Ctrl+C. A non-ASCII letter gets virtual key 0 and
  // its code page byte, and one the page lacks still yields a record.
  const Case cases[] = {
      {"letter", "a", {{'A', 'a', 0}}},
      {"capital", "Q", {{'Q', 'Q', S}}},
      {"digit", "7", {{'7', '7', 0}}},
      {"shifted punctuation", "?", {{VK_OEM_2, '?', S}}},
      {"space", " ", {{VK_SPACE, ' ', 0}}},
      {"return", "\r", {{VK_RETURN, 13, 0}}},
      {"tab", "\t", {{VK_TAB, 9, 0}}},
      {"backspace (DEL)", "\x7f", {{VK_BACK, 8, 0}}},
      {"ctrl+backspace (BS)", "\x08", {{VK_BACK, 0x7f, C}}},
      {"ctrl+c", "\x03", {{'C', 3, C}}},
      {"ctrl+space", std::string(1, '\0'), {{VK_SPACE, 0, C}}},
      {"ctrl+]", "\x1d", {{VK_OEM_6, 0x1d, C}}},
      {"lone escape", "\x1b", {{VK_ESCAPE, 27, 0}}},
      {"alt+x", "\x1bx", {{'X', 'x', A}}},
      {"alt+shift+a", "\x1b" "A", {{'A', 'A', A | S}}},
      {"alt+escape", "\x1b\x1b", {{VK_ESCAPE, 27, A}}},
      {"alt+return", "\x1b\r", {{VK_RETURN, 13, A}}},
      {"alt+[ after wait", "\x1b[", {{VK_OEM_4, '[', A}}},
      {"xterm up", "\x1b[A", {{VK_UP, 0, E}}},
      {"xterm app-mode down", "\x1bOB", {{VK_DOWN, 0, E}}},
      {"xterm shift+right", "\x1b[1;2C", {{VK_RIGHT, 0, E | S}}},
      {"xterm ctrl+left", "\x1b[1;5D", {{VK_LEFT, 0, E | C}}},
      {"xterm alt+up", "\x1b[1;3A", {{VK_UP, 0, E | A}}},
      {"xterm ctrl+shift+alt+home", "\x1b[1;8H", {{VK_HOME, 0, E | S | A | C}}},
      {"alt as ESC before a sequence", "\x1b\x1b[B", {{VK_DOWN, 0, E | A}}},
      {"xterm home/end", "\x1b[H\x1b[F", {{VK_HOME, 0, E}, {VK_END, 0, E}}},
      {"vt220 home/end", "\x1b[1~\x1b[4~", {{VK_HOME, 0, E}, {VK_END, 0, E}}},
      {"insert/delete", "\x1b[2~\x1b[3~", {{VK_INSERT, 0, E}, {VK_DELETE, 0x7f, E}}},
      {"shift+delete", "\x1b[3;2~", {{VK_DELETE, 0, E | S}}},
      {"page up/down", "\x1b[5~\x1b[6~", {{VK_PRIOR, 0, E}, {VK_NEXT, 0, E}}},
      {"ctrl+page up", "\x1b[5;5~", {{VK_PRIOR, 0, E | C}}},
      {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {{VK_F1, 0, 0}, {VK_F1 + 1, 0, 0}, {VK_F1 + 2, 0, 0}, {VK_F1 + 3, 0, 0}}},
      {"xterm shift+F1", "\x1b[1;2P", {{VK_F1, 0, S}}},
      {"vt220 F1 F5", "\x1b[11~\x1b[15~", {{VK_F1, 0, 0}, {VK_F1 + 4, 0, 0}}},
      {"F6 F10 F11 F12", "\x1b[17~\x1b[21~\x1b[23~\x1b[24~",
       {{VK_F1 + 5, 0, 0}, {VK_F1 + 9, 0, 0}, {VK_F1 + 10, 0, 0}, {VK_F1 + 11, 0, 0}}},
      {"ctrl+F5", "\x1b[15;5~", {{VK_F1 + 4, 0, C}}},
      {"alt+F2 (ESC prefix)", "\x1b\x1bOQ", {{VK_F1 + 1, 0, A}}},
      {"shift+F12 is the scroll lock stand-in", "\x1b[24;2~", {{VK_SCROLL, 0, S}}},
      {"linux console F1 F5", "\x1b[[A\x1b[[E", {{VK_F1, 0, 0}, {VK_F1 + 4, 0, 0}}},
      {"rxvt shift+insert", "\x1b[2$", {{VK_INSERT, 0, E | S}}},
      {"rxvt ctrl+up", "\x1bOa", {{VK_UP, 0, E | C}}},
      {"shift+tab", "\x1b[Z", {{VK_TAB, 0, S}}},
      {"keypad", "\x1bOp\x1bOk\x1bOM", {{VK_NUMPAD0, '0', 0}, {VK_ADD, '+', 0}, {VK_RETURN, 13, E}}},
      {"cyrillic in UTF-8", "\xd0\x96", {{0, 0x86, 0}}},
      {"alt+cyrillic", "\x1b\xd0\x96", {{0, 0x86, A}}},
      // Bad input: dropped without a trace, what follows still decodes.
      {"unknown CSI", "\x1b[99z" "a", {{'A', 'a', 0}}},
      {"private CSI reply", "\x1b[?1;2c" "b", {{'B', 'b', 0}}},
      {"focus report", "\x1b[I", {}},
      {"CSI broken by ESC", "\x1b[12\x1b[B", {{VK_DOWN, 0, E}}},
      {"CSI broken by a control", "\x1b[1;\x03", {{'C', 3, C}}},
      {"truncated CSI at the end", "\x1b[1;5", {}},
      {"overlong CSI", "\x1b[" + std::string(100, '1') + "x", {}},
      {"character the code page lacks", "\xe2\x82\xac", {{0, 0, 0}}},
      {"invalid UTF-8", "\xff\xc3(\x80z", {{'9', '(', S}, {'Z', 'z', 0}}},
      {"truncated UTF-8", "\xd0", {}},
      {"overlong UTF-8", "\xc0\xafq", {{'Q', 'q', 0}}},
      {"surrogate in UTF-8", "\xed\xa0\x80r", {{'R', 'r', 0}}},
  };
  for (const Case& c : cases) {
    const std::vector<Key> got = Decode(c.bytes);
    // This is ASSERT, not EXPECT: on a count mismatch the loop below would index want past its
    // end, so the test stops at the first such case, named in the message.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].vk, c.want[i].vk) << c.name << " #" << i;
      EXPECT_EQ(got[i].ch, c.want[i].ch) << c.name << " #" << i;
      EXPECT_EQ(got[i].state, c.want[i].state) << c.name << " #" << i;
    }
  }
}

// The character each key carries for the host, and the key it is, from
// plain text and from the extended reports of kitty's protocol
// (CSI code ; mods u) and xterm's modifyOtherKeys (CSI 27 ; mods ; code ~).
TEST(KeyDecoderTest, KeysCarryTheirUnicodeCharacter) {
  // text is the expected unicode_char; backspace and kitty's shift+tab expect 0, showing keys that
  // carry no character for the host.
  struct TextCase {
    const char* name;
    std::string bytes;
    uint16_t vk;
    uint8_t ch;
    uint32_t state;
    char32_t text;
  };
  // In kitty and modifyOtherKeys reports the modifier number is one plus a bit set of Shift 1, Alt
  // 2, Ctrl 4 and Meta 32. So 3 is Alt, 4 is Alt+Shift, 6 is Ctrl+Shift, 7 is Alt+Ctrl, and 33
  // counts as Alt. Ctrl turns a letter into its control code, so kitty 97;5 gives 'A' with
  // character 1, and Ctrl+[ gives 0x1b. Kitty code 1078 is U+0436, carried as 0xa6 from code page
  // 866.
  const TextCase cases[] = {
      {"letter", "a", 'A', 'a', 0, U'a'},
      {"in the code page", "\xd0\x96", 0, 0x86, 0, U'Ж'},
      {"outside the code page", "\xc3\xa9", 0, 0, 0, U'é'},
      {"CJK", "\xe4\xb8\xad", 0, 0, 0, U'中'},
      {"astral", "\xf0\x9f\x98\x80", 0, 0, 0, U'😀'},
      {"alt+astral", "\x1b\xf0\x9f\x98\x80", 0, 0, A, U'😀'},
      {"ctrl+x", "\x18", 'X', 0x18, C, 0x18},
      {"ctrl+_", "\x1f", VK_OEM_MINUS, 0x1f, C | S, 0x1f},
      {"backspace is a key", "\x7f", VK_BACK, 8, 0, 0},
      {"escape", "\x1b", VK_ESCAPE, 27, 0, 27},
      {"kitty alt+x", "\x1b[120;3u", 'X', 'x', A, U'x'},
      {"kitty escape", "\x1b[27u", VK_ESCAPE, 27, 0, 27},
      {"kitty alt+escape", "\x1b[27;3u", VK_ESCAPE, 27, A, 27},
      {"kitty ctrl+a", "\x1b[97;5u", 'A', 1, C, 1},
      {"kitty alt+shift+b", "\x1b[98;4u", 'B', 'B', A | S, U'B'},
      {"kitty ctrl+alt+[", "\x1b[91;7u", VK_OEM_4, 0x1b, A | C, 0x1b},
      {"kitty shift+tab", "\x1b[9;2u", VK_TAB, 0, S, 0},
      {"kitty ctrl+return", "\x1b[13;5u", VK_RETURN, 13, C, 13},
      {"kitty alt+backspace", "\x1b[127;3u", VK_BACK, 8, A, 0},
      {"kitty alt+cyrillic", "\x1b[1078;3u", 0, 0xa6, A, U'ж'},
      {"kitty sub-parameters", "\x1b[120:88;3:1u", 'X', 'x', A, U'x'},
      {"kitty meta counts as alt", "\x1b[120;33u", 'X', 'x', A, U'x'},
      {"modifyOtherKeys alt+x", "\x1b[27;3;120~", 'X', 'x', A, U'x'},
      {"modifyOtherKeys ctrl+shift+c", "\x1b[27;6;67~", 'C', 3, C | S, 3},
      {"modifyOtherKeys escape", "\x1b[27;1;27~", VK_ESCAPE, 27, 0, 27},
      {"modifyOtherKeys ctrl+.", "\x1b[27;5;46~", VK_OEM_PERIOD, '.', C, U'.'},
  };
  for (const TextCase& c : cases) {
    TKeyDecoder decoder(*TCodePage::Find("866"));
    decoder.Feed(c.bytes, 0);
    // This follows the same rule as Decode: it expires only when a wait is pending, so the
    // lone-ESC case resolves to Escape.
    if (decoder.WaitMilliseconds() >= 0) decoder.Expire();
    ASSERT_TRUE(decoder.HasRecord()) << c.name;
    const TKeyEventRecord k = decoder.TakeRecord().event.key;
    // Each case must give exactly one record; a second would mean a report was split into several
    // keys.
    EXPECT_FALSE(decoder.HasRecord()) << c.name;
    EXPECT_EQ(k.virtual_key_code, c.vk) << c.name;
    EXPECT_EQ(k.ascii_char, c.ch) << c.name;
    // ENHANCED_KEY is masked off, so the comparison covers only the modifiers.
    EXPECT_EQ(k.control_key_state & ~uint32_t{E}, c.state) << c.name;
    EXPECT_EQ(uint32_t(k.unicode_char), uint32_t(c.text)) << c.name;
  }
}

TEST(KeyDecoderTest, ReportsWeDoNotKnowAreDroppedAndTextAfterThemDecodes) {
  // kitty's private-use codes (keypad, media keys), a control code, a code
  // beyond Unicode: nothing for the host; the letter after each still comes.
  for (const char* report : {"\x1b[57399u", "\x1b[3;5u", "\x1b[1114112;3u", "\x1b[27;5;55296~"}) {
    // The trailing "k" shows the decoder found each report's end and resumed with plain text.
    const std::vector<Key> got = Decode(std::string(report) + "k");
    // report + 1 skips the leading ESC, so the failure message prints without a raw escape byte.
    ASSERT_EQ(got.size(), 1u) << report + 1;
    EXPECT_EQ(got[0].ch, 'k') << report + 1;
  }
}

TEST(KeyDecoderTest, LoneEscapeWaitsOnlyTheEscapeTime) {
  struct Case {
    int escape_ms;
    std::string first, second;  // two reads, the wait running out between them
    std::vector<Key> want;
  } cases[] = {
      {TKeyDecoder::kDefaultEscapeMs, "\x1b", "o", {{VK_ESCAPE, 27, 0}, {'O', 'o', 0}}},
      {0, "\x1b", ":", {{VK_ESCAPE, 27, 0}, {VK_OEM_1, ':', S}}},
      {250, "\x1bo", "", {{'O', 'o', A}}},  // in one read it is Alt+o
  };
  for (const Case& c : cases) {
    TKeyDecoder decoder(*TCodePage::Find("866"));
    // The escape time set here becomes the wait reported after a lone ESC, even when it is 0.
    decoder.SetEscapeTime(c.escape_ms);
    decoder.Feed(c.first, 0);
    // Only a read that is exactly ESC leaves a wait. The third case's "\x1bo" completes within
    // Feed as Alt+o, and its second read is empty.
    if (c.first == "\x1b") {
      EXPECT_EQ(decoder.WaitMilliseconds(), c.escape_ms);
      decoder.Expire();
    }
    // After Expire the ESC is final, so the next byte is its own key even 30 ms later; with escape
    // time 0, ':' comes out as VK_OEM_1 with Shift.
    decoder.Feed(c.second, 30);
    std::vector<Key> got;
    while (decoder.HasRecord()) {
      const TKeyEventRecord k = decoder.TakeRecord().event.key;
      got.push_back({k.virtual_key_code, k.ascii_char, k.control_key_state});
    }
    // The cases have no name, so the escape time identifies the failing one.
    ASSERT_EQ(got.size(), c.want.size()) << c.escape_ms;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].vk, c.want[i].vk) << c.escape_ms << " #" << i;
      EXPECT_EQ(got[i].state, c.want[i].state) << c.escape_ms << " #" << i;
    }
  }
}

TEST(KeyDecoderTest, BrokenUtf8NeverSwallowsWhatFollows) {
  // A character cut off by the next key, split across reads: the key comes.
  TKeyDecoder decoder(*TCodePage::Find("866"));
  // These are two of the three bytes of a UTF-8 character; the decoder holds them and emits
  // nothing.
  decoder.Feed("\xe4\xb8", 0);
  EXPECT_FALSE(decoder.HasRecord());
  // 'z' cannot continue that character, so the held bytes are dropped and 'z' and the Up key
  // decode without any Expire.
  decoder.Feed("z\x1b[A", 0);
  ASSERT_TRUE(decoder.HasRecord());
  EXPECT_EQ(decoder.TakeRecord().event.key.unicode_char, U'z');
  ASSERT_TRUE(decoder.HasRecord());
  EXPECT_EQ(decoder.TakeRecord().event.key.virtual_key_code, VK_UP);
}

TEST(KeyDecoderTest, EightBitTerminalSendsCodePageBytes) {
  TKeyDecoder decoder(*TCodePage::Find("866"));
  // With UTF-8 input off, every byte is a code-page character on its own.
  decoder.SetUtf8Input(false);
  decoder.Feed("\x86\xd0\x96", 0);  // CP866 Ж, then two more CP866 bytes
  std::vector<char32_t> got;
  while (decoder.HasRecord()) got.push_back(decoder.TakeRecord().event.key.unicode_char);
  // Three bytes give three records: the pair that would be one UTF-8 letter stays two CP866
  // characters.
  EXPECT_EQ(got, (std::vector<char32_t>{U'Ж', U'╨', U'Ц'}));
}

TEST(KeyDecoderTest, SequenceSplitAcrossReadsWaitsForTheRest) {
  TKeyDecoder decoder(*TCodePage::Find("437"));
  decoder.Feed("\x1b[1;", 0);
  EXPECT_FALSE(decoder.HasRecord());
  // A held CSI prefix waits kSequenceWaitMs, which is a different wait from the escape time used
  // for a lone ESC.
  EXPECT_EQ(decoder.WaitMilliseconds(), TKeyDecoder::kSequenceWaitMs);
  decoder.Feed("5A", 0);
  ASSERT_TRUE(decoder.HasRecord());
  EXPECT_EQ(decoder.TakeRecord().event.key.virtual_key_code, VK_UP);
  // -1 means nothing is held, so the caller need not schedule an Expire.
  EXPECT_EQ(decoder.WaitMilliseconds(), -1);
}

// Drains the decoder; every record must be a mouse event.
std::vector<TMouseEventRecord> Mice(TKeyDecoder& decoder) {
  std::vector<TMouseEventRecord> out;
  while (decoder.HasRecord()) {
    TInputRecord r = decoder.TakeRecord();
    EXPECT_EQ(r.event_type, MOUSE_EVENT);
    out.push_back(r.event.mouse);
  }
  return out;
}

TEST(KeyDecoderTest, SgrMouse) {
  TKeyDecoder decoder(*TCodePage::Find("437"));
  // SGR reports are ESC [ < button ; column ; row, ending in M for press or motion and m for
  // release. Columns and rows are 1-based, so 10;5 becomes x 9, y 4. Button 32 adds motion, 2 is
  // the right button, and 64 and 65 are the wheel, whose step lands in the high word of
  // button_state as plus or minus kWheelDelta. 20 is button 0 plus 4 (Shift) and 16 (Ctrl).
  decoder.Feed("\x1b[<0;10;5M\x1b[<32;12;6M\x1b[<0;12;6m\x1b[<2;1;1M\x1b[<2;1;1m\x1b[<64;3;3M\x1b[<65;3;3M"
               "\x1b[<20;2;2M",
               1000);
  auto m = Mice(decoder);
  ASSERT_EQ(m.size(), 8u);
  EXPECT_EQ(m[0].x, 9);
  EXPECT_EQ(m[0].y, 4);
  EXPECT_EQ(m[0].button_state, FROM_LEFT_1ST_BUTTON_PRESSED);
  EXPECT_EQ(m[0].event_flags, 0u);
  EXPECT_EQ(m[1].event_flags, MOUSE_MOVED);
  EXPECT_EQ(m[1].button_state, FROM_LEFT_1ST_BUTTON_PRESSED);
  EXPECT_EQ(m[1].x, 11);
  EXPECT_EQ(m[2].button_state, 0u);
  EXPECT_EQ(m[3].button_state, RIGHTMOST_BUTTON_PRESSED);
  EXPECT_EQ(m[4].button_state, 0u);
  EXPECT_EQ(m[5].event_flags, MOUSE_WHEELED);
  EXPECT_EQ(static_cast<int16_t>(m[5].button_state >> 16), kWheelDelta);
  EXPECT_EQ(static_cast<int16_t>(m[6].button_state >> 16), -kWheelDelta);
  EXPECT_EQ(m[7].control_key_state, static_cast<uint32_t>(SHIFT_PRESSED | LEFT_CTRL_PRESSED));
}

TEST(KeyDecoderTest, DoubleClickNeedsTwoQuickPressesOnOneCell) {
  struct Case {
    int64_t second_ms;
    int second_x;
    bool double_click;
  } cases[] = {{1300, 5, true}, {1600, 5, false}, {1300, 6, false}};
  for (const Case& c : cases) {
    TKeyDecoder decoder(*TCodePage::Find("437"));
    decoder.Feed("\x1b[<0;5;5M\x1b[<0;5;5m", 1000);
    decoder.Feed("\x1b[<0;" + std::to_string(c.second_x) + ";5M", c.second_ms);
    auto m = Mice(decoder);
    // Press, release and second press make three records; the release in between does not prevent
    // the double click.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].event_flags, 0u);
    EXPECT_EQ(m[2].event_flags == DOUBLE_CLICK, c.double_click) << c.second_ms << " " << c.second_x;
  }
}

TEST(KeyDecoderTest, X10MouseIsDecodedNotTyped) {
  TKeyDecoder decoder(*TCodePage::Find("437"));
  // X10 reports are ESC [ M followed by three bytes, each offset by 32. ' ' is button 0 and '!' is
  // column 1, so x is 0; '#' is button code 3, a release that names no button.
  decoder.Feed("\x1b[M !!\x1b[M#!!", 0);
  auto m = Mice(decoder);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].x, 0);
  EXPECT_EQ(m[0].button_state, FROM_LEFT_1ST_BUTTON_PRESSED);
  EXPECT_EQ(m[1].button_state, 0u);
}

TEST(KeyDecoderTest, BracketedPaste) {
  TKeyDecoder decoder(*TCodePage::Find("1251"));
  // Inside the paste, CR and ESC [ A are text; the final 0xd0 is the first half of a UTF-8 letter.
  decoder.Feed("\x1b[200~line one\r\x1b[A\xd0", 0);
  // Nothing is delivered while the end marker is still missing.
  EXPECT_FALSE(decoder.HasRecord());
  EXPECT_EQ(decoder.WaitMilliseconds(), TKeyDecoder::kPasteWaitMs);
  // 0x96 completes U+0416, which code page 1251 stores as 0xC6.
  decoder.Feed("\x96\x1b[20", 0);  // end marker split across reads
  decoder.Feed("1~x", 0);
  ASSERT_TRUE(decoder.HasRecord());
  // The paste arrives as a kPasteEvent record; its text is fetched separately through TakePaste.
  EXPECT_EQ(decoder.TakeRecord().event_type, kPasteEvent);
  // Keys inside the paste are text, not keys; UTF-8 is in the code page.
  EXPECT_EQ(decoder.TakePaste(), "line one\r\x1b[A\xc6");
  ASSERT_TRUE(decoder.HasRecord());
  // After the end marker, 'x' is a key again.
  EXPECT_EQ(decoder.TakeRecord().event.key.ascii_char, 'x');
}

TEST(KeyDecoderTest, LongPasteArrivesWholeInPiecesAsItIsRead) {
  // 3 MiB of two-byte characters, fed in reads that split characters and
  // the end marker: nothing is cut, no piece holds half a character.
  TKeyDecoder decoder(*TCodePage::Find("1251"));
  const std::string letter = "\xd0\x96";  // U+0416, 0xC6 in code page 1251
  std::string input = "\x1b[200~";
  // 1,572,864 two-byte letters make 3 MiB of input and, after conversion, 1,572,864 bytes of 0xC6.
  for (int i = 0; i < 3 * 1024 * 1024 / 2; ++i) input += letter;
  input += "\x1b[201~z";
  size_t fed = 0, pieces = 0, largest = 0;
  std::string pasted;
  while (fed < input.size()) {
    // The letters start at even offsets after the 6-byte marker, so with the odd read size 4093
    // every other read ends halfway through a letter.
    const size_t n = std::min<size_t>(4093, input.size() - fed);
    decoder.Feed(std::string_view(input).substr(fed, n), 0);
    fed += n;
    while (decoder.HasRecord()) {
      const TInputRecord r = decoder.TakeRecord();
      // The 'z' after the end marker is a key record and is skipped.
      if (r.event_type != kPasteEvent) continue;
      const std::string piece = decoder.TakePaste();
      largest = std::max(largest, piece.size());
      pasted += piece;
      ++pieces;
    }
  }
  EXPECT_EQ(pasted, std::string(3 * 1024 * 1024 / 2, '\xc6'));
  // More than one piece shows the paste is handed over as it is read, not held until its end.
  EXPECT_GT(pieces, 1u);
  EXPECT_LE(largest, TKeyDecoder::kPastePiece);
}

TEST(KeyDecoderTest, UnfinishedPasteEndsWithWhatArrived) {
  TKeyDecoder decoder(*TCodePage::Find("437"));
  decoder.Feed("\x1b[200~abc", 0);
  // Expire ends a paste whose end marker never came, delivering what arrived.
  decoder.Expire();
  ASSERT_TRUE(decoder.HasRecord());
  EXPECT_EQ(decoder.TakeRecord().event_type, kPasteEvent);
  EXPECT_EQ(decoder.TakePaste(), "abc");
  // The decoder is back to keys, so 'd' is typed, not pasted.
  decoder.Feed("d", 0);
  EXPECT_EQ(decoder.TakeRecord().event.key.ascii_char, 'd');
}

}  // namespace
}  // namespace talvine
