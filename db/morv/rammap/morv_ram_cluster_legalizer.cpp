/*
 * Decides whether a cluster can become a RAM, which needs every true input, true output and
 * feedback state registered, and grows the cluster until that holds. Read-only walks test whether
 * a boundary reaches registers through packable LUTs: can_legalize_input goes backward and
 * propagate_output_arrivals goes forward. The walks refuse failing oterms through refuse_input and
 * refuse_output and, going backward, count the outside registers that would become inputs.
 * Per-atom walk records are stamped with a pass number that reset advances. The pulls
 * legalize_input and legalize_output add nodes using an explicit stack of steps, driven by
 * legalize through core_legalize and legalize_all. pre_cache and invalidate fill and refresh the
 * refusals over a netlist or a cluster's neighbourhood.
 */
#include "morv/rammap/morv_ram_cluster_legalizer.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "cdb/cdb_atom_netlist.h"
#include "cdb/cdb_atom_node.h"
#include "cdb/cdb_types.h"

#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_env.h"
#include "morv/core/morv_global.h"
#include "morv/netlist/morv_atom_query.h"
#include "morv/netlist/morv_cluster.h"
#include "morv/rammap/morv_ram_cluster_cost.h"
#include "morv/rammap/morv_ram_cluster_growth.h"
#include "morv/rammap/morv_ram_cluster_manager.h"
#include "morv/rammap/morv_ram_internal.h"
#include "morv/rammap/morv_ram_map_util.h"

namespace {

const MORV_CLUSTER_NODE_INFO* info_of(MORV_CLUSTER* cluster, CDB_ATOM_OTERM* oterm)
{
    // Null when there is no cluster or the oterm has no record in it. pre_cache runs the walks
    // with a null cluster, so every membership test there is false.
    return cluster && cluster->has_node_info(oterm) ? &cluster->get_node_info(oterm) : nullptr;
}

bool is_included(MORV_CLUSTER* cluster, CDB_ATOM_OTERM* oterm)
{
    const MORV_CLUSTER_NODE_INFO* info = info_of(cluster, oterm);
    return info && info->is_included();
}

bool is_illegal_true_input(const MORV_CLUSTER_NODE_INFO& info)
{
    return info.is_true_input() && !info.is_legal_input();
}

bool is_illegal_true_output(const MORV_CLUSTER_NODE_INFO& info)
{
    return info.is_true_output() && !info.is_legal_output();
}

// The illegal true inputs or outputs of a cluster, taken before a loop
// changes it.
std::vector<CDB_ATOM_OTERM*> illegal_boundary(MORV_CLUSTER* cluster, bool inputs)
{
    // The true and legal flags read below depend on current distances, so these are brought up to
    // date first.
    cluster->update_distances();
    std::vector<CDB_ATOM_OTERM*> found;
    auto take = [&](auto begin, auto end) {
        for (auto it = begin; it != end; ++it) {
            const MORV_CLUSTER_NODE_INFO& info = cluster->get_node_info(*it);
            if (inputs ? is_illegal_true_input(info) : is_illegal_true_output(info)) found.push_back(*it);
        }
    };
    if (inputs) take(cluster->begin_inputs(), cluster->end_inputs());
    else take(cluster->begin_outputs(), cluster->end_outputs());
    return found;
}

int membership_size(const MORV_CLUSTER* cluster)
{
    // Read before and after a pull to tell whether the pull added anything.
    return static_cast<int>(cluster->get_added_oterms().size());
}

}  // namespace

// ---------------------------------------------------------------- per-pass state

MORV_RAM_MAP_AREA_CLUSTER_MANAGER* MORV_CLUSTER_RAM_LEGALIZER::manager() const
{
    MORV_ASSERT_TEXT(m_cluster_manager, "m_cluster_manager");
    return m_cluster_manager->as_area_cluster_manager();
}

void MORV_CLUSTER_RAM_LEGALIZER::reset()
{
    MORV_ENV* env = MORV_RAM_MAP_UTIL::get_instance()->get_api()->get_morv_env();
    // Sizes the records to the environment's largest atom id. Without an environment nothing is
    // sized here, and state_of grows the vector on demand.
    const int max_id = env ? env->get_max_atom_id() : -1;
    if (static_cast<int>(m_atom_states.size()) < max_id + 1) m_atom_states.resize(max_id + 1);
    // Stamping a new pass forgets every record at once.
    ++m_pass;
    // The count restarts with each pass, so it covers only walks made since the last reset.
    m_expected_input_increase = 0;
}

MORV_CLUSTER_RAM_LEGALIZER::ATOM_STATE& MORV_CLUSTER_RAM_LEGALIZER::state_of(CDB_ATOM_NODE* node)
{
    const size_t id = node->get_id();
    if (id >= m_atom_states.size()) m_atom_states.resize(id + 1);
    ATOM_STATE& state = m_atom_states[id];
    // A record stamped with an older pass reads as fresh: no visits, and both directions UNSEEN.
    // The returned reference lasts only until a later call grows the vector.
    if (state.m_pass != m_pass) state = ATOM_STATE{m_pass, 0, UNSEEN, UNSEEN};
    return state;
}

bool MORV_CLUSTER_RAM_LEGALIZER::is_input_legalizable(CDB_ATOM_OTERM* oterm) const
{
    // An oterm with no entry is legalizable; only an entry holding false refuses it.
    auto found = m_input_cache.find(oterm);
    return found == m_input_cache.end() || found->second;
}

