// Whether a group of RAMs and their counter is a shift register, and how
// long: structural checks of ports, clocks and clears, then a simulation of
// the counter from the all-zero state and a check of the addresses it gives.

#include <string>

#include "cdb/cdb_atom_netlist.h"
#include "cut/cut_block_util.h"

#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/netlist/morv_net_util.h"
#include "morv/retiming/morv_shift_reg_internal.h"
#include "morv/retiming/morv_shift_reg_sim.h"

namespace {

// The control inputs a RAM port's register uses, as the RAM model has them:
// a data output has a register (and so a clock and clear) only when its
// port is registered, and the address registers are never cleared.
int port_clock(const CDB_ATOM_NODE* ram, int port_type)
{
    const bool output = port_type == DB_RAM_PORTA_DATAOUT || port_type == DB_RAM_PORTB_DATAOUT;
    // Port 1 stands for every type but port A's data output; it is only read when the type is a
    // data output, so the value for addresses never matters.
    const int port = port_type == DB_RAM_PORTA_DATAOUT ? 0 : 1;
    // DB_MAX_INPUT_PORT_TYPE serves as "no such input" throughout this file: an unregistered data
    // output has no clock, and port_clear then reports no clear for it either.
    if (output && !CUT_RAM_UTIL::ram_mode_is(ram, port, CDB_RAM_FLAG_OUTPUT_REGISTERED)) return DB_MAX_INPUT_PORT_TYPE;
    return CUT_RAM_UTIL::get_physical_port_clock(ram, port_type);
}

int port_clear(const CDB_ATOM_NODE* ram, int port_type)
{
    // The RAM model never clears an address register, so both address types report no clear
    // whatever the RAM's settings.
    if (port_type == DB_RAM_PORTA_ADDRESS || port_type == DB_RAM_PORTB_ADDRESS) return DB_MAX_INPUT_PORT_TYPE;
    if (port_clock(ram, port_type) == DB_MAX_INPUT_PORT_TYPE) return DB_MAX_INPUT_PORT_TYPE;
    return CUT_RAM_UTIL::get_physical_port_clear(ram, port_type);
}

bool is_logical_vcc(const CDB_ATOM_ITERM* iterm)
{
    // Only a term with no source counts as tied, so a driven term never counts as logical VCC,
    // even if its driver is always high.
    return iterm->get_source() == nullptr && iterm->is_logical_vcc();
}

// Present, connected and not tied to logical GND.
bool is_enabled(const CDB_ATOM_ITERM* iterm)
{
    // A missing term, an open one or one tied to GND all count as disabled, which is what the
    // "must be false" rules below accept.
    return iterm != nullptr && iterm->is_connected() && !(iterm->get_source() == nullptr && iterm->is_logical_gnd());
}

// Every address bit comes from the counter: a constant bit would leave the
// rebuilt counter without its register.
bool addresses_driven(const CDB_ATOM_NODE* ram)
{
    // Set only by a port A address bit, so a RAM with port B address bits alone fails even when
    // each of them is driven.
    bool any_write = false;
    for (auto it = ram->begin_iterm(); it != ram->end_iterm(); ++it) {
        const CDB_ATOM_ITERM* iterm = *it;
        const bool write = iterm->is_used_as(DB_RAM_PORTA_ADDRESS);
        if (!write && !iterm->is_used_as(DB_RAM_PORTB_ADDRESS)) continue;
        // A constant or open address bit fails the RAM at once, whichever port it belongs to.
        if (iterm->get_source() == nullptr) return false;
        any_write = any_write || write;
    }
    return any_write;
}

void report_mismatch(const char* what, const MORV_SIGNAL& group, const MORV_SIGNAL& node)
{
    // Prints at debug level 100 the message, then the group's agreed signal, then the one that
    // broke it.
    MORV_DEBUG_STREAM::print(100, "%s", what);
    group.print();
    node.print();
}

// The first present signal sets the group's; every later one must equal it.
bool agree(MORV_SIGNAL& group, bool& has, const MORV_SIGNAL& node)
{
    // The first caller copies its signal into the group and passes; `has` stays set for the rest
    // of the evaluation.
    if (!has) {
        group = node;
        has = true;
        return true;
    }
    return group == node;
}

}  // namespace

