/*
 * Splits scp-style remote arguments into user, host, path, directory and name. HostColon finds
 * where the host part ends, and both LooksRemote and ParseRemoteAddress rely on it. BadAddress
 * raises, with the argument in the text, for a malformed host.
 */
#include "transfer/remote_address.h"

#include "foundation/exception.h"

namespace talvine {

namespace {

// Where the host part ends: the colon after it, or npos for a local path.
size_t HostColon(const std::string& argument) {
  // A leading colon means no host, so the argument is local.
  if (argument.empty() || argument[0] == ':') return std::string::npos;
  bool bracket = argument[0] == '[';
  // The scan stops at the first host colon, so "host:dir" gives 4; a slash before it, as in
  // "./a:b", makes the argument local.
  for (size_t i = 0; i < argument.size(); ++i) {
    const char c = argument[i];
    // A bracket may also open right after a user name: for "u@[::1]:d" the index of the colon
    // after "]" is returned.
    if (c == '@' && i + 1 < argument.size() && argument[i + 1] == '[') bracket = true;
    else if (c == ']' && bracket && i + 1 < argument.size() && argument[i + 1] == ':') return i + 1;
    else if (c == ':' && !bracket) return i;
    else if (c == '/') return std::string::npos;
  }
  return std::string::npos;
}

[[noreturn]] void BadAddress(const std::string& argument) {
  RaiseError("TScpSession::PrepareHostConfig. Bad remote address. |%s|", argument.c_str());
}

}  // namespace

bool LooksRemote(const std::string& argument) { return HostColon(argument) != std::string::npos; }

TRemoteAddress ParseRemoteAddress(const std::string& argument) {
  const size_t colon = HostColon(argument);
  const std::string hostPart = colon == std::string::npos ? argument : argument.substr(0, colon);
  TRemoteAddress result;
  if (colon != std::string::npos) result.path = argument.substr(colon + 1);
  // A user name may hold "@"; a host never does.
  const size_t at = hostPart.find_last_of('@', hostPart.find('['));
  if (at != std::string::npos) result.user = hostPart.substr(0, at);
  result.host = at == std::string::npos ? hostPart : hostPart.substr(at + 1);
  if (!result.host.empty() && result.host[0] == '[') {
    // "[]" and an unclosed "[::1" are rejected; "[::1]" becomes "::1".
    if (result.host.size() < 3 || result.host.back() != ']') BadAddress(argument);
    result.host = result.host.substr(1, result.host.size() - 2);
  } else if (result.host.find_first_of("[]") != std::string::npos) {
    BadAddress(argument);
  }
  if (result.host.empty() || (at != std::string::npos && result.user.empty())) BadAddress(argument);
  const size_t slash = result.path.find_last_of('/');
  result.directory = slash == std::string::npos ? std::string("./") : result.path.substr(0, slash + 1);
  result.name = slash == std::string::npos ? result.path : result.path.substr(slash + 1);
  return result;
}

}  // namespace talvine
