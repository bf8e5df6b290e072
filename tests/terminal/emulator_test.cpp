// Byte streams into the termcap emulator, compared with the screen they
// leave (text, attributes, cursor), and keys into bytes for the host.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "foundation/exception.h"

namespace talvine {
namespace {

const char* kEntry =
    "# an entry close to what ANSI hosts send\n"
    "test|ansi-test|Talvine test terminal:\\\n"
    "\t:am:\\\n"
    "\t:cm=\\E[%i%d;%dH:ce=\\E[K:cd=\\E[J:cl=\\E[H\\E[2J:cs=\\E[%i%d;%dr:ho=\\E[H:\\\n"
    "\t:al=\\E[L:dl=\\E[M:AL=\\E[%dL:DL=\\E[%dM:ic=\\E[@:dc=\\E[P:IC=\\E[%d@:DC=\\E[%dP:\\\n"
    "\t:ec=\\E[%dX:do=\\E[B:up=\\E[A:nd=\\E[C:le=^H:ch=\\E[%i%dG:cv=\\E[%i%dd:\\\n"
    "\t:sc=\\E7:rc=\\E8:sf=\\ED:sr=\\EM:DO=\\E[%dB:cb=\\E[1K:\\\n"
    "\t:as=\\E(0:ae=\\E(B:ac=q\\304x\\263l\\332k\\277:\\\n"
    "\t:md=\\E[1m:mr=\\E[7m:me=\\E[m:so=\\E#5:se=\\E#6:\\\n"
    "\t:kb=\\177:ku=\\EOA:kd=\\EOB:kl=\\EOD:kr=\\EOC:k1=\\EOP:\\\n"
    "\t:K_SS_VK_F1=\\E[1;2P:K_LC_VK_UP=\\E[1;5A:K_VK_F5=\\E[15~:\n"
    "# a cursor address with one number: the column is missing\n"
    "short|one number:\\\n"
    "\t:cm=\\E[%i%dH:\n"
    "# a terminal without arrows that wraps backwards\n"
    "bare|nothing special:\\\n"
    "\t:bw:\n"
    "# the same as test, but the wrap stays pending as on xterm\n"
    "test-xn|deferred wrap:\\\n"
    "\t:xn:tc=test:\n";

class EmulatorTest : public ::testing::Test, public EmulatorHarness<> {
 protected:
  EmulatorTest() : EmulatorHarness(20, 6) { Start("test", file.path); }
  EmulatorTermcapFile file{kEntry};
};

TEST_F(EmulatorTest, CursorAddressCountsFromOne) {
  Feed("\x1b[6;20HZ\x1b[2;3HA");
  EXPECT_EQ(screen().Cell(19, 5).ch, 'Z');
  EXPECT_EQ(Text(1), "  A");
  EXPECT_EQ(screen().CursorX(), 3);
  EXPECT_EQ(screen().CursorY(), 1);
}

TEST(EmulatorShippedTest, HostRowAndColumnOfTheLastCellAddressIt) {
  EmulatorHarness<> h(80, 24);
  h.Start("xterm", ShippedTermcap());
  h.Feed("\x1b[24;80H");
  EXPECT_EQ(h.screen().CursorX(), 79);
  EXPECT_EQ(h.screen().CursorY(), 23);
}

TEST_F(EmulatorTest, SequenceSplitAcrossReadsActsOnceComplete) {
  Feed("ab\x1b");
  EXPECT_EQ(Text(0), "ab");
  EXPECT_EQ(screen().CursorX(), 2);
  Feed("[3;");
  EXPECT_EQ(Text(0), "ab");
  Feed("4Hx");
  EXPECT_EQ(Text(0), "ab");
  EXPECT_EQ(Text(2), "   x");
}

// Whatever the reads look like, the screen ends the same.
TEST_F(EmulatorTest, EveryWayOfSplittingAStreamGivesTheSameScreen) {
  const std::string stream =
      "\x1b[H\x1b[2Jhello\x1b[2;5H\x1b[1mbold\x1b[m\x1b[3;1H\x1b(0lqk\x1b(B\x1b[4;2Hab\x1b[1@X"
      "\x1b[6;1H\x1b[Mend\x1b[1;18H\x1b[K";
  Feed(stream);
  std::vector<std::vector<TCell>> whole;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 20; ++x) whole.emplace_back(1, screen().Cell(x, y));
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    EmulatorHarness<> other(20, 6);
    other.Start("test", file.path);
    other.Feed(stream.substr(0, cut));
    other.Feed(stream.substr(cut));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 20; ++x)
        ASSERT_EQ(other.screen().Cell(x, y), whole[y * 20 + x][0]) << "cut " << cut << " at " << x << "," << y;
  }
  // One byte per read as well.
  EmulatorHarness<> bytewise(20, 6);
  bytewise.Start("test", file.path);
  for (char c : stream) bytewise.Feed(std::string(1, c));
  for (int y = 0; y < 6; ++y) EXPECT_EQ(bytewise.Row(y), Row(y));
}

