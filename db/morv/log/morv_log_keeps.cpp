// The atoms the user keeps on a replay. A stored log repeats what a
// compile of the other family did, and that compile may not have kept what
// this one keeps: it copied, retimed or removed an atom this compile must
// leave as it is (dont_touch) or leave in place, computing what it
// computed (must_keep). The whole log is walked before the first edit and
// every kept atom a record would change is named with that record, so that
// the compile is refused with nothing replayed, rather than half replayed
// or replayed over the keep. The walk follows names, as the replay does:
// the netlist's kept atoms by the names the replay indexes them by, and
// the atoms the log makes by the names its records give them.

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "cdb/cdb_atom_netlist.h"
#include "cdb/cdb_lutmask.h"
#include "cut/cut_atom_util.h"
#include "cut/cut_cell_util.h"

#include "morv/core/morv_api.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/log/morv_log.h"
#include "morv/log/morv_log_internal.h"
#include "morv/log/morv_log_texts.h"
#include "morv/netlist/morv_net_util.h"

namespace {

// How far a copy of a copy is followed back to what it was made from.
constexpr int MAX_COPY_HOPS = 64;

bool is_kept(const CDB_ATOM_NODE* node)
{
    return node != nullptr && (node->get_assignments().dont_touch || node->get_assignments().must_keep);
}

int term_key(int port_type, int index)
{
    return port_type * 4096 + index;
}

// What an input reads, as a record names a source.
std::string read_text(const CDB_ATOM_ITERM* iterm)
{
    if (iterm == nullptr || !iterm->is_connected()) return MORV_LOG_DISCONNECT_TEXT;
    if (const CDB_ATOM_OTERM* source = iterm->get_source()) return morv_log_short_name(source->get_instance_name());
    return iterm->is_vcc() ? MORV_LOG_VCC_TEXT : MORV_LOG_GND_TEXT;
}

std::string quoted(const std::string& name)
{
    return "'" + name + "'";
}

bool sets_properties_it_has(const LOGDB_FSYN_LOG_ENTRY_SET_ITERM_PROPERTIES& e, const CDB_ATOM_ITERM* iterm)
{
    const int chain = DB_DELAY_CHAIN_INPUT;
    return iterm != nullptr && e.m_invert == iterm->is_inverted() && e.m_global == iterm->get_global() &&
           e.m_connected_to_delay_chain == iterm->is_connected_to_delay_chain(chain) &&
           e.m_use_delay_chain == iterm->use_delay_chain(chain) &&
           e.m_delay_chain_index == iterm->get_delay_chain_index(chain) &&
           e.m_user_delay_chain == iterm->has_user_delay_chain(chain);
}

}  // namespace

// ------------------------------------------------------------------ the stored state of a kept node

MORV_LOG_TERM_READS MORV_LOG::reads_of(const CDB_ATOM_NODE* node)
{
    MORV_LOG_TERM_READS reads;
    for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it)
        if ((*it)->is_connected()) reads[term_key((*it)->get_any_usage_as(), (*it)->get_port_index())] = read_text(*it);
    return reads;
}

// The node as the log stores it: the same source, constant or open input on
// each logged input and no other input connected, the mask the log gives it
// in this cell's bit order, and each logged output under its logged name.
// A plain cell only: a latch or an adder is rebuilt as more than its LUT.
// The other kinds say only why the recording stored the state.
bool MORV_LOG::stores_node_as_it_is(const LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO& entry, CDB_ATOM_NODE* node,
                                    const MORV_LOG_TERM_READS& reads) const
{
    if (!node->is_lcell_comb() || node->is_lcell_hsadder() || m_net_util == nullptr || m_net_util->is_latch(node) ||
        entry.m_node_kind == MORV_LOG_HS_ADDER_NODE || entry.m_node_kind == MORV_LOG_LATCH_NODE)
        return false;
    size_t logged_reads = 0;
    for (size_t i = 0; i < entry.m_input_ports.size() && i < entry.m_sources.size(); ++i) {
        const std::string& text = entry.m_sources[i];
        if (morv_log_is_latch_text(text)) return false;
        const auto read = reads.find(term_key(get_port_type_of_slot(entry.m_input_ports[i], node->get_atom_type()), 0));
        if (text == MORV_LOG_DISCONNECT_TEXT) {
            if (read != reads.end()) return false;
            continue;
        }
        if (read == reads.end() || read->second != text) return false;
        ++logged_reads;
    }
    if (logged_reads != reads.size()) return false;
    const bool extended = m_net_util->is_in_extended_mode(node) || node->get_input_term_by_type(DB_DATA_G) != nullptr;
    const CDB_LUTMASK mask =
        convert_lutmask_bit_order(entry.m_lutmask, extended, m_net_util->is_in_arithmetic_mode(node));
    if (mask.get_value() != node->get_lutmask().get_value()) return false;
    for (size_t i = 0; i < entry.m_output_ports.size(); ++i) {
        const CDB_ATOM_OTERM* out = node->get_output_term_by_type(entry.m_output_ports[i]);
        if (out == nullptr || i >= entry.m_output_port_name.size() ||
            morv_log_short_name(out->get_instance_name()) != entry.m_output_port_name[i])
            return false;
    }
    return true;
}

