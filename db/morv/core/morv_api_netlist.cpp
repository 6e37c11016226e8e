// Facade helpers that need several services together: duplicating an
// output with everything that must follow it, copying timing assignments,
// netlist dumps and the whole-netlist check, partitions and boundary ports,
// kardel regions, and the change-log file of a migration compile.

#include "morv/core/morv_api.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "bpm/bpm_boundary_port_manager.h"
#include "cdb/cdb_atom_netlist.h"
#include "cfg/cfg.h"
#include "cmp/cmp_facade.h"
#include "cut/cut_atom_util.h"
#include "fio/fio.h"
#include "hdb/hdb_action_pt_instance.h"
#include "tdc/tdc_accessories.h"

#include "morv/core/family/morv_family_traits.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_env.h"
#include "morv/log/morv_log.h"
#include "morv/netlist/morv_cdb_interface.h"
#include "morv/netlist/morv_chip_map.h"
#include "morv/netlist/morv_inst_asgn_mgr.h"
#include "morv/netlist/morv_lock_trail.h"
#include "morv/netlist/morv_net_util.h"
#include "morv/netlist/morv_nt.h"
#include "morv/netlist/morv_region_map.h"
#include "morv/timing/morv_timing.h"
#include "morv/timing/morv_timing_ite.h"

namespace {

HDB_NAME_MGR* names_of(MORV_ENV* env)
{
    // Each link may be missing: no compiler facade, no action point or no name manager yields null
    // rather than a failure.
    CMP_FACADE* cmp = env->get_cmp();
    HDB_ACTION_PT_INSTANCE* ap = cmp ? cmp->get_action_point_instance() : nullptr;
    return ap ? ap->get_name_mgr() : nullptr;
}

}  // namespace

// ------------------------------------------------------------------ duplication

CDB_ATOM_NODE* MORV_API::duplicate_oterm(CDB_ATOM_NODE* node, int output_port_type, bool)
{
    MORV_ASSERT(m_morv_env);
    // The host makes the copy; the new node's registration and taint come through the host's own
    // notifications, not from this method.
    CDB_ATOM_NODE* new_node = m_morv_env->duplicate_node(node, output_port_type, 0, 0, 1);
    // The log entry is written before the null check, so a failed duplication is logged with a
    // null new node.
    if (m_fsyn_cdb_interface->is_logging())
        m_fsyn_cdb_interface->get_fsyn_log()->log_new_node(node, new_node, output_port_type, 0);
    // A failed copy leaves no operation record and returns null, and callers must check for it.
    if (new_node == nullptr) {
        MORV_DEBUG_STREAM::print(0, "Warning: could not properly duplicate oterm (returning NULL");
        return nullptr;
    }
    MORV_ASSERT(m_fsyn_nt);
    m_fsyn_nt->record_operation(static_cast<int>(node->get_id()), static_cast<int>(new_node->get_id()),
                                MORV_NT_TYPE_DUPLICATE, "REPLICATION");
    CDB_ATOM_OTERM* from = node->get_output_term_by_type(output_port_type);
    CDB_ATOM_OTERM* to = new_node->get_output_term_by_type(output_port_type);
    // A register output gets its full timing assignments copied; any other output only enters the
    // created-from map, and only when both nodes have that output.
    if (output_port_type == DB_REG_OUT) {
        copy_oterm_timing_assignment(from, to);
    } else if (from != nullptr && to != nullptr) {
        m_atom_netlist->add_new_atom_to_created_from_map(to->get_instance_name(), from->get_instance_name());
    }
    // Each connected input of the copy is reported as a new edge, which taints the copy, marks its
    // inputs in timing and queues it for the incremental step.
    for (auto it = new_node->begin_iterm(); it != new_node->end_iterm(); ++it)
        if ((*it)->is_connected()) modify_edge(*it, false);
    return new_node;
}

bool MORV_API::copy_oterm_timing_assignment(CDB_ATOM_OTERM* from, CDB_ATOM_OTERM* to)
{
    MORV_ASSERT(from && to);
    MORV_ASSERT(m_morv_env);
    // The created-from map and the host's record come before the copy of assignments, and the new
    // oterm's instance assignments are loaded last, once the copy exists.
    m_atom_netlist->add_new_atom_to_created_from_map(to->get_instance_name(), from->get_instance_name());
    m_morv_env->record_created_from(to, from);
    timing_assignment_utility()->copy_oterm_timing_assignment(from, to);
    if (m_fsyn_cdb_interface->is_logging())
        m_fsyn_cdb_interface->get_fsyn_log()->log_copy_oterm_timing_assignments(from, to);
    // The incremental timing test tracks the copy by oterm, which is why the name overload below
    // refuses to run while that test is on.
    if (m_fsyn_timing->is_itest_enabled()) m_fsyn_timing->get_itest()->track_oterm_copy(from, to);
    m_inst_asgn_mgr->load_oterm_assignments(to);
    return true;
}

