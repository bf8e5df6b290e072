// ReadInput on the terminal console: bytes typed become records and codes,
// injected records come first, nothing typed never blocks.
#include <gtest/gtest.h>

#include <poll.h>

#include "console_fixture.h"

namespace talvine {
namespace {

TEST(ConsoleInputTest, TypedBytesBecomeCodes) {
  TMemoryConsole console;
  console.Type("a\x03\x1b[A");
  TInputRecord r;
  EXPECT_EQ(console.ReadInput(r), 'a');
  EXPECT_EQ(console.ReadInput(r), 3);  // Ctrl+C
  EXPECT_EQ(r.event.key.virtual_key_code, 'C');
  EXPECT_EQ(r.event.key.ascii_char, 3);
  EXPECT_EQ(console.ReadInput(r), 0);  // Up: code 0, known by its key
  EXPECT_EQ(r.event.key.virtual_key_code, VK_UP);
  EXPECT_EQ(console.ReadInput(r), kCodeNothing);
  EXPECT_EQ(r.event_type, kNoEvent);
}

TEST(ConsoleInputTest, LoneEscapeAfterWaitAndAltPrefix) {
  TMemoryConsole console;
  console.Type("\x1b");
  TInputRecord r;
  EXPECT_EQ(console.ReadInput(r), 27);
  EXPECT_EQ(r.event.key.virtual_key_code, VK_ESCAPE);
  console.Type("\x1b");
  console.Type("x");  // the rest of the sequence arrives in a second read
  EXPECT_EQ(console.ReadInput(r), 0);
  EXPECT_EQ(r.event.key.virtual_key_code, 'X');
  EXPECT_EQ(r.event.key.control_key_state & LEFT_ALT_PRESSED, LEFT_ALT_PRESSED);
  EXPECT_EQ(console.ModifierState(), static_cast<uint32_t>(LEFT_ALT_PRESSED));
}

TEST(ConsoleInputTest, InjectedRecordsComeFirstUntranslated) {
  TMemoryConsole console;
  console.Type("b");
  TInputRecord pushed = MakeKeyRecord('S', 's', LEFT_ALT_PRESSED);
  console.PushInput(pushed);
  TInputRecord r;
  console.ReadInput(r);
  EXPECT_EQ(r.event.key.virtual_key_code, 'S');
  EXPECT_EQ(r.event.key.ascii_char, 's');
  EXPECT_EQ(console.ReadInput(r), 'b');
}

TEST(ConsoleInputTest, InputHandleIsReadyWhileRecordsWait) {
  TMemoryConsole console;
  console.Type("ab");
  TInputRecord r;
  console.ReadInput(r);
  pollfd p{console.GetInputHandle(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 1);
  console.ReadInput(r);
  p.revents = 0;
  // Only the terminal itself may still make it ready now.
  if (poll(&p, 1, 0) == 1) {
    pollfd in{0, POLLIN, 0};
    EXPECT_EQ(poll(&in, 1, 0), 1);
  }
}

TEST(ConsoleInputTest, PasteAndMouseState) {
  TMemoryConsole console(80, 25, *TCodePage::Find("866"));
  console.Type("\x1b[200~pr\xd0\xb8\xe2\x82\xac\x1b[201~\x1b[<0;5;3M");
  TInputRecord r;
  EXPECT_EQ(console.ReadInput(r), kCodeNothing);
  EXPECT_EQ(r.event_type, kPasteEvent);
  EXPECT_EQ(console.TakePastedText(), "pr\xa8");  // the euro sign is not in CP866
  console.ReadInput(r);
  EXPECT_EQ(r.event_type, MOUSE_EVENT);
  EXPECT_TRUE(console.LeftButtonDown());
  EXPECT_EQ(console.MousePosition(), std::make_pair(4, 2));
}

}  // namespace
}  // namespace talvine
