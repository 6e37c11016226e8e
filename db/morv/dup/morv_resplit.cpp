// Fanout resplitting: the object, what both passes share and the inter-LAB
// pass, which hands each sink of a critical group to its nearest copy.

#include "morv/dup/morv_resplit.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cdb/cdb_atom_netlist.h"
#include "cfg/cfg.h"
#include "cfg/cfg_known_keys.h"
#include "msg/msg.h"
#include "tdc/tdc_accessories.h"

#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_expert.h"
#include "morv/core/morv_msgs.h"
#include "morv/log/morv_log.h"
#include "morv/netlist/morv_atom_query.h"
#include "morv/netlist/morv_cdb_interface.h"
#include "morv/netlist/morv_net_util.h"
#include "morv/timing/morv_timing.h"

namespace {

// Config key read by read_cutoff: its value is a slack-ratio cutoff that can stop the inter-LAB
// pass in the LATE flow.
const char* const k_resplit_cutoff_switch = "fsyn_cutoff_resplit_msr";
// When this switch is on, is_admitted lets two register copies trade sinks without comparing their
// timing constraints.
const char* const k_bypass_switch = "fsyn_resplit_bypass_constraint_check";

bool is_register_output(const CDB_ATOM_OTERM* oterm)
{
    return oterm->is_used_as(DB_REG_OUT);
}

}  // namespace

// Sinks are ordered lowest slack ratio first, so the most critical sinks come first. The term
// order breaks ties, so two sinks with equal ratios are both kept in the set rather than merged as
// equal.
bool MORV_RESPLIT_SINK_LESS::operator()(const MORV_RESPLIT_SINK& a, const MORV_RESPLIT_SINK& b) const
{
    if (a.slack_ratio != b.slack_ratio) return a.slack_ratio < b.slack_ratio;
    return DETERMINISTIC_LESS<CDB_ATOM_ITERM*>()(a.iterm, b.iterm);
}

MORV_RESPLIT::MORV_RESPLIT(MORV_API* api, const MORV_PARAMETER_MAP* params) : MORV_ALGORITHM_BASE(api, params)
{
    MORV_DEBUG_STREAM::print(100, "MORV_RESPLIT Created.");
    m_fsyn_net_util = m_fsyn_api->peek_fsyn_net_util();
    MORV_ASSERT_TEXT(m_fsyn_net_util, "m_net_util");
    // Aggressive mode is on when the AGG parameter is present and not empty. In that mode every
    // sink of a critical group goes to the group's representative instead of to its nearest copy.
    m_aggressive = params != nullptr && !get_algorithm_param(*params, "AGG").empty();
    MORV_DEBUG_STREAM::print(100, "aggressive: %d", m_aggressive ? 1 : 0);
    m_bypass_constraint_check = cfg_is_on(k_bypass_switch);
    m_xicp_modify_dest_node_on_modify_edge = true;
}

MORV_RESPLIT::~MORV_RESPLIT()
{
    MORV_DEBUG_STREAM::print(100, "MORV_RESPLIT Destroyed");
}

// With the default single pass, do_iter only ever runs pass 0, the inter-LAB split.
void MORV_RESPLIT::set_default_algorithm_parameters(int& num_passes, int& icp_at_end, double& fom_to_accept,
                                                    int& restore_netlist)
{
    if (num_passes == s_UNSET_INT) num_passes = 1;
    if (icp_at_end == s_UNSET_INT) icp_at_end = 0;
    if (fom_to_accept == s_UNSET_DOUBLE) fom_to_accept = 0.0;
    if (restore_netlist == s_UNSET_INT) restore_netlist = 1;
}

void MORV_RESPLIT::set_default_pass_parameters(int pass, int& num_iters, int& hill_climb_iters)
{
    // do_iter reads the pass number stored here to choose which split to run.
    m_pass = pass;
    if (num_iters == s_UNSET_INT) num_iters = 10;
    if (hill_climb_iters == s_UNSET_INT) hill_climb_iters = num_iters;
    if (m_slack_ratio_threshold == s_UNSET_DOUBLE) m_slack_ratio_threshold = 0.125;
}

// Returns the number of sinks reconnected. Pass 0 splits across LABs, pass 1 splits within LABs
// and then zeroes the effort, and any other pass does nothing.
int MORV_RESPLIT::do_iter()
{
    if (m_pass == 0) return interlab_split();
    if (m_pass != 1) return 0;
    const int moved = intralab_split();
    m_effort = 0.0f;
    return moved;
}

// ---------------------------------------------------------------- shared

