/*
 * Sweeps the atom netlist by repeating three steps until a pass changes nothing or the pass limit
 * is reached: collapsing nodes, removing unused ones and propagating constants. It then runs a
 * post step and removes dangling register inputs. The constructor takes the change interface, the
 * netlist and the net utility from the API and reads the family traits; morv_make_netlist_sweeper
 * builds each family's own sweeper through those traits. When no change log is written, a sweep
 * memory shared through the API lets each step's first pass walk only atoms edited since that step
 * last finished. The node collapser is made on first use, and the slot methods forward to it.
 */
#include "morv/netlist/morv_netlist_sweeper.h"

#include <algorithm>

#include "bpm/bpm_boundary_port_manager.h"
#include "cdb/cdb_atom_netlist.h"
#include "cfg/cfg.h"
#include "gen/gen.h"

#include "morv/core/family/morv_family_traits.h"
#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_env.h"
#include "morv/core/morv_expert.h"
#include "morv/netlist/morv_net_util.h"

MORV_NETLIST_SWEEPER::MORV_NETLIST_SWEEPER(MORV_API* api)
    : m_api(api), m_cdb_interface(nullptr), m_atom_netlist(nullptr), m_net_util(nullptr), m_max_lut_inputs(0),
      m_mask_bits_reversed(false)
{
    MORV_ASSERT(api);
    m_cdb_interface = api->get_fsyn_cdb_interface();
    MORV_ASSERT_TEXT(m_cdb_interface, "m_fsyn_cdb_interface");
    m_atom_netlist = api->get_atom_netlist();
    MORV_ASSERT(m_atom_netlist);
    m_net_util = api->get_fsyn_net_util();
    MORV_ASSERT_TEXT(m_net_util, "m_fsyn_net_util");
    m_mask_bits_reversed = morv_family_traits(api->get_base_family_code()).m_mask_bits_reversed;
}

MORV_NETLIST_SWEEPER::~MORV_NETLIST_SWEEPER() = default;

MORV_OWNER<MORV_NETLIST_SWEEPER> morv_make_netlist_sweeper(MORV_API* api)
{
    MORV_ASSERT(api);
    const MORV_FAMILY_TRAITS& family = morv_family_traits(api->get_base_family_code());
    MORV_ASSERT_TEXT(family.m_make_sweeper != nullptr, "Unsupported family");
    // A family without a sweeper maker fails the assertion.
    return family.m_make_sweeper(api);
}

// ---------------------------------------------------------------- the sweep

int MORV_NETLIST_SWEEPER::sweep()
{
    MORV_DEBUG_STREAM::print(1, "Netlist sweeper running...");
    const double cpu_start = gen_get_sec_cpu();
    m_api->dump_atom_netlist(".pre_fsyn_netlist_sweeper");
    // Configuration can turn off the collapser; removal and constant propagation still run.
    const bool collapser_off = cfg_is_on("fsyn_disable_node_collapser", false);
    const MORV_SWEEP_MEMORY::CONTEXT context = sweep_context();
    // While a change log is written a don't-touch answer reads an atom's
    // whole fanout: no edit list bounds what can have changed.
    if (!context.write_log) {
        // The memory is entered only here and left after the dangling-input step, so every step of
        // this sweep reads through it.
        m_memory = m_api->get_sweep_memory();
        m_memory->enter(m_atom_netlist, context);
    }

    int total = 0;
    int passes = 0;
    bool dirty = true;
    // dirty starts true so the first pass always runs. A pass that changes nothing ends the loop,
    // and the pass limit stops a netlist that keeps changing.
    while (dirty && passes < MORV_SWEEPER_MAX_PASSES) {
        dirty = false;
        auto add = [&](int count) {
            // Only a positive count marks the pass dirty and adds to the total.
            if (count <= 0) return;
            dirty = true;
            total += count;
        };
        // A debug stop skips collapsing and constant propagation but still lets unused nodes be
        // removed.
        if (!m_api->fsyn_debug_stopped() && !collapser_off) add(collapse_nodes());
        add(remove_unused_nodes());
        if (!m_api->fsyn_debug_stopped()) add(propagate_constants());
        ++passes;
    }
    // post_sweep and dangling-input removal run once after the loop, whether or not it converged.
    total += post_sweep();
    total += remove_dangling_iterms();
    if (m_memory != nullptr) m_memory->leave();
    // Resetting the memory makes later calls to edited_since_end answer false, so walks fall back
    // to the whole netlist.
    m_memory = nullptr;
    // Still dirty means the last allowed pass made changes, so the loop stopped on the limit.
    if (dirty)
        MORV_DEBUG_STREAM::print(0, "WARNING: Netlist sweeper has performed its max number of iterations but has not "
                                    "finished!");
    m_api->dump_atom_netlist(".post_fsyn_netlist_sweeper");
    if (cfg_is_on("fsyn_debug_mode", false)) MORV_ASSERT_TEXT(m_api->check_atom_netlist(), "netlist_is_valid");
    // Adding 0.5 before truncation rounds to the nearest second, so 2.6 becomes 3 and 2.4 becomes
    // 2.
    const int seconds = static_cast<int>(gen_get_sec_cpu() - cpu_start + 0.5);
    MORV_DEBUG_STREAM::print(1, "Exiting netlist sweeper (took %d sec (cpu time) for %d iterations)...", seconds,
                             passes);
    return total;
}

