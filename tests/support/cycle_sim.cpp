/*
 * Simulates an atom netlist cycle by cycle in two-valued logic, and runs two netlists side by side
 * on shared random inputs. The CYCLE_SIM constructor gives every node output a slot and turns
 * every node input into a READ, which is either a slot or a constant where nothing drives it. It
 * then lays out each register's port reads and puts each clocked register on the rise or fall of
 * its traced clock source. Slot values are computed on demand and cached until an input or state
 * change marks them stale, and refresh clears the cache before the next read. COSIM pairs two
 * simulators by port and clock name, and cosimulate steps cycles until the first output difference
 * or an error.
 */
#include "cycle_sim.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>

#include "cdb/cdb_atom_netlist.h"
#include "io/blif_reader.h"

namespace {

// Order matters: next_state hands the first eight reads of a register to CDB_REGISTER_INPUTS field
// by field in this order.
const int k_register_ports[] = {DB_DATAIN,     DB_CLOCK_ENABLE, DB_SYNCH_CLEAR, DB_SYNCH_LOAD,
                                DB_SYNCH_DATA, DB_CLEAR,        DB_ASYNCH_LOAD, DB_ASYNCH_DATA};

// Falls back to the atom id when the node has no instance name, so every node has a printable name
// for errors and clocks.
std::string name_of(const CDB_ATOM_NODE* node)
{
    return node->get_instance_name() ? node->get_instance_name()->get_short_hpath()
                                     : "atom " + std::to_string(node->get_id());
}

// Codes used in m_value and in each block's m_value: 0 and 1 are settled bits, BLOCK_UNKNOWN is
// not yet computed since the last refresh, and BLOCK_BUSY marks a value being computed, so
// reaching it again means a combinational loop.
constexpr uint8_t BLOCK_UNKNOWN = 2;
constexpr uint8_t BLOCK_BUSY = 3;

// True only when the output has fanout and every input it feeds is a register or RAM clock. An
// output with no fanout gives false and stays a data input.
bool drives_only_clocks(const CDB_ATOM_OTERM* o)
{
    bool any = false;
    for (auto it = o->begin_iterm_fanout(); it != o->end_iterm_fanout(); ++it) {
        const CDB_ATOM_ITERM* t = *it;
        if (!t->is_used_as(DB_CLOCK) && !t->is_used_as(DB_RAM_CLK0) && !t->is_used_as(DB_RAM_CLK1)) return false;
        any = true;
    }
    return any;
}

// As the writer reads a clock: a driven net, else never clocked.
bool clocked(const CDB_ATOM_ITERM* clock)
{
    return clock != nullptr && clock->is_connected() && clock->is_driven();
}

// Either a standalone register atom or a logic cell with a register packed behind its LUT.
bool holds_register(const CDB_ATOM_NODE* node)
{
    return node->is_register() || (node->is_lcell() && node->get_output_term_by_type(DB_REG_OUT) != nullptr);
}

}  // namespace

