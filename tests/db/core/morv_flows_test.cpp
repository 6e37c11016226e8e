/*
 * Tests how the physical-synthesis driver queues and runs algorithms at each flow point (early,
 * cluster-retry, post-clustering, late). Runs can come from may-run flags, test strings, tune
 * strings or the family's own lists, and run_flow executes and drains them. Host stubs derived
 * from MORV_TEST_ENV count timing analyses and early netlist saves instead of doing the work.
 * Probe classes derived from the driver open protected members and replace the stability rule, the
 * sweeper and algorithm execution with counters. Each test builds its own MORV_TEST_HOST and
 * environment, so the per-object counters start fresh. The global algorithm run counter is shared,
 * so tests only compare it against a value read earlier.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "msg/msg.h"

#include "morv/core/algorithm/morv_algorithm_base.h"
#include "morv/core/morv_api.h"
#include "morv/core/morv_expert.h"
#include "morv/core/family/morv_expert_family.h"
#include "morv/netlist/morv_chip_map.h"
#include "morv/netlist/morv_inst_asgn_mgr.h"
#include "morv_probe_expert.h"
#include "morv_test_env.h"
#include "morv_test_util.h"

namespace morv_flows_test {

namespace {

// Returns the first posted message whose id matches, or nullptr when none was posted. The pointer
// points into the sequence that msg_posted_messages returns.
const MSG_POSTED_MESSAGE* find_posted(const std::string& id)
{
    for (const MSG_POSTED_MESSAGE& m : msg_posted_messages())
        if (m.id == id) return &m;
    return nullptr;
}

// A host whose placement-and-timing calls always succeed.
class PLACING_ENV : public MORV_TEST_ENV
{
public:
    using MORV_TEST_ENV::MORV_TEST_ENV;
    // Ignores every argument and reports status 1. The gate-host test shows that status 0 trips
    // the "pre_icp_ok" check, so 1 lets every pre-work and post-work analysis pass.
    MORV_ICP_RESULT run_icp(bool, bool, double, bool, bool, bool, bool) override
    {
        // Counts every call, so tests can measure the analyses a flow makes as a difference from
        // an earlier reading.
        ++m_icp_calls;
        MORV_ICP_RESULT result;
        result.m_status = 1;
        return result;
    }
    // Counts saves instead of writing a netlist. The early-flow tests expect one save after
    // algorithms ran, and none for sweeper-only or unstable runs.
    void save_early_netlist() override { ++m_early_saves; }
    // Reports the same count whatever resource id is asked.
    int get_resource_count(int) override { return 1000; }
    int m_icp_calls = 0;
    int m_early_saves = 0;
};

// The run-list members of the BRK driver, opened for the tests.
class PROBE : public MORV_EXPERT_BRK
{
public:
    using MORV_EXPERT::extract_algorithm;
    using MORV_EXPERT::extract_test_string;
    using MORV_EXPERT::insert_algorithm;
    using MORV_EXPERT::parse_test_string;
    using MORV_EXPERT::run_fsyn_user_option_flow;
    using MORV_EXPERT_BRK::MORV_EXPERT_BRK;
    // Writes the raw text that parse_test_string splits, without going through the host option.
    void set_test_string(const std::string& text) { m_opx_fsyn_test_string = text; }
    // Sets the may-run flag directly. insert_algorithm honours it, while extract_test_string
    // ignores it (see the first test).
    void allow(int id, bool on) { m_algorithm_list[id] = on; }
    // Records the current slack ratio of each connected input into the driver's early map. A
    // second call leaves the size unchanged rather than adding entries.
    void store_early_slack_ratios() { m_fsyn_api->store_slack_ratios(m_early_slack_ratios.get()); }
    double get_weighted_slack_ratio_difference()
    {
        // Compares the current ratios against the early map. With no netlist change since storing,
        // the result is exactly 0.0.
        return m_fsyn_api->get_weighted_slack_ratio_difference(*m_early_slack_ratios);
    }
    size_t recorded_ratios() const { return m_early_slack_ratios->size(); }
    // Builds the same three-part key the early map uses (atom id, port type, port index) and
    // reports whether that input was recorded.
    bool has_ratio(int atom_id, int port, int index) const
    {
        MORV_CANONICAL_ITERM key;
        key.m_atom_id = atom_id;
        key.m_port_type = port;
        key.m_port_index = index;
        return m_early_slack_ratios->count(key) != 0;
    }
};

// A host that lets the late flow pick a tune string.
class TUNING_ENV : public PLACING_ENV
{
public:
    using PLACING_ENV::PLACING_ENV;
    // Makes run_fsyn_tune_string_flow choose a late string from effort and thresholds, instead of
    // leaving the late string empty.
    bool is_late_tune_allowed() override { return true; }
};

// The probe driver with a stability rule, a sweeper and an algorithm
// outcome the test chooses, and the flow functions opened.
class FLOW_PROBE : public MORV_PROBE_EXPERT
{
public:
    using MORV_PROBE_EXPERT::MORV_PROBE_EXPERT;
    // Stands in for the driver's stability decision. False makes an early flow skip every
    // algorithm but still record slack ratios.
    bool tune_stability_threshold() override { return m_stable; }
    void run_netlist_sweeper() override { ++m_sweeps; }
    // Replaces algorithm creation with bookkeeping: it counts the run, records the mask installed
    // at that moment, and returns m_succeed. False makes run_flow raise "Error - algorithm
    // failed!".
    bool create_and_run_algorithm(int, MORV_PARAMETER_MAP&) override
    {
        ++m_algorithms_run;
        m_masks_seen.push_back(get_fsyn_api()->get_inst_asgn_mgr()->get_flag_mask());
        return m_succeed;
    }
    // Sets the instance-assignment mask that run_flow installs while runs of this algorithm
    // execute. The mask test uses 0x20 and 0x40.
    void set_mask(int algorithm_id, unsigned mask) { m_inst_asgn_flag_mask[algorithm_id] = mask; }
    using MORV_EXPERT::early_fsyn_esr_only_flow;
    using MORV_EXPERT::early_fsyn_flow;
    using MORV_EXPERT::extract_test_string;
    using MORV_EXPERT::post_clustering_fsyn_flow;
    using MORV_EXPERT::run_flow;
    using MORV_EXPERT::run_fsyn_tune_string_flow;
    using MORV_EXPERT::run_fsyn_user_option_flow;
    using MORV_EXPERT::run_single_algorithm;
    // Sets the effort value the late tune-string choice reads. The tests use 0, 65, 81 and 152.
    void set_effort(int effort) { m_opx_physical_synthesis_effort = effort; }
    void set_sweeper_only() { m_sweeper_only = true; }
    size_t recorded_ratios() const { return m_early_slack_ratios->size(); }

    // Read by tune_stability_threshold, and may be flipped between early-flow calls.
    bool m_stable = true;
    bool m_succeed = true;
    int m_sweeps = 0;
    // One entry per executed run, in run order.
    std::vector<unsigned> m_masks_seen;
};

// Adds nothing to MORV_CLEAN_STATE_TEST, which supplies the per-test setup.
class MorvFlowsTest : public MORV_CLEAN_STATE_TEST
{};

}  // namespace

TEST_F(MorvFlowsTest, RunsAreAppendedOnlyWhenTheirAlgorithmMayRun)
{
    MORV_TEST_HOST host(6);
    MORV_TEST_ENV env(&host.cmp);
    PROBE probe(&env);
    // With RTM forbidden, insert_algorithm drops the run, so the list stays empty.
    probe.allow(RTM_ALGORITHM, false);
    probe.insert_algorithm(RTM_ALGORITHM, "NP=1");
    EXPECT_EQ(probe.get_num_algorithm_runs(), 0);
    probe.allow(RTM_ALGORITHM, true);
    // Spaces around names and values are trimmed, and for a repeated key the first value wins. "
    // NP = 3 :NP=4" stores NP as "3".
    probe.insert_algorithm(RTM_ALGORITHM, " NP = 3 :NP=4");
    ASSERT_EQ(probe.get_num_algorithm_runs(), 1);
    EXPECT_EQ(probe.get_algorithm_runs()[0].m_parameters.at("NP"), "3");

    // Test strings bypass the may-run flags.
    probe.allow(LIR_ALGORITHM, false);
    // Semicolons separate runs, and each is appended after the existing one. RTM gets two
    // parameters, and LIR gets an empty map even though LIR is forbidden.
    probe.extract_test_string("RTM(NP=1:NI=1);LIR()");
    ASSERT_EQ(probe.get_num_algorithm_runs(), 3);
    EXPECT_EQ(probe.get_algorithm_runs()[1].m_algorithm, RTM_ALGORITHM);
    EXPECT_EQ(probe.get_algorithm_runs()[1].m_parameters.size(), 2u);
    EXPECT_EQ(probe.get_algorithm_runs()[1].m_parameters.at("NI"), "1");
    EXPECT_EQ(probe.get_algorithm_runs()[2].m_algorithm, LIR_ALGORITHM);
    EXPECT_TRUE(probe.get_algorithm_runs()[2].m_parameters.empty());

    // extract_algorithm trims the text, returns the algorithm id, and passes back the text between
    // the parentheses. Empty text returns ALGORITHM_END.
    std::string text = "  REMUX (NP=2) ";
    std::string parameters;
    EXPECT_EQ(probe.extract_algorithm(&text, &parameters), REMUX_ALGORITHM);
    EXPECT_EQ(parameters, "NP=2");
    text.clear();
    EXPECT_EQ(probe.extract_algorithm(&text, &parameters), ALGORITHM_END);
    // An unknown name such as "REMU" fails the internal check instead of returning ALGORITHM_END.
    text = "REMU()";
    EXPECT_EQ(internal_error_of([&] { probe.extract_algorithm(&text, &parameters); }), "ret_val != ALGORITHM_END");

    // Five pipe-separated parts is one more than the four flow points that parse_test_string
    // fills.
    probe.set_test_string("a|b|c|d|e");
    EXPECT_EQ(internal_error_of([&] { probe.parse_test_string(); }), "Too many pipe characters in the FSYN string!");
    // Four parts are assigned by position: SYN_EARLY, CLUSTER_RETRY, POST_CLUSTERING, then LATE.
    probe.set_test_string("A()|B()|C()|D()");
    probe.parse_test_string();
    EXPECT_EQ(probe.get_test_string_part(SYN_EARLY_FSYN_FLOW), "A()");
    EXPECT_EQ(probe.get_test_string_part(CLUSTER_RETRY_FSYN_FLOW), "B()");
    EXPECT_EQ(probe.get_test_string_part(POST_CLUSTERING_FSYN_FLOW), "C()");
    EXPECT_EQ(probe.get_test_string_part(LATE_FSYN_FLOW), "D()");
}

TEST_F(MorvFlowsTest, RunFlowInstallsEachMaskAndEmptiesTheList)
{
    MORV_TEST_HOST host(6);
    MORV_TEST_ENV env(&host.cmp);
    PROBE probe(&env);
    probe.allow(LIR_ALGORITHM, true);
    probe.insert_algorithm(LIR_ALGORITHM, "NP=1");
    // LIR builds nothing on this family: the run succeeds without an object.
    probe.run_fsyn_user_option_flow(POST_CLUSTERING_FSYN_FLOW);
    EXPECT_EQ(probe.get_num_algorithm_runs(), 0);
    EXPECT_TRUE(probe.get_algorithm_runs().empty());
    EXPECT_EQ(probe.get_fsyn_api()->get_inst_asgn_mgr()->get_flag_mask(), 0u);

    // The family's list keeps what may run: with RTM alone, BRK's NORMAL
    // LATE list is its one retiming run.
    probe.allow(RTM_ALGORITHM, true);
    // Only runs of algorithms that may run are kept from the family's late list.
    probe.add_late_fsyn_algorithms();
    ASSERT_EQ(probe.get_num_algorithm_runs(), 1);
    EXPECT_EQ(probe.get_algorithm_runs()[0].m_parameter_string,
              "SKEW_RTM=1:NP=1:NI=10:HCI=10:NO_LB=1:REG_PACK=1:HC_CUT=4:MAX_AGE=4:EFFORT=0.5");
}

TEST_F(MorvFlowsTest, TestStringRunsAtEarlyAndLate)
{
    MORV_TEST_HOST host(6);
    host.build_chain(4);
    // Two pipe-separated parts: the first runs at the early point and the second at LATE, so the
    // cluster-retry and post-clustering points stay idle.
    host.ap.get_options().set_string(634, "TEST(NP=2:NI=3)|TEST()");
    PLACING_ENV env(&host.cmp);
    MORV_EXPERT_INTERFACE* expert = env.get_fsyn_expert();
    EXPECT_TRUE(expert->will_fsyn_run(FIT_EARLY_FSYN_FLOW));
    EXPECT_FALSE(expert->will_fsyn_run(POST_CLUSTERING_FSYN_FLOW));
    EXPECT_FALSE(expert->will_fsyn_run(CLUSTER_RETRY_FSYN_FLOW));
    EXPECT_TRUE(expert->will_fsyn_run(LATE_FSYN_FLOW));

    // Read as a baseline because the counter is global and other tests also raise it.
    const int before = MORV_ALGORITHM_BASE::get_run_counter();
    EXPECT_TRUE(expert->do_physical_synthesis(FIT_EARLY_FSYN_FLOW));
    EXPECT_EQ(MORV_ALGORITHM_BASE::get_run_counter(), before + 1);
    EXPECT_EQ(env.m_early_saves, 1);
    // The running flag is cleared once do_physical_synthesis returns.
    EXPECT_FALSE(dynamic_cast<MORV_EXPERT*>(expert)->is_fsyn_running(FIT_EARLY_FSYN_FLOW));
    EXPECT_TRUE(expert->do_physical_synthesis(LATE_FSYN_FLOW));
    EXPECT_EQ(MORV_ALGORITHM_BASE::get_run_counter(), before + 2);
    // Each of the two runs posts one start message and one end-slack message.
    EXPECT_EQ(count_posted("IMORV_PHYSICAL_SYNTHESIS_ALGO_START"), 2);
    EXPECT_EQ(count_posted("IMORV_PHYSICAL_SYNTHESIS_ALGO_END_SLACK"), 2);
    EXPECT_EQ(count_posted("EMORV_FSYN_MALFORMED_TEST_STRING"), 0);
}

TEST_F(MorvFlowsTest, MalformedTestStringIsReportedAndRunsNothing)
{
    // Covers an unclosed parenthesis before a pipe, an unclosed parenthesis, trailing text, a
    // leading separator and five parts. Each one disables every flow point and posts one error
    // that quotes the bad text.
    for (const char* bad : {"TEST(NP=1|NOPE()", "TEST(NP=2", "TEST()x", ";TEST()", "a()|b()|c()|d()|e()"}) {
        // Cleared on every pass so find_posted sees only the error for this string.
        msg_clear_posted_messages();
        MORV_TEST_HOST host(6);
        host.ap.get_options().set_string(634, bad);
        MORV_TEST_ENV env(&host.cmp);
        MORV_EXPERT_INTERFACE* expert = env.get_fsyn_expert();
        for (int flow = SYN_EARLY_FSYN_FLOW; flow <= LATE_FSYN_FLOW; ++flow)
            EXPECT_FALSE(expert->will_fsyn_run(static_cast<e_fsyn_flow>(flow))) << bad;
        const MSG_POSTED_MESSAGE* msg = find_posted("EMORV_FSYN_MALFORMED_TEST_STRING");
        ASSERT_NE(msg, nullptr) << bad;
        EXPECT_EQ(msg->kind, MSG_KIND::ERROR);
        EXPECT_NE(msg->text.find(bad), std::string::npos) << msg->text;
    }
}

TEST_F(MorvFlowsTest, TuneStringsRunTheEarlyString)
{
    // Commas separate runs in a tune string, so the early string's two TEST runs raise the counter
    // by 2.
    cfg_set_value("fsyn_tune_strings", "on");
    cfg_set_value("fsyn_tune_work_string_early", "TEST(NI=1),TEST(NP=1)");
    MORV_TEST_HOST host(6);
    host.build_chain(3);
    PLACING_ENV env(&host.cmp);
    MORV_EXPERT_INTERFACE* expert = env.get_fsyn_expert();
    ASSERT_TRUE(expert->will_fsyn_run(FIT_EARLY_FSYN_FLOW));
    const int before = MORV_ALGORITHM_BASE::get_run_counter();
    EXPECT_TRUE(expert->do_physical_synthesis(FIT_EARLY_FSYN_FLOW));
    EXPECT_EQ(MORV_ALGORITHM_BASE::get_run_counter(), before + 2);
    // Late tuning is not allowed by this host: the late string is empty.
    EXPECT_TRUE(expert->do_physical_synthesis(LATE_FSYN_FLOW));
    EXPECT_EQ(MORV_ALGORITHM_BASE::get_run_counter(), before + 2);

    // One unknown name rejects the whole string: the valid TEST run before it does not execute
    // either. The error is the same one that malformed test strings post.
    cfg_set_value("fsyn_tune_work_string_early", "TEST(NI=1),NOPE()");
    MORV_TEST_HOST other(6);
    PLACING_ENV other_env(&other.cmp);
    EXPECT_TRUE(other_env.get_fsyn_expert()->do_physical_synthesis(FIT_EARLY_FSYN_FLOW));
    EXPECT_EQ(MORV_ALGORITHM_BASE::get_run_counter(), before + 2);
    EXPECT_EQ(count_posted("EMORV_FSYN_MALFORMED_TEST_STRING"), 1);

    // A restore of the best netlist with none saved runs nothing of the string.
    cfg_set_value("fsyn_tune_work_string_early", "TEST(NI=1),SAVE_RESTORE(BEST=1)");
    MORV_TEST_HOST third(6);
    PLACING_ENV third_env(&third.cmp);
    EXPECT_TRUE(third_env.get_fsyn_expert()->do_physical_synthesis(FIT_EARLY_FSYN_FLOW));
    EXPECT_EQ(MORV_ALGORITHM_BASE::get_run_counter(), before + 2);
    EXPECT_EQ(count_posted("EMORV_FSYN_NOTHING_SAVED_TO_RESTORE"), 1);

    // Nor does one whose post-clustering duplication has no clusters at EARLY.
    cfg_set_value("fsyn_tune_work_string_early", "TEST(NI=1),REP(PC_MODE=1)");
    MORV_TEST_HOST fourth(6);
    PLACING_ENV fourth_env(&fourth.cmp);
    EXPECT_TRUE(fourth_env.get_fsyn_expert()->do_physical_synthesis(FIT_EARLY_FSYN_FLOW));
    EXPECT_EQ(MORV_ALGORITHM_BASE::get_run_counter(), before + 2);
    // The refusal message names the flow part that rejected the algorithm.
    const MSG_POSTED_MESSAGE* refused = find_posted("EMORV_FSYN_ALGORITHM_NOT_IN_FAMILY");
    ASSERT_NE(refused, nullptr);
    EXPECT_NE(refused->text.find("not in the EARLY part"), std::string::npos) << refused->text;
}

TEST_F(MorvFlowsTest, LateFlowAnalysesBeforeAndAfterAndSetsProgress)
{
    MORV_TEST_HOST host(6);
    host.build_chain(2);
    // The empty first part leaves the early point idle, while the second part runs at LATE.
    host.ap.get_options().set_string(634, "|TEST(NP=0)");
    PLACING_ENV env(&host.cmp);
    MORV_EXPERT_INTERFACE* expert = env.get_fsyn_expert();
    ASSERT_TRUE(expert->will_fsyn_run(LATE_FSYN_FLOW));
    EXPECT_FALSE(expert->will_fsyn_run(FIT_EARLY_FSYN_FLOW));
    const int icp_before = env.m_icp_calls;
    EXPECT_TRUE(expert->do_physical_synthesis(LATE_FSYN_FLOW));
    // The pre-work and post-work analyses reach the host; NP 0 runs no pass.
    EXPECT_GE(env.m_icp_calls - icp_before, 2);
    EXPECT_FALSE(dynamic_cast<MORV_EXPERT*>(expert)->is_fsyn_running(LATE_FSYN_FLOW));
}

TEST_F(MorvFlowsTest, EarlySlackRatiosAreKeyedByAtomPortAndIndex)
{
    MORV_TEST_HOST host(6);
    // A chain of four LUTs where each one after the first has one connected input.
    const std::vector<int> ids = host.build_chain(4);
    MORV_TEST_ENV env(&host.cmp);
    PROBE probe(&env);
    probe.store_early_slack_ratios();
    // Three connected inputs (the first LUT of the chain has none).
    EXPECT_EQ(probe.recorded_ratios(), 3u);
    EXPECT_TRUE(probe.has_ratio(ids[1], DB_DATA_A, 0));
    EXPECT_FALSE(probe.has_ratio(ids[0], DB_DATA_A, 0));
    // Nothing changed since: no weighted difference.
    EXPECT_EQ(probe.get_weighted_slack_ratio_difference(), 0.0);
    // Storing again re-records the same three keys instead of adding three more.
    probe.store_early_slack_ratios();
    EXPECT_EQ(probe.recorded_ratios(), 3u);
}

TEST_F(MorvFlowsTest, LateTuneStringFollowsEffortAndThresholds)
{
    cfg_set_value("fsyn_tune_work_string_fast", "TEST(NP=0)");
    cfg_set_value("fsyn_tune_work_string_normal_late", "TEST(NP=0),TEST(NP=0)");
    cfg_set_value("fsyn_tune_work_string_normal", "TEST(NP=0),TEST(NP=0),TEST(NP=0)");
    cfg_set_value("fsyn_tune_work_string_extra", "TEST(NP=0),TEST(NP=0),TEST(NP=0),TEST(NP=0)");
    MORV_TEST_HOST host(6);
    host.build_chain(3);
    TUNING_ENV env(&host.cmp);
    FLOW_PROBE probe(&env);
    probe.set_algorithm_may_run(TEST_ALGORITHM, true);
    probe.set_flow_enabled(FIT_EARLY_FSYN_FLOW, true);
    // Nothing was recorded early, so the weighted slack-ratio change is 0.
    auto runs = [&](int effort, const char* fast, const char* slow) {
        cfg_set_value("fsyn_tune_fast_threshold", fast);
        cfg_set_value("fsyn_tune_slow_threshold", slow);
        probe.set_effort(effort);
        const int before = probe.m_algorithms_run;
        probe.run_fsyn_tune_string_flow(LATE_FSYN_FLOW);
        return probe.m_algorithms_run - before;
    };
    // With a difference of 0 at effort 65: thresholds 0.1/0.5 pick the fast string (1 run), 0/-0.1
    // pick normal_late (2), and 0/0 pick normal (3).
    EXPECT_EQ(runs(65, "0.1", "0.5"), 1);
    EXPECT_EQ(runs(65, "0", "-0.1"), 2);
    EXPECT_EQ(runs(65, "0", "0"), 3);
    // Effort 81 with 0/-0.1 picks the fast string. Effort 152 picks extra (4 runs) and effort 0
    // picks normal (3), whatever the thresholds are.
    EXPECT_EQ(runs(81, "0", "-0.1"), 1);
    EXPECT_EQ(runs(152, "0.1", "-0.1"), 4);
    EXPECT_EQ(runs(0, "0.1", "-0.1"), 3);
    // An empty threshold value fails the internal check before any string is chosen.
    EXPECT_EQ(internal_error_of([&] { runs(65, "", "0"); }),
              "fast_threshold_string.length() && slow_threshold_string.length()");
    // Without an early flow there is nothing to compare: the late string is empty.
    probe.set_flow_enabled(FIT_EARLY_FSYN_FLOW, false);
    EXPECT_EQ(runs(65, "0.1", "0.5"), 0);
}

TEST_F(MorvFlowsTest, SweeperOnlyAndUnstableEarlyFlowsRunNoAlgorithm)
{
    MORV_TEST_HOST host(6);
    host.build_chain(3);
    PLACING_ENV env(&host.cmp);
    FLOW_PROBE sweeper(&env);
    sweeper.set_flow_type(FSYN_SWEEPER_ONLY_FLOW);
    sweeper.set_sweeper_only();
    // The sweeper-only early flow sweeps once, runs no algorithm and saves nothing, but still
    // records the two connected inputs of the three-LUT chain.
    EXPECT_TRUE(sweeper.early_fsyn_flow(SYN_EARLY_FSYN_FLOW));
    EXPECT_EQ(sweeper.m_sweeps, 1);
    EXPECT_EQ(sweeper.m_algorithms_run, 0);
    EXPECT_EQ(env.m_early_saves, 0);
    EXPECT_EQ(sweeper.recorded_ratios(), 2u);
    EXPECT_FALSE(sweeper.is_fsyn_running(SYN_EARLY_FSYN_FLOW));

    // A manual run would follow the early lists, but an unstable early
    // timing model lets no algorithm run; the ratios are still recorded.
    cfg_set_value("fsyn_manual_after_early", "on");
    MORV_TEST_HOST other(6);
    other.build_chain(4);
    PLACING_ENV other_env(&other.cmp);
    FLOW_PROBE unstable(&other_env);
    unstable.set_flow_type(FSYN_USER_OPTION_FLOW);
    unstable.m_stable = false;
    EXPECT_TRUE(unstable.early_fsyn_flow(FIT_EARLY_FSYN_FLOW));
    EXPECT_EQ(unstable.m_algorithms_run, 0);
    EXPECT_EQ(other_env.m_early_saves, 0);
    EXPECT_EQ(unstable.recorded_ratios(), 3u);
    // The chip map exists even though no algorithm ran.
    ASSERT_NE(unstable.get_fsyn_api()->get_fsyn_chip_map(), nullptr);

    unstable.m_stable = true;
    // Once the model is stable, the manual run executes once and the early netlist is saved once.
    EXPECT_TRUE(unstable.early_fsyn_flow(FIT_EARLY_FSYN_FLOW));
    EXPECT_EQ(unstable.m_algorithms_run, 1);
    EXPECT_EQ(other_env.m_early_saves, 1);

    // A flow type outside the recognised ones fails the internal check instead of falling back to
    // a default.
    unstable.set_flow_type(7);
    EXPECT_EQ(internal_error_of([&] { unstable.early_fsyn_flow(FIT_EARLY_FSYN_FLOW); }), "Unrecognized FSYN flow");
}

// The early flows hand the timing object to the host with the flags
// (0, 1, 1, 0, 1, 1): the timing netlist is built afresh, at the full taint
// the flow has just set.
TEST_F(MorvFlowsTest, EarlyFlowsBuildTheTimingNetlistWithTheirOwnFlags)
{
    for (const e_fsyn_flow flow : {SYN_EARLY_FSYN_FLOW, FIT_EARLY_FSYN_FLOW}) {
        MORV_TEST_HOST host(6);
        host.build_chain(3);
        PLACING_ENV env(&host.cmp);
        FLOW_PROBE probe(&env);
        probe.set_flow_type(FSYN_SWEEPER_ONLY_FLOW);
        // Cleared so front() holds this flow's first timing build.
        env.m_timing_build_flags.clear();
        const int taints = env.m_full_taint_calls;
        EXPECT_TRUE(probe.early_fsyn_flow(flow));
        ASSERT_FALSE(env.m_timing_build_flags.empty()) << flow;
        EXPECT_EQ(env.m_timing_build_flags.front(), "011011") << flow;
        EXPECT_GT(env.m_full_taint_calls, taints);

        env.m_timing_build_flags.clear();
        if (flow == FIT_EARLY_FSYN_FLOW) {
            // The ESR-only variant, tried here only at FIT_EARLY, builds the timing netlist with
            // the same flags.
            EXPECT_TRUE(probe.early_fsyn_esr_only_flow(flow));
            ASSERT_FALSE(env.m_timing_build_flags.empty());
            EXPECT_EQ(env.m_timing_build_flags.front(), "011011");
        }
    }
}

TEST_F(MorvFlowsTest, UserOptionModeAddsManualRunsWhereTheirSwitchesSay)
{
    cfg_set_value("fsyn_manual_after_early", "on");
    cfg_set_value("fsyn_manual_after_late", "on");
    MORV_TEST_HOST host(6);
    host.build_chain(2);
    PLACING_ENV env(&host.cmp);
    FLOW_PROBE probe(&env);
    probe.set_flow_type(FSYN_USER_OPTION_FLOW);
    // This family runs its early flow at FIT_EARLY, not SYN_EARLY.
    probe.run_fsyn_user_option_flow(SYN_EARLY_FSYN_FLOW);
    EXPECT_EQ(probe.m_algorithms_run, 0);
    probe.run_fsyn_user_option_flow(FIT_EARLY_FSYN_FLOW);
    EXPECT_EQ(probe.m_algorithms_run, 1);
    // The early switch has made MANUAL allowed, and FIT_EARLY has executed it once.
    EXPECT_TRUE(probe.algorithm_may_run(MANUAL_ALGORITHM));
    // Cluster retry adds no manual run.
    probe.run_fsyn_user_option_flow(CLUSTER_RETRY_FSYN_FLOW);
    EXPECT_EQ(probe.m_algorithms_run, 1);
    // The late switch adds one more manual run.
    probe.run_fsyn_user_option_flow(LATE_FSYN_FLOW);
    EXPECT_EQ(probe.m_algorithms_run, 2);

    // After clustering the mode adds nothing, but both analyses still run.
    const int icp_before = env.m_icp_calls;
    EXPECT_TRUE(probe.post_clustering_fsyn_flow());
    EXPECT_EQ(probe.m_algorithms_run, 2);
    EXPECT_EQ(env.m_icp_calls - icp_before, 2);
}

TEST_F(MorvFlowsTest, RunFlowStopsOnAForbiddenOrFailedAlgorithm)
{
    MORV_TEST_HOST host(6);
    PLACING_ENV env(&host.cmp);
    FLOW_PROBE forbidden(&env);
    forbidden.set_algorithm_may_run(RTM_ALGORITHM, false);
    forbidden.extract_test_string("RTM()");
    // A forbidden algorithm reaching run_flow fails the check before anything is created, so the
    // counter stays at 0.
    EXPECT_EQ(internal_error_of([&] { forbidden.run_flow(); }), "m_algorithm_list[alg_run.m_algorithm]");
    EXPECT_EQ(forbidden.m_algorithms_run, 0);

    MORV_TEST_HOST other(6);
    PLACING_ENV other_env(&other.cmp);
    FLOW_PROBE failing(&other_env);
    failing.set_algorithm_may_run(RTM_ALGORITHM, true);
    failing.m_succeed = false;
    failing.extract_test_string("RTM()");
    // A run reporting failure stops the flow with this internal error.
    EXPECT_EQ(internal_error_of([&] { failing.run_flow(); }), "Error - algorithm failed!");
}

TEST_F(MorvFlowsTest, EachRunHasItsOwnInstanceMaskWhileItRunsAndNoneAfter)
{
    cfg_set_value("fsyn_dump_instance_assignments", "on");
    MORV_TEST_HOST host(6);
    host.build_chain(2);
    PLACING_ENV env(&host.cmp);
    FLOW_PROBE probe(&env);
    probe.set_algorithm_may_run(TEST_ALGORITHM, true);
    probe.set_algorithm_may_run(REP_ALGORITHM, true);
    // Masks 0x20 and 0x40 let the recorded sequence show which algorithm's mask was in force
    // during each run.
    probe.set_mask(TEST_ALGORITHM, 0x20);
    probe.set_mask(REP_ALGORITHM, 0x40);
    probe.extract_test_string("TEST();REP();TEST()");
    // Cleared so only this flow's dump lines are counted.
    msg_clear_vdebug_lines();
    probe.run_flow();
    // Each run sees its own algorithm's mask, so TEST, REP, TEST gives 0x20, 0x40, 0x20. The mask
    // returns to 0 afterwards.
    EXPECT_EQ(probe.m_masks_seen, (std::vector<unsigned>{0x20, 0x40, 0x20}));
    EXPECT_EQ(probe.get_fsyn_api()->get_inst_asgn_mgr()->get_flag_mask(), 0u);
    int dumps = 0;
    for (const auto& line : msg_vdebug_lines()) dumps += line.text == "Dumping instance assignments..." ? 1 : 0;
    EXPECT_EQ(dumps, 3) << "one dump per run under the switch";
}

// With the routing estimate on, the late user-option flow times the netlist
// (no full placement) before it lists its algorithms, and a failure stops it.
TEST_F(MorvFlowsTest, LateUserOptionFlowTimesWithTheRoutingEstimateFirst)
{
    cfg_set_value("fsyn_use_routing_estimate", "on");
    MORV_TEST_HOST host(6);
    host.build_chain(2);
    // This host records whether the last analysis was a full one and whether it was a second one,
    // and lets the test set the status it returns.
    MORV_GATE_ENV env(&host.cmp);
    FLOW_PROBE probe(&env);
    probe.run_fsyn_user_option_flow(LATE_FSYN_FLOW);
    // Exactly one analysis ran, and it was neither full nor a second analysis.
    EXPECT_EQ(env.m_icp_calls, 1);
    EXPECT_FALSE(env.m_last_icp_full);
    EXPECT_FALSE(env.m_last_icp_second);
    // Status 0 makes the pre-work timing fail, which stops the flow at the "pre_icp_ok" check.
    env.m_icp_result.m_status = 0;
    EXPECT_EQ(internal_error_of([&] { probe.run_fsyn_user_option_flow(LATE_FSYN_FLOW); }), "pre_icp_ok");
}

// Each flow point asks the family for its own list; POST_CLUSTERING has none.
// Without the routing estimate the late list needs no timing first.
TEST_F(MorvFlowsTest, UserOptionFlowsAskTheFamilyForTheirOwnLists)
{
    MORV_TEST_HOST host(6);
    host.build_chain(2);
    MORV_GATE_ENV env(&host.cmp);
    FLOW_PROBE probe(&env);
    for (e_fsyn_flow flow :
         {SYN_EARLY_FSYN_FLOW, FIT_EARLY_FSYN_FLOW, POST_CLUSTERING_FSYN_FLOW, CLUSTER_RETRY_FSYN_FLOW, LATE_FSYN_FLOW})
        probe.run_fsyn_user_option_flow(flow);
    // Records one tag per list the family was asked for. POST_CLUSTERING asks for none, so it has
    // no tag.
    EXPECT_EQ(probe.m_lists_asked, "SYN_EARLY FIT_EARLY CR LATE ");
    EXPECT_EQ(env.m_icp_calls, 0);
}

// Under fsyn_force_restore every run's result is thrown away: the netlist
// the run began with comes back and is timed again.
TEST_F(MorvFlowsTest, ForcedRestoreBringsBackTheNetlistEachRunBeganWith)
{
    for (bool forced : {false, true}) {
        // Clears every cfg value first so each pass sees only its own switch.
        cfg_clear_all();
        msg_clear_posted_messages();
        if (forced) cfg_set_value("fsyn_force_restore", "on");
        MORV_TEST_HOST host(6);
        host.build_chain(3);
        host.ap.get_options().set_string(634, "TEST(NP=1:NI=1)");
        PLACING_ENV env(&host.cmp);
        MORV_EXPERT_INTERFACE* expert = env.get_fsyn_expert();
        ASSERT_TRUE(expert->will_fsyn_run(LATE_FSYN_FLOW));
        const int restores = env.m_pre_restore_calls;
        EXPECT_TRUE(expert->do_physical_synthesis(LATE_FSYN_FLOW));
        // With the switch on, the single run restores its starting netlist once. Without it,
        // nothing is restored. Either way, one end-slack message is posted.
        EXPECT_EQ(env.m_pre_restore_calls - restores, forced ? 1 : 0) << forced;
        EXPECT_EQ(count_posted("IMORV_PHYSICAL_SYNTHESIS_ALGO_END_SLACK"), 1);
    }
}

}  // namespace morv_flows_test
