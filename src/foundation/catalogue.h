// The message catalogue: every user-visible text, looked up by an upper-case
// key. Loaded once at start-up from the copy built into the program.
#pragma once

#include <string_view>

namespace talvine {

// Parses the built-in catalogue; `name` is kept for the log of what was asked
// for and opens no file. Raises TException on a bad line.
void LoadCatalogue(const char* name);
// Installs a catalogue from text instead of the built-in one (tests).
void LoadCatalogueText(std::string_view text);

// The text stored for `key`, or the key itself when the catalogue lacks it.
// The result stays valid for the life of the process.
const char* MessageText(const char* key);

// For widths of 80 and more the same as MessageText; for narrower consoles
// the text as one paragraph wrapped to the message width. The result is valid
// until the next wrapped lookup.
const char* HelpText(const char* key);
// The text always wrapped to the message width; valid until the next
// wrapped lookup.
const char* WrappedMessageText(const char* key);

// The catalogue as compiled into the program.
std::string_view BuiltInCatalogue();

}  // namespace talvine
