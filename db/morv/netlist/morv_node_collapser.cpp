/*
 * Merges a LUT atom (the source) into the LUT atoms it drives (the sinks) by recomputing each
 * sink's LUT mask over the combined inputs of both, then rewiring the sink. collapse_nodes runs
 * passes until one merges nothing. Each pass walks LUTs, and collapse_one picks a single-sink or
 * every-sink merge. Source, sink and host checks gate each merge, and collapse_source_into_sink
 * builds the merged input list and rewrites the sink by enumerating every row of the truth table.
 * During a merge, m_source_output, m_source_sinks and m_source_inputs hold the current source's
 * state for the evaluators. Nodes near each merge are noted so the next pass revisits only them,
 * and sweep memory lets a later run start from recent edits.
 */
#include "morv/netlist/morv_node_collapser.h"

#include <algorithm>
#include <map>
#include <utility>

#include "cdb/cdb_atom_netlist.h"
#include "cdb/cdb_atom_node.h"

#include "morv/core/family/morv_family_traits.h"
#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_env.h"
#include "morv/core/morv_expert.h"
#include "morv/netlist/morv_cdb_interface.h"
#include "morv/netlist/morv_chip_map.h"
#include "morv/netlist/morv_deterministic.h"
#include "morv/netlist/morv_sweep_memory.h"

// Caches the collaborators taken from the API; the CDB interface and net utility are asserted
// non-null. m_max_lut_inputs bounds every truth-table enumeration and position loop below, and
// m_mask_bits_reversed decides in mask_bit which end of the mask a row lands on.
MORV_NODE_COLLAPSER::MORV_NODE_COLLAPSER(MORV_API* api)
    : m_api(api), m_cdb_interface(nullptr), m_atom_netlist(nullptr), m_net_util(nullptr), m_max_lut_inputs(0),
      m_mask_bits_reversed(false)
{
    MORV_ASSERT(api);
    m_cdb_interface = api->get_fsyn_cdb_interface();
    MORV_ASSERT_TEXT(m_cdb_interface, "m_fsyn_cdb_interface");
    m_net_util = api->get_fsyn_net_util();
    MORV_ASSERT_TEXT(m_net_util, "m_fsyn_net_util");
    m_atom_netlist = api->get_atom_netlist();
    m_max_lut_inputs = m_net_util->get_max_lut_inputs();
    m_mask_bits_reversed = morv_family_traits(api->get_base_family_code()).m_mask_bits_reversed;
}

MORV_NODE_COLLAPSER::~MORV_NODE_COLLAPSER() {}

// ---------------------------------------------------------------- passes

int MORV_NODE_COLLAPSER::collapse_nodes(MORV_SWEEP_MEMORY* memory)
{
    // Returns the number of merges counted over all passes. Per-run counters and the unfinished
    // flag are reset here, so each call reports only its own work.
    MORV_DEBUG_STREAM::print(1, "\tNode collapser running...That's right...the node collapsa");
    m_memory = memory;
    m_notes = 0;
    m_sources_visited = 0;
    m_unfinished = false;
    std::vector<uint32_t> edited;
    // Narrowing needs both a sweep memory and a true answer from edited_since_end, which fills
    // edited; otherwise the first pass visits every LUT.
    const bool narrow = memory != nullptr && memory->edited_since_end(MORV_SWEEP_MEMORY::COLLAPSE, &edited);
    MORV_SWEEP_WALK visit = first_pass(narrow, edited);
    int count = 0;
    int passes = 0;
    for (;;) {
        ++passes;
        // Cleared before each pass so that m_touched holds only the nodes noted during this pass,
        // which become the next pass's walk.
        forget_touched();
        // m_walk is set only while a pass runs; note_node checks it, so merges outside a pass
        // schedule nothing.
        m_walk = &visit;
        const bool dirty = collapse_pass(&visit, &count);
        m_walk = nullptr;
        if (!dirty) break;
        visit = MORV_SWEEP_WALK(next_pass_nodes());
    }
    forget_touched();
    if (memory != nullptr) {
        // m_unfinished is set when a merge left its source's fanout unchanged or a debug
        // checkpoint cut a pass short; such a run is abandoned in the memory instead of ended.
        if (m_unfinished) memory->abandon(MORV_SWEEP_MEMORY::COLLAPSE);
        else memory->end(MORV_SWEEP_MEMORY::COLLAPSE);
    }
    // m_order may point into the memory's order or into m_own_order; both are dropped so the next
    // call chooses afresh.
    m_order = nullptr;
    m_own_order.reset();
    m_memory = nullptr;
    MORV_DEBUG_STREAM::print(1, "\tCollapsed {%d} nodes over %d iterations", count, passes);
    return count;
}

