// RESYN driver, covers, evaluation and cones on small netlists.

#include <algorithm>
#include <fstream>
#include <random>

#include "log_capture.h"
#include "bpm/bpm_boundary_port_manager.h"
#include "cfg/cfg.h"
#include "morv/timing/morv_opt_skew.h"
#include "resyn_test_support.h"
#include "scripted_slack.h"

namespace resyn_unit_test {

using namespace resyn_test;

namespace {

CDB_ATOM_NODE* node_named(CDB_ATOM_NETLIST* netlist, const std::string& name)
{
    for (CDB_ATOM_NODE* node : *netlist)
        if (node->get_instance_name() != nullptr && node->get_instance_name()->get_short_hpath() == name &&
            node->is_lcell_comb())
            return node;
    return nullptr;
}

// The slack ratio at the fraction of the LUTs' least input ratios, by hand.
double quantile_of_luts(MORV_API* api, double fraction)
{
    std::vector<double> ratios;
    for (CDB_ATOM_NODE* node : *api->get_atom_netlist()) {
        if (!node->is_lcell_comb()) continue;
        double least = 1.0;
        for (auto in = node->begin_iterm(); in != node->end_iterm(); ++in)
            if ((*in)->is_connected()) least = std::min(least, api->get_fsyn_timing()->get_slack_ratio(*in));
        ratios.push_back(least);
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios[std::min(ratios.size() - 1, static_cast<size_t>(static_cast<double>(ratios.size()) * fraction))];
}

BDD_JBDD reference_cover(BDD_JBDD_MGR* m, const BDD_JBDD& lower, const BDD_JBDD& upper, int& cubes, int& literals)
{
    cubes = lower == m->false_bdd() ? 0 : 1;
    literals = 0;
    if (lower == m->false_bdd() || upper == m->true_bdd()) return lower == m->false_bdd() ? lower : upper;
    const int level = std::min(lower.level(), upper.level());
    const BDD_JBDD x = m->ithvar(lower.level() <= upper.level() ? lower.variable() : upper.variable());
    const BDD_JBDD l0 = lower.level() == level ? lower.low_child() : lower;
    const BDD_JBDD l1 = lower.level() == level ? lower.high_child() : lower;
    const BDD_JBDD u0 = upper.level() == level ? upper.low_child() : upper;
    const BDD_JBDD u1 = upper.level() == level ? upper.high_child() : upper;
    if ((l0 | l1).Implies(u0 & u1)) return reference_cover(m, l0 | l1, u0 & u1, cubes, literals);
    int c0 = 0;
    int n0 = 0;
    int c1 = 0;
    int n1 = 0;
    const BDD_JBDD cover0 = reference_cover(m, l0, u0, c0, n0);
    const BDD_JBDD cover1 = reference_cover(m, l1, u1, c1, n1);
    cubes = c0 + c1;
    literals = n0 + n1 + (cover1.Implies(cover0) ? c0 : cover0.Implies(cover1) ? c1 : c0 + c1);
    return x.Ite(cover1, cover0);
}

int messages_naming(const std::string& text)
{
    int count = 0;
    for (const MSG_POSTED_MESSAGE& m : msg_posted_messages())
        if (m.text.find(text) != std::string::npos) ++count;
    return count;
}

}  // namespace

// ---------------------------------------------------------------- covers

class ResynCovers : public ::testing::Test
{
protected:
    ResynCovers() : c(read_blif(source("designs/counter.blif"), CDB_FAMILY_ZEPLA), CDB_FAMILY_ZEPLA) {}
    RESYN_COMPILE c;
    MORV_PARAMETER_MAP params;
};

TEST_F(ResynCovers, CountsCubesAndLiteralsOfTheRecursion)
{
    TEST_RESYN r(c.api, &params);
    BDD_JBDD_MGR* m = r.get_bdd_mgr();
    const BDD_JBDD x = m->ithvar(0);
    const BDD_JBDD y = m->ithvar(1);
    struct CASE
    {
        BDD_JBDD lower, upper, cover;
        int cubes, literals;
    };
    const CASE cases[] = {
        {m->false_bdd(), m->false_bdd(), m->false_bdd(), 0, 0},
        {m->true_bdd(), m->true_bdd(), m->true_bdd(), 1, 0},
        {x, x, x, 1, 1},
        {x ^ y, x ^ y, x ^ y, 2, 4},
        {x & y, x, x, 1, 1},
        // x is dropped: one cover serves both of its values.
        {y, x | y, y, 1, 1},
        {x | y, x | y, x | y, 2, 2},
    };
    for (const CASE& k : cases) {
        int cubes = -1;
        int literals = -1;
        EXPECT_TRUE(r.compute_cover(k.lower, k.upper, cubes, literals) == k.cover);
        EXPECT_EQ(cubes, k.cubes);
        EXPECT_EQ(literals, k.literals);
    }
}

TEST_F(ResynCovers, HitsTheSamePairAndOverwritesACollision)
{
    TEST_RESYN r(c.api, &params);
    BDD_JBDD_MGR* m = r.get_bdd_mgr();
    EXPECT_EQ(MORV_RESYN::cover_cache_bucket(1, 0), 97u);
    EXPECT_EQ(MORV_RESYN::cover_cache_bucket(103, 5), ((103u * 97u) ^ 5u) % 9973u);
    const BDD_JBDD f = m->ithvar(0) & m->ithvar(1);
    int cubes = 0;
    int literals = 0;
    r.compute_cover(f, f, cubes, literals);
    const int lookups = r.get_cache_lookups();
    const int hits = r.get_cache_hits();
    r.compute_cover(f, f, cubes, literals);
    EXPECT_EQ(r.get_cache_lookups(), lookups + 1);
    EXPECT_EQ(r.get_cache_hits(), hits + 1);
    EXPECT_EQ(cubes, 1);
    EXPECT_EQ(literals, 2);
    // Another pair in the same bucket takes the entry over, and the first
    // pair misses afterwards.
    const BDD_JBDD one = m->true_bdd();
    std::map<unsigned, BDD_JBDD> seen;
    BDD_JBDD first;
    BDD_JBDD second;
    for (int i = 2; i < 200 && first.is_empty(); ++i)
        for (int j = i + 1; j < 200 && first.is_empty(); ++j) {
            const BDD_JBDD a = m->ithvar(i) & m->ithvar(j);
            const unsigned bucket = MORV_RESYN::cover_cache_bucket(a.node_index(), one.node_index());
            auto found = seen.find(bucket);
            if (found == seen.end()) {
                seen.emplace(bucket, a);
                continue;
            }
            first = found->second;
            second = a;
        }
    ASSERT_FALSE(first.is_empty());
    r.compute_cover(first, one, cubes, literals);
    EXPECT_TRUE(r.get_cover_cache_entry(first, one).lower == first);
    r.compute_cover(second, one, cubes, literals);
    EXPECT_TRUE(r.get_cover_cache_entry(first, one).lower == second);
    const int hits_before = r.get_cache_hits();
    r.compute_cover(first, one, cubes, literals);
    EXPECT_EQ(r.get_cache_hits(), hits_before);
    EXPECT_EQ(cubes, 1);
    EXPECT_EQ(literals, 0);
}

TEST_F(ResynCovers, NoHitLineWithoutLookups)
{
    MORV_LOG_CAPTURE log(100);
    {
        TEST_RESYN r(c.api, &params);
    }
    EXPECT_FALSE(printed(log.lines(), "cache hit"));
    {
        TEST_RESYN r(c.api, &params);
        int cubes = 0;
        int literals = 0;
        r.compute_cover(r.get_bdd_mgr()->ithvar(0), r.get_bdd_mgr()->ithvar(0), cubes, literals);
    }
    EXPECT_TRUE(printed(log.lines(), "cache hit: 0.00"));
}

TEST(ResynCones, EveryCoverOfARandomIntervalLiesBetweenItsBounds)
{
    RESYN_COMPILE c(read_blif(source("designs/counter.blif"), CDB_FAMILY_ZEPLA), CDB_FAMILY_ZEPLA);
    MORV_PARAMETER_MAP params;
    TEST_RESYN r(c.api, &params);
    BDD_JBDD_MGR* m = r.get_bdd_mgr();
    std::mt19937 random(31);
    auto random_function = [&]() {
        BDD_JBDD f = m->false_bdd();
        for (int cube = 0; cube < 6; ++cube) {
            BDD_JBDD term = m->true_bdd();
            for (int v = 0; v < 8; ++v) {
                const unsigned pick = random() % 3;
                if (pick == 1) term &= m->ithvar(v);
                if (pick == 2) term &= m->nithvar(v);
            }
            f |= term;
        }
        return f;
    };
    for (int trial = 0; trial < 300; ++trial) {
        const BDD_JBDD lower = random_function();
        const BDD_JBDD upper = lower | random_function();
        int cubes = 0;
        int literals = 0;
        const BDD_JBDD cover = r.compute_cover(lower, upper, cubes, literals);
        EXPECT_TRUE((lower & !cover) == m->false_bdd()) << trial;
        EXPECT_TRUE((cover & !upper) == m->false_bdd()) << trial;
        EXPECT_GE(literals, cubes > 1 ? cubes : 0) << trial;
        // The recursion as written out, without the cache or the shortcut
        // past building both sides of the drop test.
        int reference_cubes = 0;
        int reference_literals = 0;
        EXPECT_TRUE(reference_cover(m, lower, upper, reference_cubes, reference_literals) == cover) << trial;
        EXPECT_EQ(cubes, reference_cubes) << trial;
        EXPECT_EQ(literals, reference_literals) << trial;
    }
}

// ---------------------------------------------------------------- driver

class ResynDriver : public ::testing::Test
{
protected:
    ResynDriver() : c(read_blif(source("bench/iscas89_k6/s1423.blif"), CDB_FAMILY_BRK), CDB_FAMILY_BRK) {}
    ~ResynDriver() override
    {
        cfg_unset("fsyn_resyn_do_everything");
        cfg_unset("fsyn_cutoff_resyn_msr");
        MORV_RESYN::reset_unused_key_warning();
    }
    RESYN_COMPILE c;
};

TEST_F(ResynDriver, FractionAndAreaBoundWithOneIterationAndOverAPass)
{
    const MORV_PARAMETER_MAP params = params_of("AFRB=0.3:AFRE=0.1:ABB=1:ABE=5");
    TEST_RESYN r(c.api, &params);
    r.set_num_iterations(1);
    for (int iter = 0; iter < 3; ++iter) {
        EXPECT_DOUBLE_EQ(r.get_quantile_fraction(iter), 0.3);
        EXPECT_EQ(r.get_iteration_area_bound(iter), 1);
    }
    int ni = -1;
    int hci = -1;
    r.set_default_pass_parameters(0, ni, hci);
    EXPECT_EQ(ni, 3);
    EXPECT_EQ(hci, 3);
    EXPECT_DOUBLE_EQ(r.get_quantile_fraction(0), 0.3);
    EXPECT_DOUBLE_EQ(r.get_quantile_fraction(1), 0.2);
    EXPECT_DOUBLE_EQ(r.get_quantile_fraction(2), 0.1);
    EXPECT_EQ(r.get_iteration_area_bound(0), 1);
    EXPECT_EQ(r.get_iteration_area_bound(1), 3);
    EXPECT_EQ(r.get_iteration_area_bound(2), 5);
    // Truncated toward zero: 1 + 4 * 1 / 3 = 2.33.
    ni = 4;
    r.set_default_pass_parameters(0, ni, hci);
    EXPECT_EQ(r.get_iteration_area_bound(1), 2);
}

TEST_F(ResynDriver, ThresholdIsTheClampedQuantile)
{
    const MORV_PARAMETER_MAP params = params_of("ASRN=0.5:ASRX=0.2:NI=1");
    TEST_RESYN r(c.api, &params);
    int ni = 1;
    int hci = -1;
    r.set_default_pass_parameters(0, ni, hci);
    EXPECT_EQ(r.do_iter(), 0);
    EXPECT_DOUBLE_EQ(r.get_sr_threshold(), 0.5);

    const MORV_PARAMETER_MAP wide = params_of("ASRN=0:ASRX=1:NI=1:AFRB=0.5");
    TEST_RESYN w(c.api, &wide);
    w.set_default_pass_parameters(0, ni, hci);
    w.do_iter();
    EXPECT_DOUBLE_EQ(w.get_sr_threshold(), w.get_slack_ratio_quantile(0.5));
    // A negative fraction from the user takes the smallest value, one past
    // the end the largest.
    EXPECT_DOUBLE_EQ(w.get_slack_ratio_quantile(-0.5), w.get_slack_ratio_quantile(0.0));
    EXPECT_DOUBLE_EQ(w.get_slack_ratio_quantile(2.0), w.get_slack_ratio_quantile(0.9999999));
    EXPECT_LE(w.get_slack_ratio_quantile(0.0), w.get_slack_ratio_quantile(0.5));
}

// Records and solutions of one iteration are gone before the next, which
// evaluates and resynthesizes the same roots again.
TEST_F(ResynDriver, EachIterationEvaluatesAfresh)
{
    const MORV_PARAMETER_MAP params = params_of("ASRN=1:ASRX=1:NI=2");
    TEST_RESYN r(c.api, &params);
    r.set_guardband(false, 0);
    int ni = 2;
    int hci = -1;
    r.set_default_pass_parameters(0, ni, hci);
    std::vector<long> roots;
    for (int iter = 0; iter < 2; ++iter) {
        MORV_LOG_CAPTURE log(100);
        r.set_iteration(iter);
        EXPECT_EQ(r.do_iter(), 0);
        const std::vector<std::string> lines = log.lines();
        roots.push_back(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("resynthesis at ") != std::string::npos;
        }));
        // No solution has a network to implement.
        EXPECT_TRUE(printed(lines, "selected 0 of 0 nodes for implementation")) << iter;
    }
    EXPECT_GT(roots[0], 0);
    EXPECT_EQ(roots[1], roots[0]);
    EXPECT_TRUE(r.solns().empty());
}

