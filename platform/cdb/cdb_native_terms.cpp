/*
 * Decides which term states and property-word bits each input port of each atom kind may hold in a
 * native netlist handed in from outside, and words the refusal when a term breaks that. Each
 * family maps to one bit, so a single row of k_rules can cover several families, and
 * cdb_native_term_rule finds a port's row by family bit, kind and port.
 * cdb_native_check_term_rules decodes a term's property word into a state and a set of property
 * bits, then tests them against the row of every port the term serves.
 * cdb_native_check_present_ports tests the ports that must have a term. The name helpers build the
 * reader's error messages, so their wording is what users see.
 */
#include "cdb/cdb_native_terms.h"

#include <array>
#include <bit>
#include <cstdio>

#include "cdb/cdb_atom_node.h"
#include "cdb/cdb_types.h"
#include "cut/cut_atom_util.h"

namespace {

// The families in the order of their bits.
constexpr std::array<int, 8> k_families = {CDB_FAMILY_BRK,     CDB_FAMILY_ZEPLA, CDB_FAMILY_TEV,   CDB_FAMILY_MRL,
                                           CDB_FAMILY_KESTLIN, CDB_FAMILY_RZK,   CDB_FAMILY_OBRAN, CDB_FAMILY_UVO};

// A family's position in k_families becomes its bit: MRL, the fourth entry, gives 1 << 3 = 8. A
// code not in the array gives 0, which no row's families contain, so such a family matches no rule
// at all.
constexpr uint32_t bit_of(int family)
{
    for (size_t i = 0; i < k_families.size(); ++i)
        if (k_families[i] == family) return 1u << i;
    return 0;
}

// These are computed at compile time through bit_of, so reordering k_families moves every mask
// together with the rows that use them.
constexpr uint32_t BRK = bit_of(CDB_FAMILY_BRK), ZEPLA = bit_of(CDB_FAMILY_ZEPLA), TEV = bit_of(CDB_FAMILY_TEV),
                   MRL = bit_of(CDB_FAMILY_MRL), KESTLIN = bit_of(CDB_FAMILY_KESTLIN), RZK = bit_of(CDB_FAMILY_RZK),
                   OBRAN = bit_of(CDB_FAMILY_OBRAN), UVO = bit_of(CDB_FAMILY_UVO);
constexpr uint32_t ALL = BRK | ZEPLA | TEV | MRL | KESTLIN | RZK | OBRAN | UVO;
constexpr uint32_t SIX = BRK | MRL | KESTLIN | RZK | OBRAN;  // 6-input LUTs
constexpr uint32_t FOUR = ZEPLA | TEV;                       // 4-input LUTs besides UVO's cell

constexpr unsigned DRIVEN = CDB_NATIVE_DRIVEN, GND = CDB_NATIVE_GND, VCC = CDB_NATIVE_VCC, OPEN = CDB_NATIVE_OPEN,
                   ABSENT = CDB_NATIVE_ABSENT;
// ANY_STATE also admits ABSENT, and a row that admits ABSENT is skipped by
// cdb_native_check_present_ports.
constexpr unsigned CONSTANT = GND | VCC;
constexpr unsigned ANY_STATE = DRIVEN | CONSTANT | OPEN | ABSENT;
constexpr unsigned INV = CDB_NATIVE_INVERSION, GLOBAL = CDB_NATIVE_GLOBAL, DC = CDB_NATIVE_DELAY_CHAIN,
                   PROBE = CDB_NATIVE_SIGNAL_PROBE;

// clang-format off
constexpr CDB_NATIVE_TERM_RULE k_rules[] = {
    // Logic cells: LUT inputs, then the chain inputs.
    {SIX, CDB_KIND_LCELL_COMB, {DB_DATA_A, DB_DATA_B, DB_DATA_C, DB_DATA_D, DB_DATA_E, DB_DATA_F, DB_DATA_G, -1}, ANY_STATE, INV | GLOBAL | DC | PROBE},
    {SIX, CDB_KIND_LCELL_COMB, {DB_CARRY_IN, DB_SHARE_IN, -1}, ANY_STATE, INV | GLOBAL | DC | PROBE},
    {FOUR, CDB_KIND_LCELL_COMB, {DB_DATA_A, DB_DATA_B, DB_DATA_C, DB_DATA_D, -1}, ANY_STATE, INV | GLOBAL | DC | PROBE},
    {FOUR, CDB_KIND_LCELL_COMB, {DB_CARRY_IN, -1}, ANY_STATE, INV | GLOBAL | DC | PROBE},
    {MRL, CDB_KIND_HSADDER, {DB_DATA_A, DB_DATA_B, DB_DATA_C, DB_DATA_D, DB_CHAIN_IN_0, DB_CHAIN_IN_1, -1}, ANY_STATE, INV | GLOBAL | DC | PROBE},
    {UVO, CDB_KIND_UVO_LCELL, {DB_DATA_A, DB_DATA_B, DB_DATA_C, DB_DATA_D, DB_CARRY_IN, DB_CHAIN_IN_0, DB_CHAIN_IN_1, -1}, ANY_STATE, INV | GLOBAL | DC | PROBE},
    {UVO, CDB_KIND_UVO_LCELL, {DB_CLOCK, DB_CLOCK_ENABLE, DB_CLEAR, DB_SYNCH_CLEAR, DB_SYNCH_LOAD, DB_SYNCH_DATA, DB_ASYNCH_LOAD, DB_ASYNCH_DATA, DB_REG_CONTROL, DB_REG_CASCADE_IN, -1}, ANY_STATE, INV | GLOBAL | DC | PROBE},
    // Registers.
    {ALL & ~UVO, CDB_KIND_REGISTER, {DB_DATAIN, DB_CLOCK, DB_CLOCK_ENABLE, DB_CLEAR, DB_SYNCH_CLEAR, DB_SYNCH_LOAD, DB_SYNCH_DATA, DB_ASYNCH_LOAD, DB_ASYNCH_DATA, -1}, ANY_STATE, INV | GLOBAL | DC | PROBE},
    // Pins, clock buffers and blocks.
    {ALL, CDB_KIND_IO, {DB_DATAIN, -1}, ANY_STATE, INV | GLOBAL | DC | PROBE},
    {ALL, CDB_KIND_CLKBUF, {DB_CLKBUF_IN, DB_CLOCK_ENABLE, -1}, ANY_STATE, INV | GLOBAL | DC | PROBE},
    {ALL, CDB_KIND_RAM, {DB_RAM_CLK0, DB_RAM_CLK1, DB_RAM_ENA0, DB_RAM_ENA1, DB_RAM_CLR0, DB_RAM_CLR1, DB_RAM_CLK0_ENA, DB_RAM_PORTA_WE, DB_RAM_PORTA_RE, DB_RAM_PORTB_WE, DB_RAM_PORTB_RE, DB_RAM_PORTA_DATAIN, DB_RAM_PORTB_DATAIN, DB_RAM_DATAIN_2, DB_RAM_PORTA_ADDRESS, DB_RAM_PORTB_ADDRESS}, ANY_STATE, INV | GLOBAL | DC | PROBE},
    {ALL, CDB_KIND_MAC_MULT, {DB_DATA_A, DB_DATA_B, DB_MAC_SCANIN_A, DB_MAC_SCANIN_B, DB_CLOCK, DB_CLOCK_ENABLE, DB_CLEAR, -1}, ANY_STATE, INV | GLOBAL | DC | PROBE},
    {ALL, CDB_KIND_MAC_OUT, {DB_DATA_A, DB_DATA_B, DB_DATA_C, DB_DATA_D, DB_CLOCK, DB_CLOCK_ENABLE, DB_CLEAR, -1}, ANY_STATE, INV | GLOBAL | DC | PROBE},
};
// clang-format on

// Property-word bits (cdb_atom_terms.h): the state, the inversion, the
// port polarity, the global field, the delay chain, the port index and
// the signal probe; the top three bits are no property.
constexpr uint32_t P_STATE = 0x3, P_INVERT = 0x4, P_GLOBAL = 0x1f0, P_DC = 0x200 | 0x4000000 | 0x8000000,
                   P_PROBE = 0x10000000, P_UNUSED = 0xe0000000;

// The low two bits of the word give the state: 1 is driven, 2 is GND, 3 is VCC and 0 is open. A
// word of 0x6 reads as tied to GND with the inversion bit set. A term never reads as ABSENT here,
// because absence means that no term exists.
unsigned state_of(const CDB_ATOM_ITERM* term)
{
    switch (term->get_property_word() & P_STATE) {
    case 1: return CDB_NATIVE_DRIVEN;
    case 2: return CDB_NATIVE_GND;
    case 3: return CDB_NATIVE_VCC;
    default: return CDB_NATIVE_OPEN;
    }
}

// Any nonzero value in the global field sets the single global bit. The delay chain counts as set
// when any of its three word bits is on or when the term has a delay-chain input index of 0 or
// more.
unsigned bits_of(const CDB_ATOM_ITERM* term)
{
    const uint32_t word = term->get_property_word();
    unsigned bits = 0;
    if (word & P_INVERT) bits |= CDB_NATIVE_INVERSION;
    if (word & P_GLOBAL) bits |= CDB_NATIVE_GLOBAL;
    if ((word & P_DC) != 0 || term->get_delay_chain_index(DB_DELAY_CHAIN_INPUT) >= 0) bits |= CDB_NATIVE_DELAY_CHAIN;
    if (word & P_PROBE) bits |= CDB_NATIVE_SIGNAL_PROBE;
    return bits;
}

// "driven, tied to GND or open": the states of a mask in words.
std::string states_text(unsigned states)
{
    std::string text;
    // Walks the state bits from lowest to highest and counts down the ones still to come. For
    // DRIVEN|GND|OPEN, left goes 3, 2, 1, 0 and the text reads "driven, tied to GND or open". One
    // state gives its name alone, and no state gives an empty text.
    int left = std::popcount(states);
    for (unsigned s = 1; s < (1u << CDB_NATIVE_TERM_STATES); s <<= 1) {
        if (!(states & s)) continue;
        text += cdb_native_state_name(s);
        --left;
        text += left > 1 ? ", " : left == 1 ? " or " : "";
    }
    return text;
}

// This is the head of every refusal that names a port type rather than a term index: the top-bit,
// state and property-bit messages all start with it.
std::string port_text(const CDB_ATOM_NODE* node, int port)
{
    return "input of port type " + std::to_string(port) + " (" + cdb_input_port_name(port) + ") of " +
           cdb_native_atom_text(node);
}

// Where a property is in the word (the values README gives).
const char* bit_values(unsigned bit)
{
    // The default arm also answers for the signal probe, which is the one bit without a case of
    // its own.
    switch (bit) {
    case CDB_NATIVE_INVERSION: return "property bit 4";
    case CDB_NATIVE_GLOBAL: return "property bits 1f0";
    case CDB_NATIVE_DELAY_CHAIN: return "property bits 200, 4000000, 8000000 or a delay-chain index";
    default: return "property bit 10000000";
    }
}

std::string bit_refusal(const CDB_ATOM_NODE* node, int port, unsigned bit, unsigned allowed)
{
    // Lists the bits the port takes in bit order, separated by commas, so a rule allowing the
    // inversion and the delay chain reads "inversion, delay chain". An empty set reads "no
    // property bit".
    std::string takes;
    for (unsigned b = 1; b < (1u << CDB_NATIVE_TERM_BITS); b <<= 1)
        if (allowed & b) takes += std::string(takes.empty() ? "" : ", ") + cdb_native_bit_name(b);
    return port_text(node, port) + " has the " + cdb_native_bit_name(bit) + " (" + bit_values(bit) +
           "); that port of a " + cdb_native_kind_name(node->get_kind()) + " takes " +
           (takes.empty() ? "no property bit" : takes);
}

}  // namespace