int MORV_NETLIST_SWEEPER::collapse_nodes()
{
    // The collapser is handed the sweep memory, which is null while a change log is written.
    const int collapsed = collapser()->collapse_nodes(m_memory);
    m_atoms_visited += collapser()->get_sources_visited();
    return collapsed;
}

int MORV_NETLIST_SWEEPER::remove_dangling_iterms()
{
    MORV_DEBUG_STREAM::print(1, "\tRemoving dangling iterms...");
    std::vector<CDB_ATOM_ITERM*> dangling;
    std::vector<uint32_t> unused;
    // This is the step's first and only pass. With first set, atoms_of_pass ignores the id list,
    // which stays unused.
    MORV_SWEEP_WALK visit = walk_of_pass(MORV_SWEEP_MEMORY::DANGLING, true, &unused);
    while (CDB_ATOM_NODE* node = visit.next()) {
        // Only lcells holding a register have their open inputs removed.
        if (!m_net_util->is_lcell(node) || !m_net_util->is_register_present(node)) continue;
        // An atom kept as it is (dont_touch, either end of a probe, which may
        // tap an open input) keeps its open inputs too.
        if (m_api->is_atom_dont_touch(static_cast<int>(node->get_id()), AMM_OP_FITTER_FSYN_RESYNTHESIS)) continue;
        for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
            CDB_ATOM_ITERM* iterm = *it;
            // A connected input or a carry-in is kept, and so is any input bound to a boundary
            // port.
            if (iterm->is_connected() || iterm->is_used_as(DB_CARRY_IN)) continue;
            if (m_api->get_assigned_boundary_port_id(iterm) != -1) continue;
            // Deletion waits until the walk is over, so no node's term list changes while it is
            // iterated.
            dangling.push_back(iterm);
        }
    }
    for (CDB_ATOM_ITERM* iterm : dangling) {
        MORV_ASSERT_TEXT(iterm, "curr_iterm");
        // delete_iterm disconnects the term, clears its boundary port and logs the removal before
        // freeing it.
        m_net_util->delete_iterm(iterm);
    }
    const int removed = static_cast<int>(dangling.size());
    m_atoms_visited += visit.get_visited();
    // Marks the step finished in the memory, so a later first pass of this step starts from edits
    // made after this point.
    end_step(MORV_SWEEP_MEMORY::DANGLING, true);
    MORV_DEBUG_STREAM::print(1, "\tRemoved {%d} iterms", removed);
    return removed;
}

// ---------------------------------------------------------------- collapser slots

// A slot called on its own answers for the source it is given: where the
// answer depends on the attempt (the merged output and list), the
// collapser first readies that source's attempt, as its passes do.

MORV_NODE_COLLAPSER* MORV_NETLIST_SWEEPER::collapser()
{
    // Made on first use; the family's make_node_collapser decides which collapser is built.
    if (!m_collapser) m_collapser = make_node_collapser();
    MORV_ASSERT(m_collapser);
    return m_collapser.get();
}

int MORV_NETLIST_SWEEPER::get_collapse_mode()
{
    return collapser()->get_collapse_mode();
}

bool MORV_NETLIST_SWEEPER::is_collapsible_source(CDB_ATOM_NODE* source)
{
    return collapser()->is_collapsible_source(source);
}

bool MORV_NETLIST_SWEEPER::is_collapsible_fanout(CDB_ATOM_NODE* source, CDB_ATOM_ITERM* fanout_iterm)
{
    return collapser()->is_collapsible_fanout(source, fanout_iterm);
}

bool MORV_NETLIST_SWEEPER::can_collapse_into_normal_sink(CDB_ATOM_NODE* source, CDB_ATOM_ITERM* fanout_iterm)
{
    return collapser()->can_collapse_into_normal_sink(source, fanout_iterm);
}

bool MORV_NETLIST_SWEEPER::can_collapse_into_arithmetic_sink(CDB_ATOM_NODE* source, CDB_ATOM_ITERM* fanout_iterm)
{
    return collapser()->can_collapse_into_arithmetic_sink(source, fanout_iterm);
}

