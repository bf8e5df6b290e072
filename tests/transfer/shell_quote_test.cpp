// Remote paths reach a POSIX shell as one word, whatever they hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "transfer/shell_quote.h"

namespace {

using talvine::QuoteForShell;

// What /bin/sh makes of `echo -n QUOTED`.
std::string ShellEcho(const std::string& quoted) {
  // printf '%s' prints its argument as it is, with no newline added and no escapes read, so the
  // output is exactly the word the shell built.
  const std::string command = "printf '%s' " + quoted;
  // The command is quoted again for the outer sh -c, so each name goes through QuoteForShell
  // twice.
  FILE* pipe = popen(("/bin/sh -c " + QuoteForShell(command)).c_str(), "r");
  std::string out;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(ShellQuote, EveryNameReachesTheShellAsOneUnchangedWord) {
  const char* const names[] = {"plain",       "with blank", "it's",          "$(touch x)", "`touch y`",
                               "back\\slash", "dollar$HOME", "new\nline",    "\"double\"", "'",
                               "''",          "*",           "n\xc3\xa4me",  "-rf",        ""};
  // The names include the empty string, a lone quote, a leading dash, a newline and command
  // substitutions; each must come back unchanged.
  for (const char* name : names) EXPECT_EQ(ShellEcho(QuoteForShell(name)), name) << name;
}

TEST(ShellQuote, SingleQuoteIsClosedEscapedAndReopened) {
  // a'b becomes 'a', then \' outside the quotes, then 'b'.
  EXPECT_EQ(QuoteForShell("a'b"), "'a'\\''b'");
  EXPECT_EQ(QuoteForShell("/tmp/x"), "'/tmp/x'");
}

}  // namespace
