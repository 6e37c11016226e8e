// Replay onto a morlin device of a log the brennock family wrote: the
// netlist indexed by name, a stored cell rebuilt as a morlin cell, constant
// drivers found or made, clock buffers found or made, and the connection
// records of cells and I/Os. Every name an entry needs is resolved before
// its first edit, so that an entry that fails leaves the netlist as it was.

#include <algorithm>
#include <set>
#include <vector>

#include "bpm/bpm_boundary_port_manager.h"
#include "cdb/cdb_atom_netlist.h"
#include "cut/cut_atom_util.h"
#include "cut/cut_cell_util.h"
#include "hdb/hdb_instance_name.h"

#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_env.h"
#include "morv/log/morv_log.h"
#include "morv/log/morv_log_internal.h"
#include "morv/log/morv_log_texts.h"
#include "morv/netlist/morv_cdb_interface.h"
#include "morv/netlist/morv_net_util.h"
#include "morv/netlist/morv_netlist_sweeper_family.h"

namespace {

// Tried in order, and only the first suffix that matches is cut. For example, "x~_cout1" loses
// "~_cout1" and becomes "x"; if "_cout1" were tried first, it would leave "x~".
const char* const COUT1_SUFFIXES[] = {"~_cout1", "_cout1"};
// Slots per rebuilt cell. Logged input indexes 0 to 10 are accepted, and plan.sources and
// plan.source_terms each hold this many entries, indexed by that logged input index.
constexpr size_t SOURCE_TABLE_SIZE = 11;

// Reports an internal error under the "MORV" tag, with this file and the caller's line. It is
// declared noreturn, so callers need no return path after it.
[[noreturn]] void mrl_replay_error(const char* text, int line)
{
    MSG_INTERNAL_ERROR::report(text, "MORV", __FILE__, line);
}

// The name a carry output of an adder's low bit is found by: the other
// family logs it without the suffix this family gives it.
std::string without_cout1(const std::string& name)
{
    for (const char* suffix : COUT1_SUFFIXES) {
        const std::string s = suffix;
        // A name shorter than the suffix, or not ending in it, falls through to the next suffix;
        // at most one suffix is removed.
        if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0)
            return name.substr(0, name.size() - s.size());
    }
    // A name ending in neither suffix comes back whole, so callers detect a cut by comparing the
    // result with the input.
    return name;
}

}  // namespace

// ------------------------------------------------------------------ indexing

void MORV_LOG_MRL::index_nodes_by_name_id()
{
    // Both maps are emptied first, so after this call they hold only what the current netlist
    // yields.
    m_node_by_name_id.clear();
    m_oterm_by_name_id.clear();
    for (CDB_ATOM_NODE* node : *m_fsyn_api->get_atom_netlist()) {
        CDB_ATOM_OTERM* primary = get_primary_oterm(node);
        for (auto it = node->begin_oterm(); it != node->end_oterm(); ++it) {
            CDB_ATOM_OTERM* oterm = *it;
            if (oterm->get_usage() == MORV_LOG_UNINDEXED_OUTPUT_PORT) continue;
            // An output with no fanout is still indexed if it is its node's primary output or
            // belongs to an hsadder cell. This lets find_rebuild_source and later lookups reach an
            // adder's outputs even when nothing reads them.
            if (!oterm->has_fanout() && oterm != primary && !node->is_lcell_hsadder()) continue;
            HDB_INSTANCE_NAME* name = oterm->get_instance_name();
            if (name == nullptr) continue;
            // In a log of any version but "6.0", an hsadder's low carry output is indexed under
            // its name with the cout1 suffix cut. For example, "acc|s~_cout1" is stored under the
            // id of "acc|s"; a name with neither suffix keeps its own id.
            if (node->is_lcell_hsadder() && oterm->get_usage() == MORV_LOG_ADDER_LOW_CARRY_OUT &&
                m_log_version != "6.0") {
                const std::string text = name->get_short_hpath();
                const std::string shortened = without_cout1(text);
                if (shortened != text) name = get_or_create_instance_name(shortened);
            }
            // A later output with the same name id overwrites an earlier one, so the map holds one
            // term per name.
            m_oterm_by_name_id[name->get_id()] = oterm;
        }
        // The node is indexed under its own name, in a map separate from its outputs, so one id
        // may appear in both maps.
        if (HDB_INSTANCE_NAME* name = node->get_instance_name()) m_node_by_name_id[name->get_id()] = node;
    }
}

// ------------------------------------------------------------------ constant drivers

CDB_ATOM_NODE* MORV_LOG_MRL::find_root_lcell_comb() const
{
    // Returns the first comb cell, in netlist order, whose short hierarchical path holds no '|';
    // it returns null when no such cell exists. It serves as the origin that new constant drivers
    // are announced against.
    for (CDB_ATOM_NODE* node : *m_fsyn_api->get_atom_netlist()) {
        if (!node->is_lcell_comb() || node->get_instance_name() == nullptr) continue;
        if (node->get_instance_name()->get_short_hpath().find('|') == std::string::npos) return node;
    }
    return nullptr;
}

