// The node remover: atoms whose outputs nobody uses go, and with them the
// fanout of their drivers, so a dead chain vanishes within one call. Each
// pass lists the atoms to remove and removes them after the walk, so the
// atom list is never changed while it is walked.

#include "cdb/cdb_atom_netlist.h"

#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_env.h"
#include "morv/netlist/morv_net_util.h"
#include "morv/netlist/morv_netlist_sweeper.h"

namespace {

// The atoms driving node's inputs: what a removal of node may free.
void add_drivers(CDB_ATOM_NODE* node, std::vector<uint32_t>* next)
{
    // Unconnected inputs and sources without a node are skipped; a driver that feeds two inputs is
    // listed twice.
    for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it)
        if (CDB_ATOM_OTERM* source = (*it)->get_source())
            if (CDB_ATOM_NODE* driver = source->get_my_node()) next->push_back(driver->get_id());
}

}  // namespace

// RAMs go first; the counters of single outputs are reset, so both the statistics and the returned
// total cover only this call.
int MORV_NETLIST_SWEEPER::remove_unused_nodes()
{
    MORV_DEBUG_STREAM::print(1, "\tNode remover running...");
    int removed = remove_unused_rams();
    m_regouts_removed = 0;
    m_combouts_removed = 0;
    std::vector<uint32_t> next;
    int passes = 0;
    bool dirty = true;
    // Unlike the constant propagator, no debug stop ends this loop: only an empty pass or the pass
    // cap does.
    while (dirty && passes < MORV_SWEEPER_MAX_PASSES) {
        // After the first pass, each walk visits the drivers of the atoms that the previous pass
        // removed.
        MORV_SWEEP_WALK visit = walk_of_pass(MORV_SWEEP_MEMORY::REMOVE, passes == 0, &next);
        dirty = remove_unused_nodes_pass(&visit, &next, &removed);
        m_atoms_visited += visit.get_visited();
        ++passes;
    }
    end_step(MORV_SWEEP_MEMORY::REMOVE, !dirty);
    if (dirty)
        MORV_DEBUG_STREAM::print(0, "WARNING: Node remover has performed its max number of iterations but has not "
                                    "finished.");
    print_remover_statistics(removed, passes);
    // The total adds RAMs, whole atoms and single outputs; for example, 2 RAMs plus 5 atoms plus 1
    // register output returns 8.
    return removed + m_regouts_removed + m_combouts_removed;
}

bool MORV_NETLIST_SWEEPER::remove_unused_nodes_pass(MORV_SWEEP_WALK* visit, std::vector<uint32_t>* next, int* removed)
{
    // Every decision reads the netlist as it stood when the walk began, so an atom that this
    // pass's removals free is judged in the next pass, through next.
    std::vector<std::pair<CDB_ATOM_NODE*, REMOVAL>> listed;
    MORV_ENV* env = m_api->get_morv_env();
    while (CDB_ATOM_NODE* node = visit->next()) {
        // An atom the host must keep is never offered to get_removal.
        if (node == nullptr || env->must_keep_node(node)) continue;
        const REMOVAL removal = get_removal(node);
        if (removal == KEEP_NODE) continue;
        // A log replay must repeat what was recorded; otherwise the user's
        // don't-touch keeps the atom.
        if (!m_api->is_fsyn_read_log_required() && is_dont_touch(node, AMM_OP_FITTER_FSYN_REMOVE)) continue;
        listed.emplace_back(node, removal);
    }
    for (const auto& [node, removal] : listed) execute_removal(node, removal, next, removed);
    // Any listed removal marks the pass as having made an edit, which keeps the loop running.
    return !listed.empty();
}

void MORV_NETLIST_SWEEPER::execute_removal(CDB_ATOM_NODE* node, REMOVAL removal, std::vector<uint32_t>* next,
                                           int* removed)
{
    // The drivers are collected before delete_node, while the node can still be read.
    add_drivers(node, next);
    const int id = static_cast<int>(node->get_id());
    switch (removal) {
    case REMOVE_NODE:
        MORV_DEBUG_STREAM::print(100, "Removing zero-fanout node %d", id);
        m_api->delete_node(node);
        ++*removed;
        return;
    // A single-output removal keeps the atom and counts apart from *removed.
    case REMOVE_REGOUT:
        MORV_DEBUG_STREAM::print(100, "Removing zero-fanout regout of node %d", id);
        remove_regout(node->get_output_term_by_type(DB_REG_OUT), node);
        ++m_regouts_removed;
        return;
    case REMOVE_COMBOUT:
        MORV_DEBUG_STREAM::print(100, "Removing zero-fanout combout of node %d", id);
        remove_combout(node->get_output_term_by_type(DB_COMB_OUT), node);
        ++m_combouts_removed;
        return;
    case KEEP_NODE: return;
    }
}