// Every output of the netlist finds its own record when it is a LUT's
// output other than a register's, and none otherwise.
TEST_F(ResynDriver, EveryLutOutputFindsItsOwnRecord)
{
    MORV_PARAMETER_MAP params;
    TEST_RESYN r(c.api, &params);
    r.build_oterm_records();
    int records = 0;
    for (CDB_ATOM_NODE* node : *c.design->netlist())
        for (auto out = node->begin_oterm(); out != node->end_oterm(); ++out) {
            const RESYN_OTERM* record = r.find_oterm_record(*out);
            const bool expected = r.is_lut_node(node) && !(*out)->is_used_as(DB_REG_OUT);
            EXPECT_EQ(record != nullptr, expected) << node->get_id();
            if (record == nullptr) continue;
            EXPECT_EQ(record->oterm, *out) << node->get_id();
            ++records;
        }
    EXPECT_GT(records, 100);
}

TEST_F(ResynDriver, DoEverythingOverridesKeys)
{
    const MORV_PARAMETER_MAP params = params_of("ABB=1:ASRN=0.1:ASRX=0.2:ABE=3");
    {
        // Unset values take the defaults, given ones stay.
        TEST_RESYN plain(c.api, &params);
        EXPECT_TRUE(plain.xicp_modify_dest_node_on_modify_edge());
        EXPECT_TRUE(plain.use_itest());
        int np = -1;
        int icp = -1;
        double fom = -1.0;
        int restore = -1;
        plain.set_default_algorithm_parameters(np, icp, fom, restore);
        EXPECT_EQ(np, 1);
        EXPECT_EQ(icp, 0);
        EXPECT_DOUBLE_EQ(fom, 0.0);
        EXPECT_EQ(restore, 1);
        np = 3;
        icp = 1;
        fom = 0.5;
        restore = 0;
        plain.set_default_algorithm_parameters(np, icp, fom, restore);
        EXPECT_EQ(np, 3);
        EXPECT_EQ(icp, 1);
        EXPECT_DOUBLE_EQ(fom, 0.5);
        EXPECT_EQ(restore, 0);
        EXPECT_EQ(plain.get_area_bound_bgn(), 1);
    }
    cfg_set_value("fsyn_resyn_do_everything", "on");
    TEST_RESYN r(c.api, &params);
    int np = -1;
    int icp = -1;
    double fom = -1.0;
    int restore = -1;
    r.set_default_algorithm_parameters(np, icp, fom, restore);
    EXPECT_EQ(np, 1);
    EXPECT_EQ(icp, 0);
    EXPECT_EQ(restore, 1);
    EXPECT_DOUBLE_EQ(fom, -99999999.0);
    EXPECT_EQ(r.get_area_bound_bgn(), 10);
    EXPECT_EQ(r.get_area_bound_end(), 20);
    EXPECT_DOUBLE_EQ(r.get_area_sr_min(), 1.0);
    EXPECT_DOUBLE_EQ(r.get_area_sr_max(), 1.0);
}

