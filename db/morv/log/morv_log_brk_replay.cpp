// Replay onto a brennock device: the netlist indexed by name, a stored
// cell rebuilt from its state, clock buffers found or made, and the
// connection records of cells and I/Os. Every name an entry needs is looked
// up before the first edit, so that an entry that fails leaves no
// half-built cell behind.

#include <algorithm>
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

// True for the three texts a record writes in place of a source name: disconnected, VCC and GND. A
// slot holding one of them has no driver to look up in the netlist.
bool names_no_source(const std::string& text)
{
    return text == MORV_LOG_DISCONNECT_TEXT || text == MORV_LOG_VCC_TEXT || text == MORV_LOG_GND_TEXT;
}

// The inputs before the latch roles.
size_t plain_input_count(const LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO* entry)
{
    // Counts from the front and stops at the first latch text, so every latch role must come after
    // all plain inputs. With no latch text the count is the whole source list; with an empty list
    // it is zero.
    size_t count = 0;
    while (count < entry->m_sources.size() && !morv_log_is_latch_text(entry->m_sources[count])) ++count;
    return count;
}

}  // namespace

// ------------------------------------------------------------------ indexing

void MORV_LOG_BRK::index_nodes_by_name_id()
{
    // Both maps are rebuilt from nothing, so an id indexed by an earlier pass does not survive a
    // re-index.
    m_node_by_name_id.clear();
    m_oterm_by_name_id.clear();
    // Each node is keyed by its instance-name id and each indexed output by its own. A later node
    // or output whose name has the same id overwrites the earlier entry.
    for (CDB_ATOM_NODE* node : *m_fsyn_api->get_atom_netlist()) {
        CDB_ATOM_OTERM* primary = get_primary_oterm(node);
        for (auto it = node->begin_oterm(); it != node->end_oterm(); ++it) {
            CDB_ATOM_OTERM* oterm = *it;
            if (oterm->get_usage() == MORV_LOG_UNINDEXED_OUTPUT_PORT) continue;
            // An output with no fanout is indexed only if it is its node's primary output or its
            // node is an hs adder. Any other dangling output stays out of the map, so a record
            // naming it finds nothing.
            if (!oterm->has_fanout() && !node->is_lcell_hsadder() && oterm != primary) continue;
            if (HDB_INSTANCE_NAME* name = oterm->get_instance_name()) m_oterm_by_name_id[name->get_id()] = oterm;
        }
        if (HDB_INSTANCE_NAME* name = node->get_instance_name()) m_node_by_name_id[name->get_id()] = node;
    }
}

bool MORV_LOG_BRK::register_logged_output_node(LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO* entry)
{
    MORV_ASSERT_TEXT(entry->m_output_port_name.size() == 1, "log_entry->m_output_port_name.size() == 1");
    // If the single named output is missing, false sends the caller on to rebuild the cell. If it
    // is found, only the node map gains its owner and the entry counts as replayed with no edit.
    CDB_ATOM_OTERM* oterm = find_oterm_by_logged_name(entry->m_output_port_name[0]);
    if (oterm == nullptr) return false;
    CDB_ATOM_NODE* node = oterm->get_my_node();
    if (HDB_INSTANCE_NAME* name = node->get_instance_name()) m_node_by_name_id[name->get_id()] = node;
    return true;
}

// ------------------------------------------------------------------ rebuilding a stored cell

