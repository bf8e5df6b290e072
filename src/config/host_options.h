// The option tables of THostConfig: one per value type, in the order the
// writer emits them. Internal to the configuration code.
#pragma once

#include <span>
#include <string>

#include "config/host_config.h"

namespace talvine {

struct TEnumNames {
  const char* type;  // quoted in error messages
  std::span<const char* const> names;
};

struct TBoolOption {
  bool written;
  const char* name;
  bool THostConfig::*field;
  const char* help;
};

struct TIntOption {
  bool written;
  const char* name;
  int THostConfig::*field;
  const char* help;
};

// Exactly one way of storing: a plain text, an enumeration, or a setter and
// getter pair for options that parse more.
struct TStringOption {
  bool written;
  const char* name;
  const char* help;
  std::string THostConfig::*text = nullptr;
  bool path = false;                   // with `text`: "~/" is the user's home
  const TEnumNames* names = nullptr;  // with `number`
  bool recode_table = false;           // with `number`: a table of the global list
  int THostConfig::*number = nullptr;
  void (THostConfig::*set)(const std::string&) = nullptr;
  std::string (THostConfig::*get)() const = nullptr;
};

struct THostOptions {
  static std::span<const TBoolOption> Bools();
  static std::span<const TIntOption> Ints();
  static std::span<const TStringOption> Strings();

  static void Set(const TStringOption& option, THostConfig& host, const std::string& value);
  static std::string Get(const TStringOption& option, const THostConfig& host);

  // Enumerations shared with the setters.
  static const TEnumNames& ProtocolNames();
};

// Number of an enumeration name (case-insensitive); raises
// CFG_ERROR_UNKNOWN_SET_NAME.
int LookUpEnumName(const TEnumNames& names, const std::string& text);
// Name of an enumeration number; raises CFG_ERROR_UNKNOWN_GET_NAME.
std::string EnumName(const TEnumNames& names, int number);

}  // namespace talvine