// A source's answer reads the source, its sinks and the terms of both: an
// edited atom changes the answers of itself and of the LUTs driving it.
MORV_SWEEP_WALK MORV_NODE_COLLAPSER::first_pass(bool narrow, const std::vector<uint32_t>& edited)
{
    // A full pass builds and owns a netlist order and seeds the walk with every LUT, in netlist
    // iteration order.
    if (!narrow) {
        m_own_order = std::make_unique<MORV_NETLIST_ORDER>(m_atom_netlist);
        m_order = m_own_order.get();
        std::vector<CDB_ATOM_NODE*> luts;
        for (CDB_ATOM_NODE* node : *m_atom_netlist) {
            MORV_ASSERT_TEXT(node, "curr_node");
            if (m_net_util->is_lut(node)) luts.push_back(node);
        }
        return MORV_SWEEP_WALK(std::move(luts));
    }
    // Seeds are each edited id, the id of every node driving an input of an edited node, and the
    // remembered far sources. For example, edited atom 7 with inputs driven by atoms 3 and 5 gives
    // seeds 7, 3, 5, plus the far sources.
    std::vector<uint32_t> seeds = edited;
    for (uint32_t id : edited) {
        CDB_ATOM_NODE* node = m_atom_netlist->get_node_by_id(id);
        // An id with no node yields null and is skipped, so its drivers are not added through it.
        if (node == nullptr) continue;
        for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it)
            if ((*it)->get_source() != nullptr) seeds.push_back((*it)->get_source()->get_my_node()->get_id());
    }
    seeds.insert(seeds.end(), m_memory->far_sources().begin(), m_memory->far_sources().end());
    // The order belongs to the memory here, so m_own_order stays empty.
    m_order = &m_memory->order(seeds);
    return MORV_SWEEP_WALK(m_atom_netlist, m_order, seeds);
}

bool MORV_NODE_COLLAPSER::collapse_pass(MORV_SWEEP_WALK* visit, int* count)
{
    bool dirty = false;
    // The walk may grow while this loop runs, because note_node adds to it.
    while (CDB_ATOM_NODE* node = visit->next()) {
        MORV_ASSERT_TEXT(node, "curr_node");
        // A narrowed first pass lists every atom near an edit.
        if (!m_net_util->is_lut(node)) continue;
        ++m_sources_visited;
        // Measured before the merge so the check below can tell whether the merge moved the source
        // out of any sink.
        const int fanout = merged_fanout(node);
        // Reset per source so that host_allows_collapse marks only this source. The source then
        // joins the far sources if its answer read a carry chain, and leaves them otherwise, so a
        // later narrowed run reseeds exactly those sources.
        m_looked_far = false;
        const bool collapsed = collapse_one(node);
        if (m_memory != nullptr) {
            if (m_looked_far) m_memory->far_sources().insert(node->get_id());
            else m_memory->far_sources().erase(node->get_id());
        }
        if (!collapsed) continue;
        // The design repeats until a pass collapses nothing; here a merge
        // that left its source's fanout as it was does not count. A merge
        // takes the source out of its sinks; one that did not changed
        // nothing the next pass could build on, and would repeat for ever.
        if (merged_fanout(node) >= fanout) {
            MORV_DEBUG_STREAM::print(1, "\tCollapsing node %d left its fanout unchanged",
                                     static_cast<int>(node->get_id()));
            m_unfinished = true;
            continue;
        }
        m_api->modify_node(node);
        ++*count;
        // The stop point has dumped and saved the netlist: this pass ends here.
        if (m_api->debug_checkpoint(__FILE__, __LINE__)) {
            m_unfinished = true;
            break;
        }
        // A pass is dirty only after a counted merge, which is what keeps the outer loop going.
        dirty = true;
    }
    return dirty;
}

bool MORV_NODE_COLLAPSER::collapse_one(CDB_ATOM_NODE* node)
{
    // A source with exactly one connected LUT input, or one in arithmetic mode, is tried against
    // every sink; any other source is tried only when it has a single sink. m_collapse_mode
    // records the choice as 1 or 0.
    const bool every_sink =
        m_net_util->get_number_of_connected_lut_inputs(node) == 1 || m_net_util->is_in_arithmetic_mode(node);
    m_collapse_mode = every_sink ? 1 : 0;
    return every_sink ? collapse_node_into_all_sinks(node) : collapse_node_into_single_sink(node);
}

int MORV_NODE_COLLAPSER::merged_fanout(CDB_ATOM_NODE* node)
{
    // Sums the fanout of the comb-out and sum-out ports; an absent port adds nothing. Example: 3
    // comb-out sinks and no sum-out give 3.
    int fanout = 0;
    for (int port : {DB_COMB_OUT, DB_SUM_OUT})
        if (CDB_ATOM_OTERM* output = node->get_output_term_by_type(port)) fanout += output->get_number_of_fanout();
    return fanout;
}

std::vector<CDB_ATOM_NODE*> MORV_NODE_COLLAPSER::next_pass_nodes()
{
    // Turns the ids noted this pass into nodes, arranged by m_order.
    return m_order->in_order(m_touched);
}

void MORV_NODE_COLLAPSER::forget_touched()
{
    // The list and the set are cleared together: the set only deduplicates the list.
    m_touched.clear();
    m_is_touched.clear();
}

