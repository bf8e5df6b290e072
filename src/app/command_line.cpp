/*
 * Helpers that read the argument list: they zero "-pw" values in argv, fold "--x" into "-x", spot
 * help and "-nologo" switches, find arguments by exact word or prefix, and gather host names.
 */
#include "app/command_line.h"

#include <string.h>

#include <array>

namespace talvine {

void HideCommandLinePasswords(int argc, char** argv) {
  // The bound i + 1 < argc skips a "-pw" that stands last and has no value; explicit_bzero zeroes
  // the value's bytes in place, so argv keeps its slots but the value reads as an empty string.
  for (int i = 1; i + 1 < argc; ++i)
    if (strcmp(argv[i], "-pw") == 0 || strcmp(argv[i], "--pw") == 0) explicit_bzero(argv[i + 1], strlen(argv[i + 1]));
}

void NormaliseArguments(TArguments& args) {
  // Only one dash is dropped, so "--" alone becomes "-" and "---x" becomes "--x".
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i].size() > 1 && args[i].compare(0, 2, "--") == 0) args[i].erase(0, 1);
}

bool IsHelpSwitch(const std::string& arg) {
  // Matches are exact and case-sensitive, so "/H" or "-Help" is not a help switch.
  static const std::array<const char*, 9> kSwitches = {"/?", "/h", "/help", "-?", "-h",
                                                       "-help", "--?", "--h", "--help"};
  for (const char* s : kSwitches)
    if (arg == s) return true;
  return false;
}

bool WantsHelp(const TArguments& args) {
  for (size_t i = 1; i < args.size(); ++i)
    if (IsHelpSwitch(args[i])) return true;
  return false;
}

bool WantsNoLogo(const TArguments& args) { return FindArgument(args, "-nologo", 0) >= 0; }

int FindArgument(const TArguments& args, const std::string& word, size_t first) {
  for (size_t i = first; i < args.size(); ++i)
    if (args[i] == word) return static_cast<int>(i);
  return -1;
}

int FindArgumentPrefix(const TArguments& args, const std::string& prefix) {
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> HostArguments(const TArguments& args) {
  std::vector<std::string> hosts;
  for (size_t i = 1; i < args.size(); ++i)
    if (!args[i].empty() && args[i][0] != '-') hosts.push_back(args[i]);
  return hosts;
}

}  // namespace talvine