int MORV_SHIFT_REG_MANAGER::is_node_shift_register(CDB_ATOM_NODE* node)
{
    MORV_ASSERT_TEXT(node != nullptr && node->is_ram(), "node->is_ram()");
    MORV_ASSERT_TEXT(m_initialized, "m_initialized");
    // A scripted answer wins over the group's validity and over the cache.
    auto scripted = m_scripted_active.find(node->get_id());
    if (scripted != m_scripted_active.end()) return scripted->second;
    // A RAM that initialize never saw yields -1, and valid ids all start at 1, so such a RAM
    // returns 0.
    const int id = find_node_group(node);
    if (m_valid_sr_ids.count(id) == 0) return 0;
    // Results are cached per group, so the RAMs of one group share one evaluation until initialize
    // or remove_queued_nodes clears the cache.
    auto cached = m_sr_results.find(id);
    if (cached != m_sr_results.end()) return cached->second;
    const NODE_SET set = working_set(id);
    MORV_DEBUG_STREAM::print(100, "\n\nEvaluating shift register ID %d", id);
    for (CDB_ATOM_NODE* member : set) MORV_DEBUG_STREAM::print(100, "%d is in set", static_cast<int>(member->get_id()));
    MORV_SHIFT_REG_SIMULATION simulation(m_net_util);
    SIGNALS signals;
    const int length = evaluate(set, simulation, signals);
    // The answer is the group id, not the length: a nonzero length only decides pass or fail.
    const int result = length != 0 ? id : 0;
    // A group whose counter reads from outside is no shift register at all.
    if (result == 0 && !is_closed(set)) m_valid_sr_ids.erase(id);
    m_sr_results[id] = result;
    return result;
}

int MORV_SHIFT_REG_MANAGER::evaluate(const NODE_SET& set, MORV_SHIFT_REG_SIMULATION& simulation, SIGNALS& signals)
{
    // The checks short-circuit in this order: is_closed keeps the simulation from reading
    // registers outside the set, and check_addresses reads the states that simulate produced, so
    // it must come after it.
    const bool ok = is_closed(set) && check_clock_and_clear(set, signals) && check_ram_ports(set) &&
                    simulation.simulate(set) && check_addresses(set, simulation);
    if (!ok) MORV_DEBUG_STREAM::print(100, "ABORTED!");
    const int length = ok ? simulation.get_length() : 0;
    MORV_DEBUG_STREAM::print(100, "SHIFT REGISTER OF LENGTH %d\n\n", length);
    return length;
}

bool MORV_SHIFT_REG_MANAGER::check_clock_and_clear(const NODE_SET& set, SIGNALS& signals) const
{
    // The clocks of RAMs and registers all fold into one signals.clock, so a RAM clock must also
    // equal every register clock; nodes that are neither go unchecked.
    for (CDB_ATOM_NODE* node : set) {
        if (node->is_ram()) {
            for (int port : {DB_RAM_CLK0, DB_RAM_CLK1}) {
                CDB_ATOM_ITERM* clock = node->get_input_term_by_type(port);
                if (clock == nullptr) continue;
                const MORV_SIGNAL signal(clock);
                if (agree(signals.clock, signals.has_clock, signal)) continue;
                report_mismatch("INCOMPATIBLE CLOCK SIGNAL", signals.clock, signal);
                return false;
            }
        } else if (m_net_util->is_ff(node) && !check_register_controls(node, signals)) {
            return false;
        }
    }
    return true;
}

// A clear tied to logical VCC never acts and is ignored; one tied to logical
// GND holds the register at 0, which no counter survives.
bool MORV_SHIFT_REG_MANAGER::check_register_controls(CDB_ATOM_NODE* reg, SIGNALS& signals) const
{
    CDB_ATOM_ITERM* clock = reg->get_input_term_by_type(DB_CLOCK);
    // A clock tied to logical VCC is skipped and never sets the group's clock.
    if (clock != nullptr && !is_logical_vcc(clock)) {
        const MORV_SIGNAL signal(clock);
        if (!agree(signals.clock, signals.has_clock, signal)) {
            report_mismatch("INCOMPATIBLE CLOCK SIGNAL", signals.clock, signal);
            return false;
        }
    }
    CDB_ATOM_ITERM* clear = reg->get_input_term_by_type(DB_CLEAR);
    // A missing clear, or one tied to VCC, passes without touching the group's clear.
    if (clear == nullptr || is_logical_vcc(clear)) return true;
    const MORV_SIGNAL signal(clear);
    const bool held = clear->get_source() == nullptr && clear->is_logical_gnd();
    // A clear held at GND never reaches agree, so it fails without becoming the group's clear.
    if (!held && agree(signals.clear, signals.has_clear, signal)) return true;
    const std::string what = "INCOMPATIBLE CLEAR SIGNAL on " + std::to_string(reg->get_id());
    report_mismatch(what.c_str(), signals.clear, signal);
    return false;
}

