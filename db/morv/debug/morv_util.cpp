#include "morv/debug/morv_util.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "cdb/cdb_atom_netlist.h"
#include "cut/cut_atom_util.h"
#include "msg/msg.h"

#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_env.h"
#include "morv/core/morv_expert.h"
#include "morv/core/morv_msgs.h"
#include "morv/log/morv_log.h"
#include "morv/netlist/morv_cdb_interface.h"
#include "morv/netlist/morv_chip_map.h"
#include "morv/netlist/morv_net_util.h"
#include "morv/timing/morv_timing.h"

namespace {

// A whole decimal number; fallback for anything else.
int parse_int(const std::string& text, int fallback)
{
    if (text.empty()) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < INT_MIN || value > INT_MAX) return fallback;
    return static_cast<int>(value);
}

bool equal_ignoring_case(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool is_lut_data_port(int port_type)
{
    return port_type >= DB_DATA_A && port_type <= DB_DATA_G;
}

}  // namespace

MORV_UTIL::MORV_UTIL(MORV_API* api, const MORV_PARAMETER_MAP* params) : MORV_ALGORITHM_BASE(api, params)
{
    MORV_DEBUG_STREAM::print(100, "MORV_UTIL Created.");
    m_net_util = m_fsyn_api->get_fsyn_net_util();
    MORV_ASSERT_TEXT(m_net_util, "m_net_util");
    MORV_ASSERT_TEXT(m_cdb_interface, "m_cdb_interface");
    const MORV_PARAMETER_MAP empty;
    read_keywords(params != nullptr ? *params : empty);
}

MORV_UTIL::~MORV_UTIL()
{
    if (m_latch_test) m_latch_test->report_coverage();
    MORV_DEBUG_STREAM::print(100, "MORV_UTIL Destroyed");
    if (m_kill)
        m_fsyn_api->defer_internal_error("MORV_UTIL is KILLING Velmora... right...  NOW ! ! ! ! ", __FILE__, __LINE__);
}

void MORV_UTIL::read_keywords(const MORV_PARAMETER_MAP& params)
{
    const std::string project = get_algorithm_param(params, "CHECK_PROJECT");
    if (!project.empty()) check_project(project);
    if ((m_dump_timing = !get_algorithm_param(params, "DUMP_TIMING").empty()))
        MORV_DEBUG_STREAM::print(1, "FSYN UTIL running in DUMP TIMING mode");
    if ((m_kill = !get_algorithm_param(params, "KILL").empty()))
        MORV_DEBUG_STREAM::print(1, "FSYN UTIL will KILL itself at the end");
    if (!get_algorithm_param(params, "REG_TEST_LATCH_LEG").empty()) {
        MORV_DEBUG_STREAM::print(1, "FSYN UTIL run the REG_TEST LATCH LEGALIZER routine");
        m_latch_test = MORV_MAKE_OWNER(MORV_UTIL_LATCH_TEST, m_fsyn_api, m_net_util, m_cdb_interface, params);
    }
    m_seed = parse_int(get_algorithm_param(params, "RAND_SEED"), 1);
    MORV_DEBUG_STREAM::print(1, "FSYN UTIL setting RAND SEED to: %d ", m_seed);
    if ((m_latch_migration = !get_algorithm_param(params, "REG_TEST_MIG_LATCH").empty()))
        MORV_DEBUG_STREAM::print(1, "FSYN UTIL run the REG_TEST MIGRATE ALL LATCHES routine");
    m_break_count = parse_int(get_algorithm_param(params, "BREAK"), 0);
    if (!get_algorithm_param(params, "BREAK").empty())
        MORV_DEBUG_STREAM::print(1, "MORV_UTIL will attempt to break the functionality of %d nodes in this circuit.",
                                 m_break_count);
    if ((m_break_dont_touch = !get_algorithm_param(params, "BREAK_DONT_TOUCH").empty()))
        MORV_DEBUG_STREAM::print(1, "FSYN UTIL will attempt to break some dont touch rules.");
}