// Handles a constant-driver entry, which must log exactly one output. If that output already
// exists, its node is mapped under the entry's node name and nothing is built. Otherwise, both the
// top-level origin and a named partition are checked before any edit.
bool MORV_LOG_MRL::register_logged_output_node(LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO* entry)
{
    if (entry->m_output_port_name.size() != 1) return false;
    const std::string& out_name = entry->m_output_port_name[0];
    if (CDB_ATOM_OTERM* oterm = find_oterm_by_logged_name(out_name)) {
        m_node_by_name_id[get_or_create_instance_name(entry->m_node_name)->get_id()] = oterm->get_my_node();
        return true;
    }
    CDB_ATOM_NODE* origin = find_root_lcell_comb();
    if (origin == nullptr || (!entry->m_part_name.empty() && m_part_name_to_part_id_map.count(entry->m_part_name) == 0))
        return false;
    HDB_INSTANCE_NAME* name = get_or_create_instance_name(out_name);
    CDB_ATOM_NODE* node = nullptr;
    // A nonzero lutmask gives a comb cell with one comb output under the output's name, its mask
    // converted with neither extended nor arithmetic ordering. A zero mask gives the family's
    // ground cell instead.
    if (entry->m_lutmask != 0) {
        node = create_lcell_comb(name);
        CDB_ATOM_OTERM* out = nullptr;
        cdb()->create_oterm(nullptr, out, node, DB_COMB_OUT, name);
        cdb()->set_lutmask(node, convert_lutmask_bit_order(entry->m_lutmask, false, false), 0);
    } else {
        node = CUT_LCELL_UTIL::create_gnd_lcell_atom(nullptr, CDB_FAMILY_MRL, name);
    }
    CDB_ATOM_OTERM* out = node->get_output_term_by_type(DB_COMB_OUT);
    // The new node answers to both the entry's node name and the output name, and its comb output
    // is indexed under the output name, so later entries reach it either way.
    m_node_by_name_id[get_or_create_instance_name(entry->m_node_name)->get_id()] = node;
    m_node_by_name_id[name->get_id()] = node;
    m_oterm_by_name_id[name->get_id()] = out;
    const int* partition = nullptr;
    if (!entry->m_part_name.empty()) partition = &m_part_name_to_part_id_map.at(entry->m_part_name);
    announce_replayed_node(node, origin, partition);
    // Only the lutmask cell is reported as modified; the ground cell is only announced.
    if (entry->m_lutmask != 0) m_fsyn_api->modify_node(node);
    return true;
}

// ------------------------------------------------------------------ rebuilding a stored cell

// The source texts by logged input index, up to the first latch role; a
// damaged or foreign log's index outside the table fails the entry.
bool MORV_LOG_MRL::fill_source_table(const LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO* entry,
                                     std::vector<std::string>& out_table) const
{
    // Every slot starts empty, and an empty slot later gets no input term at all. Sources are read
    // up to the first latch role text, since rebuild_latch reads those roles. For example, sources
    // {"a","b",<latch role>} with input ports {3,0,…} put "a" in slot 3 and "b" in slot 0.
    out_table.assign(SOURCE_TABLE_SIZE, std::string());
    for (size_t i = 0; i < entry->m_sources.size() && !morv_log_is_latch_text(entry->m_sources[i]); ++i) {
        const int32_t slot = entry->m_input_ports[i];
        if (slot < 0 || static_cast<size_t>(slot) >= SOURCE_TABLE_SIZE) {
            MORV_DEBUG_STREAM::print(1, "Input slot %d of %s is not one of this family", int(slot),
                                     entry->m_node_name.c_str());
            return false;
        }
        out_table[static_cast<size_t>(slot)] = entry->m_sources[i];
    }
    return true;
}

// Every output the entry logs and every source it names, before any edit.
// The design searches the sources after the new cell is made and the old
// outputs' fanouts have moved to it; here the search comes first, on cells
// still whole, so that an entry that fails (an output, a source or a
// partition not found) leaves the netlist as it was, not half rebuilt.
bool MORV_LOG_MRL::plan_rebuild(const LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO* entry, REBUILD_PLAN& plan)
{
    if (!fill_source_table(entry, plan.sources)) return false;
    // Outputs are looked up in log order, and plan.existing keeps that order, one entry per logged
    // output. Index i here therefore matches the i-th term made in reproduce_store_node_info.
    for (size_t i = 0; i < entry->m_output_ports.size(); ++i) {
        CDB_ATOM_OTERM* existing = find_oterm_by_logged_name(entry->m_output_port_name[i]);
        // Only a share output may be missing; it gets a null entry and a fresh term later. Any
        // other missing output fails the entry.
        if (existing == nullptr && entry->m_output_ports[i] != DB_SHARE_OUT) {
            MORV_DEBUG_STREAM::print(1, "Unable to find the oterm %s", entry->m_output_port_name[i].c_str());
            return false;
        }
        plan.existing.push_back(existing);
        // The origin becomes the node of the last logged output that exists. Sources supply it
        // only when no output exists.
        if (existing != nullptr) plan.origin = existing->get_my_node();
    }
    if (!resolve_rebuild_sources(plan)) return false;
    if (!entry->m_part_name.empty() && m_part_name_to_part_id_map.count(entry->m_part_name) == 0) {
        MORV_DEBUG_STREAM::print(1, "Unknown partition %s", entry->m_part_name.c_str());
        return false;
    }
    if (plan.origin == nullptr) {
        MORV_DEBUG_STREAM::print(1, "No source and no output of %s is in the netlist", entry->m_node_name.c_str());
        return false;
    }
    return true;
}