bool MORV_CLUSTER_RAM_LEGALIZER::is_output_legalizable(CDB_ATOM_OTERM* oterm) const
{
    auto found = m_output_cache.find(oterm);
    return found == m_output_cache.end() || found->second;
}

// ---------------------------------------------------------------- walks

bool MORV_CLUSTER_RAM_LEGALIZER::can_legalize_input(MORV_CLUSTER* cluster, CDB_ATOM_OTERM* oterm, bool counting)
{
    MORV_ASSERT_TEXT(oterm, "oterm");
    // True when every backward path from the oterm through LUTs ends at a register or at a legal
    // input of the cluster. The walk adds nothing to the cluster; it refuses oterms where it fails
    // and counts new input registers.
    if (cluster) cluster->update_distances();
    return walk_backward(cluster, oterm, counting);
}

bool MORV_CLUSTER_RAM_LEGALIZER::walk_backward(MORV_CLUSTER* cluster, CDB_ATOM_OTERM* oterm, bool counting)
{
    ++m_walk_steps;
    // A refusal recorded earlier, in this pass or any before it, ends the walk at once.
    if (!is_input_legalizable(oterm)) return false;
    CDB_ATOM_NODE* node = oterm->get_my_node();
    if (!manager()->can_pack(node)) {
        refuse_input(oterm);
        return false;
    }
    MORV_RAM_MAP_UTIL* util = MORV_RAM_MAP_UTIL::get_instance();
    if (util->is_ff(node)) {
        ATOM_STATE& state = state_of(node);
        // Counted only on the first visit this pass, and only for a register outside the cluster.
        // Two members fed by one outside register add one input, not two.
        if (state.m_visits++ == 0 && cluster && !is_included(cluster, oterm)) ++m_expected_input_increase;
        return true;
    }
    if (!util->is_lut(node)) MSG_INTERNAL_ERROR::report("shouldn't be here", "MORV", __FILE__, __LINE__);
    const bool ok = walk_fanin_node(cluster, node, counting);
    // A failing LUT output is refused, so later walks reaching it stop at the check above.
    if (!ok) refuse_input(oterm);
    return ok;
}

bool MORV_CLUSTER_RAM_LEGALIZER::walk_fanin_node(MORV_CLUSTER* cluster, CDB_ATOM_NODE* node, bool counting)
{
    {
        ATOM_STATE& state = state_of(node);
        ++state.m_visits;
        // A node still open sits on a loop without a register.
        if (state.m_backward == OPEN || state.m_backward == FAILED) return false;
        // PASSED and FAILED results are reused for the rest of the pass, so each LUT is walked
        // backward at most once per pass.
        if (state.m_backward == PASSED) return true;
        state.m_backward = OPEN;
    }
    bool ok = true;
    for (auto it = node->begin_iterm(); ok && it != node->end_iterm(); ++it) {
        CDB_ATOM_OTERM* source = (*it)->get_source();
        if (!source) continue;
        // Unconnected inputs are skipped, and so are sources already legal inputs of the cluster,
        // which need no walk. The loop stops at the first failing source.
        const MORV_CLUSTER_NODE_INFO* info = info_of(cluster, source);
        if (info && info->is_legal_input()) continue;
        ok = walk_backward(cluster, source, counting);
    }
    state_of(node).m_backward = ok ? PASSED : FAILED;  // the walk may have grown the records
    return ok;
}

bool MORV_CLUSTER_RAM_LEGALIZER::propagate_output_arrivals(MORV_CLUSTER* cluster, CDB_ATOM_OTERM* oterm, bool counting)
{
    MORV_ASSERT_TEXT(oterm, "oterm");
    // Forward counterpart of can_legalize_input: true when every forward path through LUTs reaches
    // a register's data input or a member of the cluster.
    if (cluster) cluster->update_distances();
    return walk_forward(cluster, oterm, counting);
}

bool MORV_CLUSTER_RAM_LEGALIZER::walk_forward(MORV_CLUSTER* cluster, CDB_ATOM_OTERM* oterm, bool counting)
{
    ++m_walk_steps;
    if (!is_output_legalizable(oterm)) return false;
    // A register's output is a registered boundary of its own.
    if (MORV_RAM_MAP_UTIL::get_instance()->is_ff(oterm->get_my_node())) return true;
    bool ok = true;
    for (auto fanout = oterm->begin_iterm_fanout(); ok && fanout != oterm->end_iterm_fanout(); ++fanout)
        ok = walk_fanout_node(cluster, *fanout, counting);
    // Refused only after the whole fanout was tried, so one failing sink refuses the oterm.
    if (!ok) refuse_output(oterm);
    return ok;
}