bool MORV_API::copy_oterm_timing_assignment(HDB_INSTANCE_NAME* from, HDB_INSTANCE_NAME* to)
{
    MORV_ASSERT(from && to);
    // Names carry no oterm for the incremental timing test to track, so this overload is refused
    // while the test is enabled.
    MORV_ASSERT_TEXT(!m_fsyn_timing->is_itest_enabled(),
                     "ERROR!!! Using unsupported overload of copy_oterm_timing_assignment (because of iTEst); use the "
                     "prototype that takes oterms instead of HDB names as arguments");
    m_atom_netlist->add_new_atom_to_created_from_map(to, from);
    timing_assignment_utility()->copy_oterm_timing_assignment(from, to);
    return true;
}

// Assignments are copied before the first timing netlist exists too.
TDC_UTILITY* MORV_API::timing_assignment_utility() const
{
    // The timing module's utility is preferred; before a timing netlist exists it has none and the
    // global accessor's utility is used.
    TDC_UTILITY* utility = m_fsyn_timing->get_tdc_utility();
    if (utility == nullptr) utility = tdc_get_accessories()->get_tdc_utility();
    MORV_ASSERT(utility);
    return utility;
}

int MORV_API::compare_oterms_for_timing(CDB_ATOM_OTERM* oterm_a, CDB_ATOM_OTERM* oterm_b) const
{
    MORV_ASSERT(oterm_a && oterm_b);
    // The answer is one of two class constants; any non-equivalence, whatever its cause, gives
    // s_TIMING_DIFFERENT.
    return tdc_get_accessories()->are_oterms_timing_equivalent(oterm_a, oterm_b) ? s_TIMING_EQUIVALENT
                                                                                 : s_TIMING_DIFFERENT;
}

// ------------------------------------------------------------------ dumps and checks

void MORV_API::dump_atom_netlist(const std::string& suffix) const
{
    // Without the dump switch this is a no-op, whatever suffix is passed.
    if (!m_enable_netlist_dump) return;
    MORV_ASSERT(m_morv_env);
    // The path is the project name plus the suffix: a project named top and a suffix of _after
    // gives top_after.
    const std::string path = m_morv_env->get_project_name() + suffix;
    // The user asked for the dump: a place that cannot take it stops the compile.
    std::string error;
    if (!CUT_ATOM_DUMPER::dump_current_atom_netlist(m_atom_netlist, path, &error)) throw FIO_WRITE_ERROR(path, error);
}

std::string MORV_API::get_project_name() const
{
    MORV_ASSERT(m_morv_env);
    return m_morv_env->get_project_name();
}

std::string MORV_API::get_project_path() const
{
    MORV_ASSERT(m_morv_env);
    CMP_FACADE* cmp = m_morv_env->get_cmp();
    MORV_ASSERT(cmp);
    return FIO_PATH(cmp->get_project_directory()).fullpath();
}

bool MORV_API::check_atom_netlist()
{
    MORV_ASSERT(m_fsyn_net_util);
    // The report lives in the project directory and is truncated on each run, so it holds only the
    // latest check.
    const std::string path = (FIO_PATH(get_project_path()) / FIO_PATH("fsyn_check_atom_netlist.txt")).str();
    std::ofstream file(path, std::ios::trunc);
    // A stream that failed to open ignores writes, so the findings are lost but the check and its
    // result still come.
    if (!file)
        MORV_DEBUG_STREAM::print(0, "Warning: cannot write %s; the netlist check goes on without it", path.c_str());
    bool clean = true;
    for (CDB_ATOM_NODE* node : *m_atom_netlist)
        if (m_fsyn_net_util->is_lcell(node)) clean = check_logic_cell(node, file) && clean;
    return clean;
}

