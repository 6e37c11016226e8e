/*
 * Holds the state every optimisation algorithm shares and the default body of each of its virtual
 * operations. The constructor takes the facade's database interface, netlist and timing object,
 * then copies the run's parameter map into fields, and anything the map leaves out keeps its unset
 * marker. Most default bodies only log or report that the algorithm lacks its own version and
 * return an empty or failing result. compute_figure_of_merit and compute_slack_ratio_threshold
 * both walk the netlist's input terms and ask the timing object for slack ratios.
 * parse_algorithm_params builds the map that read_param and get_algorithm_param read.
 */
#include "morv/core/algorithm/morv_algorithm_base.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "cdb/cdb_atom_netlist.h"
#include "cfg/cfg.h"
#include "msg/msg.h"

#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/timing/morv_timing.h"

MORV_ALGORITHM_BASE::MORV_ALGORITHM_BASE(MORV_API* api, const MORV_PARAMETER_MAP* params)
    : m_fsyn_api(api), m_cdb_interface(nullptr), m_atom_netlist(nullptr), m_params(params),
      m_timing_mode(MORV_TIMING_MODE_DEFAULT), m_xicp_modify_dest_node_on_modify_edge(false),
      m_xicp_run_init_virtual_icp_tan(false), m_judge_passes_after_placement(false),
      m_slack_ratio_threshold(s_UNSET_DOUBLE), m_slack_ratio_threshold_percent(s_UNSET_DOUBLE),
      m_effort(s_DEFAULT_EFFORT), m_reg_pack(false), m_curr_pass(0), m_curr_iter(0), m_fsyn_timing(nullptr),
      m_enable_ite(false), m_use_new_timing_flow(false), m_num_passes(s_UNSET_INT), m_icp_at_end(s_UNSET_INT),
      m_fom_to_accept(s_UNSET_DOUBLE), m_restore_netlist(s_UNSET_INT), m_use_timing_snapshots(false),
      m_num_iters(s_UNSET_INT), m_hill_climb_iters(s_UNSET_INT), m_given_num_iters(s_UNSET_INT),
      m_given_hill_climb_iters(s_UNSET_INT), m_hill_climb_cut(s_UNSET_INT), m_init_netlist(-1), m_init_fom(0.0),
      m_curr_best_netlist(-1), m_best_fom(0.0), m_best_worst_slack(0), m_pass_start_netlist(-1), m_pass_start_fom(0.0),
      m_pass_start_worst_slack(0), m_judged_from_start(false), m_init_worst_slack(0), m_started_placed(false)
{
    // The facade must exist before anything is fetched from it, but m_atom_netlist may stay null,
    // so the netlist loops below test it first.
    MORV_ASSERT(m_fsyn_api);
    m_cdb_interface = m_fsyn_api->get_fsyn_cdb_interface();
    MORV_ASSERT_TEXT(m_cdb_interface, "m_fsyn_cdb_interface");
    m_atom_netlist = m_fsyn_api->get_atom_netlist();

    m_fsyn_timing = m_fsyn_api->get_fsyn_timing();
    MORV_ASSERT_TEXT(m_fsyn_timing, "m_fsyn_timing");
    // This figure is read only to warn when timing has produced nothing valid; it is not kept.
    const int fom = m_fsyn_timing->get_figure_of_merit(false);
    if (fom == MORV_TIMING::s_NO_VALID_FOM) {
        // Virtual dispatch is not available yet: this is always the base name.
        MORV_DEBUG_STREAM::print(0, "Warning: FSYN Algorithm %s does not see valid timing data -- FOM %f",
                                 MORV_ALGORITHM_BASE::get_short_name().c_str(), static_cast<double>(fom));
    }

    std::string value;
    // std::atoi gives 0 for text that is not a number, so NP=abc sets 0 passes rather than leaving
    // the field unset.
    if (read_param(m_params, MORV_PARAM_NUM_PASSES, value)) m_num_passes = std::atoi(value.c_str());
    if (read_param(m_params, MORV_PARAM_NUM_ITERS, value)) m_num_iters = std::atoi(value.c_str());
    // Any value other than 1 reads as 0, so ICP_AT_END=2 turns it off.
    if (read_param(m_params, MORV_PARAM_ICP_AT_END, value)) m_icp_at_end = std::atoi(value.c_str()) == 1 ? 1 : 0;
    if (read_param(m_params, MORV_PARAM_FOM_TO_ACCEPT, value)) {
        // A value that merely contains the word, not only one equal to it, selects s_SMALL_DOUBLE.
        if (value.find(MORV_PARAM_SMALL_DOUBLE_TEXT) != std::string::npos) m_fom_to_accept = s_SMALL_DOUBLE;
        else m_fom_to_accept = std::atof(value.c_str());
    }
    if (read_param(m_params, MORV_PARAM_RESTORE_NETLIST, value))
        m_restore_netlist = std::atoi(value.c_str()) == 1 ? 1 : 0;
    if (read_param(m_params, MORV_PARAM_HILL_CLIMB_ITERS, value)) m_hill_climb_iters = std::atoi(value.c_str());
    if (read_param(m_params, MORV_PARAM_HILL_CLIMB_CUT, value)) m_hill_climb_cut = std::atoi(value.c_str());
    // These copies are taken here, before any pass default can overwrite m_num_iters and
    // m_hill_climb_iters.
    m_given_num_iters = m_num_iters;
    m_given_hill_climb_iters = m_hill_climb_iters;
    if (read_param(m_params, MORV_PARAM_SLACK_RATIO_THRESHOLD_PERCENT, value))
        m_slack_ratio_threshold_percent = std::atof(value.c_str());
    MORV_DEBUG_STREAM::print(2, "slack_ratio_threshold_percent: %f", m_slack_ratio_threshold_percent);

    // An SRT that is present and not empty wins. The threshold is derived from SRT_PER only when
    // SRT is absent, and that derivation walks the whole netlist during construction.
    if (read_param(m_params, MORV_PARAM_SLACK_RATIO_THRESHOLD, value))
        m_slack_ratio_threshold = std::atof(value.c_str());
    else if (m_slack_ratio_threshold_percent != s_UNSET_DOUBLE)
        m_slack_ratio_threshold = compute_slack_ratio_threshold(m_slack_ratio_threshold_percent);

    if (read_param(m_params, MORV_PARAM_EFFORT, value)) m_effort = static_cast<float>(std::atof(value.c_str()));
    MORV_DEBUG_STREAM::print(1, "Parameter EFFORT=%f", static_cast<double>(m_effort));
    if (read_param(m_params, MORV_PARAM_REG_PACK, value)) m_reg_pack = std::atoi(value.c_str()) == 1;

    // These switches come from the global configuration, not from the parameter map, so every
    // algorithm in the process sees the same values.
    m_enable_ite = cfg_is_on("fsyn_enable_ite", false);
    m_use_new_timing_flow = cfg_is_on("fsyn_use_new_timing_flow", false);
    m_use_timing_snapshots = cfg_is_on("fsyn_enable_timing_snapshots", false);
}

