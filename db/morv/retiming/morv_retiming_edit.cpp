// The term edits every push is made of. Each edit is announced to the
// facade and, while the change log is on, written to it before it is made.
#include "cdb/cdb_atom_netlist.h"

#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_env.h"
#include "morv/log/morv_log.h"
#include "morv/netlist/morv_cdb_interface.h"
#include "morv/netlist/morv_lock_trail.h"
#include "morv/netlist/morv_net_util.h"
#include "morv/netlist/morv_nt.h"
#include "morv/retiming/morv_retiming.h"

// Writes m_saved_invert onto the term, logging before each change. An already clear bit is left
// alone, but a set request is applied even when the bit is already set.
void MORV_RETIMING::apply_saved_invert(CDB_ATOM_ITERM* iterm)
{
    MORV_ASSERT_TEXT(iterm, "iterm");
    if (m_saved_invert) {
        if (is_logging()) m_cdb_interface->get_fsyn_log()->log_set_invert(iterm);
        iterm->set_invert();
    } else if (iterm->is_inverted()) {
        if (is_logging()) m_cdb_interface->get_fsyn_log()->log_clear_invert(iterm);
        iterm->clear_invert();
    }
}

void MORV_RETIMING::toggle_invert(CDB_ATOM_ITERM* iterm)
{
    // m_saved_invert is shared state: each toggle, move or apply overwrites it, so it holds only
    // the value just computed.
    m_saved_invert = !iterm->is_inverted();
    apply_saved_invert(iterm);
}

void MORV_RETIMING::disconnect_iterm(CDB_ATOM_ITERM* iterm)
{
    MORV_ASSERT_TEXT(iterm, "iterm");
    // The edge change is announced before the term is cut. A disconnection is logged only when the
    // term was connected.
    m_fsyn_api->modify_edge(iterm, true);
    if (is_logging() && iterm->is_connected()) m_cdb_interface->get_fsyn_log()->log_disconnection(iterm);
    iterm->disconnect_from_source(CDB_NET_ITERM::UNCONNECTED);
}

void MORV_RETIMING::disconnect_iterm_and_port(CDB_ATOM_ITERM* iterm)
{
    disconnect_iterm(iterm);
    // The boundary port id is cleared after the disconnection, so the term loses both its driver
    // and its port.
    m_fsyn_api->set_boundary_port_id(iterm, -1);
}

void MORV_RETIMING::clear_iterm_usage(CDB_ATOM_ITERM* iterm, int port_type)
{
    MORV_ASSERT_TEXT(iterm, "iterm");
    if (is_logging()) m_cdb_interface->get_fsyn_log()->log_clear_usage_as(iterm, port_type);
    // The usage is logged before it is cleared, keeping the log in the order the edits are made.
    iterm->clear_usage_as(port_type);
}

void MORV_RETIMING::move_iterm(CDB_ATOM_ITERM* iterm, CDB_ATOM_OTERM* new_source)
{
    MORV_ASSERT_TEXT(iterm, "iterm");
    MORV_ASSERT_TEXT(new_source, "oterm");
    // The bit is saved before disconnect_iterm and written back after the new connection, so the
    // term keeps its inversion across the move.
    m_saved_invert = iterm->is_inverted();
    disconnect_iterm(iterm);
    if (is_logging()) m_cdb_interface->get_fsyn_log()->log_connection(new_source, iterm);
    new_source->insert_fanout(iterm);
    // modify_edge is announced twice: true when the old edge goes in disconnect_iterm, false once
    // the new one exists.
    m_fsyn_api->modify_edge(iterm, false);
    apply_saved_invert(iterm);
}

