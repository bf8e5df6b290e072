/*
 * Tests the catalogue text parser, the lookups that read a loaded catalogue, and the catalogue
 * built into the program. ParseCatalogue turns text into a TCatalogue map that is read through at,
 * count and iteration. LoadCatalogueText installs the catalogue that MessageText, HelpText and
 * WrappedMessageText read. SetMessageWidth sets a width those calls share, so a test that changes
 * it sets 80 again before it ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "foundation/catalogue.h"
#include "foundation/catalogue_format.h"
#include "foundation/exception.h"

namespace talvine {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CatalogueFormatTest, LineForms) {
  // Lines starting with # and empty lines are skipped. A line splits at its first '=', so EQUALS
  // keeps "a = b". A trailing carriage return is dropped, and for a repeated key the first value
  // stays.
  const TCatalogue c = ParseCatalogue(
      "# a comment = not a line\n"
      "\n"
      "PLAIN = text\n"
      "TIGHT= lost last key letter\n"
      "QUOTED = \"  two blanks  \"\n"
      "TAB = a\\tb\n"
      "BREAKS = one\\r\\ntwo\\n\n"
      "QUOTE = say \\\"hi\\\"\n"
      "CR = carriage\r\n"
      "EQUALS = a = b\n"
      "PLAIN = second text is ignored\n"
      "   SPACED   =   trimmed   \n"
      "LAST = no final line feed");
  EXPECT_EQ(c.at("PLAIN"), "text");
  EXPECT_EQ(c.count("TIGHT"), 0u);
  // With no blank before '=', one byte is still cut from the end of the key, so TIGHT is stored as
  // TIGH.
  EXPECT_EQ(c.at("TIGH"), "lost last key letter");
  EXPECT_EQ(c.at("QUOTED"), "  two blanks  ");
  EXPECT_EQ(c.at("TAB"), "a\tb");
  EXPECT_EQ(c.at("BREAKS"), "one\r\ntwo\n");
  // Quotes at the ends go before the escapes are replaced.
  EXPECT_EQ(c.at("QUOTE"), "say \"hi\\");
  EXPECT_EQ(c.at("CR"), "carriage");
  EXPECT_EQ(c.at("EQUALS"), "a = b");
  EXPECT_EQ(c.at("SPACED"), "trimmed");
  EXPECT_EQ(c.at("LAST"), "no final line feed");
}

TEST(CatalogueFormatTest, LineWithoutEqualsIsAnError) {
  try {
    ParseCatalogue("GOOD = x\nno equals sign here\r\n");
    FAIL();
  } catch (const TException& e) {
    // The message shows the bad line between bars without its carriage return; the good line
    // before it does not stop the error.
    EXPECT_EQ(e.text, "Bad line in language file: |no equals sign here|.");
  }
}

TEST(CatalogueTest, MissingKeyShowsItsOwnName) {
  LoadCatalogueText("HELLO = hi %s\n");
  EXPECT_STREQ(MessageText("HELLO"), "hi %s");
  char key[32] = "NO_SUCH_KEY";
  // A key the catalogue lacks gives its own name as the text.
  const char* text = MessageText(key);
  key[0] = 'X';  // the result outlives the caller's buffer
  EXPECT_STREQ(text, "NO_SUCH_KEY");
}

TEST(CatalogueTest, NarrowConsolesGetHelpAsOneWrappedParagraph) {
  LoadCatalogueText("H = first\\tpart\\r\\nsecond part of a help line that is long\n");
  SetMessageWidth(80);
  EXPECT_STREQ(HelpText("H"), "first\tpart\r\nsecond part of a help line that is long");
  // At width 20 HelpText turns the tab into a blank and drops the escaped line break, then wraps:
  // "first partsecond" is 16 bytes, and adding " part" would make 21.
  SetMessageWidth(20);
  EXPECT_STREQ(HelpText("H"), "first partsecond\r\npart of a help line\r\nthat is long");
  // WrappedMessageText keeps the tab and the break and wraps only what follows the break.
  EXPECT_STREQ(WrappedMessageText("H"), "first\tpart\r\nsecond part of a\r\nhelp line that is\r\nlong");
  SetMessageWidth(80);
}

// The catalogue that ships inside the program.
class BuiltInCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { catalogue = ParseCatalogue(BuiltInCatalogue()); }
  TCatalogue catalogue;
};

TEST_F(BuiltInCatalogueTest, NumberedHelpLinesExistAndFitTheScreen) {
  struct {
    const char* pattern;
    int last;
  } families[] = {{"HELP_%02d", 22}, {"SCP_HELP_%02d", 13}, {"KEYGEN_HELP_%02d", 15}};
  for (const auto& f : families) {
    for (int i = 1; i <= f.last; ++i) {
      char key[32];
      std::snprintf(key, sizeof key, f.pattern, i);
      // ASSERT ends the test at the first missing key, before operator[] below would insert it;
      // %02d gives keys such as SCP_HELP_05.
      ASSERT_TRUE(catalogue.count(key)) << key;
      EXPECT_LT(catalogue[key].size(), 80u) << key;
      EXPECT_EQ(catalogue[key].find('%'), std::string::npos) << key;
    }
  }
}

TEST_F(BuiltInCatalogueTest, EveryFamilyHasAllItsKeys) {
  // data/message_families.txt: "PREFIX COUNT" per family; a key counts for
  // the longest listed prefix it starts with.
  std::istringstream in(ReadFile(std::filesystem::path(TALVINE_SOURCE_DIR) / "data/message_families.txt"));
  std::vector<std::pair<std::string, size_t>> families;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string prefix;
    size_t count = 0;
    // Lines without both a prefix and a count are skipped.
    if (fields >> prefix >> count) families.emplace_back(prefix, count);
  }
  ASSERT_FALSE(families.empty());
  for (const auto& [prefix, count] : families) {
    size_t found = 0;
    for (const auto& [key, text] : catalogue) {
      // rfind at position 0 is a starts-with test; a key under both A_ and A_B_ counts only for
      // A_B_.
      if (key.rfind(prefix, 0) != 0) continue;
      bool longer = false;
      for (const auto& other : families)
        longer |= other.first.size() > prefix.size() && key.rfind(other.first, 0) == 0;
      found += !longer;
    }
    // Keys beyond the listed count are allowed.
    EXPECT_GE(found, count) << prefix;
  }
}

TEST_F(BuiltInCatalogueTest, EveryTextIsAWellFormedFormat) {
  // Conversions the code passes: %s %d %u %o %x %c %ld %lu %lld %llu %f, with
  // flags, width and precision; "%%" for a percent sign.
  const std::regex conversion(R"(%[-+ #0]*(\*|[0-9]+)?(\.(\*|[0-9]+))?(hh|h|ll|l|z)?[sdiouxXcfeEgGp%])");
  for (const auto& [key, text] : catalogue) {
    // Each well-formed conversion is cut out, so any '%' left over marks a bad one: "%5.2f" and
    // "%%" vanish, while a lone "%" at the end stays.
    const std::string stripped = std::regex_replace(text, conversion, "");
    EXPECT_EQ(stripped.find('%'), std::string::npos) << key << ": " << text;
  }
}

TEST(CatalogueSourceTest, CodeNamesKeysOnlyThroughCheckedMacros) {
  // MSG()/RAISE_MSG() fail to compile for a key the catalogue lacks; a key
  // passed to MessageText as a literal would escape that check.
  const std::regex literal_lookup(R"(MessageText\s*\(\s*")");
  // Walks every .cpp and .h file under src, at any depth.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(TALVINE_SOURCE_DIR) / "src")) {
    const auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    EXPECT_FALSE(std::regex_search(ReadFile(entry.path()), literal_lookup)) << entry.path();
  }
}

}  // namespace
}  // namespace talvine