bool MORV_SHIFT_REG_MANAGER::check_ram_ports(const NODE_SET& set) const
{
    for (CDB_ATOM_NODE* node : set) {
        if (!node->is_ram()) continue;
        if (!check_one_ram(node)) return false;
        // Only the first driven clear of each RAM is checked, and its driver must feed nothing
        // outside the set.
        CDB_ATOM_ITERM* clear = morv_driven_ram_clear(node);
        if (clear == nullptr) continue;
        if (!fans_out_only_to_working_set(clear->get_source()->get_my_node(), set)) {
            MORV_DEBUG_STREAM::print(100, "clear outputs to non-working set nodes");
            return false;
        }
    }
    return true;
}

// Every rule is tested, so that the trace names every reason at once.
bool MORV_SHIFT_REG_MANAGER::check_one_ram(CDB_ATOM_NODE* ram) const
{
    // Each failed rule prints its text and clears ok, but checking goes on.
    bool ok = true;
    auto rule = [&ok](bool holds, const char* text) {
        if (holds) return;
        MORV_DEBUG_STREAM::print(100, "%s", text);
        ok = false;
    };
    const CDB_ATOM_ITERM* a_we = ram->get_input_term_by_type(DB_RAM_PORTA_WE);
    const CDB_ATOM_ITERM* b_re = ram->get_input_term_by_type(DB_RAM_PORTB_RE);
    // Write enable on port A and read enable on port B must be tied to VCC; one that is driven
    // fails, even by an always-high signal.
    rule(a_we != nullptr && is_logical_vcc(a_we), "port_a_we must be true!");
    rule(b_re != nullptr && is_logical_vcc(b_re), "port_b_re must be true!");
    rule(!is_enabled(ram->get_input_term_by_type(DB_RAM_PORTA_RE)), "port_a_re must be false!");
    rule(!is_enabled(ram->get_input_term_by_type(DB_RAM_PORTB_WE)), "port_b_we must be false!");
    constexpr int none = DB_MAX_INPUT_PORT_TYPE;
    // Port B's read side must be registered: both its data output and its address need a clock.
    rule(port_clock(ram, DB_RAM_PORTB_DATAOUT) != none, "port b is not clocked and needs to be");
    rule(port_clock(ram, DB_RAM_PORTB_ADDRESS) != none, "port b address is not clocked and needs to be");
    rule(port_clear(ram, DB_RAM_PORTB_ADDRESS) == none, "port b address is cleared and shouldn't be");
    rule(port_clear(ram, DB_RAM_PORTA_ADDRESS) == none, "port a address is clear and shouldn't be");
    // Port A's data output must be unregistered.
    rule(port_clock(ram, DB_RAM_PORTA_DATAOUT) == none, "port a address is clocked and shouldn't be");
    rule(port_clear(ram, DB_RAM_PORTA_DATAOUT) == none, "port a address is clear and shouldn't be");
    rule(addresses_driven(ram), "address bits must all come from the counter");
    // The rebuilt counter and stage step every cycle: a RAM that holds its
    // words while an enable is low is no such shift register.
    for (int port : {DB_RAM_ENA0, DB_RAM_ENA1}) {
        const CDB_ATOM_ITERM* enable = ram->get_input_term_by_type(port);
        // A missing enable or one tied to VCC passes; any other fails.
        rule(enable == nullptr || is_logical_vcc(enable), "the clock enables must be unused");
    }
    return ok;
}

bool MORV_SHIFT_REG_MANAGER::fans_out_only_to_working_set(CDB_ATOM_NODE* node, const NODE_SET& set) const
{
    // Fails at the first fanout term whose node is outside the set.
    for (auto out = node->begin_oterm(); out != node->end_oterm(); ++out)
        for (auto it = (*out)->begin_iterm_fanout(); it != (*out)->end_iterm_fanout(); ++it)
            if (set.count((*it)->get_my_node()) == 0) return false;
    if (!node->is_lcell_comb()) return true;
    // For a LUT, each node feeding it must also fan out only into the set, recursing back through
    // chains of LUTs until the driver is not a LUT.
    for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it)
        if ((*it)->get_source() != nullptr && !fans_out_only_to_working_set((*it)->get_source()->get_my_node(), set))
            return false;
    return true;
}