std::span<const CDB_NATIVE_TERM_RULE> cdb_native_term_rules()
{
    // The RAM row fills all MAX_PORTS entries and has no negative end, so a loop over a row's
    // ports has to stop at the end of the array as well as at the first negative entry.
    return k_rules;
}

uint32_t cdb_native_family_bit(int family)
{
    // ZEPLA_B takes ZEPLA's bit, so both codes read the same rows.
    return bit_of(family == CDB_FAMILY_ZEPLA_B ? CDB_FAMILY_ZEPLA : family);
}

const CDB_NATIVE_TERM_RULE* cdb_native_term_rule(int family, int kind, int port)
{
    // Answers the first row whose families hold the bit, whose kind matches and whose ports list
    // the port before the first negative entry. A family whose bit is 0 falls through every row to
    // null.
    const uint32_t bit = cdb_native_family_bit(family);
    for (const CDB_NATIVE_TERM_RULE& rule : k_rules) {
        if (!(rule.families & bit) || rule.kind != kind) continue;
        for (int p : rule.ports) {
            if (p < 0) break;
            if (p == port) return &rule;
        }
    }
    return nullptr;
}

const char* cdb_native_state_name(unsigned state)
{
    switch (state) {
    case CDB_NATIVE_DRIVEN: return "driven";
    case CDB_NATIVE_GND: return "tied to GND";
    case CDB_NATIVE_VCC: return "tied to VCC";
    case CDB_NATIVE_OPEN: return "open";
    case CDB_NATIVE_ABSENT: return "absent";
    default: return "?";
    }
}

