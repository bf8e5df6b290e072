/*
 * Builds a memory console whose second screen is the active one and resets the global
 * configuration around each test. It also offers helpers that read the screen as text, poll a
 * condition and make key records.
 */
#include "session/session_fixture.h"

#include <cctype>
#include <chrono>
#include <thread>

#include "config/global_config.h"

namespace talvine::test {

SessionTest::SessionTest() {
  GlobalConfig().Reset();
  GlobalConfig().DefaultHost().SetOption("TERMCAP", TALVINE_SOURCE_DIR "/data/termcap.ini");
  console.AllocScreen();  // the main screen
  screen = console.AllocScreen();
  console.ActivateScreen(screen);
}

SessionTest::~SessionTest() { GlobalConfig().Reset(); }

std::string SessionTest::ScreenText() {
  std::string text;
  const int rows = console.Screen(screen).GetSize().second;
  for (int y = 0; y < rows; ++y) {
    std::string row = console.Screen(screen).RowText(y);
    // A row of only blanks gives npos, and npos + 1 wraps to 0, so the whole row is erased and
    // shows as an empty line.
    row.erase(row.find_last_not_of(' ') + 1);
    text += row + "\n";
  }
  return text;
}

bool SessionTest::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check after the deadline, so a condition that turned true during the final 5 ms sleep
  // still counts.
  return condition();
}

bool SessionTest::WaitForText(const std::string& text) {
  return WaitUntil([&] { return ScreenText().find(text) != std::string::npos; });
}

TInputRecord SessionTest::Char(char c) {
  // Letters use their upper-case form as key code, so 'a' gives key 'A' with character 'a'; a
  // carriage return becomes the Enter key.
  const uint16_t vk = std::isalpha(static_cast<unsigned char>(c)) ? std::toupper(static_cast<unsigned char>(c))
                                                                  : static_cast<unsigned char>(c);
  return MakeKeyRecord(c == '\r' ? VK_RETURN : vk, static_cast<uint8_t>(c), 0);
}

}  // namespace talvine::test