// Every source the cell is rebuilt from must be here; so must the node it
// is announced as made from and its partition.
bool MORV_LOG_BRK::find_rebuild_sources(const LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO* entry,
                                        std::vector<CDB_ATOM_OTERM*>& out_sources)
{
    // One slot per plain input, each starting as null. Disconnect, VCC and GND slots stay null,
    // and rebuild_inputs reads their text again to tell them apart.
    out_sources.assign(plain_input_count(entry), nullptr);
    bool has_origin = false;
    for (size_t i = 0; i < out_sources.size(); ++i) {
        const std::string& text = entry->m_sources[i];
        if (names_no_source(text)) continue;
        out_sources[i] = find_oterm_by_logged_name(text);
        // The first missing source ends the search before anything is built, so the entry fails
        // with the netlist untouched.
        if (out_sources[i] == nullptr) {
            MORV_DEBUG_STREAM::print(100, "Unable to find the oterm %s", text.c_str());
            return refuse_missing_name("source", text);
        }
        has_origin = true;
    }
    // The origin that announce_replayed_node and place_in_same_lab need is either a found source
    // or an existing output the new cell takes over. An entry with only constant or open inputs
    // and no existing output has neither and is refused here. This keeps the origin assert in
    // reproduce_store_node_info from firing.
    for (const std::string& name : entry->m_output_port_name) has_origin |= find_oterm_by_logged_name(name) != nullptr;
    if (!has_origin) {
        MORV_DEBUG_STREAM::print(1, "No source and no output of %s is in the netlist", entry->m_node_name.c_str());
        return false;
    }
    // The partition is read with at() after the cell is built, so an unknown name has to fail
    // here, before the first edit.
    if (!entry->m_part_name.empty() && m_part_name_to_part_id_map.count(entry->m_part_name) == 0) {
        MORV_DEBUG_STREAM::print(1, "Unknown partition %s", entry->m_part_name.c_str());
        return false;
    }
    return true;
}

// Answers the node of the last source connected.
CDB_ATOM_NODE* MORV_LOG_BRK::rebuild_inputs(const LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO* entry, CDB_ATOM_NODE* cell,
                                            const std::vector<CDB_ATOM_OTERM*>& sources)
{
    // For example, sources A, VCC, B connect A's output, tie the second input high, connect B, and
    // return B's node. Open slots return nothing.
    CDB_ATOM_NODE* last_source = nullptr;
    for (size_t i = 0; i < sources.size(); ++i) {
        // Every plain slot gets an input term, including constant and open slots. An open slot
        // keeps a term with no source.
        const int port_type = get_port_type_of_slot(entry->m_input_ports[i], cell->get_atom_type());
        CDB_ATOM_ITERM* iterm = nullptr;
        cdb()->create_input_term(nullptr, iterm, cell, port_type, 0);
        const std::string& text = entry->m_sources[i];
        if (text == MORV_LOG_VCC_TEXT) cdb()->set_iterm_vcc(iterm);
        else if (text == MORV_LOG_GND_TEXT) cdb()->set_iterm_gnd(iterm);
        else if (sources[i] != nullptr) {
            m_net_util->insert_fanout(sources[i], iterm);
            last_source = sources[i]->get_my_node();
        }
    }
    return last_source;
}

void MORV_LOG::move_logged_boundary_ports(CDB_ATOM_OTERM* from, CDB_ATOM_OTERM* to)
{
    // Without ids bound to from, nothing moves, and the API move below is skipped too. Otherwise
    // each port name is repointed to to in the name map, and the ids are appended to any that to
    // already holds.
    auto bound = m_oterm_to_bp_ids_map.find(from);
    if (bound == m_oterm_to_bp_ids_map.end()) return;
    // The ids are moved out before the erase, which would otherwise destroy the vector the loop
    // below reads.
    std::vector<uint32_t> ids = std::move(bound->second);
    m_oterm_to_bp_ids_map.erase(bound);
    for (uint32_t id : ids) m_bp_name_to_oterm_map[m_fsyn_api->get_boundary_port_name(static_cast<int>(id))] = to;
    std::vector<uint32_t>& to_ids = m_oterm_to_bp_ids_map[to];
    to_ids.insert(to_ids.end(), ids.begin(), ids.end());
    m_fsyn_api->move_boundary_port_id(from, to);
}