TEST_F(EmulatorTest, UnknownSequenceIsShownAsItsBytes) {
  Feed("\x1b[99z!");
  EXPECT_EQ(Text(0), "\x1b[99z!");
}

TEST_F(EmulatorTest, GraphicRenditionCombinations) {
  struct {
    const char* bytes;
    uint16_t attr;
  } cases[] = {
      {"\x1b[1;31mx", 0x0C},        // bright red on the current background
      {"\x1b[31m\x1b[mx", 0x07},    // the form without parameters resets
      {"\x1b[31m\x1b[0mx", 0x07},   // and so does 0
      {"\x1b[33;44mx", 0x16},       // colour map: yellow-brown 6, blue 1
      {"\x1b[7mx", 0x70},           // reverse
      {"\x1b[7;27mx", 0x07},
      {"\x1b[5;32mx", 0x82},        // blink
      {"\x1b[5;25mx", 0x07},
      {"\x1b[1;22mx", 0x07},        // normal intensity
      {"\x1b[35;46m\x1b[39;49mx", 0x07},
      {"\x1b[1;2;3;4;34mx", 0x01},  // unknown parameters ignored
      {"\x1b[31;42;1;5;7mx", 0xCA},  // reverse keeps intensity and blink
      {"\x1b[1m\x1b[;31mx", 0x0C},  // the form that starts with ";"
  };
  for (const auto& c : cases) {
    Feed(std::string("\x1b[m\x1b[H") + c.bytes);
    EXPECT_EQ(Attr(0, 0), c.attr) << &c.bytes[1];
  }
}

TEST_F(EmulatorTest, StandoutAndColourCapabilities) {
  Feed("\x1b#5a\x1b#6b\x1b[3;7xc\x1b[1;2xd\x1b[2;9xe\x1b[0;0xf\x1b[3;30xg");
  EXPECT_EQ(Attr(0, 0), 0x70);  // so: black on light grey
  EXPECT_EQ(Attr(1, 0), 0x07);
  EXPECT_EQ(Attr(2, 0), 0x07);  // x2 3: the attribute itself
  EXPECT_EQ(Attr(3, 0), 0x27);  // x2 1: background green
  EXPECT_EQ(Attr(4, 0), 0x27);  // colour 9 is not in the map: ignored
  EXPECT_EQ(Attr(5, 0), 0x07);  // x2 0 resets
  EXPECT_EQ(Attr(6, 0), 30);
}

TEST_F(EmulatorTest, ScrollRegionKeepsTheRowsOutsideIt) {
  Feed("r0\r\nr1\r\nr2\r\nr3\r\nr4\r\nr5\x1b[2;4r\x1b[4;1H\nnew");
  EXPECT_EQ(Text(0), "r0");
  EXPECT_EQ(Text(1), "r2");
  EXPECT_EQ(Text(2), "r3");
  EXPECT_EQ(Text(3), "new");
  EXPECT_EQ(Text(4), "r4");
  EXPECT_EQ(Text(5), "r5");
  Feed("\x1b[2;1H\x1bMtop");  // reverse index inserts at the region's top
  EXPECT_EQ(Text(1), "top");
  EXPECT_EQ(Text(2), "r2");
  EXPECT_EQ(Text(3), "r3");
  EXPECT_EQ(Text(4), "r4");
}

