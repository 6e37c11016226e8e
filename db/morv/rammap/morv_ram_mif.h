#pragma once

// The memory-initialisation file of a mapped cluster: every RAM slice built
// for the cluster names it and reads its own bit of every word. A wrong or
// partial file is a silently wrong design, so the writer checks every step
// and leaves either the whole file or nothing under its name.

#include <cstdio>
#include <string>
#include <vector>

class CDB_ATOM_NETLIST;

// Entry a of a column is the bit stored at address a.
using MORV_RAM_COLUMN = std::vector<bool>;

// Memory files take the numbers 0 up to one short of this: a name past a
// file numbered that high or higher cannot be made.
constexpr long long MORV_MIF_NUMBER_END = 1000000000000000000LL;

// The process-wide RAM counter: the least number the next file name takes.
// It starts at 0 when the library loads and never goes back.
long long morv_ram_counter();
// "db/<project>.<N>.rmp.mif" with N the counter or `floor`, whichever is
// greater; the counter moves past N. Empty, the counter left as it was,
// when N would reach MORV_MIF_NUMBER_END: the numbers ran out.
std::string morv_next_mif_file_name(const std::string& project, long long floor = 0);
// N of a name "db/<project>.<N>.rmp.mif" (also with more after it, as a
// temporary beside the file has), of any number of digits: a number of
// MORV_MIF_NUMBER_END or more answers MORV_MIF_NUMBER_END. -1 for any
// other name.
long long morv_mif_file_number(const std::string& project, const std::string& name);
// The least number past every memory file of the project in db/ (a file
// an earlier compile stored, which one of its outputs reads) and every one
// the netlist names (a file that need not be there): a name from it is
// neither of them. MORV_MIF_NUMBER_END when no number is past them all.
long long morv_first_free_mif_number(const std::string& project, const CDB_ATOM_NETLIST& netlist);

// The word at an address in unsigned decimal, column 0 its least
// significant bit; any number of columns.
std::string morv_mif_word(const std::vector<MORV_RAM_COLUMN>& columns, int address);

// The whole text to an open stream; false when a write fails. Every column
// must hold `depth` entries.
bool morv_write_mif(std::FILE* fp, int width, int depth, const std::vector<MORV_RAM_COLUMN>& columns);
// Written beside `path` and renamed onto it once complete; false (and no
// file left behind) when the folder cannot be written or a write fails.
bool morv_write_mif_file(const std::string& path, int width, int depth, const std::vector<MORV_RAM_COLUMN>& columns);
// The text held for the host to store with the outputs once the compile
// succeeded (see fio_hold_new_file), and read from there meanwhile; false
// when the file's folder cannot take a file, so that the mapping leaves the
// cluster as it is rather than fail the compile at its end.
bool morv_hold_mif_file(const std::string& path, int width, int depth, const std::vector<MORV_RAM_COLUMN>& columns);