CYCLE_SIM::CYCLE_SIM(const CDB_ATOM_NETLIST& netlist)
{
    std::vector<const CDB_ATOM_NODE*> input_pins;
    std::vector<const CDB_ATOM_ITERM*> output_terms;
    // Blocks, registers, input pins and output terms are collected in netlist order, and that
    // order fixes the indexes of m_registers, m_input_names and m_output_names.
    for (CDB_ATOM_NODE* node : netlist) {
        if (node->is_ram() || node->is_mac_mult() || node->is_mac_out()) {
            // A RAM or DSP atom is cut into gates and registers. Its state starts at 0 and its
            // gate values start unknown.
            BLOCK block;
            block.m_function = cut_block_function(node);
            block.m_state.assign(block.m_function.registers.size(), 0);
            block.m_value.assign(block.m_function.gates.size(), BLOCK_UNKNOWN);
            m_blocks.push_back(std::move(block));
        }
        if (holds_register(node)) m_registers.push_back(REGISTER{node, 0});
        if (!node->is_pin()) continue;
        // A pin that feeds only clocks is left out of the inputs. Its slot becomes CONSTANT below,
        // and it acts only through the edges set up by plan_clocks.
        if (CDB_ATOM_OTERM* o = node->get_output_term_by_type(DB_DATA_OUT); o && !drives_only_clocks(o)) {
            input_pins.push_back(node);
            m_input_names.push_back(name_of(node));
        }
        if (CDB_ATOM_ITERM* in = node->get_input_term_by_type(DB_DATAIN)) {
            output_terms.push_back(in);
            m_output_names.push_back(blif_output_port_name(name_of(node)));
        }
    }
    m_input_value.assign(input_pins.size(), 0);
    m_state.assign(m_registers.size(), 0);
    // Slots must exist before any READ is resolved, since resolve maps each driving output to its
    // slot.
    add_slots(netlist);

    std::unordered_map<const CDB_ATOM_NODE*, int> register_index, input_index;
    for (size_t i = 0; i < m_registers.size(); ++i) register_index[m_registers[i].node] = static_cast<int>(i);
    for (size_t i = 0; i < input_pins.size(); ++i) input_index[input_pins[i]] = static_cast<int>(i);
    // Only INPUT gates read the netlist. Other gates get an empty READ so that m_reads stays
    // indexed by gate number.
    for (BLOCK& b : m_blocks)
        for (const CUT_GATE& g : b.m_function.gates)
            b.m_reads.push_back(g.op == CUT_GATE_INPUT ? resolve(g.term, g.value) : READ{});
    // Block outputs are marked first, so the loop below skips them instead of planning them as
    // logic.
    for (size_t b = 0; b < m_blocks.size(); ++b)
        for (const CUT_BLOCK_OUTPUT& o : m_blocks[b].m_function.outputs) {
            SLOT& slot = m_slots[static_cast<size_t>(slot_of(o.term))];
            slot.kind = KIND::BLOCK;
            slot.index = static_cast<int>(b);
            slot.gate = o.gate;
        }
    for (SLOT& slot : m_slots) {
        if (slot.kind == KIND::BLOCK) continue;
        const CDB_ATOM_NODE* node = slot.oterm->get_my_node();
        if (node->is_pin()) {
            auto it = input_index.find(node);
            // A pin output that is not among the inputs, such as one feeding only clocks, reads as
            // the constant 0.
            slot.kind = it != input_index.end() ? KIND::INPUT : KIND::CONSTANT;
            slot.index = it != input_index.end() ? it->second : 0;
        } else {
            plan_slot(slot, register_index);
        }
    }
    // Each register then appends its own contiguous run of reads to m_reads, after the reads
    // plan_slot added.
    for (REGISTER& r : m_registers) plan_register(r);
    for (const CDB_ATOM_ITERM* t : output_terms) m_output_reads.push_back(resolve(t, 0));
    // Clock planning comes last because it follows clock inputs through the reads of buffers and
    // logic slots, and those must already be planned.
    plan_clocks();
}

// Puts every clocked register on its edge: clocks numbered in name order,
// edge 2c its rise, 2c + 1 its fall.
void CYCLE_SIM::plan_clocks()
{
    // One clocked register waiting for its edge, either a register of the netlist or one inside a
    // block.
    struct ON_EDGE
    {
        READ source;
        size_t block;  // m_blocks.size(): a register of the netlist
        size_t reg;
    };
    std::unordered_map<int, READ> traced;  // by the slot a clock input reads
    // Tracing is memoized per slot and always starts from a non-inverted read, and the input's own
    // inversion is applied afterwards by XOR. For example, a register whose clock input reads clk
    // complemented gets invert 1 and lands on clk's fall.
    auto source_of = [&](const CDB_ATOM_ITERM* t) {
        const READ read = resolve(t, 0);
        auto [it, added] = traced.emplace(read.slot, READ{});
        if (added) it->second = clock_source(READ{read.slot, 0, 0});
        return READ{it->second.slot, 0, static_cast<uint8_t>(it->second.invert ^ read.invert)};
    };
    std::vector<ON_EDGE> on;
    for (size_t r = 0; r < m_registers.size(); ++r) {
        const CDB_ATOM_ITERM* t = m_registers[r].node->get_input_term_by_type(DB_CLOCK);
        // A register whose clock is unconnected or undriven goes on no edge, so its state never
        // changes.
        if (clocked(t)) on.push_back({source_of(t), m_blocks.size(), r});
    }
    for (size_t b = 0; b < m_blocks.size(); ++b)
        for (size_t r = 0; r < m_blocks[b].m_function.registers.size(); ++r) {
            const CDB_ATOM_ITERM* t = m_blocks[b].m_function.registers[r].clock;
            if (clocked(t)) on.push_back({source_of(t), b, r});
        }
    std::vector<int> sources;
    for (const auto& [read, source] : traced) sources.push_back(source.slot);
    const std::unordered_map<int, size_t> clock_of = name_clocks(sources);
    // Index 2c is clock c's rise and 2c + 1 its fall, so a source's invert bit picks the edge
    // directly.
    m_edges.assign(2 * m_clock_names.size(), CLOCK_EDGE{});
    for (const ON_EDGE& e : on) {
        CLOCK_EDGE& edge = m_edges[2 * clock_of.at(e.source.slot) + e.source.invert];
        if (e.block == m_blocks.size()) edge.registers.push_back(e.reg);
        else edge.block_registers.emplace_back(e.block, e.reg);
    }
}