// One line per finding: the text, the atom id.
bool MORV_API::check_logic_cell(CDB_ATOM_NODE* node, std::ostream& out)
{
    bool clean = true;
    const int id = static_cast<int>(node->get_id());
    // Each finding writes its text, the id and an optional tail, e.g. Node with id 12 has 0 iterm,
    // and marks the cell as failed.
    auto finding = [&](const char* text, const char* after = "") {
        out << text << id << after << "\n";
        clean = false;
    };
    if (node->begin_iterm() == node->end_iterm()) finding("Node with id ", " has 0 iterm");
    if (node->begin_oterm() == node->end_oterm()) finding("Node with id ", " has 0 oterm");
    int fanouts = 0;
    for (auto ot = node->begin_oterm(); ot != node->end_oterm(); ++ot) {
        fanouts += (*ot)->get_number_of_fanout();
        // An output used as the register output on a cell with no register present is reported.
        if ((*ot)->is_used_as(DB_REG_OUT) && !m_fsyn_net_util->is_register_present(node))
            finding("REG_OUT is not registered at node with id ");
        for (auto f = (*ot)->begin_iterm_fanout(); f != (*ot)->end_iterm_fanout(); ++f) {
            CDB_ATOM_NODE* fanout_node = (*f)->get_my_node();
            if (fanout_node == nullptr) finding("Unable to obtain fanout node for node with id ");
            else if (!fanout_node->verify_fanin()) finding("verify_fanin returns false for node with id ");
        }
    }
    // A cell without fanout is reported only when it may be removed, judged by the duplicate
    // operation.
    if (fanouts == 0 && !is_atom_dont_touch(id, AMM_OP_FITTER_FSYN_DUPLICATE))
        finding("Node with id ", " has 0 fanout and is removable.");
    for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
        CDB_ATOM_ITERM* iterm = *it;
        const int usage = iterm->get_any_usage_as();
        // Only data ports A through G tied to VCC or GND are reported; constants on other ports
        // pass.
        if ((iterm->is_vcc() || iterm->is_gnd()) && usage >= DB_DATA_A && usage <= DB_DATA_G)
            finding("Data port connected to VCC/GND at node with id ");
        // Undriven inputs have no fanin to check and are skipped.
        if (!iterm->is_driven()) continue;
        CDB_ATOM_OTERM* source = iterm->get_source();
        if (source == nullptr) finding("Unable to obtain fanin oterm for node with id ");
        else if (source->get_my_node() == nullptr) finding("Unable to obtain fanin node for node with id ");
        else if (!source->get_my_node()->verify_fanout()) finding("verify_fanout returns false for node with id ");
    }
    // Only families with QFBK cells check this mode, and a QFBK cell must have both a
    // combinational and a register output.
    if (morv_family_traits(m_base_family).m_qfbk_cells && node->test_bit(CDB_ATOM_BIT_QFBK_MODE)) {
        if (node->get_output_term_by_type(DB_COMB_OUT) == nullptr)
            finding("QFBK mode lcell has no comb_out at node with id ");
        if (node->get_output_term_by_type(DB_REG_OUT) == nullptr)
            finding("QFBK mode lcell has no reg_out at node with id ");
    }
    return clean;
}

// ------------------------------------------------------------------ partitions and boundary ports

BPM_BOUNDARY_PORT_MANAGER* MORV_API::get_boundary_port_manager() const
{
    MORV_ASSERT(m_morv_env);
    return m_morv_env->get_boundary_port_manager();
}

int MORV_API::get_atom_partition_id(CDB_ATOM_NODE* atom) const
{
    MORV_ASSERT(atom);
    BPM_BOUNDARY_PORT_MANAGER* bpm = get_boundary_port_manager();
    // Without a boundary port manager every atom reports NO_PARTITION and every oterm and iterm
    // below reports NO_PORT.
    return bpm ? bpm->get_partition_id(atom) : BPM_BOUNDARY_PORT_MANAGER::NO_PARTITION;
}

int MORV_API::get_boundary_port_id(CDB_ATOM_OTERM* oterm) const
{
    BPM_BOUNDARY_PORT_MANAGER* bpm = get_boundary_port_manager();
    return bpm ? bpm->get_bound_port_id(oterm) : BPM_BOUNDARY_PORT_MANAGER::NO_PORT;
}

int MORV_API::get_assigned_boundary_port_id(CDB_ATOM_OTERM* oterm) const
{
    BPM_BOUNDARY_PORT_MANAGER* bpm = get_boundary_port_manager();
    return bpm ? bpm->get_assigned_port_id(oterm) : BPM_BOUNDARY_PORT_MANAGER::NO_PORT;
}

int MORV_API::get_assigned_boundary_port_id(CDB_ATOM_ITERM* iterm) const
{
    BPM_BOUNDARY_PORT_MANAGER* bpm = get_boundary_port_manager();
    return bpm ? bpm->get_assigned_port_id(iterm) : BPM_BOUNDARY_PORT_MANAGER::NO_PORT;
}

