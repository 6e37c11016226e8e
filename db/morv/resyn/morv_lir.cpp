/*
 * Rewires the inputs of LUT cells so that, among inputs the LUT function treats alike, the signal
 * with the least slack ratio lands on the input with the least connection delay. Each iteration
 * walks every node and keeps the cells that is_candidate admits. For each one it finds the groups
 * of inputs whose exchange leaves the mask unchanged. Within each group, inputs sorted by delay
 * are paired with signals sorted by slack ratio. Because the inputs of a group are
 * interchangeable, any permutation among them keeps the cell's function and changes only its
 * timing. The iteration reports how many cells it changed.
 */
#include "morv/resyn/morv_lir.h"

#include <algorithm>
#include <utility>

#include "cdb/cdb_atom_netlist.h"
#include "cdb/cdb_lutmask.h"
#include "cfg/cfg.h"

#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_env.h"
#include "morv/netlist/morv_cdb_interface.h"
#include "morv/timing/morv_timing.h"

namespace {

// Input index k names the data port k places after DB_DATA_A, so index 0 is DB_DATA_A and the data
// ports are taken as consecutive.
int port_of(int input_index)
{
    return DB_DATA_A + input_index;
}

}  // namespace

MORV_LIR::MORV_LIR(MORV_API* api, const MORV_PARAMETER_MAP* params)
    : MORV_ALGORITHM_BASE(api, params), m_net_util(nullptr)
{
    MORV_DEBUG_STREAM::print(100, "MORV_LIR Created");
    // The net utility serves every netlist query and edit below, so a missing one stops the object
    // at construction.
    m_net_util = m_fsyn_api->peek_fsyn_net_util();
    MORV_ASSERT_TEXT(m_net_util, "m_fsyn_net_util");
    MORV_ASSERT_TEXT(m_fsyn_api->get_fsyn_cdb_interface(), "m_fsyn_cdb_interface");
    MORV_ASSERT_TEXT(m_cdb_interface, "m_cdb_interface");
}

MORV_LIR::~MORV_LIR()
{
    MORV_DEBUG_STREAM::print(100, "MORV_LIR Destroyed");
}

void MORV_LIR::set_default_algorithm_parameters(int& num_passes, int& icp_at_end, double& fom_to_accept,
                                                int& restore_netlist)
{
    // Fills only the values still unset: one pass, no ICP at the end, an acceptance figure of 0
    // and restore_netlist at 1; values the caller gave stay.
    if (num_passes == s_UNSET_INT) num_passes = 1;
    if (icp_at_end == s_UNSET_INT) icp_at_end = 0;
    if (fom_to_accept == s_UNSET_DOUBLE) fom_to_accept = 0.0;
    if (restore_netlist == s_UNSET_INT) restore_netlist = 1;
}

void MORV_LIR::set_default_pass_parameters(int pass, int& num_iters, int& hill_climb_iters)
{
    (void)pass;
    // Ten iterations by default. Hill-climb iterations copy num_iters after it is settled, so an
    // explicit num_iters also sets them. An unset slack-ratio threshold becomes 0.125.
    if (num_iters == s_UNSET_INT) num_iters = 10;
    if (hill_climb_iters == s_UNSET_INT) hill_climb_iters = num_iters;
    if (m_slack_ratio_threshold == s_UNSET_DOUBLE) m_slack_ratio_threshold = 0.125;
}