// Numbers the clocks of these source slots in the order of their names.
std::unordered_map<int, size_t> CYCLE_SIM::name_clocks(std::vector<int> sources)
{
    // Several clock inputs can trace to the same source slot, and deduplicating keeps it one
    // clock.
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    std::map<std::string, int> by_name;
    for (int slot : sources) {
        std::string name = clock_name(slot);
        // Two sources of one name (hand-built netlists) stay two clocks.
        for (int k = 2; by_name.count(name); ++k) name = clock_name(slot) + " (" + std::to_string(k) + ")";
        by_name[name] = slot;
    }
    std::unordered_map<int, size_t> clock_of;
    // std::map iterates in name order, so clocks are numbered alphabetically. Sources named clk_b
    // and clk_a get numbers 1 and 0.
    for (const auto& [name, slot] : by_name) {
        clock_of[slot] = m_clock_names.size();
        m_clock_names.push_back(name);
    }
    return clock_of;
}

// The net a clock read comes from, through clock buffers and cells passing
// one input on, with the inversions on the way.
CYCLE_SIM::READ CYCLE_SIM::clock_source(READ r) const
{
    // The step count is bounded by the number of slots, so a ring of buffers or inverters ends
    // instead of spinning. The walk stops at the first slot that is neither a clock buffer nor a
    // passing logic cell, or at a constant.
    for (size_t steps = 0; steps < m_slots.size(); ++steps) {
        const SLOT& slot = m_slots[static_cast<size_t>(r.slot)];
        READ in;
        if (slot.kind == KIND::CLKBUF) in = m_reads[slot.first_read];
        else if (slot.kind != KIND::LOGIC || !passes_one_input(slot, in)) break;
        if (in.slot < 0) break;
        // Inversions accumulate by XOR, so two inverters in a row cancel.
        r = READ{in.slot, 0, static_cast<uint8_t>(r.invert ^ in.invert)};
    }
    return r;
}

// A logic output that reads one net only (the rest constant) and follows
// it, as is or inverted: `in` is that read, its inversion taking the cell's.
bool CYCLE_SIM::passes_one_input(const SLOT& slot, READ& in) const
{
    // A logic slot's reads are contiguous from first_read, EVALUATE_INPUT_COUNT of them, as
    // plan_slot laid them out.
    const READ* reads = &m_reads[slot.first_read];
    unsigned v[CDB_ATOM_NODE::EVALUATE_INPUT_COUNT];
    int at = -1;
    for (int k = 0; k < CDB_ATOM_NODE::EVALUATE_INPUT_COUNT; ++k) {
        // A second non-constant read means the cell depends on more than one net.
        if (reads[k].slot >= 0 && at >= 0) return false;
        if (reads[k].slot >= 0) at = k;
        v[k] = reads[k].constant;
    }
    if (at < 0) return false;
    const CDB_ATOM_NODE* node = slot.oterm->get_my_node();
    // The cell is evaluated with its one variable input at 0 and then at 1, the other inputs at
    // their tied constants. A buffer gives 0 then 1 and an inverter 1 then 0. Any other result,
    // including one above 1, is rejected.
    v[at] = 0;
    const unsigned low = node->evaluate_output(slot.oterm->get_usage(), v);
    v[at] = 1;
    const unsigned high = node->evaluate_output(slot.oterm->get_usage(), v);
    if (low > 1 || high > 1 || low == high) return false;
    in = reads[at];
    // low is 1 exactly for an inverter, so it flips the read's inversion.
    in.invert ^= static_cast<uint8_t>(low);
    return true;
}

