// OpenSSH's client configuration (~/.ssh/config), read only, for names
// that are not sections of ours: what ssh would use for a host.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "config/host_config.h"

namespace talvine {

struct TOpenSshHostOptions {
  // Empty or 0 where the file says nothing; the first value given wins.
  std::string hostName, user, proxyJump;
  int port = 0;
  int serverAliveInterval = -1;
  int identitiesOnly = -1;  // -1 unsaid, 0 no, 1 yes
  std::vector<std::string> identityFiles;  // as written: "~" and "%" not expanded
  // What was passed over ("Include", "Match", bad values), for the log.
  std::vector<std::string> notes;
};

// The options that apply to `host` (the name as typed), as ssh reads them:
// "Host" patterns with "*", "?" and "!", keywords in any case, "=" or
// blanks between keyword and value. Bounded: over-long lines and files are
// cut, never a crash.
TOpenSshHostOptions ReadOpenSshConfig(std::istream& in, const std::string& host, const std::string& fileName);

// "~" and ssh's "%" tokens of IdentityFile: %h the host name, %u the local
// user, %p the port, %r the remote user, %d the home, %% a percent sign.
std::string ExpandIdentityFile(const std::string& path, const std::string& hostName, int port,
                               const std::string& remoteUser);

// Applies ~/.ssh/config's options for `name` to `host` (an SSH2 host made
// from the name, not a section). A user or port the name itself gave
// stays. Returns the notes for the log.
std::vector<std::string> ApplyOpenSshConfig(THostConfig& host, const std::string& name);

// The path of ~/.ssh/config.
std::string OpenSshConfigPath();
// The name of the user running us, as ssh logs in without a User.
std::string LocalUserName();

}  // namespace talvine