bool MORV_NETLIST_SWEEPER::can_merge_inputs(CDB_ATOM_NODE* source, CDB_ATOM_ITERM* fanout_iterm)
{
    // The attempt is readied first because whether inputs can merge depends on the attempt for
    // this source.
    collapser()->prepare_attempt(source);
    return collapser()->can_merge_inputs(source, fanout_iterm);
}

bool MORV_NETLIST_SWEEPER::get_lut_inputs(CDB_ATOM_NODE* node, MORV_SWEEPER_INPUT_LIST* list_of_inputs,
                                          uint32_t skip_atom_id, MORV_SWEEPER_INPUT_FLAGS* flags)
{
    // The skipped atom's output is the one a collapse merges: its comb-out
    // in use, else its sum-out.
    CDB_ATOM_OTERM* skip = nullptr;
    // An id with no atom leaves skip null, so no output is skipped.
    if (CDB_ATOM_NODE* skipped = m_atom_netlist->get_node_by_id(skip_atom_id)) {
        skip = skipped->get_output_term_by_type(DB_COMB_OUT);
        // A comb-out that is missing or has no readers falls back to the sum-out.
        if (skip == nullptr || !skip->has_fanout()) skip = skipped->get_output_term_by_type(DB_SUM_OUT);
    }
    return collapser()->get_lut_inputs(node, list_of_inputs, skip, flags);
}

bool MORV_NETLIST_SWEEPER::is_sink_in_arithmetic_mode(CDB_ATOM_NODE* sink)
{
    return collapser()->is_sink_in_arithmetic_mode(sink);
}

void MORV_NETLIST_SWEEPER::collapse_node_into_sink(CDB_ATOM_NODE* source, CDB_ATOM_NODE* sink,
                                                   const MORV_SWEEPER_INPUT_LIST& list_of_inputs,
                                                   const MORV_SWEEPER_INPUT_FLAGS& flags)
{
    collapser()->prepare_attempt(source);
    collapser()->collapse_node_into_sink(source, sink, list_of_inputs, flags);
}

void MORV_NETLIST_SWEEPER::collapse_node_into_arithmetic_sink(CDB_ATOM_NODE* source, CDB_ATOM_NODE* sink,
                                                              const MORV_SWEEPER_INPUT_LIST& list_of_inputs,
                                                              const MORV_SWEEPER_INPUT_FLAGS& flags)
{
    collapser()->prepare_attempt(source);
    collapser()->collapse_node_into_arithmetic_sink(source, sink, list_of_inputs, flags);
}

void MORV_NETLIST_SWEEPER::reorder_inputs(const MORV_SWEEPER_INPUT_LIST& list_of_inputs,
                                          CDB_ATOM_OTERM** reordered_inputs, MORV_ITERM_PROPERTIES* flags,
                                          CDB_ATOM_NODE* sink, CDB_ATOM_NODE* source)
{
    MORV_ASSERT_TEXT(flags, "flags");
    // Copies the first list_of_inputs.size() entries of flags, which must hold at least that many;
    // three listed inputs read flags[0] to flags[2].
    const MORV_SWEEPER_INPUT_FLAGS listed(flags, flags + list_of_inputs.size());
    collapser()->prepare_attempt(source);
    collapser()->reorder_inputs(list_of_inputs, reordered_inputs, flags, listed, sink, source);
}

void MORV_NETLIST_SWEEPER::evaluate_merged_lut(CDB_ATOM_NODE* source, CDB_ATOM_NODE* sink, unsigned assignment,
                                               CDB_ATOM_OTERM* const* reordered_inputs,
                                               const MORV_ITERM_PROPERTIES* flags, unsigned* lut_inputs)
{
    collapser()->prepare_attempt(source);
    collapser()->evaluate_merged_lut(source, sink, assignment, reordered_inputs, flags, lut_inputs);
}

// ---------------------------------------------------------------- shared helpers

bool MORV_NETLIST_SWEEPER::is_in_qfbk_mode(CDB_ATOM_NODE* /*node*/)
{
    // The base sweeper treats no node as being in this mode.
    return false;
}

void MORV_NETLIST_SWEEPER::remove_regout(CDB_ATOM_OTERM* /*regout_oterm*/, CDB_ATOM_NODE* /*node*/)
{
    // The base sweeper rejects this call through an assertion.
    MORV_ASSERT_TEXT(false, "Function not supported by this family");
}

void MORV_NETLIST_SWEEPER::remove_combout(CDB_ATOM_OTERM* /*combout_oterm*/, CDB_ATOM_NODE* /*node*/)
{
    MORV_ASSERT_TEXT(false, "Function not supported by this family");
}

bool MORV_NETLIST_SWEEPER::is_dont_touch(CDB_ATOM_NODE* node, int op)
{
    // op is passed on unchanged, cast to AMM_OP.
    return m_api->is_atom_dont_touch(static_cast<int>(node->get_id()), static_cast<AMM_OP>(op));
}

