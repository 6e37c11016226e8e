// Classic retiming end to end: a compile whose test string runs RTM after
// placement, in each family that has a retiming class. The registers move
// (the debug file names the committed pushes and the written netlist holds
// other registers than the design) and ABC proves the written netlist
// sequentially equivalent to the design from the all-zero state.

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "abc_equiv.h"
#include "cdb/cdb_atom_netlist.h"
#include "cdb/cdb_native_format.h"
#include "hdb/hdb_instance_name.h"
#include "test_files.h"

namespace rtm_flow_test {

namespace {

const std::string k_counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
const std::string k_pipeline = std::string(MORV_SOURCE_DIR) + "/designs/pipeline.blif";
const std::string k_s1423 = std::string(MORV_BENCH_DIR) + "/iscas89_k6/s1423.blif";
const std::string k_bigkey = std::string(MORV_BENCH_DIR) + "/mcnc_k4/bigkey.blif";

// The outputs of the .latch lines of a BLIF file.
std::set<std::string> latch_outputs(const std::string& path)
{
    std::set<std::string> names;
    std::istringstream in(slurp(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string keyword, input, output;
        if (words >> keyword >> input >> output && keyword == ".latch") names.insert(output);
    }
    return names;
}

int count_lines_with(const std::string& path, const std::string& text)
{
    int n = 0;
    std::istringstream in(slurp(path));
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// Each compile in a process of its own: the debug file is the process's.
COMMAND_RUN fit(const std::string& args)
{
    return run_command(std::string(MORV_FIT_BINARY) + " " + args + " 2>&1");
}

// A number of the compile summary: the clock period line, or the worst
// slack of the last table row; INT_MIN when missing.
int clock_period(const std::string& out)
{
    const size_t at = out.find("clock period ");
    return at == std::string::npos ? INT_MIN : std::atoi(out.c_str() + at + 13);
}

int last_row_worst_slack(const std::string& out)
{
    int slack = INT_MIN;
    std::istringstream in(out);
    bool table = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("-----") == 0) {
            table = true;
            continue;
        }
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (table && w.size() >= 9) slack = std::atoi(w[w.size() - 5].c_str());
    }
    return slack;
}

// How often the skew loop offers a node again at a higher mobility than it
// last offered it: a failed move only lowers a mobility, so each rise is a
// refresh around a register that moved.
int raised_mobilities(const std::string& debug)
{
    std::map<int, std::pair<double, double>> last;
    int raised = 0;
    std::istringstream in(slurp(debug));
    for (std::string line; std::getline(in, line);) {
        int node = 0, skew = 0;
        double bwd = 0.0, fwd = 0.0;
        if (std::sscanf(line.c_str(), " NODE <%d> SKEW <%d> B_MOBILITY <%lf> F_MOBILITY <%lf>", &node, &skew, &bwd,
                        &fwd) != 4)
            continue;
        if (const auto it = last.find(node); it != last.end())
            raised += bwd > it->second.first || fwd > it->second.second ? 1 : 0;
        last[node] = {bwd, fwd};
    }
    return raised;
}

class MorvFitRtm : public ::testing::TestWithParam<const char*>
{};

}  // namespace

TEST_P(MorvFitRtm, RetimingAfterPlacementMovesRegistersAndKeepsTheDesign)
{
    const std::string family = GetParam();
    const bool six_input = family != "ZEPLA" && family != "TEV" && family != "UVO";
    std::vector<std::string> designs = {k_counter};
    designs.push_back(six_input ? k_s1423 : k_pipeline);
    for (const std::string& design : designs) {
        const std::string name = std::filesystem::path(design).stem().string();
        SCOPED_TRACE(family + " " + name);
        std::string dir = "rtm_";
        dir.append(family).append("_").append(name);
        std::filesystem::remove_all(dir);
        const std::string out = dir + "/out.blif";
        std::string args = "-q --family ";
        // Without RESTORE_NETLIST the pushes stay even where the placement
        // finds them no faster, so that every family's pushes are proved.
        // UVO has no LATE flow: its retiming runs before placement.
        const char* test_string = family == "UVO" ? "'RTM(RESTORE_NETLIST=0)|'" : "'|RTM(RESTORE_NETLIST=0)'";
        args.append(family).append(" --seed 1 --test-string ").append(test_string);
        args.append(" --set fsyn_debug_msg_full=on -o ");
        args.append(out).append(" ").append(design);
        const COMMAND_RUN r = fit(args);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("not available yet"), std::string::npos) << r.out;
        const std::string debug = dir + "/fsyn_debug_dump.txt";
        EXPECT_NE(slurp(debug).find("creating fsyn_retiming_"), std::string::npos);
        const int pushes =
            count_lines_with(debug, "backward_push (): success") + count_lines_with(debug, "forward_push(): success");
        EXPECT_GT(pushes, 0);
        EXPECT_NE(latch_outputs(out), latch_outputs(design)) << "no register moved";
        if (!abc_is_available()) continue;
        const ABC_RESULT abc = abc_check_equivalence(design, out, true);
        EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
    }
}