TEST_F(ResynDriver, FastListKeysAreReadAndDsrIsNamedOnce)
{
    const long errors = msg_posted_error_count();
    msg_clear_posted_messages();
    MORV_RESYN::reset_unused_key_warning();
    const MORV_PARAMETER_MAP params = params_of("ASR=0.20:NI=3:HCI=2:AB=4:DSR=0.03");
    TEST_RESYN r(c.api, &params);
    EXPECT_DOUBLE_EQ(r.get_area_sr_max(), 0.20);
    EXPECT_EQ(r.get_area_bound_end(), 4);
    EXPECT_EQ(messages_naming("DSR"), 1);
    TEST_RESYN again(c.api, &params);
    EXPECT_EQ(messages_naming("DSR"), 1);
    // The full key wins over the short one.
    const MORV_PARAMETER_MAP both = params_of("ASR=0.20:ASRX=0.4:AB=4:ABE=6");
    TEST_RESYN full(c.api, &both);
    EXPECT_DOUBLE_EQ(full.get_area_sr_max(), 0.4);
    EXPECT_EQ(full.get_area_bound_end(), 6);
    // An empty full key counts as none: the short one is read.
    const MORV_PARAMETER_MAP empty_full = params_of("ASRX=:ASR=0.3:ABE=:AB=5");
    TEST_RESYN short_read(c.api, &empty_full);
    EXPECT_DOUBLE_EQ(short_read.get_area_sr_max(), 0.3);
    EXPECT_EQ(short_read.get_area_bound_end(), 5);
    EXPECT_EQ(msg_posted_error_count(), errors);
}

TEST_F(ResynDriver, CutoffOnlyInTheLateFlowAndAMalformedSwitchIsAnError)
{
    MORV_PARAMETER_MAP params;
    TEST_RESYN r(c.api, &params);
    CDB_ATOM_NODE* any = *c.design->netlist()->begin_node_list();
    RESYN_SOLN soln;
    soln.node = any;
    soln.selected = true;
    soln.pre_sr = 0.2;
    soln.sr = 0.3;
    soln.luts.resize(1);
    r.solns()[any->get_id()] = soln;
    c.set_flow(LATE_FSYN_FLOW);
    EXPECT_FALSE(r.passes_cutoff());
    r.solns()[any->get_id()].pre_sr = 0.04;
    EXPECT_TRUE(r.passes_cutoff());
    cfg_set_value("fsyn_cutoff_resyn_msr", "0.03");
    EXPECT_FALSE(r.passes_cutoff());
    cfg_set_value("fsyn_cutoff_resyn_msr", "0.3");
    r.solns()[any->get_id()].pre_sr = 0.2;
    EXPECT_TRUE(r.passes_cutoff());
    c.set_flow(FIT_EARLY_FSYN_FLOW);
    cfg_set_value("fsyn_cutoff_resyn_msr", "0.1");
    EXPECT_TRUE(r.passes_cutoff());
    // A typo is the user's error, named, and nothing is implemented in any flow.
    const long errors = msg_posted_error_count();
    msg_clear_posted_messages();
    cfg_set_value("fsyn_cutoff_resyn_msr", "0.o5");
    EXPECT_FALSE(r.passes_cutoff());
    EXPECT_EQ(msg_posted_error_count(), errors + 1);
    EXPECT_EQ(messages_naming("fsyn_cutoff_resyn_msr"), 1);
    EXPECT_FALSE(r.passes_cutoff());
    EXPECT_EQ(msg_posted_error_count(), errors + 1);
    r.solns().clear();
}

// ---------------------------------------------------------------- evaluation and cones

// n1 = a & b; y = f(n1, c, d, e) read through the terms the tests edit.
const char* const k_small = ".model small\n.inputs a b c d e\n.outputs y z\n"
                            ".names a b n1\n11 1\n"
                            ".names n1 c d e y\n1--- 1\n-1-- 1\n--11 1\n"
                            ".names n1 e z\n10 1\n.end\n";