// Puts a new single-input LUT between iterm and its driver. The cell's DATA_A takes the old
// driver, its combinational output drives iterm, and the given mask decides what the cell
// computes.
void MORV_RETIMING::wire_cell_in_front_of(CDB_ATOM_ITERM* iterm, CDB_ATOM_NODE* base_node, CDB_ATOM_NODE* cell,
                                          const CDB_LUTMASK& mask)
{
    MORV_ASSERT_TEXT(cell, "cell");
    CDB_ATOM_ITERM* in = nullptr;
    m_cdb_interface->create_input_term(nullptr, in, cell, DB_DATA_A, 0);
    MORV_ASSERT_TEXT(in, "dataa");
    m_touched_iterms.insert(in);
    CDB_ATOM_OTERM* out = nullptr;
    m_cdb_interface->create_oterm(nullptr, out, cell, DB_COMB_OUT, cell->get_instance_name());
    MORV_ASSERT_TEXT(out, "combout");
    m_cdb_interface->set_lutmask(cell, mask, 0);
    copy_location(base_node, cell);
    CDB_ATOM_OTERM* src_oterm = iterm->get_source();
    MORV_ASSERT_TEXT(src_oterm, "src_oterm");
    MORV_ITERM_PROPERTIES properties;
    m_net_util->save_iterm_properties(iterm, &properties);
    m_net_util->insert_fanout(src_oterm, in);
    // The new input reads the driver uninverted and carries no port. The term keeps its own
    // inversion bit through move_iterm, so the mask sees the raw signal.
    properties.inverted = false;
    properties.boundary_port_id = -1;
    m_net_util->restore_iterm_properties(properties, in);
    move_iterm(iterm, out);
    m_fsyn_api->modify_node(cell);
}

// A constant goes on as its logical value, so that the port sees that value
// whatever the inversion bit was where the signal was captured: tying the
// physical constant (or the logical one) and then writing the captured
// inversion bit on top would turn an enable tied to GND through its
// inversion bit (always on) into a register that never loads.
void MORV_RETIMING::recreate_connection(CDB_ATOM_ITERM* iterm, const RETIME_SIGNAL& signal)
{
    const bool constant = signal.is_gnd || signal.is_vcc;
    if (constant) {
        if (iterm->is_inverted()) {
            if (is_logging()) m_cdb_interface->get_fsyn_log()->log_clear_invert(iterm);
            iterm->clear_invert();
        }
        if (signal.is_gnd) m_cdb_interface->set_iterm_logical_gnd(iterm);
        else m_cdb_interface->set_iterm_logical_vcc(iterm);
    } else if (signal.source != nullptr) {
        m_net_util->insert_fanout(signal.source, iterm);
    }
    // A constant gets its inversion bit written as false. A non-constant signal with no source
    // leaves the term open, but its properties are still written.
    m_cdb_interface->set_iterm_properties(iterm, constant ? false : signal.inverted, signal.global_type, s_DELAY_CHAIN,
                                          signal.delay_chain_connected, signal.use_delay_chain,
                                          signal.delay_chain_index, signal.user_delay_chain);
}

// f takes s's connection; a driven or open s also hands on its inversion
// bit, exclusive-or f's former one.
void MORV_RETIMING::copy_iterm_connection(CDB_ATOM_ITERM* siterm, CDB_ATOM_ITERM* fiterm)
{
    MORV_ASSERT_TEXT(siterm, "siterm");
    MORV_ASSERT_TEXT(fiterm, "fiterm");
    const bool former_invert = fiterm->is_inverted();
    disconnect_iterm(fiterm);
    RETIME_SIGNAL signal = read_term_signal(siterm);
    // For example, an inverted s over a formerly inverted f gives false; an inverted s over an
    // uninverted f gives true.
    signal.inverted = siterm->is_inverted() != former_invert;
    recreate_connection(fiterm, signal);
}

// Connects one control or data port of a register to signal, creating the term when the node lacks
// it. A signal with neither a source nor a constant leaves the port untouched.
void MORV_RETIMING::connect_register_input(CDB_ATOM_NODE* node, const RETIME_SIGNAL& signal, int port_type, int index)
{
    MORV_ASSERT_TEXT(node, "node");
    if (signal.source == nullptr && !signal.is_gnd && !signal.is_vcc) return;
    CDB_ATOM_ITERM* iterm = node->get_input_term_by_type(port_type, index);
    if (iterm == nullptr) {
        m_cdb_interface->create_input_term(nullptr, iterm, node, port_type, index);
        MORV_ASSERT_TEXT(iterm, "new_iterm");
    }
    if (iterm->is_connected()) disconnect_iterm(iterm);
    recreate_connection(iterm, signal);
    // The port id comes from the signal, so a signal without one sets whatever id it carries, such
    // as -1.
    m_fsyn_api->set_boundary_port_id(iterm, signal.boundary_port_id);
    m_touched_iterms.insert(iterm);
}