bool MORV_CLUSTER_RAM_LEGALIZER::walk_fanout_node(MORV_CLUSTER* cluster, CDB_ATOM_ITERM* iterm, bool counting)
{
    ++m_walk_steps;
    CDB_ATOM_NODE* node = iterm->get_my_node();
    if (cluster) {
        CDB_ATOM_OTERM* member = nullptr;
        morv_ram_for_each_data_oterm(node, [&](CDB_ATOM_OTERM* o) { member = member ? member : o; });
        // A sink whose first data output is a member ends the path inside the cluster, whatever
        // kind of node it is.
        if (member && is_included(cluster, member)) return true;
    }
    if (!manager()->can_pack(node)) return false;
    MORV_RAM_MAP_UTIL* util = MORV_RAM_MAP_UTIL::get_instance();
    // A register reached through its data port is a registered boundary; reached through a control
    // port it is not.
    if (util->is_ff(node)) return !MORV_CLUSTER::is_register_control_port(node, iterm->get_any_usage_as());
    if (!util->is_lut(node)) MSG_INTERNAL_ERROR::report("shouldn't be here", "MORV", __FILE__, __LINE__);
    {
        ATOM_STATE& state = state_of(node);
        // Uses the same pass-long OPEN, PASSED and FAILED scheme as the backward walk, kept in its
        // own field so the two directions do not mix.
        if (state.m_forward == OPEN || state.m_forward == FAILED) return false;
        if (state.m_forward == PASSED) return true;
        state.m_forward = OPEN;
    }
    bool ok = true;
    // Every data output of the LUT must pass; after the first failure the remaining outputs are
    // not walked.
    morv_ram_for_each_data_oterm(node, [&](CDB_ATOM_OTERM* o) { ok = ok && walk_forward(cluster, o, counting); });
    state_of(node).m_forward = ok ? PASSED : FAILED;
    return ok;
}

// ---------------------------------------------------------------- legality

bool MORV_CLUSTER_RAM_LEGALIZER::is_legal(MORV_CLUSTER* cluster)
{
    // Checks four rules and reports every breach rather than stopping at the first: no loop
    // without a register, no unregistered true input, no unregistered true output among members,
    // and no unregistered feedback state.
    cluster->update_distances();
    bool legal = true;
    if (cluster->has_combinational_loop()) {
        MORV_DEBUG_STREAM::print(100, "Cluster has a loop without a register.");
        legal = false;
    }
    for (auto it = cluster->begin_inputs(); it != cluster->end_inputs(); ++it) {
        if (!is_illegal_true_input(cluster->get_node_info(*it))) continue;
        MORV_DEBUG_STREAM::print(100, "Input ID %d is not registered.", morv_oterm_atom_id(*it));
        legal = false;
    }
    for (auto it = cluster->begin_included(); it != cluster->end_included(); ++it) {
        const MORV_CLUSTER_NODE_INFO& info = cluster->get_node_info(*it);
        if (is_illegal_true_output(info)) {
            MORV_DEBUG_STREAM::print(100, "Output ID %d is not registered.", morv_oterm_atom_id(*it));
            legal = false;
        }
        if (info.is_feedback_register() && !info.is_registered_state()) {
            MORV_DEBUG_STREAM::print(100, "State ID %d is not registered.", morv_oterm_atom_id(*it));
            legal = false;
        }
    }
    // The cluster's address, cut to 32 bits, only tags the debug line.
    const unsigned address = static_cast<unsigned>(reinterpret_cast<uintptr_t>(cluster));
    MORV_DEBUG_STREAM::print(100, legal ? "Cluster %X is legal." : "Cluster %X is not legal.", address);
    return legal;
}

// ---------------------------------------------------------------- stepwise legalisation

// The pulls below go as deep as the logic they take in (a long register
// chain is pulled in one register at a time), so they keep their open steps
// on a stack of their own instead of the call stack. A step is entered,
// hands out the boundaries it must legalise first one at a time, and ends
// when the last of them is done or one of them failed; a failure ends every
// open step, innermost first.

// Every open step has walked the whole cluster again, so a pull this deep
// costs more than any RAM it could make: it fails like a cluster grown too
// big, the boundary where it stopped not refused.
bool MORV_CLUSTER_RAM_LEGALIZER::too_deep(const std::vector<PULL_STEP>& open) const
{
    // open holds the steps already entered, so the limit is checked before another step is pushed.
    if (static_cast<int>(open.size()) < m_max_pull_depth) return false;
    MORV_DEBUG_STREAM::print(100, "Legalization pulls in logic deeper than %d steps, giving up", m_max_pull_depth);
    return true;
}

bool MORV_CLUSTER_RAM_LEGALIZER::legalize_input(MORV_CLUSTER* cluster, CDB_ATOM_OTERM* oterm)
{
    MORV_ASSERT_TEXT(oterm, "oterm");
    std::vector<PULL_STEP> open;
    bool ok = enter_input(cluster, oterm, open);
    // Each iteration either enters the top step's next fan-in or closes the top step. Once ok is
    // false, no step asks for more: each is popped and refused in turn, innermost first. Example:
    // A is open, its fan-in B is entered, and B's fan-in C fails on entry; then B is popped and
    // refused, then A, and false is returned.
    while (!open.empty()) {
        PULL_STEP& step = open.back();
        CDB_ATOM_OTERM* next = ok ? next_input(cluster, step, ok) : nullptr;
        if (next) {
            // step is not used after this call, whose push_back may move the vector's elements.
            ok = enter_input(cluster, next, open);
            continue;
        }
        CDB_ATOM_OTERM* done = step.m_oterm;
        open.pop_back();
        if (!ok) fail_input(done);
    }
    return ok;
}