// Before placement the analyser times MRL's and UVO's retiming. An iteration
// that changed the netlist is timed once, by the driver's refresh after it,
// however many registers it pushed: the pushes read the analysis the
// iteration started from. One that changed nothing is not timed at all.
TEST(MorvFitRtmEarly, AnIterationIsTimedOnceHoweverManyRegistersItPushes)
{
    for (const std::string family : {"MRL", "UVO"}) {
        SCOPED_TRACE(family);
        const std::string dir = "rtm_early_" + family;
        std::filesystem::remove_all(dir);
        const std::string out = dir + "/out.blif";
        const COMMAND_RUN r = fit("-v --family " + family + " --seed 1 --test-string " +
                                  "'RTM(NI=10:HCI=10:RESTORE_NETLIST=0)|' -o " + out + " " + k_counter);
        ASSERT_EQ(r.status, 0) << r.out;
        int ops = -1, timed = 0;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            int pass = 0, iteration = 0, n = 0;
            if (std::sscanf(line.c_str(), "MORV: do_iter: alg=RTM, pass=%d, iter=%d, ops=%d", &pass, &iteration, &n) ==
                3)
                ops = n;
            if (std::sscanf(line.c_str(), "morv-fit: %*s RTM pass %d, iteration %d: %d timing", &pass, &iteration,
                            &n) != 3)
                continue;
            ASSERT_GE(ops, 0) << line;
            EXPECT_EQ(n, ops > 0 ? 1 : 0) << line;
            timed += ops > 0 ? 1 : 0;
            ops = -1;
        }
        EXPECT_GT(timed, 0) << r.out;
        EXPECT_NE(latch_outputs(out), latch_outputs(k_counter)) << "no register moved";
        if (!abc_is_available()) continue;
        const ABC_RESULT abc = abc_check_equivalence(k_counter, out, true);
        EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
    }
}