void MORV_LOG_BRK::rebuild_output(CDB_ATOM_NODE* cell, int port_type, const std::string& logged_name,
                                  std::vector<CDB_ATOM_NODE*>& replaced, CDB_ATOM_NODE*& origin)
{
    HDB_INSTANCE_NAME* iname = find_instance_name(logged_name);
    CDB_ATOM_OTERM* existing = find_oterm_by_logged_name(logged_name);
    HDB_INSTANCE_NAME* name = iname;
    // A name not yet known is created. A known name is reused unless the output found under the
    // logged name carries a different instance name; in that case a unique variant with the _LOG
    // suffix is made instead.
    if (iname == nullptr) name = get_or_create_instance_name(logged_name);
    else if (existing != nullptr && existing->get_instance_name() != iname)
        name = m_net_util->make_unique_instance_name(iname, "_LOG");
    CDB_ATOM_OTERM* oterm = nullptr;
    cdb()->create_oterm(nullptr, oterm, cell, port_type, name);
    // When an output already answers to the logged name, the new output takes over its fanouts and
    // boundary ports. Its old node is queued for delete_replaced_nodes, which judges it only after
    // all outputs are rebuilt.
    if (existing != nullptr) {
        CDB_ATOM_NODE* old_node = existing->get_my_node();
        m_net_util->adopt_fanouts(oterm, existing);
        move_logged_boundary_ports(existing, oterm);
        // Several outputs of the entry may come from the same old node, which is queued once.
        if (std::find(replaced.begin(), replaced.end(), old_node) == replaced.end()) replaced.push_back(old_node);
        // When a carry out is taken over, the old node's carry in is disconnected, cutting it from
        // its chain.
        if (existing->get_usage() == DB_CARRY_OUT)
            if (CDB_ATOM_ITERM* carry_in = old_node->get_input_term_by_type(DB_CARRY_IN)) replay_disconnect(carry_in);
        if (HDB_INSTANCE_NAME* old_name = existing->get_instance_name()) {
            m_oterm_by_name_id.erase(old_name->get_id());
            // The old name id is dropped. If the new output took a different name, the old id now
            // points at the new output, so later records using the old name reach it.
            if (old_name != name) m_oterm_by_name_id[old_name->get_id()] = oterm;
        }
        // Each output that replaces one overwrites origin, so the last replaced output's node is
        // the one announced.
        origin = old_node;
        // The old node lives on by another output: it takes that output's name.
        for (auto it = old_node->begin_oterm(); it != old_node->end_oterm(); ++it)
            if ((*it)->has_fanout() && (*it)->get_instance_name() != nullptr) {
                MORV_ASSERT_TEXT(!replay_logging(), "Should not need to log a change of a node name in current code");
                // The first output with fanout and a name gives the old node its name, and the
                // node map points that id at the old node.
                old_node->set_instance_name((*it)->get_instance_name());
                m_node_by_name_id[(*it)->get_instance_name()->get_id()] = old_node;
                break;
            }
    }
    // The new output's own name id always maps to it, also when it took over nothing.
    m_oterm_by_name_id[name->get_id()] = oterm;
}

CDB_ATOM_NODE* MORV_LOG_BRK::rebuild_outputs(const LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO* entry, CDB_ATOM_NODE* cell,
                                             std::vector<CDB_ATOM_NODE*>& replaced)
{
    CDB_ATOM_NODE* origin = nullptr;
    // The port list and the name list are read in parallel, so the names must be at least as many
    // as the ports.
    for (size_t i = 0; i < entry->m_output_ports.size(); ++i)
        rebuild_output(cell, entry->m_output_ports[i], entry->m_output_port_name[i], replaced, origin);
    return origin;
}

void MORV_LOG_BRK::rebuild_latch(const LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO* entry, CDB_ATOM_NODE* cell)
{
    CDB_ATOM_LATCH_INFO info;
    info.is_latch = true;
    // The role slots follow the plain inputs; role i uses m_input_ports[i] for its port, so both
    // lists must have the same length.
    for (size_t i = plain_input_count(entry); i < entry->m_sources.size(); ++i) {
        const int port_type = get_port_type_of_slot(entry->m_input_ports[i], cell->get_atom_type());
        const CDB_ATOM_ITERM* iterm = cell->get_input_term_by_type(port_type);
        // A role on an input tied to VCC or GND is left out of the latch record.
        if (iterm != nullptr && (iterm->is_vcc() || iterm->is_gnd())) continue;
        const std::string& role = entry->m_sources[i];
        if (role == "CLEAR") info.clear_port = port_type;
        else if (role == "PRESET") info.preset_port = port_type;
        else if (role == "FEEDBACK") info.feedback_port = port_type;
        else {
            info.enable_port = port_type;
            info.enable_mode = role == "ENABLE1" ? CDB_LATCH_ENABLE_MODE_NON_INVERTED : CDB_LATCH_ENABLE_MODE_INVERTED;
        }
    }
    info.output_port = DB_COMB_OUT;
    // The atom owns its latch record and frees it the host's way.
    cut_set_atom_latch_info(cell, new CDB_ATOM_LATCH_INFO(info));
    // Runs after the latch record is set, so constants on the cell's inputs are pushed into a cell
    // that already is a latch.
    MORV_NETLIST_SWEEPER_BRK sweeper(m_fsyn_api);
    sweeper.propagate_constants_into_node(cell);
}