void MORV_NODE_COLLAPSER::note_node(CDB_ATOM_NODE* node)
{
    // m_notes counts every call, including calls that schedule nothing.
    ++m_notes;
    // A merge stepped through outside a call has no later pass to enter.
    if (m_order == nullptr || m_walk == nullptr) return;
    const uint32_t id = node->get_id();
    // Only a LUT that m_order ranks, and that has not been noted this pass, is scheduled; it is
    // added both to the next pass's list and to the running walk.
    if (!m_net_util->is_lut(node) || m_order->rank(id) < 0 || !m_is_touched.insert(id).second) return;
    m_touched.push_back(id);
    m_walk->add(id);
}

void MORV_NODE_COLLAPSER::note_neighbourhood(CDB_ATOM_NODE* node)
{
    // Notes the node and every node driving one of its inputs, which are the atoms whose answer
    // reads this node's terms.
    note_node(node);
    for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it)
        if ((*it)->get_source() != nullptr) note_node((*it)->get_source()->get_my_node());
}

void MORV_NODE_COLLAPSER::note_lab_of(CDB_ATOM_NODE* node)
{
    // After placement a sink's room depends on what its LAB reads. Before
    // it no rule reads that room, and the early flow enters every atom at
    // one LAB, whose members would be the whole netlist.
    if (is_pre_placement()) return;
    MORV_CHIP_MAP* chip_map = m_api->get_fsyn_chip_map();
    MORV_LOC location;
    // A node without a chip map or without a known location contributes no LAB; otherwise each LAB
    // member and its drivers are noted.
    if (chip_map == nullptr || !chip_map->get_node_location(static_cast<int>(node->get_id()), &location)) return;
    std::vector<int> lab;
    chip_map->get_nodes_in_lab(location, &lab);
    for (int id : lab)
        if (CDB_ATOM_NODE* member = m_api->get_node(id)) note_neighbourhood(member);
}

// ---------------------------------------------------------------- one source

bool MORV_NODE_COLLAPSER::collapse_node_into_single_sink(CDB_ATOM_NODE* source)
{
    // Succeeds only when the comb-out feeds exactly one term, and that term is a LUT data input of
    // another node; a second fanout term or a self-loop returns false at once. The assertion
    // requires the comb-out to have at least one fanout term.
    MORV_ASSERT_TEXT(source, "source");
    if (!is_collapsible_source(source) || !input_settings_allow_merge(source)) return false;
    CDB_ATOM_OTERM* output = source->get_output_term_by_type(DB_COMB_OUT);
    CDB_ATOM_ITERM* fanout_iterm = nullptr;
    for (auto it = output->begin_iterm_fanout(); it != output->end_iterm_fanout(); ++it) {
        if (fanout_iterm != nullptr) return false;
        fanout_iterm = *it;
        if (!m_net_util->is_lut_data_input(fanout_iterm) || fanout_iterm->get_my_node() == source) return false;
    }
    MORV_ASSERT_TEXT(fanout_iterm, "sink");
    // Set before the merge, which reads them: the source output is the term skipped in the sink's
    // input list and read as the source value, and the sink count goes to pass_locked_region.
    m_source_output = output;
    m_source_sinks = 1;
    CDB_ATOM_NODE* sink = fanout_iterm->get_my_node();
    if (!is_collapsible_sink(source, fanout_iterm) || !host_allows_collapse(source, sink)) return false;
    return collapse_source_into_sink(source, sink);
}

bool MORV_NODE_COLLAPSER::collapse_node_into_all_sinks(CDB_ATOM_NODE* source)
{
    // The comb-out is used if it has fanout, else the sum-out; one of them must have fanout. Any
    // fanout term on the source itself rejects the whole source.
    MORV_ASSERT_TEXT(source, "source");
    if (!is_collapsible_source(source) || !input_settings_allow_merge(source)) return false;
    CDB_ATOM_OTERM* output = source->get_output_term_by_type(DB_COMB_OUT);
    if (output == nullptr || !output->has_fanout()) output = source->get_output_term_by_type(DB_SUM_OUT);
    MORV_ASSERT_TEXT(output && output->has_fanout(), "m_net_util->is_connected(src_port_out)");
    // The first term of each sink, visited by sink.
    std::map<CDB_ATOM_NODE*, CDB_ATOM_ITERM*> first_term;
    for (auto it = output->begin_iterm_fanout(); it != output->end_iterm_fanout(); ++it) {
        if ((*it)->get_my_node() == source) return false;
        first_term.emplace((*it)->get_my_node(), *it);
    }
    std::vector<CDB_ATOM_ITERM*> terms;
    for (const auto& entry : first_term) terms.push_back(entry.second);
    // The map is keyed by pointer, so the terms are re-sorted with DETERMINISTIC_LESS so that the
    // merge order does not follow addresses.
    std::sort(terms.begin(), terms.end(), DETERMINISTIC_LESS<CDB_ATOM_ITERM*>());
    bool collapsed = false;
    for (CDB_ATOM_ITERM* fanout_iterm : terms) {
        m_source_output = output;
        // Set per sink, before its checks, so that each attempt sees this source's output; the
        // count is the number of distinct sinks, not of fanout terms.
        m_source_sinks = static_cast<int>(terms.size());
        CDB_ATOM_NODE* sink = fanout_iterm->get_my_node();
        if (!is_collapsible_sink(source, fanout_iterm) || !host_allows_collapse(source, sink)) continue;
        // Evaluating the merge first ensures every sink is tried even after one succeeds; the
        // result is true if any merge happened.
        collapsed = collapse_source_into_sink(source, sink) || collapsed;
    }
    return collapsed;
}