CDB_ATOM_NODE* MORV_RETIMING::create_new_register(CDB_ATOM_NODE* model, HDB_INSTANCE_NAME* base_name,
                                                  CDB_ATOM_ITERM*& data, CDB_ATOM_OTERM*& out)
{
    CDB_ATOM_NODE* reg_node = m_net_util->create_register(model, base_name);
    MORV_ASSERT_TEXT(reg_node, "reg_node");
    // data and out are reset to null before each creation so the assertions catch a creation that
    // failed.
    data = nullptr;
    m_cdb_interface->create_input_term(nullptr, data, reg_node, DB_DATAIN, 0);
    MORV_ASSERT_TEXT(data, "reg_iterm");
    m_touched_iterms.insert(data);
    out = nullptr;
    m_cdb_interface->create_oterm(nullptr, out, reg_node, DB_REG_OUT, reg_node->get_instance_name());
    MORV_ASSERT_TEXT(out, "reg_oterm");
    return reg_node;
}

void MORV_RETIMING::take_source_kardel_region(CDB_ATOM_NODE* reg_node, const RETIME_REG& source)
{
    const int source_region = source.kardel_region;
    // Nothing happens when the source has no region (-1) or the register is already in it.
    if (source_region == -1 || source_region == m_fsyn_api->get_morv_env()->get_node_kardel_region(reg_node)) return;
    MORV_DEBUG_STREAM::print(100, "Setting node %d to kardel region %d", static_cast<int>(reg_node->get_id()),
                             source_region);
    MORV_ENV* env = m_fsyn_api->get_morv_env();
    int own[4] = {-1, -1, -1, -1};
    // The register's own lock is read before the region is set, because setting the region
    // overwrites it.
    env->get_node_locked_region(reg_node, &own[0], &own[1], &own[2], &own[3]);
    m_fsyn_api->set_node_kardel_region(reg_node, source_region);
    // Joining the region copied another cell's assignments, its lock with
    // them: the register keeps its own.
    env->set_node_locked_region(reg_node, own[0], own[1], own[2], own[3]);
}

// Maps each consumed register id to its node, in the order of m_consumed_register_ids. Ids below
// zero are skipped, so the result may be shorter than the list.
std::vector<CDB_ATOM_NODE*> MORV_RETIMING::replaced_registers() const
{
    std::vector<CDB_ATOM_NODE*> replaced;
    const CDB_ATOM_NETLIST* netlist = m_fsyn_api->get_atom_netlist();
    for (const MORV_NT_NODE_ID& consumed : m_consumed_register_ids)
        if (consumed.m_atom_id >= 0)
            replaced.push_back(netlist->get_node_by_id(static_cast<uint32_t>(consumed.m_atom_id)));
    return replaced;
}

// Without a lock trail, or when the origins share no meeting lock, the register may hold the
// logic. An unlocked cell must have been pushed across and not lie outside the meeting lock. A
// locked cell must lie inside it.
bool MORV_RETIMING::lock_holds_register(CDB_ATOM_NODE* cell, CDB_ATOM_NODE* across) const
{
    const MORV_LOCK_TRAIL* trail = m_fsyn_api->get_lock_trail();
    if (trail == nullptr) return true;
    std::vector<CDB_ATOM_NODE*> origins = replaced_registers();
    // across goes first in the list and may be null, as when insert_register asks about a reused
    // register.
    origins.insert(origins.begin(), across);
    int meet[4];
    if (!m_fsyn_api->meeting_lock(origins, meet)) return true;
    if (!trail->is_locked(cell)) return across != nullptr && !m_fsyn_api->lies_outside(cell, meet);
    return trail->locked_inside(cell, meet);
}

// A cell that takes the register keeps a lock of its own: the user's lock is
// never replaced, and the cell was chosen because its lock lies where the
// register's rectangles meet. A register moved out of its own cell holds
// that cell's logic alone.
void MORV_RETIMING::take_source_locked_region(CDB_ATOM_NODE* reg_node, CDB_ATOM_NODE* across, bool fresh)
{
    // Nothing is noted when there is no lock trail.
    if (m_fsyn_api->get_lock_trail() == nullptr) return;
    if (m_moved_out_of != nullptr) m_fsyn_api->note_retimed_register(reg_node, nullptr, {m_moved_out_of}, fresh, false);
    else m_fsyn_api->note_retimed_register(reg_node, across, replaced_registers(), fresh);
}

// Reuses the mux's existing term of that port, creating it only when absent. Either way it is
// marked as touched.
CDB_ATOM_ITERM* MORV_RETIMING::create_mux_input(CDB_ATOM_NODE* mux, int port_type)
{
    CDB_ATOM_ITERM* iterm = mux->get_input_term_by_type(port_type);
    if (iterm == nullptr) m_cdb_interface->create_input_term(nullptr, iterm, mux, port_type, 0);
    MORV_ASSERT_TEXT(iterm, "iterm");
    m_touched_iterms.insert(iterm);
    return iterm;
}