// A replaced node that still drives something through an output the new
// cell did not take stays; its share output alone does not keep it.
void MORV_LOG_BRK::delete_replaced_nodes(const std::vector<CDB_ATOM_NODE*>& replaced)
{
    // Runs after the new cell has taken its outputs, so any fanout still on a replaced node hangs
    // on an output the cell did not take.
    for (CDB_ATOM_NODE* node : replaced) {
        bool kept = false;
        for (auto it = node->begin_oterm(); it != node->end_oterm(); ++it) {
            CDB_ATOM_OTERM* oterm = *it;
            if (!oterm->has_fanout()) continue;
            if (oterm->get_usage() != DB_SHARE_OUT) {
                kept = true;
                continue;
            }
            // The id is dropped only if it still names this output, since rebuild_output may
            // already have pointed it at the new cell.
            if (HDB_INSTANCE_NAME* name = oterm->get_instance_name()) {
                auto found = m_oterm_by_name_id.find(name->get_id());
                if (found != m_oterm_by_name_id.end() && found->second == oterm) m_oterm_by_name_id.erase(found);
            }
            replay_disconnect(oterm->get_first_fanout());
        }
        // For example, a node whose comb output moved to the new cell and whose share output still
        // feeds one term has that term disconnected and is deleted. A second non-share output with
        // fanout would keep it.
        if (!kept) delete_logged_node(node);
    }
}

bool MORV_LOG_BRK::reproduce_store_node_info(LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO* entry)
{
    if (CDB_ATOM_NODE* named = find_node_by_logged_name(entry->m_node_name))
        if (CUT_VIRTUAL_IO_UTIL::is_virtual_io(named)) {
            MORV_DEBUG_STREAM::print(1, "The log stores the state of the virtual I/O %s", entry->m_node_name.c_str());
            return false;
        }
    MORV_DEBUG_STREAM::print(100, "Reproducing store node info %s (log entry id %d)", entry->m_node_name.c_str(),
                             entry->m_entry_id);
    const bool adder = entry->m_node_kind == MORV_LOG_HS_ADDER_NODE;
    // A constant driver whose output already exists needs no rebuild. An adder never takes this
    // short cut.
    if (!adder && entry->m_is_constant_driver && register_logged_output_node(entry)) return true;
    const KEPT_STATE kept = check_kept_stored_node(entry);
    // Kept nodes are settled before any edit: AS_IT_IS succeeds with no change, and CHANGED fails.
    if (kept != KEPT_STATE::NOT_KEPT) return kept == KEPT_STATE::AS_IT_IS;
    if (adder) return reproduce_entry_for_hs_adder(entry);

    std::vector<CDB_ATOM_OTERM*> sources;
    if (!find_rebuild_sources(entry, sources)) return false;
    // The recorded state is read before the cell exists, so that warn_if_changed_since_recording
    // can compare it with the cell afterward.
    const MORV_LOG_LUT_READS before = read_recorded_node(entry);
    CDB_ATOM_NODE* cell = create_lcell_comb(get_or_create_instance_name(entry->m_node_name));
    // Ports this cell does not have come from a log of another netlist.
    for (size_t i = 0; i < entry->m_input_ports.size(); ++i)
        if (!cell->implements(get_port_type_of_slot(entry->m_input_ports[i], cell->get_atom_type()))) {
            // The cell is deleted before anything connects to it, so a refused entry leaves the
            // netlist as it was.
            delete cell;
            return false;
        }
    for (int32_t port : entry->m_output_ports)
        if (!cell->implements_output(port)) {
            delete cell;
            return false;
        }

    // Each input origin is overridden by an output origin when the cell took over an existing
    // output.
    CDB_ATOM_NODE* origin = rebuild_inputs(entry, cell, sources);
    std::vector<CDB_ATOM_NODE*> replaced;
    if (CDB_ATOM_NODE* output_origin = rebuild_outputs(entry, cell, replaced)) origin = output_origin;
    MORV_ASSERT_TEXT(origin, "src_node");
    const int* partition = nullptr;
    // find_rebuild_sources has already refused any partition name missing from the map.
    if (!entry->m_part_name.empty()) partition = &m_part_name_to_part_id_map.at(entry->m_part_name);
    announce_replayed_node(cell, origin, partition);
    // Set after the announce, this entry overwrites any node indexed under the same name id.
    m_node_by_name_id[cell->get_instance_name()->get_id()] = cell;
    place_in_same_lab(cell, origin);

    // The mask's bit order depends on the cell's mode. A DATA_G input counts as extended even when
    // the net util does not report that mode.
    const bool extended = m_net_util->is_in_extended_mode(cell) || cell->get_input_term_by_type(DB_DATA_G) != nullptr;
    cdb()->set_lutmask(
        cell, convert_lutmask_bit_order(entry->m_lutmask, extended, m_net_util->is_in_arithmetic_mode(cell)), 0);
    m_fsyn_api->modify_node(cell);
    warn_if_changed_since_recording(entry, before, cell);
    // The latch record is built after the inputs exist, because it looks up terms by port type.
    // The old nodes go last, once their fanouts have moved.
    if (entry->m_node_kind == MORV_LOG_LATCH_NODE) rebuild_latch(entry, cell);
    delete_replaced_nodes(replaced);
    return true;
}

