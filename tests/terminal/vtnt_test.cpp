// The VTNT emulator against a scripted host: a greeting, then screen
// headers and regions of cells, fed whole and split at every byte position.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "terminal/vtnt_emulator.h"

namespace {

using namespace talvine;

void PutWord(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8);
}

// A screen header: it begins with the width (80, 0) as a real one does.
std::string ScreenHeader(uint16_t cursorX, uint16_t cursorY) {
  std::string h;
  PutWord(h, 80);
  PutWord(h, 25);
  PutWord(h, cursorX);
  PutWord(h, cursorY);
  h.resize(TVTNTEmulator::kScreenHeaderSize, '\0');
  return h;
}

std::string Region(uint16_t sizeX, uint16_t sizeY, uint16_t left, uint16_t top, uint16_t right, uint16_t bottom) {
  std::string r;
  for (uint16_t v : {sizeX, sizeY, left, top, right, bottom}) PutWord(r, v);
  return r;
}

std::string Cells(const std::u16string& text, uint16_t attribute) {
  std::string c;
  for (char16_t ch : text) {
    PutWord(c, ch);
    PutWord(c, attribute);
  }
  return c;
}

// What the host sends: a greeting, a row at row 5 and a 2 x 2 block, an
// empty update, and a last header that moves the cursor.
std::string Script() {
  return "Hello\r\n" + ScreenHeader(3, 5) + Region(10, 1, 0, 5, 9, 5) + Cells(u"row-five!\u0410", 0x1e) +
         ScreenHeader(1, 7) + Region(2, 2, 20, 7, 21, 8) + Cells(u"ab\ac", 0x4f) +
         ScreenHeader(0, 0) + Region(0, 0, 0, 0, 0, 0) + ScreenHeader(12, 9) + Region(0, 0, 0, 0, 0, 0);
}

struct Painted {
  std::vector<std::string> rows;
  std::vector<uint16_t> attributes;
  std::pair<int, int> cursor;
  TVTNTEmulator::TPhase phase;
  bool operator==(const Painted&) const = default;
};

Painted Play(const std::vector<std::string>& parts) {
  EmulatorHarness<TVTNTEmulator> h(80, 12);
  h.emulator = std::make_unique<TVTNTEmulator>(h.console, h.options, h.screen_index);
  for (const std::string& part : parts) h.Feed(part);
  Painted p;
  for (int y = 0; y < 12; ++y) p.rows.push_back(h.Text(y));
  for (int x : {0, 9, 20, 21}) p.attributes.push_back(h.Attr(x, x < 20 ? 5 : 8));
  p.cursor = {h.screen().CursorX(), h.screen().CursorY()};
  p.phase = h.emulator->Phase();
  return p;
}

TEST(VtntEmulator, GreetingThenRegionsAndTheCursor) {
  const Painted p = Play({Script()});
  EXPECT_EQ(p.rows[0], "Hello");
  EXPECT_EQ(p.rows[5], "row-five!\x80");  // U+0410 is 0x80 in code page 866
  EXPECT_EQ(p.rows[7], std::string(20, ' ') + "ab");
  // The bell byte leaves its cell (20, 8) as it was, colour included.
  EXPECT_EQ(p.rows[8], std::string(21, ' ') + "c");
  EXPECT_EQ(p.attributes, (std::vector<uint16_t>{0x1e, 0x1e, 0x07, 0x4f}));
  EXPECT_EQ(p.cursor, std::make_pair(12, 9));
  EXPECT_EQ(p.phase, TVTNTEmulator::kScreenHeader);
}

TEST(VtntEmulator, AnySplitOfTheStreamPaintsTheSame) {
  const std::string script = Script();
  const Painted whole = Play({script});
  for (size_t at = 1; at < script.size(); ++at)
    ASSERT_EQ(Play({script.substr(0, at), script.substr(at)}), whole) << "split at " << at;
  std::vector<std::string> bytes;
  for (char c : script) bytes.push_back(std::string(1, c));
  EXPECT_EQ(Play(bytes), whole);
}

TEST(VtntEmulator, ARegionIsPaintedOnlyWhenAllOfItIsThere) {
  EmulatorHarness<TVTNTEmulator> h(80, 12);
  h.emulator = std::make_unique<TVTNTEmulator>(h.console, h.options, h.screen_index);
  const std::string data = Cells(u"xyz", 0x07);
  h.Feed("hi" + ScreenHeader(0, 0) + Region(3, 1, 0, 2, 2, 2) + data.substr(0, 11));
  EXPECT_EQ(h.Text(2), "");
  h.Feed(data.substr(11));
  EXPECT_EQ(h.Text(2), "xyz");
}

TEST(VtntEmulator, HostileRegionsPaintNothingOutsideTheirData) {
  EmulatorHarness<TVTNTEmulator> h(80, 12);
  h.emulator = std::make_unique<TVTNTEmulator>(h.console, h.options, h.screen_index);
  // A size larger than the rectangle, an inverted rectangle, a region far
  // off the screen, and one too large to hold, read past in pieces.
  h.Feed("x" + ScreenHeader(0, 0) + Region(50, 50, 0, 1, 1, 1) + Cells(u"ok", 7) + ScreenHeader(0, 0) +
         Region(4, 4, 9, 9, 1, 1) + ScreenHeader(0, 0) + Region(1, 1, 60000, 60000, 60000, 60000) + Cells(u"!", 7) +
         ScreenHeader(0, 0) + Region(1000, 1000, 0, 0, 999, 999));
  const size_t big = 1000u * 1000u * 4u;
  const std::string chunk(64 * 1024, 'A');
  for (size_t sent = 0; sent < big; sent += chunk.size()) h.Feed(chunk.substr(0, std::min(chunk.size(), big - sent)));
  h.Feed(ScreenHeader(0, 0) + Region(1, 1, 0, 3, 0, 3) + Cells(u"z", 7));
  EXPECT_EQ(h.Text(1), "ok");
  EXPECT_EQ(h.Text(3), "z");
  EXPECT_EQ(h.Text(0), "x");
}

TEST(VtntEmulator, KeysAreTheirCharacterUntilTheBinaryPhaseThenWholeRecords) {
  EmulatorHarness<TVTNTEmulator> h(80, 12);
  h.emulator = std::make_unique<TVTNTEmulator>(h.console, h.options, h.screen_index);
  const TInputRecord key = MakeKeyRecord('A', 'a', 0);
  h.emulator->ProcessKey(key);
  EXPECT_EQ(h.Output(), "a");
  h.Feed("login: " + ScreenHeader(0, 0));
  h.emulator->ProcessKey(key);
  const std::string sent = h.Output();
  ASSERT_EQ(sent.size(), 20u);
  EXPECT_EQ(std::memcmp(sent.data(), &key, 20), 0);
  EXPECT_EQ(sent.substr(0, 2), std::string("\x01\x00", 2));  // KEY_EVENT, little-endian
}

}  // namespace