bool MORV_NODE_COLLAPSER::input_settings_allow_merge(CDB_ATOM_NODE* source) const
{
    // Every connected input must carry a global setting of 0, 2 or 4; unconnected inputs are
    // ignored, and any other value on a connected input blocks the merge.
    for (auto it = source->begin_iterm(); it != source->end_iterm(); ++it) {
        if (!(*it)->is_connected()) continue;
        const int setting = (*it)->get_global();
        if (setting != 0 && setting != 2 && setting != 4) return false;
    }
    return true;
}

bool MORV_NODE_COLLAPSER::is_collapsible_sink(CDB_ATOM_NODE* source, CDB_ATOM_ITERM* fanout_iterm)
{
    MORV_ASSERT_TEXT(fanout_iterm, "fanout_iterm");
    CDB_ATOM_NODE* sink = fanout_iterm->get_my_node();
    MORV_ASSERT_TEXT(sink, "sink");
    // A term assigned to a boundary port, reported as anything but -1, is never merged into.
    if (m_api->get_assigned_boundary_port_id(fanout_iterm) != -1) return false;
    if (!is_collapsible_fanout(source, fanout_iterm)) return false;
    // A LUT input that also serves the register would change the register too.
    for (auto it = sink->begin_iterm(); it != sink->end_iterm(); ++it)
        if (m_net_util->is_lut_data_input(*it) && (*it)->get_usage_count() > 1) return false;
    // Merging is refused when both source and sink belong to carry chains.
    if (m_net_util->is_lcell_part_of_a_carry_chain(source) && m_net_util->is_lcell_part_of_a_carry_chain(sink))
        return false;
    const bool arithmetic = m_net_util->is_in_arithmetic_mode(sink);
    if (arithmetic ? !can_collapse_into_arithmetic_sink(source, fanout_iterm)
                   : !can_collapse_into_normal_sink(source, fanout_iterm))
        return false;
    return can_merge_inputs(source, fanout_iterm);
}

bool MORV_NODE_COLLAPSER::host_allows_collapse(CDB_ATOM_NODE* source, CDB_ATOM_NODE* sink)
{
    // The host environment makes the final decision. A carry-chain sink is offered together with
    // its whole chain, and this marks the source as a far source.
    std::vector<CDB_ATOM_NODE*> nodes;
    if (m_net_util->is_lcell_part_of_a_carry_chain(sink)) {
        // The host asks about every cell of the chain, most of them no
        // neighbour of the source.
        m_looked_far = true;
        nodes = carry_chain_of(sink);
    } else {
        nodes.push_back(sink);
    }
    return m_api->get_morv_env()->can_collapse_node(source, nodes);
}

std::vector<CDB_ATOM_NODE*> MORV_NODE_COLLAPSER::carry_chain_of(CDB_ATOM_NODE* node) const
{
    // A chain's carry may leave it for a cell of another kind: the chain
    // ends at the last cell that carries a LUT.
    const size_t limit = m_atom_netlist->get_node_count();
    auto in_chain = [this](CDB_ATOM_NODE* cell) {
        return cell != nullptr && (m_net_util->is_lut(cell) || m_net_util->is_lcell_hsadder(cell));
    };
    CDB_ATOM_NODE* head = node;
    size_t steps = 0;
    for (CDB_ATOM_NODE* previous = m_net_util->get_previous_node_in_carry_chain(head); in_chain(previous);
         previous = m_net_util->get_previous_node_in_carry_chain(head)) {
        head = previous;
        MORV_ASSERT_TEXT(++steps <= limit, "carry chain without a head");
    }
    std::vector<CDB_ATOM_NODE*> chain;
    // The start node must itself pass in_chain, or the result is empty.
    for (CDB_ATOM_NODE* cell = head; in_chain(cell); cell = m_net_util->get_next_node_in_carry_chain(cell)) {
        chain.push_back(cell);
        MORV_ASSERT_TEXT(chain.size() <= limit, "carry chain without an end");
    }
    return chain;
}

bool MORV_NODE_COLLAPSER::build_input_list(CDB_ATOM_NODE* source, CDB_ATOM_NODE* sink,
                                           MORV_COLLAPSE_INPUTS* list_of_inputs, MORV_COLLAPSE_FLAGS* flags,
                                           int* source_inputs)
{
    // Lists the source's inputs first, then the sink's inputs except the term fed by
    // m_source_output. Example: source reads a, b and sink reads src, b, c with matching settings
    // on b, giving a, b, c and source_inputs 2. It fails if either half fails.
    list_of_inputs->clear();
    flags->clear();
    if (!get_lut_inputs(source, list_of_inputs, nullptr, flags)) return false;
    *source_inputs = static_cast<int>(list_of_inputs->size());
    return get_lut_inputs(sink, list_of_inputs, m_source_output, flags);
}