// ------------------------------------------------------------------ clock buffers

namespace {

bool reads_logged_source(const CDB_ATOM_NODE* node, int port_type, const std::string& name)
{
    const CDB_ATOM_ITERM* iterm = node->get_input_term_by_type(port_type);
    const CDB_ATOM_OTERM* source = iterm != nullptr ? iterm->get_source() : nullptr;
    // With an empty name, the port must be absent or unconnected. Otherwise its source's short
    // name must equal the name.
    if (name.empty()) return iterm == nullptr || !iterm->is_connected();
    return source != nullptr && morv_log_short_name(source->get_instance_name()) == name;
}

}  // namespace

CDB_ATOM_NODE* MORV_LOG_BRK::find_existing_clkbuf(const LOGDB_FSYN_LOG_ENTRY_CONFIRM_CLKBUF* entry) const
{
    // A linear scan that returns the first clock buffer with the same clock type, matching clock
    // and enable sources, and a clock output.
    for (CDB_ATOM_NODE* node : *m_fsyn_api->get_atom_netlist()) {
        if (!node->is_clkbuf() || CUT_CLKBUF_UTIL::get_clock_type(node) != static_cast<int>(entry->m_clock_type))
            continue;
        if (reads_logged_source(node, DB_CLKBUF_IN, entry->m_clk_source_name) &&
            reads_logged_source(node, DB_CLOCK_ENABLE, entry->m_ena_source_name) &&
            node->get_output_term_by_type(DB_CLKBUF_OUT) != nullptr)
            return node;
    }
    return nullptr;
}

bool MORV_LOG_BRK::find_clkbuf_sources(const LOGDB_FSYN_LOG_ENTRY_CONFIRM_CLKBUF* entry, CDB_ATOM_OTERM*& clk,
                                       CDB_ATOM_OTERM*& ena)
{
    clk = find_oterm_by_logged_name(entry->m_clk_source_name);
    // An empty enable name means the buffer has no enable. A non-empty name that is not found
    // fails the entry.
    ena = entry->m_ena_source_name.empty() ? nullptr : find_oterm_by_logged_name(entry->m_ena_source_name);
    return clk != nullptr && (entry->m_ena_source_name.empty() || ena != nullptr);
}

