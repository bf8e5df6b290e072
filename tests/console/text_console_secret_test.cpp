// Bytes typed or pasted at the terminal may be a password: once the
// console has decoded them, none of its buffers (the read's, the
// decoder's) holds them any more.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "console/text_console.h"
#include "foundation/memory_scan.h"

namespace talvine::test {
namespace {

// Letters and digits only: one key record each.
constexpr char kSecret[] = "Kx9vQ2mZ7pL4wR8tN3hJ6bF1dS5yG0cVe7Wq";
// Read first along the same path, so that every library call on the way
// is bound before the secret comes (binding saves registers on the stack).
constexpr char kWarmUp[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

TEST(TextConsoleSecret, BytesReadInOneGoLeaveNoCopyOnceDecoded) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int savedInput = dup(STDIN_FILENO);
  ASSERT_GE(dup2(fds[0], STDIN_FILENO), 0);
  bool held = true;
  {
    TTextConsole console;
    for (const char* text : {kWarmUp, kSecret}) {
      // All at once, as a fast terminal or a paste delivers them.
      ASSERT_EQ(write(fds[1], text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
      for (size_t i = 0; i < std::strlen(text); ++i) {
        TInputRecord record;
        EXPECT_EQ(console.ReadInput(record), text[i]);
      }
    }
    held = MemoryHoldsPartOf(kSecret);
  }
  dup2(savedInput, STDIN_FILENO);
  close(savedInput);
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(held);
}

}  // namespace
}  // namespace talvine::test