// The source of each input: found around the old nodes, else by name.
bool MORV_LOG_MRL::resolve_rebuild_sources(REBUILD_PLAN& plan)
{
    // All slots start null. search_rebuild_sources fills those it finds around the old nodes, and
    // only slots it left null that name a real source are then looked up one by one; constant,
    // open and empty slots stay null.
    plan.source_terms.assign(SOURCE_TABLE_SIZE, nullptr);
    search_rebuild_sources(plan);
    for (size_t slot = 0; slot < SOURCE_TABLE_SIZE; ++slot) {
        if (plan.source_terms[slot] != nullptr || !names_a_source(plan.sources[slot])) continue;
        plan.source_terms[slot] = find_rebuild_source(slot, plan);
        if (plan.source_terms[slot] == nullptr) {
            MORV_DEBUG_STREAM::print(100, "Unable to find the iterm source %s", plan.sources[slot].c_str());
            return false;
        }
    }
    // When no logged output existed, the origin becomes the node of the lowest slot that has a
    // source; an origin already set is kept.
    for (const CDB_ATOM_OTERM* source : plan.source_terms)
        if (plan.origin == nullptr && source != nullptr) plan.origin = source->get_my_node();
    return true;
}

// A source text, not a constant or an open input.
bool MORV_LOG_MRL::names_a_source(const std::string& text) const
{
    // Empty, disconnect, VCC and GND texts name no driver. The not-ground text counts as a source
    // except in "6.0" logs, where rebuild_inputs ties it to ground; the two methods must test the
    // version the same way.
    if (text.empty() || text == MORV_LOG_DISCONNECT_TEXT || text == MORV_LOG_VCC_TEXT || text == MORV_LOG_GND_TEXT)
        return false;
    return text != MORV_LOG_NOT_GND_TEXT || m_log_version != "6.0";
}

// A source the search around the old nodes did not find: an old adder's own
// output of that name, used or not; else the output of that name wherever it
// is, which for an input other than the share and extended inputs means
// that the search missed it.
CDB_ATOM_OTERM* MORV_LOG_MRL::find_rebuild_source(size_t slot, const REBUILD_PLAN& plan)
{
    const std::string& text = plan.sources[slot];
    // An old adder's own outputs are matched by short name first, whether or not they have fanout.
    for (CDB_ATOM_OTERM* existing : plan.existing) {
        if (existing == nullptr || !existing->get_my_node()->is_lcell_hsadder()) continue;
        CDB_ATOM_NODE* adder = existing->get_my_node();
        for (auto it = adder->begin_oterm(); it != adder->end_oterm(); ++it)
            if (morv_log_short_name((*it)->get_instance_name()) == text) return *it;
    }
    // Share and DATA_G inputs are expected to be missed by the traversal, so only other slots
    // print a warning. The lookup by name runs in every case and may still return null, which
    // fails the plan.
    const int port = get_port_type_of_slot(static_cast<int>(slot), CDB_ATOM_MORLIN_LCELL_COMB_ENUM);
    if (port != DB_SHARE_IN && port != DB_DATA_G)
        MORV_DEBUG_STREAM::print(100, "Warning:  the iterm %s could not be found through a traversal", text.c_str());
    return find_oterm_by_logged_name(text);
}