// A kept node is never rebuilt: the walk before the replay refused every
// log that stores it other than as it is, so a state of it is the node as
// it stands, which stays. A log replayed without that walk fails here.
MORV_LOG::KEPT_STATE MORV_LOG::check_kept_stored_node(const LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO* entry)
{
    CDB_ATOM_NODE* node = find_node_by_logged_name(entry->m_node_name);
    for (const std::string& name : entry->m_output_port_name) {
        const CDB_ATOM_OTERM* out = find_oterm_by_logged_name(name);
        if (out == nullptr || out->get_my_node() == node || !is_kept(out->get_my_node())) continue;
        refuse_entry("it would replace the kept atom " +
                     quoted(morv_log_short_name(out->get_my_node()->get_instance_name())) + " by the node it rebuilds");
        return KEPT_STATE::CHANGED;
    }
    if (!is_kept(node)) return KEPT_STATE::NOT_KEPT;
    if (stores_node_as_it_is(*entry, node, reads_of(node))) {
        MORV_DEBUG_STREAM::print(100, "The kept node %s is the state the log stores: it stays as it is",
                                 entry->m_node_name.c_str());
        return KEPT_STATE::AS_IT_IS;
    }
    refuse_entry("it would rebuild the kept atom " + quoted(entry->m_node_name) +
                 " from a state that is not the atom as it is");
    return KEPT_STATE::CHANGED;
}

// ------------------------------------------------------------------ the walk before the replay

namespace {

// One kept atom as the walk has it so far: what each input reads.
struct KEPT_ATOM
{
    CDB_ATOM_NODE* node = nullptr;
    MORV_LOG_TERM_READS reads;
    bool changed = false;
};

class KEEP_WALK
{
public:
    KEEP_WALK(MORV_LOG& log, std::vector<MORV_LOG_KEPT_CHANGE>& out) : m_log(log), m_out(out) {}

    void take_kept_atoms()
    {
        for (CDB_ATOM_NODE* node : *m_log.get_fsyn_api()->get_atom_netlist()) {
            if (!is_kept(node)) continue;
            KEPT_ATOM& kept = m_kept[node];
            kept.node = node;
            kept.reads = MORV_LOG::reads_of(node);
            for (const auto& [key, text] : kept.reads) m_readers[text].push_back(&kept);
        }
    }
    bool any_kept() const { return !m_kept.empty(); }
    void walk(const MORV_LOG::RECORD_LIST& records)
    {
        for (size_t i = 0; i < records.size(); ++i) {
            m_index = i;
            m_record = records[i].get();
            visit(*m_record);
        }
    }

private:
    void visit(const LOGDB_FSYN_LOG_ENTRY& record);
    void visit_insert(const LOGDB_FSYN_LOG_ENTRY_INSERT_ATOM& e);
    void visit_delete(const LOGDB_FSYN_LOG_ENTRY_DELETE_ATOM& e);
    void visit_store(const LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO& e);
    void visit_connection(const LOGDB_FSYN_LOG_ENTRY_ADD_REMOVE_CONNECTION& e);
    void visit_term(const LOGDB_FSYN_LOG_ENTRY_TERM_BASE& e);
    static bool term_has_it(const LOGDB_FSYN_LOG_ENTRY_TERM_BASE& e, const CDB_ATOM_ITERM* iterm);
    void visit_node(const LOGDB_FSYN_LOG_ENTRY_NODE_BASE& e);
    void rewire(KEPT_ATOM& kept, int key, const std::string& text);
    bool is_made_from(std::string name, const std::string& origin) const;
    bool is_register(const std::string& name);
    KEPT_ATOM* kept_node(const std::string& name);
    KEPT_ATOM* kept_output(const std::string& name);
    void found(KEPT_ATOM& kept, const std::string& change);

