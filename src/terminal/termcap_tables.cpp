/*
 * Keeps the capability, key, key name and modifier mark tables as constexpr arrays, each handed
 * out as a read-only span. An output capability pairs a name with an optional default and a flag
 * for whether it takes part in matching. A standard key ties a capability name to a key code that
 * the binding key names share. A modifier mark maps a text mark to a bit mask. Static asserts pin
 * two of the counts.
 */
#include "terminal/termcap_tables.h"

namespace talvine {
namespace {

// The escape byte 27 as a literal of its own: adjacent literals are joined only after escapes are
// read, so text placed after ESC can never lengthen the hex escape.
#define ESC "\x1b"

// Defaults use the %-codes of capability values. Read as a pattern, Q2's ESC "[%d;%dm" takes ESC
// [1;31m with parameters 1 and 31. ESC [1;2;3;4;5;m fails Q5 at the ';' after the fifth number and
// falls to Q51. CI carries two defaults, one per entry. A false flag, as on ac, keeps a value out
// of matching.
constexpr TOutputCapability kOutput[] = {
    // Talvine's own names for what VT100-class terminals do and the classic
    // names cannot say; without defaults, so only entries that name them
    // change, and first, so that an entry naming one means exactly it.
    {"cm_hvp", nullptr, true},   // a second cursor address form (HVP)
    {"nw", nullptr, true},       // carriage return and line feed (NEL)
    {"align", nullptr, true},    // the screen filled with E (DECALN)
    {"cs_full", nullptr, true},  // the whole screen scrolls again
    {"tab_set", nullptr, true},  // a tab stop at the cursor's column (HTS)
    {"rep", ESC "[%db", true},
    {"ac", nullptr, false},  // a character map, never a sequence
    {"ae", nullptr, true},
    {"ae2", nullptr, true},
    {"AL", nullptr, true},
    {"al", nullptr, true},
    {"as", nullptr, true},
    {"as2", nullptr, true},
    {"cb", nullptr, true},
    {"cd", nullptr, true},
    {"ce", nullptr, true},
    {"ce_with_0", ESC "[0K", true},
    {"ch", nullptr, true},
    {"CI", ESC "[=0C", true},
    {"CI", ESC "[=C", true},
    {"cl", nullptr, true},
    {"cL", ESC "[2K", true},
    {"c0", ESC "[%dJ", true},
    {"cm", nullptr, true},
    {"cM", ESC "[%dH", true},
    {"cs", nullptr, true},
    {"cv", nullptr, true},
    {"CV", ESC "[=1C", true},
    {"DC", nullptr, true},
    {"dc", nullptr, true},
    {"DL", nullptr, true},
    {"dl", nullptr, true},
    {"DO", nullptr, true},
    {"do", nullptr, true},
    {"kd", nullptr, true},
    {"ec", ESC "[%dX", true},
    {"ei", ESC "[4l", true},
    {"fs", nullptr, true},
    {"GE", nullptr, true},
    {"GS", nullptr, true},
    {"ho", nullptr, true},
    {"IC", nullptr, true},
    {"ic", nullptr, true},
    {"im", ESC "[4h", true},
    {"ke", nullptr, true},
    {"kI", nullptr, true},
    {"ks", nullptr, true},
    {"LE", nullptr, true},
    // A backspace: the caret notation is not decoded in defaults, so it is
    // written as the byte itself; the two characters "^H" are ordinary text.
    {"le", "\b", true},
    {"kl", nullptr, true},
    {"mb", nullptr, true},
    {"md", nullptr, true},
    {"me", nullptr, true},
    {"mh", nullptr, true},
    {"mk", nullptr, true},
    {"mm", nullptr, true},
    {"mo", nullptr, true},
    {"mp", nullptr, true},
    {"mr", nullptr, true},
    {"Q0", ESC "[m", true},
    {"Q1", ESC "[%dm", true},
    {"Q01", ESC "[;%dm", true},
    {"Q2", ESC "[%d;%dm", true},
    {"Q02", ESC "[;%d;%dm", true},
    {"Q3", ESC "[%d;%d;%dm", true},
    {"Q4", ESC "[%d;%d;%d;%dm", true},
    {"Q5", ESC "[%d;%d;%d;%d;%dm", true},
    {"Q51", ESC "[%d;%d;%d;%d;%d;m", true},
    {"nd", nullptr, true},
    {"pf", ESC "[4i", true},
    {"po", ESC "[5i", true},
    {"rc", nullptr, true},
    {"RI", nullptr, true},
    {"rs", nullptr, true},
    {"sc", nullptr, true},
    {"se", nullptr, true},
    {"sf", nullptr, true},
    {"SF", nullptr, true},
    {"snd_dur", ESC "[11;%d]", true},
    {"snd_freq", ESC "[10;%d]", true},
    {"so", nullptr, true},
    {"SR", nullptr, true},
    {"sr", nullptr, true},
    {"te", nullptr, true},
    {"ti", nullptr, true},
    {"ts", nullptr, true},
    {"UP", nullptr, true},
    {"up", nullptr, true},
    {"ue", nullptr, true},
    {"us", nullptr, true},
    {"ve", nullptr, true},
    {"vi", nullptr, true},
    {"vs", nullptr, true},
    {"x0", ESC "[x", true},
    {"x2", ESC "[%d;%dx", true},
    {"VGA_cur_1", ESC "[?%dc", true},
    {"VGA_cur_2", ESC "[?%d;%dc", true},
    {"VGA_cur_3", ESC "[?%d;%d;%dc", true},
    {"xterm_mode_set", ESC "[?%dh", true},
    {"xterm_mode_reset", ESC "[?%dl", true},
    {"sqlforms_00", ESC "[=%dI", true},
    {"ignore_0", nullptr, true},
    {"ignore_1", nullptr, true},
    {"ignore_2", nullptr, true},
    {"ignore_3", nullptr, true},
    {"ignore_4", nullptr, true},
    {"ignore_5", nullptr, true},
    {"ignore_6", nullptr, true},
    {"ignore_7", nullptr, true},
    {"ignore_8", nullptr, true},
    {"ignore_9", nullptr, true},
    {"add_cursor_home", ESC "[;H", true},
};
// Ties the array to the 112 the header states: adding or removing an entry stops the build until
// both change.
static_assert(sizeof(kOutput) / sizeof(kOutput[0]) == 112);

// Each code is the one kKeyNames gives the key's VK_ name: ku 38 is VK_UP, @7 35 is VK_END, k0 121
// is VK_F10, and F1 and F2 are VK_F11 and VK_F12. Only kb has a default, the backspace byte
// written as itself.
constexpr TStandardKey kKeys[] = {
    {"kb", 8, "\b"}, {"ku", 38, nullptr}, {"kd", 40, nullptr}, {"kl", 37, nullptr},
    {"kr", 39, nullptr}, {"kP", 33, nullptr}, {"kN", 34, nullptr}, {"kh", 36, nullptr},
    {"@7", 35, nullptr}, {"kD", 46, nullptr}, {"kI", 45, nullptr}, {"k1", 112, nullptr},
    {"k2", 113, nullptr}, {"k3", 114, nullptr}, {"k4", 115, nullptr}, {"k5", 116, nullptr},
    {"k6", 117, nullptr}, {"k7", 118, nullptr}, {"k8", 119, nullptr}, {"k9", 120, nullptr},
    {"k0", 121, nullptr}, {"F1", 122, nullptr}, {"F2", 123, nullptr},
};
// The key count is pinned at 23 the same way.
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == 23);

// VK_F1 begins VK_F10, VK_F11 and VK_F12, so those three stand before it in this ordered table.
constexpr TKeyName kKeyNames[] = {
    {"VK_SPACE", 32},  {"VK_ESCAPE", 27}, {"VK_TAB", 9},     {"VK_RETURN", 13}, {"VK_BACK", 8},
    {"VK_UP", 38},     {"VK_DOWN", 40},   {"VK_LEFT", 37},   {"VK_RIGHT", 39},  {"VK_PRIOR", 33},
    {"VK_NEXT", 34},   {"VK_HOME", 36},   {"VK_END", 35},    {"VK_DELETE", 46}, {"VK_INSERT", 45},
    {"VK_F10", 121},   {"VK_F11", 122},   {"VK_F12", 123},   {"VK_F1", 112},    {"VK_F2", 113},
    {"VK_F3", 114},    {"VK_F4", 115},    {"VK_F5", 116},    {"VK_F6", 117},    {"VK_F7", 118},
    {"VK_F8", 119},    {"VK_F9", 120},
};

// Masks combine: _CC_ 0x0C is _LC_ 0x08 with _RC_ 0x04, and _AA_ 0x03 is _LA_ 0x02 with _RA_ 0x01.
constexpr TModifierMark kMarks[] = {
    {"_SS_", 0x10}, {"_LC_", 0x08}, {"_RC_", 0x04}, {"_CC_", 0x0C},
    {"_LA_", 0x02}, {"_RA_", 0x01}, {"_AA_", 0x03},
};

}  // namespace

// An array converts to a span over its static storage, so these views stay valid for the whole run
// and offer no way to change the tables.
std::span<const TOutputCapability> OutputCapabilities() { return kOutput; }
std::span<const TStandardKey> StandardKeys() { return kKeys; }
std::span<const TKeyName> BindingKeyNames() { return kKeyNames; }
std::span<const TModifierMark> ModifierMarks() { return kMarks; }

}  // namespace talvine