void MORV_RESPLIT::find_groups(std::vector<MORV_OTERM_SET>* groups) const
{
    // Each set is extracted from the set of sets and moved into the vector, so `all` ends empty
    // and the groups keep its order.
    MORV_OTERM_SET_SET all;
    m_fsyn_net_util->find_equivalent_oterms(&all, false);
    while (!all.empty()) groups->push_back(std::move(all.extract(all.begin()).value()));
}

// A value that is not a number would silently read as 0 and switch the
// pass off in the LATE flow: it is the user's error, reported once.
bool MORV_RESPLIT::read_cutoff(double* cutoff)
{
    *cutoff = s_DEFAULT_CUTOFF;
    // A missing or empty value keeps s_DEFAULT_CUTOFF and succeeds.
    const char* text = cfg_get_value(k_resplit_cutoff_switch);
    if (text == nullptr || *text == '\0') return true;
    const CFG_KNOWN_KEY* key = cfg_find_known_key(k_resplit_cutoff_switch);
    MORV_ASSERT_TEXT(key, "cfg_find_known_key(fsyn_cutoff_resplit_msr)");
    // cfg_check_value returns an empty string for acceptable text; otherwise it returns the fault
    // text, which goes into the message.
    const std::string fault = cfg_check_value(*key, text);
    if (fault.empty()) {
        *cutoff = std::atof(text);
        return true;
    }
    // The error is posted at most once per object, even though every inter-LAB iteration reads the
    // switch again.
    if (!m_cutoff_error_reported) {
        m_cutoff_error_reported = true;
        MSG_E* msg = new MSG_E();
        msg->fill_args("Developer switch %1!s! %2!s!; RESPLIT reconnects no fanout./EMORV_FSYN_RESPLIT_BAD_CUTOFF",
                       k_resplit_cutoff_switch, fault);
        morv_send_msg(msg);
    }
    // Returning false makes passes_cutoff fail, so the iteration reconnects nothing.
    return false;
}

bool MORV_RESPLIT::passes_cutoff(const std::vector<MORV_OTERM_SET>& groups)
{
    // The pass is skipped only in the LATE flow, and only when even the worst sink is above the
    // cutoff. The minimum starts at 1.0, so groups with no sinks give 1.0. Example: with a cutoff
    // of 0.3, a minimum of 0.5 skips the pass, and a minimum of 0.2 runs it.
    double cutoff = s_DEFAULT_CUTOFF;
    if (!read_cutoff(&cutoff)) return false;
    MORV_TIMING* timing = m_fsyn_api->get_fsyn_timing();
    double minimum = 1.0;
    for (const MORV_OTERM_SET& group : groups)
        for (CDB_ATOM_OTERM* member : group)
            for (auto it = member->begin_iterm_fanout(); it != member->end_iterm_fanout(); ++it)
                minimum = std::min(minimum, timing->get_slack_ratio(*it));
    MORV_DEBUG_STREAM::print(1, "RESPLIT CUTOFF: minimum slack ratio is %f", minimum);
    const MORV_EXPERT* expert = m_fsyn_api->get_fsyn_expert();
    if (minimum > cutoff && expert != nullptr && expert->is_fsyn_running(LATE_FSYN_FLOW)) {
        MORV_DEBUG_STREAM::print(1, "RESPLIT CUTOFF: Will not execute (exceeds minimum slack ratio of %f)", cutoff);
        return false;
    }
    return true;
}

// Before placement nothing has a LAB yet: every node counts as one place.
void MORV_RESPLIT::location_of(CDB_ATOM_NODE* node, int* x, int* y)
{
    // Before placement every node reads as (0, 0). As a result nearest_member finds distance 0 to
    // every site and picks the first one.
    const MORV_EXPERT* expert = m_fsyn_api->get_fsyn_expert();
    if (expert != nullptr && expert->is_fsyn_running_pre_placement_fsyn()) {
        *x = *y = 0;
        return;
    }
    m_fsyn_api->get_block_location(node, x, y);
}

MORV_RESPLIT_SINK MORV_RESPLIT::rate_sink(CDB_ATOM_ITERM* iterm)
{
    MORV_TIMING* timing = m_fsyn_api->get_fsyn_timing();
    MORV_RESPLIT_SINK sink;
    sink.iterm = iterm;
    sink.slack = timing->get_slack(iterm);
    sink.slack_ratio = timing->get_slack_ratio(iterm);
    location_of(iterm->get_my_node(), &sink.x, &sink.y);
    return sink;
}

bool MORV_RESPLIT::is_critical(const MORV_RESPLIT_SINK& sink) const
{
    // The subtraction is done in long long so that a slack near the int limits cannot overflow.
    // m_guardband must already be set by interlab_split. Example: slack 50 ps with a 100 ps
    // guardband gives -50, so the sink is critical.
    return static_cast<long long>(sink.slack) - m_guardband < 0;
}