// False when the step failed on entry; true when it is done or left open.
bool MORV_CLUSTER_RAM_LEGALIZER::enter_input(MORV_CLUSTER* cluster, CDB_ATOM_OTERM* oterm, std::vector<PULL_STEP>& open)
{
    ++m_walk_steps;
    if (s_morv_ram_map_debug) MORV_DEBUG_STREAM::print(100, "Legalizing input %d", morv_oterm_atom_id(oterm));
    if (too_deep(open)) return input_failed(oterm);
    CDB_ATOM_NODE* node = oterm->get_my_node();
    if (!manager()->can_pack(node)) {
        refuse_input(oterm);
        return input_failed(oterm);
    }
    cluster->update_distances();
    const MORV_CLUSTER_NODE_INFO* info = info_of(cluster, oterm);
    // A non-member that feeds the cluster is added before its fan-in is listed. A member, or an
    // oterm with no record, only has its fan-in examined.
    if (info && !info->is_included() && info->get_buried_fanout_count() != 0) {
        MORV_ASSERT_TEXT(!info->is_legal_input(), "!node_info.is_legal_input()");
        if (!is_input_legalizable(oterm)) {
            if (s_morv_ram_map_debug)
                MORV_DEBUG_STREAM::print(100, "Cache says %d is not legalizable", morv_oterm_atom_id(oterm));
            return input_failed(oterm);
        }
        cluster->add_node(node);
        cluster->update_distances();
        // A cluster that merely grew too big says nothing about the boundary.
        if (!morv_fits_max_bits(manager(), cluster)) return input_failed(oterm);
    }
    PULL_STEP step{oterm, {}, 0};
    // The step's work list is the sources of the node's driven data inputs. A node with none is
    // refused, since no pull can go further back.
    morv_ram_for_each_driven_data_iterm(node,
                                        [&](CDB_ATOM_ITERM* iterm) { step.m_next.push_back(iterm->get_source()); });
    if (step.m_next.empty()) {
        refuse_input(oterm);
        return input_failed(oterm);
    }
    open.push_back(std::move(step));
    return true;
}

// The next fan-in of the step still to legalise, or null when none is left
// (ok false when one cannot be).
CDB_ATOM_OTERM* MORV_CLUSTER_RAM_LEGALIZER::next_input(MORV_CLUSTER* cluster, PULL_STEP& step, bool& ok)
{
    // m_at is kept in the step, so each fan-in is examined once even though legalize_input comes
    // back here after every nested step.
    while (step.m_at < step.m_next.size()) {
        CDB_ATOM_OTERM* source = step.m_next[step.m_at++];
        // Nested steps may have grown the cluster since the last look, so distances are brought up
        // to date before each source is judged.
        cluster->update_distances();
        const MORV_CLUSTER_NODE_INFO* info = info_of(cluster, source);
        if (!info || !is_illegal_true_input(*info)) continue;
        // Sources with no record, or already legal, are skipped. A still-illegal source that is
        // refused ends the step with ok false.
        if (is_input_legalizable(source)) return source;
        if (s_morv_ram_map_debug)
            MORV_DEBUG_STREAM::print(100, "Cache says %d (fanin of %d) is not legalizable", morv_oterm_atom_id(source),
                                     morv_oterm_atom_id(step.m_oterm));
        ok = false;
        return nullptr;
    }
    return nullptr;
}

// A step whose fan-in failed: what the netlist forbids is cached.
void MORV_CLUSTER_RAM_LEGALIZER::fail_input(CDB_ATOM_OTERM* oterm)
{
    refuse_input(oterm);
    input_failed(oterm);
}

bool MORV_CLUSTER_RAM_LEGALIZER::input_failed(CDB_ATOM_OTERM* oterm)
{
    if (s_morv_ram_map_debug) MORV_DEBUG_STREAM::print(100, "Input %d is not legalizable!", morv_oterm_atom_id(oterm));
    return false;
}

bool MORV_CLUSTER_RAM_LEGALIZER::legalize_output(MORV_CLUSTER* cluster, CDB_ATOM_OTERM* oterm)
{
    MORV_ASSERT_TEXT(oterm, "oterm");
    std::vector<PULL_STEP> open;
    // Runs the same loop as legalize_input. next_output never fails, so only a failed entry sets
    // ok false, and failed steps are reported, not refused.
    bool ok = enter_output(cluster, oterm, open);
    while (!open.empty()) {
        PULL_STEP& step = open.back();
        CDB_ATOM_OTERM* next = ok ? next_output(cluster, step) : nullptr;
        if (next) {
            ok = enter_output(cluster, next, open);
            continue;
        }
        CDB_ATOM_OTERM* done = step.m_oterm;
        open.pop_back();
        if (!ok) output_failed(done);
    }
    return ok;
}