MORV_ALGORITHM_BASE::~MORV_ALGORITHM_BASE() {}

void MORV_ALGORITHM_BASE::init_iteration_for_local_optimization()
{
    morv_debug("Warning - init_iteration_for_local_optimization() is not defined for this algorithm (see default "
               "virtual function in morv_expert_sys)");
}

void MORV_ALGORITHM_BASE::fini_iteration_for_local_optimization()
{
    morv_debug("Warning - fini_iteration_for_local_optimization() is not defined for this algorithm (see default "
               "virtual function in morv_expert_sys)");
}

MORV_OWNER<MORV_LOCAL_OPT_INFO> MORV_ALGORITHM_BASE::evaluate_local_optimization(CDB_ATOM_ITERM*)
{
    morv_debug("Warning - evaluate_local_optimization() is not defined for this algorithm (see default virtual "
               "function in morv_expert_sys)");
    return MORV_OWNER<MORV_LOCAL_OPT_INFO>();
}

bool MORV_ALGORITHM_BASE::perform_local_optimization(CDB_ATOM_ITERM*, const MORV_LOCAL_OPT_INFO*, std::set<int>*)
{
    morv_debug("Warning - perform_local_optimization() is not defined for this algorithm (see default virtual "
               "function in morv_expert_sys)");
    return false;
}

