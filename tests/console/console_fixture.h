// A memory console with one allocated, active screen of a small size.
#pragma once

#include <gtest/gtest.h>

#include "console/memory_console.h"
#include "foundation/catalogue.h"
#include "foundation/exception.h"

namespace talvine {

class ConsoleTest : public ::testing::Test {
 protected:
  explicit ConsoleTest(int columns = 10, int rows = 5) : console(columns, rows) {
    LoadCatalogue("TAEng.lng");
    index = console.AllocScreen();
  }
  TConsoleScreen& screen() { return console.Screen(index); }
  void Activate() {
    console.ActivateScreen(index);
    console.Clear();
  }
  std::string Row(int y) { return screen().RowText(y); }

  TMemoryConsole console;
  int index;
};

}  // namespace talvine