TEST_F(EmulatorTest, InsertAndDeleteLinesAndCharacters) {
  Feed("0123456789\r\nl1\r\nl2\r\nl3\r\nl4");
  Feed("\x1b[1;3H\x1b[P");
  EXPECT_EQ(Text(0), "013456789");
  Feed("\x1b[2P");
  EXPECT_EQ(Text(0), "0156789");
  Feed("\x1b[@");
  EXPECT_EQ(Text(0), "01 56789");
  Feed("\x1b[3@");
  EXPECT_EQ(Text(0), "01    56789");
  Feed("\x1b[1;6H\x1b[3X");
  EXPECT_EQ(Text(0), "01      789");
  Feed("\x1b[2;1H\x1b[L");
  EXPECT_EQ(Text(1), "");
  EXPECT_EQ(Text(2), "l1");
  Feed("\x1b[2L");
  EXPECT_EQ(Text(4), "l1");
  EXPECT_EQ(Text(5), "l2");
  Feed("\x1b[3M");
  EXPECT_EQ(Text(1), "l1");
  Feed("\x1b[M");
  EXPECT_EQ(Text(1), "l2");
  EXPECT_EQ(Text(5), "");
}

TEST_F(EmulatorTest, InsertModePushesTheRestOfTheLine) {
  Feed("abcdef\x1b[1;3H\x1b[4hXY\x1b[4lZ");
  EXPECT_EQ(Text(0), "abXYZdef");
}

TEST_F(EmulatorTest, AlternateCharacterSetMapsLineDrawing) {
  Feed("\x1b(0lqkxa\x1b(Bq\x1b[11mq\x1b[10mq\x1b(0q\x1b[mq");
  EXPECT_EQ(Text(0), "\xda\xc4\xbf\xb3" "aq\xc4q\xc4q");
}

TEST_F(EmulatorTest, ErasingCapabilities) {
  const std::string fill = "abcdefghij\r\nabcdefghij\r\nabcdefghij\x1b[2;5H";
  struct {
    const char* bytes;
    const char* rows[3];
  } cases[] = {
      {"\x1b[K", {"abcdefghij", "abcd", "abcdefghij"}},
      {"\x1b[1K", {"abcdefghij", "    efghij", "abcdefghij"}},  // the cursor cell stays
      {"\x1b[2K", {"abcdefghij", "", "abcdefghij"}},
      {"\x1b[J", {"abcdefghij", "abcd", ""}},
      {"\x1b[1J", {"", "    efghij", "abcdefghij"}},
      {"\x1b[2Jx", {"", "    x", ""}},
      {"\x1b[3J", {"abcdefghij", "abcdefghij", "abcdefghij"}},
      {"\x1b[H\x1b[2J", {"", "", ""}},
  };
  for (const auto& c : cases) {
    Feed("\x1b[H\x1b[2J\x1b[H" + fill + c.bytes);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(Text(y), c.rows[y]) << &c.bytes[1] << " row " << y;
  }
}

TEST_F(EmulatorTest, CursorMotion) {
  struct {
    const char* bytes;
    int x, y;
  } cases[] = {
      {"\x1b[3;5H\x1b[A", 4, 1},  {"\x1b[3;5H\x1b[B", 4, 3},  {"\x1b[3;5H\x1b[C", 5, 2},
      {"\x1b[3;5H\b", 3, 2},      {"\x1b[3;5H\x1b[9G", 8, 2}, {"\x1b[3;5H\x1b[5d", 4, 4},
      {"\x1b[3;5H\x1b[2B", 4, 4}, {"\x1b[3;5H\x1b[9B", 4, 5}, {"\x1b[3;5H\x1b[H", 0, 0},
      {"\x1b[3;5H\x1b" "7\x1b[H\x1b" "8", 4, 2},
  };
  for (const auto& c : cases) {
    // A NUL after the case: "\x1b[H" alone could still become cl.
    Feed(std::string(c.bytes) + '\0');
    EXPECT_EQ(screen().CursorX(), c.x) << &c.bytes[1];
    EXPECT_EQ(screen().CursorY(), c.y) << &c.bytes[1];
  }
}

