// The key tool's command line, parsed with getopt's rules.
#pragma once

#include <string>
#include <vector>

#include "foundation/secret.h"
#include "keygen/keygen_files.h"

namespace talvine {

struct KeygenOptions {
  int bits = -1;  // -1: the type's default
  std::string typeName = "rsa1";
  std::string file;
  std::string user;
  std::string comment;
  bool hasComment = false;
  SshSecret passphrase;  // -P
  bool hasPassphrase = false;
  SshSecret newPassphrase;  // -N
  bool hasNewPassphrase = false;
  KeygenFormat format = KeygenFormat::kClassic;
  bool sha256 = false;  // -E sha256: fingerprints in OpenSSH's SHA256 form
  bool quiet = false, fingerprint = false, bubbleBabble = false, changePassphrase = false, changeComment = false,
       exportKey = false, importKey = false, printPublic = false, exitAtOnce = false;
};

enum class KeygenParse { kOk, kUsage, kFailed };

// The option diagnostics go to standard error; kUsage asks for the usage.
KeygenParse KeygenParseOptions(const std::vector<std::string>& arguments, const std::string& startDirectory,
                               KeygenOptions* options);

}  // namespace talvine
