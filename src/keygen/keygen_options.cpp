/*
 * Turns the key tool's argument vector into KeygenOptions using POSIX getopt. The arguments are
 * copied into writable strings for getopt and wiped by a scope guard on every return, since -P and
 * -N carry pass-phrases. -f names are resolved against the start directory or the configured key
 * directory. -b, -m and -E values are checked as they are read. A later option overwrites an
 * earlier one, and an unknown option stops the scan with kUsage.
 */
#include "keygen/keygen_options.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "config/config_text.h"
#include "config/global_config.h"
#include "foundation/messages.h"
#include "platform/home.h"

namespace talvine {

namespace {

// -f arguments longer than this are refused before any path work.
constexpr size_t kMaxFileName = 1024;

// Parses a whole decimal number; 0 (no key has that size) for anything else.
int ParseBits(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // Examples: "2048" gives 2048, while "2k", "", "-5" and "70000" give 0, which BitsForType then
  // rejects.
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65536) return 0;
  return static_cast<int>(value);
}

// A bare name lives in the key directory; a path is the user's own.
std::string KeyFilePath(const std::string& typed, const std::string& startDirectory) {
  // A bare name like "id" is joined to the key directory. "keys/id" goes through AbsolutePath only
  // when a start directory is known; without one, even a name with a slash is joined to the key
  // directory.
  const std::string name = ExpandUserHome(typed);
  if (name.find('/') != std::string::npos && !startDirectory.empty()) return AbsolutePath(name, startDirectory);
  return JoinWithDirectory(GlobalConfig().DefaultHost().KeyDirectory(), name);
}

}  // namespace

KeygenParse KeygenParseOptions(const std::vector<std::string>& arguments, const std::string& startDirectory,
                               KeygenOptions* o) {
  // getopt wants writable strings; the copies are wiped since -P and -N
  // carry pass-phrases.
  std::vector<std::string> copies(arguments);
  std::vector<char*> argv;
  // The pointers point into `copies`, which must stay alive and unresized while getopt runs.
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The destructor runs on every return, the early kFailed and -R returns included.
  struct WipeCopies {
    std::vector<std::string>& copies;
    ~WipeCopies() {
      for (std::string& a : copies) WipeSecretText(a);
    }
  } wipe{copies};

  optind = 0;  // a full restart of GNU getopt's scan
  // getopt prints its own message on standard error for an unknown option or a missing argument.
  opterr = 1;
  KeygenParse result = KeygenParse::kOk;
  int c;
  // Letters followed by a colon take an argument, which getopt puts in optarg.
  while ((c = getopt(static_cast<int>(copies.size()), argv.data(), "deiqpclBRxXyb:f:u:t:P:N:C:m:E:")) != -1) {
    switch (c) {
      case 'b':
        o->bits = ParseBits(optarg);
        break;
      case 't': o->typeName = optarg; break;
      // -d is shorthand for -t dsa; whichever of the two comes later wins.
      case 'd': o->typeName = "dsa"; break;
      case 'f':
        if (std::strlen(optarg) > kMaxFileName) {
          std::fputs(MSG(KEYGEN_ERROR_FILENAME_TOO_LONG), stdout);
          return KeygenParse::kFailed;
        }
        o->file = KeyFilePath(optarg, startDirectory);
        break;
      case 'u': o->user = optarg; break;
      case 'C':
        o->comment = optarg;
        o->hasComment = true;
        break;
      case 'P':
        o->passphrase.Assign(optarg);
        o->hasPassphrase = true;
        break;
      case 'N':
        o->newPassphrase.Assign(optarg);
        o->hasNewPassphrase = true;
        break;
      case 'm':
        if (std::strcmp(optarg, "openssh") == 0 || std::strcmp(optarg, "OpenSSH") == 0) {
          o->format = KeygenFormat::kOpenSsh;
        } else if (std::strcmp(optarg, "pem") == 0 || std::strcmp(optarg, "PEM") == 0) {
          o->format = KeygenFormat::kClassic;
        } else {
          std::fprintf(stderr, "unknown key format %s\n", optarg);
          return KeygenParse::kFailed;
        }
        break;
      case 'E':
        // MD5 stays the default; OpenSSH's users know the SHA256 form.
        if (strcasecmp(optarg, "sha256") == 0) {
          o->sha256 = true;
        } else if (strcasecmp(optarg, "md5") == 0) {
          o->sha256 = false;
        } else {
          std::fprintf(stderr, "unknown fingerprint hash %s (md5 or sha256)\n", optarg);
          return KeygenParse::kFailed;
        }
        break;
      case 'q': o->quiet = true; break;
      case 'l': o->fingerprint = true; break;
      // -B turns on fingerprint mode, so -l is not needed with it.
      case 'B':
        o->fingerprint = true;
        o->bubbleBabble = true;
        break;
      case 'p': o->changePassphrase = true; break;
      case 'c': o->changeComment = true; break;
      case 'e':
      case 'x': o->exportKey = true; break;
      case 'i':
      case 'X': o->importKey = true; break;
      case 'y': o->printPublic = true; break;
      // -R returns at once, leaving any later arguments unread.
      case 'R': o->exitAtOnce = true; return KeygenParse::kOk;
      // getopt returns '?' for an unknown option or a missing argument; kUsage then ends the loop
      // at the check below.
      default: result = KeygenParse::kUsage; break;
    }
    if (result != KeygenParse::kOk) break;
  }
  return result;
}

}  // namespace talvine