// A pin's clock is named as its input port, any other by its output's name.
std::string CYCLE_SIM::clock_name(int slot) const
{
    const CDB_ATOM_OTERM* o = m_slots[static_cast<size_t>(slot)].oterm;
    const CDB_ATOM_NODE* node = o->get_my_node();
    // A pin's clock takes its port name, and an output with no instance name falls back to its
    // node's name.
    if (node->is_pin() || o->get_instance_name() == nullptr) return name_of(node);
    return o->get_instance_name()->get_short_hpath();
}

void CYCLE_SIM::add_slots(const CDB_ATOM_NETLIST& netlist)
{
    // Every output terminal of every node gets a slot, numbered in netlist order, whether or not
    // anything reads it.
    for (CDB_ATOM_NODE* node : netlist)
        for (auto it = node->begin_oterm(); it != node->end_oterm(); ++it) {
            m_slot_of[*it] = static_cast<int>(m_slots.size());
            m_slots.push_back(SLOT{*it});
        }
    m_value.assign(m_slots.size(), BLOCK_UNKNOWN);
}

int CYCLE_SIM::slot_of(const CDB_ATOM_OTERM* o) const
{
    auto it = m_slot_of.find(o);
    // cosimulate catches this exception and reports it as the run's error.
    if (it == m_slot_of.end()) throw std::runtime_error("an output outside the netlist is read");
    return it->second;
}

// As the writer reads an input: unconnected floats, connected but undriven
// is the constant it is tied to, else the driver's value, complemented
// where the input reads it so.
CYCLE_SIM::READ CYCLE_SIM::resolve(const CDB_ATOM_ITERM* t, unsigned floating) const
{
    // slot -1 marks a constant read. value returns its constant bit without applying invert.
    if (t == nullptr || !t->is_connected()) return READ{-1, static_cast<uint8_t>(floating & 1u), 0};
    if (!t->is_driven()) return READ{-1, static_cast<uint8_t>(t->is_logical_vcc() ? 1 : 0), 0};
    // A driven input reads its driver's slot, with the inversion bit taken from how the input
    // reads the net.
    return READ{slot_of(t->get_source()), 0, static_cast<uint8_t>(t->reads_complemented() ? 1 : 0)};
}

void CYCLE_SIM::plan_slot(SLOT& slot, const std::unordered_map<const CDB_ATOM_NODE*, int>& register_index)
{
    const CDB_ATOM_NODE* node = slot.oterm->get_my_node();
    // RAM and DSP outputs that cut_block_function did not list as block outputs have no function,
    // and reading one throws in compute.
    if (node->is_ram() || node->is_mac_mult() || node->is_mac_out()) {
        slot.kind = KIND::NO_FUNCTION;
    } else if (slot.oterm->is_used_as(DB_REG_OUT) && holds_register(node)) {
        // A register without a driven clock keeps its power-up value.
        const bool is_clocked = clocked(node->get_input_term_by_type(DB_CLOCK));
        // An unclocked register becomes a CONSTANT slot, which compute returns as 0.
        slot.kind = is_clocked ? KIND::REGISTER : KIND::CONSTANT;
        slot.index = is_clocked ? register_index.at(node) : 0;
    } else if (node->is_clkbuf()) {
        slot.kind = KIND::CLKBUF;
        slot.first_read = m_reads.size();
        // A clock buffer passes its single input on, and both compute and clock_source read this
        // one entry.
        m_reads.push_back(resolve(node->get_input_term_by_type(DB_CLKBUF_IN), 0));
    } else {
        slot.kind = KIND::LOGIC;
        slot.first_read = m_reads.size();
        add_lut_reads(node);
    }
}

void CYCLE_SIM::add_lut_reads(const CDB_ATOM_NODE* node)
{
    // Appends exactly EVALUATE_INPUT_COUNT reads in evaluate-port order, which compute,
    // passes_one_input and next_state index by position.
    for (int k = 0; k < CDB_ATOM_NODE::EVALUATE_INPUT_COUNT; ++k)
        m_reads.push_back(resolve(node->get_input_term_by_type(node->get_evaluate_input_port(k)), 0));
}

