// The remote side of a copy as scp spells it, IPv6 literals included.
#include "transfer/remote_address.h"

#include <gtest/gtest.h>

#include "foundation/exception.h"

namespace talvine {
namespace {

// The user is everything before the last '@' ahead of the host, so "me@work@host" gives user
// "me@work". Only the first colon outside brackets splits, so "a:b" stays the name. Brackets are
// stripped from the host. The path splits after its last '/', and with no '/' the directory is
// "./".
TEST(RemoteAddress, TheHostPartEndsAtTheFirstColonOutsideBrackets) {
  struct Case {
    const char* argument;
    const char* user;
    const char* host;
    const char* directory;
    const char* name;
  } cases[] = {
      {"u@host:/var/log/*.log", "u", "host", "/var/log/", "*.log"},
      {"section:file.txt", "", "section", "./", "file.txt"},
      {"u@section:", "u", "section", "./", ""},
      {"u@[::1]:/tmp/x", "u", "::1", "/tmp/", "x"},
      {"[fe80::1%lo]:dir/", "", "fe80::1%lo", "dir/", ""},
      {"me@work@host:a:b", "me@work", "host", "./", "a:b"},
      {"host", "", "host", "./", ""},
  };
  for (const Case& c : cases) {
    const TRemoteAddress address = ParseRemoteAddress(c.argument);
    EXPECT_EQ(address.user, c.user) << c.argument;
    EXPECT_EQ(address.host, c.host) << c.argument;
    EXPECT_EQ(address.directory, c.directory) << c.argument;
    EXPECT_EQ(address.name, c.name) << c.argument;
  }
}

TEST(RemoteAddress, ASlashBeforeTheColonMakesAPathLocal) {
  // A remote argument needs a host and then a colon. The local cases cover a slash before the
  // colon, an empty host in ":x", no colon after the closing bracket in "u@[::1]", and the
  // unclosed "[::1".
  for (const char* remote : {"h:x", "u@h:", "u@[::1]:x", "[::1]:"}) EXPECT_TRUE(LooksRemote(remote)) << remote;
  for (const char* local : {"./a:b", "/tmp/a:b", "dir/u@h:x", ":x", "plain", "u@[::1]", "[::1"})
    EXPECT_FALSE(LooksRemote(local)) << local;
}

TEST(RemoteAddress, AnEmptyHostOrAnUnclosedBracketIsRefused) {
  // An empty user before '@', an empty host or "[]", and a bracket inside a bare host all raise
  // TException.
  for (const char* bad : {"@host:x", "u@:x", "u@[]:x", "u@ho[st:x"})
    EXPECT_THROW(ParseRemoteAddress(bad), TException) << bad;
}

}  // namespace
}  // namespace talvine
