// Where ZModem files come from and go to. A received file lands in
// ZMODEM_DOWNLOAD, else in the directory Talvine was started in (as rz
// does), and never in the program home or a folder of it, where Talvine
// keeps its configuration, keys and known hosts. A file to send may be
// named relative to the directory Talvine was started in.
#pragma once

#include <string>

namespace talvine {

struct TZModemDownload {
  std::string directory;  // absolute, with symbolic links resolved
  std::string refusal;    // when not empty: why nothing is received, in words
};

// `configured` is the host's ZMODEM_DOWNLOAD ("~/" stands for $HOME).
TZModemDownload ChooseZModemDownload(const std::string& configured);

// The path typed at Alt+Z's prompt, made absolute.
std::string ZModemUploadPath(const std::string& typed);

}  // namespace talvine