void MORV_UTIL::check_project(const std::string& required)
{
    const std::string project = m_fsyn_api->get_project_name();
    MORV_DEBUG_STREAM::print(100, "Project name: %s", project.c_str());
    MORV_DEBUG_STREAM::print(100, "Required name: %s", required.c_str());
    if (equal_ignoring_case(project, required)) return;
    MSG_E* msg = new MSG_E();
    msg->fill_args("The supplied Physical Synthesis optimization signature is not valid for this "
                   "circuit./EMORV_FSYN_INVALID_OPTIMIZATION_SIGNATURE_CIRCUIT_MATCH");
    morv_send_msg(msg);
}

int MORV_UTIL::do_iter()
{
    if (m_dump_timing) {
        MORV_TIMING* timing = m_fsyn_api->get_fsyn_timing();
        MORV_ASSERT_TEXT(timing, "timing");
        timing->dump_timing();
    }
    int count = m_latch_test ? m_latch_test->run(m_seed) : 0;
    if (m_latch_migration) count += log_latches();
    // The design breaks in every iteration; here the damage is done once per
    // run, and a later iteration returns without it (and without the count
    // of the replaced atom). A later iteration could swap the same inputs
    // back (a two-input LUT always would) and hide the break from the checks
    // it is meant for, and each would replace another kept atom until none
    // is left, which ends the compile on an internal error.
    if (m_damage_done) return count;
    m_damage_done = true;
    if (m_break_count > 0) count += break_functionality(m_break_count);
    if (m_break_dont_touch && recreate_dont_touch_node()) return count + 1;
    return count;
}

std::vector<CDB_ATOM_NODE*> MORV_UTIL::collect_nodes() const
{
    std::vector<CDB_ATOM_NODE*> nodes;
    CDB_ATOM_NETLIST* netlist = m_fsyn_api->get_atom_netlist();
    MORV_ASSERT_TEXT(netlist, "m_atom_netlist");
    for (CDB_ATOM_NODE* node : *netlist) nodes.push_back(node);
    return nodes;
}

int MORV_UTIL::log_latches()
{
    MORV_LOG* log = m_cdb_interface->is_logging() ? m_cdb_interface->get_fsyn_log() : nullptr;
    int latches = 0;
    for (CDB_ATOM_NODE* node : collect_nodes()) {
        const CDB_ATOM_LATCH_INFO* info = cut_get_atom_latch_info(node);
        if (info == nullptr || !info->is_latch) continue;
        MORV_DEBUG_STREAM::print(2, "Logging Latch: %d ", static_cast<int>(node->get_id()));
        if (log != nullptr) log->store_node_info_before_change(node);
        ++latches;
    }
    return latches;
}

// ---------------------------------------------------------------- breaking the function

uint32_t MORV_UTIL::next_random()
{
    const uint32_t state = static_cast<uint32_t>(m_fsyn_api->get_random_state()) * 2891336453u + 1u;
    m_fsyn_api->set_random_state(state);
    return state;
}

// The design draws among all used, connected LUT data inputs, constant ties
// included; here only inputs with a source are drawn. The swap hands each
// input the other's former source, and a constant tie has none to give.
std::vector<CDB_ATOM_ITERM*> MORV_UTIL::collect_swappable_inputs(CDB_ATOM_NODE* node) const
{
    std::vector<CDB_ATOM_ITERM*> inputs;
    for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
        CDB_ATOM_ITERM* iterm = *it;
        if (iterm == nullptr || !iterm->is_driven() || iterm->get_source() == nullptr) continue;
        if (is_lut_data_port(iterm->get_any_usage_as())) inputs.push_back(iterm);
    }
    return inputs;
}