bool MORV_CLUSTER_RAM_LEGALIZER::enter_output(MORV_CLUSTER* cluster, CDB_ATOM_OTERM* oterm,
                                              std::vector<PULL_STEP>& open)
{
    ++m_walk_steps;
    if (s_morv_ram_map_debug) MORV_DEBUG_STREAM::print(100, "Legalizing output %d", morv_oterm_atom_id(oterm));
    if (too_deep(open)) return output_failed(oterm);
    cluster->update_distances();
    const MORV_CLUSTER_NODE_INFO* info = info_of(cluster, oterm);
    PULL_STEP step{oterm, {}, 0};
    if (info && !info->is_included()) {
        // An input that cannot be registered behind it: register it ahead,
        // through the outputs of the members it feeds.
        for (auto fanout = oterm->begin_iterm_fanout(); fanout != oterm->end_iterm_fanout(); ++fanout)
            morv_ram_for_each_data_oterm((*fanout)->get_my_node(), [&](CDB_ATOM_OTERM* o) {
                const MORV_CLUSTER_NODE_INFO* sink = info_of(cluster, o);
                if (sink && is_illegal_true_output(*sink)) step.m_next.push_back(o);
            });
        // Nothing is added for this step. Its work list holds the illegal outputs of the members
        // it feeds, each then entered as an output step.
        open.push_back(std::move(step));
        return true;
    }
    // A member, or an oterm with no record, that is already legal needs no step and counts as
    // done.
    if (!info || !is_illegal_true_output(*info)) return true;
    if (!is_output_legalizable(oterm)) {
        if (s_morv_ram_map_debug)
            MORV_DEBUG_STREAM::print(100, "Cache says %d is not legalizable", morv_oterm_atom_id(oterm));
        return output_failed(oterm);
    }
    std::vector<CDB_ATOM_NODE*> added;
    // add_fanouts refuses the oterm itself when a sink cannot join; running out of size does not
    // refuse it.
    if (!add_fanouts(cluster, oterm, added)) return output_failed(oterm);
    for (CDB_ATOM_NODE* next : added) {
        MORV_ASSERT_TEXT(manager()->can_pack(next), "m_cluster_manager->can_pack(next_node)");
        morv_ram_for_each_data_oterm(next, [&](CDB_ATOM_OTERM* o) { step.m_next.push_back(o); });
    }
    // Marks the work list as members, which next_output asserts.
    step.m_members = true;
    open.push_back(std::move(step));
    return true;
}

// The next output of the step still illegal, or null when none is left.
CDB_ATOM_OTERM* MORV_CLUSTER_RAM_LEGALIZER::next_output(MORV_CLUSTER* cluster, PULL_STEP& step)
{
    while (step.m_at < step.m_next.size()) {
        CDB_ATOM_OTERM* o = step.m_next[step.m_at++];
        cluster->update_distances();
        const MORV_CLUSTER_NODE_INFO& info = cluster->get_node_info(o);
        if (step.m_members) MORV_ASSERT_TEXT(info.is_included(), "node_info.is_included()");
        if (is_illegal_true_output(info)) return o;
    }
    return nullptr;
}

bool MORV_CLUSTER_RAM_LEGALIZER::output_failed(CDB_ATOM_OTERM* oterm)
{
    if (s_morv_ram_map_debug) MORV_DEBUG_STREAM::print(100, "Output %d is not legalizable!", morv_oterm_atom_id(oterm));
    return false;
}

// The sinks of the oterm outside the cluster join it; a sink that cannot
// join refuses the oterm as an output boundary.
bool MORV_CLUSTER_RAM_LEGALIZER::add_fanouts(MORV_CLUSTER* cluster, CDB_ATOM_OTERM* oterm,
                                             std::vector<CDB_ATOM_NODE*>& added)
{
    // Every sink is checked before any is added, so a refusal leaves the cluster unchanged.
    MORV_RAM_MAP_UTIL* util = MORV_RAM_MAP_UTIL::get_instance();
    std::vector<CDB_ATOM_NODE*> sinks;
    for (auto fanout = oterm->begin_iterm_fanout(); fanout != oterm->end_iterm_fanout(); ++fanout) {
        CDB_ATOM_NODE* next = (*fanout)->get_my_node();
        CDB_ATOM_OTERM* member = nullptr;
        morv_ram_for_each_data_oterm(next, [&](CDB_ATOM_OTERM* o) { member = member ? member : o; });
        if (member && is_included(cluster, member)) continue;
        // A sink joins when it can be packed and is not a register reached through a control port.
        // A LUT sink with any refused data output refuses the oterm as well.
        const bool joins =
            manager()->can_pack(next) &&
            !(util->is_ff(next) && MORV_CLUSTER::is_register_control_port(next, (*fanout)->get_any_usage_as()));
        bool refused = false;
        if (joins && util->is_lut(next))
            morv_ram_for_each_data_oterm(next,
                                         [&](CDB_ATOM_OTERM* o) { refused = refused || !is_output_legalizable(o); });
        if (!joins || refused) {
            if (refused && s_morv_ram_map_debug)
                MORV_DEBUG_STREAM::print(100, "Cache says %d (fanout of %d) is not legalizable",
                                         static_cast<int>(next->get_id()), morv_oterm_atom_id(oterm));
            refuse_output(oterm);
            return false;
        }
        // A node reached through several fanout terms is added once.
        if (std::find(sinks.begin(), sinks.end(), next) == sinks.end()) sinks.push_back(next);
    }
    for (CDB_ATOM_NODE* next : sinks) {
        cluster->add_node(next);
        cluster->update_distances();
        added.push_back(next);
        // Adding stops at the first sink that makes the cluster too big. The nodes added so far
        // stay in the cluster and in added, and no refusal is recorded.
        if (!morv_fits_max_bits(manager(), cluster)) return false;
    }
    return true;
}

bool MORV_CLUSTER_RAM_LEGALIZER::register_states(MORV_CLUSTER* cluster)
{
    cluster->update_distances();
    // Collected first, because legalize_input changes the member list being iterated.
    std::vector<CDB_ATOM_OTERM*> states;
    for (auto it = cluster->begin_included(); it != cluster->end_included(); ++it) {
        const MORV_CLUSTER_NODE_INFO& info = cluster->get_node_info(*it);
        if (!info.is_feedback_register() || info.is_registered_state()) continue;
        MORV_DEBUG_STREAM::print(100, "State ID %d is not registered -- must register.", morv_oterm_atom_id(*it));
        states.push_back(*it);
    }
    for (CDB_ATOM_OTERM* state : states)
        if (!legalize_input(cluster, state) || !morv_fits_max_bits(manager(), cluster)) return false;
    return true;
}

