// How the 4-LUT branch finds a register behind or in front of a cell input
// and which pushes it allows.
#include <algorithm>

#include "cdb/cdb_atom_netlist.h"
#include "hdb/hdb_instance_name.h"

#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_env.h"
#include "morv/netlist/morv_net_util.h"
#include "morv/retiming/morv_retiming_4lut.h"
#include "morv/retiming/morv_retiming_internal.h"
#include "morv/timing/morv_timing.h"

namespace {

// True only for the four LUT data ports; the range test relies on DB_DATA_A through DB_DATA_D
// being consecutive values.
bool is_lut_port(int port)
{
    return port >= DB_DATA_A && port <= DB_DATA_D;
}

}  // namespace

// A 4-input LUT has 2^4 = 16 input combinations; these counts describe this branch's cell to the
// shared retiming code.
MORV_RETIMING_4LUT::MORV_RETIMING_4LUT(MORV_API* api, const MORV_PARAMETER_MAP* params) : MORV_RETIMING(api, params)
{
    m_num_lut_inputs = 4;
    m_num_combinations = 16;
}

MORV_RETIMING_4LUT::~MORV_RETIMING_4LUT() = default;

// Only the A and B operands of each chain cell are followed, from the chain head to its last cell,
// so drivers of DB_DATA_C, DB_DATA_D and the carry-in stay out of the cone.
void MORV_RETIMING_4LUT::collect_carry_chain_cone(CDB_ATOM_NODE* node, RETIME_NODE_SET& cone)
{
    MORV_ASSERT_TEXT(node, "node");
    MORV_ASSERT_TEXT(m_net_util->is_lcell_part_of_a_carry_chain(node),
                     "m_net_util->is_lcell_part_of_a_carry_chain(node)");
    for (CDB_ATOM_NODE* cell = m_net_util->get_carry_chain_head(node); cell != nullptr;
         cell = m_net_util->get_next_node_in_carry_chain(cell)) {
        collect_fanin_cone(cell, DB_DATA_A, cone, 0);
        collect_fanin_cone(cell, DB_DATA_B, cone, 0);
    }
}

// The cone collects combinational logic cells up to four levels back. The calls at depths 0 to 3
// each insert one driver, and the call at depth 4 returns at once. It stops at non-lcells,
// unconnected ports and register outputs, so a cone never runs through a register.
void MORV_RETIMING_4LUT::collect_fanin_cone(CDB_ATOM_NODE* node, int port_type, RETIME_NODE_SET& cone, int depth)
{
    MORV_ASSERT_TEXT(node, "node");
    if (!node->is_lcell() || depth >= 4 || !m_net_util->is_connected(node, port_type)) return;
    CDB_ATOM_OTERM* source = node->get_input_term_by_type(port_type)->get_source();
    if (source == nullptr || !source->get_my_node()->is_lcell() || source->is_used_as(DB_REG_OUT)) return;
    CDB_ATOM_NODE* driver = source->get_my_node();
    cone.insert(driver);
    for (int port : MORV_RETIMING_LUT4_PORTS) collect_fanin_cone(driver, port, cone, depth + 1);
}

// Every node gets the same ports, so the caller's array must hold all of MORV_RETIMING_LUT4_PORTS.
void MORV_RETIMING_4LUT::get_forward_push_ports(CDB_ATOM_NODE*, int& count, int* port_types)
{
    MORV_ASSERT_TEXT(port_types, "forward_push_ports_ret");
    count = 0;
    for (int port : MORV_RETIMING_LUT4_PORTS) port_types[count++] = port;
}

// A register that loads asynchronously cannot move either: the pushes
// recreate only its clear, synchronous controls, clock and enable, and
// would drop the load, as the 6-LUT branch knows.
bool MORV_RETIMING_4LUT::is_register_complex(CDB_ATOM_NODE* node, bool)
{
    MORV_ASSERT_TEXT(node, "node");
    // A cell that is not a flip-flop is never complex.
    if (!m_net_util->is_ff(node)) return false;
    CDB_ATOM_ITERM* aload = node->get_input_term_by_type(DB_ASYNCH_LOAD);
    // An asynchronous load that is connected and not logically ground makes the register complex.
    if (aload != nullptr && aload->is_connected() && !aload->is_logical_gnd()) return true;
    CDB_ATOM_ITERM* sload = node->get_input_term_by_type(DB_SYNCH_LOAD);
    // A synchronous load tied to either constant is accepted; only a load driven by logic refuses
    // the register.
    if (sload != nullptr && sload->is_connected() && !sload->is_logical_gnd() && !sload->is_logical_vcc()) return true;
    // The flag argument is not used. Secondary terms are judged by the API, which is passed the
    // negation of m_retime_side_clocks.
    return m_fsyn_api->has_connected_secondary_iterm(node, !m_retime_side_clocks);
}