TEST(ResynEval, CandidateRootRules)
{
    for (int setting : {0, 1, 2, 4, 5}) {
        std::unique_ptr<CDB_ATOM_NETLIST> netlist = blif_text(k_small, CDB_FAMILY_BRK);
        node_named(netlist.get(), "y")->get_input_term_by_type(DB_DATA_A + 1)->set_global(setting);
        RESYN_COMPILE c(std::move(netlist), CDB_FAMILY_BRK);
        MORV_PARAMETER_MAP params;
        TEST_RESYN r(c.api, &params);
        const bool plain = setting == 0 || setting == 2 || setting == 4;
        EXPECT_EQ(r.is_candidate_root(node_named(c.design->netlist(), "y")), plain) << setting;
    }
    {
        std::unique_ptr<CDB_ATOM_NETLIST> netlist = blif_text(k_small, CDB_FAMILY_BRK);
        CDB_ATOM_ASSIGNMENTS dont_touch;
        dont_touch.dont_touch = true;
        node_named(netlist.get(), "y")->set_assignments(dont_touch);
        RESYN_COMPILE c(std::move(netlist), CDB_FAMILY_BRK);
        MORV_PARAMETER_MAP params;
        TEST_RESYN r(c.api, &params);
        EXPECT_FALSE(r.is_candidate_root(node_named(c.design->netlist(), "y")));
        EXPECT_TRUE(r.is_candidate_root(node_named(c.design->netlist(), "z")));
    }
    std::unique_ptr<CDB_ATOM_NETLIST> netlist = blif_text(k_small, CDB_FAMILY_BRK);
    CDB_ATOM_NODE* n1 = node_named(netlist.get(), "n1");
    for (int k = 0; k < 2; ++k)
        n1->get_input_term_by_type(DB_DATA_A + k)->disconnect_from_source(CDB_NET_ITERM::UNCONNECTED);
    RESYN_COMPILE c(std::move(netlist), CDB_FAMILY_BRK);
    MORV_PARAMETER_MAP params;
    TEST_RESYN r(c.api, &params);
    EXPECT_FALSE(r.is_candidate_root(node_named(c.design->netlist(), "n1")));
    EXPECT_TRUE(r.is_candidate_root(node_named(c.design->netlist(), "z")));
}

TEST(ResynEval, EachOutputIsEvaluatedOnceAndAFaninSolutionLosesRootCandidacy)
{
    RESYN_COMPILE c(blif_text(k_small, CDB_FAMILY_BRK), CDB_FAMILY_BRK);
    MORV_PARAMETER_MAP params;
    TEST_RESYN r(c.api, &params);
    r.set_threshold(0.0);
    r.build_oterm_records();
    r.evaluate_candidates();
    CDB_ATOM_NODE* n1 = node_named(c.design->netlist(), "n1");
    ASSERT_EQ(r.solns().count(n1->get_id()), 1u);
    EXPECT_FALSE(r.solns().at(n1->get_id()).root_candidate);
    EXPECT_TRUE(r.solns().at(node_named(c.design->netlist(), "y")->get_id()).root_candidate);
    EXPECT_EQ(r.solns().size(), 3u);
    // Marking selects the roots and, through their inputs, the fan-in
    // solution they read.
    r.select_solutions();
    for (const auto& s : r.solns()) EXPECT_TRUE(s.second.selected) << s.first;
}

TEST(ResynEval, StageRatioFallsBackToSsr)
{
    RESYN_COMPILE c(blif_text(".model one\n.inputs a\n.outputs y\n.names a y\n0 1\n.end\n", CDB_FAMILY_BRK),
                    CDB_FAMILY_BRK);
    const MORV_PARAMETER_MAP params = params_of("SSR=0.07:DFR=0.5:NFR=0.3");
    TEST_RESYN r(c.api, &params);
    CDB_ATOM_NODE* y = node_named(c.design->netlist(), "y");
    EXPECT_DOUBLE_EQ(r.compute_stage_slack_ratio(y), 0.0);
    r.set_threshold(0.0);
    r.build_oterm_records();
    double sr = 0.0;
    double area = 0.0;
    MORV_LOG_CAPTURE log(100);
    r.evaluate_node(y, nullptr, true, sr, area);
    EXPECT_DOUBLE_EQ(r.stage_sr(), 0.07);
    EXPECT_TRUE(printed(log.lines(), "using a stage/duplicate/noise sr of 0.070/0.035/0.021"));
    EXPECT_DOUBLE_EQ(area, 1.0);
}

// y reads n2 (two LUTs deep), n1 (one deep) and e, in that order: a stage
// is worth the ratio difference of the two most critical inputs over their
// slack difference. Taking e, the last input, for the second most critical
// gives another figure.
TEST(ResynEval, StageRatioComesFromTheTwoMostCriticalInputs)
{
    const char* const text = ".model stages\n.inputs a b c e\n.outputs y\n.names a b n1\n11 1\n"
                             ".names n1 c n2\n11 1\n.names n2 n1 e y\n111 1\n.end\n";
    RESYN_COMPILE c(blif_text(text, CDB_FAMILY_BRK), CDB_FAMILY_BRK);
    const MORV_PARAMETER_MAP params = params_of("SSD=1000");
    TEST_RESYN r(c.api, &params);
    CDB_ATOM_NODE* y = node_named(c.design->netlist(), "y");
    MORV_TIMING* timing = c.api->get_fsyn_timing();
    double ratio[3];
    int slack[3];
    for (int k = 0; k < 3; ++k) {
        ratio[k] = timing->get_slack_ratio(y->get_input_term_by_type(DB_DATA_A + k));
        slack[k] = timing->get_slack(y->get_input_term_by_type(DB_DATA_A + k));
    }
    ASSERT_LT(ratio[0] + 0.005, ratio[1]);
    ASSERT_LT(ratio[1], 0.9);
    ASSERT_LT(ratio[1], ratio[2]);
    ASSERT_LT(slack[0], slack[1]);
    EXPECT_DOUBLE_EQ(r.compute_stage_slack_ratio(y), (ratio[1] - ratio[0]) * 1000.0 / (slack[1] - slack[0]));
}