// ---------------------------------------------------------------- forced legalisation

int MORV_CLUSTER_RAM_LEGALIZER::expected_input_increase(MORV_CLUSTER* cluster)
{
    // One reset covers all the walks, so a register reached from several illegal inputs counts
    // once. -1 means some input cannot be registered at all.
    reset();
    for (CDB_ATOM_OTERM* input : illegal_boundary(cluster, true))
        if (!can_legalize_input(cluster, input, true)) return -1;
    return m_expected_input_increase;
}

bool MORV_CLUSTER_RAM_LEGALIZER::forced_input_fits(MORV_CLUSTER* cluster, int increase)
{
    MORV_CLUSTER_COST_BY_SIZE cost;
    const auto token = cost.compute_size(cluster);
    const int inputs = token->m_inputs + increase;
    // Fits when the input count after growth stays below s_MAX_INPUTS and the outputs times two to
    // the power of the inputs stays below s_MAX_FORCED_BITS. The shift is done in 64 bits.
    // Example: 4 outputs with 10 inputs give 4096 bits.
    if (inputs < s_MAX_INPUTS && (static_cast<int64_t>(token->m_outputs) << inputs) < s_MAX_FORCED_BITS) return true;
    MORV_DEBUG_STREAM::print(100, "Won't fit into 4 KALBs, setting to illegal");
    return false;
}

// Inputs no walk can register are registered ahead, through the outputs.
// Answers -1 when the cluster outgrew its limits, else whether it changed.
int MORV_CLUSTER_RAM_LEGALIZER::core_inputs(MORV_CLUSTER* cluster, bool& changed)
{
    // Two phases. First, every illegal input that no backward walk can register is refused and
    // recorded, with the cluster untouched. Then legalize_output is run from each recorded input
    // still illegal; its result is not checked, and growth is judged by membership size instead.
    reset();
    std::vector<CDB_ATOM_OTERM*> recorded;
    cluster->update_distances();
    bool any_input = false;
    for (auto it = cluster->begin_inputs(); it != cluster->end_inputs(); ++it)
        any_input = any_input || cluster->get_node_info(*it).is_true_input();
    // A cluster with no true input at all answers -1, the same as one that outgrew its limits.
    if (!any_input) return -1;
    for (CDB_ATOM_OTERM* input : illegal_boundary(cluster, true)) {
        if (is_input_legalizable(input) && can_legalize_input(cluster, input, true)) continue;
        recorded.push_back(input);
        refuse_input(input);
    }
    for (CDB_ATOM_OTERM* input : recorded) {
        cluster->update_distances();
        // Earlier pulls in this loop may have made the input legal or dropped its record, so each
        // is checked again.
        if (!cluster->has_node_info(input) || !is_illegal_true_input(cluster->get_node_info(input))) continue;
        MORV_DEBUG_STREAM::print(100, "Input ID %d CANNOT be legalized. Forcing legalization of output.",
                                 morv_oterm_atom_id(input));
        const int before = membership_size(cluster);
        legalize_output(cluster, input);
        changed = changed || membership_size(cluster) != before;
        if (!morv_fits_max_bits(manager(), cluster)) return -1;
    }
    return 0;
}

bool MORV_CLUSTER_RAM_LEGALIZER::core_outputs(MORV_CLUSTER* cluster, bool& changed)
{
    MORV_RAM_MAP_UTIL* util = MORV_RAM_MAP_UTIL::get_instance();
    std::vector<CDB_ATOM_OTERM*> recorded;
    reset();
    for (CDB_ATOM_OTERM* output : illegal_boundary(cluster, false)) {
        // Mirror of core_inputs: outputs no forward walk can register are refused, then each
        // still-illegal output that is not a register is pulled backward instead.
        if (is_output_legalizable(output) && propagate_output_arrivals(cluster, output, true)) continue;
        recorded.push_back(output);
        refuse_output(output);
    }
    for (CDB_ATOM_OTERM* output : recorded) {
        cluster->update_distances();
        if (!cluster->has_node_info(output) || !is_illegal_true_output(cluster->get_node_info(output)) ||
            util->is_ff(output->get_my_node()))
            continue;
        MORV_DEBUG_STREAM::print(100, "Output ID %d CANNOT be legalized. Forcing legalization of input.",
                                 morv_oterm_atom_id(output));
        // A fresh pass per output, so m_expected_input_increase counts only this output's new
        // inputs before forced_input_fits judges the growth.
        reset();
        if (!can_legalize_input(cluster, output, true)) return false;
        if (s_morv_ram_map_debug)
            MORV_DEBUG_STREAM::print(100, "Expected input increase is %d", m_expected_input_increase);
        if (!forced_input_fits(cluster, m_expected_input_increase)) return false;
        const int before = membership_size(cluster);
        legalize_input(cluster, output);
        changed = changed || membership_size(cluster) != before;
    }
    return true;
}