// Only a register output that feeds back into a non-LUT port of its own cell, such as its clear,
// counts as feedback. A loop into the cell's own LUT data inputs is allowed.
bool MORV_RETIMING_4LUT::has_register_feedback(CDB_ATOM_NODE* node)
{
    MORV_ASSERT_TEXT(node, "node");
    CDB_ATOM_OTERM* regout = node->get_output_term_by_type(DB_REG_OUT);
    if (regout == nullptr) return false;
    for (auto it = regout->begin_iterm_fanout(); it != regout->end_iterm_fanout(); ++it) {
        CDB_ATOM_ITERM* fiterm = *it;
        MORV_ASSERT_TEXT(fiterm, "fiterm");
        if (fiterm->get_my_node() == node && !is_lut_port(fiterm->get_any_usage_as())) return true;
    }
    return false;
}

// Each of these control ports is checked for a source on the same node. Unlike
// has_register_feedback, this also catches the cell's other outputs, such as its combinational
// output, driving its own controls.
bool MORV_RETIMING_4LUT::feeds_own_control(CDB_ATOM_NODE* reg_node)
{
    for (int port : {DB_CLOCK, DB_CLOCK_ENABLE, DB_CLEAR, DB_SYNCH_CLEAR}) {
        CDB_ATOM_ITERM* iterm = reg_node->get_input_term_by_type(port);
        if (iterm != nullptr && iterm->get_source() != nullptr && iterm->get_source()->get_my_node() == reg_node)
            return true;
    }
    return false;
}

// A register qualifies only if it is a simple flip-flop, data_iterm is its effective data input,
// it has no feedback, and its output is not marked don't-touch for retiming.
bool MORV_RETIMING_4LUT::is_register_candidate(CDB_ATOM_NODE* reg_node, CDB_ATOM_ITERM* data_iterm, bool flag)
{
    if (!m_net_util->is_ff(reg_node) || is_register_complex(reg_node, flag)) return false;
    if (get_effective_data_input(reg_node) != data_iterm || has_register_feedback(reg_node)) return false;
    CDB_ATOM_OTERM* regout = reg_node->get_output_term_by_type(DB_REG_OUT);
    MORV_ASSERT_TEXT(regout, "regout");
    return !m_fsyn_api->is_oterm_dont_touch(regout, AMM_OP_FITTER_FSYN_RETIME);
}

CDB_ATOM_NODE* MORV_RETIMING_4LUT::find_register_at(CDB_ATOM_ITERM* iterm, bool flag, bool* through_invert)
{
    CDB_ATOM_NODE* node = iterm->get_my_node();
    *through_invert = false;
    // A term on a non-LUT cell must itself be the data input of a qualifying register.
    if (!node->is_lcell_comb()) return is_register_candidate(node, iterm, flag) ? node : nullptr;
    // The LUT's one sink is looked at before its mask: on a wide net most
    // sinks are LUTs that feed no register at all.
    CDB_ATOM_OTERM* comb = node->get_output_term_by_type(DB_COMB_OUT);
    if (comb == nullptr || comb->get_number_of_fanout() != 1) return nullptr;
    CDB_ATOM_ITERM* next_iterm = *comb->begin_iterm_fanout();
    MORV_ASSERT_TEXT(next_iterm, "next_iterm");
    MORV_ASSERT_TEXT(next_iterm->get_my_node(), "next_node");
    // The single sink must be a flip-flop, and the LUT must be a wire LUT, so the register sees
    // exactly the term's value.
    if (!m_net_util->is_ff(next_iterm->get_my_node()) || !is_wire_lut(node)) return nullptr;
    if (!is_register_candidate(next_iterm->get_my_node(), next_iterm, flag)) return nullptr;
    // The wire LUT's own input inversion bit is part of what it passes on.
    *through_invert = is_inverting_wire_lut(node) != iterm->is_inverted();
    return next_iterm->get_my_node();
}