// The new output under the logged name; the fanouts of the output it
// replaces move to it.
CDB_ATOM_OTERM* MORV_LOG_MRL::rebuild_output(CDB_ATOM_NODE* cell, int port_type, const std::string& logged_name,
                                             CDB_ATOM_OTERM* existing, std::vector<int32_t>& replaced)
{
    HDB_INSTANCE_NAME* iname = get_or_create_instance_name(logged_name);
    HDB_INSTANCE_NAME* name = iname;
    // When the old output carries a name other than the logged one, the new term is named after
    // the old one with "_LOG" made unique. The logged name still maps to the new term in the
    // index.
    if (existing != nullptr && existing->get_instance_name() != iname)
        name = m_net_util->make_unique_instance_name(existing->get_instance_name(), "_LOG");
    CDB_ATOM_OTERM* oterm = nullptr;
    cdb()->create_oterm(nullptr, oterm, cell, port_type, name);
    m_oterm_by_name_id[iname->get_id()] = oterm;
    // A share output with no predecessor needs no fanout move and no cleanup.
    if (existing == nullptr) return oterm;
    CDB_ATOM_NODE* old_node = existing->get_my_node();
    // Fanouts and boundary-port bindings move to the new term first, so every reader of the old
    // output now reads the new cell.
    m_net_util->adopt_fanouts(oterm, existing);
    move_logged_boundary_ports(existing, oterm);
    if (HDB_INSTANCE_NAME* old_name = existing->get_instance_name()) {
        auto found = m_oterm_by_name_id.find(old_name->get_id());
        // The old name is dropped only while it still points at the old output; an entry already
        // redirected to the new term stays.
        if (found != m_oterm_by_name_id.end() && found->second == existing) m_oterm_by_name_id.erase(found);
        // An old adder's output is renamed with "_USELESS_OTERM" appended, and the rename is
        // logged when replay logging is on.
        if (old_node->is_lcell_hsadder()) {
            std::string useless = old_name->get_short_hpath();
            useless += "_USELESS_OTERM";
            if (replay_logging()) log_set_instance_name(old_node, existing->get_usage(), useless);
            existing->set_instance_name(get_or_create_instance_name(useless));
        }
    }
    m_oterm_by_name_id[iname->get_id()] = oterm;
    const int32_t old_id = static_cast<int32_t>(old_node->get_id());
    // Each old node is listed once, however many of its outputs were replaced;
    // delete_replaced_nodes works from this list.
    if (std::find(replaced.begin(), replaced.end(), old_id) == replaced.end()) replaced.push_back(old_id);
    // The new cell joins the hsadder set when the old node is an hsadder or was itself in the set.
    // The erase runs only in the second case, which moves membership from the old id to the new
    // one.
    if (old_node->is_lcell_hsadder() || m_hs_adder_node_ids.erase(old_id) != 0)
        m_hs_adder_node_ids.insert(static_cast<int32_t>(cell->get_id()));
    // The old node lives on by another output: it takes that output's name.
    for (auto it = old_node->begin_oterm(); it != old_node->end_oterm(); ++it)
        if ((*it)->has_fanout() && (*it)->get_instance_name() != nullptr) {
            old_node->set_instance_name((*it)->get_instance_name());
            // The node index follows the rename. If no output of the old node has both fanout and
            // a name, its name and index entry stay as they were.
            m_node_by_name_id[(*it)->get_instance_name()->get_id()] = old_node;
            break;
        }
    return oterm;
}

// A source that is one of the replaced outputs is read from the output made
// in its place: a cell that reads itself still does so, and the old cell
// goes.
void MORV_LOG_MRL::rebuild_inputs(CDB_ATOM_NODE* cell, const REBUILD_PLAN& plan,
                                  const std::vector<CDB_ATOM_OTERM*>& made)
{
    // Every slot with nonempty text gets a term of the port its slot maps to. A disconnect text
    // has no source term, so it leaves an open input.
    for (size_t slot = 0; slot < SOURCE_TABLE_SIZE; ++slot) {
        const std::string& text = plan.sources[slot];
        if (text.empty()) continue;
        CDB_ATOM_ITERM* iterm = nullptr;
        cdb()->create_input_term(nullptr, iterm, cell,
                                 get_port_type_of_slot(static_cast<int>(slot), cell->get_atom_type()), 0);
        if (text == MORV_LOG_VCC_TEXT) cdb()->set_iterm_vcc(iterm);
        else if (text == MORV_LOG_GND_TEXT || (text == MORV_LOG_NOT_GND_TEXT && m_log_version == "6.0"))
            cdb()->set_iterm_gnd(iterm);
        else if (CDB_ATOM_OTERM* source = plan.source_terms[slot]) {
            // made runs parallel to plan.existing, so a source that was replaced is read from the
            // term made in its place. For example, a cell that read the second logged output of
            // its old self now reads made[1].
            const auto replaced = std::find(plan.existing.begin(), plan.existing.end(), source);
            if (replaced != plan.existing.end()) source = made[static_cast<size_t>(replaced - plan.existing.begin())];
            m_net_util->insert_fanout(source, iterm);
        }
    }
}