bool MORV_CLUSTER_RAM_LEGALIZER::core_legalize(MORV_CLUSTER* cluster)
{
    // Every pass that goes on has grown the cluster, so the loop ends.
    for (;;) {
        bool changed = false;
        // Only the two core phases set changed; growth from register_states alone does not cause a
        // repeat.
        if (core_inputs(cluster, changed) < 0) return false;
        if (!core_outputs(cluster, changed)) return false;
        if (!register_states(cluster)) return false;
        if (changed) continue;
        // Once nothing changed comes the final check: the growth the remaining illegal inputs need
        // must fit, and every illegal output must reach registers going forward.
        const int increase = expected_input_increase(cluster);
        if (increase < 0) return false;
        if (increase > 0 && !forced_input_fits(cluster, increase)) return false;
        reset();
        for (CDB_ATOM_OTERM* output : illegal_boundary(cluster, false))
            if (!propagate_output_arrivals(cluster, output, true)) return false;
        return true;
    }
}

bool MORV_CLUSTER_RAM_LEGALIZER::legalize_all(MORV_CLUSTER* cluster, bool inputs)
{
    for (;;) {
        // Only the first pending boundary is pulled per round. The list is taken again afterwards,
        // because the pull can change the other boundaries.
        const std::vector<CDB_ATOM_OTERM*> pending = illegal_boundary(cluster, inputs);
        if (pending.empty()) return true;
        CDB_ATOM_OTERM* first = pending.front();
        if (!(inputs ? legalize_input(cluster, first) : legalize_output(cluster, first))) return false;
        if (!morv_fits_max_bits(manager(), cluster)) return false;
        cluster->update_distances();
        // A step that left its boundary as it was would repeat for ever.
        if (cluster->has_node_info(first)) {
            const MORV_CLUSTER_NODE_INFO& info = cluster->get_node_info(first);
            if (inputs ? is_illegal_true_input(info) : is_illegal_true_output(info)) return false;
        }
    }
}

bool MORV_CLUSTER_RAM_LEGALIZER::legalize(MORV_CLUSTER* cluster)
{
    if (is_legal(cluster)) return true;
    MORV_DEBUG_STREAM::print(100, "Starting forced legalization...");
    const bool core = core_legalize(cluster);
    if (!core) MORV_DEBUG_STREAM::print(100, "Cluster CANNOT be legalized. Give up!");
    MORV_DEBUG_STREAM::print(100, "Done forced legalization.");
    if (!core) {
        // Even when core legalisation fails, unregistered states are still pulled in before false
        // is returned.
        register_states(cluster);
        return false;
    }
    // Membership after core legalisation. If pulling every input fails, it is given to
    // pop_to_stack before every output is tried instead.
    const MORV_OTERM_SET membership = cluster->get_added_oterms();
    MORV_DEBUG_STREAM::print(100, "Legalizing all inputs...");
    bool legal = legalize_all(cluster, true) && is_legal(cluster);
    if (!legal) {
        cluster->pop_to_stack(membership);
        MORV_DEBUG_STREAM::print(100, "Legalizing all outputs...");
        legal = legalize_all(cluster, false) && is_legal(cluster);
    }
    MORV_DEBUG_STREAM::print(100, "Done final legalization.");
    return legal;
}

// ---------------------------------------------------------------- register signatures

uint64_t MORV_CLUSTER_RAM_LEGALIZER::register_signature(CDB_ATOM_NODE* node)
{
    // Backward signature: the bits of the registers reachable through fan-in LUTs.
    return signature(node, false);
}

uint64_t MORV_CLUSTER_RAM_LEGALIZER::fanout_register_signature(CDB_ATOM_NODE* node)
{
    // Forward signature: the bits of the registers reachable through fanout LUTs.
    return signature(node, true);
}

uint64_t MORV_CLUSTER_RAM_LEGALIZER::signature(CDB_ATOM_NODE* node, bool fanout)
{
    MORV_ASSERT_TEXT(node, "node");
    ++m_walk_steps;
    const int id = static_cast<int>(node->get_id());
    auto found = m_register_signatures.find(id);
    // Results are kept by atom id, for both directions alike, until pre_cache clears the map.
    if (found != m_register_signatures.end()) return found->second;
    MORV_RAM_MAP_UTIL* util = MORV_RAM_MAP_UTIL::get_instance();
    // A register sets one bit, its id modulo 64. Ids 6 and 70 share bit 6, so a popcount can count
    // fewer bits than there are distinct registers.
    if (util->is_ff(node)) return m_register_signatures[id] = uint64_t{1} << (id % 64);
    // Any node that is neither a register nor a LUT counts as reaching all 64 bits.
    if (!util->is_lut(node)) return m_register_signatures[id] = ~uint64_t{0};
    // Met again before it is done, the node sits on a loop without a
    // register: every bit, so that no boundary is taken there.
    m_register_signatures[id] = ~uint64_t{0};
    uint64_t mask = 0;
    if (fanout) {
        morv_ram_for_each_data_oterm(node, [&](CDB_ATOM_OTERM* o) {
            for (auto it = o->begin_iterm_fanout(); it != o->end_iterm_fanout(); ++it)
                mask |= signature((*it)->get_my_node(), true);
        });
    } else {
        for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
            CDB_ATOM_OTERM* source = (*it)->get_source();
            // Going backward, a source counts only when it has fanout and the input it drives is
            // used.
            if (source && source->has_fanout() && (*it)->get_usage_count() > 0)
                mask |= signature(source->get_my_node(), false);
        }
    }
    return m_register_signatures[id] = mask;
}