// A raw host that sends nothing but sc (ESC 7): one saved cursor, so the
// memory in use stays as it was (a stack of them grew without bound).
TEST_F(EmulatorTest, EndlessCursorSavesTakeNoMemory) {
  std::string saves;
  for (int i = 0; i < 32768; ++i) saves += "\x1b" "7";
  // Small blocks and mapped large ones.
  const auto in_use = [] {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
  };
  Feed("\x1b[3;5H");
  const int64_t before = in_use();
  for (int read = 0; read < 64; ++read) Feed(saves);  // 2 Mi saves in reads of 64 KiB
  EXPECT_LT(in_use() - before, 64 * 1024);
  Feed("\x1b[H\x1b" "8");
  EXPECT_EQ(screen().CursorX(), 4);
  EXPECT_EQ(screen().CursorY(), 2);
}

TEST_F(EmulatorTest, ImplicitCarriageReturnOnLineFeedOnly) {
  Feed("ab\ncd");
  EXPECT_EQ(Text(1), "  cd");
  options.SetOption("IMPLICIT_CR", "1");
  Feed("\x1b[H\x1b[2Jab\ncd\x1b[Bef");
  EXPECT_EQ(Text(1), "cd");
  EXPECT_EQ(Text(2), "  ef");  // the do capability moves down only
}

TEST_F(EmulatorTest, RepeatWritesTheLastPlainCharacter) {
  Feed("x\x1b[3b.\x1b[0b");
  EXPECT_EQ(Text(0), "xxxx.");
  // An endless count ends where its remainder would, at once.
  Feed("\x1b[H\x1b[2J#\x1b[999999999b");
  for (int y = 0; y < 6; ++y) EXPECT_EQ(Row(y), std::string(20, '#'));
}

TEST_F(EmulatorTest, PendingWrapIsCarriedOutBeforeErasing) {
  Feed("\x1b[2;1H" + std::string(20, 'a') + "\x1b[K" + "b");
  EXPECT_EQ(Row(1), std::string(20, 'a'));
  EXPECT_EQ(Text(2), "b");
  Feed("\x1b[6;1H" + std::string(20, 'c') + "\x1b[m");  // at the bottom it scrolls
  EXPECT_EQ(Row(4), std::string(20, 'c'));
  EXPECT_EQ(screen().CursorY(), 5);
  EXPECT_EQ(screen().CursorX(), 0);
}

TEST(EmulatorDeferredWrapTest, XnKeepsTheWrapPendingAcrossAttributesAndErasing) {
  // A host pads a row to the full width, then changes attributes: with xn
  // the next line still starts on the following row, without it the wrap
  // happened at the attribute change and a blank row is left between.
  EmulatorTermcapFile file{kEntry};
  struct {
    const char* term;
    const char* second_row;
    const char* third_row;
  } cases[] = {{"test-xn", "b", ""}, {"test", "", "b"}};
  for (const auto& c : cases) {
    EmulatorHarness<> h(20, 6);
    h.Start(c.term, file.path);
    h.Feed("\x1b[1;1H" + std::string(20, 'a') + "\x1b[1m\x1b[m\r\nb");
    EXPECT_EQ(h.Row(0), std::string(20, 'a')) << c.term;
    EXPECT_EQ(h.Text(1), c.second_row) << c.term;
    EXPECT_EQ(h.Text(2), c.third_row) << c.term;
  }
}

TEST_F(EmulatorTest, EndlessParametersDoNotPileUp) {
  Feed("\x1b[");
  for (int i = 0; i < 100; ++i) Feed(std::string(1000, '7'));
  Feed("Hz");
  // The sequence was given up: its digits are text, and so is what follows.
  const std::string row = Text(screen().CursorY());
  EXPECT_EQ(row.substr(row.size() - 4), "77Hz");
}

TEST_F(EmulatorTest, EscapeAtTheEndOfEveryRead) {
  for (int i = 0; i < 3; ++i) Feed("ab\x1b");
  Feed("[m");
  EXPECT_EQ(Text(0), "ab\x1b" "ab\x1b" "ab");
}

TEST_F(EmulatorTest, MissingParametersCountAsZero) {
  EmulatorHarness<> h(20, 6);
  h.Start("short", file.path);
  h.Feed("\x1b[3;3H\x1b[4H");
  EXPECT_EQ(h.screen().CursorY(), 3);
  EXPECT_EQ(h.screen().CursorX(), 0);
}