void MORV_LOG_MRL::rebuild_latch(const LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO* entry, CDB_ATOM_NODE* cell)
{
    CDB_ATOM_LATCH_INFO info;
    info.is_latch = true;
    info.output_port = DB_COMB_OUT;
    // All latch role sources are read here, including those that fill_source_table stopped at. A
    // role whose input is tied to VCC or GND sets no port. Any role other than CLEAR, PRESET or
    // FEEDBACK is taken as the enable, non-inverted only for "ENABLE1".
    for (size_t i = 0; i < entry->m_sources.size(); ++i) {
        const std::string& role = entry->m_sources[i];
        if (!morv_log_is_latch_text(role)) continue;
        const int port_type = get_port_type_of_slot(entry->m_input_ports[i], cell->get_atom_type());
        const CDB_ATOM_ITERM* iterm = cell->get_input_term_by_type(port_type);
        if (iterm != nullptr && (iterm->is_vcc() || iterm->is_gnd())) continue;
        if (role == "CLEAR") info.clear_port = port_type;
        else if (role == "PRESET") info.preset_port = port_type;
        else if (role == "FEEDBACK") info.feedback_port = port_type;
        else {
            info.enable_port = port_type;
            info.enable_mode = role == "ENABLE1" ? CDB_LATCH_ENABLE_MODE_NON_INVERTED : CDB_LATCH_ENABLE_MODE_INVERTED;
        }
    }
    // The atom owns its latch record and frees it the host's way.
    cut_set_atom_latch_info(cell, new CDB_ATOM_LATCH_INFO(info));
    // Constants are pushed into the cell only after its latch record is set.
    MORV_NETLIST_SWEEPER_MRL sweeper(m_fsyn_api);
    sweeper.propagate_constants_into_node(cell);
}

// A replaced node goes once nothing reads it; so, in turn, do the sources
// that only it read, as far as they were in the netlist before the replay.
void MORV_LOG_MRL::delete_replaced_nodes(std::vector<int32_t> work)
{
    // seen starts with every replaced id, so each node enters the queue at most once.
    std::set<int32_t> seen(work.begin(), work.end());
    while (!work.empty()) {
        const int32_t id = work.back();
        // Ids are popped from the back and sources inserted at the front. The given ids are
        // handled last to first, and each source is checked only after its reader has been
        // deleted.
        work.pop_back();
        CDB_ATOM_NODE* node = m_fsyn_api->get_node(id);
        if (node == nullptr) continue;
        bool has_fanout = false;
        for (auto it = node->begin_oterm(); it != node->end_oterm(); ++it) has_fanout |= (*it)->has_fanout();
        // A node that something still reads stays, and its sources are not followed.
        if (has_fanout) continue;
        for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
            const CDB_ATOM_OTERM* source = (*it)->get_source();
            if (source == nullptr) continue;
            const int32_t source_id = static_cast<int32_t>(source->get_my_node()->get_id());
            // Sources marked dont-touch for log removal, and those made during the replay, are
            // never queued, so removal stops at such cells.
            if (m_fsyn_api->is_atom_dont_touch(source_id, AMM_OP_FITTER_FSYN_LOG_REMOVE) ||
                is_node_made_during_log(static_cast<uint32_t>(source_id)) || !seen.insert(source_id).second)
                continue;
            work.insert(work.begin(), source_id);
        }
        delete_logged_node(node);
    }
}

bool MORV_LOG_MRL::reproduce_store_node_info(LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO* entry)
{
    // Constant drivers take their own path and never rebuild a cell.
    if (entry->m_is_constant_driver) return register_logged_output_node(entry);
    // A named node that is a virtual I/O fails the entry rather than being replaced by a comb
    // cell.
    if (CDB_ATOM_NODE* named = find_node_by_logged_name(entry->m_node_name))
        if (CUT_VIRTUAL_IO_UTIL::is_virtual_io(named)) {
            MORV_DEBUG_STREAM::print(1, "The log stores the state of the virtual I/O %s", entry->m_node_name.c_str());
            return false;
        }
    MORV_DEBUG_STREAM::print(100, "Reproducing store node info %s (log entry id %d)", entry->m_node_name.c_str(),
                             entry->m_entry_id);
    if (entry->m_node_kind != MORV_LOG_NORMAL_NODE && entry->m_node_kind != MORV_LOG_LATCH_NODE) {
        MORV_DEBUG_STREAM::print(1, "The stored node %s is of kind %u, which replays on no morlin cell",
                                 entry->m_node_name.c_str(), entry->m_node_kind);
        return false;
    }
    const KEPT_STATE kept = check_kept_stored_node(entry);
    // A kept node ends the entry without edits: true when it is kept as it is, false for any other
    // kept state.
    if (kept != KEPT_STATE::NOT_KEPT) return kept == KEPT_STATE::AS_IT_IS;
    REBUILD_PLAN plan;
    if (!plan_rebuild(entry, plan)) return false;
    // The recorded reads are taken before any edit, for comparison with the rebuilt cell in
    // warn_if_changed_since_recording.
    const MORV_LOG_LUT_READS before = read_recorded_node(entry);

    // From here on, nothing returns false, since plan_rebuild has resolved every output, source
    // and partition.
    HDB_INSTANCE_NAME* cell_name = get_or_create_instance_name(entry->m_node_name);
    CDB_ATOM_NODE* cell = create_lcell_comb(cell_name);
    m_node_by_name_id[cell_name->get_id()] = cell;
    std::vector<int32_t> replaced;
    std::vector<CDB_ATOM_OTERM*> made;
    // Outputs are made before inputs, because rebuild_inputs redirects reads of replaced outputs
    // through made.
    for (size_t i = 0; i < entry->m_output_ports.size(); ++i)
        made.push_back(
            rebuild_output(cell, entry->m_output_ports[i], entry->m_output_port_name[i], plan.existing[i], replaced));
    rebuild_inputs(cell, plan, made);
    const int* partition = nullptr;
    if (!entry->m_part_name.empty()) partition = &m_part_name_to_part_id_map.at(entry->m_part_name);
    announce_replayed_node(cell, plan.origin, partition);
    place_in_same_lab(cell, plan.origin);
    // The lutmask bit order depends on whether the built cell is in extended or arithmetic mode,
    // so it is set after the cell's terms exist.
    cdb()->set_lutmask(cell,
                       convert_lutmask_bit_order(entry->m_lutmask, m_net_util->is_in_extended_mode(cell),
                                                 m_net_util->is_in_arithmetic_mode(cell)),
                       0);
    m_fsyn_api->modify_node(cell);
    warn_if_changed_since_recording(entry, before, cell);
    if (entry->m_node_kind == MORV_LOG_LATCH_NODE) rebuild_latch(entry, cell);
    // Old nodes go last, after their fanouts moved and the new cell was announced and modified.
    delete_replaced_nodes(replaced);
    return true;
}