// The cone of y with its first input inverted, d unconnected though the mask
// reads it, c tied to VCC and e fed by b both plainly and inverted.
TEST(ResynCones, TestBuiltConesKeepInversionsConstantsAndUnconnectedInputs)
{
    std::unique_ptr<CDB_ATOM_NETLIST> netlist =
        blif_text(".model t\n.inputs a b c d e\n.outputs y\n.names a b n1\n11 1\n"
                  ".names n1 c d e b y\n10--- 1\n--11- 1\n---11 1\n-0-1- 1\n.end\n",
                  CDB_FAMILY_BRK);
    CDB_ATOM_NODE* y = node_named(netlist.get(), "y");
    y->get_input_term_by_type(DB_DATA_A)->set_invert();
    y->get_input_term_by_type(DB_DATA_B)->set_vcc();
    y->get_input_term_by_type(DB_DATA_C)->disconnect_from_source(CDB_NET_ITERM::UNCONNECTED);
    CDB_ATOM_ITERM* e = y->get_input_term_by_type(DB_DATA_D);
    CDB_ATOM_OTERM* b_source = y->get_input_term_by_type(DB_DATA_A + 4)->get_source();
    e->disconnect_from_source(CDB_NET_ITERM::UNCONNECTED);
    b_source->insert_fanout(e);
    e->set_invert();
    RESYN_COMPILE c(std::move(netlist), CDB_FAMILY_BRK);
    MORV_PARAMETER_MAP params;
    TEST_RESYN r(c.api, &params);
    CONE_STATS stats;
    int b_refs = 0;
    int b_vars = 0;
    r.on_cone = [&](TEST_RESYN& t) {
        check_cone(t, node_named(c.design->netlist(), "y"), stats);
        for (const MORV_OWNER<RESYN_VAR>& v : t.vars())
            if (v->oterm == b_source) {
                b_vars += 1;
                b_refs = std::max(b_refs, v->refs);
            }
    };
    r.set_root_state(0.0, 0.1);
    r.resynthesize_root(node_named(c.design->netlist(), "y"));
    EXPECT_EQ(stats.roots, 1);
    EXPECT_EQ(stats.mismatches, 0) << stats.first_mismatch;
    EXPECT_EQ(b_vars, 1);
    EXPECT_GE(b_refs, 2);
}

TEST(ResynCones, ConstantRootAndLimitsKeepTheLastFunction)
{
    std::unique_ptr<CDB_ATOM_NETLIST> netlist = blif_text(k_small, CDB_FAMILY_BRK);
    RESYN_COMPILE c(std::move(netlist), CDB_FAMILY_BRK);
    MORV_PARAMETER_MAP params;
    for (int mv : {15, 4}) {
        TEST_RESYN r(c.api, &params);
        MORV_LOG_CAPTURE log(100);
        CONE_STATS stats;
        int support = 0;
        r.on_cone = [&](TEST_RESYN& t) {
            check_cone(t, node_named(c.design->netlist(), "y"), stats);
            support = t.get_div_data().lower.support_size();
        };
        r.set_limits(20, mv, 5000);
        r.set_root_state(1.0, 0.1);
        r.resynthesize_root(node_named(c.design->netlist(), "y"));
        EXPECT_EQ(stats.mismatches, 0) << mv;
        EXPECT_LE(support, mv);
        EXPECT_EQ(printed(log.lines(), "hit max vars."), mv == 4) << mv;
        EXPECT_EQ(r.num_expanded(), mv == 4 ? 0 : 1) << mv;
    }
    // The literals of the collapsed y are the smallest limit that lets n1 in.
    int literals = 0;
    {
        TEST_RESYN r(c.api, &params);
        r.on_cone = [&](TEST_RESYN& t) {
            int cubes = 0;
            t.compute_cover(t.get_div_data().lower, t.get_div_data().lower, cubes, literals);
        };
        r.set_root_state(1.0, 0.1);
        r.resynthesize_root(node_named(c.design->netlist(), "y"));
    }
    ASSERT_GT(literals, 1);
    for (int ml : {5000, literals, literals - 1}) {
        TEST_RESYN r(c.api, &params);
        MORV_LOG_CAPTURE log(100);
        r.set_limits(20, 15, ml);
        r.set_root_state(1.0, 0.1);
        r.resynthesize_root(node_named(c.design->netlist(), "y"));
        EXPECT_EQ(printed(log.lines(), "hit max literals."), ml < literals) << ml;
        EXPECT_EQ(r.num_expanded(), ml < literals ? 0 : 1) << ml;
    }
    // Every input tied: a constant, nothing to expand.
    CDB_ATOM_NODE* z = node_named(c.design->netlist(), "z");
    for (int k = 0; k < 2; ++k) z->get_input_term_by_type(DB_DATA_A + k)->set_vcc();
    TEST_RESYN r(c.api, &params);
    MORV_LOG_CAPTURE log(100);
    bool constant = false;
    r.on_cone = [&](TEST_RESYN& t) { constant = t.get_div_data().lower.support_size() == 0; };
    r.set_root_state(1.0, 0.1);
    r.resynthesize_root(z);
    EXPECT_TRUE(constant);
    EXPECT_TRUE(printed(log.lines(), "no more expandable nodes."));
    EXPECT_EQ(r.num_expanded(), 0);
}

// n1 = a & n2 and n2 = n1 | b form a loop that y = n2 ^ c reads (the loop
// is closed by hand: the reader refuses one). Without the loop's nodes as
// roots the walk comes back to n2's record through the cone; with them, to
// n1's solution while it is being estimated. Either way it ends, and asks
// about each output once.
TEST(ResynEval, AFeedbackLoopIsEvaluatedOncePerOutput)
{
    const char* const loop = ".model loop\n.inputs a b c x\n.outputs y\n.names a x n1\n11 1\n"
                             ".names n1 b n2\n1- 1\n-1 1\n.names n2 c y\n10 1\n01 1\n.end\n";
    for (bool loop_roots : {false, true}) {
        std::unique_ptr<CDB_ATOM_NETLIST> netlist = blif_text(loop, CDB_FAMILY_BRK);
        CDB_ATOM_ITERM* closing = node_named(netlist.get(), "n1")->get_input_term_by_type(DB_DATA_B);
        closing->disconnect_from_source(CDB_NET_ITERM::UNCONNECTED);
        node_named(netlist.get(), "n2")->get_output_term_by_type(DB_COMB_OUT)->insert_fanout(closing);
        if (!loop_roots)
            for (const char* name : {"n1", "n2"})
                node_named(netlist.get(), name)->get_input_term_by_type(DB_DATA_A)->set_global(1);
        RESYN_COMPILE c(std::move(netlist), CDB_FAMILY_BRK);
        MORV_PARAMETER_MAP params;
        TEST_RESYN r(c.api, &params);
        r.set_threshold(0.0);
        r.build_oterm_records();
        r.evaluate_candidates();
        CDB_ATOM_OTERM* n1 = node_named(c.design->netlist(), "n1")->get_output_term_by_type(DB_COMB_OUT);
        CDB_ATOM_OTERM* n2 = node_named(c.design->netlist(), "n2")->get_output_term_by_type(DB_COMB_OUT);
        for (CDB_ATOM_OTERM* out : {n1, n2}) {
            EXPECT_EQ(r.feeds_register_asked[out], 1) << loop_roots;
            EXPECT_TRUE(r.oterm_record(out).visited) << loop_roots;
        }
        EXPECT_EQ(r.solns().size(), loop_roots ? 3u : 1u);
        if (loop_roots) continue;
        // n1 saw n2's record as it stood: no area yet, so n1 is one LUT, and
        // n2 (read by n1 and y) carries half of itself and n1.
        EXPECT_DOUBLE_EQ(r.oterm_record(n1).area_share, 1.0);
        EXPECT_DOUBLE_EQ(r.oterm_record(n2).area_share, 1.0);
        // Marking crosses the loop once: an output queued again each time
        // the walk comes round would keep it going forever.
        r.select_solutions();
        EXPECT_TRUE(r.solns().at(node_named(c.design->netlist(), "y")->get_id()).selected);
        for (CDB_ATOM_OTERM* out : {n1, n2}) EXPECT_TRUE(r.oterm_record(out).queued);
    }
}