// Cells whose mask is not a plain 6-input function are left alone: in
// extended mode E and F select quarters of the mask and G stands in for an
// input, in arithmetic mode the carry logic reads the mask too, so inputs
// symmetric in the mask need not be symmetric in the cell. A cell the user
// forbids to change, or one a signal probe taps (whose probe the change log
// could not carry along to another input), keeps its signals where they are.
bool MORV_LIR::is_candidate(CDB_ATOM_NODE* node) const
{
    if (!node->is_lcell_comb()) return false;
    if (m_fsyn_api->is_atom_dont_touch(static_cast<int>(node->get_id()), AMM_OP_FITTER_FSYN_RESYNTHESIS)) return false;
    if (m_net_util->is_lcell_part_of_a_carry_chain(node)) return false;
    if (m_net_util->is_latch(node)) return false;
    if (m_net_util->is_in_extended_mode(node) || m_net_util->is_in_arithmetic_mode(node)) return false;
    CDB_ATOM_OTERM* combout = node->get_output_term_by_type(DB_COMB_OUT, 0);
    // A cell without a combinational output, or whose output drives nothing, is skipped.
    return combout != nullptr && combout->has_fanout();
}

int MORV_LIR::do_iter()
{
    MORV_ASSERT_TEXT(m_atom_netlist, "m_atom_netlist");
    int count = 0;
    for (auto it = m_atom_netlist->begin_node_list(); it != m_atom_netlist->end_node_list(); ++it) {
        CDB_ATOM_NODE* node = *it;
        MORV_ASSERT_TEXT(node, "node");
        if (!is_candidate(node)) continue;
        EQUIVALENCE_SET_LIST list;
        find_equivalent_inputs(node, &list);
        // count is of cells, not of moves: a cell counts once however many of its groups changed.
        if (remap_node_inputs(node, &list)) ++count;
        // Empties the list, asserting each set is present, before the next node builds its own.
        clear_equivalence_sets(&list);
    }
    // With this setting the iteration still edits the netlist but reports zero operations.
    if (cfg_is_on("fsyn_lir_return_zero_operations", false)) return 0;
    return count;
}

void MORV_LIR::find_equivalent_inputs(CDB_ATOM_NODE* node, EQUIVALENCE_SET_LIST* list) const
{
    MORV_ASSERT_TEXT(node, "node");
    MORV_ASSERT_TEXT(list, "equivalence_set_list");
    const uint64_t value = m_net_util->get_lutmask(node);
    // The 64-bit mask is traced as four 16-bit groups, most significant first.
    MORV_DEBUG_STREAM::print(100, "Processing NODE <%d>: %04X.%04X.%04X.%04X", static_cast<int>(node->get_id()),
                             static_cast<unsigned>((value >> 48) & 0xFFFF),
                             static_cast<unsigned>((value >> 32) & 0xFFFF),
                             static_cast<unsigned>((value >> 16) & 0xFFFF), static_cast<unsigned>(value & 0xFFFF));
    // Exchanging two inputs commutes with complementing all of them, so the
    // test holds for either bit order of the families' masks.
    CDB_LUTMASK mask;
    mask.set_value(s_INPUT_NUMBER, value);
    // Each unordered pair is tried once (j > i). An input the mask ignores is left out of every
    // pair, so unused inputs, trivially alike, never form a group.
    for (int i = 0; i < s_INPUT_NUMBER - 1; ++i) {
        if (mask.is_independent_of(i)) continue;
        for (int j = i + 1; j < s_INPUT_NUMBER; ++j) {
            if (mask.is_independent_of(j)) continue;
            CDB_LUTMASK swapped = mask;
            swapped.switch_inputs(i, j);
            // Equal masks after the exchange mean the function is unchanged with inputs i and j
            // swapped. For example, for in0 AND in1 the pair 0 <-> 1 passes, while any pair with
            // in2 is skipped because in2 is ignored.
            if (!(swapped == mask)) continue;
            MORV_DEBUG_STREAM::print(100, "   Equivalence: %d <-> %d", i, j);
            add_equivalence(i, j, list);
        }
    }
}