CDB_ATOM_OTERM* MORV_RETIMING_4LUT::backward_push_get_reg(CDB_ATOM_ITERM* iterm, RETIME_REG& reg, bool flag)
{
    MORV_ASSERT_TEXT(iterm, "iterm");
    CDB_ATOM_NODE* node = iterm->get_my_node();
    MORV_ASSERT_TEXT(node, "node");
    // When MAC retiming is enabled, MAC multipliers take their registers from the packed input
    // path instead.
    if (node->is_mac_mult() && m_mac_retiming_enabled) return get_packed_input_register(iterm, reg, "MAC_TEV");
    bool through_invert = false;
    CDB_ATOM_NODE* reg_node = find_register_at(iterm, flag, &through_invert);
    if (reg_node == nullptr) return nullptr;
    // through_invert is passed on so that the described register's power-up value accounts for the
    // wire LUT's inversion.
    reg = describe_pushed_register(reg_node, through_invert);
    // The result is null when no register qualifies; reg is then left unchanged.
    return reg.regout;
}

bool MORV_RETIMING_4LUT::get_input_register(CDB_ATOM_ITERM* iterm, RETIME_REG& reg)
{
    MORV_ASSERT_TEXT(iterm, "iterm");
    MORV_ASSERT_TEXT(is_lut_port(iterm->get_any_usage_as()),
                     "iterm->is_used_as(::DB_DATA_A) || iterm->is_used_as(::DB_DATA_B) || "
                     "iterm->is_used_as(::DB_DATA_C) || iterm->is_used_as(::DB_DATA_D)");
    if (!is_forward_push_candidate(iterm)) return false;
    CDB_ATOM_OTERM* src_oterm = iterm->get_source();
    MORV_ASSERT_TEXT(src_oterm, "src_oterm");
    MORV_ASSERT_TEXT(src_oterm->get_my_node(), "src_node");
    // The term is only recorded here; it is disconnected later, when the push is carried out.
    m_iterms_to_disconnect.insert(iterm);
    // What the cell reads at power-up is the register's output; the data
    // input's inversion moves onto the term when it is disconnected.
    reg = describe_register(src_oterm->get_my_node());
    return true;
}

bool MORV_RETIMING_4LUT::is_forward_push_candidate(CDB_ATOM_ITERM* iterm)
{
    MORV_ASSERT_TEXT(iterm, "iterm");
    // Each refusal prints its reason at debug level 100 and returns false.
    const auto refuse = [](const char* reason) {
        MORV_DEBUG_STREAM::print(100, "%s", reason);
        return false;
    };
    CDB_ATOM_NODE* node = iterm->get_my_node();
    // Pushing forward into an arithmetic cell needs DATA_D tied to VCC, which is the same
    // condition the carry search demands.
    if (node->is_lcell_comb() && m_net_util->is_in_arithmetic_mode(node) && iterm->get_any_usage_as() == DB_DATA_D &&
        !iterm->is_vcc())
        return refuse("FP: NO VCC ON ARITHMETIC DATAD INPUT");
    CDB_ATOM_OTERM* source = iterm->get_source();
    if (source == nullptr || !m_net_util->is_lcell(source->get_my_node())) return refuse("FP: NON-LCELL");
    CDB_ATOM_NODE* reg_node = source->get_my_node();
    if (m_remove_set.contains(reg_node)) return refuse("FP: DELETE-SET");
    if (!source->is_used_as(DB_REG_OUT)) return refuse("FP: NON_REGOUT");
    if (is_register_complex(reg_node, true)) return refuse("FP: REG-COMPLEX");
    if (m_fsyn_api->is_oterm_dont_touch(source, AMM_OP_FITTER_FSYN_RETIME)) return refuse("FP: DONT TOUCH");
    CDB_ATOM_ITERM* data = get_effective_data_input(reg_node);
    // A register whose data input is missing or undriven is refused without a message.
    if (data == nullptr || !data->is_driven()) return false;
    // In greedy mode, the register's output slack must be less than its input slack with no
    // margin.
    if (m_greedy && !oslack_less_islack(reg_node, 0.0, false)) return refuse("FP: GREEDY SLACK VIOLATION");
    // The control-loop check also catches other outputs of the register's own cell driving its
    // controls.
    return !has_register_feedback(reg_node) && !feeds_own_control(reg_node);
}