void MORV_UTIL::move_iterm(CDB_ATOM_ITERM* iterm, CDB_ATOM_OTERM* new_source)
{
    MORV_LOG* log = m_cdb_interface->is_logging() ? m_cdb_interface->get_fsyn_log() : nullptr;
    m_fsyn_api->modify_edge(iterm, true);
    if (log != nullptr && iterm->is_connected()) log->log_disconnection(iterm);
    iterm->disconnect_from_source(CDB_NET_ITERM::UNCONNECTED);
    if (log != nullptr) log->log_connection(new_source, iterm);
    new_source->insert_fanout(iterm);
    m_fsyn_api->modify_edge(iterm, false);
}

int MORV_UTIL::break_functionality(int count)
{
    MORV_DEBUG_STREAM::print(1, "FSY_UTIL is attempting to break %d nodes in the circuit.", count);
    int broken = 0;
    for (CDB_ATOM_NODE* node : collect_nodes()) {
        if (broken >= count) break;
        if (!m_net_util->is_lut(node)) continue;
        const std::vector<CDB_ATOM_ITERM*> inputs = collect_swappable_inputs(node);
        const uint32_t size = static_cast<uint32_t>(inputs.size());
        if (size < 2) continue;
        MORV_DEBUG_STREAM::print(1, "Randomlly swapping two inputs in atom %d.", static_cast<int>(node->get_id()));
        // The design lets the two draws coincide; here the second is drawn
        // among the others, so the two always differ. An input swapped with
        // itself changes nothing, yet the atom would count as broken.
        const uint32_t first = next_random() % size;
        const uint32_t second = (first + 1 + next_random() % (size - 1)) % size;
        CDB_ATOM_ITERM* a = inputs[first];
        CDB_ATOM_ITERM* b = inputs[second];
        CDB_ATOM_OTERM* source_a = a->get_source();
        CDB_ATOM_OTERM* source_b = b->get_source();
        move_iterm(a, source_b);
        move_iterm(b, source_a);
        ++broken;
    }
    MORV_DEBUG_STREAM::print(1, "MORV_UTIL Successfully swapped inputs on %d nodes.", broken);
    return broken;
}

// ---------------------------------------------------------------- breaking a don't-touch rule

CDB_ATOM_OTERM* MORV_UTIL::breakable_dont_touch_output(MORV_API* api, CDB_ATOM_NODE* node)
{
    const MORV_NET_UTIL* util = api->get_fsyn_net_util();
    if (node == nullptr || util == nullptr || (!util->is_lut(node) && !util->is_ff(node))) return nullptr;
    CDB_ATOM_OTERM* oterm = nullptr;
    for (auto it = node->begin_oterm(); it != node->end_oterm(); ++it) {
        if (*it == nullptr || !(*it)->has_fanout()) continue;
        if (oterm != nullptr) return nullptr;
        oterm = *it;
    }
    if (oterm == nullptr) return nullptr;
    const int port_type = oterm->get_any_usage_as();
    if (port_type != DB_COMB_OUT && port_type != DB_REG_OUT) return nullptr;
    if (!api->is_oterm_dont_touch(oterm, AMM_OP_FITTER_FSYN_REPLACE)) return nullptr;
    // The copy is made by the host, which refuses an atom the user protected from duplication.
    MORV_ENV* env = api->get_morv_env();
    if (env == nullptr || !env->can_modify_atom(static_cast<int>(node->get_id()), AMM_OP_FITTER_FSYN_DUPLICATE))
        return nullptr;
    return oterm;
}