bool MORV_SHIFT_REG_MANAGER::check_addresses(const NODE_SET& set, MORV_SHIFT_REG_SIMULATION& simulation) const
{
    const int last = simulation.get_last_state();
    const int equiv = simulation.get_equiv_state();
    MORV_DEBUG_STREAM::print(100, "last_state = %d, equiv_state = %d", last, equiv);
    bool ok = true;
    // With a clear phase, the cycle must be one state longer than that phase: equiv = 3 requires
    // last = 7, a cycle of 4 states.
    if (equiv != 0 && last != 2 * equiv + 1) {
        MORV_DEBUG_STREAM::print(100, "Clear behaviour is not correct.");
        ok = false;
    }
    if (equiv != 0 && !check_clear_phase(set, simulation)) ok = false;
    const std::vector<unsigned>& writes = simulation.get_write_addresses();
    // In the clear phase the write address must step by one from state 0, so writes[0] = 5
    // requires writes[2] = 7; the comparison is made in unsigned arithmetic.
    for (int k = 1; k < equiv; ++k) {
        if (writes[static_cast<size_t>(k)] - static_cast<unsigned>(k) == writes[0]) continue;
        MORV_DEBUG_STREAM::print(100, "wr_add <-> offset + k");
        MORV_DEBUG_STREAM::print(100, "at %d, wr_add = %d, expect %d\n", k, static_cast<int>(writes[size_t(k)]),
                                 static_cast<int>(writes[0]) + k);
        ok = false;
    }
    bool found = false;
    // Offset 2 is tried before 0; the simulation keeps the offset that passed, or 0 when neither
    // did.
    for (int offset : {2, 0}) {
        simulation.set_offset(offset);
        if ((found = check_offset(simulation, offset))) break;
    }
    // Without a matching offset the group fails, and a failure of any earlier check still fails it
    // below.
    if (!found) return false;
    if (ok) MORV_DEBUG_STREAM::print(100, "offset=%d is ok", simulation.get_offset());
    return ok;
}

// The read address at a state of the cycle is the write address `offset`
// states later, wrapping inside the cycle.
bool MORV_SHIFT_REG_MANAGER::check_offset(const MORV_SHIFT_REG_SIMULATION& simulation, int offset) const
{
    const int last = simulation.get_last_state();
    const int equiv = simulation.get_equiv_state();
    const int length = last - equiv;
    const std::vector<unsigned>& writes = simulation.get_write_addresses();
    const std::vector<unsigned>& reads = simulation.get_read_addresses();
    bool ok = true;
    // Only the states of the cycle are compared; the clear phase below equiv is left out.
    for (int i = equiv; i < last; ++i) {
        int j = i + offset;
        // Wraps back into the cycle: equiv = 3, last = 7, length = 4, offset 2 and i = 6 give j =
        // 8, then 3 + (5 % 4) = 4.
        if (j >= last) j = equiv + (j - equiv) % length;
        if (writes[static_cast<size_t>(j)] == reads[static_cast<size_t>(i)]) continue;
        // The heading prints once, then each mismatching pair prints, so the trace shows them all.
        if (ok) MORV_DEBUG_STREAM::print(100, "wr_add <-> re_add condition does not hold for offset=%d", offset);
        MORV_DEBUG_STREAM::print(100, "address=%d, wr_add=%x, address=%d, re_add=%x", j, writes[size_t(j)], i,
                                 reads[size_t(i)]);
        ok = false;
    }
    return ok;
}

// During the clear phase port B's output clear holds (1), through the
// cycle it is off.
bool MORV_SHIFT_REG_MANAGER::check_clear_phase(const NODE_SET& set, MORV_SHIFT_REG_SIMULATION& sim) const
{
    // The const view serves the state getters; get_input_value goes through the non-const
    // reference.
    const MORV_SHIFT_REG_SIMULATION& simulation = sim;
    const int last = simulation.get_last_state();
    const int equiv = simulation.get_equiv_state();
    for (CDB_ATOM_NODE* ram : set) {
        if (!ram->is_ram()) continue;
        const int clear = port_clear(ram, DB_RAM_PORTB_DATAOUT);
        // Only a RAM whose port B output register has a clear is checked.
        if (clear == DB_MAX_INPUT_PORT_TYPE) continue;
        CDB_ATOM_ITERM* iterm = ram->get_input_term_by_type(clear);
        auto value = [&](int state) {
            // With no term for that clear, the level the RAM gives an open input of that type is
            // used instead.
            return iterm != nullptr ? sim.get_input_value(iterm, state) : ram->floats_high(clear);
        };
        // The clear must read 1 in each state of the clear phase, 0 through equiv - 1.
        for (int s = 0; s < equiv; ++s) {
            if (value(s)) continue;
            MORV_DEBUG_STREAM::print(100, "Clear bit is zero at state %d for node %d", s,
                                     static_cast<int>(ram->get_id()));
            return false;
        }
        // It must read 0 in each state from equiv through last - 1.
        for (int s = equiv; s < last; ++s) {
            if (!value(s)) continue;
            MORV_DEBUG_STREAM::print(100, "Clear bit is non-zero at state %d for node %d", s,
                                     static_cast<int>(ram->get_id()));
            return false;
        }
    }
    return true;
}