void CYCLE_SIM::plan_register(REGISTER& r)
{
    r.first_read = m_reads.size();
    // The eight port reads come first, each unconnected port floating to its node's default level.
    // A packed register then appends its cell's LUT reads at offset 8.
    for (int port : k_register_ports)
        m_reads.push_back(resolve(r.node->get_input_term_by_type(port), r.node->floats_high(port) ? 1u : 0u));
    if (!r.node->is_register()) add_lut_reads(r.node);
}

void CYCLE_SIM::set_input(size_t i, unsigned value)
{
    m_input_value.at(i) = value & 1u;
    invalidate();
}

// Values are forgotten only when next asked for, so that setting every
// input of a cycle costs no more than setting one.
void CYCLE_SIM::refresh()
{
    // Clearing only when stale lets many set_input calls share a single clear.
    if (!m_stale) return;
    std::fill(m_value.begin(), m_value.end(), BLOCK_UNKNOWN);
    for (BLOCK& b : m_blocks) std::fill(b.m_value.begin(), b.m_value.end(), BLOCK_UNKNOWN);
    m_stale = false;
}

unsigned CYCLE_SIM::output(size_t i)
{
    refresh();
    return value(m_output_reads.at(i));
}

bool CYCLE_SIM::edge(size_t c, bool rising)
{
    // CYCLE_SIM numbers its edges 2c for a rise and 2c + 1 for a fall.
    const CLOCK_EDGE& e = m_edges.at(2 * c + (rising ? 0 : 1));
    // An edge with no registers returns before refresh, so the cached values stay as they are.
    if (e.registers.empty() && e.block_registers.empty()) return false;
    refresh();
    // There are two phases: every next state is computed from pre-edge values before any is
    // stored, so all registers on one edge sample at the same time. A two-stage shift register
    // therefore advances one stage per edge.
    m_next.clear();
    for (size_t r : e.registers) m_next.push_back(next_state(r));
    for (const auto& [b, r] : e.block_registers) m_next.push_back(block_next_state(b, r));
    bool changed = false;
    size_t k = 0;
    auto take = [&](unsigned& q) {
        changed |= q != m_next[k];
        q = m_next[k++];
    };
    for (size_t r : e.registers) take(m_state[r]);
    for (const auto& [b, r] : e.block_registers) take(m_blocks[b].m_state[r]);
    // Cached values are dropped only when a register actually changed, and the return value tells
    // the caller whether outputs may have moved.
    if (changed) invalidate();
    return changed;
}

void CYCLE_SIM::clock()
{
    // All rises go in clock-number order, then all falls in the same order.
    for (bool rising : {true, false})
        for (size_t c = 0; c < m_clock_names.size(); ++c) edge(c, rising);
}

std::vector<unsigned> CYCLE_SIM::state() const
{
    // Layout: the netlist registers in m_registers order, then each block's registers in block
    // order. set_state takes the same layout.
    std::vector<unsigned> s = m_state;
    for (const BLOCK& b : m_blocks) s.insert(s.end(), b.m_state.begin(), b.m_state.end());
    return s;
}

void CYCLE_SIM::set_state(const std::vector<unsigned>& s)
{
    size_t size = m_registers.size();
    for (const BLOCK& b : m_blocks) size += b.m_state.size();
    // A length other than the total register count throws, and each entry is masked to its low
    // bit.
    if (s.size() != size)
        throw std::runtime_error("a state of " + std::to_string(s.size()) + " registers for " + std::to_string(size));
    size_t k = 0;
    for (unsigned& q : m_state) q = s[k++] & 1u;
    for (BLOCK& b : m_blocks)
        for (unsigned& q : b.m_state) q = s[k++] & 1u;
    invalidate();
}

unsigned CYCLE_SIM::gate_value(size_t block, int gate)
{
    // A negative gate index stands for an absent operand and reads as 0.
    if (gate < 0) return 0;
    BLOCK& b = m_blocks[block];
    if (b.m_value[gate] == BLOCK_BUSY) throw std::runtime_error("combinational loop through a RAM or DSP block");
    if (b.m_value[gate] != BLOCK_UNKNOWN) return b.m_value[gate];
    const CUT_GATE g = b.m_function.gates[gate];
    // The gate is marked busy before its operands are evaluated, so a gate reached again through
    // its own operands throws.
    b.m_value[gate] = BLOCK_BUSY;
    unsigned v = 0;
    switch (g.op) {
    case CUT_GATE_INPUT: v = value(b.m_reads[gate]); break;
    case CUT_GATE_CONST: v = g.value; break;
    case CUT_GATE_STATE: v = b.m_state[g.value]; break;
    default: v = cut_gate_value(g.op, gate_value(block, g.a), gate_value(block, g.b), gate_value(block, g.c)); break;
    }
    m_blocks[block].m_value[gate] = static_cast<uint8_t>(v & 1u);
    return v & 1u;
}