bool MORV_UTIL::try_break_dont_touch(CDB_ATOM_NODE* node)
{
    CDB_ATOM_OTERM* oterm = breakable_dont_touch_output(m_fsyn_api, node);
    if (oterm == nullptr) return false;
    const int port_type = oterm->get_any_usage_as();
    CDB_ATOM_NODE* copy = m_fsyn_api->duplicate_oterm(node, port_type, true);
    if (copy == nullptr) return false;
    MORV_DEBUG_STREAM::print(1, "MORV_UTIL is intentionally violating a dont touch condition on (%d)%s.",
                             static_cast<int>(node->get_id()), MORV_NET_UTIL::get_hpath_name(node).c_str());
    m_fsyn_api->node_added(copy, node, MORV_MODIFICATION_DUPLICATE, port_type, true, nullptr);
    // The design gives the copy the block location of the atom it replaces;
    // before placement it gets none here: no atom has a block yet, and the
    // location query stops on an internal error there.
    const MORV_EXPERT* expert = m_fsyn_api->get_fsyn_expert();
    if (expert == nullptr || !expert->is_fsyn_running_pre_placement_fsyn()) {
        int x = -1, y = -1;
        m_fsyn_api->get_block_location(node, &x, &y);
        MORV_CHIP_MAP* chip_map = m_fsyn_api->get_fsyn_chip_map();
        if (chip_map != nullptr) chip_map->set_node_location(static_cast<int>(copy->get_id()), MORV_LOC{x, y, -1, -1});
    }
    CDB_ATOM_OTERM* new_oterm = copy->get_output_term_by_type(port_type);
    MORV_ASSERT_TEXT(new_oterm, "new_oterm");
    std::vector<CDB_ATOM_ITERM*> fanouts;
    for (auto it = oterm->begin_iterm_fanout(); it != oterm->end_iterm_fanout(); ++it) fanouts.push_back(*it);
    for (CDB_ATOM_ITERM* sink : fanouts) {
        MORV_ITERM_PROPERTIES properties;
        m_net_util->save_iterm_properties(sink, &properties);
        move_iterm(sink, new_oterm);
        m_net_util->restore_iterm_properties(properties, sink);
    }
    m_fsyn_api->delete_node(node);
    return true;
}

bool MORV_UTIL::recreate_dont_touch_node()
{
    MORV_DEBUG_STREAM::print(1, "FSY_UTIL is attempting to duplicate a dont touch node.");
    for (CDB_ATOM_NODE* node : collect_nodes())
        if (try_break_dont_touch(node)) return true;
    post_nothing_to_break();
    return false;
}

std::string MORV_UTIL::run_text()
{
    const MORV_EXPERT* expert = m_fsyn_api->get_fsyn_expert();
    if (expert != nullptr)
        for (const MORV_ALGORITHM_RUN& run : expert->get_algorithm_runs())
            if (&run.m_parameters == get_params()) return get_short_name() + "(" + run.m_parameter_string + ")";
    std::string parameters;
    if (get_params() != nullptr)
        for (const auto& [key, value] : *get_params())
            parameters.append(parameters.empty() ? "" : ":").append(key).append("=").append(value);
    return get_short_name() + "(" + parameters + ")";
}

const char* MORV_UTIL::flow_point() const
{
    const MORV_EXPERT* expert = m_fsyn_api->get_fsyn_expert();
    for (e_fsyn_flow flow :
         {SYN_EARLY_FSYN_FLOW, FIT_EARLY_FSYN_FLOW, POST_CLUSTERING_FSYN_FLOW, CLUSTER_RETRY_FSYN_FLOW, LATE_FSYN_FLOW})
        if (expert != nullptr && expert->is_fsyn_running(flow)) return MORV_EXPERT::get_fsyn_flow_name(flow);
    return "current";
}

// A string without any atom the search takes is refused before the
// compile, by the same rule; the runs before this one can still take the
// atoms it had (a resynthesis that copies a kept LUT into its one reader
// leaves it unread). The design stops on an internal error; here it is the
// user's request that the compile cannot meet.
void MORV_UTIL::post_nothing_to_break()
{
    MSG_E* msg = new MSG_E();
    msg->fill_args("Physical synthesis run \"%1!s!\" at the %2!s! flow point finds no LUT or register that a "
                   "must_keep line keeps and no dont_touch line forbids to copy, with exactly one of its outputs "
                   "read: the runs before it left none. No atom is replaced./EMORV_FSYN_NO_KEPT_ATOM_TO_COPY",
                   msg_cut_word(run_text()), flow_point());
    morv_send_msg(msg);
}