std::string MORV_API::get_boundary_port_name(CDB_ATOM_OTERM* oterm) const
{
    return get_boundary_port_name(get_assigned_boundary_port_id(oterm));
}

std::string MORV_API::get_boundary_port_name(int port_id) const
{
    // A negative port id or the lack of a manager gives an empty name, as does a missing name
    // manager or instance name.
    if (port_id < 0 || get_boundary_port_manager() == nullptr) return std::string();
    HDB_NAME_MGR* names = names_of(m_morv_env);
    HDB_INSTANCE_NAME* name = names ? names->get_iname(static_cast<uint32_t>(port_id)) : nullptr;
    return name ? name->get_short_hpath() : std::string();
}

std::string MORV_API::get_atom_partition_name(CDB_ATOM_NODE* node) const
{
    MORV_ASSERT(node);
    return get_partition_name(get_atom_partition_id(node));
}

std::string MORV_API::get_partition_name(int partition_id) const
{
    BPM_BOUNDARY_PORT_MANAGER* bpm = get_boundary_port_manager();
    return bpm && partition_id >= 0 ? bpm->get_partition_name(partition_id) : std::string();
}

void MORV_API::move_boundary_port_id(CDB_ATOM_OTERM* src_oterm, CDB_ATOM_OTERM* dst_oterm)
{
    MORV_ASSERT(src_oterm);
    MORV_ASSERT(dst_oterm);
    // The move goes through the CDB interface rather than straight to the manager; with no manager
    // nothing happens.
    if (BPM_BOUNDARY_PORT_MANAGER* bpm = get_boundary_port_manager())
        m_fsyn_cdb_interface->move_boundary_port_id(bpm, src_oterm, dst_oterm);
}

void MORV_API::set_boundary_port_id(CDB_ATOM_OTERM* oterm, int port_id)
{
    if (BPM_BOUNDARY_PORT_MANAGER* bpm = get_boundary_port_manager())
        m_fsyn_cdb_interface->set_boundary_port_id(bpm, oterm, port_id);
}

void MORV_API::set_boundary_port_id(CDB_ATOM_ITERM* iterm, int port_id)
{
    if (BPM_BOUNDARY_PORT_MANAGER* bpm = get_boundary_port_manager())
        m_fsyn_cdb_interface->set_boundary_port_id(bpm, iterm, port_id);
}

void MORV_API::copy_boundary_port_binding(CDB_ATOM_OTERM* existing, CDB_ATOM_OTERM* replacement)
{
    // The bindings are moved, not duplicated: the existing oterm gives them up to the replacement.
    if (BPM_BOUNDARY_PORT_MANAGER* bpm = get_boundary_port_manager()) bpm->move_bindings(existing, replacement);
}

bool MORV_API::check_boundary_port_node(CDB_ATOM_NODE* node) const
{
    BPM_BOUNDARY_PORT_MANAGER* bpm = get_boundary_port_manager();
    // With no manager there is nothing to check and every node passes.
    return bpm == nullptr || bpm->check_node(node);
}

bool MORV_API::check_bp_info() const
{
    // The full check runs only when that configuration switch is on; otherwise it always passes.
    if (!cfg_is_on("vnid_debug_ini", false)) return true;
    BPM_BOUNDARY_PORT_MANAGER* bpm = get_boundary_port_manager();
    return bpm == nullptr || bpm->check();
}

void MORV_API::ignore_partition_bp_info(int partition_id)
{
    BPM_BOUNDARY_PORT_MANAGER* bpm = get_boundary_port_manager();
    if (bpm == nullptr) return;
    // The request is logged before the manager applies it.
    if (m_fsyn_cdb_interface->is_logging())
        m_fsyn_cdb_interface->get_fsyn_log()->log_ignore_partition_bp_info(partition_id);
    bpm->ignore_partition(partition_id);
}

// ------------------------------------------------------------------ regions and logs

bool MORV_API::can_model_kardel_region(CDB_ATOM_NODE* cell) const
{
    // Logic cells, registers and combinational cells are indexed; node_added, delete_node and
    // set_node_kardel_region all use this same rule.
    return m_fsyn_net_util->is_lcell(cell) || m_fsyn_net_util->is_ff(cell) || cell->is_lcell_comb();
}