void MORV_NODE_COLLAPSER::prepare_attempt(CDB_ATOM_NODE* source)
{
    MORV_ASSERT_TEXT(source, "source");
    // Chooses the source output the same way as the every-sink merge and records how many inputs
    // the source lists; the success of get_lut_inputs is not checked here.
    m_source_output = source->get_output_term_by_type(DB_COMB_OUT);
    if (m_source_output == nullptr || !m_source_output->has_fanout())
        m_source_output = source->get_output_term_by_type(DB_SUM_OUT);
    MORV_ASSERT_TEXT(m_source_output && m_source_output->has_fanout(), "m_net_util->is_connected(src_port_out)");
    MORV_COLLAPSE_INPUTS list_of_inputs;
    MORV_COLLAPSE_FLAGS flags;
    get_lut_inputs(source, &list_of_inputs, nullptr, &flags);
    m_source_inputs = static_cast<int>(list_of_inputs.size());
}

bool MORV_NODE_COLLAPSER::collapse_source_into_sink(CDB_ATOM_NODE* source, CDB_ATOM_NODE* sink)
{
    MORV_ASSERT_TEXT(source, "source");
    MORV_ASSERT_TEXT(sink, "sink");
    MORV_COLLAPSE_INPUTS list_of_inputs;
    list_of_inputs.reserve(16);
    MORV_COLLAPSE_FLAGS flags;
    // The list must build and must fit the LUT, as the two assertions require, so the sink checks
    // run earlier must already have ruled out anything else.
    const bool result = build_input_list(source, sink, &list_of_inputs, &flags, &m_source_inputs);
    MORV_ASSERT_TEXT(result, "result");
    MORV_ASSERT_TEXT(static_cast<int>(list_of_inputs.size()) <= m_max_lut_inputs,
                     "(int)list_of_inputs.size() <= m_max_lut_inputs");
    MORV_DEBUG_STREAM::print(100, "Collapsing Node %d into Sink Node %d", static_cast<int>(source->get_id()),
                             static_cast<int>(sink->get_id()));
    // Noted before the rewrite, while the sink's inputs still name its old drivers, including the
    // source.
    note_neighbourhood(source);
    note_neighbourhood(sink);
    note_lab_of(sink);
    if (is_sink_in_arithmetic_mode(sink)) collapse_node_into_arithmetic_sink(source, sink, list_of_inputs, flags);
    else collapse_node_into_sink(source, sink, list_of_inputs, flags);
    // Always returns true once reached; unused sink inputs are removed and the locked region is
    // passed on with the sink count.
    m_net_util->remove_unused_lut_inputs(sink);
    m_api->pass_locked_region(source, sink, m_source_sinks);
    return true;
}

// ---------------------------------------------------------------- merged input lists

MORV_ITERM_PROPERTIES MORV_NODE_COLLAPSER::settings_of(CDB_ATOM_ITERM* iterm) const
{
    MORV_ITERM_PROPERTIES settings;
    // Snapshots a term's properties through the net utility, so they can later be compared and
    // restored onto a rewired term.
    m_net_util->save_iterm_properties(iterm, &settings);
    return settings;
}

bool MORV_NODE_COLLAPSER::same_settings(const MORV_ITERM_PROPERTIES& a, const MORV_ITERM_PROPERTIES& b)
{
    // Two terms may share one merged input only if every listed field matches; a mismatch such as
    // a differing inversion makes get_lut_inputs fail.
    return a.inverted == b.inverted && a.global_setting == b.global_setting &&
           a.connected_to_delay_chain == b.connected_to_delay_chain && a.use_delay_chain == b.use_delay_chain &&
           a.user_delay_chain == b.user_delay_chain && a.delay_chain_index == b.delay_chain_index &&
           a.boundary_port_id == b.boundary_port_id && a.signal_probe == b.signal_probe;
}

bool MORV_NODE_COLLAPSER::get_lut_inputs(CDB_ATOM_NODE* node, MORV_COLLAPSE_INPUTS* list_of_inputs,
                                         CDB_ATOM_OTERM* skip, MORV_COLLAPSE_FLAGS* flags)
{
    // Appends the node's LUT data input drivers, with their settings. A term fed by skip is
    // counted, not listed. A driver already listed with different settings fails the whole list.
    MORV_ASSERT(node);
    MORV_ASSERT_TEXT(flags, "flags");
    // Entries before own_start came from an earlier node, the source, and entries from there on
    // came from this node.
    const size_t own_start = list_of_inputs->size();
    const bool shared = lists_shared_adder_inputs(node);
    int skipped = 0;
    for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
        CDB_ATOM_ITERM* iterm = *it;
        CDB_ATOM_OTERM* source = iterm->get_source();
        if (source == nullptr || !m_net_util->is_lut_data_input(iterm)) continue;
        if (source == skip) {
            ++skipped;
            continue;
        }
        const MORV_ITERM_PROPERTIES settings = settings_of(iterm);
        auto found = std::find(list_of_inputs->begin(), list_of_inputs->end(), source);
        if (found != list_of_inputs->end()) {
            if (!same_settings((*flags)[found - list_of_inputs->begin()], settings)) return false;
            // A repeat of this node's own input is listed again only by an
            // adder that reads it as both operands.
            if (static_cast<size_t>(found - list_of_inputs->begin()) < own_start || !shared) continue;
            if (!drives_only_shared_inputs(node, source)) return false;
        } else if (list_of_inputs->size() >= MORV_COLLAPSE_MAX_INPUTS) {
            return false;
        }
        list_of_inputs->push_back(source);
        flags->push_back(settings);
    }
    // A shared-adder sink reading skip on more than one input merges only if skip drives exactly
    // its shared inputs and skip's node has exactly one connected LUT input.
    if (shared && skipped > 1)
        return drives_only_shared_inputs(node, skip) &&
               m_net_util->get_number_of_connected_lut_inputs(skip->get_my_node()) == 1;
    return true;
}