// ------------------------------------------------------------------ clock buffers

namespace {

// True only when the port's term exists, has a source, and that source's short name equals the
// given name.
bool is_driven_by_named(const CDB_ATOM_NODE* node, int port_type, const std::string& name)
{
    const CDB_ATOM_ITERM* iterm = node->get_input_term_by_type(port_type);
    const CDB_ATOM_OTERM* source = iterm != nullptr ? iterm->get_source() : nullptr;
    return source != nullptr && morv_log_short_name(source->get_instance_name()) == name;
}

// An output with no fanout also counts as feeding only probes.
bool drives_only_signal_probes(const CDB_ATOM_OTERM* oterm)
{
    for (auto it = oterm->begin_iterm_fanout(); it != oterm->end_iterm_fanout(); ++it)
        if (!(*it)->is_signal_probe()) return false;
    return true;
}

}  // namespace

// The last matching clock buffer found stays mapped, unless a later one
// feeds nothing but signal probes.
bool MORV_LOG_MRL::confirm_existing_clkbuf(const LOGDB_FSYN_LOG_ENTRY_CONFIRM_CLKBUF* entry)
{
    CDB_ATOM_OTERM* taken = nullptr;
    for (CDB_ATOM_NODE* node : *m_fsyn_api->get_atom_netlist()) {
        // Each buffer must match the clock type, have an output, read the logged clock source and,
        // when the log names one, the logged enable source.
        if (!node->is_clkbuf() || CUT_CLKBUF_UTIL::get_clock_type(node) != static_cast<int>(entry->m_clock_type))
            continue;
        CDB_ATOM_OTERM* out = node->get_output_term_by_type(DB_CLKBUF_OUT);
        if (out == nullptr || !is_driven_by_named(node, DB_CLKBUF_IN, entry->m_clk_source_name)) continue;
        if (!entry->m_ena_source_name.empty() && !is_driven_by_named(node, DB_CLOCK_ENABLE, entry->m_ena_source_name))
            continue;
        // The first match is always taken. A later match replaces it unless its output feeds only
        // signal probes or nothing, so the last match with real sinks wins.
        if (taken != nullptr && drives_only_signal_probes(out)) continue;
        MORV_DEBUG_STREAM::print(100, "Found that the TVII clock %s is really the FLII clock %d %s",
                                 entry->m_output_name.c_str(), int(node->get_id()),
                                 morv_log_short_name(out->get_instance_name()).c_str());
        taken = out;
    }
    if (taken == nullptr) return false;
    // The logged output name now resolves to that buffer's output; no node entry is added.
    m_oterm_by_name_id[get_or_create_instance_name(entry->m_output_name)->get_id()] = taken;
    return true;
}

// A clock that came from logic reaches its sinks through the new buffer.
void MORV_LOG_MRL::move_clock_sinks(CDB_ATOM_OTERM* source, CDB_ATOM_NODE* clkbuf, CDB_ATOM_OTERM* out)
{
    // Fanouts are copied first because replay_connect changes the source's fanout list while it is
    // walked. The buffer's own input is skipped, so the buffer keeps its driver.
    std::vector<CDB_ATOM_ITERM*> sinks(source->begin_iterm_fanout(), source->end_iterm_fanout());
    for (CDB_ATOM_ITERM* sink : sinks)
        if (sink->get_my_node() != clkbuf) replay_connect(out, sink);
}

