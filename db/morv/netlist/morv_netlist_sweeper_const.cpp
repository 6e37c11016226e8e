// Constant propagation: a LUT input that carries a constant is folded into
// the LUT's mask and the input goes. A constant is the value the input
// really reads (a tied input's logical value, a constant driver's output
// through the input's inversion), and every fold is made in the family's
// own bit order, so the folded LUT computes what it computed before.

#include <cinttypes>

#include "cdb/cdb_atom_netlist.h"

#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_env.h"
#include "morv/netlist/morv_net_util.h"
#include "morv/netlist/morv_netlist_sweeper.h"

// Folds constants pass after pass until a pass removes no input, a debug stop cuts it short, or
// MORV_SWEEPER_MAX_PASSES passes have run; the result counts removed input terms, not folds.
int MORV_NETLIST_SWEEPER::propagate_constants()
{
    MORV_DEBUG_STREAM::print(1, "\tConstant propagator running...");
    std::vector<uint32_t> next;
    int folded = 0;
    int passes = 0;
    bool dirty = true;
    bool stopped = false;
    while (dirty && !stopped && passes < MORV_SWEEPER_MAX_PASSES) {
        // Only pass 0 asks for a first-pass walk; each later walk is built from the reader ids
        // that the previous pass left in next.
        MORV_SWEEP_WALK visit = walk_of_pass(MORV_SWEEP_MEMORY::CONSTANTS, passes == 0, &next);
        dirty = false;
        // dirty is cleared before each pass and set again by any fold. A false return from the
        // pass (a debug checkpoint) and fsyn_debug_stopped() both end the loop.
        stopped = !propagate_constants_pass(&visit, &next, &folded, &dirty) || m_api->fsyn_debug_stopped();
        m_atoms_visited += visit.get_visited();
        ++passes;
    }
    // The step counts as finished only when its last pass folded nothing and no stop cut it short.
    end_step(MORV_SWEEP_MEMORY::CONSTANTS, !dirty && !stopped);
    // Warns only when the pass cap, not a stop, ended a loop that was still folding; for example,
    // 3000 passes that each folded something.
    if (dirty && !stopped && passes >= MORV_SWEEPER_MAX_PASSES)
        MORV_DEBUG_STREAM::print(0, "WARNING: Constant propagator has performed its max number of iterations but has "
                                    "not finished!");
    MORV_DEBUG_STREAM::print(2, "******* Constant Propagator Statistics ********");
    MORV_DEBUG_STREAM::print(2, "\tnum iterms propagated = %d", folded);
    MORV_DEBUG_STREAM::print(2, "\tnum iterations = %d", passes);
    MORV_DEBUG_STREAM::print(2, "***********************************************");
    MORV_DEBUG_STREAM::print(1, "\tExiting constant propagator...");
    return folded;
}

bool MORV_NETLIST_SWEEPER::propagate_constants_pass(MORV_SWEEP_WALK* visit, std::vector<uint32_t>* next, int* folded,
                                                    bool* dirty)
{
    while (CDB_ATOM_NODE* node = visit->next()) {
        // The cheap question first: most atoms read no constant at all.
        if (!has_foldable_constant(node) || is_dont_touch(node, AMM_OP_FITTER_FSYN_DUPLICATE)) continue;
        // Counts the input terms actually removed; 0 means the node was left unchanged, so its
        // readers are not queued.
        const int removed = propagate_constants_into_node(node);
        if (removed == 0) continue;
        *folded += removed;
        *dirty = true;
        // Marks where this node's readers begin in next, so that only they are handed to the
        // current walk.
        const size_t before = next->size();
        add_readers(node, next);
        // A reader further down the list reads the new constant in this pass.
        visit->add(*next, before);
        // A checkpoint ends the pass early; the readers already queued stay in next.
        if (m_api->debug_checkpoint(__FILE__, __LINE__)) return false;
    }
    return true;
}

// Every reader of the node's outputs may now read a constant, and so may
// whatever the family derives from those readers.
void MORV_NETLIST_SWEEPER::add_readers(CDB_ATOM_NODE* node, std::vector<uint32_t>* next)
{
    // Walks every fanout of every output; a fanout term with no node is skipped. A reader that
    // takes two inputs from this node is listed once for each.
    for (auto ot = node->begin_oterm(); ot != node->end_oterm(); ++ot)
        for (auto it = (*ot)->begin_iterm_fanout(); it != (*ot)->end_iterm_fanout(); ++it)
            if (CDB_ATOM_NODE* reader = (*it)->get_my_node()) {
                next->push_back(reader->get_id());
                add_constant_dependents(reader, next);
            }
}

// The base family derives no further dependents.
void MORV_NETLIST_SWEEPER::add_constant_dependents(CDB_ATOM_NODE* /*reader*/, std::vector<uint32_t>* /*next*/) {}

// Runs the same per-input tests as propagate_constants_into_node except the boundary-port check,
// so a true here can still end in no fold.
bool MORV_NETLIST_SWEEPER::has_foldable_constant(CDB_ATOM_NODE* node)
{
    uint64_t mask = 0;
    if (!get_lutmask_of_node(node, &mask)) return false;
    const bool arithmetic = m_net_util->is_in_arithmetic_mode(node);
    const bool share_in = m_net_util->is_connected(node, DB_SHARE_IN);
    for (int input = 0; input < m_max_lut_inputs; ++input) {
        CDB_ATOM_ITERM* iterm = node->get_input_term_by_type(DB_DATA_A + input);
        if (iterm == nullptr || !iterm->is_connected()) continue;
        int constant = -1;
        if (is_foldable_input(node, input, arithmetic, share_in) && get_constant_driving_iterm(iterm, &constant))
            return true;
    }
    return false;
}

