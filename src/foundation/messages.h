// Checked access to catalogue texts. Code names a key as an identifier:
// MSG(TCP_DNS) yields its text, RAISE_MSG(TCP_DNS, host, text) raises it.
// Both fail to compile when the catalogue lacks the key, and RAISE_MSG and
// CHECK_MSG_ARGS fail to compile when the text's placeholders do not fit the
// values passed (the catalogue's texts are known at build time).
#pragma once

#include "catalogue_formats.h"  // generated from data/TAEng.lng
#include "foundation/catalogue.h"
#include "foundation/exception.h"

namespace talvine {
// Only ever named in unevaluated context: lets the compiler check a
// catalogue text against the values passed with it.
void CheckMessageFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace talvine

#define CHECK_MSG_ARGS(KEY, ...) \
  static_cast<void>(sizeof((::talvine::CheckMessageFormat(TA_MESSAGE_##KEY __VA_OPT__(, ) __VA_ARGS__), 0)))

#define MSG(KEY) (static_cast<void>(sizeof(TA_MESSAGE_##KEY)), ::talvine::MessageText(#KEY))

#define RAISE_MSG(KEY, ...) \
  (CHECK_MSG_ARGS(KEY __VA_OPT__(, ) __VA_ARGS__), ::talvine::RaiseError(::talvine::MessageText(#KEY) __VA_OPT__(, ) __VA_ARGS__))

// The formatted text of KEY as a string, checked like RAISE_MSG.
#define FORMAT_MSG(KEY, ...) \
  (CHECK_MSG_ARGS(KEY __VA_OPT__(, ) __VA_ARGS__), ::talvine::FormatText(::talvine::MessageText(#KEY) __VA_OPT__(, ) __VA_ARGS__))