    MORV_LOG& m_log;
    std::vector<MORV_LOG_KEPT_CHANGE>& m_out;
    std::unordered_map<CDB_ATOM_NODE*, KEPT_ATOM> m_kept;
    // The kept atoms reading each source, by its name; an entry may be stale.
    std::unordered_map<std::string, std::vector<KEPT_ATOM*>> m_readers;
    // What each node the log makes was made from, and the node of each output it makes.
    std::unordered_map<std::string, std::string> m_made_from;
    std::unordered_map<std::string, std::string> m_owner;
    std::unordered_map<std::string, bool> m_made_register;
    size_t m_index = 0;
    const LOGDB_FSYN_LOG_ENTRY* m_record = nullptr;
};

KEPT_ATOM* KEEP_WALK::kept_node(const std::string& name)
{
    auto it = m_kept.find(m_log.find_node_by_logged_name(name));
    return it == m_kept.end() || it->second.changed ? nullptr : &it->second;
}

KEPT_ATOM* KEEP_WALK::kept_output(const std::string& name)
{
    CDB_ATOM_OTERM* out = m_log.find_oterm_by_logged_name(name);
    if (out == nullptr) return nullptr;
    auto it = m_kept.find(out->get_my_node());
    return it == m_kept.end() || it->second.changed ? nullptr : &it->second;
}

void KEEP_WALK::found(KEPT_ATOM& kept, const std::string& change)
{
    kept.changed = true;
    const char* kind = logdb_fsyn_log_entry_kind_name(m_record->m_type);
    std::string text = "at offset " + std::to_string(m_log.get_record_offset(m_index)) + ", the ";
    text += kind != nullptr ? kind : "unknown";
    text += " record";
    const auto* node_record = dynamic_cast<const LOGDB_FSYN_LOG_ENTRY_NODE_BASE*>(m_record);
    if (node_record != nullptr && !node_record->m_node_name.empty()) text += " of node " + node_record->m_node_name;
    m_out.push_back({static_cast<int>(kept.node->get_id()), text + " " + change});
}

// A source made, copy by copy, from the one the input read carries its value.
bool KEEP_WALK::is_made_from(std::string name, const std::string& origin) const
{
    for (int hop = 0; hop < MAX_COPY_HOPS; ++hop) {
        if (name == origin) return true;
        const auto owner = m_owner.find(name);
        const auto from = m_made_from.find(owner != m_owner.end() ? owner->second : name);
        if (from == m_made_from.end()) return false;
        name = from->second;
    }
    return false;
}

// What drives a kept atom is not kept: an input may go to a copy of what it
// read or to other logic, as the recording found it equal. It may not go to
// a register other than a copy of the one it read (a register pushed into
// what it reads, as retiming across it does), to a constant or to nothing,
// and an open or constant input stays so.
void KEEP_WALK::rewire(KEPT_ATOM& kept, int key, const std::string& text)
{
    const auto read = kept.reads.find(key);
    const std::string was = read != kept.reads.end() ? read->second : MORV_LOG_DISCONNECT_TEXT;
    if (text == was) return;
    const auto is_constant = [](const std::string& source) {
        return source == MORV_LOG_DISCONNECT_TEXT || source == MORV_LOG_VCC_TEXT || source == MORV_LOG_GND_TEXT;
    };
    const bool constant = is_constant(text);
    if (constant || is_constant(was) || (is_register(text) && !is_made_from(text, was))) {
        const std::string input = was == MORV_LOG_DISCONNECT_TEXT ? std::string("its open input")
                                  : is_constant(was)              ? "its input tied to " + was
                                                                  : "its input that read " + quoted(was);
        found(kept, text == MORV_LOG_DISCONNECT_TEXT ? "disconnects " + input
                    : constant
                        ? "ties " + input + " to " + text
                        : "connects " + input + " to " + (is_register(text) ? "the register " : "") + quoted(text));
        return;
    }
    kept.reads[key] = text;
    m_readers[text].push_back(&kept);
}

// An output of a register, one the log makes or one of the netlist.
bool KEEP_WALK::is_register(const std::string& name)
{
    const auto owner = m_owner.find(name);
    const auto made = m_made_register.find(owner != m_owner.end() ? owner->second : name);
    if (made != m_made_register.end()) return made->second;
    const CDB_ATOM_OTERM* out = m_log.find_oterm_by_logged_name(name);
    return out != nullptr && out->get_my_node()->is_register();
}

void KEEP_WALK::visit_insert(const LOGDB_FSYN_LOG_ENTRY_INSERT_ATOM& e)
{
    m_made_from[e.m_node_name] = e.m_made_from_name;
    m_made_register[e.m_node_name] = !e.m_is_comb;
    KEPT_ATOM* kept = kept_output(e.m_made_from_name);
    if (kept == nullptr) return;
    // A copy of a must_keep atom leaves the atom as it is; a register made
    // from a cell is one retiming pushed across it. Either keep names the
    // record as it is: a copy where the log says so, else the kind of atom
    // it makes (the record names the atom at the start of the log, also
    // where the log made it from a copy of that atom).
    const bool copy = e.m_is_comb == kept->node->is_lcell_comb();
    if (!kept->node->get_assignments().dont_touch && copy) return;
    found(*kept, e.m_is_kind3 ? "copies it, making " + quoted(e.m_node_name)
                              : std::string("makes the ") + (e.m_is_comb ? "cell " : "register ") +
                                    quoted(e.m_node_name) + " from it");
}

void KEEP_WALK::visit_delete(const LOGDB_FSYN_LOG_ENTRY_DELETE_ATOM& e)
{
    for (const std::string& name : e.m_oterm_names) {
        if (KEPT_ATOM* kept = kept_output(name)) found(*kept, "removes it");
        // A register the replay deletes leaves its readers tied to ground.
        const auto readers = m_readers.find(name);
        if (readers == m_readers.end() || !is_register(name)) continue;
        for (KEPT_ATOM* kept : readers->second)
            for (const auto& [key, text] : kept->reads)
                if (!kept->changed && text == name)
                    found(*kept, "deletes the register " + quoted(name) + " it reads, tying its input to ground");
    }
}

void KEEP_WALK::visit_store(const LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO& e)
{
    if (e.m_is_constant_driver && e.m_output_port_name.size() == 1 &&
        m_log.find_oterm_by_logged_name(e.m_output_port_name.front()) != nullptr)
        return;
    KEPT_ATOM* kept = kept_node(e.m_node_name);
    for (const std::string& name : e.m_output_port_name)
        if (KEPT_ATOM* other = kept_output(name); other != nullptr && other != kept)
            found(*other, "replaces it by the node it rebuilds");
    if (kept == nullptr || m_log.stores_node_as_it_is(e, kept->node, kept->reads)) return;
    found(*kept, "rebuilds it from a state that is not the atom as it is");
}

void KEEP_WALK::visit_connection(const LOGDB_FSYN_LOG_ENTRY_ADD_REMOVE_CONNECTION& e)
{
    KEPT_ATOM* kept = kept_node(e.m_node_name);
    if (kept == nullptr) return;
    CDB_ATOM_NODE* node = kept->node;
    if (e.m_type == LOGDB_FSYN_LOG_OPERATION_ADD_REMOVE_CONNECTION_RAM) {
        const auto& ram = static_cast<const LOGDB_FSYN_LOG_ENTRY_ADD_REMOVE_CONNECTION_RAM&>(e);
        for (size_t i = 0; i < ram.m_sources.size() && !kept->changed; ++i)
            rewire(*kept, term_key(static_cast<int>(ram.m_usage_as[i]), ram.m_term_indices[i]),
                   ram.m_sources[i] == "~GND" ? std::string(MORV_LOG_GND_TEXT) : ram.m_sources[i]);
        return;
    }
    const int slots = MORV_LOG::get_connection_slot_count(node->get_atom_type());
    if (slots == 0 || e.m_connection_array.size() != static_cast<size_t>(slots)) return;
    // A latch's slots are roles and an I/O's its pad: no input of them may go elsewhere.
    const bool by_slot = !m_log.get_net_util()->is_latch(node) && !CUT_VIRTUAL_IO_UTIL::is_virtual_io(node);
    for (int slot = 0; slot < slots && !kept->changed; ++slot) {
        const std::string& text = e.m_connection_array[static_cast<size_t>(slot)];
        if (text == MORV_LOG_UNCHANGED_TEXT) continue;
        if (!by_slot) found(*kept, "rewires its inputs");
        else rewire(*kept, term_key(MORV_LOG::get_port_type_of_slot(slot, node->get_atom_type()), 0), text);
    }
}

// A term record that sets what the term has already changes nothing: a
// stored state lists the properties of the terms that have any.
bool KEEP_WALK::term_has_it(const LOGDB_FSYN_LOG_ENTRY_TERM_BASE& e, const CDB_ATOM_ITERM* iterm)
{
    if (iterm == nullptr) return false;
    switch (e.m_type) {
    case LOGDB_FSYN_LOG_OPERATION_SET_USAGE_AS:
        return iterm->is_used_as(
            static_cast<int>(static_cast<const LOGDB_FSYN_LOG_ENTRY_SET_USAGE_AS&>(e).m_new_usage));
    case LOGDB_FSYN_LOG_OPERATION_SET_CONNECTED_TO_DELAY_CHAIN:
        return iterm->is_connected_to_delay_chain(DB_DELAY_CHAIN_INPUT) ==
               static_cast<const LOGDB_FSYN_LOG_ENTRY_SET_CONNECTED_TO_DELAY_CHAIN&>(e).m_connected;
    case LOGDB_FSYN_LOG_OPERATION_CLEAR_INVERT: return !iterm->is_inverted();
    case LOGDB_FSYN_LOG_OPERATION_SET_INVERT: return iterm->is_inverted();
    case LOGDB_FSYN_LOG_OPERATION_SET_GLOBAL:
        return (iterm->get_global() & 0x1f) ==
               static_cast<int>(static_cast<const LOGDB_FSYN_LOG_ENTRY_SET_GLOBAL&>(e).m_global_type & 0x1f);
    case LOGDB_FSYN_LOG_OPERATION_CLEAR_GLOBAL: return iterm->get_global() == 0;
    case LOGDB_FSYN_LOG_OPERATION_SET_ITERM_PROPERTIES:
        return sets_properties_it_has(static_cast<const LOGDB_FSYN_LOG_ENTRY_SET_ITERM_PROPERTIES&>(e), iterm);
    default: return false;
    }
}

void KEEP_WALK::visit_term(const LOGDB_FSYN_LOG_ENTRY_TERM_BASE& e)
{
    KEPT_ATOM* kept = kept_node(e.m_node_name);
    if (kept == nullptr) return;
    const CDB_ATOM_ITERM* iterm = kept->node->get_input_term_by_type(static_cast<int>(e.m_usage_as), e.m_term_index);
    if (!term_has_it(e, iterm)) found(*kept, "changes an input of it");
}

// The records the replay applies to the node they name, but for inserts,
// deletions, stored states and connections.
void KEEP_WALK::visit_node(const LOGDB_FSYN_LOG_ENTRY_NODE_BASE& e)
{
    KEPT_ATOM* kept = kept_node(e.m_node_name);
    if (kept == nullptr) return;
    switch (e.m_type) {
    case LOGDB_FSYN_LOG_OPERATION_CREATE_ITERM: return found(*kept, "makes an input of it anew");
    case LOGDB_FSYN_LOG_OPERATION_SET_LUTMASK: return found(*kept, "rewrites its LUT mask");
    case LOGDB_FSYN_LOG_OPERATION_REPLACE_INPUT_TERM_BY_TYPE: return found(*kept, "removes an input of it");
    case LOGDB_FSYN_LOG_OPERATION_REMOVE_UNORDERED_FANOUT_TERM: return found(*kept, "removes an output of it");
    case LOGDB_FSYN_LOG_OPERATION_SET_OUTPUT_PORT_CLOCK:
    case LOGDB_FSYN_LOG_OPERATION_SET_OUTPUT_PORT_CLEAR:
    case LOGDB_FSYN_LOG_OPERATION_SET_INPUT_PORT_CLOCK:
    case LOGDB_FSYN_LOG_OPERATION_SET_INPUT_PORT_CLEAR:
    case LOGDB_FSYN_LOG_OPERATION_SET_INPUT_PORT_WIDTH: return found(*kept, "changes its port settings");
    case LOGDB_FSYN_LOG_OPERATION_CLEAR_NODE_ASSIGNMENTS:
    case LOGDB_FSYN_LOG_OPERATION_COPY_NODE_ASSIGNMENTS:
        return found(*kept, "overwrites its assignments, the keep too");
    case LOGDB_FSYN_LOG_OPERATION_SET_USER_LCELL:
        if (!kept->node->is_user_lcell()) found(*kept, "marks it a user cell");
        return;
    case LOGDB_FSYN_LOG_OPERATION_SET_INVERT_OBSERVABLE: {
        const int port =
            static_cast<int>(static_cast<const LOGDB_FSYN_LOG_ENTRY_SET_INVERT_OBSERVABLE&>(e).m_port_type);
        const CDB_ATOM_OTERM* out = kept->node->get_output_term_by_type(port, 0);
        if (out == nullptr || !out->is_invert_observable()) found(*kept, "changes an output of it");
        return;
    }
    default: return;
    }
}

void KEEP_WALK::visit(const LOGDB_FSYN_LOG_ENTRY& record)
{
    switch (record.m_type) {
    case LOGDB_FSYN_LOG_OPERATION_INSERT_ATOM:
        return visit_insert(static_cast<const LOGDB_FSYN_LOG_ENTRY_INSERT_ATOM&>(record));
    case LOGDB_FSYN_LOG_OPERATION_DELETE_ATOM:
        return visit_delete(static_cast<const LOGDB_FSYN_LOG_ENTRY_DELETE_ATOM&>(record));
    case LOGDB_FSYN_LOG_OPERATION_STORE_NODE_INFO:
        return visit_store(static_cast<const LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO&>(record));
    case LOGDB_FSYN_LOG_OPERATION_CREATE_OTERM: {
        const auto& e = static_cast<const LOGDB_FSYN_LOG_ENTRY_CREATE_OTERM&>(record);
        m_owner[e.m_term_name] = e.m_node_name;
        if (KEPT_ATOM* kept = kept_node(e.m_node_name)) found(*kept, "adds an output to it");
        return;
    }
    case LOGDB_FSYN_LOG_OPERATION_CONFIRM_CLKBUF: {
        // A clock buffer the replay makes passes its source on.
        const auto& e = static_cast<const LOGDB_FSYN_LOG_ENTRY_CONFIRM_CLKBUF&>(record);
        m_made_from.emplace(e.m_output_name, e.m_clk_source_name);
        return;
    }
    case LOGDB_FSYN_LOG_OPERATION_MOVE_BOUNDARY_PORT_ID: {
        const auto& e = static_cast<const LOGDB_FSYN_LOG_ENTRY_MOVE_BOUNDARY_PORT_ID&>(record);
        if (KEPT_ATOM* kept = kept_output(e.m_from_term_name)) found(*kept, "moves a boundary port off it");
        return;
    }
    case LOGDB_FSYN_LOG_OPERATION_ADD_REMOVE_CONNECTION_LCELL_COMB:
    case LOGDB_FSYN_LOG_OPERATION_ADD_REMOVE_CONNECTION_LCELL_FF:
    case LOGDB_FSYN_LOG_OPERATION_ADD_REMOVE_CONNECTION_IO:
    case LOGDB_FSYN_LOG_OPERATION_ADD_REMOVE_CONNECTION_RAM:
        return visit_connection(static_cast<const LOGDB_FSYN_LOG_ENTRY_ADD_REMOVE_CONNECTION&>(record));
    case LOGDB_FSYN_LOG_OPERATION_SET_USAGE_AS:
    case LOGDB_FSYN_LOG_OPERATION_RESET_DELAY_CHAIN:
    case LOGDB_FSYN_LOG_OPERATION_SET_CONNECTED_TO_DELAY_CHAIN:
    case LOGDB_FSYN_LOG_OPERATION_CLEAR_INVERT:
    case LOGDB_FSYN_LOG_OPERATION_SET_INVERT:
    case LOGDB_FSYN_LOG_OPERATION_SET_GLOBAL:
    case LOGDB_FSYN_LOG_OPERATION_CLEAR_GLOBAL:
    case LOGDB_FSYN_LOG_OPERATION_SET_BOUNDARY_PORT_ID:
    case LOGDB_FSYN_LOG_OPERATION_DISCONNECT_BOUNDARY_PORT_ID:
    case LOGDB_FSYN_LOG_OPERATION_SET_ITERM_PROPERTIES:
        return visit_term(static_cast<const LOGDB_FSYN_LOG_ENTRY_TERM_BASE&>(record));
    default:
        // The replay applies no record of the other kinds to a node of the netlist.
        if (const auto* node_record = dynamic_cast<const LOGDB_FSYN_LOG_ENTRY_NODE_BASE*>(&record))
            visit_node(*node_record);
        return;
    }
}

}  // namespace

std::vector<MORV_LOG_KEPT_CHANGE> MORV_LOG::find_kept_changes()
{
    std::vector<MORV_LOG_KEPT_CHANGE> changes;
    KEEP_WALK walk(*this, changes);
    walk.take_kept_atoms();
    if (!walk.any_kept()) return changes;
    RECORD_LIST records;
    std::string fault;
    if (!read_stored_log(records, fault)) return changes;
    index_nodes_by_name_id();
    build_boundary_port_map();
    build_boundary_port_term_map();
    walk.walk(records);
    return changes;
}