TEST_F(EmulatorTest, BellSoundsThroughTheConsole) {
  const int before = console.bells;
  Feed("\x1b[10;440]\x1b[11;200]");
  EXPECT_EQ(emulator->BeepFrequency(), 440);
  EXPECT_EQ(console.bells, before + 1);
  options.SetOption("ENABLE_BEEP", "0");
  Feed("\x1b[11;200]");
  EXPECT_EQ(console.bells, before + 1);
}

TEST_F(EmulatorTest, ScreenFlagsComeFromTheEntry) {
  Feed(std::string(20, 'a') + "b");
  EXPECT_EQ(Text(1), "b");  // am: autowrap
  EmulatorHarness<> h(20, 6);
  h.Start("bare", file.path);
  h.Feed(std::string(20, 'a') + "b\r\n\bc");  // no am; bw
  EXPECT_EQ(h.Row(0), std::string(19, 'a') + "c");
}

TEST_F(EmulatorTest, UnknownTerminalFailsConstruction) {
  EmulatorHarness<> h(20, 6);
  EXPECT_THROW(h.Start("nosuch", file.path), TException);
  EXPECT_THROW(h.Start("test", file.path + ".missing"), TException);
}

// Printer controller mode: the printer sees everything up to its end.
class PrintingEmulator : public TTermcapEmulator {
 public:
  using TTermcapEmulator::TTermcapEmulator;
  std::string printed;
  int starts = 0, stops = 0;

 protected:
  void StartPrinting() override { ++starts; }
  void PrintByte(uint8_t byte) override { printed += char(byte); }
  void StopPrinting() override { ++stops; }
};