// On this design and seed the passes look better on the estimate between
// iterations, but once the new registers are placed the worst slack falls
// from -1910 to -1950 ps. Each such pass is undone: the result is the placed
// design, as fast as before. Without RESTORE_NETLIST the slower circuit is
// kept. (Seed 1 stopped showing it once new registers were placed in the LAB
// the retimer chose for them.)
TEST(MorvFitRtmAcceptance, APassThePlacementMakesSlowerIsUndone)
{
    const std::string dir = "rtm_acceptance";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const COMMAND_RUN plain = fit("-q --family BRK --seed 2 -o " + dir + "/plain.blif " + k_bigkey);
    ASSERT_EQ(plain.status, 0) << plain.out;
    const int period = clock_period(plain.out);
    const int plain_slack = last_row_worst_slack(plain.out);
    ASSERT_NE(period, INT_MIN) << plain.out;
    ASSERT_NE(plain_slack, INT_MIN) << plain.out;

    auto retime = [&](const std::string& sub, const std::string& rtm) {
        std::filesystem::create_directories(dir + "/" + sub);
        std::string args = "-q --family BRK --seed 2 --aux-dir " + dir + "/" + sub;
        args.append(" --clock-period ").append(std::to_string(period));
        args.append(" --test-string '|RTM(").append(rtm).append(")' --set fsyn_debug_msg_full=on -o ");
        args.append(dir).append("/").append(sub).append("/out.blif ").append(k_bigkey);
        return fit(args);
    };
    const COMMAND_RUN judged = retime("judged", "");
    ASSERT_EQ(judged.status, 0) << judged.out;
    EXPECT_GE(last_row_worst_slack(judged.out), plain_slack) << judged.out;
    const std::string debug = slurp(dir + "/judged/fsyn_debug_dump.txt");
    EXPECT_NE(debug.find("restoring the netlist pass 0 started from"), std::string::npos);
    EXPECT_EQ(latch_outputs(dir + "/judged/out.blif"), latch_outputs(dir + "/plain.blif"));

    const COMMAND_RUN literal = retime("literal", "RESTORE_NETLIST=0");
    ASSERT_EQ(literal.status, 0) << literal.out;
    EXPECT_LT(last_row_worst_slack(literal.out), plain_slack) << "the design no longer shows the fault";
    if (!abc_is_available()) return;
    const ABC_RESULT abc = abc_check_equivalence(k_bigkey, dir + "/judged/out.blif", true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

INSTANTIATE_TEST_SUITE_P(Families, MorvFitRtm,
                         ::testing::Values("BRK", "ZEPLA", "TEV", "KESTLIN", "RZK", "OBRAN", "MRL", "UVO"));

namespace {

class MorvFitDspRtm : public ::testing::TestWithParam<const char*>
{};

}  // namespace

// The generated DSP designs in the native text form: retiming moves
// registers into, through or out of the DSP block, and the result is
// proved against the plain compile of the same design.
TEST_P(MorvFitDspRtm, RetimingPushesAcrossTheDspBlock)
{
    std::string family = GetParam();
    std::string lower = family;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string design = std::string(MORV_SOURCE_DIR) + "/designs/dsp_mac_" + lower + ".txt";
    std::string dir = "dsp_rtm_";
    dir.append(lower);
    std::filesystem::remove_all(dir);
    std::string args = "-q --family ";
    args.append(family).append(" --test-string 'RTM()|RTM()' --set fsyn_debug_msg_full=on -o ");
    args.append(dir).append("/out.blif ").append(design);
    const COMMAND_RUN r = fit(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_GT(count_lines_with(dir + "/fsyn_debug_dump.txt", "MAC: performed push"), 0);
    std::string plain_dir = dir + "_plain";
    std::filesystem::remove_all(plain_dir);
    std::string plain = "-q --family ";
    plain.append(family).append(" -o ").append(plain_dir).append("/out.blif ").append(design);
    const COMMAND_RUN p = fit(plain);
    ASSERT_EQ(p.status, 0) << p.out;
    if (!abc_is_available()) return;
    const ABC_RESULT abc = abc_check_equivalence(plain_dir + "/out.blif", dir + "/out.blif", true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

INSTANTIATE_TEST_SUITE_P(Families, MorvFitDspRtm, ::testing::Values("BRK", "ZEPLA", "OBRAN", "UVO"));

namespace {

// morv-fit's own native text of a design, compiled with `options`, edited
// through the netlist and written to DIR/in.txt; false when it cannot be
// made.
bool write_edited_native(const std::string& family, const std::string& design, const std::string& options,
                         const std::string& dir, const std::function<void(CDB_ATOM_NETLIST&)>& edit)
{
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const COMMAND_RUN made = fit("-q " + options + " --family " + family + " --native " + dir + "/made.txt -o " + dir +
                                 "/made.blif " + design);
    if (made.status != 0) return false;
    std::string error;
    std::unique_ptr<CDB_ATOM_NETLIST> netlist(cdb_read_native_netlist_file(dir + "/made.txt", nullptr, &error));
    if (netlist == nullptr) return false;
    edit(*netlist);
    write_file(dir + "/in.txt", native_text(*netlist));
    return true;
}

// DIR/in.txt compiled with each of `runs` exits 0 and, as ABC proves, keeps
// what its plain compile computes.
void expect_kept(const std::string& family, const std::string& dir, const std::vector<std::string>& runs)
{
    const std::string fam = " --family " + family + " ";
    const COMMAND_RUN plain = fit("-q" + fam + "-o " + dir + "/plain.blif " + dir + "/in.txt");
    ASSERT_EQ(plain.status, 0) << plain.out;
    for (size_t k = 0; k < runs.size(); ++k) {
        const std::string out = dir + "/run" + std::to_string(k) + ".blif";
        const COMMAND_RUN r = fit("-q" + fam + runs[k] + " -o " + out + " " + dir + "/in.txt");
        ASSERT_EQ(r.status, 0) << runs[k] << "\n" << r.out;
        if (!abc_is_available()) continue;
        const ABC_RESULT abc = abc_check_equivalence(dir + "/plain.blif", out, true);
        EXPECT_TRUE(abc.is_equivalent()) << runs[k] << ": " << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
    }
}

CDB_ATOM_NODE* node_named(CDB_ATOM_NETLIST& netlist, const std::string& name)
{
    for (CDB_ATOM_NODE* node : netlist)
        if (node->get_instance_name() != nullptr && node->get_instance_name()->get_short_hpath() == name) return node;
    return nullptr;
}

// Every register reads its data input inverted (the bit that complements
// a connection); with `loads` every fourth register from the third loads
// asynchronously from pin en, inverted.
void invert_register_data(CDB_ATOM_NETLIST& netlist, bool loads)
{
    CDB_ATOM_NODE* en = node_named(netlist, "en");
    int registers = 0;
    for (CDB_ATOM_NODE* node : netlist) {
        CDB_ATOM_ITERM* data = node->get_input_term_by_type(DB_DATAIN);
        if (node->get_output_term_by_type(DB_REG_OUT) == nullptr || data == nullptr || !data->is_driven()) continue;
        data->set_invert();
        if (!loads || registers++ % 4 != 2 || en == nullptr) continue;
        CDB_ATOM_ITERM* load = node->add_input_term(DB_ASYNCH_LOAD);
        en->get_output_term_by_type(DB_DATA_OUT)->insert_fanout(load);
        load->set_invert();
    }
}

class MorvFitRtmNativeTerms : public ::testing::TestWithParam<const char*>
{};

}  // namespace

// What the native text says of a register's inputs every retiming reads
// the same way, in morv-fit's own optimised native text of counter:
// early retiming, retiming after placement and -O are each proved against
// the plain compile of the same text. The early pushes once made a cell
// that read back its own register through the inverted data input start
// from the wrong state, and the 4-LUT pushes moved a register that loads
// asynchronously without its load.
TEST_P(MorvFitRtmNativeTerms, InvertedDataInputsAndAsynchronousLoadsAreHonoured)
{
    const std::string family = GetParam();
    const std::string dir = "rtm_native_terms_" + family;
    const bool loads = family == "ZEPLA" || family == "TEV";
    ASSERT_TRUE(write_edited_native(family, k_counter, "-O", dir,
                                    [loads](CDB_ATOM_NETLIST& n) { invert_register_data(n, loads); }));
    expect_kept(family, dir, {"--test-string 'RTM()|'", "--test-string '|RTM()'", "-O"});
}

INSTANTIATE_TEST_SUITE_P(Families, MorvFitRtmNativeTerms,
                         ::testing::Values("BRK", "ZEPLA", "TEV", "KESTLIN", "RZK", "OBRAN", "MRL"),
                         [](const ::testing::TestParamInfo<const char*>& family) { return family.param; });

// A 4-LUT register without a data term that loads its synchronous data:
// early retiming demuxes it with a constant-0 cell in both passes, the
// second after the first pass was undone, and once wired the second mux to
// the cell of the first, deleted with the netlist it was in.
TEST(MorvFitRtmNativeTerms, ALoadingRegisterWithoutDataIsDemuxedAgainAfterARestore)
{
    for (const std::string family : {"ZEPLA", "TEV"}) {
        SCOPED_TRACE(family);
        const std::string dir = "rtm_native_load_" + family;
        ASSERT_TRUE(write_edited_native(family, k_pipeline, "", dir, [](CDB_ATOM_NETLIST& n) {
            CDB_ATOM_NODE* ra0 = node_named(n, "ra0");
            ASSERT_NE(ra0, nullptr);
            ra0->delete_input_term(ra0->get_input_term_by_type(DB_DATAIN));
            node_named(n, "x2")
                ->get_output_term_by_type(DB_COMB_OUT)
                ->insert_fanout(ra0->add_input_term(DB_SYNCH_LOAD));
            node_named(n, "c2")
                ->get_output_term_by_type(DB_COMB_OUT)
                ->insert_fanout(ra0->add_input_term(DB_SYNCH_DATA));
        }));
        expect_kept(family, dir, {"--test-string 'RTM()|'", "-O"});
    }
}

// A multiplier whose clock input is left open clocks its packed registers by
// nothing: late retiming around the DSP block moves none of them into the
// block's other registers, where it once ended on a register without a clock.
TEST(MorvFitRtmNativeTerms, AMultiplierWithAnOpenClockGivesNoRegisterToTheBlock)
{
    const std::string design = std::string(MORV_SOURCE_DIR) + "/designs/dsp_mac_uvo.txt";
    ASSERT_TRUE(write_edited_native("UVO", design, "", "rtm_open_mult_clock", [](CDB_ATOM_NETLIST& n) {
        for (CDB_ATOM_NODE* node : n)
            if (node->is_mac_mult()) {
                CDB_ATOM_ITERM* clock = node->get_input_term_by_type(DB_CLOCK);
                ASSERT_NE(clock, nullptr);
                clock->disconnect_from_source(CDB_NET_ITERM::UNCONNECTED);
                return;
            }
        FAIL() << "no multiplier";
    }));
    expect_kept("UVO", "rtm_open_mult_clock", {"--test-string '|RTM()|'", "--test-string 'RTM()|'"});
}

// A 6-input cell of the counter whose carry-in or share-in is tied to GND
// and read through its inversion bit: the cell belongs to a chain, which
// gives it no datae, so early retiming's sweep merges no more than four
// inputs into it. It once merged a neighbour into all six, and the native
// text it wrote was refused when read back.
TEST(MorvFitRtmNativeTerms, ACellWithATiedChainInputTakesNoMergeItsChainCannotRead)
{
    for (const std::string family : {"KESTLIN", "BRK", "RZK", "OBRAN"}) {
        for (const int port : {DB_CARRY_IN, DB_SHARE_IN}) {
            const std::string dir = "rtm_tied_chain_" + family + "_" + std::to_string(port);
            SCOPED_TRACE(dir);
            ASSERT_TRUE(write_edited_native(family, k_counter, "", dir, [port](CDB_ATOM_NETLIST& n) {
                CDB_ATOM_NODE* n6 = node_named(n, "n6");
                ASSERT_NE(n6, nullptr);
                CDB_ATOM_ITERM* tied = n6->add_input_term(port);
                tied->set_gnd();
                tied->set_invert();
            }));
            expect_kept(family, dir, {"--test-string 'RTM()|' --native " + dir + "/rtm.txt"});
            std::string error;
            std::unique_ptr<CDB_ATOM_NETLIST> again(cdb_read_native_netlist_file(dir + "/rtm.txt", nullptr, &error));
            EXPECT_NE(again, nullptr) << error;
        }
    }
}

// UVO registers whose enable, synchronous clear or synchronous load come
// from deep cones are demuxed into LUTs; the register held by a GND enable
// and the one cleared by a VCC clear stay, and the result is proved against
// the plain compile.
TEST(MorvFitUvoDemux, CriticalControlsAreDemuxedAndTheDesignKept)
{
    const std::string design = std::string(MORV_SOURCE_DIR) + "/designs/ctrl_regs_uvo.txt";
    const std::string dir = "uvo_demux";
    std::filesystem::remove_all(dir);
    const COMMAND_RUN r = fit("-q --family UVO --test-string 'RTM()|RTM()' --set fsyn_debug_msg_full=on -o " + dir +
                              "/out.blif " + design);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string debug = dir + "/fsyn_debug_dump.txt";
    EXPECT_GT(count_lines_with(debug, "SUCCESS: created sload_mux"), 0);
    EXPECT_GT(count_lines_with(debug, "DEMUXING {"), 0);
    EXPECT_EQ(count_lines_with(debug, "DEMUXING {held}"), 0);
    EXPECT_EQ(count_lines_with(debug, "DEMUXING {cleared}"), 0);
    const std::string plain_dir = dir + "_plain";
    std::filesystem::remove_all(plain_dir);
    const COMMAND_RUN p = fit("-q --family UVO -o " + plain_dir + "/out.blif " + design);
    ASSERT_EQ(p.status, 0) << p.out;
    if (!abc_is_available()) return;
    const ABC_RESULT abc = abc_check_equivalence(plain_dir + "/out.blif", dir + "/out.blif", true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

// The skew-driven loop on placed designs, through each LUT branch: the
// optimal skews choose the registers, and the pushes they ask for land in
// the written netlist and keep the design. With NO_LB the lower-bound
// figure is not reported. The placement makes these passes slower, so the
// run keeps them with RESTORE_NETLIST=0 for the pushes to be checked.
TEST(MorvFitRtmSkew, SkewDrivenRetimingAfterPlacementMovesRegistersAndKeepsTheDesign)
{
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"BRK", k_s1423}, {"ZEPLA", std::string(MORV_BENCH_DIR) + "/mcnc_k4/bigkey.blif"}};
    for (const auto& [family, design] : runs) {
        const std::string name = std::filesystem::path(design).stem().string();
        SCOPED_TRACE(family + " " + name);
        const std::string dir = "rtm_skew_" + family + "_" + name;
        std::filesystem::remove_all(dir);
        const std::string out = dir + "/out.blif";
        std::string args = "-q --family ";
        args.append(family).append(
            " --seed 1 --test-string '|RTM(SKEW_RTM=1:NO_LB=1:RESTORE_NETLIST=0)' --set fsyn_debug_msg_full=on -o ");
        args.append(out).append(" ").append(design);
        const COMMAND_RUN r = fit(args);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string debug = dir + "/fsyn_debug_dump.txt";
        EXPECT_GT(count_lines_with(debug, "Computing Optimal Skews"), 0);
        EXPECT_GT(count_lines_with(debug, "OPT SKEW PUSH"), 0);
        EXPECT_EQ(count_lines_with(debug, "** SKEW Retiming LB FOM"), 0);
        const int pushes =
            count_lines_with(debug, "backward_push (): success") + count_lines_with(debug, "forward_push(): success");
        EXPECT_GT(pushes, 0);
        // On s1423 the 6-LUT register hooks refresh the mobilities around
        // the registers they create: eight nodes whose moves had failed are
        // offered again at full mobility (none without the refresh).
        if (family == "BRK") {
            EXPECT_GT(raised_mobilities(debug), 0);
        }
        EXPECT_NE(latch_outputs(out), latch_outputs(design)) << "no register moved";
        if (!abc_is_available()) continue;
        const ABC_RESULT abc = abc_check_equivalence(design, out, true);
        EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
    }
}

namespace {

// The registers packed into their source LUT whose packing turned that LUT
// around: an "insert_register_new()" line followed by an inverter for the
// source's other readers before the next insertion starts.
int inverted_source_packs(const std::string& debug)
{
    int packs = 0;
    bool pending = false;
    std::istringstream in(slurp(debug));
    for (std::string line; std::getline(in, line);) {
        if (line.find("insert_register ()") != std::string::npos) {
            pending = false;
        } else if (line.find("insert_register_new()") != std::string::npos) {
            pending = true;
        } else if (line.find("insert_inverter_lcell") != std::string::npos) {
            packs += pending ? 1 : 0;
            pending = false;
        }
    }
    return packs;
}

}  // namespace

// UVO retiming before placement on tseng: backward pushes that need a
// register powering up as 1 on a LUT without a register of its own pack it
// into that LUT, which then computes its complement; the LUT's other
// readers read it back through an inverter (three such packs in this run,
// none before they were built). ABC proves the written netlist.
TEST(MorvFitUvoRtm, RegistersPoweringUpAsOnePackIntoTheirSourceLut)
{
    const std::string design = std::string(MORV_BENCH_DIR) + "/mcnc_k4/tseng.blif";
    const std::string dir = "uvo_inverted_pack";
    std::filesystem::remove_all(dir);
    const COMMAND_RUN r = fit("-q --family UVO --seed 1 --effort fast --test-string "
                              "'RTM(RESTORE_NETLIST=0:NP=1:NI=2)|' --set fsyn_debug_msg_full=on -o " +
                              dir + "/out.blif " + design);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_GT(inverted_source_packs(dir + "/fsyn_debug_dump.txt"), 0);
    EXPECT_NE(latch_outputs(dir + "/out.blif"), latch_outputs(design)) << "no register moved";
    if (!abc_is_available()) return;
    const ABC_RESULT abc = abc_check_equivalence(design, dir + "/out.blif", true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

namespace {

bool uses_delay_chain(CDB_ATOM_NETLIST& netlist)
{
    for (CDB_ATOM_NODE* node : netlist)
        for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it)
            if ((*it)->is_connected_to_delay_chain(DB_DELAY_CHAIN_INPUT) ||
                (*it)->use_delay_chain(DB_DELAY_CHAIN_INPUT))
                return true;
    return false;
}

}  // namespace

// The bundled design of registers inserted in front of cells, retimed
// before placement (designs/insert_regs_uvo.txt). Behind "vand" the second
// tie to VCC reuses the register of VCC the first one got, behind "fand" the
// tie reuses "vk", a register whose LUT is all ones, and behind "qd" the
// register of "q0", in QFBK mode, is reused: of 9 registers, 6 pushes take
// 6 and make 15 insertions, 3 of them reuses, so 15 are written. The
// register behind "sd" packs into the sum cell of its chain; behind "ed"
// the chain holds a register with an enable, and a new cell takes it. "lr",
// which loaded its synchronous data every clock, keeps no term of that data
// and is left a wire LUT. The pin "vd", read through delay chain 8, leaves
// no delay chain behind. ABC proves the written netlist against the plain
// compile.
TEST(MorvFitUvoRtm, InsertedRegistersReuseVccAndQfbkRegistersAndPackIntoChains)
{
    const std::string design = std::string(MORV_SOURCE_DIR) + "/designs/insert_regs_uvo.txt";
    const std::string dir = "uvo_insert";
    const COMMAND_RUN r = fit("-q --family UVO --test-string 'RTM()|' --set fsyn_debug_msg_full=on -o " + dir +
                              "/out.blif --native " + dir + "/out.txt " + design);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string debug = dir + "/fsyn_debug_dump.txt";
    const std::pair<const char*, int> lines[] = {{"insert_register (): vcc -> top|vand", 2},
                                                 {"insert_register_new_lcell(): vcc -> top|vand", 1},
                                                 {"insert_register (): vcc -> top|fand", 1},
                                                 {"insert_register_new_lcell(): vcc -> top|fand", 0},
                                                 {"insert_register (): top|q0 -> top|qd", 1},
                                                 {"insert_register_new_lcell(): top|q0 -> top|qd", 0},
                                                 {"insert_register_new(): top|sc1 -> top|sd sc1", 1},
                                                 {"insert_register_new_lcell(): top|ec1 -> top|ed", 1},
                                                 {"remove_register (): lr", 1}};
    for (const auto& [text, count] : lines) EXPECT_EQ(count_lines_with(debug, text), count) << text;
    EXPECT_EQ(latch_outputs(dir + "/out.blif").size(), 15u);
    std::string error;
    std::unique_ptr<CDB_ATOM_NETLIST> out(cdb_read_native_netlist_file(dir + "/out.txt", nullptr, &error));
    ASSERT_NE(out, nullptr) << error;
    EXPECT_FALSE(uses_delay_chain(*out));
    int lr_inputs = -1;
    for (CDB_ATOM_NODE* node : *out) {
        if (node->get_instance_name() == nullptr || node->get_instance_name()->get_short_hpath() != "lr") continue;
        EXPECT_EQ(node->get_input_term_by_type(DB_SYNCH_DATA), nullptr);
        lr_inputs = 0;
        for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) lr_inputs += (*it)->is_connected() ? 1 : 0;
    }
    EXPECT_EQ(lr_inputs, 1) << "lr is a wire LUT";
    const COMMAND_RUN p = fit("-q --family UVO -o " + dir + "_plain/out.blif " + design);
    ASSERT_EQ(p.status, 0) << p.out;
    if (!abc_is_available()) return;
    const ABC_RESULT abc = abc_check_equivalence(dir + "_plain/out.blif", dir + "/out.blif", true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

// The skew-driven engine that the switch puts in classic retiming's place
// in BRK: before and after placement it commits moves, and the written
// netlist is the design's.
TEST(MorvFitNewRtm, SwitchRunsTheSkewDrivenEngineAndKeepsTheDesign)
{
    const std::string dir = "new_rtm_s1423";
    std::filesystem::remove_all(dir);
    const COMMAND_RUN r = fit("-q --family BRK --seed 1 --set fsyn_enable_new_retiming=on --test-string "
                              "'RTM()|RTM()' --set fsyn_debug_msg_full=on -o " +
                              dir + "/out.blif " + k_s1423);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("not available yet"), std::string::npos) << r.out;
    // Only the skew-driven engine reports its moves so.
    int moves = 0;
    std::istringstream in(slurp(dir + "/fsyn_debug_dump.txt"));
    const std::string key = "Pure retiming operations: ";
    for (std::string line; std::getline(in, line);)
        if (const size_t at = line.find(key); at != std::string::npos)
            moves += std::atoi(line.c_str() + at + key.size());
    EXPECT_GT(moves, 0);
    if (!abc_is_available()) return;
    const ABC_RESULT abc = abc_check_equivalence(k_s1423, dir + "/out.blif", true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

namespace {

// The ids of the merge nodes the debug dump names in "Merging src reg < R >
// into < M >" lines, and, per node id, the port types of the input terms
// its "Modifying edge ... feeding iterm (type, 0) of (id N)" lines show it
// with, each with the id of the source node.
struct MERGE_DUMP
{
    std::vector<int> merge_nodes;
    std::map<int, std::vector<std::pair<int, int>>> inputs;  // node -> (port type, source id)
};

MERGE_DUMP read_merges(const std::string& path)
{
    MERGE_DUMP dump;
    std::istringstream in(slurp(path));
    for (std::string line; std::getline(in, line);) {
        int r = 0, m = 0, type = 0, src = 0, sink = 0, from_type = 0, index = 0, sink_index = 0, off = 0;
        if (std::sscanf(line.c_str(), "Merging src reg < %d > into < %d >", &r, &m) == 2) dump.merge_nodes.push_back(m);
        if (std::sscanf(line.c_str(),
                        "Modifying edge from oterm (%d, %d) of (id %d) feeding iterm (%d, %d) of (id %d) "
                        "(disconnected=%d)",
                        &from_type, &index, &src, &type, &sink_index, &sink, &off) == 7 &&
            off == 0)
            dump.inputs[sink].push_back({type, src});
    }
    return dump;
}

bool has_input_of_type(const MERGE_DUMP& dump, int node, int type)
{
    auto found = dump.inputs.find(node);
    if (found == dump.inputs.end()) return false;
    for (const auto& [t, src] : found->second)
        if (t == type) return true;
    return false;
}

}  // namespace

// The bundled adder design: the path into its carry chain is the long one,
// the chain's sum bit 0 goes to a register that loads it inverted and x
// feeds two chain inputs. The skew-driven engine moves the sum registers
// backward across the chain; the registers it adds in front of x's two
// chain inputs must power up high, so each is built between two inverters,
// and the commit reconnects the second input to the inverter behind the
// first register: a merge node with a dataa input (11) from a register (a
// node with a data input, 18) and no data input of its own. The written
// netlist is the plain compile's.
TEST(MorvFitNewRtm, ChainInputsLoadingOneSourceThroughInvertersShareOneRegister)
{
    const std::string design = std::string(MORV_SOURCE_DIR) + "/designs/adder_chain_brk.txt";
    const std::string dir = "new_rtm_chain";
    std::filesystem::remove_all(dir);
    const COMMAND_RUN r = fit("-q --family BRK --seed 1 --set fsyn_enable_new_retiming=on --test-string "
                              "'RTM()|RTM()' --set fsyn_debug_msg_full=on -o " +
                              dir + "/out.blif " + design);
    ASSERT_EQ(r.status, 0) << r.out;
    const MERGE_DUMP dump = read_merges(dir + "/fsyn_debug_dump.txt");
    int through_inverters = 0;
    for (int m : dump.merge_nodes) {
        if (has_input_of_type(dump, m, 18)) continue;
        for (const auto& [type, src] : dump.inputs.count(m) ? dump.inputs.at(m) : std::vector<std::pair<int, int>>{})
            if (type == 11 && has_input_of_type(dump, src, 18)) ++through_inverters;
    }
    EXPECT_GE(through_inverters, 1);
    const std::string plain_dir = dir + "_plain";
    std::filesystem::remove_all(plain_dir);
    const COMMAND_RUN p = fit("-q --family BRK -o " + plain_dir + "/out.blif " + design);
    ASSERT_EQ(p.status, 0) << p.out;
    if (!abc_is_available()) return;
    const ABC_RESULT abc = abc_check_equivalence(plain_dir + "/out.blif", dir + "/out.blif", true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

// The skew-driven engine on the generated DSP design: its DSP moves pack or
// unpack a block's register, and the written netlist is the plain
// compile's, DSP registers included.
TEST(MorvFitNewRtm, DspMovesKeepTheDesign)
{
    const std::string design = std::string(MORV_SOURCE_DIR) + "/designs/dsp_mac_brk.txt";
    const std::string dir = "new_rtm_dsp";
    std::filesystem::remove_all(dir);
    const COMMAND_RUN r = fit("-q --family BRK --set fsyn_enable_new_retiming=on --test-string 'RTM()|RTM()' "
                              "--set fsyn_debug_msg_full=on -o " +
                              dir + "/out.blif " + design);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("not available yet"), std::string::npos) << r.out;
    const std::string debug = dir + "/fsyn_debug_dump.txt";
    EXPECT_GT(count_lines_with(debug, "Packing ") + count_lines_with(debug, "Unpacking "), 0);
    const std::string plain_dir = dir + "_plain";
    std::filesystem::remove_all(plain_dir);
    const COMMAND_RUN p = fit("-q --family BRK -o " + plain_dir + "/out.blif " + design);
    ASSERT_EQ(p.status, 0) << p.out;
    if (!abc_is_available()) return;
    const ABC_RESULT abc = abc_check_equivalence(plain_dir + "/out.blif", dir + "/out.blif", true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

}  // namespace rtm_flow_test
