// Character recoding tables: 128 bytes that map either the upper half
// (byte 128 + i, "high" use) or the lower half (byte i, "low" use).
#pragma once

#include <string>
#include <vector>

namespace talvine {

// Fixed 192-byte layout that the configuration reader and writer rely on.
struct TRecodeTable {
  char name[64];               // NUL-terminated, at most 63 characters
  unsigned char table[128];    // entry i replaces byte 128 + i (or byte i)
};
static_assert(sizeof(TRecodeTable) == 192);

// Positions of the built-in tables in every table list.
enum TRecodeTableIndex {
  kRecodeNull = 0,       // identity
  kRecodeKoi8rAlt = 1,   // KOI8-R to code page 866, the default incoming table
  kRecodeAltKoi8r = 2,   // code page 866 to KOI8-R, the default outgoing table
  kRecodeNullLow = 3,    // identity as a low table
  kRecodeWinAlt = 4,     // code page 1251 to 866
  kRecodeAltWin = 5,     // code page 866 to 1251
};

// The six built-in tables in their fixed order.
std::vector<TRecodeTable> BuiltInRecodeTables();

// Position of the table named exactly `name`; raises CFG_ERROR_TABLE_NOT_FOUND.
int FindTable(const std::vector<TRecodeTable>& tables, const std::string& name);

// High-only recoding: bytes below 128 pass unchanged.
unsigned char RecodeHigh(const TRecodeTable& high, unsigned char b);
// Full recoding of a received byte: a high result below 128 goes on through
// the low table.
unsigned char RecodeIncoming(const TRecodeTable& high, const TRecodeTable& low, unsigned char b);
// Full recoding of a typed byte: a low result from 128 up goes on through the
// high table.
unsigned char RecodeOutgoing(const TRecodeTable& high, const TRecodeTable& low, unsigned char b);

}  // namespace talvine