MORV_KARDEL_INDEX& MORV_API::kardel_index()
{
    // The index is built from the whole netlist on first use; node_added and delete_node keep it
    // in step while it stays valid.
    if (m_kardel_index.is_valid()) return m_kardel_index;
    for (CDB_ATOM_NODE* cell : *m_atom_netlist)
        if (can_model_kardel_region(cell)) m_kardel_index.add(cell, m_morv_env->get_node_kardel_region(cell));
    m_kardel_index.mark_valid();
    return m_kardel_index;
}

// The node takes the assignments of the last other cell of the region; a
// region without a cell leaves it with none.
void MORV_API::set_node_kardel_region(CDB_ATOM_NODE* node, int kdr_id)
{
    MORV_ASSERT(node);
    MORV_ASSERT(kdr_id != -1);
    MORV_ASSERT(m_morv_env);
    MORV_ASSERT(m_fsyn_net_util);
    MORV_KARDEL_INDEX& index = kardel_index();
    CDB_ATOM_NODE* model = index.last_cell(kdr_id, node);
    const bool indexed = can_model_kardel_region(node);
    // The node leaves the index under its old region before its assignments are cleared, since the
    // region is read from those assignments.
    if (indexed) index.remove(node, m_morv_env->get_node_kardel_region(node));
    // Assignments are cleared before the model check, so a region without a cell leaves the node
    // with none.
    m_morv_env->clear_node_assignments(node);
    if (model == nullptr) {
        MORV_DEBUG_STREAM::print(100, "Warning: was unable to set node kardel region...leaving region open");
        return;
    }
    m_morv_env->copy_node_assignments(model, node, 0, 0);
    // The node re-enters the index under the region its copied assignments now give.
    if (indexed) index.add(node, m_morv_env->get_node_kardel_region(node));
}

void MORV_API::lock_new_node_to_region(CDB_ATOM_NODE* node, int x1, int y1, int x2, int y2)
{
    MORV_ASSERT(node);
    m_morv_env->set_node_locked_region(node, x1, y1, x2, y2);
    const int id = static_cast<int>(node->get_id());
    MORV_LOC at;
    // A placed node is pulled into the new rectangle: at (5, 9) with a lock of (0, 0) to (4, 4) it
    // moves to (4, 4) with an open sub-location.
    if (m_fsyn_chip_map != nullptr && m_fsyn_chip_map->get_node_location(id, &at) && at.x != MORV_OPEN &&
        at.y != MORV_OPEN) {
        const MORV_LOC inside{std::clamp(at.x, x1, x2), std::clamp(at.y, y1, y2), -1, -1};
        if (inside.x != at.x || inside.y != at.y) m_fsyn_chip_map->set_node_location(id, inside);
    }
    // The region map counts the node under its new lock.
    m_fsyn_region_map->node_added(node);
}

void MORV_API::pass_locked_region(CDB_ATOM_NODE* source, CDB_ATOM_NODE* sink, int source_sinks)
{
    MORV_ASSERT(source && sink);
    int from[4], to[4];
    // An unlocked source has nothing to pass, and the trail hears nothing either.
    if (!m_morv_env->get_node_locked_region(source, &from[0], &from[1], &from[2], &from[3])) return;
    const bool sink_locked = m_morv_env->get_node_locked_region(sink, &to[0], &to[1], &to[2], &to[3]);
    // The sink takes the source's lock only when it has none, the source has exactly one sink and
    // the sink lies inside the lock.
    if (!sink_locked && source_sinks == 1 && !lies_outside(sink, from)) take_lock(sink, from);
    // The trail notes the handover whether or not the lock was taken, and is begun here if it does
    // not exist yet.
    lock_trail()->note_taken(sink, source);
}

MORV_LOCK_TRAIL* MORV_API::lock_trail()
{
    if (m_lock_trail == nullptr) begin_lock_trail();
    MORV_ASSERT(m_lock_trail);
    return m_lock_trail.get();
}

void MORV_API::note_retimed_register(CDB_ATOM_NODE* reg, CDB_ATOM_NODE* across, const std::vector<CDB_ATOM_NODE*>& from,
                                     bool fresh, bool from_goes)
{
    MORV_ASSERT(reg);
    // Without a trail no atom was locked when the flow began, and none is
    // since: physical synthesis only hands locks on.
    if (m_lock_trail) m_lock_trail->note_retimed(reg, across, from, fresh, from_goes);
}

