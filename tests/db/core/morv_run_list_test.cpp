#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "morv/core/algorithm/morv_algorithm_base.h"
#include "morv/core/algorithm/morv_algorithm_params.h"
#include "morv/core/family/morv_default_lists.h"
#include "morv/core/morv_expert.h"
#include "morv/core/morv_run_list.h"

namespace morv_run_list_test {

namespace {

MORV_TEST_STRING_PARTS split(const std::string& text, int* pipes = nullptr, const std::string& retry = "kept")
{
    MORV_TEST_STRING_PARTS parts;
    parts.m_early = "stale";
    parts.m_post_clustering = "stale";
    parts.m_cluster_retry = retry;
    const int n = morv_split_test_string(text, &parts);
    if (pipes != nullptr) *pipes = n;
    return parts;
}

// What check_reason answers for a string the check lets through; a refusal
// that gives no reason answers "".
const char* const k_accepted = "(accepted)";

std::string check_reason(const std::string& text, std::string* bad_run = nullptr, size_t* position = nullptr)
{
    MORV_TEST_STRING_ERROR error;
    if (morv_check_test_string(text, &error)) return k_accepted;
    if (bad_run != nullptr) *bad_run = error.m_run;
    if (position != nullptr) *position = error.m_position;
    return error.m_reason;
}

}  // namespace

TEST(MorvRunListTest, PipesCutTheStringIntoFlowParts)
{
    int pipes = -1;
    MORV_TEST_STRING_PARTS p = split("TEST()", &pipes);
    EXPECT_EQ(pipes, 0);
    EXPECT_EQ(p.m_early, "");
    EXPECT_EQ(p.m_post_clustering, "");
    EXPECT_EQ(p.m_cluster_retry, "kept");
    EXPECT_EQ(p.m_late, "TEST()");

    p = split("a|d", &pipes);
    EXPECT_EQ(pipes, 1);
    EXPECT_EQ(p.m_early, "a");
    EXPECT_EQ(p.m_post_clustering, "");
    EXPECT_EQ(p.m_cluster_retry, "kept");
    EXPECT_EQ(p.m_late, "d");

    p = split("a|c|d", &pipes);
    EXPECT_EQ(pipes, 2);
    EXPECT_EQ(p.m_early, "a");
    EXPECT_EQ(p.m_post_clustering, "c");
    EXPECT_EQ(p.m_cluster_retry, "kept");
    EXPECT_EQ(p.m_late, "d");

    p = split("a|b|c|d", &pipes);
    EXPECT_EQ(pipes, 3);
    EXPECT_EQ(p.m_early, "a");
    EXPECT_EQ(p.m_cluster_retry, "b");
    EXPECT_EQ(p.m_post_clustering, "c");
    EXPECT_EQ(p.m_late, "d");

    // A fourth pipe changes nothing and is reported by the count.
    p = split("a|b|c|d|e", &pipes);
    EXPECT_GT(pipes, 3);
    EXPECT_EQ(p.m_early, "stale");
    EXPECT_EQ(p.m_cluster_retry, "kept");
}

TEST(MorvRunListTest, EmptyAndBlankPartsRunNothing)
{
    MORV_TEST_STRING_PARTS p = split(" TEST(NP=1) ||  | ");
    EXPECT_EQ(p.m_early, "TEST(NP=1)");
    EXPECT_EQ(p.m_cluster_retry, "");
    EXPECT_EQ(p.m_post_clustering, "");
    EXPECT_EQ(p.m_late, "");
    p = split("|");
    EXPECT_EQ(p.m_early, "");
    EXPECT_EQ(p.m_late, "");
}

TEST(MorvRunListTest, RunsAreCutOneByOne)
{
    std::string text = "RTM(NP=1:NI=1);LIR()";
    std::string name, params;
    ASSERT_TRUE(morv_cut_first_run(&text, &name, &params));
    EXPECT_EQ(name, "RTM");
    EXPECT_EQ(params, "NP=1:NI=1");
    EXPECT_EQ(text, "LIR()");
    ASSERT_TRUE(morv_cut_first_run(&text, &name, &params));
    EXPECT_EQ(name, "LIR");
    EXPECT_EQ(params, "");
    EXPECT_EQ(text, "");
    EXPECT_FALSE(morv_cut_first_run(&text, &name, &params));

    // Blanks round the name, and after the closing parenthesis, are not part of the run.
    text = "   REMUX  (HCI=2)  ;  TEST() ";
    ASSERT_TRUE(morv_cut_first_run(&text, &name, &params));
    EXPECT_EQ(name, "REMUX");
    EXPECT_EQ(params, "HCI=2");
    ASSERT_TRUE(morv_cut_first_run(&text, &name, &params));
    EXPECT_EQ(name, "TEST");
    EXPECT_EQ(params, "");
}

TEST(MorvRunListTest, NamesMatchTheShortNameTableExactly)
{
    for (int id = 0; id < ALGORITHM_END; ++id)
        EXPECT_EQ(morv_find_algorithm_id(MORV_EXPERT::s_FSYN_ALGORITHM_SHORT_NAMES[id]), id);
    EXPECT_EQ(morv_find_algorithm_id("REMU"), ALGORITHM_END);
    EXPECT_EQ(morv_find_algorithm_id("REMUXX"), ALGORITHM_END);
    EXPECT_EQ(morv_find_algorithm_id("test"), ALGORITHM_END);
    EXPECT_EQ(morv_find_algorithm_id(""), ALGORITHM_END);
}

TEST(MorvRunListTest, TheGrammarAcceptsTheKeysEachAlgorithmReads)
{
    std::FILE* ops = std::fopen("ops.txt", "w");
    ASSERT_NE(ops, nullptr);
    std::fclose(ops);
    for (const char* text : {
             "TEST(NP=2:NI=3)|TEST()",
             "RTM(NP=1:NI=1);LIR();",
             "",
             // An empty value counts as absent, also before or after a value; a
             // key given twice with one value is read once, however the value is
             // spelt, and so is a key and another name of it.
             "TEST(FOM=:NP=1)",
             "TEST(NP=1:NI=2:NP= 1 :FOM=:FOM=)",
             "TEST(FOM=:FOM=1:FOM=1.0);RTM(NP=:NP=1:NP=)",
             "RTM(NP=1:NP=01:NP=+1:SRT=0.5:SRT=.50:FOM=SMALL_DOUBLE:FOM=1e-10)",
             "UTIL(CHECK_PROJECT=morv_fit:CHECK_PROJECT=MORV_FIT)",
             "RESYN(ASR=0.2:ASRX=0.20:ABE=4:AB=04:ASR=:ASRX=)",
             "MANUAL(FILE=ops.txt:FILE=./ops.txt)",
             "RTM(SRT=:SRT_PER=0.1);RTM(SRT=0.1:SRT_PER=)",
             "RTM(ALG=GREEDY:ALG=GREEDY);UTIL(KILL=1:KILL=1:LLT_RAND_NUM_MOVES=0:LLT_RAND_NUM_MOVES=0)",
             " REMUX ( NP=1 ) ; TEST() ",
             "TEST(FOM=SMALL_DOUBLE:EFFORT=-0.5e1:SRT=.125)",
             "RTM(SKEW_RTM=1:ALG=GREEDY:PBETA=0.3:RF=2:TRADE=1e-3)",
             "RESYN(ASR=0.12:AB=4:DSR=0.015)|UTIL(REG_TEST_LATCH_LEG=1:LLT_NUM_MOVES=3)",
             "MANUAL(FILE=ops.txt);SAVE_RESTORE();SAVE_RESTORE(BEST=1);RESPLIT(AGG=1)",
             "TEST(NP=-2147483648:NI=2147483647)",
             // Every word each text parameter knows, and both values of a switch.
             "RWR(ALG=GREEDY);RWR(ALG=RECURSIVE);RESPLIT(AGG=)",
             "UTIL(DUMP_TIMING=1:KILL=1:REG_TEST_MIG_LATCH=1:BREAK_DONT_TOUCH=1:CHECK_PROJECT=any name)",
             "UTIL(LLT_RAND_NUM_MOVES=0:LLT_DEFAULT_NO_OPS=1);UTIL(LLT_RAND_NUM_MOVES=1:LLT_DEFAULT_NO_OPS=0)",
         })
        EXPECT_EQ(check_reason(text), k_accepted) << text;
    // The algorithm reads a key under another name of it when the key itself has no value.
    MORV_PARAMETER_MAP resyn;
    MORV_ALGORITHM_BASE::parse_algorithm_params(resyn, "ASRX=:ASR=0.2:ABE=5:AB=4:NP=");
    EXPECT_EQ(morv_algorithm_param_value(RESYN_ALGORITHM, resyn, "ASRX"), "0.2");
    EXPECT_EQ(morv_algorithm_param_value(RESYN_ALGORITHM, resyn, "ABE"), "5");
    EXPECT_EQ(morv_algorithm_param_value(RESYN_ALGORITHM, resyn, "NP"), "");
    EXPECT_EQ(morv_algorithm_param_value(RTM_ALGORITHM, resyn, "ASRX"), "");
    // Two files are two values, and so are two values of a switch.
    EXPECT_NE(check_reason("UTIL(LLT_RAND_NUM_MOVES=0:LLT_RAND_NUM_MOVES=1)"), k_accepted);
    std::FILE* other = std::fopen("other_ops.txt", "w");
    ASSERT_NE(other, nullptr);
    std::fclose(other);
    EXPECT_EQ(check_reason("MANUAL(FILE=ops.txt:FILE=other_ops.txt)"),
              "parameter FILE of MANUAL is given again with another value, \"other_ops.txt\" after \"ops.txt\" (the "
              "algorithm reads only the first)");

    std::string text = "TEST(A=b); ";
    std::string name, params;
    ASSERT_TRUE(morv_cut_first_run(&text, &name, &params));
    EXPECT_EQ(params, "A=b");
    EXPECT_FALSE(morv_cut_first_run(&text, &name, &params)) << "blanks after the last ';' hold no run";

    // Every run a family's default lists hold passes the check it would meet
    // in a test string: a key the table lacked would refuse the family's own
    // runs. One, OBRAN's fast early retiming, gives SRT twice and runs with
    // the first; in a string the second value would be refused.
    const MORV_DEFAULT_LISTS* families[] = {&MORV_BRK_LISTS, &MORV_TEV_LISTS,   &MORV_ZEPLA_LISTS, &MORV_KESTLIN_LISTS,
                                            &MORV_RZK_LISTS, &MORV_OBRAN_LISTS, &MORV_UVO_LISTS,   &MORV_MRL_LISTS};
    const std::string repeated_srt = "parameter SRT of RTM is given again with another value, \"0.200\" after "
                                     "\"0.125\" (the algorithm reads only the first)";
    int runs = 0;
    int srt_twice = 0;
    auto check = [&](const MORV_RUN_LIST& list) {
        for (int i = 0; i < list.m_count; ++i, ++runs) {
            const MORV_LIST_RUN& r = list.m_runs[i];
            const std::string run =
                std::string(MORV_EXPERT::s_FSYN_ALGORITHM_SHORT_NAMES[r.m_algorithm]) + "(" + r.m_parameters + ")";
            const std::string reason = check_reason(run);
            if (reason == repeated_srt && &list == &MORV_OBRAN_LISTS.m_early.m_fast) ++srt_twice;
            else EXPECT_EQ(reason, k_accepted) << run;
        }
    };
    check(MORV_CLUSTER_RETRY_LIST);
    for (const MORV_DEFAULT_LISTS* f : families) {
        for (const MORV_EFFORT_LISTS* e : {&f->m_early, &f->m_late}) {
            check(e->m_fast);
            check(e->m_normal);
            check(e->m_extra);
        }
        check(f->m_fit_early_head);
        check(f->m_late_characteristic);
        check(f->m_late_cutoff);
    }
    EXPECT_GT(runs, 50);
    EXPECT_EQ(srt_twice, 1);
}

// Text after a run's ')', keys the algorithm does not read and values its
// reader would take for 0: one row each, with the reason and the character
// (1-based in the message, 0-based here) where it shows.
TEST(MorvRunListTest, TextAfterARunAndParametersNoAlgorithmReadsAreRefused)
{
    const char* const k_empty_item =
        "an empty parameter before a ':' (the algorithm would read it as part of the next key)";
    struct ROW
    {
        const char* text;
        const char* reason;
        size_t at;
    };
    const ROW rows[] = {
        {"RTM() RESYN()", "'R' after the run's closing ')' (runs are separated by ';')", 6},
        {"RTM()RESYN()", "'R' after the run's closing ')' (runs are separated by ';')", 5},
        {"RTM()RTM()", "'R' after the run's closing ')' (runs are separated by ';')", 5},
        {"TEST()x", "'x' after the run's closing ')' (runs are separated by ';')", 6},
        {"TEST(A=(b))", "')' after the run's closing ')' (runs are separated by ';')", 10},
        {"TEST()|LIR() \x01", "byte 0x01 after the run's closing ')' (runs are separated by ';')", 13},
        {"RTM(x=1)", "algorithm RTM has no parameter \"x\"", 4},
        {"TEST(NP=1: GI=2)", "algorithm TEST has no parameter \"GI\"", 11},
        {"RTM(=)", "a parameter without a key before its '='", 4},
        {"TEST(NP=1:=3)", "a parameter without a key before its '='", 10},
        {"TEST(A)", "parameter \"A\" has no '=' (parameters are KEY=VALUE joined by ':')", 5},
        {"RTM(NI=2:NP)", "parameter \"NP\" has no '=' (parameters are KEY=VALUE joined by ':')", 9},
        {"UTIL(BREAK_DONT_TOUCH)",
         "parameter \"BREAK_DONT_TOUCH\" has no '=' (parameters are KEY=VALUE joined by ':'; BREAK_DONT_TOUCH=1 turns "
         "the mode on)",
         5},
        // The reader would take ":NI" and " :NP" for keys: NI and NP would go unread.
        {"TEST(NP=1::NI=2)", k_empty_item, 10},
        {"TEST( :NP=1)", k_empty_item, 6},
        // Nor is one after the last ':', which the reader passes over: no empty parameter anywhere.
        {"RTM(NP=1:)", "an empty parameter after the last ':' (parameters are KEY=VALUE joined by ':')", 9},
        {"TEST(NP=1:NI=2: )", "an empty parameter after the last ':' (parameters are KEY=VALUE joined by ':')", 16},
        // The reader keeps a key's first value: a second one it would drop.
        {"RTM(NP=1:NP=2)",
         "parameter NP of RTM is given again with another value, \"2\" after \"1\" (the algorithm reads only the "
         "first)",
         9},
        {"RTM(FOM=SMALL_DOUBLE:NI=2: FOM = 1)",
         "parameter FOM of RTM is given again with another value, \"1\" after \"SMALL_DOUBLE\" (the algorithm "
         "reads only the first)",
         27},
        // An empty value set nothing for a later one to contradict.
        {"TEST(FOM=:FOM=1:FOM=2)",
         "parameter FOM of TEST is given again with another value, \"2\" after \"1\" (the algorithm reads only the "
         "first)",
         16},
        {"RTM(SRT=0.5:SRT=0.51)",
         "parameter SRT of RTM is given again with another value, \"0.51\" after \"0.5\" (the algorithm reads only the "
         "first)",
         12},
        {"UTIL(CHECK_PROJECT=morv_fit:CHECK_PROJECT=morv_fit2)",
         "parameter CHECK_PROJECT of UTIL is given again with another value, \"morv_fit2\" after \"morv_fit\" (the "
         "algorithm reads only the first)",
         28},
        // A key and another name of it are one key, and SRT_PER gives SRT's
        // threshold another way: the algorithm reads one value of each.
        {"RESYN(ASR=0.1:ASRX=0.9)",
         "parameter ASRX of RESYN is given again with another value, \"0.9\" after ASR=\"0.1\" (ASR is another name "
         "of ASRX: the algorithm reads one value)",
         14},
        {"RESYN(ABE=50:NI=1:AB=5)",
         "parameter AB of RESYN is given again with another value, \"5\" after ABE=\"50\" (AB is another name of ABE: "
         "the algorithm reads one value)",
         18},
        {"RTM(SRT=0.5:SRT_PER=10)",
         "parameter SRT_PER of RTM is given with SRT, which sets the same thing another way (the algorithm reads only "
         "SRT)",
         12},
        {"TEST(SRT_PER=0.1:NP=1:SRT=0.1)",
         "parameter SRT of TEST is given with SRT_PER, which sets the same thing another way (the algorithm reads only "
         "SRT)",
         22},
        {"RTM(SKEW_RTM=99999999999999999999)",
         "parameter SKEW_RTM of RTM takes a whole number from -2147483648 to 2147483647, not "
         "\"99999999999999999999\"",
         4},
        {"TEST(NP=2147483648)",
         "parameter NP of TEST takes a whole number from -2147483648 to 2147483647, not \"2147483648\"", 5},
        {"TEST(NP=1.5)", "parameter NP of TEST takes a whole number from -2147483648 to 2147483647, not \"1.5\"", 5},
        {"TEST(NI=2x)", "parameter NI of TEST takes a whole number from -2147483648 to 2147483647, not \"2x\"", 5},
        {"TEST(EFFORT=abc)", "parameter EFFORT of TEST takes a decimal number, not \"abc\"", 5},
        {"TEST(SRT=1e999)", "parameter SRT of TEST takes a decimal number, not \"1e999\"", 5},
        {"TEST(SRT=nan)", "parameter SRT of TEST takes a decimal number, not \"nan\"", 5},
        {"TEST(FOM=big)", "parameter FOM of TEST takes a decimal number or SMALL_DOUBLE, not \"big\"", 5},
        {"TEST(FOM=NOT_A_SMALL_DOUBLE)",
         "parameter FOM of TEST takes a decimal number or SMALL_DOUBLE, not \"NOT_A_SMALL_DOUBLE\"", 5},
        {"TEST()|REMUX(CF=1)", "algorithm REMUX has no parameter \"CF\"", 13},
        // Text values the readers do not know would pick a default without a word.
        {"RTM(ALG=NOSUCH)", "parameter ALG of RTM takes GREEDY, not \"NOSUCH\"", 4},
        {"RTM(ALG=GREDY)", "parameter ALG of RTM takes GREEDY, not \"GREDY\"", 4},
        {"RTM(ALG=XGREEDYX)", "parameter ALG of RTM takes GREEDY, not \"XGREEDYX\"", 4},
        {"RWR(ALG=NOSUCH)", "parameter ALG of RWR takes GREEDY or RECURSIVE, not \"NOSUCH\"", 4},
        {"RESPLIT(AGG=NOSUCH)",
         "parameter AGG of RESPLIT takes only 1 (AGG=1 turns the mode on: leave the key out to keep it off), not "
         "\"NOSUCH\"",
         8},
        {"RESPLIT(AGG=0)",
         "parameter AGG of RESPLIT takes only 1 (AGG=1 turns the mode on: leave the key out to keep it off), not \"0\"",
         8},
        // A mode's key alone is no pair: the reader would leave the mode off.
        {"RESPLIT(AGG)",
         "parameter \"AGG\" has no '=' (parameters are KEY=VALUE joined by ':'; AGG=1 turns the mode on)", 8},
        {"RESYN(DSR=x)", "parameter DSR of RESYN takes a decimal number, not \"x\"", 6},
        {"UTIL(DUMP_TIMING=banana)",
         "parameter DUMP_TIMING of UTIL takes only 1 (DUMP_TIMING=1 turns the mode on: leave the key out to keep it "
         "off), not \"banana\"",
         5},
        {"UTIL(KILL=yes)",
         "parameter KILL of UTIL takes only 1 (KILL=1 turns the mode on: leave the key out to keep it off), not "
         "\"yes\"",
         5},
        {"UTIL(REG_TEST_LATCH_LEG=2)",
         "parameter REG_TEST_LATCH_LEG of UTIL takes only 1 (REG_TEST_LATCH_LEG=1 turns the mode on: leave the key out "
         "to keep it off), not \"2\"",
         5},
        {"UTIL(REG_TEST_MIG_LATCH=on)",
         "parameter REG_TEST_MIG_LATCH of UTIL takes only 1 (REG_TEST_MIG_LATCH=1 turns the mode on: leave the key out "
         "to keep it off), not \"on\"",
         5},
        {"UTIL(BREAK_DONT_TOUCH=0)",
         "parameter BREAK_DONT_TOUCH of UTIL takes only 1 (BREAK_DONT_TOUCH=1 turns the mode on: leave the key out to "
         "keep it off), not \"0\"",
         5},
        // The reader drops the spaces round a key or value, not a tab: what
        // it would not read is refused, not taken as the trimmed word.
        {"TEST(NP=1\t)",
         "parameter NP of TEST takes a whole number from -2147483648 to 2147483647, not \"1\t\" (a tab stays part of "
         "it: only spaces round a key or value go)",
         5},
        {"TEST( \tNP=1)",
         "algorithm TEST has no parameter \"\tNP\" (a tab stays part of it: only spaces round a key or "
         "value go)",
         6},
        // The number readers would skip a tab or a line end before the digits.
        {"RTM(NP=\t1)",
         "parameter NP of RTM takes a whole number from -2147483648 to 2147483647, not \"\t1\" (a tab stays part of "
         "it: only spaces round a key or value go)",
         4},
        {"TEST(SRT=\t0.5)",
         "parameter SRT of TEST takes a decimal number, not \"\t0.5\" (a tab stays part of it: only spaces round a "
         "key or value go)",
         5},
        {"TEST(FOM=\n1)", "parameter FOM of TEST takes a decimal number or SMALL_DOUBLE, not \"\n1\"", 5},
        {"UTIL(LLT_RAND_NUM_MOVES=yes)", "parameter LLT_RAND_NUM_MOVES of UTIL takes 0 or 1, not \"yes\"", 5},
        {"UTIL(LLT_DEFAULT_NO_OPS=2)", "parameter LLT_DEFAULT_NO_OPS of UTIL takes 0 or 1, not \"2\"", 5},
        {"MANUAL(FILE=/nonexistent/x)", "parameter FILE of MANUAL names no file /nonexistent/x", 7},
    };
    for (const ROW& row : rows) {
        size_t at = 0;
        EXPECT_EQ(check_reason(row.text, nullptr, &at), row.reason) << row.text;
        EXPECT_EQ(at, row.at) << row.text;
    }
    // A relative script name is looked for where the algorithm will read it.
    std::filesystem::create_directory("scripts");
    const std::string here = std::filesystem::current_path().string();
    EXPECT_EQ(check_reason("MANUAL(FILE=missing.txt)"), "parameter FILE of MANUAL names no file " + here +
                                                            "/missing.txt (a relative name is taken from the "
                                                            "compile's folder, " +
                                                            here + ")");
    EXPECT_EQ(check_reason("TEST()|MANUAL(FILE=scripts)"), "parameter FILE of MANUAL names " + here +
                                                               "/scripts, which is not a file (a relative name is "
                                                               "taken from the compile's folder, " +
                                                               here + ")");
    // A word of the user's is cut to a readable length in the reason.
    const std::string key(100000, 'K');
    const std::string reason = check_reason("TEST(" + key + "=1)");
    EXPECT_LT(reason.size(), 200u) << reason.substr(0, 300);
    EXPECT_NE(reason.find("100000 bytes"), std::string::npos) << reason.substr(0, 300);
}

// A run with work at other flow points only is refused in a part's check:
// REP's post-clustering mode would stop the compile on an internal error
// outside POST CLUSTERING, and the keys only it reads would change nothing.
// accepted_in: the first letters of the parts where the run is let through.
TEST(MorvRunListTest, RunsWithWorkAtOtherFlowPointsOnlyAreRefusedThere)
{
    struct ROW
    {
        int id;
        const char* parameters;
        const char* accepted_in;
    };
    const ROW rows[] = {
        // The mode is on where PC_MODE reads as 1, also after an empty value.
        {REP_ALGORITHM, "PC_MODE=1", "P"},
        {REP_ALGORITHM, "PC_MODE=01", "P"},
        {REP_ALGORITHM, "NI=2:PC_MODE= +1 ", "P"},
        {REP_ALGORITHM, "PC_MODE=:PC_MODE=1", "P"},
        {REP_ALGORITHM, "PC_MODE=0", "ECPL"},
        {REP_ALGORITHM, "PC_MODE=2", "ECPL"},
        {REP_ALGORITHM, "PC_MODE=", "ECPL"},
        {REP_ALGORITHM, "MM=5:NI=2", "ECPL"},
        {REP_ALGORITHM, "PC_MAX_OPS=3", "P"},
        {REP_ALGORITHM, "PC_MAX_LAB_USAGE=0.5", "P"},
        {REP_ALGORITHM, "NI=1:PC_STRICT_CHECKS=0", "P"},
        {REP_ALGORITHM, "PC_STRICT_CHECKS=:PC_MAX_OPS=", "ECPL"},
        {PIPE_ASYNC_ALGORITHM, "", "EL"},
        {RTM_ALGORITHM, "PC_MODE=1:PC_MAX_OPS=3", "ECPL"},
        {TEST_ALGORITHM, "", "ECPL"},
    };
    for (const ROW& row : rows) {
        MORV_PARAMETER_MAP map;
        MORV_ALGORITHM_BASE::parse_algorithm_params(map, row.parameters);
        for (const char* point : {"EARLY", "CLUSTER RETRY", "POST CLUSTERING", "LATE"})
            EXPECT_EQ(morv_flow_point_refusal(row.id, map, point).empty(),
                      std::strchr(row.accepted_in, point[0]) != nullptr)
                << row.id << "(" << row.parameters << ") in " << point;
    }
    const MORV_PARAMETER_MAP both{{"PC_MODE", "1"}, {"PC_MAX_OPS", "3"}};
    EXPECT_EQ(morv_flow_point_refusal(REP_ALGORITHM, both, "EARLY"),
              "REP's post-clustering mode (PC_MODE=1) runs at the POST CLUSTERING flow point only, not in the EARLY "
              "part");
    const MORV_PARAMETER_MAP tuning{{"PC_MAX_LAB_USAGE", "0.5"}};
    EXPECT_EQ(morv_flow_point_refusal(REP_ALGORITHM, tuning, "LATE"),
              "parameter PC_MAX_LAB_USAGE of REP is read only by its post-clustering mode (PC_MODE=1), which runs at "
              "the POST CLUSTERING flow point only, not in the LATE part");
    EXPECT_EQ(morv_flow_point_refusal(PIPE_ASYNC_ALGORITHM, {}, "CLUSTER RETRY"),
              "PIPE_ASYNC runs at the EARLY and LATE flow points only, not in the CLUSTER RETRY part");
}

// SAVE_RESTORE with BEST restores from the netlists saved before it in the
// compile: a run that saves comes first, in its part or in a flow point that
// runs earlier (EARLY, POST CLUSTERING, CLUSTER RETRY, LATE), or the string is
// refused at the BEST run. A run of no iteration saves nothing and needs nothing.
TEST(MorvRunListTest, ABestRestoreNeedsASaveBeforeIt)
{
    const std::string nothing_saved =
        "SAVE_RESTORE with BEST restores a netlist saved before it, and no run before it saves one (a SAVE_RESTORE "
        "run without BEST, earlier in its part or in the part of a flow point that runs before)";
    struct ROW
    {
        const char* text;
        size_t at;  // where the refused BEST run starts; npos: accepted
    };
    const size_t accepted = std::string::npos;
    const ROW rows[] = {
        {"SAVE_RESTORE(BEST=1)", 0},
        {"SAVE_RESTORE(BEST=-1)", 0},
        {"RTM();SAVE_RESTORE(BEST=1)", 6},
        {"SAVE_RESTORE(BEST=1)|", 0},
        {"SAVE_RESTORE(BEST=1);SAVE_RESTORE()", 0},
        {"SAVE_RESTORE(NP=0);SAVE_RESTORE(BEST=1)", 19},
        {"SAVE_RESTORE(NI=-3); SAVE_RESTORE(BEST=1)", 21},
        {"SAVE_RESTORE(BEST=0)|SAVE_RESTORE(BEST=1)|TEST()", accepted},
        {"|SAVE_RESTORE(BEST=1)||SAVE_RESTORE()", 1},
        {"SAVE_RESTORE()|SAVE_RESTORE(BEST=1)", accepted},
        {"TEST()|SAVE_RESTORE();SAVE_RESTORE(BEST=1)", accepted},
        {"SAVE_RESTORE(NP=-1:NI=2);SAVE_RESTORE(BEST=1:NP=3)", accepted},
        {"SAVE_RESTORE(BEST=1:NP=0)", accepted},
        {"SAVE_RESTORE(BEST=)", accepted},
        // Four parts: CLUSTER RETRY is written second but runs third.
        {"||SAVE_RESTORE()|SAVE_RESTORE(BEST=1)", accepted},
        {"|SAVE_RESTORE()||SAVE_RESTORE(BEST=1)", accepted},
        {"|SAVE_RESTORE(BEST=1)|SAVE_RESTORE()|", accepted},
        {"||SAVE_RESTORE(BEST=1)|SAVE_RESTORE()", 2},
        {"SAVE_RESTORE()|SAVE_RESTORE(BEST=1)|SAVE_RESTORE(BEST=1)|SAVE_RESTORE(BEST=1)", accepted},
    };
    for (const ROW& row : rows) {
        std::string bad;
        size_t at = 0;
        const std::string reason = check_reason(row.text, &bad, &at);
        if (row.at == accepted) {
            EXPECT_EQ(reason, k_accepted) << row.text;
            continue;
        }
        EXPECT_EQ(reason, nothing_saved) << row.text;
        EXPECT_EQ(at, row.at) << row.text;
        EXPECT_EQ(bad.rfind("SAVE_RESTORE(BEST=", 0), 0u) << row.text << ": " << bad;
    }
    // A flow point's part alone: what earlier points left saved counts.
    MORV_TEST_STRING_ERROR error;
    bool saved = false;
    EXPECT_FALSE(morv_check_best_restores("RTM();SAVE_RESTORE(BEST=1)", &saved, &error, 10));
    EXPECT_EQ(error.m_run, "SAVE_RESTORE(BEST=1)");
    EXPECT_EQ(error.m_position, 16u);
    saved = true;
    EXPECT_TRUE(morv_check_best_restores("SAVE_RESTORE(BEST=1)", &saved, &error));
    EXPECT_TRUE(saved);
    saved = false;
    EXPECT_TRUE(morv_check_best_restores("TEST();SAVE_RESTORE(NI=1)", &saved, &error));
    EXPECT_TRUE(saved);
    saved = false;
    EXPECT_TRUE(morv_check_best_restores("TEST();SAVE_RESTORE(NI=0)", &saved, &error));
    EXPECT_FALSE(saved);
}

TEST(MorvRunListTest, MalformedStringsNameTheOffendingRunAndWhereItShows)
{
    std::string bad;
    size_t at = 0;
    EXPECT_EQ(check_reason("TEST();REMU(NP=1)", &bad, &at), "unknown algorithm name \"REMU\"");
    EXPECT_EQ(bad, "REMU(NP=1)");
    EXPECT_EQ(at, 7u);
    EXPECT_EQ(check_reason("TEST(NP=1", &bad, &at), "the run does not end with ')'");
    EXPECT_EQ(at, 8u);
    EXPECT_EQ(check_reason("TEST(", nullptr, &at), "the run does not end with ')'");
    EXPECT_EQ(at, 5u);
    EXPECT_EQ(check_reason("TEST", nullptr, &at), "no '(' after the algorithm name");
    EXPECT_EQ(at, 4u);
    EXPECT_EQ(check_reason("a|b|c|"), "no '(' after the algorithm name");
    EXPECT_EQ(check_reason("(NP=1)", nullptr, &at), "missing algorithm name");
    EXPECT_EQ(at, 0u);
    // A ';' always ends a run, even between parentheses.
    EXPECT_EQ(check_reason("TEST(A=;B=1)", &bad), "the run does not end with ')'");
    EXPECT_EQ(bad, "TEST(A=");
    EXPECT_EQ(check_reason("TEST();;TEST()", nullptr, &at), "empty run");
    EXPECT_EQ(at, 7u);
    EXPECT_EQ(check_reason(";TEST()"), "empty run");
    EXPECT_EQ(check_reason("a()|b()|c()|d()|e()", &bad, &at), "more than three '|'");
    EXPECT_EQ(bad, "a()|b()|c()|d()|e()");
    EXPECT_EQ(at, 15u);
    // A bad run in a later part is found, at its place in the whole string.
    EXPECT_EQ(check_reason("TEST()|TEST()|TEST()|NOPE()", &bad, &at), "unknown algorithm name \"NOPE\"");
    EXPECT_EQ(at, 21u);
    EXPECT_EQ(check_reason("TEST()|REMU()", nullptr, &at), "unknown algorithm name \"REMU\"");
    EXPECT_EQ(at, 7u);
}

TEST(MorvRunListTest, TuneStringsMayUseCommas)
{
    EXPECT_EQ(morv_tune_string_to_test_string("RTM(NP=1),LIR(NI=2)"), "RTM(NP=1);LIR(NI=2)");
    MORV_TEST_STRING_ERROR error;
    EXPECT_TRUE(morv_check_test_string_part(morv_tune_string_to_test_string("RTM(NP=1),LIR(NI=2)"), &error));
    EXPECT_FALSE(morv_check_test_string_part(morv_tune_string_to_test_string("RTM(NP=1),RTM(ALG=GREDY)"), &error));
    EXPECT_EQ(error.m_run, "RTM(ALG=GREDY)");
}

}  // namespace morv_run_list_test
