#pragma once
// What an input term of each atom kind may hold in a native netlist handed
// in from outside: per family, kind and input port, the term states and
// the bits of the property word. It is what morv-fit itself writes (the
// BLIF reader, the algorithms' edits, the bundled designs) and what every
// algorithm honours; the reader refuses anything else at its line.
// README's table of the native form says the same, and a test keeps the
// two equal.

#include <cstdint>
#include <span>
#include <string>

class CDB_ATOM_ITERM;
class CDB_ATOM_NODE;

// A term's state: driven by an output, tied to the physical GND or VCC,
// present but unconnected, or no term of the port at all.
enum CDB_NATIVE_TERM_STATE : unsigned
{
    CDB_NATIVE_DRIVEN = 1u << 0,
    CDB_NATIVE_GND = 1u << 1,
    CDB_NATIVE_VCC = 1u << 2,
    CDB_NATIVE_OPEN = 1u << 3,
    CDB_NATIVE_ABSENT = 1u << 4,
};
constexpr int CDB_NATIVE_TERM_STATES = 5;

// The properties of the property word besides the state and the port
// index: the inversion (4), the global setting (1f0, any value), the delay
// chain (200, 4000000 and 8000000, and the line's delay-chain index) and
// the signal probe (10000000). The active-low bit (8) and e0000000 no term
// of any kind holds.
enum CDB_NATIVE_TERM_BIT : unsigned
{
    CDB_NATIVE_INVERSION = 1u << 0,
    CDB_NATIVE_GLOBAL = 1u << 1,
    CDB_NATIVE_DELAY_CHAIN = 1u << 2,
    CDB_NATIVE_SIGNAL_PROBE = 1u << 3,
};
constexpr int CDB_NATIVE_TERM_BITS = 4;

// One row: the ports of a kind in some families and what each holds.
struct CDB_NATIVE_TERM_RULE
{
    static constexpr int MAX_PORTS = 16;
    uint32_t families;  // cdb_native_family_bit of each
    int kind;
    int ports[MAX_PORTS];  // ends at the first negative entry
    unsigned states;       // CDB_NATIVE_TERM_STATE bits
    unsigned bits;         // CDB_NATIVE_TERM_BIT bits
};

// Every row; no (family, kind, port) is in two.
std::span<const CDB_NATIVE_TERM_RULE> cdb_native_term_rules();
// The bit of a family code in a row's families (ZEPLA's second code is
// ZEPLA's); 0 for a code the table has no rows of.
uint32_t cdb_native_family_bit(int family);
// The rule of the kind's port in the family, or null for a port the kind
// has not got.
const CDB_NATIVE_TERM_RULE* cdb_native_term_rule(int family, int kind, int port);

// The names README's table gives a state, a bit and an atom kind.
const char* cdb_native_state_name(unsigned state);
const char* cdb_native_bit_name(unsigned bit);
const char* cdb_native_kind_name(int kind);
// "atom ID 'name' (a KIND)", as the reader's messages name an atom.
std::string cdb_native_atom_text(const CDB_ATOM_NODE* node);
// "input of port type P (name) index I of atom ID 'name' (a KIND)": a term
// by its first port and its index, as the reader's messages name one.
std::string cdb_native_input_text(const CDB_ATOM_ITERM* term);

// An input term against its node's rules (every usage of it); an empty
// text when each port takes its state and bits.
std::string cdb_native_check_term_rules(const CDB_ATOM_NODE* node, const CDB_ATOM_ITERM* term);
// A port of the node that may not be absent and has no term; empty when
// none.
std::string cdb_native_check_present_ports(const CDB_ATOM_NODE* node);