const char* cdb_native_bit_name(unsigned bit)
{
    switch (bit) {
    case CDB_NATIVE_INVERSION: return "inversion";
    case CDB_NATIVE_GLOBAL: return "global setting";
    case CDB_NATIVE_DELAY_CHAIN: return "delay chain";
    case CDB_NATIVE_SIGNAL_PROBE: return "signal probe";
    default: return "?";
    }
}

const char* cdb_native_kind_name(int kind)
{
    switch (kind) {
    case CDB_KIND_LCELL_COMB: return "combinational cell";
    case CDB_KIND_REGISTER: return "register";
    case CDB_KIND_HSADDER: return "shared adder";
    case CDB_KIND_UVO_LCELL: return "logic cell";
    case CDB_KIND_IO: return "pin";
    case CDB_KIND_RAM: return "RAM block";
    case CDB_KIND_CLKBUF: return "clock buffer";
    case CDB_KIND_MAC_MULT: return "multiplier";
    case CDB_KIND_MAC_OUT: return "DSP output block";
    default: return "atom";
    }
}

std::string cdb_native_atom_text(const CDB_ATOM_NODE* node)
{
    return cut_atom_label(node) + " (a " + cdb_native_kind_name(node->get_kind()) + ")";
}

std::string cdb_native_input_text(const CDB_ATOM_ITERM* term)
{
    // A term with no usage is named by DB_MAX_INPUT_PORT_TYPE, since it has no port of its own.
    const int port = term->get_usage_count() > 0 ? term->get_usage(0) : DB_MAX_INPUT_PORT_TYPE;
    return "input of port type " + std::to_string(port) + " (" + cdb_input_port_name(port) + ") index " +
           std::to_string(term->get_port_index()) + " of " + cdb_native_atom_text(term->get_my_node());
}