bool MORV_RETIMING_4LUT::is_push_allowed(CDB_ATOM_NODE* node)
{
    MORV_ASSERT_TEXT(node, "node");
    // Inverter LUTs are never pushed through.
    if (is_inverter_lut(node)) return false;
    CDB_ATOM_OTERM* comb = node->get_output_term_by_type(DB_COMB_OUT);
    // A cell without combinational fanout is refused if the atom is don't-touch, or if retiming
    // runs backwards with no current register.
    if (comb == nullptr || !comb->has_fanout()) {
        if (m_fsyn_api->is_atom_dont_touch(static_cast<int>(node->get_id()), AMM_OP_FITTER_FSYN_RETIME)) return false;
        if (m_retime_backwards && !m_has_current_register) return false;
        return true;
    }
    // Otherwise the combinational output's don't-touch mark decides.
    return !m_fsyn_api->is_oterm_dont_touch(comb, AMM_OP_FITTER_FSYN_RETIME);
}

bool MORV_RETIMING_4LUT::is_inverter_lut(CDB_ATOM_NODE* node)
{
    MORV_ASSERT_TEXT(node, "node");
    return node->is_lcell_comb() && inverts_its_source(node);
}

void MORV_RETIMING_4LUT::add_retime_iterm(const RETIME_REG& reg, CDB_ATOM_NODE* node, int port_type,
                                          bool initial_condition)
{
    MORV_ASSERT_TEXT(node, "node");
    MORV_ASSERT_TEXT(port_type >= 0 && port_type < DB_MAX_INPUT_PORT_TYPE,
                     "port_type >= 0 && port_type < DB_MAX_INPUT_PORT_TYPE");
    CDB_ATOM_ITERM* iterm = node->get_input_term_by_type(port_type);
    // Missing or unconnected ports are skipped silently, so a plan for such an input creates no
    // register.
    if (iterm == nullptr || !iterm->is_connected()) return;
    RETIME_ITERM entry;
    entry.slack = get_iterm_slack(iterm);
    entry.iterm = iterm;
    entry.reg = reg;
    // The copied register's clear_low is replaced by initial_condition. plan_input passes true
    // when the register must power up to 0.
    entry.reg.clear_low = initial_condition;
    entry.initial_condition = initial_condition;
    // Entries are collected in insert_set1 together with the term's slack, for insertion later.
    insert_set1.insert(entry);
    MORV_DEBUG_STREAM::print(100, "add_retime_iterm (): insert_set1 %s %d", MORV_NET_UTIL::get_edge_name(iterm).c_str(),
                             entry.slack);
}

bool MORV_RETIMING_4LUT::is_retimeable_iterm(CDB_ATOM_ITERM* iterm)
{
    MORV_ASSERT_TEXT(iterm, "iterm");
    // Only LUT data inputs of combinational cells whose assigned boundary port id is -1 can take a
    // register.
    return iterm->get_my_node()->is_lcell_comb() && m_net_util->is_lut_data_input(iterm) &&
           m_fsyn_api->get_assigned_boundary_port_id(iterm) == -1;
}

void MORV_RETIMING_4LUT::delete_node(CDB_ATOM_NODE* node)
{
    MORV_ASSERT_TEXT(node, "node");
    // Deletion is handed to the API, not done on the netlist here.
    m_fsyn_api->delete_node(node);
}

bool MORV_RETIMING_4LUT::has_critical_input(CDB_ATOM_NODE* node)
{
    MORV_ASSERT_TEXT(node, "node");
    // MAC cells have their own criticality check; other cells are critical if any of the four data
    // inputs or the carry-in is.
    if (node->is_mac_mult() || node->is_mac_out()) return has_critical_mac_input(node);
    for (int port : {DB_DATA_A, DB_DATA_B, DB_DATA_C, DB_DATA_D, DB_CARRY_IN})
        if (is_input_critical(node, port)) return true;
    return false;
}

bool MORV_RETIMING_4LUT::oslack_less_islack(CDB_ATOM_NODE* node, double margin, bool threshold)
{
    // MAC cells are compared through the MAC routine, with DB_MAX_INPUT_PORT_TYPE as its port
    // argument; every other cell uses the register comparison.
    if (node->is_mac_mult() || node->is_mac_out())
        return mac_oslack_less_islack(node, DB_MAX_INPUT_PORT_TYPE, margin, threshold);
    return register_oslack_less_islack(node, margin, threshold);
}

void MORV_RETIMING_4LUT::place_next_to(CDB_ATOM_NODE* loc_node, CDB_ATOM_NODE* new_node)
{
    // This branch only copies loc_node's location to the new node.
    copy_location(loc_node, new_node);
}