bool MORV_LOG_MRL::reproduce_confirm_clkbuf(LOGDB_FSYN_LOG_ENTRY_CONFIRM_CLKBUF* entry)
{
    // An output already known, or an equivalent buffer found, means nothing is built. Otherwise
    // the clock source and any named enable source must both be found before the buffer is
    // created.
    if (find_oterm_by_logged_name(entry->m_output_name) != nullptr) return true;
    if (confirm_existing_clkbuf(entry)) return true;
    CDB_ATOM_OTERM* clk = find_oterm_by_logged_name(entry->m_clk_source_name);
    CDB_ATOM_OTERM* ena =
        entry->m_ena_source_name.empty() ? nullptr : find_oterm_by_logged_name(entry->m_ena_source_name);
    if (clk == nullptr || (!entry->m_ena_source_name.empty() && ena == nullptr)) return false;

    HDB_INSTANCE_NAME* out_name = get_or_create_instance_name(entry->m_output_name);
    CDB_ATOM_NODE* clkbuf =
        CUT_CLKBUF_UTIL::create_clkbuf_atom(nullptr, nullptr, static_cast<int>(entry->m_clock_type), CDB_FAMILY_MRL);
    MORV_ASSERT(clkbuf);
    CDB_ATOM_OTERM* out = nullptr;
    cdb()->create_oterm(nullptr, out, clkbuf, DB_CLKBUF_OUT, out_name);
    CDB_ATOM_ITERM* clk_in = nullptr;
    cdb()->create_input_term(nullptr, clk_in, clkbuf, DB_CLKBUF_IN, 0);
    (void)m_fsyn_api->check_boundary_port_node(clk->get_my_node());
    m_net_util->insert_fanout(clk, clk_in);
    // The boundary binding and the moved sinks come from the last source connected: the enable
    // when there is one, else the clock.
    CDB_ATOM_OTERM* last_source = clk;
    if (ena != nullptr) {
        CDB_ATOM_ITERM* ena_in = nullptr;
        cdb()->create_input_term(nullptr, ena_in, clkbuf, DB_CLOCK_ENABLE, 0);
        m_net_util->insert_fanout(ena, ena_in);
        last_source = ena;
    }
    MORV_DEBUG_STREAM::print(100, "Creating the clkbuf %s (id %d)", entry->m_output_name.c_str(),
                             int(clkbuf->get_id()));
    MORV_ASSERT_TEXT(!replay_logging(), "Should not need to log a change of a node name in current code");
    clkbuf->set_instance_name(out_name);
    // The buffer waits for insertion next to the clock's node, keyed by the output name id, and
    // both nodes are marked as pending.
    m_nodes_to_insert[out_name->get_id()] = {clkbuf, clk->get_my_node(), false};
    m_nodes_in_pending_inserts.insert(clkbuf);
    m_nodes_in_pending_inserts.insert(clk->get_my_node());
    m_node_by_name_id[out_name->get_id()] = clkbuf;
    m_oterm_by_name_id[out_name->get_id()] = out;
    m_fsyn_api->copy_boundary_port_binding(last_source, out);
    BPM_BOUNDARY_PORT_MANAGER* bpm = m_fsyn_api->get_morv_env()->get_boundary_port_manager();
    // Without a boundary port manager, no id is read and no port tree is added.
    const int bp_id = bpm != nullptr ? m_fsyn_api->get_boundary_port_id(out) : BPM_BOUNDARY_PORT_MANAGER::NO_PORT;
    if (bp_id != BPM_BOUNDARY_PORT_MANAGER::NO_PORT) {
        add_boundary_port_tree(bp_id);
        add_boundary_port_term(bp_id, out);
    }
    CDB_ATOM_NODE* clk_node = clk->get_my_node();
    // Sinks move to the buffer only when the clock node is a comb cell or a flip-flop.
    if (clk_node->is_lcell_comb() || m_net_util->is_ff(clk_node)) move_clock_sinks(last_source, clkbuf, out);
    return true;
}

// ------------------------------------------------------------------ connections

// The term of a connection slot; false when a latch's slot names no role
// or two inputs could be its data input.
bool MORV_LOG_MRL::connection_slot_port(CDB_ATOM_NODE* node, int slot, int& out_port) const
{
    // A virtual I/O uses its pad input whatever the slot; any other non-latch maps the slot by its
    // atom type.
    if (CUT_VIRTUAL_IO_UTIL::is_virtual_io(node)) {
        out_port = CUT_VIRTUAL_IO_UTIL::get_pad_iport_for_vio(node);
        return true;
    }
    if (!m_net_util->is_latch(node)) {
        out_port = get_port_type_of_slot(slot, node->get_atom_type());
        return true;
    }
    // A latch accepts slots up to MORV_LOG_LATCH_OTHER. A larger slot fails, and so does a role
    // with no single port, which is reported as two candidate data inputs.
    if (slot > MORV_LOG_LATCH_OTHER) return false;
    out_port = get_latch_port_of_role(slot, node);
    if (out_port != MORV_LOG_NO_PORT) return true;
    MORV_DEBUG_STREAM::print(100, "Found two possible data inputs on a latch");
    return false;
}