// Carry and cascade chains fix where their cells sit relative to each
// other: such a sink stays on the copy it reads.
bool MORV_RESPLIT::is_chain_sink(CDB_ATOM_ITERM* iterm) const
{
    CDB_ATOM_NODE* node = iterm->get_my_node();
    return m_fsyn_net_util->is_lcell(node) && m_fsyn_net_util->is_lcell_in_a_chain(node);
}

// Two register copies may be constrained differently (a timing assignment
// on one name): handing sinks between them would change what is checked.
bool MORV_RESPLIT::is_admitted(CDB_ATOM_OTERM* representative, CDB_ATOM_OTERM* member, bool interlab) const
{
    // A member is admitted if it is the representative, or if either of the two is not a register
    // output. Two registers are admitted only if both have fanout and their timing is equal. The
    // inter-LAB pass asks the API to compare them; the intra-LAB pass asks the timing accessories.
    if (member == representative || !is_register_output(representative) || !is_register_output(member)) return true;
    if (!morv_oterm_has_fanout(representative) || !morv_oterm_has_fanout(member)) return false;
    if (m_bypass_constraint_check) return true;
    if (interlab) return m_fsyn_api->compare_oterms_for_timing(representative, member) == MORV_API::s_TIMING_EQUIVALENT;
    return tdc_get_accessories()->are_oterms_timing_equivalent(representative, member);
}

bool MORV_RESPLIT::reconnect(CDB_ATOM_ITERM* iterm, CDB_ATOM_OTERM* target)
{
    MORV_ASSERT_TEXT(iterm && target, "iterm && target_oterm");
    // A sink that already reads the target is not counted as moved.
    if (iterm->get_source() == target) return false;
    MORV_CDB_INTERFACE* cdb = m_fsyn_api->get_fsyn_cdb_interface();
    MORV_LOG* log = cdb != nullptr && cdb->is_logging() ? cdb->get_fsyn_log() : nullptr;
    // The sink's inversion and delay settings belong to the connection and
    // go with it to the new driver.
    MORV_ITERM_PROPERTIES properties;
    m_fsyn_net_util->save_iterm_properties(iterm, &properties);
    // The old driver's node is taken before the disconnect, because afterwards the sink has no
    // source.
    CDB_ATOM_NODE* member = iterm->get_source() != nullptr ? iterm->get_source()->get_my_node() : nullptr;
    // The two modify_edge calls bracket the edit: true before the sink leaves its driver, false
    // once it is on the target.
    m_fsyn_api->modify_edge(iterm, true);
    // A disconnection is logged only for a sink that was connected. The connection to the target
    // is always logged.
    if (log != nullptr && iterm->is_connected()) log->log_disconnection(iterm);
    iterm->disconnect_from_source(CDB_NET_ITERM::UNCONNECTED);
    if (log != nullptr) log->log_connection(target, iterm);
    target->insert_fanout(iterm);
    m_fsyn_net_util->restore_iterm_properties(properties, iterm);
    m_fsyn_api->modify_edge(iterm, false);
    CDB_ATOM_NODE* sink_node = iterm->get_my_node();
    CDB_ATOM_NODE* target_node = target->get_my_node();
    m_fsyn_api->modify_node(sink_node);
    m_fsyn_api->modify_node(target_node);
    // When both the sink and the target are flip-flops, the API is also told to merge the two
    // nodes.
    if (m_fsyn_net_util->is_ff(sink_node) && m_fsyn_net_util->is_ff(target_node))
        m_fsyn_api->merge_nodes(target_node, sink_node);
    // The target computes what the member did: the sink read the member's
    // logic there and now reads it from the target, keeping its own.
    if (member != nullptr && member != target_node) m_fsyn_api->note_logic_taken(target_node, member);
    m_fsyn_api->debug_checkpoint(__FILE__, __LINE__);
    return true;
}

// ---------------------------------------------------------------- inter-LAB

int MORV_RESPLIT::interlab_split()
{
    std::vector<MORV_OTERM_SET> groups;
    find_groups(&groups);
    MORV_DEBUG_STREAM::print(1, "<<< RESPLIT performing interlab fanout splitting! >>>");
    MORV_DEBUG_STREAM::print(100, "DUP_SETS: %d", static_cast<int>(groups.size()));
    if (!passes_cutoff(groups)) return 0;
    // The guardband is read once per iteration, before any group is rated, because is_critical
    // depends on it.
    m_guardband = m_fsyn_api->get_fsyn_timing()->get_guardband_slack();
    int moved = 0;
    for (const MORV_OTERM_SET& group : groups) moved += interlab_group(group);
    return moved;
}

