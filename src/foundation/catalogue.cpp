/*
 * Holds the process's one catalogue and answers lookups from it. Each load replaces the whole map,
 * and both wrapped lookups share g_wrapped, so each wrapped result is overwritten by the next.
 */
#include "foundation/catalogue.h"

#include <mutex>
#include <set>
#include <string>

#include "foundation/catalogue_format.h"
#include "foundation/exception.h"

namespace talvine {

namespace {

TCatalogue g_catalogue;
std::string g_wrapped;

const char* MissingKey(const char* key) {
  // A missing key shows itself; keep a copy so the pointer outlives the caller's buffer.
  static std::mutex lock;
  static std::set<std::string> missing;
  std::lock_guard<std::mutex> guard(lock);
  // Each distinct missing key is stored once in a set, whose elements keep their addresses, so the
  // returned pointer stays valid for the rest of the process.
  return missing.insert(key).first->c_str();
}

}  // namespace

void LoadCatalogue(const char* /*name*/) { g_catalogue = ParseCatalogue(BuiltInCatalogue()); }

void LoadCatalogueText(std::string_view text) { g_catalogue = ParseCatalogue(text); }

const char* MessageText(const char* key) {
  const auto it = g_catalogue.find(key);
  return it == g_catalogue.end() ? MissingKey(key) : it->second.c_str();
}

const char* HelpText(const char* key) {
  if (MessageWidth() > 79) return MessageText(key);
  std::string text;
  for (const char* p = MessageText(key); *p; ++p) {
    // Line breaks are dropped and tabs become blanks, so WrapText sees a single paragraph.
    if (*p == '\r' || *p == '\n') continue;
    text += *p == '\t' ? ' ' : *p;
  }
  g_wrapped = WrapText(text, MessageWidth());
  return g_wrapped.c_str();
}

const char* WrappedMessageText(const char* key) {
  g_wrapped = WrapText(MessageText(key), MessageWidth());
  return g_wrapped.c_str();
}

}  // namespace talvine