void MORV_NETLIST_SWEEPER::print_remover_statistics(int removed_nodes, int passes) const
{
    MORV_DEBUG_STREAM::print(2, "********* Node Remover Statistics *************");
    MORV_DEBUG_STREAM::print(2, "\tnum nodes removed = %d", removed_nodes);
    MORV_DEBUG_STREAM::print(2, "\tnum regout removed = %d", m_regouts_removed);
    MORV_DEBUG_STREAM::print(2, "\tnum combout removed = %d", m_combouts_removed);
    MORV_DEBUG_STREAM::print(2, "\tnum iterations = %d", passes);
    MORV_DEBUG_STREAM::print(2, "***********************************************");
    MORV_DEBUG_STREAM::print(1, "\tExiting node remover...");
}

bool MORV_NETLIST_SWEEPER::is_oterm_removable(CDB_ATOM_OTERM* oterm)
{
    MORV_ASSERT(oterm);
    // An output with a reader or a boundary port is never removable, whatever the family says.
    if (oterm->has_fanout() || m_api->get_boundary_port_id(oterm) != -1) return false;
    CDB_ATOM_NODE* node = oterm->get_my_node();
    MORV_ASSERT(node);
    const int port_type = oterm->get_usage();
    if (node->is_output_port_fixed(port_type)) return false;
    if (keeps_cells_fed_by_special_sources() && m_net_util->has_input_driven_by_special_source(node)) return false;
    // With the register fed back, the register output is read inside the cell, so it stays.
    if (port_type == DB_REG_OUT && is_in_qfbk_mode(node)) return false;
    // The LUT reads the register back: the LUT stays while it feeds the register.
    if (port_type == DB_COMB_OUT && is_in_qfbk_mode(node) && !m_net_util->is_sload_tied_to_vcc(node) &&
        !m_net_util->is_connected(node, DB_REG_CASCADE_IN))
        return false;
    // The don't-touch check comes last, after every structural reason has been ruled out.
    return !m_api->is_oterm_dont_touch(oterm, AMM_OP_FITTER_FSYN_REMOVE);
}

int MORV_NETLIST_SWEEPER::remove_unused_rams()
{
    // A RAM the host must keep stays like any other atom it must keep.
    MORV_ENV* env = m_api->get_morv_env();
    auto eligible = [env](const std::vector<CDB_ATOM_NODE*>& nodes) {
        std::vector<CDB_ATOM_NODE*> rams;
        for (CDB_ATOM_NODE* node : nodes)
            if (node->is_ram() && !env->must_keep_node(node)) rams.push_back(node);
        return rams;
    };
    std::vector<uint32_t> edited;
    // When narrowed, only the edited atoms are candidates; otherwise the first-pass list of every
    // atom is used.
    const bool narrow = edited_since_end(MORV_SWEEP_MEMORY::RAMS, &edited);
    std::vector<CDB_ATOM_NODE*> rams =
        eligible(narrow ? m_memory->order(edited).in_order(edited) : atoms_of_pass(true, &edited));
    auto is_unused = [this](CDB_ATOM_NODE* ram) {
        // A RAM with no outputs at all counts as unused.
        for (auto it = ram->begin_oterm(); it != ram->end_oterm(); ++it)
            if ((*it)->has_fanout() || m_api->is_oterm_dont_touch(*it, AMM_OP_FITTER_FSYN_RAM_REMOVE)) return false;
        return true;
    };
    int removed = 0;
    // Rounds repeat until one deletes nothing; the partition is taken before any deletion, so a
    // round judges every RAM against the same netlist.
    for (bool listed = true; listed;) {
        m_atoms_visited += static_cast<long>(rams.size());
        std::vector<CDB_ATOM_NODE*> kept, gone;
        for (CDB_ATOM_NODE* ram : rams) (is_unused(ram) ? gone : kept).push_back(ram);
        // Only a RAM that fed a removed one can have lost its last reader.
        std::vector<uint32_t> next;
        if (narrow) {
            for (CDB_ATOM_NODE* ram : kept) next.push_back(ram->get_id());
            for (CDB_ATOM_NODE* ram : gone) add_drivers(ram, &next);
        }
        for (CDB_ATOM_NODE* ram : gone) m_api->delete_node(ram);
        removed += static_cast<int>(gone.size());
        listed = !gone.empty();
        // Narrowed, the next candidates are the kept RAMs plus the RAMs among the drivers of
        // deleted ones, since eligible drops non-RAMs; otherwise the kept RAMs are judged again.
        rams = narrow ? eligible(m_memory->order(next).in_order(next)) : kept;
    }
    // The step always ends finished, because the loop runs until a round deletes nothing.
    end_step(MORV_SWEEP_MEMORY::RAMS, true);
    MORV_DEBUG_STREAM::print(2, "Removed %d ram atoms", removed);
    return removed;
}