bool MORV_NODE_COLLAPSER::drives_only_shared_inputs(CDB_ATOM_NODE* node, CDB_ATOM_OTERM* oterm) const
{
    // True only when the LUT data inputs fed by oterm are exactly those used as DATA_D or DATA_F.
    // Example: oterm driving D and F gives true; driving D and A gives false.
    for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
        if (!m_net_util->is_lut_data_input(*it)) continue;
        const bool shared = (*it)->is_used_as(DB_DATA_D) || (*it)->is_used_as(DB_DATA_F);
        if (shared != ((*it)->get_source() == oterm)) return false;
    }
    return true;
}

void MORV_NODE_COLLAPSER::reorder_inputs(const MORV_COLLAPSE_INPUTS& list_of_inputs, CDB_ATOM_OTERM** reordered_inputs,
                                         MORV_ITERM_PROPERTIES* records, const MORV_COLLAPSE_FLAGS& flags,
                                         CDB_ATOM_NODE* /*sink*/, CDB_ATOM_NODE* /*source*/)
{
    MORV_ASSERT_TEXT(reordered_inputs, "reordered_inputs");
    // Keeps the list order: position i gets the i-th merged input and its settings. The arrays
    // must hold at least as many entries as the list.
    for (size_t i = 0; i < list_of_inputs.size(); ++i) {
        reordered_inputs[i] = list_of_inputs[i];
        records[i] = flags[i];
    }
}

// ---------------------------------------------------------------- evaluation

int MORV_NODE_COLLAPSER::position_port(CDB_ATOM_NODE* /*sink*/, int position) const
{
    // Position i maps to port DB_DATA_A + i, which relies on the data ports being numbered
    // consecutively.
    return DB_DATA_A + position;
}

int MORV_NODE_COLLAPSER::sink_slot(CDB_ATOM_NODE* /*sink*/, int port) const
{
    // The inverse of position_port: a data port gives its offset, and any other port gives -1,
    // which collapse_terms skips.
    return port >= DB_DATA_A && port < DB_DATA_A + m_max_lut_inputs ? port - DB_DATA_A : -1;
}

bool MORV_NODE_COLLAPSER::deletes_unused_position(CDB_ATOM_NODE* /*sink*/, int port) const
{
    // Only positions inside the data port range have their terms deleted when left empty.
    return port >= DB_DATA_A && port < DB_DATA_A + m_max_lut_inputs;
}

int MORV_NODE_COLLAPSER::merged_input_bit(CDB_ATOM_NODE* /*sink*/, int i) const
{
    // Slot i reads bit i of the row's assignment.
    return i;
}

bool MORV_NODE_COLLAPSER::is_enumerated_position(CDB_ATOM_NODE* /*sink*/, int position) const
{
    // Only slots below the LUT width are varied by the truth table.
    return position < m_max_lut_inputs;
}

MORV_COLLAPSE_TERMS MORV_NODE_COLLAPSER::collapse_terms(CDB_ATOM_NODE* source, CDB_ATOM_NODE* sink) const
{
    MORV_COLLAPSE_TERMS terms;
    terms.m_sink_count = 0;
    terms.m_enumerated = 0;
    // Computed once per merge. Per source slot it holds the source's term, the assignment bit and
    // whether the slot is enumerated; the sink terms are kept only for ports that map to a data
    // slot, together with that slot.
    for (int slot = 0; slot < MORV_COLLAPSE_SLOTS; ++slot) {
        CDB_ATOM_ITERM* iterm = source->get_input_term_by_type(CDB_ATOM_NODE::EVALUATE_INPUT_PORTS[slot]);
        // Past the LUT data inputs only a constant counts: the merged output
        // of a source does not read a driven carry-in.
        if (iterm != nullptr && slot >= m_max_lut_inputs && iterm->get_source() != nullptr) iterm = nullptr;
        terms.m_source[slot] = iterm;
        terms.m_bit[slot] = merged_input_bit(sink, slot);
        if (is_enumerated_position(sink, slot)) terms.m_enumerated |= 1u << slot;
    }
    for (int port : CDB_ATOM_NODE::EVALUATE_INPUT_PORTS) {
        const int slot = sink_slot(sink, port);
        if (slot < 0) continue;
        terms.m_sink[terms.m_sink_count] = sink->get_input_term_by_type(port);
        terms.m_sink_slot[terms.m_sink_count++] = slot;
    }
    return terms;
}

