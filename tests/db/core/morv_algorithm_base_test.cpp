/*
 * Tests the shared behaviour of MORV_ALGORITHM_BASE through a subclass that overrides nothing. The
 * tests cover the parsing of colon-separated KEY=VALUE text, the keys the constructor reads with
 * -1 as their unset value, how the slack ratio threshold is chosen, the legacy figure of merit,
 * default parameter filling and the replies of operations left unimplemented. Most tests share a
 * fixture that builds a four-node chain on a MORV_TEST_HOST, wraps it in a gate environment and a
 * probe expert, and takes the expert's API. Each algorithm is then built from that API and a
 * parameter map. Configuration values are cleared before and after each test so that settings do
 * not carry over from one test to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "msg/msg.h"

#include "morv/core/algorithm/morv_algorithm_base.h"
#include "morv/core/morv_api.h"
#include "morv/core/algorithm/morv_test.h"
#include "morv_probe_expert.h"
#include "morv_test_util.h"

namespace morv_algorithm_base_test {

namespace {

// An algorithm that keeps every base behaviour.
class PLAIN_ALGORITHM : public MORV_ALGORITHM_BASE
{
public:
    using MORV_ALGORITHM_BASE::MORV_ALGORITHM_BASE;
    ~PLAIN_ALGORITHM() override {}
    // Writes the protected timing mode directly, so print_behaviors can be driven into a valid and
    // an invalid mode without any parameter key.
    void set_timing_mode(int mode) { m_timing_mode = mode; }
};

// Parses into a fresh map and reports, when asked, the pair count returned by
// parse_algorithm_params, so maps can be compared inline.
MORV_PARAMETER_MAP parsed(const std::string& text, int* count = nullptr)
{
    MORV_PARAMETER_MAP params;
    const int n = MORV_ALGORITHM_BASE::parse_algorithm_params(params, text);
    if (count) *count = n;
    return params;
}

class MorvAlgorithmBaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared first so that values left by an earlier test cannot change the keys the
        // algorithms read.
        cfg_clear_all();
        msg_set_quiet(true);
        // The returned node ids are kept; the last one is the chain end that gains extra inputs
        // later.
        ids = host.build_chain(4);
        env = std::make_unique<MORV_GATE_ENV>(&host.cmp);
        // The expert is built from env.get(), so env has to exist for as long as the expert does.
        expert = std::make_unique<MORV_PROBE_EXPERT>(env.get());
        api = expert->get_fsyn_api();
    }
    void TearDown() override
    {
        // The expert was built from the environment's pointer, so it is released before the
        // environment.
        expert.reset();
        env.reset();
        cfg_clear_all();
    }

    MORV_TEST_HOST host{6};
    std::vector<int> ids;
    std::unique_ptr<MORV_GATE_ENV> env;
    std::unique_ptr<MORV_PROBE_EXPERT> expert;
    MORV_API* api = nullptr;
};

TEST(MorvParameterMap, ParsesPairsTrimsBlanksAndKeepsTheFirstOfARepeatedKey)
{
    int count = 0;
    MORV_PARAMETER_MAP params = parsed("NP=2:NI=5", &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(params, (MORV_PARAMETER_MAP{{"NP", "2"}, {"NI", "5"}}));
    // Blanks around keys and values are trimmed, giving the same map as the text without them.
    EXPECT_EQ(parsed("  NP = 2 :  NI=  5  "), params);

    params = parsed("NP=1:NP=4", &count);
    // The count counts pairs parsed, not distinct keys: two pairs give 2 even though the map keeps
    // only the first NP.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(MORV_ALGORITHM_BASE::get_algorithm_param(params, "NP"), "1");
    // An empty value counts as none: the first value given is read.
    EXPECT_EQ(MORV_ALGORITHM_BASE::get_algorithm_param(parsed("NP=:NP= :NP=4:NP=5:NP="), "NP"), "4");

    // Only blanks are trimmed; a tab stays part of the key.
    params = parsed("\tNP=3");
    // A leading tab is not trimmed, so plain "NP" is not found and the getter returns an empty
    // string.
    EXPECT_EQ(MORV_ALGORITHM_BASE::get_algorithm_param(params, "NP"), "");
    EXPECT_EQ(MORV_ALGORITHM_BASE::get_algorithm_param(params, "\tNP"), "3");

    // Text after the last ':' without '=' is ignored; an empty value is kept empty.
    params = parsed("FOM=:NI=2:garbage", &count);
    // The trailing text without '=' adds no pair, so only FOM and NI are counted.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(params.size(), 2u);
    EXPECT_EQ(params.at("FOM"), "");

    params = parsed("", &count);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(params.empty());

    // The map is cleared before it is filled.
    params = parsed("A=1");
    // The returned count covers only the new text, and the earlier key A is gone from the map.
    EXPECT_EQ(MORV_ALGORITHM_BASE::parse_algorithm_params(params, "B=2"), 1);
    EXPECT_EQ(params.count("A"), 0u);
    EXPECT_EQ(MORV_ALGORITHM_BASE::trim_spaces("   "), "");
    // Inner blanks survive trimming; only the outer ones go.
    EXPECT_EQ(MORV_ALGORITHM_BASE::trim_spaces(" a b "), "a b");
}

TEST_F(MorvAlgorithmBaseTest, ConstructorReadsSharedKeysWithTheirUnsetValues)
{
    MORV_PARAMETER_MAP none;
    PLAIN_ALGORITHM defaults(api, &none);
    // With an empty map, every integer and double key reads -1, effort reads 1.0 and register
    // packing is off.
    EXPECT_EQ(defaults.get_num_passes(), -1);
    EXPECT_EQ(defaults.get_num_iters(), -1);
    EXPECT_EQ(defaults.get_icp_at_end(), -1);
    EXPECT_EQ(defaults.get_fom_to_accept(), -1.0);
    EXPECT_EQ(defaults.get_restore_netlist(), -1);
    EXPECT_EQ(defaults.get_hill_climb_iters(), -1);
    EXPECT_EQ(defaults.get_hill_climb_cut(), -1);
    EXPECT_EQ(defaults.get_slack_ratio_threshold(), -1.0);
    EXPECT_FLOAT_EQ(defaults.get_effort(), 1.0f);
    EXPECT_FALSE(defaults.get_reg_pack());
    EXPECT_EQ(defaults.get_timing_mode(), -1);
    EXPECT_EQ(defaults.get_short_name(), "UNKNOWN_ALGO");
    EXPECT_EQ(defaults.get_description(), "UNKNOWN_ALGO");

    MORV_PARAMETER_MAP params =
        parsed("NP=3:NI=7:ICP_AT_END=2:FOM=xSMALL_DOUBLEx:RESTORE_NETLIST=1:HCI=4:HC_CUT=9:EFFORT=2.5:REG_PACK=1");
    PLAIN_ALGORITHM set(api, &params);
    EXPECT_EQ(set.get_num_passes(), 3);
    EXPECT_EQ(set.get_num_iters(), 7);
    // ICP_AT_END=2 reads as 0, because only the value 1 turns the key on.
    EXPECT_EQ(set.get_icp_at_end(), 0);  // only 1 means yes
    EXPECT_EQ(set.get_fom_to_accept(), 1e-10);
    EXPECT_EQ(set.get_restore_netlist(), 1);
    EXPECT_EQ(set.get_hill_climb_iters(), 4);
    EXPECT_EQ(set.get_hill_climb_cut(), 9);
    EXPECT_FLOAT_EQ(set.get_effort(), 2.5f);
    EXPECT_TRUE(set.get_reg_pack());

    params = parsed("FOM=0.5:ICP_AT_END=1:RESTORE_NETLIST=7:NP=");
    PLAIN_ALGORITHM half(api, &params);
    EXPECT_EQ(half.get_fom_to_accept(), 0.5);
    EXPECT_EQ(half.get_icp_at_end(), 1);
    // RESTORE_NETLIST=7 reads as 0, the same only-1-means-yes rule as ICP_AT_END.
    EXPECT_EQ(half.get_restore_netlist(), 0);
    EXPECT_EQ(half.get_num_passes(), -1);  // an empty value counts as absent

    params = parsed("FOM=");
    PLAIN_ALGORITHM empty_fom(api, &params);
    // An empty FOM value leaves the unset -1.0 in place rather than parsing to zero.
    EXPECT_EQ(empty_fom.get_fom_to_accept(), -1.0);
}

TEST_F(MorvAlgorithmBaseTest, SlackRatioThresholdComesFromSrtOrFromTheTimedInputs)
{
    MORV_PARAMETER_MAP params = parsed("SRT=0.3:SRT_PER=0.5");
    PLAIN_ALGORITHM explicit_srt(api, &params);
    EXPECT_DOUBLE_EQ(explicit_srt.get_slack_ratio_threshold(), 0.3);
    // When SRT is given it is used as the threshold, and the SRT_PER fraction is still stored
    // alongside it.
    EXPECT_DOUBLE_EQ(explicit_srt.get_slack_ratio_threshold_percent(), 0.5);

    // Every input of the chain is driven; without a timing netlist each reads 1.0.
    params = parsed("SRT_PER=0.25");
    PLAIN_ALGORITHM from_percent(api, &params);
    // With only SRT_PER, the threshold is taken from the slack ratios of the driven inputs; every
    // input reads 1.0 here, so the result is 1.0.
    EXPECT_DOUBLE_EQ(from_percent.get_slack_ratio_threshold(), 1.0);
    // A fraction of 1 or more takes the last ratio instead of reading past the end.
    EXPECT_DOUBLE_EQ(from_percent.compute_slack_ratio_threshold(1.0), 1.0);
    // A fraction of 7 is clamped to the last ratio, just like a fraction of 1.
    EXPECT_DOUBLE_EQ(from_percent.compute_slack_ratio_threshold(7.0), 1.0);
}

TEST(MorvAlgorithmBaseNoTiming, ThresholdStaysUnsetWithoutTimedInputs)
{
    cfg_clear_all();
    msg_set_quiet(true);
    MORV_TEST_HOST host(6);
    // This test builds its own host, because the fixture's chain of four has driven inputs.
    host.build_chain(1);  // one LUT, no driven input
    MORV_GATE_ENV env(&host.cmp);
    MORV_PROBE_EXPERT expert(&env);
    MORV_PARAMETER_MAP params = parsed("SRT_PER=0.5");
    PLAIN_ALGORITHM algorithm(expert.get_fsyn_api(), &params);
    // With no timed input there is no ratio to pick from, so the threshold keeps its unset value
    // despite SRT_PER.
    EXPECT_EQ(algorithm.get_slack_ratio_threshold(), -1.0);
}

TEST(MorvAlgorithmBaseTiming, LegacyFigureAveragesCriticalInputsOverTheirCountPlusOne)
{
    cfg_clear_all();
    msg_set_quiet(true);
    // Two register pairs of equal delay on clocks of 1000 and 1100 ps: the
    // fast pair's data input is the critical one (ratio 0), the slow pair's
    // reads 1 - 1000/1100 whatever the delay is.
    cfg_set_value("tdc_clock_period_ps.clk_fast", "1000");
    cfg_set_value("tdc_clock_period_ps.clk_slow", "1100");
    MORV_TEST_HOST host(6);
    auto add = [&](int kind, const char* name) {
        CDB_ATOM_NODE* node = cdb_create_atom(6, kind, host.names.find_or_create_path(name, 0));
        node->set_chip_db_entry(&host.chip_entry);
        host.netlist->add_node(node);
        return node;
    };
    // One clock IO drives both clock inputs of a pair, and the launch register's output feeds the
    // capture register's data input; the data input term is returned so its ratio can be asked
    // for.
    auto register_pair = [&](const char* clock_name, const char* first, const char* second) {
        CDB_ATOM_OTERM* clock =
            add(CDB_KIND_IO, clock_name)->add_output_term(DB_DATA_OUT, host.names.find_or_create_path(clock_name, 0));
        CDB_ATOM_NODE* launch = add(CDB_KIND_REGISTER, first);
        CDB_ATOM_NODE* capture = add(CDB_KIND_REGISTER, second);
        launch->add_input_term(DB_CLOCK)->insert_fanin(clock);
        capture->add_input_term(DB_CLOCK)->insert_fanin(clock);
        CDB_ATOM_ITERM* data = capture->add_input_term(DB_DATAIN);
        data->insert_fanin(launch->add_output_term(DB_REG_OUT));
        return data;
    };
    CDB_ATOM_ITERM* critical = register_pair("clk_fast", "f0", "f1");
    CDB_ATOM_ITERM* near_critical = register_pair("clk_slow", "s0", "s1");
    {
        MORV_GATE_ENV env(&host.cmp);
        MORV_PROBE_EXPERT expert(&env);
        MORV_API* api = expert.get_fsyn_api();
        MORV_TIMING* timing = api->get_fsyn_timing();
        env.build_timing_netlist(timing, false, false, true, true, true, true);
        timing->perform_timing_analysis();
        // BRK remaps the analyser's ratios so that 0.1 lands on 0.125.
        const double ratio = (1.0 - 1000.0 / 1100.0) / 0.1 * 0.125;
        // Both pairs have equal delay, so the 1000 ps pair holds the least ratio and reads exactly
        // 0.
        ASSERT_EQ(timing->get_slack_ratio(critical), 0.0);
        ASSERT_NEAR(timing->get_slack_ratio(near_critical), ratio, 1e-6);
        const int worst_slack = timing->get_figure_of_merit(false);
        // A valid value is needed, because the expected figure below adds it.
        ASSERT_NE(worst_slack, MORV_TIMING::s_NO_VALID_FOM);

        MORV_PARAMETER_MAP none;
        PLAIN_ALGORITHM plain(api, &none);
        // Both data inputs count (the clock inputs read 1.0); the critical
        // one adds 1 - 1^15 = 0. Mean: the sum over (2 + 1).
        const double expected = 50.0 * (1.0 - std::pow(1.0 - ratio, 15.0)) / 3.0 + worst_slack;
        // Worked numbers: ratio = (100/1100)/0.1*0.125 ≈ 0.1136; 0.8864^15 ≈ 0.164; 50*0.836/3 ≈
        // 13.94, plus the value from get_figure_of_merit(false).
        EXPECT_NEAR(plain.compute_figure_of_merit(), expected, 1e-3);
    }
    // Clears the current device so that later tests start without one set.
    DMGR_UTILITY::set_current_device(nullptr);
    cfg_clear_all();
}

TEST_F(MorvAlgorithmBaseTest, BaseDefaultsOverrideWhileTestFillsOnlyUnsetValues)
{
    MORV_PARAMETER_MAP params = parsed("NP=5:ICP_AT_END=0:FOM=2:RESTORE_NETLIST=0:NI=3:HCI=1");
    PLAIN_ALGORITHM plain(api, &params);
    int np = 5, icp = 0, restore = 0, ni = 3, hci = 1;
    double fom = 2.0;
    plain.set_default_algorithm_parameters(np, icp, fom, restore);
    plain.set_default_pass_parameters(0, ni, hci);
    // The base overrides whatever the caller passed: np 1, icp 1, fom 0, restore 1, ni 10 and hci
    // 0, even though 5, 0, 2, 0, 3 and 1 came in.
    EXPECT_EQ(np, 1);
    EXPECT_EQ(icp, 1);
    EXPECT_EQ(fom, 0.0);
    EXPECT_EQ(restore, 1);
    EXPECT_EQ(ni, 10);
    EXPECT_EQ(hci, 0);

    MORV_PARAMETER_MAP none;
    MORV_TEST test(api, &none);
    EXPECT_EQ(test.get_short_name(), "TEST");
    EXPECT_EQ(test.get_description(), "test algorithm");
    np = -1, icp = -1, restore = -1, ni = -1, hci = -1;
    fom = -1.0;
    test.set_default_algorithm_parameters(np, icp, fom, restore);
    test.set_default_pass_parameters(0, ni, hci);
    // MORV_TEST fills in only the values left at -1, giving np 1, icp 0, fom 0.0, restore 1, ni 10
    // and hci 10.
    EXPECT_EQ(np, 1);
    EXPECT_EQ(icp, 0);
    EXPECT_EQ(fom, 0.0);
    EXPECT_EQ(restore, 1);
    EXPECT_EQ(ni, 10);
    EXPECT_EQ(hci, 10);
    // MORV_TEST reports a threshold of 0.125 even though its map is empty.
    EXPECT_DOUBLE_EQ(test.get_slack_ratio_threshold(), 0.125);

    np = 4, icp = 1, restore = 0, ni = 2, hci = -1;
    fom = 0.5;
    test.set_default_algorithm_parameters(np, icp, fom, restore);
    test.set_default_pass_parameters(1, ni, hci);
    // The four kept values are packed into one number: np 4, icp 1, restore 0 and ni 2 give 4102.
    EXPECT_EQ(np * 1000 + icp * 100 + restore * 10 + ni, 4102);
    EXPECT_EQ(fom, 0.5);
    // Only hci was unset, and it becomes 2, the same as ni, just as it was 10 alongside ni 10
    // above.
    EXPECT_EQ(hci, 2);
}

TEST_F(MorvAlgorithmBaseTest, UnimplementedOperationsReportAndTestChangesNothing)
{
    MORV_PARAMETER_MAP none;
    PLAIN_ALGORITHM plain(api, &none);
    EXPECT_EQ(internal_error_of([&] { plain.do_iter(); }),
              "do_iter () is not implemented by this algorithm. (see default virtual function in fsyn_algorithm_base)");
    // Clears the debug lines so the count below sees only the two local-optimization calls.
    msg_clear_vdebug_lines();
    EXPECT_EQ(plain.evaluate_local_optimization(nullptr), nullptr);
    EXPECT_FALSE(plain.perform_local_optimization(nullptr, nullptr, nullptr));
    ASSERT_EQ(msg_vdebug_lines().size(), 2u);
    EXPECT_EQ(msg_vdebug_lines()[1].text, "Warning - perform_local_optimization() is not defined for this algorithm "
                                          "(see default virtual function in morv_expert_sys)");
    EXPECT_TRUE(plain.reports_estimated_improvement());
    EXPECT_FALSE(plain.is_fom_close_to_optimal());
    EXPECT_FALSE(plain.use_itest());
    plain.set_timing_mode(1);
    // Mode 1 prints without an internal error, and mode 5 is then rejected.
    EXPECT_EQ(internal_error_of([&] { plain.print_behaviors(); }), "<no internal error>");
    plain.set_timing_mode(5);
    msg_clear_vdebug_lines();
    EXPECT_EQ(internal_error_of([&] { plain.print_behaviors(); }), "Invalid timing mode");
    // The heading comes before the mode is looked at.
    ASSERT_EQ(msg_vdebug_lines().size(), 1u);
    // The heading is printed before the mode is checked, so it is the only line before the error.
    EXPECT_EQ(msg_vdebug_lines()[0].text, "Behaviors:");

    // A driven input, an unconnected input and a tied input: the legacy
    // figure only asks about the driven one. The first question times the
    // netlist, so the figure is the analysis's, not the "no analysis" mark.
    const double driven_only = plain.compute_figure_of_merit();
    // The first figure request times the netlist, so the result is a real figure rather than the
    // no-figure mark.
    EXPECT_NE(driven_only, static_cast<double>(MORV_TIMING::s_NO_VALID_FOM));
    CDB_ATOM_NODE* last = host.netlist->get_node_by_id(ids.back());
    last->add_input_term(DB_DATA_B);
    // An unconnected input and a VCC-tied input are added, and neither changes the figure, since
    // only driven inputs are asked about.
    last->add_input_term(DB_DATA_C)->set_vcc();
    EXPECT_EQ(plain.compute_figure_of_merit(), driven_only);

    const size_t nodes = host.netlist->get_node_count();
    MORV_TEST test(api, &none);
    EXPECT_EQ(test.do_iter(), 0);
    EXPECT_EQ(test.do_iter(), 0);
    // Two MORV_TEST iterations both return 0 and add no nodes to the netlist.
    EXPECT_EQ(host.netlist->get_node_count(), nodes);
}

}  // namespace

}  // namespace morv_algorithm_base_test
