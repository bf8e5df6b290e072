// The text of a cell: how many columns a character takes, and characters
// with combining marks. A cell holds one char32_t; a character with marks
// is kept once in a process-wide table and the cell holds its cluster code.
#pragma once

#include <cstdint>
#include <string>

namespace talvine {

// Columns a character takes on the terminal, as the C library's wcwidth
// reports it under a UTF-8 locale: 0 for combining marks, 2 for East Asian
// wide characters, 1 for the rest (also for what wcwidth calls unprintable).
int CellWidth(char32_t c);

// Above every code point (21 bits), within the 22 bits a cell keeps.
constexpr char32_t kClusterBit = 0x200000u;
inline bool IsCluster(char32_t c) { return (c & kClusterBit) != 0; }

// The cell character `base` with `mark` joined to it. The table is
// bounded: once full, marks that form new clusters are dropped.
char32_t JoinMark(char32_t base, char32_t mark);
// The base character of a cell character (itself when it is no cluster).
char32_t BaseOf(char32_t c);
// Appends the UTF-8 form of a cell character, marks included.
void AppendCellUtf8(std::string& out, char32_t c);

}  // namespace talvine
