// The key tool's questions: answers are read from standard input, without
// echo when it is a terminal and the answer is a pass-phrase.
#pragma once

#include <cstdio>
#include <string>

#include "foundation/secret.h"

namespace talvine {

// Prints `prompt` on standard output (or `shownOn`) and reads one line (its
// end removed). End of input raises.
std::string KeygenReadLine(const std::string& prompt, FILE* shownOn = stdout);
SshSecret KeygenReadSecret(const std::string& prompt, FILE* shownOn = stdout);

// A new pass-phrase must be empty, or at least 5 characters and not only
// letters; a refused one is said why on standard output.
bool KeygenPassphraseAcceptable(const std::string& passphrase);

// Asks for a new pass-phrase until one is acceptable and typed the same
// twice. `secondTime` asks with the text of a later round.
SshSecret KeygenAskNewPassphrase(bool secondTime);

}  // namespace talvine