// Builds groups from pairs found in ascending i. Swap symmetry is transitive, so a pair joins the
// group already holding i, else starts one. With inputs 0, 1 and 2 all alike, (0,1) creates {0,1},
// (0,2) adds 2, and (1,2) finds that group through 1.
void MORV_LIR::add_equivalence(int i, int j, EQUIVALENCE_SET_LIST* list)
{
    MORV_ASSERT_TEXT(list, "equivalence_set_list");
    for (const MORV_OWNER<EQUIVALENCE_SET>& set : *list) {
        MORV_ASSERT_TEXT(set, "equivalence_set");
        if (set->count(i) != 0) {
            set->insert(j);
            return;
        }
    }
    MORV_OWNER<EQUIVALENCE_SET> set = MORV_MAKE_OWNER(EQUIVALENCE_SET);
    MORV_ASSERT_TEXT(set, "equivalence_set");
    set->insert(i);
    set->insert(j);
    list->push_back(std::move(set));
}

bool MORV_LIR::remap_node_inputs(CDB_ATOM_NODE* node, EQUIVALENCE_SET_LIST* list)
{
    MORV_ASSERT_TEXT(node, "node");
    MORV_ASSERT_TEXT(list, "equivalence_set_list");
    bool changed = false;
    for (const MORV_OWNER<EQUIVALENCE_SET>& set : *list) {
        MORV_ASSERT_TEXT(set, "equivalence_set");
        // changed becomes true when any group moved a signal; every group is still visited.
        if (remap_equivalence_set(node, set.get())) changed = true;
    }
    return changed;
}

double MORV_LIR::input_slack_ratio(CDB_ATOM_ITERM* iterm)
{
    return m_fsyn_timing->get_slack_ratio(iterm);
}

int MORV_LIR::input_delay(CDB_ATOM_ITERM* iterm)
{
    return m_fsyn_timing->get_connection_delay(iterm);
}

// Fills the four outputs only for the group's inputs that have a source and a computable delay.
// Every list and map gets the same ports, so the two lists have equal length and each listed port
// has a source and saved properties.
void MORV_LIR::collect_input_timing(CDB_ATOM_NODE* node, EQUIVALENCE_SET* set, DELAY_LIST* input_delay_list,
                                    SLACK_RATIO_LIST* input_slack_ratio_list, PORT_TO_OTERM_MAP* port_to_oterm_map,
                                    PORT_TO_FLAGS_MAP* port_to_flags_map)
{
    MORV_ASSERT_TEXT(node, "node");
    MORV_ASSERT_TEXT(set, "equivalence_set");
    MORV_ASSERT_TEXT(input_delay_list, "input_delay_list");
    MORV_ASSERT_TEXT(input_slack_ratio_list, "input_slack_ratio_list");
    MORV_ASSERT_TEXT(port_to_oterm_map, "port_to_oterm_map");
    MORV_ASSERT_TEXT(port_to_flags_map, "port_to_flags_map");
    for (int port_index : *set) {
        MORV_ASSERT_TEXT(port_index >= 0 && port_index < s_INPUT_NUMBER,
                         "port_index >= 0 && port_index < input_number");
        const int port = port_of(port_index);
        CDB_ATOM_ITERM* iterm = node->get_input_term_by_type(port, 0);
        // The design stops on an internal error here; a cell without the
        // input reads a constant there, as at an input without a source: no
        // signal moves onto it or off it.
        if (iterm == nullptr) continue;
        CDB_ATOM_OTERM* source = iterm->get_source();
        if (source == nullptr) continue;
        const double slack_ratio = input_slack_ratio(iterm);
        const int delay = input_delay(iterm);
        // An input with no timing path is dropped from the group, so its signal stays on its port
        // and no other signal moves there.
        if (delay == MORV_TIMING::s_NO_PATH) {
            MORV_DEBUG_STREAM::print(2, "Warning: can't compute delay on node <%d> iterm <%d>",
                                     static_cast<int>(node->get_id()), port_index);
            continue;
        }
        input_delay_list->emplace_back(port, delay);
        input_slack_ratio_list->emplace_back(port, slack_ratio);
        (*port_to_oterm_map)[port] = source;
        MORV_ITERM_PROPERTIES properties;
        // Properties are saved before any move so they can follow the signal to its new port.
        m_net_util->save_iterm_properties(iterm, &properties);
        (*port_to_flags_map)[port] = properties;
    }
}

