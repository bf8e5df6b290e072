// A memory console with one active session screen, and waiting for what a
// person would see on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "console/memory_console.h"
#include "platform/input_record.h"

namespace talvine::test {

class SessionTest : public ::testing::Test {
 protected:
  SessionTest();
  ~SessionTest() override;

  // Every row of the screen without trailing blanks, each ended by "\n".
  std::string ScreenText();
  // Polls `condition` for up to ten seconds.
  // Waits for the condition itself; the default limit is long enough for a
  // 2-core machine with both cores busy.
  static bool WaitUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = std::chrono::seconds(60));
  bool WaitForText(const std::string& text);

  static TInputRecord Key(uint16_t vk, uint8_t ch = 0, uint32_t state = 0) { return MakeKeyRecord(vk, ch, state); }
  static TInputRecord Char(char c);

  TMemoryConsole console{60, 12};
  int screen;
};

}  // namespace talvine::test