// Each foldable constant input is folded into the local mask in turn, each fold applied to the
// mask as already folded, and the result is written once at the end.
int MORV_NETLIST_SWEEPER::propagate_constants_into_node(CDB_ATOM_NODE* node)
{
    MORV_ASSERT(node);
    uint64_t mask = 0;
    if (!get_lutmask_of_node(node, &mask)) return 0;
    const bool arithmetic = m_net_util->is_in_arithmetic_mode(node);
    const bool share_in = m_net_util->is_connected(node, DB_SHARE_IN);
    const int id = static_cast<int>(node->get_id());
    int folded = 0;
    for (int input = 0; input < m_max_lut_inputs; ++input) {
        CDB_ATOM_ITERM* iterm = node->get_input_term_by_type(DB_DATA_A + input);
        if (iterm == nullptr || !iterm->is_connected() || !is_foldable_input(node, input, arithmetic, share_in))
            continue;
        int constant = -1;
        // An input assigned to a boundary port keeps its connection even when it reads a constant.
        if (!get_constant_driving_iterm(iterm, &constant) || m_api->get_assigned_boundary_port_id(iterm) != -1)
            continue;
        MORV_ASSERT_TEXT(constant == 0 || constant == 1, "1 == constant || 0 == constant");
        // In arithmetic mode the family folds the two adder halves; otherwise the positional
        // cofactor is taken in the family's bit order.
        const uint64_t folded_mask = arithmetic
                                         ? fold_constant_input_in_arithmetic_mode(mask, input, constant, share_in)
                                         : cofactor_in_family_order(mask, input, constant);
        MORV_DEBUG_STREAM::print(100, "Collapsing input %d with constant %d for atom %d. %" PRIX64 " => %" PRIX64,
                                 input, constant, id, mask, folded_mask);
        mask = folded_mask;
        ++folded;
    }
    // With nothing folded the mask is not rewritten, so set_lutmask never announces the node as
    // modified.
    if (folded == 0) return 0;
    set_lutmask(node, mask);
    // After the fold the mask no longer depends on the folded positions, and the net utility drops
    // the inputs that have become unused.
    const int iterms_removed = m_net_util->remove_unused_lut_inputs(node);
    MORV_ASSERT_TEXT(iterms_removed > 0, "iterms_removed > 0");
    return iterms_removed;
}

bool MORV_NETLIST_SWEEPER::is_foldable_input(CDB_ATOM_NODE* /*node*/, int /*input*/, bool /*arithmetic*/,
                                             bool /*share_in_connected*/)
{
    // In the base family every LUT position can take a fold.
    return true;
}

// ---------------------------------------------------------------- masks

uint64_t MORV_NETLIST_SWEEPER::cofactor_lutmask(uint64_t lutmask, int input, int constant) const
{
    MORV_ASSERT_TEXT(constant == 1 || constant == 0, "(constant == 1) || (constant == 0)");
    MORV_ASSERT_TEXT(input >= 0 && input < m_max_lut_inputs, "(input >= 0) && (input < m_max_lut_inputs)");
    // block is the length of a run of rows that share one value of the input. Example: input 1,
    // constant 1, mask 0xC gives block 2; at j=0, kept=(0xC>>2)&3=3, so rows 0..3 become 0xF.
    const int block = 1 << input;
    const int rows = 1 << m_max_lut_inputs;
    const uint64_t block_bits = (uint64_t(1) << block) - 1;  // block <= 32
    uint64_t result = 0;
    for (int j = 0; j < rows; j += 2 * block) {
        const uint64_t kept = (lutmask >> (j + (constant == 1 ? block : 0))) & block_bits;
        result |= (kept << j) | (kept << (j + block));
    }
    return result;
}

uint64_t MORV_NETLIST_SWEEPER::cofactor_in_family_order(uint64_t lutmask, int input, int constant) const
{
    // Reversing the rows complements every input bit of the row index, so the rows where the input
    // equals c sit at the positions where it equals 1-c.
    return cofactor_lutmask(lutmask, input, m_mask_bits_reversed ? 1 - constant : constant);
}

bool MORV_NETLIST_SWEEPER::get_constant_of_mask(uint64_t lutmask, int mask_inputs, int* constant) const
{
    // Only the row bits are compared; bits above them are ignored.
    const uint64_t rows = CDB_LUTMASK::full_mask(mask_inputs);
    // On a false return *constant is left as the caller set it.
    if ((lutmask & rows) == 0) *constant = 0;
    else if ((lutmask & rows) == rows) *constant = 1;
    else return false;
    return true;
}

int MORV_NETLIST_SWEEPER::read_through(const CDB_ATOM_ITERM* iterm, int driver_value)
{
    // An input that reads its driver complemented sees the opposite value, so a driver of constant
    // 0 reads as 1.
    return iterm->reads_complemented() ? 1 - driver_value : driver_value;
}

bool MORV_NETLIST_SWEEPER::get_tied_constant(const CDB_ATOM_ITERM* iterm, int* constant)
{
    if (iterm->is_logical_vcc()) *constant = 1;
    else if (iterm->is_logical_gnd()) *constant = 0;
    else return false;
    return true;
}