bool MORV_LOG_MRL::apply_connection_slot(CDB_ATOM_NODE* node, int port_type, const std::string& text)
{
    CDB_ATOM_ITERM* iterm = node->get_input_term_by_type(port_type);
    // An input bound to a boundary port is left as it is and counts as done.
    if (iterm != nullptr && m_fsyn_api->get_assigned_boundary_port_id(iterm) != -1) return true;
    if (text == MORV_LOG_DISCONNECT_TEXT) {
        // Disconnecting a missing input does nothing; a comb cell's disconnected input also loses
        // its inversion.
        if (iterm == nullptr) return true;
        replay_disconnect(iterm);
        if (node->is_lcell_comb()) replay_clear_invert(iterm);
        return true;
    }
    return replay_connection_text(node, iterm, port_type, text);
}

bool MORV_LOG_MRL::reproduce_add_remove_connection(LOGDB_FSYN_LOG_ENTRY_ADD_REMOVE_CONNECTION* entry)
{
    // Names tracked as hsadders go to the adder handler before any lookup.
    if (m_hs_adder_names.count(entry->m_node_name) != 0) return reproduce_entry_for_hs_adder(entry);
    CDB_ATOM_NODE* node = find_node_by_logged_name(entry->m_node_name);
    MORV_DEBUG_STREAM::print(100, "Reproducing add/remove connection %s", entry->m_node_name.c_str());
    // A node that cannot be found counts as handled, not failed, with only a warning.
    if (node == nullptr) {
        MORV_DEBUG_STREAM::print(100,
                                 "Warning: Can't find the node in add remove connection.  Could be boundary ports");
        return true;
    }
    const int slots = get_connection_slot_count(node->get_atom_type());
    // Atom types with no connection slots take the array path instead.
    if (slots == 0) return apply_connection_array(entry, node);
    const CDB_ATOM_ITERM* sload = node->get_input_term_by_type(DB_SYNCH_LOAD);
    // A register whose synchronous load is tied to VCC fails the entry.
    if (m_net_util->is_ff(node) && sload != nullptr && sload->is_vcc()) {
        MORV_DEBUG_STREAM::print(100, "Register %s has a VCC sload", entry->m_node_name.c_str());
        return false;
    }
    // The array needs exactly one text per slot; otherwise nothing is applied.
    if (entry->m_connection_array.size() != static_cast<size_t>(slots)) return false;
    // Every port, term and source first: a bad one fails the entry before any edit.
    std::vector<int> ports(static_cast<size_t>(slots), MORV_LOG_NO_PORT);
    for (int slot = 0; slot < slots; ++slot) {
        const std::string& text = entry->m_connection_array[static_cast<size_t>(slot)];
        if (text == MORV_LOG_UNCHANGED_TEXT) continue;
        if (!connection_slot_port(node, slot, ports[static_cast<size_t>(slot)])) return false;
        if (!connection_slot_ready(node, ports[static_cast<size_t>(slot)], text)) return false;
    }
    // The second pass applies slots in order, and unchanged slots are skipped in both passes.
    for (int slot = 0; slot < slots; ++slot) {
        const std::string& text = entry->m_connection_array[static_cast<size_t>(slot)];
        if (text == MORV_LOG_UNCHANGED_TEXT) continue;
        if (!apply_connection_slot(node, ports[static_cast<size_t>(slot)], text)) return false;
    }
    return true;
}

// ------------------------------------------------------------------ sweeping, new cells, adders

void MORV_LOG_MRL::sweep_after_replay(bool)
{
    // Cells a replay replaced and nothing reads any more go in either case.
    MORV_NETLIST_SWEEPER_MRL sweeper(m_fsyn_api);
    sweeper.remove_unused_nodes();
}

CDB_ATOM_NODE* MORV_LOG_MRL::create_lcell_comb(HDB_INSTANCE_NAME* name)
{
    // Both create wrappers pass null as the first argument and hand the name to the family's cdb
    // constructor.
    return cdb()->create_lcell_comb_mrl(nullptr, name);
}

CDB_ATOM_NODE* MORV_LOG_MRL::create_lcell_ff(HDB_INSTANCE_NAME* name)
{
    return cdb()->create_lcell_ff_mrl(nullptr, name);
}

// This family's own adders are never rebuilt as pairs: no entry reaches here.
bool MORV_LOG_MRL::reproduce_entry_for_hs_adder(LOGDB_FSYN_LOG_ENTRY_NODE_BASE*)
{
    // Reports through mrl_replay_error, which is declared noreturn, so the function needs no
    // return statement.
    mrl_replay_error("This function should never be called while running Morlin", __LINE__);
}