// Pairs the p-th fastest port with the p-th most critical signal; the function is kept because all
// ports of the set are interchangeable.
bool MORV_LIR::remap_equivalence_set(CDB_ATOM_NODE* node, EQUIVALENCE_SET* set)
{
    MORV_ASSERT_TEXT(node, "node");
    MORV_ASSERT_TEXT(set, "equivalence_set");
    DELAY_LIST delays;
    SLACK_RATIO_LIST slack_ratios;
    PORT_TO_OTERM_MAP oterms;
    PORT_TO_FLAGS_MAP flags;
    collect_input_timing(node, set, &delays, &slack_ratios, &oterms, &flags);
    // Stable: equal keys keep the order of their input indices.
    std::stable_sort(delays.begin(), delays.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::stable_sort(slack_ratios.begin(), slack_ratios.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    const size_t size = delays.size();
    MORV_ASSERT_TEXT(slack_ratios.size() == size, "input_slack_ratio_list.size() == size");
    // With fewer than two usable inputs there is nothing to permute.
    if (size < 2) return false;
    bool changed = false;
    // Example: delays A=300, B=100 and ratios A=0.05, B=0.4 sort to [B, A] and [A, B]. p=0 moves
    // A's signal onto B and p=1 moves B's signal onto A, swapping them. Sources come from maps
    // filled before any move, so B's original driver is still known after B is rewired.
    for (size_t p = 0; p < size; ++p) {
        const int target = delays[p].first;
        const int src_port = slack_ratios[p].first;
        // A signal already on its best port stays connected as it is.
        if (target == src_port) continue;
        MORV_DEBUG_STREAM::print(100, "      Remapping oterm (%d)  to -> (%d) ( SR [%f] -> DELAY [%d] )",
                                 src_port - DB_DATA_A, target - DB_DATA_A, slack_ratios[p].second, delays[p].second);
        move_signal(node, src_port, target, oterms, flags);
        changed = true;
    }
    return changed;
}

// Rewires target_port to the source that fed src_port when the group was collected. The target is
// disconnected and joined to that source, the source's node is marked modified, and the properties
// saved from src_port's input are applied to the target.
void MORV_LIR::move_signal(CDB_ATOM_NODE* node, int src_port, int target_port, const PORT_TO_OTERM_MAP& oterms,
                           const PORT_TO_FLAGS_MAP& flags)
{
    CDB_ATOM_ITERM* target = node->get_input_term_by_type(target_port, 0);
    MORV_ASSERT_TEXT(target, "iterm");
    m_net_util->disconnect_iterm(target, CDB_NET_ITERM::UNCONNECTED);
    auto oterm_it = oterms.find(src_port);
    // Holds because src_port comes from the slack-ratio list, which was filled alongside the maps.
    MORV_ASSERT_TEXT(oterm_it != oterms.end(), "port_to_oterm_map.find(src_port_type) != port_to_oterm_map.end()");
    CDB_ATOM_OTERM* oterm = oterm_it->second;
    MORV_ASSERT_TEXT(oterm, "oterm");
    m_net_util->insert_fanout(oterm, target);
    m_fsyn_api->modify_node(oterm->get_my_node());
    auto flags_it = flags.find(src_port);
    MORV_ASSERT_TEXT(flags_it != flags.end(), "port_to_flags_map.find(src_port_type) != port_to_flags_map.end()");
    m_net_util->restore_iterm_properties(flags_it->second, target);
}

void MORV_LIR::clear_equivalence_sets(EQUIVALENCE_SET_LIST* list)
{
    MORV_ASSERT_TEXT(list, "equivalence_set_list");
    while (!list->empty()) {
        MORV_ASSERT_TEXT(list->front(), "equivalence_set");
        list->pop_front();
    }
}