namespace {

// The cell reads its own register on its third input, through the mask
// f(A, B, register).
void use_register_feedback(CDB_ATOM_NODE* cell, const std::function<bool(bool, bool, bool)>& f)
{
    uint64_t truth = 0;
    for (unsigned m = 0; m < 8; ++m)
        if (f(m & 1u, (m >> 1) & 1u, (m >> 2) & 1u)) truth |= uint64_t{1} << m;
    cell->set_lutmask(blif_family_lutmask(CDB_FAMILY_UVO, 3, truth));
    cell->set_bit(CDB_ATOM_BIT_QFBK_MODE);
    cell->add_output_term(DB_REG_OUT);
}

}  // namespace

// n1 = (a & b) ^ q1 and y = n1 ? q2 : c, where q1 and q2 are the cells'
// own registers. Each register is a variable of its own that takes the
// estimates of the highest input with a source, and the collapsed cone is
// the function the host evaluates.
TEST(ResynCones, TestBuiltConesReadTheRegisterFeedbackOfUvoCells)
{
    std::unique_ptr<CDB_ATOM_NETLIST> netlist = blif_text(
        ".model q\n.inputs a b c\n.outputs y\n.names a b n1\n11 1\n.names n1 c y\n11 1\n.end\n", CDB_FAMILY_UVO);
    CDB_ATOM_NODE* n1 = lut_named(netlist.get(), "n1");
    CDB_ATOM_NODE* y = lut_named(netlist.get(), "y");
    ASSERT_TRUE(n1 != nullptr && y != nullptr);
    use_register_feedback(n1, [](bool a, bool b, bool q) { return (a && b) != q; });
    use_register_feedback(y, [](bool n, bool c, bool q) { return n ? q : c; });
    RESYN_COMPILE comp(std::move(netlist), CDB_FAMILY_UVO);
    MORV_PARAMETER_MAP params;
    TEST_RESYN r(comp.api, &params);
    CONE_STATS stats;
    std::map<CDB_ATOM_OTERM*, RESYN_VAR> vars;
    r.on_cone = [&](TEST_RESYN& t) {
        check_cone(t, y, stats);
        for (const MORV_OWNER<RESYN_VAR>& v : t.vars()) vars.emplace(v->oterm, *v);
    };
    r.set_root_state(1.0, 0.1);
    r.resynthesize_root(y);
    EXPECT_EQ(stats.roots, 1);
    EXPECT_EQ(stats.mismatches, 0) << stats.first_mismatch;
    EXPECT_EQ(r.num_expanded(), 1);
    // The register's input comes from each cell's highest input with a
    // source: c for y, b for n1.
    const std::pair<CDB_ATOM_NODE*, CDB_ATOM_ITERM*> cells[] = {{y, y->get_input_term_by_type(DB_DATA_B)},
                                                                {n1, n1->get_input_term_by_type(DB_DATA_B)}};
    for (const auto& [cell, highest] : cells) {
        ASSERT_EQ(vars.count(cell->get_output_term_by_type(DB_REG_OUT)), 1u);
        const RESYN_VAR& q = vars.at(cell->get_output_term_by_type(DB_REG_OUT));
        const RESYN_VAR& from = vars.at(highest->get_source());
        EXPECT_FALSE(q.is_input);
        EXPECT_FALSE(q.expanded);
        EXPECT_TRUE(q.in_support);
        EXPECT_EQ(q.bp_id, -1);
        EXPECT_DOUBLE_EQ(q.sr, from.sr);
        EXPECT_DOUBLE_EQ(q.sr_to_base, from.sr_to_base);
        EXPECT_EQ(q.behind_duplicate, from.behind_duplicate);
    }
}

// y reads b on two inputs: through one boundary port that is one variable
// referenced twice, through two ports two variables.
TEST(ResynCones, TwoBoundaryPortsGiveTwoVariables)
{
    for (bool two_ports : {false, true}) {
        std::unique_ptr<CDB_ATOM_NETLIST> netlist =
            blif_text(".model p\n.inputs a b c\n.outputs y\n.names a b c y\n1-0 1\n-11 1\n.end\n", CDB_FAMILY_BRK);
        CDB_ATOM_NODE* y = node_named(netlist.get(), "y");
        CDB_ATOM_ITERM* first = y->get_input_term_by_type(DB_DATA_B);
        CDB_ATOM_ITERM* second = y->get_input_term_by_type(DB_DATA_C);
        CDB_ATOM_OTERM* b = first->get_source();
        second->disconnect_from_source(CDB_NET_ITERM::UNCONNECTED);
        b->insert_fanout(second);
        RESYN_COMPILE c(std::move(netlist), CDB_FAMILY_BRK, FIT_EARLY_FSYN_FLOW, [&](HOST_DESIGN& d) {
            BPM_BOUNDARY_PORT_MANAGER* bpm = d.install_boundary_port_manager();
            const int port = bpm->create_port("p|one");
            bpm->assign_port_id(first, port);
            bpm->assign_port_id(second, two_ports ? bpm->create_port("p|two") : port);
        });
        MORV_PARAMETER_MAP params;
        TEST_RESYN r(c.api, &params);
        CONE_STATS stats;
        std::vector<std::pair<int, int>> b_vars;  // port, refs
        int support = 0;
        r.on_cone = [&](TEST_RESYN& t) {
            check_cone(t, y, stats);
            support = t.get_div_data().lower.support_size();
            for (const MORV_OWNER<RESYN_VAR>& v : t.vars())
                if (v->oterm == b) b_vars.emplace_back(v->bp_id, v->refs);
        };
        r.set_root_state(1.0, 0.1);
        r.resynthesize_root(y);
        EXPECT_EQ(stats.mismatches, 0) << two_ports << ": " << stats.first_mismatch;
        ASSERT_EQ(b_vars.size(), two_ports ? 2u : 1u);
        for (const auto& [port, refs] : b_vars) {
            EXPECT_GE(port, 0);
            EXPECT_EQ(refs, two_ports ? 1 : 2);
        }
        if (two_ports) {
            EXPECT_NE(b_vars[0].first, b_vars[1].first);
        }
        // a | b over one variable; a & !b2 | b1 & b2 over two.
        EXPECT_EQ(support, two_ports ? 3 : 2);
    }
}