void MORV_ALGORITHM_BASE::cleanup_local_optimization(MORV_OWNER<MORV_LOCAL_OPT_INFO>&)
{
    morv_debug("Warning - cleanup_local_optimization() is not defined for this algorithm (see default virtual "
               "function in morv_expert_sys)");
}

void MORV_ALGORITHM_BASE::set_default_algorithm_parameters(int& num_passes, int& icp_at_end, double& fom_to_accept,
                                                           int& restore_netlist)
{
    // The base overrides whatever the string said: an algorithm that wants
    // its parameters honoured provides its own defaults.
    num_passes = s_DEFAULT_NUM_PASSES;
    icp_at_end = s_DEFAULT_ICP_AT_END;
    fom_to_accept = s_DEFAULT_FOM_TO_ACCEPT;
    restore_netlist = s_DEFAULT_RESTORE_NETLIST;
}

void MORV_ALGORITHM_BASE::set_default_pass_parameters(int pass, int& num_iters, int& hill_climb_iters)
{
    (void)pass;
    num_iters = s_DEFAULT_NUM_ITERS;
    hill_climb_iters = s_DEFAULT_HILL_CLIMB_ITERS;
}

int MORV_ALGORITHM_BASE::do_iter()
{
    MSG_INTERNAL_ERROR::report("do_iter () is not implemented by this algorithm. (see default virtual function in "
                               "fsyn_algorithm_base)",
                               "MORV", __FILE__, __LINE__);
    return -1;
}

int MORV_ALGORITHM_BASE::compute_worst_slack()
{
    // This asks the timing object with true, whereas the constructor and compute_figure_of_merit
    // ask with false.
    return m_fsyn_timing->get_figure_of_merit(true);
}

double MORV_ALGORITHM_BASE::compute_figure_of_merit()
{
    double sum = 0.0;
    // From 1, so the mean is over the inputs counted plus one and never divides by 0.
    int counted = 1;
    if (m_atom_netlist != nullptr) {
        for (CDB_ATOM_NODE* node : *m_atom_netlist) {
            for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
                CDB_ATOM_ITERM* iterm = *it;
                // An input without a driver has no timing to ask about.
                if (iterm->get_source() == nullptr) continue;
                const double ratio = m_fsyn_timing->get_slack_ratio(iterm);
                // Only inputs at or below 0.25 count. With 15 as the exponent, a ratio of 0.1 adds
                // 1 - 0.9^15, about 0.794, and a ratio of 0.25 adds about 0.987.
                if (ratio <= 0.25) {
                    sum += 1.0 - std::pow(1.0 - ratio, 15.0);
                    ++counted;
                }
            }
        }
    }
    // For example, inputs at 0.1 and 0.25 give a sum of about 1.781 and a count of 3, so the mean
    // is about 0.594.
    const double mean = sum / static_cast<double>(counted);
    const int fom = m_fsyn_timing->get_figure_of_merit(false);
    MORV_DEBUG_STREAM::print(1, "Figure of merit is (FOM= %ld )", static_cast<long>(fom));
    // The integer figure from timing is the main part of the result. Fifty times the mean, at most
    // 50, is added to it, so that mean of 0.594 adds about 29.7.
    return 50.0 * mean + static_cast<double>(fom);
}

bool MORV_ALGORITHM_BASE::read_param(const MORV_PARAMETER_MAP* params, const char* key, std::string& value)
{
    // A null map reads as if every key were absent.
    if (params == nullptr) return false;
    value = get_algorithm_param(*params, key);
    // An empty value reports false, just as a missing key does, and value is left empty.
    return !value.empty();
}