// to joins from's driver with from's saved properties. The inversion is kept only with
// keep_invert. The boundary port either moves to to, cleared on from, or to gets none.
void MORV_RETIMING::take_driver_of(CDB_ATOM_ITERM* from, CDB_ATOM_ITERM* to, bool keep_invert, bool move_port)
{
    MORV_ITERM_PROPERTIES properties;
    m_net_util->save_iterm_properties(from, &properties);
    m_net_util->insert_fanout(from->get_source(), to);
    properties.inverted = keep_invert && properties.inverted;
    if (!move_port) properties.boundary_port_id = -1;
    m_net_util->restore_iterm_properties(properties, to);
    if (move_port) m_fsyn_api->set_boundary_port_id(from, -1);
}

void MORV_RETIMING::hold_constant_in_register(CDB_ATOM_ITERM* term, CDB_ATOM_ITERM* data, CDB_ATOM_OTERM* out,
                                              bool clear_low)
{
    // The data is tied to the value derived from the term and power-up before the term is rewired
    // to read out.
    tie_to_constant(data, constant_data_value(term, clear_low));
    disconnect_iterm(term);
    m_net_util->insert_fanout(out, term);
    // A constant term read its value through its own bit. Once it reads the register, that bit is
    // cleared so the register's value arrives as is.
    if (term->is_inverted()) toggle_invert(term);
}

void MORV_RETIMING::finish_new_register(CDB_ATOM_NODE* reg_node, const RETIME_REG& reg, bool fresh)
{
    for (int control : {RETIME_CLEAR, RETIME_SYNCH_CLEAR, RETIME_CLOCK, RETIME_CLOCK_ENABLE}) {
        const RETIME_SIGNAL& signal = reg.signals[control];
        // A clock enable tied to VCC is left unconnected. Every other control is connected, and a
        // signal with neither source nor constant is skipped in connect_register_input.
        if (control == RETIME_CLOCK_ENABLE && signal.is_vcc) continue;
        connect_register_input(reg_node, signal, k_retime_control_ports[control], 0);
    }
    CDB_ATOM_OTERM* out = reg_node->get_output_term_by_type(DB_REG_OUT);
    MORV_ASSERT_TEXT(out, "reg_oterm");
    // Timing assignments and origin are copied only when the request names a register output.
    if (reg.regout != nullptr) {
        m_fsyn_api->copy_oterm_timing_assignment(reg.regout, out);
        record_register_origin(out, reg.regout);
    }
    m_new_registers.insert(reg_node);
    // The new register's age is one past m_push_max_age.
    m_register_age[static_cast<int>(reg_node->get_id())] = m_push_max_age + 1;
    take_source_locked_region(reg_node, m_pushed_across, fresh);
}

void MORV_RETIMING::take_reused_register(CDB_ATOM_ITERM* term, CDB_ATOM_NODE* reg_node)
{
    // Whether the term was constant is read before move_iterm gives it a driver.
    const bool constant = !term->is_driven();
    move_iterm(term, reg_node->get_output_term_by_type(DB_REG_OUT));
    // A formerly constant term has its inversion bit cleared. A driven term keeps its bit through
    // move_iterm.
    if (constant && term->is_inverted()) toggle_invert(term);
    m_new_registers.insert(reg_node);
    // The design records the tracking of every reuse; here only inside a
    // push: a register asked for outside a push stands in for none.
    if (m_consumed_register_ids.empty()) return;
    record_tracking(reg_node, MORV_NT_TYPE_REUSE);
    // It was there already, not pushed across the cell: it holds the
    // replaced registers' logic alone.
    take_source_locked_region(reg_node, nullptr, false);
}

// Swaps a term tied to VCC for GND or the reverse. It returns false, changing nothing, when the
// term is open or driven.
bool MORV_RETIMING::flip_tied_term(CDB_ATOM_ITERM* iterm)
{
    MORV_ASSERT_TEXT(iterm, "iterm");
    if (!iterm->is_connected()) return false;
    if (iterm->is_vcc()) m_cdb_interface->set_iterm_gnd(iterm);
    else if (iterm->is_gnd()) m_cdb_interface->set_iterm_vcc(iterm);
    else return false;
    return true;
}

