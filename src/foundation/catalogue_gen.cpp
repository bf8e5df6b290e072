// Build tool: embeds data/TAEng.lng into the program and writes one macro per
// key with its text, so that messages.h can check keys and placeholders at
// compile time. A malformed catalogue stops the build.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "foundation/catalogue_format.h"
#include "foundation/exception.h"

namespace {

std::string CLiteral(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '?': out += "\\?"; break;  // no trigraphs
      default:
        if (c < 0x20 || c >= 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

bool IsIdentifier(const std::string& key) {
  if (key.empty() || std::isdigit(static_cast<unsigned char>(key[0]))) return false;
  for (unsigned char c : key)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: catalogue_gen CATALOGUE OUT_HEADER OUT_SOURCE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "catalogue_gen: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();

  talvine::TCatalogue catalogue;
  try {
    catalogue = talvine::ParseCatalogue(text);
  } catch (const talvine::TException& e) {
    std::cerr << argv[1] << ": " << e.text << "\n";
    return 1;
  }

  std::ofstream header(argv[2], std::ios::binary);
  header << "// Generated from the message catalogue; do not edit.\n#pragma once\n";
  for (const auto& [key, value] : catalogue)
    if (IsIdentifier(key)) header << "#define TA_MESSAGE_" << key << ' ' << CLiteral(value) << '\n';

  std::ofstream source(argv[3], std::ios::binary);
  source << "// Generated from the message catalogue; do not edit.\n"
            "#include \"foundation/catalogue.h\"\n"
            "namespace talvine {\nnamespace {\nconst char kCatalogue[] = {\n";
  for (size_t i = 0; i < text.size(); ++i)
    source << static_cast<int>(static_cast<signed char>(text[i])) << (i % 24 == 23 ? ",\n" : ",");
  source << "0};\n}  // namespace\n"
            "std::string_view BuiltInCatalogue() { return std::string_view(kCatalogue, sizeof kCatalogue - 1); }\n"
            "}  // namespace talvine\n";
  return header && source ? 0 : 1;
}