unsigned MORV_NODE_COLLAPSER::term_value(CDB_ATOM_ITERM* iterm, CDB_ATOM_OTERM* const* reordered_inputs,
                                         unsigned enumerated, const unsigned* signal, unsigned source_value) const
{
    // A missing or unconnected term reads 0, and a constant reads 1 only when it is logical VCC. A
    // term fed by the merged source reads the source's value, complemented if the term reads
    // complemented.
    if (iterm == nullptr || !iterm->is_connected()) return 0;
    CDB_ATOM_OTERM* source = iterm->get_source();
    if (source == nullptr) return iterm->is_logical_vcc() ? 1u : 0u;
    const unsigned complemented = iterm->reads_complemented() ? 1u : 0u;
    if (source == m_source_output) {
        MORV_ASSERT(source_value <= 1);
        return source_value ^ complemented;
    }
    // A signal placed twice is read where the table varies it.
    int index = -1;
    for (int i = 0; i < MORV_COLLAPSE_SLOTS && index < 0; ++i)
        if (reordered_inputs[i] == source && (enumerated >> i & 1u) != 0) index = i;
    for (int i = 0; i < MORV_COLLAPSE_SLOTS && index < 0; ++i)
        if (reordered_inputs[i] == source) index = i;
    MORV_ASSERT_TEXT(index != -1, "index != OPEN");
    return signal[index] ^ complemented;
}

void MORV_NODE_COLLAPSER::evaluate_row(const MORV_COLLAPSE_TERMS& terms, CDB_ATOM_NODE* source, unsigned assignment,
                                       CDB_ATOM_OTERM* const* reordered_inputs, const MORV_ITERM_PROPERTIES* records,
                                       unsigned* lut_inputs)
{
    // A slot's signal is its position's value read back through the
    // inversion its new input gets.
    unsigned signal[MORV_COLLAPSE_SLOTS];
    // Example: assignment 0b0101 with slot 0 inverted gives signal[0] = 1 ^ 1 = 0 and signal[2] =
    // 1.
    for (int i = 0; i < MORV_COLLAPSE_SLOTS; ++i)
        signal[i] = ((assignment >> terms.m_bit[i]) & 1u) ^ (records[i].inverted ? 1u : 0u);
    unsigned in[MORV_COLLAPSE_SLOTS] = {};
    for (int slot = 0; slot < MORV_COLLAPSE_SLOTS; ++slot)
        if (terms.m_source[slot] != nullptr)
            in[slot] =
                term_value(terms.m_source[slot], reordered_inputs, terms.m_enumerated, signal, MORV_NO_LUT_VALUE);
    unsigned source_value;
    // The source is evaluated through the same port that m_source_output uses, sum-out or
    // comb-out.
    if (m_source_output->is_used_as(DB_SUM_OUT)) {
        MORV_ASSERT_TEXT(m_net_util->is_connected(source, DB_SUM_OUT),
                         "m_net_util->is_connected(source, ::DB_SUM_OUT)");
        source_value = m_net_util->evaluate_sum_out(source, in);
    } else {
        MORV_ASSERT_TEXT(m_net_util->is_connected(source, DB_COMB_OUT),
                         "m_net_util->is_connected(source, ::DB_COMB_OUT)");
        source_value = m_net_util->evaluate_comb_out(source, in);
    }
    MORV_ASSERT_TEXT(source_value == 0 || source_value == 1, "*inp_var == 0 || *inp_var == 1");
    // Zeroed so that sink slots without a term read 0.
    std::fill(lut_inputs, lut_inputs + MORV_COLLAPSE_SLOTS, 0u);
    for (int k = 0; k < terms.m_sink_count; ++k)
        lut_inputs[terms.m_sink_slot[k]] =
            term_value(terms.m_sink[k], reordered_inputs, terms.m_enumerated, signal, source_value);
}

void MORV_NODE_COLLAPSER::evaluate_merged_lut(CDB_ATOM_NODE* source, CDB_ATOM_NODE* sink, unsigned assignment,
                                              CDB_ATOM_OTERM* const* reordered_inputs,
                                              const MORV_ITERM_PROPERTIES* records, unsigned* lut_inputs)
{
    MORV_ASSERT_TEXT(source, "source");
    MORV_ASSERT_TEXT(sink, "sink");
    MORV_ASSERT_TEXT(reordered_inputs, "reordered_inputs");
    MORV_ASSERT_TEXT(lut_inputs, "lut_inputs");
    // Rebuilds the terms on every call; collapse_node_into_sink builds them once and calls
    // evaluate_row for each row.
    evaluate_row(collapse_terms(source, sink), source, assignment, reordered_inputs, records, lut_inputs);
}

unsigned MORV_NODE_COLLAPSER::inverting_positions(CDB_ATOM_NODE* sink) const
{
    unsigned inverting = 0;
    // Bit i is set when position i's port is not active-high. Example: positions 0 and 2
    // active-low give 0b101.
    for (int i = 0; i < m_max_lut_inputs; ++i)
        if (!sink->is_port_active_high(position_port(sink, i))) inverting |= 1u << i;
    return inverting;
}

