// The user's home in paths typed by the user or written in the configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/home.h"

namespace talvine {
namespace {

TEST(HomeTest, TildeAtTheStartMeansTheUsersHome) {
  const char* saved = std::getenv("HOME");
  const std::string old_home = saved ? saved : "";
  // With a trailing slash in HOME, "~" and "~/" both give HOME unchanged, and "~/.ssh/id_ed25519"
  // gets no doubled slash. Only a leading "~" alone or followed by '/' expands; "~bob", "~x" and
  // inner tildes stay as typed.
  setenv("HOME", "/home/ann/", 1);
  struct Case {
    const char* typed;
    const char* expanded;
  } cases[] = {
      {"~", "/home/ann/"},         {"~/", "/home/ann/"},     {"~/.ssh/id_ed25519", "/home/ann/.ssh/id_ed25519"},
      {"~bob/x", "~bob/x"},        {"a/~/b", "a/~/b"},       {"/tmp/~", "/tmp/~"},
      {"", ""},                    {"~x", "~x"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandUserHome(c.typed), c.expanded) << c.typed;
  // Without the trailing slash, one is inserted between HOME and the rest.
  setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(ExpandUserHome("~/logs"), "/home/ann/logs");
  // Restores HOME, or unsets it if it was unset, so later tests see the environment as it was.
  if (saved) setenv("HOME", old_home.c_str(), 1); else unsetenv("HOME");
}

}  // namespace
}  // namespace talvine