bool MORV_LOG_BRK::reproduce_confirm_clkbuf(LOGDB_FSYN_LOG_ENTRY_CONFIRM_CLKBUF* entry)
{
    // An output already indexed under the logged name means the buffer was found or made before,
    // and nothing is done.
    if (find_oterm_by_logged_name(entry->m_output_name) != nullptr) return true;
    HDB_INSTANCE_NAME* out_name = get_or_create_instance_name(entry->m_output_name);
    // A matching buffer is reused by mapping the logged output name's id to its output, with no
    // new node.
    if (CDB_ATOM_NODE* existing = find_existing_clkbuf(entry)) {
        CDB_ATOM_OTERM* out = existing->get_output_term_by_type(DB_CLKBUF_OUT);
        MORV_DEBUG_STREAM::print(100, "Found that the TVII clock %s is really the FLII clock %d %s",
                                 entry->m_output_name.c_str(), int(existing->get_id()),
                                 morv_log_short_name(out->get_instance_name()).c_str());
        m_oterm_by_name_id[out_name->get_id()] = out;
        return true;
    }
    CDB_ATOM_OTERM* clk = nullptr;
    CDB_ATOM_OTERM* ena = nullptr;
    // The sources are looked up before the buffer is created, so a missing source leaves no buffer
    // behind.
    if (!find_clkbuf_sources(entry, clk, ena)) return false;
    CDB_ATOM_NODE* clkbuf =
        CUT_CLKBUF_UTIL::create_clkbuf_atom(nullptr, nullptr, static_cast<int>(entry->m_clock_type), CDB_FAMILY_BRK);
    MORV_ASSERT(clkbuf);
    CDB_ATOM_OTERM* out = nullptr;
    cdb()->create_oterm(nullptr, out, clkbuf, DB_CLKBUF_OUT, out_name);
    CDB_ATOM_ITERM* clk_in = nullptr;
    cdb()->create_input_term(nullptr, clk_in, clkbuf, DB_CLKBUF_IN, 0);
    (void)m_fsyn_api->check_boundary_port_node(clk->get_my_node());
    m_net_util->insert_fanout(clk, clk_in);
    if (ena != nullptr) {
        CDB_ATOM_ITERM* ena_in = nullptr;
        cdb()->create_input_term(nullptr, ena_in, clkbuf, DB_CLOCK_ENABLE, 0);
        m_net_util->insert_fanout(ena, ena_in);
    }
    MORV_ASSERT_TEXT(!replay_logging(), "Should not need to log a change of a node name in current code");
    clkbuf->set_instance_name(out_name);
    // The buffer is announced as made from the clock source's node, with no partition.
    announce_replayed_node(clkbuf, clk->get_my_node(), nullptr);
    m_node_by_name_id[out_name->get_id()] = clkbuf;
    m_oterm_by_name_id[out_name->get_id()] = out;
    m_fsyn_api->copy_boundary_port_binding(clk, out);
    BPM_BOUNDARY_PORT_MANAGER* bpm = m_fsyn_api->get_morv_env()->get_boundary_port_manager();
    // A boundary port is registered only when the manager exists and the copied binding gave the
    // output a port id.
    const int bp_id = bpm != nullptr ? m_fsyn_api->get_boundary_port_id(out) : BPM_BOUNDARY_PORT_MANAGER::NO_PORT;
    if (bp_id != BPM_BOUNDARY_PORT_MANAGER::NO_PORT) {
        add_boundary_port_tree(bp_id);
        add_boundary_port_term(bp_id, out);
    }
    return true;
}

// ------------------------------------------------------------------ connections

void MORV_LOG_BRK::tie_to_ground_cell(CDB_ATOM_NODE* node, CDB_ATOM_ITERM* iterm)
{
    MORV_ENV* env = m_fsyn_api->get_morv_env();
    const int partition = m_fsyn_api->get_atom_partition_id(node);
    // A node in a partition uses that partition's ground cell. Otherwise the general ground cell
    // is asked for.
    CDB_ATOM_NODE* gnd_lcell = partition >= 0 ? env->get_partition_gnd_lcell(partition) : env->get_gnd_lcell(partition);
    CDB_ATOM_OTERM* gnd_out = gnd_lcell != nullptr ? gnd_lcell->get_output_term_by_type(DB_COMB_OUT) : nullptr;
    // Without a ground cell the register's data input is tied to the
    // constant itself, which computes the same.
    if (gnd_out == nullptr) replay_tie(iterm, false);
    else replay_connect(gnd_out, iterm);
}

int MORV_LOG_BRK::connection_slot_port(CDB_ATOM_NODE* node, int slot) const
{
    // On a virtual I/O every slot maps to its pad input.
    if (CUT_VIRTUAL_IO_UTIL::is_virtual_io(node)) return CUT_VIRTUAL_IO_UTIL::get_pad_iport_for_vio(node);
    return get_port_type_of_slot(slot, node->get_atom_type());
}