TEST_F(EmulatorTest, PrinterModeSendsTheBytesToThePrinter) {
  EmulatorHarness<PrintingEmulator> h(20, 6);
  h.Start("test", file.path);
  h.Feed("ab\x1b[5ixy\x1b[1mz\x1b[4");
  h.Feed("icd");
  EXPECT_EQ(h.Text(0), "abcd");
  EXPECT_EQ(h.Attr(2, 0), 0x07);
  EXPECT_EQ(h.emulator->printed, "xy\x1b[1mz");
  EXPECT_EQ(h.emulator->starts, 1);
  EXPECT_EQ(h.emulator->stops, 1);
  EXPECT_FALSE(h.emulator->PrintMode());
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(EmulatorTest, PrintedLinesAreAppendedToThePrinterFileNotShown) {
  char dir[] = "/tmp/talvine-print-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string existing = std::string(dir) + "/kept.prn", fresh = std::string(dir) + "/new.prn";
  std::ofstream(existing) << "earlier\n";
  for (const std::string& target : {existing, fresh}) {
    EmulatorHarness<> h(20, 6);
    h.options.SetOption("PRINTER", target);
    h.Start("test", file.path);
    // A second po and any other sequence are printed as they are; split
    // reads keep the end of printing whole.
    h.Feed("top\x1b[5ione\r\ntwo \x1b[1mbold\x1b[5i\r\nthree\r\n\x1b[");
    h.Feed("4iback");
    EXPECT_EQ(h.Text(0), "topback");
    EXPECT_FALSE(h.emulator->PrintMode());
    const std::string printed = "one\r\ntwo \x1b[1mbold\x1b[5i\r\nthree\r\n";
    EXPECT_EQ(FileText(target), (target == existing ? "earlier\n" : "") + printed);
  }
  struct stat created;
  ASSERT_EQ(stat(fresh.c_str(), &created), 0);
  EXPECT_EQ(created.st_mode & 0777, 0600u);
  // A target that cannot be opened drops the bytes; the screen stays clean.
  EmulatorHarness<> h(20, 6);
  h.options.SetOption("PRINTER", std::string(dir) + "/no/such/dir/x.prn");
  h.Start("test", file.path);
  h.Feed("\x1b[4ia\x1b[5ilost\x1b[4ib");
  EXPECT_EQ(h.Text(0), "ab");
  std::filesystem::remove_all(dir);
}

TEST_F(EmulatorTest, OutputIsTakenInParts) {
  emulator->Append("hello world");
  EXPECT_EQ(emulator->PendingOutput(), 11u);
  uint8_t buffer[5];
  ASSERT_EQ(emulator->GetOutput(buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer, buffer + 5), "hello");
  EXPECT_EQ(emulator->PendingOutput(), 6u);
  EXPECT_EQ(Output(), " world");
  EXPECT_EQ(emulator->PendingOutput(), 0u);
  EXPECT_EQ(emulator->GetOutput(buffer, 5), 0u);
}

// A key as the console reads it, with its character byte normalised.
TInputRecord Key(uint16_t vk, uint8_t ch, uint32_t state = 0) {
  TInputRecord record = MakeKeyRecord(vk, ch, state);
  TranslateKeyCode(record);
  return record;
}

TEST_F(EmulatorTest, KeysSendBindingsCharactersOrStandardSequences) {
  struct {
    TInputRecord key;
    const char* sent;
  } cases[] = {
      {Key(VK_SHIFT, 0, SHIFT_PRESSED), ""},
      {Key('C', 'c', LEFT_CTRL_PRESSED), "\x03"},
      {Key('A', 'a'), "a"},
      {Key(VK_F1, 0), "\x1bOP"},                           // k1
      {Key(VK_F1, 0, SHIFT_PRESSED), "\x1b[1;2P"},         // the Shift binding
      {Key(VK_F1 + 4, 0, SHIFT_PRESSED), "\x1b[15~"},          // a plain binding takes any modifiers
      {Key(VK_UP, 0), "\x1bOA"},
      {Key(VK_UP, 0, LEFT_CTRL_PRESSED), "\x1b[1;5A"},
      {Key(VK_UP, 0, RIGHT_CTRL_PRESSED), "\x1bOA"},        // bound to the left Ctrl only
      {Key(VK_LEFT, 0), "\x1bOD"},
      {Key(VK_NEXT, 0), ""},                               // no kN
      {Key(VK_BACK, 8), "\x7f"},
      {Key(VK_RETURN, 13), "\r"},
      {Key(VK_MULTIPLY, 0), "*"},
      {Key(VK_ADD, 0), "+"},
      {Key(VK_SUBTRACT, 0), "-"},
  };
  for (auto& c : cases) {
    emulator->ProcessKey(c.key);
    EXPECT_EQ(Output(), c.sent) << "key " << c.key.event.key.virtual_key_code;
  }
  TInputRecord up = Key('A', 'a');
  up.event.key.key_down = 0;
  emulator->ProcessKey(up);
  EXPECT_EQ(Output(), "");
}

TEST_F(EmulatorTest, TypedBytesAreRecodedAndScanCodes130And131AreKeys) {
  options.SetOption("OUTGOING_RECODE_TABLE", "alt_koi8r");
  Start("test", file.path);
  emulator->ProcessKey(MakeKeyRecord('F', 0xA0, 0));  // CP866 small a
  EXPECT_EQ(Output(), "\xc1");                       // KOI8-R small a
  TInputRecord grey = MakeKeyRecord(VK_UP, 224, ENHANCED_KEY);
  grey.event.key.virtual_scan_code = 130;
  emulator->ProcessKey(grey);
  EXPECT_EQ(Output(), "\x1bOA");
  emulator->ProcessKey(MakeKeyRecord(VK_UP, 224, 0));
  EXPECT_EQ(Output(), "\xd2");  // a letter typed with 224 is one
}

TEST(EmulatorBareTest, ArrowsSendNothingWithoutTheirCapabilities) {
  EmulatorTermcapFile file(kEntry);
  EmulatorHarness<> h(20, 6);
  h.Start("bare", file.path);
  for (uint16_t vk : {VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT}) h.emulator->ProcessKey(Key(vk, 0));
  EXPECT_EQ(h.Output(), "");
  h.emulator->ProcessKey(Key(VK_BACK, 8));
  EXPECT_EQ(h.Output(), "\b");  // kb's default
}

TEST_F(EmulatorTest, IncomingBytesAreRecoded) {
  options.SetOption("INCOMING_RECODE_TABLE", "koi8r_alt");
  Start("test", file.path);
  Feed("\xc1");
  EXPECT_EQ(screen().Cell(0, 0).ch, 0xA0);
  EXPECT_EQ(emulator->TranslateIncoming(0xc1), 0xA0);
  EXPECT_EQ(emulator->TranslateIncoming('a'), 'a');
}

}  // namespace
}  // namespace talvine