bool MORV_NETLIST_SWEEPER::is_pre_placement() const
{
    const MORV_EXPERT* expert = m_api->get_fsyn_expert();
    // With no expert, the sweep is treated as not running before placement.
    return expert != nullptr && expert->is_fsyn_running_pre_placement_fsyn();
}

std::vector<CDB_ATOM_NODE*> MORV_NETLIST_SWEEPER::atoms_of_pass(bool first, std::vector<uint32_t>* ids) const
{
    std::vector<CDB_ATOM_NODE*> atoms;
    // A first pass walks the whole netlist in its own iteration order.
    if (first) {
        atoms.reserve(m_atom_netlist->get_node_count());
        for (CDB_ATOM_NODE* node : *m_atom_netlist) atoms.push_back(node);
        return atoms;
    }
    // Later passes walk the ids collected during the previous pass, sorted and without repeats; 7,
    // 3, 7 walks atoms 3 then 7.
    std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    atoms.reserve(ids->size());
    for (uint32_t id : *ids)
        if (CDB_ATOM_NODE* node = m_atom_netlist->get_node_by_id(id)) atoms.push_back(node);
    // The list is cleared so the caller can collect ids for the next pass into the same vector.
    ids->clear();
    return atoms;
}

// ---------------------------------------------------------------- narrowed first passes

MORV_SWEEP_MEMORY::CONTEXT MORV_NETLIST_SWEEPER::sweep_context() const
{
    MORV_SWEEP_MEMORY::CONTEXT context;
    context.pre_placement = is_pre_placement();
    context.read_log = m_api->is_fsyn_read_log_required();
    context.write_log = m_api->is_fsyn_write_log_required();
    const BPM_BOUNDARY_PORT_MANAGER* bpm = m_api->get_morv_env()->get_boundary_port_manager();
    // -1 marks the absence of a boundary port manager, which differs from a manager with zero
    // bindings.
    context.bindings = bpm != nullptr ? bpm->get_binding_count() : -1;
    return context;
}

bool MORV_NETLIST_SWEEPER::edited_since_end(STEP step, std::vector<uint32_t>* ids)
{
    // With no memory this answers false, which makes walk_of_pass fall back to the whole netlist.
    return m_memory != nullptr && m_memory->edited_since_end(step, ids);
}

void MORV_NETLIST_SWEEPER::end_step(STEP step, bool finished)
{
    if (m_memory == nullptr) return;
    // An unfinished step is abandoned rather than ended.
    if (finished) m_memory->end(step);
    else m_memory->abandon(step);
}

MORV_SWEEP_WALK MORV_NETLIST_SWEEPER::walk_of_pass(STEP step, bool first, std::vector<uint32_t>* ids)
{
    std::vector<uint32_t> edited;
    // Only a first pass can be narrowed. A later pass, or a first pass the memory gives no edits
    // for, walks through atoms_of_pass.
    if (!first || !edited_since_end(step, &edited)) return MORV_SWEEP_WALK(atoms_of_pass(first, ids));
    const std::vector<uint32_t> seeds = step_seeds(step, edited);
    // The walk starts from the seeds, in the order the memory gives for them.
    return MORV_SWEEP_WALK(m_atom_netlist, &m_memory->order(seeds), seeds);
}

// A removal or a dangling input is a question about the atom alone (its
// outputs' readers, its own terms); a fold also reads the drivers. An
// edited driver matters to its readers only where it now puts out a
// constant: one that stopped doing so takes a fold away from no one, and
// most edited drivers are named for a change of their fanout alone (a
// clock's, when a register is added).
std::vector<uint32_t> MORV_NETLIST_SWEEPER::step_seeds(STEP step, const std::vector<uint32_t>& edited)
{
    std::vector<uint32_t> seeds = edited;
    // Removal and dangling-input steps need only the edited atoms themselves.
    if (step != MORV_SWEEP_MEMORY::CONSTANTS) return seeds;
    for (uint32_t id : edited) {
        CDB_ATOM_NODE* node = m_atom_netlist->get_node_by_id(id);
        if (node == nullptr) continue;
        for (auto ot = node->begin_oterm(); ot != node->end_oterm(); ++ot) {
            int constant = -1;
            // Only the first reader is tested for a constant driver, and an output with no readers
            // seeds no one.
            if (!(*ot)->has_fanout() || !get_constant_driving_iterm((*ot)->get_first_fanout(), &constant)) continue;
            for (auto it = (*ot)->begin_iterm_fanout(); it != (*ot)->end_iterm_fanout(); ++it)
                if (CDB_ATOM_NODE* reader = (*it)->get_my_node()) {
                    seeds.push_back(reader->get_id());
                    // Each reader also adds its constant dependents, so the seeds may hold
                    // repeats.
                    add_constant_dependents(reader, &seeds);
                }
        }
    }
    return seeds;
}