bool MORV_LOG_BRK::apply_connection_slot(CDB_ATOM_NODE* node, int slot, const std::string& text)
{
    const int port_type = connection_slot_port(node, slot);
    CDB_ATOM_ITERM* iterm = node->get_input_term_by_type(port_type);
    // An input bound to a boundary port is left alone and counts as done.
    if (iterm != nullptr && m_fsyn_api->get_assigned_boundary_port_id(iterm) != -1) return true;
    if (text == MORV_LOG_DISCONNECT_TEXT) {
        if (iterm == nullptr) return true;
        replay_disconnect(iterm);
        // A disconnected comb-cell input also has its inversion cleared.
        if (node->is_lcell_comb()) replay_clear_invert(iterm);
        return true;
    }
    return replay_connection_text(node, iterm, port_type, text);
}

// A register's data input takes the ground from the partition's ground cell.
void MORV_LOG_BRK::replay_ground_text(CDB_ATOM_NODE* node, CDB_ATOM_ITERM* iterm)
{
    // Only a register's DATAIN goes to the ground cell. Any other input is tied to the constant.
    if (m_net_util->is_ff(node) && iterm->is_used_as(DB_DATAIN)) tie_to_ground_cell(node, iterm);
    else replay_tie(iterm, false);
}

bool MORV_LOG_BRK::reproduce_add_remove_connection(LOGDB_FSYN_LOG_ENTRY_ADD_REMOVE_CONNECTION* entry)
{
    // Names recorded for hs adders are replayed by the adder path.
    if (m_hs_adder_names.count(entry->m_node_name) != 0) return reproduce_entry_for_hs_adder(entry);
    CDB_ATOM_NODE* node = find_node_by_logged_name(entry->m_node_name);
    MORV_DEBUG_STREAM::print(100, "Reproducing add/remove connection %s", entry->m_node_name.c_str());
    if (node == nullptr) {
        MORV_DEBUG_STREAM::print(100, "Warning, unable to find the node.  This could be due to boundary ports");
        // A node that is not found is passed over as success, so the replay goes on.
        return true;
    }
    const int slots = get_connection_slot_count(node->get_atom_type());
    // Node kinds with no slots carry their connections as an array.
    if (slots == 0) return apply_connection_array(entry, node);
    // A register whose sload is tied to VCC is refused before any edit.
    if (m_net_util->is_ff(node) && m_net_util->is_sload_tied_to_vcc(node)) {
        MORV_DEBUG_STREAM::print(100, "Register %s has a VCC sload", entry->m_node_name.c_str());
        return false;
    }
    // A record of another kind of node than this one names other ports.
    if (entry->m_connection_array.size() != static_cast<size_t>(slots)) return false;
    // Every term and source first: a missing one fails the entry before any edit.
    for (int slot = 0; slot < slots; ++slot) {
        const std::string& text = entry->m_connection_array[static_cast<size_t>(slot)];
        if (text != MORV_LOG_UNCHANGED_TEXT && !connection_slot_ready(node, connection_slot_port(node, slot), text))
            return false;
    }
    for (int slot = 0; slot < slots; ++slot) {
        const std::string& text = entry->m_connection_array[static_cast<size_t>(slot)];
        if (text == MORV_LOG_UNCHANGED_TEXT) continue;
        if (!apply_connection_slot(node, slot, text)) return false;
    }
    return true;
}

// ------------------------------------------------------------------ sweeping and new cells

void MORV_LOG_BRK::sweep_after_replay(bool remove_unused_nodes)
{
    MORV_NETLIST_SWEEPER_BRK sweeper(m_fsyn_api);
    // Unused nodes are removed before constants are propagated, so constants reach only the nodes
    // that stay.
    if (remove_unused_nodes) sweeper.remove_unused_nodes();
    sweeper.propagate_constants();
}

CDB_ATOM_NODE* MORV_LOG_BRK::create_lcell_comb(HDB_INSTANCE_NAME* name)
{
    // Both cell makers pass the name on unchanged; reproduce_store_node_info hands in a name found
    // or created for the logged node name.
    return cdb()->create_lcell_comb_brk(nullptr, name);
}

CDB_ATOM_NODE* MORV_LOG_BRK::create_lcell_ff(HDB_INSTANCE_NAME* name)
{
    return cdb()->create_lcell_ff_brk(nullptr, name);
}