std::string MORV_ALGORITHM_BASE::get_algorithm_param(const MORV_PARAMETER_MAP& params, const std::string& key)
{
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

std::string MORV_ALGORITHM_BASE::trim_spaces(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    // An empty string, or one made only of blanks, gives "".
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

int MORV_ALGORITHM_BASE::parse_algorithm_params(MORV_PARAMETER_MAP& params, const std::string& text)
{
    // The map is emptied first, so only pairs from this text remain. For example, "NP=2 : NI=5"
    // stores NP=2 and NI=5 and returns 2.
    params.clear();
    int count = 0;
    size_t start = 0;
    size_t equal = text.find('=');
    while (equal != std::string::npos) {
        const std::string key = text.substr(start, equal - start);
        // A value runs to the next ':' or to the end of the text, so no value can contain ':'.
        size_t colon = text.find(':', equal);
        const size_t value_end = colon == std::string::npos ? text.size() : colon;
        const std::string value = text.substr(equal + 1, value_end - equal - 1);
        // The first value of a repeated key wins; an empty one counts as
        // none, so that a later value is read.
        const auto [it, added] = params.emplace(trim_spaces(key), trim_spaces(value));
        // "NP=:NP=3" stores 3 because the first value was empty, while "NP=2:NP=3" keeps 2. Both
        // of these count 2.
        if (!added && it->second.empty()) it->second = trim_spaces(value);
        ++count;
        if (colon == std::string::npos) break;
        start = colon + 1;
        // The search for the next '=' starts at the colon, so the next key is the text between
        // that colon and this '='.
        equal = text.find('=', colon);
    }
    return count;
}

double MORV_ALGORITHM_BASE::compute_slack_ratio_threshold(double fraction)
{
    MORV_ASSERT_TEXT(m_fsyn_api->get_fsyn_net_util(), "m_fsyn_net_util");
    std::vector<double> ratios;
    if (m_atom_netlist != nullptr) {
        for (CDB_ATOM_NODE* node : *m_atom_netlist) {
            // Only logic cells and registers are sampled here, and an input counts when it is
            // driven. compute_figure_of_merit instead walks every node and tests only for a
            // source.
            if (!node->is_lcell() && !node->is_lcell_comb() && !node->is_register()) continue;
            for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
                CDB_ATOM_ITERM* iterm = *it;
                // Only driven inputs carry timing.
                if (!iterm->is_driven()) continue;
                ratios.push_back(m_fsyn_timing->get_slack_ratio(iterm));
            }
        }
    }
    // With nothing timed there is no threshold to derive: leave it unset.
    if (ratios.empty() || !(fraction >= 0.0)) return s_UNSET_DOUBLE;
    // Sorting ascending lets the index pick the ratio that the given fraction of inputs lies
    // below. With 10 ratios and a fraction of 0.3, the index is floor(3.0) = 3, the fourth
    // smallest.
    std::sort(ratios.begin(), ratios.end());
    size_t index = static_cast<size_t>(std::floor(static_cast<double>(ratios.size()) * fraction));
    // A fraction of 1.0 or more would index past the end, so it is clamped to the largest ratio.
    if (index >= ratios.size()) index = ratios.size() - 1;
    return ratios[index];
}

void MORV_ALGORITHM_BASE::print_behaviors()
{
    MORV_DEBUG_STREAM::print(1, "Behaviors:");
    const char* mode = nullptr;
    // The stored mode number is turned into its name for the debug log.
    switch (m_timing_mode) {
    case MORV_TIMING_MODE_DEFAULT: mode = "DEFAULT"; break;
    case MORV_TIMING_MODE_TDC: mode = "TDC"; break;
    case MORV_TIMING_MODE_NEVRA: mode = "NEVRA"; break;
    default: MSG_INTERNAL_ERROR::report("Invalid timing mode", "MORV", __FILE__, __LINE__);
    }
    MORV_DEBUG_STREAM::print(1, "   timing_mode = %s", mode);
    MORV_DEBUG_STREAM::print(1, "   xicp_modify_dest_node_on_modify_edge = %d",
                             m_xicp_modify_dest_node_on_modify_edge ? 1 : 0);
    MORV_DEBUG_STREAM::print(1, "   xicp_run_init_virtual_icp_tan = %d", m_xicp_run_init_virtual_icp_tan ? 1 : 0);
}
