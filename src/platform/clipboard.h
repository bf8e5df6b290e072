// The process-wide clipboard. Text is kept in UTF-8 (whole characters of
// any script); users that work in the console code page convert it. A copy
// is also offered to whoever shows it outside the program (the terminal's
// clipboard through OSC 52).
#pragma once

#include <functional>
#include <string>

namespace talvine {

void SetClipboardText(const std::string& text);
std::string ClipboardText();
// Called with every copied text (under no lock of the clipboard).
void SetClipboardSink(std::function<void(const std::string&)> sink);

}  // namespace talvine
