// The remote side of a copy as scp spells it: [USER@]HOST:PATH, HOST a
// machine, a configured section or an IPv6 literal in brackets.
#pragma once

#include <string>

namespace talvine {

struct TRemoteAddress {
  std::string user;       // empty when none was given
  std::string host;       // without brackets
  std::string path;       // as given after the colon
  std::string directory;  // the path up to its last slash, "./" for none
  std::string name;       // the rest: a name or a mask, may be empty
};

// A colon before any slash makes an argument remote, as for scp; a colon
// within the brackets of "[::1]" does not count.
bool LooksRemote(const std::string& argument);
// `argument` split into its parts; an argument without a colon is a host
// alone (its home directory). Raises on an empty host or a bracket that
// is not closed.
TRemoteAddress ParseRemoteAddress(const std::string& argument);

}  // namespace talvine