int MORV_NODE_COLLAPSER::mask_bit(unsigned index, int inputs) const
{
    // Example: with 4 inputs and reversed bits, index 3 maps to bit 15 - 3 = 12; otherwise it
    // stays at bit 3.
    return m_mask_bits_reversed ? (1 << inputs) - 1 - static_cast<int>(index) : static_cast<int>(index);
}

// ---------------------------------------------------------------- the normal merge

void MORV_NODE_COLLAPSER::collapse_node_into_sink(CDB_ATOM_NODE* source, CDB_ATOM_NODE* sink,
                                                  const MORV_COLLAPSE_INPUTS& list_of_inputs,
                                                  const MORV_COLLAPSE_FLAGS& flags)
{
    // Enumerates all 2^m_max_lut_inputs rows of the merged function. Each row is evaluated through
    // the source into the sink's inputs, and the sink's comb-out and, if it has one, carry-out
    // give the new masks.
    CDB_ATOM_OTERM* reordered_inputs[MORV_COLLAPSE_SLOTS] = {};
    MORV_ITERM_PROPERTIES records[MORV_COLLAPSE_SLOTS];
    reorder_inputs(list_of_inputs, reordered_inputs, records, flags, sink, source);
    const bool carry = has_carry_mask(sink);
    const unsigned inverting = inverting_positions(sink);
    uint64_t mask = 0;
    uint64_t carry_mask = 0;
    unsigned lut_inputs[MORV_COLLAPSE_SLOTS];
    const MORV_COLLAPSE_TERMS terms = collapse_terms(source, sink);
    for (unsigned assignment = 0; assignment < (1u << m_max_lut_inputs); ++assignment) {
        evaluate_row(terms, source, assignment, reordered_inputs, records, lut_inputs);
        // Flipping the active-low positions files the row under the index the sink's pins see.
        // Example: inverting 0b0001 files assignment 0b0000 at index 1.
        const unsigned index = assignment ^ inverting;
        // An unused comb-out of an adder has no value to keep.
        if (m_net_util->evaluate_comb_out(sink, lut_inputs) == 1)
            mask |= uint64_t(1) << mask_bit(index, m_max_lut_inputs);
        // The carry mask uses the unreversed index and is written as a 4-input mask.
        if (carry && m_net_util->evaluate_carry_out(sink, lut_inputs) == 1) carry_mask |= uint64_t(1) << index;
    }
    // Rewiring runs only after every row is evaluated, because evaluation reads the sink's current
    // input terms; rewiring earlier would change what those terms read.
    prepare_sink(sink);
    rewire_sink(sink, reordered_inputs, records);
    m_cdb_interface->set_lutmask(sink, CDB_LUTMASK(m_max_lut_inputs, mask), lutmask_flag(sink));
    m_api->modify_node(sink);
    if (carry) {
        m_cdb_interface->set_carry_lutmask(sink, CDB_LUTMASK(4, carry_mask), carry_lutmask_flag(sink));
        m_api->modify_node(sink);
    }
    m_api->modify_node(source);
    m_api->modify_node(sink);
}

void MORV_NODE_COLLAPSER::rewire_sink(CDB_ATOM_NODE* sink, CDB_ATOM_OTERM* const* reordered_inputs,
                                      const MORV_ITERM_PROPERTIES* records)
{
    // A position with a merged input is rewired; an empty one has its term deleted if
    // deletes_unused_position allows it.
    for (int i = 0; i < m_max_lut_inputs; ++i) {
        const int port = position_port(sink, i);
        if (reordered_inputs[i] != nullptr) {
            rewire_position(sink, port, reordered_inputs[i], records[i]);
            continue;
        }
        CDB_ATOM_ITERM* iterm = sink->get_input_term_by_type(port);
        if (iterm != nullptr && deletes_unused_position(sink, port)) m_net_util->delete_iterm(iterm);
    }
}

void MORV_NODE_COLLAPSER::rewire_position(CDB_ATOM_NODE* sink, int port, CDB_ATOM_OTERM* source,
                                          const MORV_ITERM_PROPERTIES& record)
{
    // An existing term is reused after being disconnected, or a new one is created. Properties are
    // restored before connecting, so the new driver is read with the merged input's settings.
    CDB_ATOM_ITERM* iterm = sink->get_input_term_by_type(port);
    if (iterm == nullptr) iterm = m_net_util->create_iterm(sink, port);
    else if (iterm->is_connected()) m_net_util->disconnect_iterm(iterm, CDB_NET_ITERM::UNCONNECTED);
    m_net_util->restore_iterm_properties(record, iterm);
    m_net_util->insert_fanout(source, iterm);
}

// ---------------------------------------------------------------- questions of the run

bool MORV_NODE_COLLAPSER::is_dont_touch(CDB_ATOM_NODE* node) const
{
    // Looks up the atom id, not the node id, with the collapse operation code.
    return m_api->is_atom_dont_touch(static_cast<int>(node->get_atom_id()), AMM_OP_FITTER_FSYN_COLLAPSE);
}

bool MORV_NODE_COLLAPSER::is_pre_placement() const
{
    // Without an expert the run counts as past placement.
    MORV_EXPERT* expert = m_api->get_fsyn_expert();
    return expert != nullptr && expert->is_fsyn_running_pre_placement_fsyn();
}
