// The default terminal type: what the host's terminfo sends for cons25r,
// fed to the emulator with the shipped description, must act as meant.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emulator_fixture.h"

namespace talvine {
namespace {

std::string Tput(const std::string& arguments) {
  return CommandOutput("tput -T cons25r " + arguments + " 2>/dev/null");
}

class Cons25r : public ::testing::Test, public EmulatorHarness<> {
 protected:
  Cons25r() : EmulatorHarness(80, 25) {
    if (Tput("cup 1 1").empty()) return;
    Start("cons25r", ShippedTermcap());
  }
  // Rows "A123456789" to "E123456789", the cursor on row 2, column 3.
  void Fill() {
    Feed(Tput("sgr0") + Tput("clear"));
    for (char c = 'A'; c <= 'E'; ++c) Feed(std::string(1, c) + "123456789\r\n");
    Feed(Tput("cup 2 3"));
  }
};

TEST_F(Cons25r, EditingAndMotionCapabilities) {
  if (!emulator) GTEST_SKIP() << "terminfo lacks cons25r";
  struct {
    const char* capability;
    std::vector<const char*> rows;  // rows 0-4 afterwards
    int x, y;
  } cases[] = {
      {"cup 4 9", {"A123456789", "B123456789", "C123456789", "D123456789", "E123456789"}, 9, 4},
      {"el", {"A123456789", "B123456789", "C12", "D123456789", "E123456789"}, 3, 2},
      {"ed", {"A123456789", "B123456789", "C12", "", ""}, 3, 2},
      {"clear", {"", "", "", "", ""}, 0, 0},
      {"home", {"A123456789", "B123456789", "C123456789", "D123456789", "E123456789"}, 0, 0},
      {"il1", {"A123456789", "B123456789", "", "C123456789", "D123456789"}, 3, 2},
      {"il 2", {"A123456789", "B123456789", "", "", "C123456789"}, 3, 2},
      {"dl1", {"A123456789", "B123456789", "D123456789", "E123456789", ""}, 3, 2},
      {"dl 2", {"A123456789", "B123456789", "E123456789", "", ""}, 3, 2},
      {"ich1", {"A123456789", "B123456789", "C12 3456789", "D123456789", "E123456789"}, 3, 2},
      {"ich 2", {"A123456789", "B123456789", "C12  3456789", "D123456789", "E123456789"}, 3, 2},
      {"dch1", {"A123456789", "B123456789", "C12456789", "D123456789", "E123456789"}, 3, 2},
      {"dch 2", {"A123456789", "B123456789", "C1256789", "D123456789", "E123456789"}, 3, 2},
      {"ech 2", {"A123456789", "B123456789", "C12  56789", "D123456789", "E123456789"}, 3, 2},
      {"ind", {"B123456789", "C123456789", "D123456789", "E123456789", ""}, 3, 2},
      {"indn 2", {"C123456789", "D123456789", "E123456789", "", ""}, 3, 2},
      {"hpa 7", {"A123456789", "B123456789", "C123456789", "D123456789", "E123456789"}, 7, 2},
      {"cub1", {"A123456789", "B123456789", "C123456789", "D123456789", "E123456789"}, 2, 2},
      {"cuf1", {"A123456789", "B123456789", "C123456789", "D123456789", "E123456789"}, 4, 2},
      {"cuu1", {"A123456789", "B123456789", "C123456789", "D123456789", "E123456789"}, 3, 1},
      {"cud1", {"A123456789", "B123456789", "C123456789", "D123456789", "E123456789"}, 3, 3},
      {"cub 2", {"A123456789", "B123456789", "C123456789", "D123456789", "E123456789"}, 1, 2},
      {"cuf 2", {"A123456789", "B123456789", "C123456789", "D123456789", "E123456789"}, 5, 2},
      {"cuu 2", {"A123456789", "B123456789", "C123456789", "D123456789", "E123456789"}, 3, 0},
      {"cud 2", {"A123456789", "B123456789", "C123456789", "D123456789", "E123456789"}, 3, 4},
      {"cnorm", {"A123456789", "B123456789", "C123456789", "D123456789", "E123456789"}, 3, 2},
      {"cvvis", {"A123456789", "B123456789", "C123456789", "D123456789", "E123456789"}, 3, 2},
  };
  for (const auto& c : cases) {
    Fill();
    const std::string bytes = Tput(c.capability);
    ASSERT_FALSE(bytes.empty()) << c.capability;
    // A NUL after it: a sequence that begins a longer one is not held back.
    Feed(bytes + '\0');
    for (int y = 0; y < 5; ++y) EXPECT_EQ(Text(y), c.rows[y]) << c.capability << " row " << y;
    EXPECT_EQ(screen().CursorX(), c.x) << c.capability;
    EXPECT_EQ(screen().CursorY(), c.y) << c.capability;
  }
}

TEST_F(Cons25r, AttributeCapabilities) {
  if (!emulator) GTEST_SKIP() << "terminfo lacks cons25r";
  struct {
    std::vector<const char*> capabilities;
    uint16_t attr;
  } cases[] = {
      {{"setaf 1"}, 0x04},           {{"setab 4"}, 0x17},
      {{"setaf 3", "setab 2"}, 0x26}, {{"bold"}, 0x0F},
      {{"rev"}, 0x70},               {{"blink"}, 0x87},
      {{"dim"}, 0x08},               {{"bold", "setaf 2", "sgr0"}, 0x07},
      {{"setaf 6", "op"}, 0x07},
  };
  for (const auto& c : cases) {
    std::string bytes = Tput("sgr0") + Tput("home");
    for (const char* capability : c.capabilities) bytes += Tput(capability);
    Feed(bytes + "x");
    EXPECT_EQ(screen().Cell(0, 0).ch, 'x') << c.capabilities[0];
    EXPECT_EQ(Attr(0, 0), c.attr) << c.capabilities[0];
  }
}

TEST_F(Cons25r, WrapsForwardAndBackward) {
  if (!emulator) GTEST_SKIP() << "terminfo lacks cons25r";
  // am: the 81st character starts the next row; bw: cub1 at column 0 goes
  // to the end of the row above.
  Feed(Tput("clear") + std::string(80, 'a') + "b" + Tput("cup 1 0") + Tput("cub1") + "c");
  EXPECT_EQ(Row(0), std::string(79, 'a') + "c");
  EXPECT_EQ(Text(1), "b");
  Feed(Tput("cup 3 0") + "x" + Tput("ht") + "y");
  EXPECT_EQ(Text(3), "x       y");
}

TEST_F(Cons25r, KeysSendWhatTerminfoNames) {
  if (!emulator) GTEST_SKIP() << "terminfo lacks cons25r";
  struct {
    const char* capability;
    uint16_t vk;
  } keys[] = {{"kcuu1", VK_UP}, {"kcud1", VK_DOWN}, {"kcub1", VK_LEFT}, {"kcuf1", VK_RIGHT},
              {"kf1", VK_F1},   {"kf10", VK_F1 + 9}, {"kend", VK_END}, {"kbs", VK_BACK}};
  for (const auto& key : keys) {
    TInputRecord record = MakeKeyRecord(key.vk, 0, 0);
    TranslateKeyCode(record);
    emulator->ProcessKey(record);
    EXPECT_EQ(Output(), Tput(key.capability)) << key.capability;
  }
  TInputRecord back_tab = MakeKeyRecord(VK_TAB, 9, SHIFT_PRESSED);
  TranslateKeyCode(back_tab);
  emulator->ProcessKey(back_tab);
  EXPECT_EQ(Output(), Tput("kcbt"));
}

}  // namespace
}  // namespace talvine