// A settled value is read here, so that only the first read of a slot in
// a cycle calls out.
unsigned CYCLE_SIM::value(const READ& r)
{
    if (r.slot < 0) return r.constant;
    const uint8_t settled = m_value[static_cast<size_t>(r.slot)];
    // A settled bit is used directly. Anything else goes through value_of, which computes an
    // unknown slot or throws on a busy one, and the read's inversion is applied to either result.
    return (settled < BLOCK_UNKNOWN ? settled : value_of(r.slot)) ^ r.invert;
}

unsigned CYCLE_SIM::value_of(int slot)
{
    const size_t s = static_cast<size_t>(slot);
    if (m_value[s] < BLOCK_UNKNOWN) return m_value[s];
    if (m_value[s] == BLOCK_BUSY)
        throw std::runtime_error(name_of(m_slots[s].oterm->get_my_node()) + ": combinational loop");
    // Marking the slot busy before computing lets a combinational loop be caught when the
    // evaluation comes back to this slot.
    m_value[s] = BLOCK_BUSY;
    const unsigned computed = compute(m_slots[s]) & 1u;
    m_value[s] = static_cast<uint8_t>(computed);
    return computed;
}

unsigned CYCLE_SIM::compute(const SLOT& slot)
{
    switch (slot.kind) {
    case KIND::CONSTANT: return 0;
    case KIND::INPUT: return m_input_value[static_cast<size_t>(slot.index)];
    case KIND::REGISTER: return m_state[static_cast<size_t>(slot.index)];
    case KIND::BLOCK: return gate_value(static_cast<size_t>(slot.index), slot.gate);
    case KIND::CLKBUF: return value(m_reads[slot.first_read]);
    case KIND::LOGIC: {
        unsigned in[CDB_ATOM_NODE::EVALUATE_INPUT_COUNT];
        for (int k = 0; k < CDB_ATOM_NODE::EVALUATE_INPUT_COUNT; ++k) in[k] = value(m_reads[slot.first_read + k]);
        const unsigned v = slot.oterm->get_my_node()->evaluate_output(slot.oterm->get_usage(), in);
        // NO_LUT_VALUE means the cell gives no function for this output, so control falls through
        // to the throw below.
        if (v != CDB_ATOM_NODE::NO_LUT_VALUE) return v;
        break;
    }
    case KIND::NO_FUNCTION: break;
    }
    throw std::runtime_error(name_of(slot.oterm->get_my_node()) + ": output " + slot.oterm->get_wysiwyg_port_name() +
                             " has no function");
}