std::string cdb_native_check_term_rules(const CDB_ATOM_NODE* node, const CDB_ATOM_ITERM* term)
{
    const uint32_t word = term->get_property_word();
    // The bits in e0000000 are tested before any rule, so they are refused even on a port that has
    // no rule. The hex shows only those bits: a word of 0x20000001 reports "20000000".
    if (word & P_UNUSED) {
        const int port = term->get_usage_count() > 0 ? term->get_usage(0) : DB_MAX_INPUT_PORT_TYPE;
        char bits[16];
        std::snprintf(bits, sizeof bits, "%x", word & P_UNUSED);
        return port_text(node, port) + " sets property bits " + bits + ", which no term has";
    }
    // Checks every port the term serves and answers the first failure, testing the state before
    // the bits on each port.
    for (int u = 0; u < term->get_usage_count(); ++u) {
        const int port = term->get_usage(u);
        const CDB_NATIVE_TERM_RULE* rule = cdb_native_term_rule(node->get_family(), node->get_kind(), port);
        if (rule == nullptr) continue;  // a port the kind lacks: cdb_native_check_input's to say
        // The allowed states are listed without ABSENT, because a term that exists cannot be
        // absent.
        if (!(rule->states & state_of(term)))
            return port_text(node, port) + " is " + cdb_native_state_name(state_of(term)) + "; that port of a " +
                   cdb_native_kind_name(node->get_kind()) + " is " + states_text(rule->states & ~ABSENT);
        // The expression extra & (~extra + 1) keeps only the lowest set bit, so a single bit is
        // named: an extra of 0b0110 gives 0b0010, the global setting.
        const unsigned extra = bits_of(term) & ~rule->bits;
        if (extra != 0) return bit_refusal(node, port, extra & (~extra + 1), rule->bits);
    }
    return {};
}

std::string cdb_native_check_present_ports(const CDB_ATOM_NODE* node)
{
    const uint32_t bit = cdb_native_family_bit(node->get_family());
    for (const CDB_NATIVE_TERM_RULE& rule : k_rules) {
        // Only rows whose states exclude ABSENT are checked. Every port such a row lists must have
        // a term of that type on the node, and the first one missing is reported.
        if (!(rule.families & bit) || rule.kind != node->get_kind() || (rule.states & ABSENT)) continue;
        for (int port : rule.ports) {
            if (port < 0) break;
            if (node->get_input_term_by_type(port) == nullptr)
                return cdb_native_atom_text(node) + " has no input of port type " + std::to_string(port) + " (" +
                       cdb_input_port_name(port) + "); that port of a " + cdb_native_kind_name(node->get_kind()) +
                       " is never absent";
        }
    }
    return {};
}