// ---------------------------------------------------------------- caches

void MORV_CLUSTER_RAM_LEGALIZER::pre_cache(const MORV_REGISTER_TYPE& register_type, CDB_ATOM_NETLIST* netlist)
{
    MORV_ASSERT(netlist);
    MORV_RAM_MAP_UTIL* util = MORV_RAM_MAP_UTIL::get_instance();
    // Registers of a type other than the RAM's serve as neither boundary, so their outputs are
    // refused both ways up front.
    for (CDB_ATOM_NODE* node : *netlist) {
        if (!util->is_ff(node) || MORV_REGISTER_TYPE(node) == register_type) continue;
        CDB_ATOM_OTERM* out = node->get_output_term_by_type(DB_REG_OUT);
        if (!out) continue;
        refuse_input(out);
        refuse_output(out);
    }
    // Two passes, inputs then outputs. Each walks every data output of the netlist with no
    // cluster, which refuses whatever cannot reach registers at all.
    for (const bool output : {false, true}) {
        MORV_DEBUG_STREAM::print(100, output ? "Pre-caching output legalizers" : "Pre-caching input legalizers");
        reset();
        for (CDB_ATOM_NODE* node : *netlist)
            morv_ram_for_each_data_oterm(node, [&](CDB_ATOM_OTERM* o) {
                output ? propagate_output_arrivals(nullptr, o, false) : can_legalize_input(nullptr, o, false);
            });
        // Then each LUT output still allowed is refused when its signature reaches more than
        // s_MAX_SIGNATURE_BITS register bits.
        for (CDB_ATOM_NODE* node : *netlist) {
            if (!util->is_lut(node)) continue;
            morv_ram_for_each_data_oterm(node, [&](CDB_ATOM_OTERM* o) {
                if (!(output ? is_output_legalizable(o) : is_input_legalizable(o))) return;
                const uint64_t reached = output ? fanout_register_signature(node) : register_signature(node);
                if (std::popcount(reached) <= s_MAX_SIGNATURE_BITS) return;
                output ? refuse_output(o) : refuse_input(o);
            });
        }
        // Cleared between passes because the map is keyed by id alone and would otherwise hand
        // backward results to forward queries.
        m_register_signatures.clear();
    }
}

void MORV_CLUSTER_RAM_LEGALIZER::invalidate_side(MORV_CLUSTER* cluster, const std::vector<CDB_ATOM_OTERM*>& work,
                                                 bool output, std::vector<CDB_ATOM_OTERM*>& next)
{
    std::vector<CDB_ATOM_OTERM*> queued;
    for (CDB_ATOM_OTERM* o : work) {
        if (s_morv_ram_map_debug)
            MORV_DEBUG_STREAM::print(100, output ? "processing (output) %d" : "processing (input) %d",
                                     morv_oterm_atom_id(o));
        // Only oterms not yet refused are walked again. They are checked before reset starts the
        // new pass.
        if (output ? is_output_legalizable(o) : is_input_legalizable(o)) queued.push_back(o);
    }
    reset();
    for (CDB_ATOM_OTERM* o : queued) {
        const bool allowed =
            output ? propagate_output_arrivals(cluster, o, true) : can_legalize_input(cluster, o, true);
        // A failing walk has refused the oterm or stopped on an older refusal. Either way, the
        // oterms whose own walks run through it are queued.
        if (allowed) continue;
        if (s_morv_ram_map_debug)
            MORV_DEBUG_STREAM::print(
                100, output ? "invalidate %d (output), do it recursively" : "invalidate %d (input), do it recursively",
                morv_oterm_atom_id(o));
        CDB_ATOM_NODE* node = o->get_my_node();
        // Output walks go forward, so the fan-in sources of the failing node are the ones whose
        // walks pass through it.
        if (output) {
            morv_ram_for_each_driven_data_iterm(node,
                                                [&](CDB_ATOM_ITERM* iterm) { next.push_back(iterm->get_source()); });
            continue;
        }
        // Input walks go backward, so the data outputs of the nodes it feeds are the ones whose
        // walks pass through it.
        for (auto it = o->begin_iterm_fanout(); it != o->end_iterm_fanout(); ++it)
            morv_ram_for_each_data_oterm((*it)->get_my_node(), [&](CDB_ATOM_OTERM* sink) { next.push_back(sink); });
    }
}

void MORV_CLUSTER_RAM_LEGALIZER::invalidate(MORV_CLUSTER* cluster)
{
    cluster->update_distances();
    std::vector<CDB_ATOM_OTERM*> work;
    // The first round starts from every member of the cluster.
    for (auto it = cluster->begin_included(); it != cluster->end_included(); ++it) work.push_back(*it);
    // Only the neighbours of a fresh refusal are looked at again, and each
    // oterm is refused at most once (a refusal is never taken back): the
    // loop ends.
    while (!work.empty()) {
        std::vector<CDB_ATOM_OTERM*> next;
        invalidate_side(cluster, work, true, next);
        invalidate_side(cluster, work, false, next);
        // Sorted by DETERMINISTIC_LESS and deduplicated, so the next round sees each oterm once
        // and in a reproducible order.
        std::sort(next.begin(), next.end(), DETERMINISTIC_LESS<CDB_ATOM_OTERM*>());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        work.swap(next);
    }
    // A final reset, so later walks do not reuse this round's records.
    reset();
}