namespace {

// n2 = a & b, n1 = n2 & !c, y = n1 | d; z = !n1 reads n1 outside y's cone.
const char* const k_chain = ".model chain\n.inputs a b c d\n.outputs y\n.names a b n2\n11 1\n"
                            ".names n2 c n1\n10 1\n.names n1 d y\n1- 1\n-1 1\n.end\n";
const char* const k_chain_and_z = ".model chain\n.inputs a b c d\n.outputs y z\n.names a b n2\n11 1\n"
                                  ".names n2 c n1\n10 1\n.names n1 d y\n1- 1\n-1 1\n.names n1 z\n0 1\n.end\n";

struct EXPANSION
{
    int expanded = 0;
    int duplicated = 0;
    int mismatches = 0;
    std::map<std::string, RESYN_VAR> vars;  // by the source's name
    std::vector<std::string> trace;
    double n1_score = 0.0;
};

// Resynthesizes y at the given root slack ratio (0.1 a stage, so 0.066 the
// duplication allowance) after edit has changed the netlist.
EXPANSION expand_y(const char* text, double root_sr, const std::function<void(CDB_ATOM_NETLIST*)>& edit = nullptr)
{
    std::unique_ptr<CDB_ATOM_NETLIST> netlist = blif_text(text, CDB_FAMILY_BRK);
    if (edit) edit(netlist.get());
    RESYN_COMPILE c(std::move(netlist), CDB_FAMILY_BRK);
    MORV_PARAMETER_MAP params;
    TEST_RESYN r(c.api, &params);
    CDB_ATOM_NODE* y = node_named(c.design->netlist(), "y");
    EXPANSION result;
    CONE_STATS stats;
    r.on_cone = [&](TEST_RESYN& t) {
        check_cone(t, y, stats);
        for (const MORV_OWNER<RESYN_VAR>& v : t.vars())
            result.vars.emplace(v->oterm->get_my_node()->get_instance_name()->get_short_hpath(), *v);
    };
    result.n1_score =
        std::clamp(c.api->get_fsyn_timing()->get_slack_ratio(y->get_input_term_by_type(DB_DATA_A)), 0.0, 1.0);
    MORV_LOG_CAPTURE log(100);
    r.set_root_state(root_sr, 0.1);
    r.resynthesize_root(y);
    result.expanded = r.num_expanded();
    result.duplicated = r.num_duplicated();
    result.mismatches = stats.mismatches;
    result.trace = log.lines();
    return result;
}

}  // namespace

TEST(ResynCones, WhatExpansionMayCollapse)
{
    // Alone in y's cone, n1 and then n2 are collapsed.
    const EXPANSION chain = expand_y(k_chain, 1.0);
    EXPECT_EQ(chain.expanded, 2);
    EXPECT_EQ(chain.duplicated, 0);
    EXPECT_EQ(chain.mismatches, 0);
    EXPECT_TRUE(printed(chain.trace, "expansion 2 {"));
    // A don't-touch source, or one with another global setting, stays an input.
    const EXPANSION dont_touch = expand_y(k_chain, 1.0, [](CDB_ATOM_NETLIST* n) {
        CDB_ATOM_ASSIGNMENTS a;
        a.dont_touch = true;
        node_named(n, "n1")->set_assignments(a);
    });
    const EXPANSION global = expand_y(k_chain, 1.0, [](CDB_ATOM_NETLIST* n) {
        node_named(n, "n1")->get_input_term_by_type(DB_DATA_B)->set_global(1);
    });
    for (const EXPANSION* kept : {&dont_touch, &global}) {
        EXPECT_EQ(kept->expanded, 0);
        EXPECT_TRUE(kept->vars.at("n1").in_support);
        EXPECT_FALSE(kept->vars.at("n1").expanded);
    }
    // Read by z too, n1 is duplicated into the cone, and n2, found inside
    // the duplicate, is never collapsed.
    const EXPANSION duplicate = expand_y(k_chain_and_z, 1.0);
    EXPECT_EQ(duplicate.expanded, 1);
    EXPECT_EQ(duplicate.duplicated, 1);
    EXPECT_EQ(duplicate.mismatches, 0);
    EXPECT_TRUE(printed(duplicate.trace, "  duplicated"));
    EXPECT_TRUE(duplicate.vars.at("n1").expanded);
    EXPECT_TRUE(duplicate.vars.at("n2").behind_duplicate);
    EXPECT_FALSE(duplicate.vars.at("n2").expanded);
    EXPECT_TRUE(duplicate.vars.at("n2").in_support);
    EXPECT_TRUE(printed(duplicate.trace, "no more expandable nodes."));
    // Duplication only within the allowance of the root's slack ratio.
    const double score = duplicate.n1_score;
    EXPECT_EQ(expand_y(k_chain_and_z, score - 0.066 - 0.01).expanded, 0);
    EXPECT_EQ(expand_y(k_chain_and_z, score - 0.066 + 0.01).expanded, 1);
}

// y reads m, which may not be a root (global setting 1 on c), and m reads
// the root n1. Marking crosses m to n1's solution; a network of y's that
// no longer reads m leaves n1's solution out.
TEST(ResynEval, MarkingCrossesLogicBetweenSolutions)
{
    const char* const text = ".model m\n.inputs a b c d\n.outputs y\n.names a b n1\n11 1\n"
                             ".names n1 c m\n11 1\n.names m d y\n1- 1\n-1 1\n.end\n";
    for (bool network : {false, true}) {
        std::unique_ptr<CDB_ATOM_NETLIST> netlist = blif_text(text, CDB_FAMILY_BRK);
        node_named(netlist.get(), "m")->get_input_term_by_type(DB_DATA_B)->set_global(1);
        RESYN_COMPILE c(std::move(netlist), CDB_FAMILY_BRK);
        MORV_PARAMETER_MAP params;
        TEST_RESYN r(c.api, &params);
        r.set_threshold(0.0);
        r.build_oterm_records();
        r.evaluate_candidates();
        const uint32_t y = node_named(c.design->netlist(), "y")->get_id();
        const uint32_t n1 = node_named(c.design->netlist(), "n1")->get_id();
        ASSERT_EQ(r.solns().size(), 2u);
        if (network) {
            RESYN_SOLN& soln = r.solns().at(y);
            soln.luts.resize(1);
            RESYN_SOLN_INPUT unused;
            unused.oterm = node_named(c.design->netlist(), "m")->get_output_term_by_type(DB_COMB_OUT);
            soln.inputs.push_back(unused);
        }
        r.select_solutions();
        EXPECT_TRUE(r.solns().at(y).selected);
        EXPECT_EQ(r.solns().at(n1).selected, !network);
        r.solns().clear();
    }
}

// n1 may not be collapsed into y (don't-touch) and is read by y and z:
// half of its area is y's input area.
TEST(ResynEval, InputAreaIsTheShareOfTheInputsLeftInTheCone)
{
    std::unique_ptr<CDB_ATOM_NETLIST> netlist = blif_text(k_small, CDB_FAMILY_BRK);
    CDB_ATOM_ASSIGNMENTS dont_touch;
    dont_touch.dont_touch = true;
    node_named(netlist.get(), "n1")->set_assignments(dont_touch);
    RESYN_COMPILE c(std::move(netlist), CDB_FAMILY_BRK);
    MORV_PARAMETER_MAP params;
    TEST_RESYN r(c.api, &params);
    r.set_threshold(1.01);
    r.set_guardband(false, 0);
    r.build_oterm_records();
    CDB_ATOM_NODE* y = node_named(c.design->netlist(), "y");
    double input_area = -1.0;
    r.on_cone = [&](TEST_RESYN& t) { input_area = t.input_area(); };
    double sr = 0.0;
    double area = 0.0;
    r.evaluate_node(y, nullptr, true, sr, area);
    EXPECT_DOUBLE_EQ(input_area, 0.5);
    EXPECT_DOUBLE_EQ(area, 1.5);
}

