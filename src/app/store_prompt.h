// The store's questions and notes go to the terminal (/dev/tty), never to
// standard output, which may be a file the user is writing
// (talvine -keygen -y ... > key.pub). Without a terminal to answer from
// (answers from a pipe) they go to standard error.
#pragma once

#include <string>

#include "foundation/secret.h"

namespace talvine {

// Asks without echo; raises when the input ends first.
SshSecret AskStorePassword(const std::string& prompt);
// True only for an answer that begins with "y" or "Y"; no answer is no.
bool AskStoreYesNo(const std::string& prompt);
void TellOnTerminal(const std::string& text);

}  // namespace talvine