// Picks the node an inverter is placed by. This is the term's own node, unless only its driver is
// a logic cell by the given predicate.
CDB_ATOM_NODE* MORV_RETIMING::inverter_base_node(CDB_ATOM_ITERM* iterm, bool (CDB_ATOM_NODE::*is_logic_cell)() const)
{
    CDB_ATOM_NODE* base_node = iterm->get_my_node();
    CDB_ATOM_OTERM* source = iterm->get_source();
    if (!(base_node->*is_logic_cell)() && source != nullptr && (source->get_my_node()->*is_logic_cell)())
        return source->get_my_node();
    return base_node;
}

void MORV_RETIMING::clear_inverted_term_routing(CDB_ATOM_ITERM* iterm)
{
    // Each reset is logged just before it is made, and only while logging is on.
    MORV_LOG* log = is_logging() ? m_cdb_interface->get_fsyn_log() : nullptr;
    if (iterm->is_connected_to_delay_chain(s_DELAY_CHAIN)) {
        if (log) log->log_reset_delay_chain(iterm, s_DELAY_CHAIN);
        iterm->reset_delay_chain(s_DELAY_CHAIN);
        if (log) log->log_set_connected_to_delay_chain(iterm, s_DELAY_CHAIN, false);
        iterm->set_connected_to_delay_chain(s_DELAY_CHAIN, false);
    }
    if (iterm->get_global() != 0) {
        if (log) log->log_set_global(iterm, 0);
        iterm->set_global(0);
    }
}

void MORV_RETIMING::reset_term_delay_chain(CDB_ATOM_ITERM* iterm)
{
    MORV_ASSERT_TEXT(iterm, "iterm");
    // Returns early when no delay chain setting is present, so an untouched term logs and resets
    // nothing.
    if (!iterm->is_connected_to_delay_chain(s_DELAY_CHAIN) && !iterm->use_delay_chain(s_DELAY_CHAIN) &&
        !iterm->has_user_delay_chain(s_DELAY_CHAIN) && iterm->get_delay_chain_index(s_DELAY_CHAIN) == -1)
        return;
    m_cdb_interface->reset_iterm_delay_chain(iterm);
    m_cdb_interface->set_iterm_connected_to_delay_chain(iterm, false);
}

void MORV_RETIMING::invert_iterm(CDB_ATOM_ITERM* iterm)
{
    MORV_ASSERT_TEXT(iterm, "iterm");
    CDB_ATOM_NODE* iterm_node = iterm->get_my_node();
    MORV_ASSERT_TEXT(iterm_node, "iterm_node");
    // DSP multiplier inputs toggle their own inversion bit; any other term gets an inverter cell
    // and its routing cleared.
    if (iterm_node->is_mac_mult()) {
        toggle_invert(iterm);
        return;
    }
    insert_inverter_lcell(iterm);
    clear_inverted_term_routing(iterm);
}

// One inverter serves every term of the list that is not a DSP input.
void MORV_RETIMING::invert_fanouts(CDB_ATOM_OTERM* oterm, const std::vector<CDB_ATOM_ITERM*>& iterms)
{
    MORV_ASSERT_TEXT(oterm, "oterm");
    CDB_ATOM_OTERM* inverted_source = nullptr;
    for (CDB_ATOM_ITERM* curr_iterm : iterms) {
        MORV_ASSERT_TEXT(curr_iterm->get_source() == oterm, "curr_iterm->get_source() == oterm");
        CDB_ATOM_NODE* iterm_node = curr_iterm->get_my_node();
        MORV_ASSERT_TEXT(iterm_node, "iterm_node");
        // DSP inputs toggle their own bit and neither make nor use the shared inverter.
        if (iterm_node->is_mac_mult() || iterm_node->is_mac_out()) {
            toggle_invert(curr_iterm);
            continue;
        }
        if (inverted_source == nullptr) {
            insert_inverter_lcell(curr_iterm);
            // After insert_inverter_lcell the term reads the inverter's output, asserted to differ
            // from oterm. Later terms in the list are moved onto it.
            CDB_ATOM_OTERM* inv_node_oterm = curr_iterm->get_source();
            MORV_ASSERT_TEXT(inv_node_oterm != nullptr && inv_node_oterm != oterm, "inv_node_oterm");
            inverted_source = inv_node_oterm;
        } else {
            move_iterm(curr_iterm, inverted_source);
        }
        // Delay chain and global routing are cleared on each term that now reads the inverter.
        clear_inverted_term_routing(curr_iterm);
    }
}