int MORV_RESPLIT::interlab_group(const MORV_OTERM_SET& group)
{
    // The first member in set order is the representative: admission is checked against it, and
    // aggressive mode sends every sink to it.
    CDB_ATOM_OTERM* representative = *group.begin();
    MORV_DEBUG_STREAM::print(100, "DUP_SET %s", MORV_NET_UTIL::get_hpath_name(representative).c_str());
    MORV_RESPLIT_SINK_SET sinks;
    bool critical = false;
    for (CDB_ATOM_OTERM* member : group) {
        if (!is_admitted(representative, member, true)) continue;
        int x = -1, y = -1;
        location_of(member->get_my_node(), &x, &y);
        MORV_DEBUG_STREAM::print(100, "        (%d, %d) - %s", x, y, MORV_NET_UTIL::get_hpath_name(member).c_str());
        for (auto it = member->begin_iterm_fanout(); it != member->end_iterm_fanout(); ++it) {
            const MORV_RESPLIT_SINK sink = rate_sink(*it);
            // Criticality is noted before the chain filter, so a chain sink can make the group
            // critical even though it is never moved.
            critical = critical || is_critical(sink);
            if (is_chain_sink(sink.iterm)) continue;
            sinks.insert(sink);
            MORV_DEBUG_STREAM::print(100, "        - %5lf at (%d, %d)", sink.slack_ratio, sink.x, sink.y);
        }
    }
    // A group with no critical sink is left as it is.
    if (!critical) return 0;
    // Every target is chosen before any edit, so each choice sees the locations and sources that
    // were in place when the sinks were rated.
    std::vector<std::pair<CDB_ATOM_ITERM*, CDB_ATOM_OTERM*>> queue;
    // Only the nearest-member search uses the sites, so aggressive mode does not build them.
    if (!m_aggressive) collect_member_sites(group);
    for (const MORV_RESPLIT_SINK& sink : sinks) {
        CDB_ATOM_OTERM* target = m_aggressive ? representative : nearest_member(sink);
        CDB_ATOM_OTERM* source = sink.iterm->get_source();
        // A sink already on its chosen copy stays where it is and is not queued.
        if (source == target) continue;
        int sx = -1, sy = -1, tx = -1, ty = -1;
        if (source != nullptr) location_of(source->get_my_node(), &sx, &sy);
        location_of(target->get_my_node(), &tx, &ty);
        MORV_DEBUG_STREAM::print(100, "re-connected iterm at (%d, %d) from (%d, %d) to (%d, %d)", sink.x, sink.y, sx,
                                 sy, tx, ty);
        queue.emplace_back(sink.iterm, target);
    }
    int moved = 0;
    // Only reconnects that actually changed the sink's driver add to the count.
    for (const auto& [iterm, target] : queue) moved += reconnect(iterm, target) ? 1 : 0;
    return moved;
}

// Every copy may take sinks, also one whose own sinks were not collected.
void MORV_RESPLIT::collect_member_sites(const MORV_OTERM_SET& group)
{
    m_member_sites.clear();
    std::map<std::pair<int, int>, size_t> site_of;
    for (CDB_ATOM_OTERM* member : group) {
        int x = -1, y = -1;
        location_of(member->get_my_node(), &x, &y);
        // There is one site per distinct location; the first member in set order at a location
        // keeps it. Example: two members at (3, 4) give a single site, and it belongs to the
        // earlier member.
        if (site_of.emplace(std::make_pair(x, y), m_member_sites.size()).second)
            m_member_sites.push_back(SITE{x, y, member});
    }
}

// Ties go to the first member in set order: sites are listed in that order.
CDB_ATOM_OTERM* MORV_RESPLIT::nearest_member(const MORV_RESPLIT_SINK& sink) const
{
    CDB_ATOM_OTERM* best = nullptr;
    long long best_distance = 0;
    for (const SITE& site : m_member_sites) {
        // Distance is the Manhattan distance in LAB coordinates, computed in long long. Example: a
        // sink at (5, 5) is 3 from a site at (3, 4) and also 3 from a site at (7, 6).
        const long long distance =
            std::llabs(static_cast<long long>(site.x) - sink.x) + std::llabs(static_cast<long long>(site.y) - sink.y);
        // The strict less-than keeps the earlier site when two distances are equal, so in the
        // example above the site at (3, 4) wins.
        if (best == nullptr || distance < best_distance) {
            best = site.member;
            best_distance = distance;
        }
    }
    return best;
}