unsigned CYCLE_SIM::next_state(size_t reg)
{
    const REGISTER& r = m_registers[reg];
    const READ* reads = &m_reads[r.first_read];
    unsigned v[8];
    // reads[0..7] are the port values, in k_register_ports order.
    for (int i = 0; i < 8; ++i) v[i] = value(reads[i]);
    if (!r.node->is_register()) {  // a packed register takes its data from the cell's LUT
        unsigned in[CDB_ATOM_NODE::EVALUATE_INPUT_COUNT];
        // For a packed register, the data port value is replaced by the LUT's registered output,
        // evaluated from the reads at offset 8.
        for (int k = 0; k < CDB_ATOM_NODE::EVALUATE_INPUT_COUNT; ++k) in[k] = value(reads[8 + k]);
        v[0] = r.node->evaluate_output(DB_REG_OUT, in);
    }
    // k_register_ports lists the ports in the order of the fields.
    const CDB_REGISTER_INPUTS in{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    // The eight port values are combined with the current state m_state[reg] to give the next
    // state.
    return cdb_register_next_value(in, m_state[reg]);
}

unsigned CYCLE_SIM::block_next_state(size_t block, size_t reg)
{
    const CUT_BLOCK_REGISTER& r = m_blocks[block].m_function.registers[reg];
    // A block register's data, enable and clear come from gates of its cut function, and a missing
    // gate reads 0 through gate_value.
    return cut_block_register_next(gate_value(block, r.d), gate_value(block, r.ena), gate_value(block, r.clr),
                                   m_blocks[block].m_state[reg]);
}

std::string COSIM_RESULT::describe() const
{
    if (!m_error.empty()) return m_error;
    if (m_agree) return "agree";
    std::string text = "first difference at cycle " + std::to_string(m_cycle) + " on output " + m_port;
    // m_edge is empty when the difference showed before any edge, at the start of the cycle.
    return m_edge.empty() ? text : text + " after the " + m_edge;
}

namespace {

// A clock of either netlist: its index in each, -1 where it has none.
struct SHARED_CLOCK
{
    std::string name;
    int a = -1;
    int b = -1;
};

std::vector<SHARED_CLOCK> shared_clocks(const CYCLE_SIM& a, const CYCLE_SIM& b)
{
    std::map<std::string, SHARED_CLOCK> by_name;
    // Clocks are matched by name, and a clock found in only one netlist keeps -1 for the other.
    for (size_t c = 0; c < a.clock_names().size(); ++c) by_name[a.clock_names()[c]].a = static_cast<int>(c);
    for (size_t c = 0; c < b.clock_names().size(); ++c) by_name[b.clock_names()[c]].b = static_cast<int>(c);
    std::vector<SHARED_CLOCK> clocks;
    // std::map yields the clocks sorted by name, which is the order in which COSIM steps them.
    for (auto& [name, clock] : by_name) {
        clock.name = name;
        clocks.push_back(clock);
    }
    return clocks;
}

class COSIM
{
public:
    COSIM(const CDB_ATOM_NETLIST& a, const CDB_ATOM_NETLIST& b) : m_a(a), m_b(b)
    {
        // Ports are matched by name, and b's indexes are looked up from a's port names.
        std::unordered_map<std::string, size_t> b_inputs, b_outputs;
        for (size_t i = 0; i < m_b.input_names().size(); ++i) b_inputs[m_b.input_names()[i]] = i;
        for (size_t i = 0; i < m_b.output_names().size(); ++i) b_outputs[m_b.output_names()[i]] = i;
        // The outputs must match: the counts must be equal and each of a's outputs must be found
        // in b, or the run ends with an error.
        if (m_a.output_names().size() != m_b.output_names().size()) throw std::runtime_error("output ports differ");
        for (const std::string& n : m_a.output_names()) {
            auto it = b_outputs.find(n);
            if (it == b_outputs.end()) throw std::runtime_error("output " + n + " is missing in the second netlist");
            m_out_map.push_back(it->second);
        }
        for (const std::string& n : m_a.input_names()) {
            auto it = b_inputs.find(n);
            // An input of a that b lacks is driven in a only. An input that only b has is never
            // set and stays 0.
            m_in_map.push_back(it == b_inputs.end() ? -1 : static_cast<int>(it->second));
        }
        m_clocks = shared_clocks(m_a, m_b);
        // m_last_edge lets each cycle stop after the last edge that moves any register. With no
        // clocks it stays -1 and no edge is stepped.
        for (int k = 0; k < 2 * static_cast<int>(m_clocks.size()); ++k)
            if (moves_at(k)) m_last_edge = k;
        m_drive.assign(m_in_map.size(), DRIVE::RANDOM);
    }

    // One cycle; false, with `r` filled in, at a difference.
    bool cycle(std::mt19937_64& rng, int cycle, COSIM_RESULT& r)
    {
        // New drives are drawn at cycles 128, 256 and so on. Cycles 0 to 127 keep the all-RANDOM
        // drives set in the constructor.
        if (cycle > 0 && cycle % k_stretch == 0)
            for (DRIVE& d : m_drive) d = k_drives[rng() % std::size(k_drives)];
        for (size_t i = 0; i < m_in_map.size(); ++i) {
            // rng is drawn only for RANDOM inputs, so which bits each input gets depends on the
            // drives drawn. The same seed still repeats the whole run.
            const unsigned v = m_drive[i] == DRIVE::RANDOM ? static_cast<unsigned>(rng() & 1u)
                                                           : static_cast<unsigned>(m_drive[i] == DRIVE::HIGH);
            m_a.set_input(i, v);
            if (m_in_map[i] >= 0) m_b.set_input(static_cast<size_t>(m_in_map[i]), v);
        }
        // This first comparison, made after the inputs change, also shows the effect of the
        // previous cycle's last edge.
        if (!same_outputs(cycle, -1, r)) return false;
        // Outputs are compared after each edge that changed a register, except the last edge. Its
        // effect is compared at the start of the next cycle, after that cycle's inputs change.
        for (int k = 0; k <= m_last_edge; ++k)
            if (step(k) && k < m_last_edge && !same_outputs(cycle, k, r)) return false;
        return true;
    }

private:
    // Edge k of a cycle: the clocks' rises in order, then their falls.
    const SHARED_CLOCK& clock_at(int k) const { return m_clocks[static_cast<size_t>(k) % m_clocks.size()]; }
    // COSIM numbers edges differently from CYCLE_SIM: k below the clock count is the rise of clock
    // k, and the rest are the falls. With two clocks, k = 0..3 are rise 0, rise 1, fall 0 and fall
    // 1.
    bool rising_at(int k) const { return static_cast<size_t>(k) < m_clocks.size(); }
    std::string edge_name(int k) const { return (rising_at(k) ? "rise of " : "fall of ") + clock_at(k).name; }
    bool moves_at(int k) const
    {
        const SHARED_CLOCK& c = clock_at(k);
        return (c.a >= 0 && m_a.moves_at(static_cast<size_t>(c.a), rising_at(k))) ||
               (c.b >= 0 && m_b.moves_at(static_cast<size_t>(c.b), rising_at(k)));
    }
    // Edge k in both netlists: whether a register of either changed.
    bool step(int k)
    {
        const SHARED_CLOCK& c = clock_at(k);
        const bool moved_a = c.a >= 0 && m_a.edge(static_cast<size_t>(c.a), rising_at(k));
        const bool moved_b = c.b >= 0 && m_b.edge(static_cast<size_t>(c.b), rising_at(k));
        return moved_a || moved_b;
    }

    // After edge k of the cycle, or before its edges (-1).
    bool same_outputs(int cycle, int k, COSIM_RESULT& r)
    {
        for (size_t o = 0; o < m_out_map.size(); ++o) {
            if (m_a.output(o) == m_b.output(m_out_map[o])) continue;
            r.m_agree = false;
            r.m_cycle = cycle;
            r.m_port = m_a.output_names()[o];
            if (k >= 0) r.m_edge = edge_name(k);
            return false;
        }
        return true;
    }

    // How each input moves, drawn again for each stretch of cycles: held
    // at 0 or at 1 four times in five, else random (every input in the
    // first stretch), so that a clear can stay off and an enable on long
    // enough for a counter to run through its states.
    enum class DRIVE : uint8_t
    {
        LOW,
        HIGH,
        RANDOM
    };
    static constexpr int k_stretch = 128;
    // Two LOW, one RANDOM and two HIGH entries, picked with rng() % 5, so an input is held four
    // times in five.
    static constexpr DRIVE k_drives[] = {DRIVE::LOW, DRIVE::LOW, DRIVE::RANDOM, DRIVE::HIGH, DRIVE::HIGH};
    std::vector<DRIVE> m_drive;

    CYCLE_SIM m_a, m_b;
    std::vector<size_t> m_out_map;
    std::vector<int> m_in_map;  // a's inputs in b, -1 where b has none
    std::vector<SHARED_CLOCK> m_clocks;
    int m_last_edge = -1;  // the cycle's last edge with registers in either netlist
};

}  // namespace

COSIM_RESULT cosimulate(const CDB_ATOM_NETLIST& a, const CDB_ATOM_NETLIST& b, int cycles, uint64_t seed)
{
    COSIM_RESULT result;
    try {
        // Constructing COSIM throws on mismatched outputs or on a read of an output outside the
        // netlist, and the catch below reports that like a loop found while running.
        COSIM sim(a, b);
        std::mt19937_64 rng(seed);
        // The loop stops at the first cycle with a difference, leaving result as same_outputs
        // filled it.
        for (int cycle = 0; cycle < cycles; ++cycle)
            if (!sim.cycle(rng, cycle, result)) break;
    } catch (const std::exception& e) {
        // Any exception ends the run as a disagreement, with its text in m_error, which describe
        // returns first.
        result.m_agree = false;
        result.m_error = e.what();
    }
    return result;
}