void MORV_API::note_logic_copied(const std::vector<CDB_ATOM_NODE*>& holders, const std::vector<CDB_ATOM_NODE*>& from)
{
    if (m_lock_trail == nullptr) return;
    // Every holder is noted against every source, so 2 holders and 3 sources give 6 notes.
    for (CDB_ATOM_NODE* source : from)
        for (CDB_ATOM_NODE* holder : holders) m_lock_trail->note_copied(holder, source);
}

void MORV_API::note_logic_taken(CDB_ATOM_NODE* holder, CDB_ATOM_NODE* from)
{
    if (m_lock_trail) m_lock_trail->note_taken(holder, from);
}

void MORV_API::begin_lock_trail()
{
    // An existing trail is kept and only forgets its connections; a new one is made only when the
    // netlist holds a lock.
    if (m_lock_trail) {
        m_lock_trail->forget_connections();
    } else if (MORV_LOCK_TRAIL::netlist_has_locks(this, m_atom_netlist)) {
        m_lock_trail = MORV_MAKE_OWNER(MORV_LOCK_TRAIL, this, m_atom_netlist);
    }
}

// Before placement every node lies where its lock says.
bool MORV_API::lies_outside(CDB_ATOM_NODE* node, const int* rect) const
{
    MORV_LOC at;
    // A node counts as outside only after placement, with a known location and an x that is not
    // open: rect (2, 3, 6, 8) and location (7, 5) is outside.
    return !is_pre_placement() && m_fsyn_chip_map != nullptr &&
           m_fsyn_chip_map->get_node_location(static_cast<int>(node->get_id()), &at) && at.x != MORV_OPEN &&
           (at.x < rect[0] || at.x > rect[2] || at.y < rect[1] || at.y > rect[3]);
}

bool MORV_API::meeting_lock(const std::vector<CDB_ATOM_NODE*>& atoms, int* rect) const
{
    // rect is read and written: the first locked atom replaces it outright, and later locks narrow
    // it only when they overlap.
    bool any = false;
    for (CDB_ATOM_NODE* atom : atoms) {
        int r[4];
        if (atom == nullptr || !m_morv_env->get_node_locked_region(atom, &r[0], &r[1], &r[2], &r[3])) continue;
        const int meet[4] = {std::max(rect[0], r[0]), std::max(rect[1], r[1]), std::min(rect[2], r[2]),
                             std::min(rect[3], r[3])};
        // With (0, 0, 10, 10) first and (5, 5, 20, 20) next the result is (5, 5, 10, 10); a
        // disjoint third lock such as (12, 12, 15, 15) is ignored.
        if (!any) std::copy(r, r + 4, rect);
        else if (meet[0] <= meet[2] && meet[1] <= meet[3]) std::copy(meet, meet + 4, rect);
        any = true;
    }
    return any;
}

void MORV_API::take_lock(CDB_ATOM_NODE* node, const int* rect)
{
    // Counted again under the lock it takes.
    m_fsyn_region_map->node_deleted(node);
    // The node left the region map just before, so it is counted once, under the lock it takes.
    lock_new_node_to_region(node, rect[0], rect[1], rect[2], rect[3]);
}

// A migration compile's change log starts from the synthesis step's log.
// One reset for the host's two requests: the pending records, the chunk list
// and the stored nodes go, and the final file holds the synthesis-stage log
// alone (a compile without one gets an empty file).
void MORV_API::prepare_migration_log_file()
{
    // Nothing happens unless the migration log is required.
    if (!is_fsyn_write_log_required()) return;
    MORV_ASSERT(m_fsyn_log);
    const std::string revision = m_morv_env->get_cmp()->get_compile_base_name();
    LOGDB_FSYN_LOG_FILE compile_log;
    // The compile log is named after the compile's revision under db, with the .cmp.psl extension.
    compile_log.set_file_name("db/" + revision + ".cmp.psl");
    compile_log.init(true);
    // A failed delete is only a warning; the reset and the copy below still run.
    if (!compile_log.delete_file())
        MORV_DEBUG_STREAM::print(0, "Warning: could not delete %s", compile_log.get_file_name().c_str());
    m_fsyn_log->reset_log();
    const std::string synthesis_log = "db/" + revision + ".map.psl";
    if (!FIO_FILE_SYSTEM::exists(FIO_PATH(synthesis_log))) return;
    // The copy returns an error text, and an empty text means the synthesis log was copied.
    const std::string error = MORV_LOG::copy_log_file(synthesis_log, compile_log.get_file_name());
    if (!error.empty())
        MORV_DEBUG_STREAM::print(0, "Warning: could not append %s to %s: %s", synthesis_log.c_str(),
                                 compile_log.get_file_name().c_str(), error.c_str());
}