// n1's output feeds y; n1's own solution is set to reach 0.9. The output's
// estimate takes it, except on KESTLIN, RZK and OBRAN, where an output
// gains at most 0.05 over its measured ratio.
TEST(ResynEval, AnOutputsEstimatedGainIsCappedOnlyOnThreeFamilies)
{
    struct CASE
    {
        int family;
        bool capped;
    };
    const CASE cases[] = {{CDB_FAMILY_BRK, false},  {CDB_FAMILY_KESTLIN, true}, {CDB_FAMILY_RZK, true},
                          {CDB_FAMILY_OBRAN, true}, {CDB_FAMILY_MRL, false},    {CDB_FAMILY_ZEPLA, false},
                          {CDB_FAMILY_TEV, false}};
    for (const CASE& k : cases) {
        RESYN_COMPILE c(blif_text(k_small, k.family), k.family);
        MORV_PARAMETER_MAP params;
        TEST_RESYN r(c.api, &params);
        r.set_threshold(0.0);
        r.build_oterm_records();
        CDB_ATOM_NODE* n1 = lut_named(c.design->netlist(), "n1");
        ASSERT_NE(n1, nullptr) << k.family;
        RESYN_SOLN better;
        better.node = n1;
        better.sr = 0.9;
        better.pre_sr = 0.9;
        better.area = 1.0;
        r.solns()[n1->get_id()] = better;
        const RESYN_OTERM* record = r.evaluate_oterm(n1->get_output_term_by_type(DB_COMB_OUT));
        ASSERT_NE(record, nullptr) << k.family;
        ASSERT_LT(record->sr, 0.8) << k.family;
        EXPECT_DOUBLE_EQ(record->sr_new, k.capped ? record->sr + 0.05 : 0.9) << k.family;
    }
}

// y is critical (threshold 1) with min_slack the least slack of its data
// inputs: with the guardband switch on it is resynthesized only below the
// guardband slack GBSL; with the switch off whatever GBSL says.
TEST(ResynEval, TheGuardbandGateLetsOnlyRootsWithSlackBelowItThrough)
{
    int min_slack = 0;
    {
        RESYN_COMPILE c(blif_text(k_small, CDB_FAMILY_BRK), CDB_FAMILY_BRK);
        MORV_TIMING* timing = c.api->get_fsyn_timing();
        CDB_ATOM_NODE* y = node_named(c.design->netlist(), "y");
        min_slack = 1000000000;
        for (int k = 0; k < 6; ++k) {
            CDB_ATOM_ITERM* in = y->get_input_term_by_type(DB_DATA_A + k);
            if (in != nullptr && in->get_source() != nullptr) min_slack = std::min(min_slack, timing->get_slack(in));
        }
    }
    struct CASE
    {
        bool gate_on;
        int gbsl;
        bool resynthesized;
    };
    const CASE cases[] = {{true, min_slack + 1, true},
                          {true, min_slack, false},
                          {true, min_slack - 1, false},
                          {false, min_slack - 1, true}};
    for (const CASE& k : cases) {
        const RESYN_SWITCH gate("fsyn_resyn_use_guardband_slack", k.gate_on ? "on" : "off");
        RESYN_COMPILE c(blif_text(k_small, CDB_FAMILY_BRK), CDB_FAMILY_BRK);
        const MORV_PARAMETER_MAP params = params_of("GBSL=" + std::to_string(k.gbsl));
        TEST_RESYN r(c.api, &params);
        r.set_threshold(1.01);
        r.build_oterm_records();
        CDB_ATOM_NODE* y = node_named(c.design->netlist(), "y");
        bool y_resynthesized = false;
        r.on_cone = [&](TEST_RESYN& t) { y_resynthesized = y_resynthesized || t.current_soln()->node == y; };
        double sr = 0.0;
        double area = 0.0;
        r.evaluate_node(y, nullptr, true, sr, area);
        EXPECT_EQ(y_resynthesized, k.resynthesized) << "gate " << k.gate_on << ", GBSL " << k.gbsl;
    }
}

// q0 -> a1 -> a2 -> a3 -> q1 -> b1 -> q2: the long stage fails, the short
// one has slack to spare, so the least critical LUT is b1 and the quantile
// at 0.99 its ratio. A retiming-aware iteration reads the slacks under the
// skews the optimal-skew engine computes at the run's SRT, as they stand
// when the engine is run alone, and they are gone once it returns. GBSL far
// below every slack keeps every root as it is.
TEST(ResynDriverRetimingAware, TheIterationReadsSlacksUnderTheSkewsAndLeavesNone)
{
    const char* const stages = ".model stages\n.inputs clk in\n.outputs q2\n.latch in q0 re clk 0\n"
                               ".names q0 a1\n1 1\n.names a1 a2\n1 1\n.names a2 a3\n1 1\n"
                               ".latch a3 q1 re clk 0\n.names q1 b1\n1 1\n.latch b1 q2 re clk 0\n.end\n";
    for (bool aware : {false, true}) {
        RESYN_COMPILE c(blif_text(stages, CDB_FAMILY_BRK), CDB_FAMILY_BRK);
        MORV_TIMING* timing = c.api->get_fsyn_timing();
        const int fom = timing->get_figure_of_merit(false);
        const double b1_ratio =
            timing->get_slack_ratio(node_named(c.design->netlist(), "b1")->get_input_term_by_type(DB_DATA_A));
        double skewed = 0.0;
        {
            MORV_OPT_SKEW engine(c.api);
            engine.compute_optimal_skews(0.125, false, false);
            timing->update_timing();
            skewed = quantile_of_luts(c.api, 0.99);
            engine.restore_skews();
            timing->perform_pre_placement_timing_analysis(false);
        }
        ASSERT_NE(skewed, b1_ratio);
        ASSERT_EQ(timing->get_figure_of_merit(false), fom);
        MORV_LOG_CAPTURE log(2);
        const MORV_PARAMETER_MAP params = params_of(
            std::string("AFRB=0.99:ASRN=0:ASRX=1:NI=1:SRT=0.125:GBSL=-1000000") + (aware ? ":RTM_AWARE=1" : ""));
        TEST_RESYN r(c.api, &params);
        int ni = 1;
        int hci = -1;
        r.set_default_pass_parameters(0, ni, hci);
        EXPECT_EQ(r.do_iter(), 0) << aware;
        EXPECT_EQ(printed(log.lines(), "* Running in RETIMING AWARE MODE *"), aware);
        EXPECT_DOUBLE_EQ(r.get_sr_threshold(), aware ? skewed : b1_ratio) << aware;
        timing->perform_pre_placement_timing_analysis(false);
        EXPECT_EQ(timing->get_figure_of_merit(false), fom) << aware;
        EXPECT_DOUBLE_EQ(quantile_of_luts(c.api, 0.99), b1_ratio) << aware;
    }
}

}  // namespace resyn_unit_test
