// The prompt line editor: what the keys do to the line and to the screen.
#include <gtest/gtest.h>

#include "platform/clipboard.h"
#include "session/session_fixture.h"
#include "session/simple_session.h"

namespace talvine::test {
namespace {

// Drives a TSimpleSession on the fixture's screen by feeding it input records one at a time.
class LineEditorTest : public SessionTest {
 public:
  // Each character becomes its own character record, so the editor sees them in order.
  void Type(const std::string& text) {
    for (char c : text) {
      TInputRecord r = Char(c);
      session.HandleInput(r);
    }
  }
  // A key press with no character; state carries modifier flags such as LEFT_CTRL_PRESSED.
  void Press(uint16_t vk, uint32_t state = 0) {
    TInputRecord r = Key(vk, 0, state);
    session.HandleInput(r);
  }
  TSimpleSession session{console, screen};
};

TEST_F(LineEditorTest, EditingKeys) {
  struct Case {
    const char* name;
    std::function<void(LineEditorTest&)> keys;
    std::string line;
  };
  // Each case types keys and names the line Return hands back; several type a wrong line and
  // repair it, e.g. "hosx", Backspace, "t" gives "host".
  const Case cases[] = {
      {"plain", [](LineEditorTest& t) { t.Type("host"); }, "host"},
      {"backspace", [](LineEditorTest& t) { t.Type("hosx"), t.Press(VK_BACK), t.Type("t"); }, "host"},
      {"left and insert", [](LineEditorTest& t) { t.Type("hst"), t.Press(VK_LEFT), t.Press(VK_LEFT), t.Type("o"); },
       "host"},
      {"home and delete", [](LineEditorTest& t) { t.Type("xhost"), t.Press(VK_HOME), t.Press(VK_DELETE); }, "host"},
      {"end", [](LineEditorTest& t) { t.Type("ho"), t.Press(VK_HOME), t.Press(VK_END), t.Type("st"); }, "host"},
      {"ctrl+u", [](LineEditorTest& t) { t.Type("junk"), t.Press('U', LEFT_CTRL_PRESSED), t.Type("host"); }, "host"},
      {"right stops at the end", [](LineEditorTest& t) { t.Type("host"), t.Press(VK_RIGHT), t.Press(VK_BACK); },
       "hos"},
      {"above 127 is not inserted",
       [](LineEditorTest& t) {
         // A key whose character is 0xE9, above 127, which the line must not take.
         TInputRecord r = MakeKeyRecord('E', 0xE9, 0);
         t.session.HandleInput(r);
         t.Type("host");
       },
       "host"},
  };
  for (const Case& c : cases) {
    // Each case starts a fresh visible read with no history, so nothing from the previous case
    // remains.
    session.BeginReadLine(true, nullptr, "Connect to: ");
    c.keys(*this);
    Press(VK_RETURN);
    EXPECT_EQ(session.ReadLine(), c.line) << c.name;
    EXPECT_FALSE(session.IsReadingLine());
  }
}

TEST_F(LineEditorTest, HiddenInputShowsOneStarPerCharacter) {
  // False hides the text: "secret" less one Backspace leaves five characters, shown as five stars.
  session.BeginReadLine(false, nullptr, "Password: ");
  Type("secret");
  Press(VK_BACK);
  EXPECT_NE(ScreenText().find("Password: *****\n"), std::string::npos) << ScreenText();
  EXPECT_EQ(ScreenText().find("secre"), std::string::npos);
  Press(VK_RETURN);
  EXPECT_EQ(session.ReadLine(), "secre");
}

TEST_F(LineEditorTest, HistoryStepsFromNewestToOldestAndBack) {
  const std::vector<std::string> history = {"newest", "middle", "oldest"};
  session.BeginReadLine(true, &history, "> ");
  // The screen's first row after the key: the prompt plus the line shown.
  const auto line_after = [&](uint16_t vk) {
    Press(vk);
    return ScreenText().substr(0, ScreenText().find('\n'));
  };
  EXPECT_EQ(line_after(VK_UP), "> newest");
  EXPECT_EQ(line_after(VK_UP), "> middle");
  EXPECT_EQ(line_after(VK_UP), "> oldest");
  // Up at the oldest entry stays there; Down past the newest shows an empty line.
  EXPECT_EQ(line_after(VK_UP), "> oldest");
  EXPECT_EQ(line_after(VK_DOWN), "> middle");
  EXPECT_EQ(line_after(VK_DOWN), "> newest");
  EXPECT_EQ(line_after(VK_DOWN), ">");
  Press(VK_RETURN);
  EXPECT_EQ(session.ReadLine(), "");
}

TEST_F(LineEditorTest, PasteInsertsAtTheCursorAndKeepsLineBreaks) {
  // The CR LF pair is kept inside the line as pasted.
  SetClipboardText("a\r\nb");
  session.BeginReadLine(true, nullptr, "> ");
  Type("[]");
  Press(VK_LEFT);
  Press('V', LEFT_CTRL_PRESSED);
  Press(VK_RETURN);
  EXPECT_EQ(session.ReadLine(), "[a\r\nb]");
}

TEST_F(LineEditorTest, EscReturnsAnEmptyLineOrEndsTheSession) {
  session.BeginReadLine(true, nullptr, "> ");
  Type("abc");
  Press(VK_ESCAPE);
  EXPECT_EQ(session.ReadLine(), "");

  session.BeginReadLine(true, nullptr, "> ");
  Type("abc");
  Press(VK_ESCAPE);
  // ReadLineOrQuit throws TSessionQuit after Esc instead of returning the empty line.
  EXPECT_THROW(session.ReadLineOrQuit(), TSessionQuit);
}

TEST(HistoryListTest, AddAndStep) {
  THistoryList list;
  list.Add("a");
  list.Add("b");
  list.Add("b");  // equal to the newest: unchanged
  EXPECT_EQ(list.entries, (std::vector<std::string>{"b", "a"}));
  // Step(1) moves one entry older and returns null past the oldest; with two entries the second
  // step fails and position stays 1.
  EXPECT_NE(list.Step(1), nullptr);
  EXPECT_EQ(list.position, 1);
  EXPECT_EQ(list.Step(1), nullptr);
  // Adding a new entry puts position back at 0.
  list.Add("c");
  EXPECT_EQ(list.position, 0);
  // A frozen list ignores Add.
  list.frozen = true;
  list.Add("d");
  EXPECT_EQ(list.entries, (std::vector<std::string>{"c", "b", "a"}));
}

}  // namespace
}  // namespace talvine::test
