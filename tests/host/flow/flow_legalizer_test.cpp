// The MRL legaliser over whole benchmark netlists, as the MRL sweeper runs
// it after each sweep: the legalised netlist is written and checked with
// ABC, and the two netlist dumps around the legalisation are written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "abc_equiv.h"
#include "cdb/cdb_atom_netlist.h"
#include "cdb/cdb_native_format.h"
#include "cfg/cfg.h"
#include "cut/cut_morlin_legalizer.h"
#include "flow_fit.h"
#include "hdb/hdb_instance_name.h"
#include "host_compile.h"
#include "host_env.h"
#include "io/blif_reader.h"
#include "io/blif_writer.h"
#include "morv/core/algorithm/morv_algorithm_base.h"
#include "morv/core/morv_api.h"
#include "morv/core/morv_setting_ids.h"
#include "morv/netlist/morv_net_util.h"
#include "morv/core/morv_expert.h"
#include "morv/netlist/morv_legalizer.h"
#include "msg/msg.h"
#include "test_build.h"

namespace flow_legalizer_test {

namespace {

const std::string k_bench = MORV_BENCH_DIR;

// A 6-input benchmark, whose cells need splitting, and a 4-input one, whose
// cells rotate; the sanitizer build keeps the smallest 6-input benchmark and
// the adder tree.
std::vector<std::string> legalizer_designs()
{
    if (k_small_designs_only)
        return {k_bench + "/iscas89_k6/s1423.blif", std::string(MORV_SOURCE_DIR) + "/designs/adder_tree.blif"};
    return {k_bench + "/iscas89_k6/s5378.blif", k_bench + "/mcnc_k4/tseng.blif"};
}

// The dump switch stays set in the process: it must not reach the next
// test of the program.
class FlowMrlLegalizer : public ::testing::Test
{
protected:
    void TearDown() override { cfg_clear_all(); }
};

}  // namespace

TEST_F(FlowMrlLegalizer, LegalisedBenchmarksStayEquivalentAndAreDumpedAroundTheLegalisation)
{
    for (const std::string& input : legalizer_designs()) {
        const std::string design = std::filesystem::path(input).filename().string();
        const std::string output = std::filesystem::path(design).stem().string() + "_legal.out.blif";
        int legalized = -1;
        bool all_legal = false;
        int cells_before = 0, cells_after = 0;
        auto legalize = [&](morv_host::HOST_ENV& env) {
            auto* expert = dynamic_cast<MORV_EXPERT*>(env.get_fsyn_expert());
            ASSERT_NE(expert, nullptr);
            MORV_API* api = expert->get_fsyn_api();
            for (CDB_ATOM_NODE* node : *api->get_atom_netlist()) cells_before += node->is_lcell_comb() ? 1 : 0;
            legalized = MORV_LEGALIZER::legalize_after_sweep(api);
            all_legal = true;
            for (CDB_ATOM_NODE* node : *api->get_atom_netlist()) {
                cells_after += node->is_lcell_comb() ? 1 : 0;
                if ((node->is_lcell_comb() || node->is_register()) && !api->get_atom_legalizer()->is_node_legal(node))
                    all_legal = false;
            }
        };
        // A compile that runs no flow hands the netlist to the hook as read.
        std::vector<const char*> argv = {"morv-fit",   "-q",
                                         "--family",   "MRL",
                                         "--set",      "fsyn_enable_netlist_dump=on",
                                         "--set",      "fsyn_disable_lir_in_flat_flow=on",
                                         "-o",         output.c_str(),
                                         input.c_str()};
        std::ostringstream out, err;
        const int status = morv_host::fit_main(static_cast<int>(argv.size()), argv.data(), out, err, legalize);
        ASSERT_EQ(status, 0) << design << "\n" << err.str();
        EXPECT_GT(legalized, 0) << design << ": every register takes its FL id";
        EXPECT_TRUE(all_legal) << design;
        // The 6-input benchmark has cells no rotation makes legal: they are split.
        if (input.find("_k6/") != std::string::npos) {
            EXPECT_GT(cells_after, cells_before) << design;
        } else {
            EXPECT_EQ(cells_after, cells_before) << design;
        }
        // The dumps are checked and taken away: the folder is the program's.
        bool pre = false, post = false;
        std::vector<std::filesystem::path> dumps;
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            const std::string name = entry.path().filename().string();
            pre = pre || name.ends_with(".pre_fsyn_netlist_legalizer");
            post = post || name.ends_with(".post_fsyn_netlist_legalizer");
            if (name.rfind("morv_fit.", 0) == 0) dumps.push_back(entry.path());
        }
        for (const std::filesystem::path& dump : dumps) std::filesystem::remove(dump);
        EXPECT_TRUE(pre && post) << design;
        if (!abc_is_available()) continue;
        const ABC_RESULT r = abc_check_equivalence(input, output, true);
        EXPECT_TRUE(r.is_equivalent()) << design << ": " << abc_verdict_name(r.m_verdict) << "\n" << r.m_output;
    }
}

// The sweeper-only compile of MRL sweeps at LATE, and its legaliser runs
// after the sweep with both dumps.
TEST_F(FlowMrlLegalizer, SweeperOnlyCompileLegalisesAfterTheSweepWithItsDumps)
{
    for (const std::string& input : legalizer_designs()) {
        const std::string design = std::filesystem::path(input).filename().string();
        const std::string output = std::filesystem::path(design).stem().string() + "_swept.out.blif";
        std::vector<const char*> argv = {"morv-fit",   "-q",
                                         "--family",   "MRL",
                                         "--set",      "fsyn_netlist_sweeper=on",
                                         "--set",      "fsyn_enable_netlist_dump=on",
                                         "-o",         output.c_str(),
                                         input.c_str()};
        std::ostringstream out, err;
        msg_clear_posted_messages();
        ASSERT_EQ(morv_host::fit_main(static_cast<int>(argv.size()), argv.data(), out, err), 0) << design << err.str();
        for (const MSG_POSTED_MESSAGE& m : msg_posted_messages())
            EXPECT_EQ(m.text.find("legalizer"), std::string::npos) << design << ": " << m.text;
        for (const char* dump : {"morv_fit.pre_fsyn_netlist_legalizer", "morv_fit.post_fsyn_netlist_legalizer"})
            EXPECT_TRUE(std::filesystem::exists(dump)) << design << ": " << dump;
        std::vector<std::filesystem::path> dumps;
        for (const auto& entry : std::filesystem::directory_iterator("."))
            if (entry.path().filename().string().rfind("morv_fit.", 0) == 0) dumps.push_back(entry.path());
        for (const std::filesystem::path& dump : dumps) std::filesystem::remove(dump);
        if (!abc_is_available()) continue;
        const ABC_RESULT r = abc_check_equivalence(input, output, true);
        EXPECT_TRUE(r.is_equivalent()) << design << ": " << abc_verdict_name(r.m_verdict) << "\n" << r.m_output;
    }
}

namespace {

// Two cells the stand-in device cannot build as read (the reader fills
// inputs from A, so f sits on F): an AND of six inputs, which no rotation
// makes legal, and F & (!A | BCDE), which a rotation does; both feed a
// register, so that every flow has a path to time.
const char* const k_illegal_cells_blif = R"(.model illegal_cells
.inputs a b c d e f clk
.outputs q r
.names a b c d e f and6
111111 1
.names a b c d e f mix
0----1 1
-11111 1
.latch and6 q re clk 0
.names mix r
1 1
.end
)";

// What a sweep could change: the cells with their masks and inputs.
std::map<unsigned, std::string> cell_signature(MORV_API* api)
{
    std::map<unsigned, std::string> cells;
    for (CDB_ATOM_NODE* node : *api->get_atom_netlist()) {
        std::string sig = node->is_lcell_comb() ? std::to_string(api->get_fsyn_net_util()->get_lutmask(node)) : "";
        for (int port = DB_DATA_A; port <= DB_DATA_F; ++port) {
            CDB_ATOM_ITERM* iterm = node->get_input_term_by_type(port);
            sig += iterm != nullptr && iterm->is_connected() ? "1" : "0";
        }
        cells[node->get_id()] = sig;
    }
    return cells;
}

int illegal_cells(const CDB_ATOM_NETLIST& netlist)
{
    const CUT_ATOM_MORLIN_LEGALIZER rule;
    int illegal = 0;
    for (CDB_ATOM_NODE* node : netlist)
        if (node->is_lcell_comb() && !rule.is_node_legal(node)) ++illegal;
    return illegal;
}

struct MRL_COMPILE
{
    BLIF_READER reader{CDB_FAMILY_MRL};
    morv_host::HOST_DESIGN design;
    std::unique_ptr<morv_host::HOST_ENV> env;
    MRL_COMPILE(const std::string& input, const char* test_string) : design(CDB_FAMILY_MRL, reader.read_file(input))
    {
        if (*test_string != '\0') design.options().set_string(MORV_SETTING_TEST_STRING, test_string);
        env = std::make_unique<morv_host::HOST_ENV>(design);
    }
    MORV_EXPERT* expert() { return dynamic_cast<MORV_EXPERT*>(env->get_fsyn_expert()); }
    void run()
    {
        morv_host::FIT_OPTIONS options;
        options.family = "MRL";
        std::ostringstream log;
        morv_host::run_compile(*env, options, log);
    }
};

}  // namespace

// Cells the reader leaves illegal are legalised once, when the driver takes
// the netlist over and before placement, in the default flow (LUT-input
// remapping early), a LATE-only compile that changes nothing and one that
// remaps at LATE and sweeps: no flow sees an illegal cell, and another sweep
// after the compile finds nothing. A compile that runs no flow keeps the
// netlist as read.
TEST_F(FlowMrlLegalizer, CellsReadIllegalAreLegalisedBeforeTheFirstFlowAndASweepAfterChangesNothing)
{
    const std::string input = "illegal_cells.blif";
    std::ofstream(input) << k_illegal_cells_blif;
    for (const char* test_string : {"", "TEST()", "LIR()"}) {
        SCOPED_TRACE(std::string("test string '") + test_string + "'");
        MRL_COMPILE c(input, test_string);
        ASSERT_EQ(illegal_cells(*c.design.netlist()), 2);
        const CUT_ATOM_MORLIN_LEGALIZER rule;
        bool splits = false;
        for (CDB_ATOM_NODE* node : *c.design.netlist())
            if (node->is_lcell_comb()) splits |= !rule.is_lutmask_legal_by_rotation(node->get_lutmask().get_value());
        ASSERT_TRUE(splits) << "one cell needs a split";

        MORV_EXPERT* expert = c.expert();
        ASSERT_NE(expert, nullptr);
        EXPECT_EQ(illegal_cells(*c.design.netlist()), 0) << "before any flow";
        c.run();
        EXPECT_TRUE(expert->has_fsyn_run(*test_string == '\0' ? FIT_EARLY_FSYN_FLOW : LATE_FSYN_FLOW));
        MORV_API* api = expert->get_fsyn_api();
        EXPECT_EQ(illegal_cells(*c.design.netlist()), 0);
        const std::map<unsigned, std::string> before = cell_signature(api);
        EXPECT_EQ(MORV_ALGORITHM_BASE::sweep_family_netlist(api), 0);
        EXPECT_EQ(cell_signature(api), before);

        const std::string output = "illegal_cells.out.blif";
        blif_write_netlist_file(*c.design.netlist(), output, "illegal_cells");
        if (!abc_is_available()) continue;
        const ABC_RESULT r = abc_check_equivalence(input, output, true);
        EXPECT_TRUE(r.is_equivalent()) << abc_verdict_name(r.m_verdict) << "\n" << r.m_output;
    }
    cfg_set_value("fsyn_disable_lir_in_flat_flow", "on");
    MRL_COMPILE idle(input, "");
    ASSERT_NE(idle.expert(), nullptr);
    idle.run();
    EXPECT_FALSE(idle.expert()->can_any_fsyn_flow_run());
    EXPECT_EQ(illegal_cells(*idle.design.netlist()), 2) << "no flow, no edit";
}

namespace {

std::string atom_name(const CDB_ATOM_NODE* node)
{
    return node->get_instance_name() != nullptr ? node->get_instance_name()->get_short_hpath() : "?";
}

// The signal a term reads: the atom that drives it, with the output's port.
std::string signal_of(const CDB_ATOM_ITERM* term)
{
    const CDB_ATOM_OTERM* source = term->get_source();
    if (source == nullptr) return term->is_connected() ? "a constant" : "nothing";
    return atom_name(source->get_my_node()) + "." + std::to_string(source->get_usage());
}

std::unique_ptr<CDB_ATOM_NETLIST> read_native(const std::string& path)
{
    std::string error;
    std::unique_ptr<CDB_ATOM_NETLIST> netlist(cdb_read_native_netlist_file(path, nullptr, &error));
    EXPECT_NE(netlist, nullptr) << path << ": " << error;
    return netlist;
}

// Where the compile's netlist `out` loses a probe of `in`: each must sit on
// every term of its reader, or of a part the legaliser split from it
// (`<reader>_LEGAL<n>`), that reads the signal the probe tapped, and on at
// least one; no other term carries one. `on_two_parts` counts the probes
// that went to two parts of a split reader.
std::vector<std::string> probe_faults(const std::string& in, const std::string& out, int* on_two_parts = nullptr)
{
    std::vector<std::string> faults;
    const std::unique_ptr<CDB_ATOM_NETLIST> before = read_native(in);
    const std::unique_ptr<CDB_ATOM_NETLIST> after = read_native(out);
    if (before == nullptr || after == nullptr) return {"unreadable"};
    std::set<std::pair<std::string, std::string>> probed, found;
    std::map<std::pair<std::string, std::string>, int> parts;
    for (CDB_ATOM_NODE* node : *before)
        for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it)
            if ((*it)->is_signal_probe()) probed.insert({atom_name(node), signal_of(*it)});
    for (CDB_ATOM_NODE* node : *after) {
        const std::string name = atom_name(node);
        const std::string reader = name.substr(0, name.find("_LEGAL"));
        for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
            const std::pair<std::string, std::string> tap = {reader, signal_of(*it)};
            const bool wanted = probed.count(tap) != 0;
            if (wanted != (*it)->is_signal_probe())
                faults.push_back(name + " port " + std::to_string((*it)->get_usage(0)) + " reads " + tap.second +
                                 (wanted ? " without its probe" : " with a probe"));
            if (!wanted) continue;
            found.insert(tap);
            if (name != reader && ++parts[tap] == 2 && on_two_parts != nullptr) ++*on_two_parts;
        }
    }
    for (const auto& tap : probed)
        if (found.count(tap) == 0) faults.push_back(tap.first + " reads " + tap.second + " no more");
    return faults;
}

// The design compiled with no flow to a native netlist, with the probe bit
// set on each input term `probe` picks (and the term made open, with
// `open`); how many it set.
int write_probed(const std::string& design, const std::string& native,
                 const std::function<bool(const CDB_ATOM_NODE*, const CDB_ATOM_ITERM*)>& probe, bool open = false)
{
    const FIT r = run_fit({"-q", "--family", "MRL", "--set", "fsyn_disable_lir_in_flat_flow=on", "--native", native,
                           "-o", native + ".blif", design});
    EXPECT_EQ(r.status, 0) << design << "\n" << r.err;
    std::unique_ptr<CDB_ATOM_NETLIST> netlist = read_native(native);
    if (netlist == nullptr) return 0;
    int probes = 0;
    for (CDB_ATOM_NODE* node : *netlist)
        for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
            if (!probe(node, *it)) continue;
            if (open) (*it)->disconnect_from_source(CDB_NET_ITERM::UNCONNECTED);
            (*it)->set_signal_probe(true);
            ++probes;
        }
    std::string error;
    EXPECT_TRUE(cdb_write_native_netlist_file(*netlist, native, &error)) << error;
    return probes;
}

// Each compile of the probed netlist keeps every probe on its signal and
// computes the design.
void expect_probes_kept(const std::string& design, const std::string& probed, const std::vector<const char*>& flags,
                        bool sequential, int* on_two_parts = nullptr)
{
    for (const char* flag : flags) {
        SCOPED_TRACE(design + " " + flag);
        std::vector<std::string> args = {"-q", "--family",       "MRL", "--native", "probed.out.native",
                                         "-o", "probed.out.blif"};
        if (*flag != '\0') args.push_back(flag);
        args.push_back(probed);
        const FIT r = run_fit(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> faults = probe_faults(probed, "probed.out.native", on_two_parts);
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
        if (!abc_is_available()) continue;
        const ABC_RESULT proof = abc_check_equivalence(design, "probed.out.blif", sequential);
        EXPECT_TRUE(proof.is_equivalent()) << abc_verdict_name(proof.m_verdict) << "\n" << proof.m_output;
    }
}

bool reads(const CDB_ATOM_ITERM* term, const char* driver)
{
    return term->get_source() != nullptr && atom_name(term->get_source()->get_my_node()) == driver;
}

// A LUT the stand-in rule cannot build in any rotation of its inputs: the
// legaliser splits it.
bool is_split(const CDB_ATOM_NODE* node)
{
    const CUT_ATOM_MORLIN_LEGALIZER rule;
    return node->is_lcell_comb() && !rule.is_lutmask_legal_by_rotation(node->get_lutmask().get_value());
}

}  // namespace

// A probe rides with its signal when the compile legalises a LUT: the one
// LUT of six inputs is rotated (i2 from C to A, and i4 to C), and before its
// probe on i2 stayed on C and tapped i4. A probed input the mask does not
// read stays, and moves with the others: before, it was dropped and its
// probe tapped whatever came to its slot. So does a probed open input (the
// LUT's input from i0 made open): before, its probe went. ABC proves each
// compile, the last against the design with i0 open.
TEST_F(FlowMrlLegalizer, AProbeStaysOnItsSignalWhenTheCompileRotatesItsLut)
{
    const std::string rotated = "rotated_lut.blif";
    std::ofstream(rotated) << ".model rotated_lut\n.inputs i0 i1 i2 i3 i4 i5\n.outputs y\n"
                              ".names i0 i1 i2 i3 i4 i5 y\n--1--- 1\n1--1-- 1\n1----1 1\n-0-10- 1\n-0--01 1\n.end\n";
    const std::string unread = "unread_input.blif";
    std::ofstream(unread) << ".model unread_input\n.inputs a b c d e f\n.outputs y\n"
                             ".names a b c d e f y\n1-1111 1\n.end\n";
    const std::string open_i0 = "rotated_lut_open_i0.blif";
    std::ofstream(open_i0) << ".model rotated_lut\n.inputs i0 i1 i2 i3 i4 i5\n.outputs y\n"
                              ".names i0 i1 i2 i3 i4 i5 y\n--1--- 1\n-0-10- 1\n-0--01 1\n.end\n";
    struct CASE
    {
        std::string design;
        const char* tapped;
        bool open;
        std::string proved_against;
    };
    const CASE cases[] = {
        {rotated, "i2", false, rotated}, {unread, "b", false, unread}, {rotated, "i0", true, open_i0}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.design + " probed on " + c.tapped);
        const std::string native = c.design + "." + c.tapped + ".native";
        ASSERT_EQ(write_probed(
                      c.design, native,
                      [&](const CDB_ATOM_NODE* node, const CDB_ATOM_ITERM* term) {
                          return node->is_lcell_comb() && reads(term, c.tapped);
                      },
                      c.open),
                  1);
        expect_probes_kept(c.proved_against, native, {"", "-O"}, false);
    }
}

// On benchmarks too: s5378's LUT pn3129gat is rotated, and its probe on the
// input from [724] stayed on the slot, reading [3112], in the plain compile
// and with -O. Every input of each LUT the legaliser splits is probed too:
// each probe goes to every part that reads its signal (the split input's
// stays on the LUT, which becomes the multiplexer). The sanitizer build
// compiles s1423's split LUTs, plain.
TEST_F(FlowMrlLegalizer, ProbesOnBenchmarkLutsTheLegaliserRotatesOrSplitsStayOnTheirSignals)
{
    const std::string design = k_bench + (k_small_designs_only ? "/iscas89_k6/s1423.blif" : "/iscas89_k6/s5378.blif");
    int rotated = 0;
    const int probes =
        write_probed(design, "bench_probed.native", [&](const CDB_ATOM_NODE* node, const CDB_ATOM_ITERM* term) {
            if (is_split(node)) return term->is_driven();
            const bool tapped = atom_name(node) == "pn3129gat" && reads(term, "[724]");
            rotated += tapped ? 1 : 0;
            return tapped;
        });
    EXPECT_EQ(rotated, k_small_designs_only ? 0 : 1);
    EXPECT_GT(probes, k_small_designs_only ? 5 : 30);
    int on_two_parts = 0;
    expect_probes_kept(design, "bench_probed.native",
                       k_small_designs_only ? std::vector<const char*>{""} : std::vector<const char*>{"", "-O"}, true,
                       &on_two_parts);
    EXPECT_GT(on_two_parts, 0) << "no probe went to both parts of a split LUT";
}

namespace {

// What a dont_touch atom keeps: its mask and what each input reads, how.
std::string kept_lines(const std::string& native, const std::string& atom)
{
    const std::unique_ptr<CDB_ATOM_NETLIST> netlist = read_native(native);
    if (netlist == nullptr) return "unreadable";
    for (CDB_ATOM_NODE* node : *netlist) {
        if (atom_name(node) != atom) continue;
        std::string lines = std::to_string(node->get_lutmask().get_value());
        for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it)
            lines +=
                " " + std::to_string((*it)->get_usage(0)) + ":" + signal_of(*it) + ((*it)->is_inverted() ? "!" : "");
        return lines;
    }
    return "missing";
}

// The lines of the atom's block in the native text but where it is placed
// and the asgn line; an out line's name as its text, not its index.
std::vector<std::string> block_lines(const std::string& native, const std::string& atom)
{
    std::ifstream in(native);
    std::map<std::string, std::string> names;
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string keyword, index, field;
        words >> keyword >> index;
        if (keyword == "name") {
            words >> field >> std::ws;
            std::getline(words, names[index]);
        } else if (keyword == "node") {
            while (words >> field) {}
            inside = names[field] == "\"" + atom + "\"";
        } else if (inside && keyword == "out") {
            lines.push_back(line.substr(0, line.find_last_of(' ') + 1) +
                            names[line.substr(line.find_last_of(' ') + 1)]);
        } else if (inside && line.rfind("  ", 0) == 0 && keyword != "loc" && keyword != "asgn") {
            lines.push_back(line);
        } else if (line.rfind("  ", 0) != 0) {
            inside = false;
        }
    }
    return lines;
}

// The netlist with the asgn line that keeps `atom` as it is; that line's number.
int keep_in_netlist(const std::string& native, const std::string& kept, const std::string& atom)
{
    std::unique_ptr<CDB_ATOM_NETLIST> netlist = read_native(native);
    if (netlist == nullptr) return 0;
    for (CDB_ATOM_NODE* node : *netlist) {
        if (atom_name(node) != atom) continue;
        CDB_ATOM_ASSIGNMENTS keep = node->get_assignments();
        keep.dont_touch = true;
        node->set_assignments(keep);
    }
    std::string error;
    EXPECT_TRUE(cdb_write_native_netlist_file(*netlist, kept, &error)) << error;
    std::ifstream in(kept);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
        if (line.rfind("  asgn", 0) == 0) return number;
    return 0;
}

// y holds only rotated (the cover of s5378's pn3129gat), z only split (an
// OR of six inputs); w, whose mask ignores an input, as written; r is a
// register w feeds.
const char* const k_kept_luts_blif =
    ".model kept_luts\n.inputs i0 i1 i2 i3 i4 i5 a b c d e f clk\n.outputs y z w r\n"
    ".names i0 i1 i2 i3 i4 i5 y\n--1--- 1\n1--1-- 1\n1----1 1\n-0-10- 1\n-0--01 1\n"
    ".names a b c d e f z\n1----- 1\n-1---- 1\n--1--- 1\n---1-- 1\n----1- 1\n-----1 1\n"
    ".names a b c w\n1-1 1\n.latch w r re clk 0\n.end\n";

const std::string k_rotated = "it must be rotated (its inputs moved to other inputs of the cell) for a cell to hold it";
const std::string k_split = "it must be split into 'z_LEGAL<n>' parts and a multiplexer for cells to hold it";
const std::string k_instead_of_one = "; to keep what it computes, name it with must_keep instead (the legaliser may "
                                     "then rotate or split it), or write the LUT as the cells hold it";
const std::string k_instead_of_several = "; to keep what they compute, name them with must_keep instead (the "
                                         "legaliser may then rotate or split them), or write each LUT as the cells "
                                         "hold it";

// The design as `design` and, compiled with no flow, as the native `raw`.
void write_kept_luts(const std::string& design, const std::string& raw)
{
    std::ofstream(design) << k_kept_luts_blif;
    const FIT written = run_fit({"-q", "--family", "MRL", "--set", "fsyn_disable_lir_in_flat_flow=on", "--native", raw,
                                 "-o", "kept_luts.raw.blif", design});
    ASSERT_EQ(written.status, 0) << written.err;
}

struct REFUSED
{
    std::vector<std::string> args;
    std::string said;
};

// Each compile exits 1 with the error and writes no output.
void expect_refused(const std::vector<std::string>& common, const std::vector<REFUSED>& refused)
{
    for (const REFUSED& r : refused) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        std::vector<std::string> args = common;
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.insert(args.end(), {"-o", "kept.out.blif"});
        std::filesystem::remove("kept.out.blif");
        const FIT f = run_fit(args);
        EXPECT_EQ(f.status, 1) << f.err;
        EXPECT_NE(f.err.find("morv-fit: error: " + r.said), std::string::npos) << f.err;
        EXPECT_FALSE(std::filesystem::exists("kept.out.blif"));
    }
}

struct ACCEPTED
{
    std::vector<std::string> args;
    const char* kept;
    // The lines register r gains beside those of `raw`; null: r is not looked at.
    const char* r_gains;
};

// Each compile of `input` succeeds, proved by ABC against `design`; the
// kept atom's block and inputs are as `raw` has them, and r gains what the
// case says.
void expect_accepted(const std::vector<std::string>& common, const std::vector<ACCEPTED>& accepted,
                     const std::string& input, const std::string& design, const std::string& raw)
{
    for (const ACCEPTED& a : accepted) {
        SCOPED_TRACE(::testing::PrintToString(a.args));
        std::vector<std::string> args = common;
        args.insert(args.end(), a.args.begin(), a.args.end());
        args.insert(args.end(), {"--native", "kept.out.native", "-o", "kept.out.blif", input});
        const FIT f = run_fit(args);
        ASSERT_EQ(f.status, 0) << f.err;
        if (a.kept != nullptr) {
            EXPECT_EQ(kept_lines("kept.out.native", a.kept), kept_lines(raw, a.kept));
            EXPECT_EQ(block_lines("kept.out.native", a.kept), block_lines(raw, a.kept));
        }
        if (a.r_gains != nullptr) {
            std::vector<std::string> r = block_lines(raw, "r");
            if (*a.r_gains != '\0') r.insert(r.begin(), a.r_gains);
            EXPECT_EQ(block_lines("kept.out.native", "r"), r);
        }
        if (!abc_is_available()) continue;
        const ABC_RESULT proof = abc_check_equivalence(design, "kept.out.blif", true);
        EXPECT_TRUE(proof.is_equivalent()) << abc_verdict_name(proof.m_verdict) << "\n" << proof.m_output;
    }
}

}  // namespace

// A LUT the user keeps as it is (dont_touch) in a netlist written with no
// flow, which MRL's cells hold only rotated (y) or split (z): the compile is
// refused before it starts, naming the line that keeps it (a --set, a
// settings file's line, the netlist's asgn line), the LUT and what the
// cells need, and saying what to do instead; before, the legaliser rewrote
// it with exit 0. Several such LUTs are each named, at the first line that
// keeps each; before, one was and the others were counted. A must_keep of
// both, a kept LUT the cells hold as written (w, which keeps the input its
// mask ignores: before, the legaliser dropped it) and a compile that runs
// no flow, whose legaliser leaves the netlist as read, compile; ABC proves
// each. A kept register keeps its lines, where before the legaliser gave it
// the `param 304` line of its cell, as it gives every other register.
TEST_F(FlowMrlLegalizer, AKeptLutTheCellsHoldOnlyRotatedOrSplitIsRefusedAtTheLineThatKeepsIt)
{
    const std::string design = "kept_luts.blif";
    const std::string raw = "kept_luts.native";
    write_kept_luts(design, raw);
    std::ofstream("kept_z.settings") << "# the OR\ndont_touch=z\n";
    const int asgn_line = keep_in_netlist(raw, "kept_y.native", "y");
    ASSERT_GT(asgn_line, 0);
    const std::string y_line = "kept_y.native:" + std::to_string(asgn_line);

    const std::string cannot = "' is kept as it is (dont_touch), but MRL's cells cannot hold its LUT as written: ";
    expect_refused({"-q", "--family", "MRL"},
                   {
                       {{"--set", "dont_touch=y", raw}, "--set dont_touch: 'y" + cannot + k_rotated + k_instead_of_one},
                       {{"--set", "dont_touch=z", raw}, "--set dont_touch: 'z" + cannot + k_split + k_instead_of_one},
                       {{"--settings", "kept_z.settings", raw}, "kept_z.settings:2: 'z" + cannot + k_split},
                       {{"kept_y.native"}, y_line + ": 'y" + cannot + k_rotated + k_instead_of_one},
                       {{"--set", "dont_touch=w", "--set", "dont_touch=z", "--set", "dont_touch=y", raw},
                        "the second --set dont_touch: 'z" + cannot + k_split +
                            "; nor can they hold the LUT of 'y', kept by the third --set dont_touch: " + k_rotated +
                            k_instead_of_several},
                       // y is named once, at the first of its two lines.
                       {{"--settings", "kept_z.settings", "--set", "dont_touch=y", "kept_y.native"},
                        y_line + ": 'y" + cannot + k_rotated + "; nor can they hold the LUT of 'z', kept by " +
                            "kept_z.settings:2: " + k_split + k_instead_of_several},
                   });

    const char* stamped = "  param 304 0 1";
    expect_accepted({"-q", "--family", "MRL"},
                    {
                        {{"--set", "must_keep=y", "--set", "must_keep=z"}, nullptr, stamped},
                        {{"--set", "dont_touch=w"}, "w", stamped},
                        {{"-O", "--set", "dont_touch=w"}, "w", nullptr},
                        {{"--set", "dont_touch=y", "--set", "fsyn_disable_lir_in_flat_flow=on"}, "y", ""},
                        {{"--set", "dont_touch=r"}, "r", ""},
                        {{"-O", "--set", "dont_touch=r"}, "r", ""},
                    },
                    raw, design, raw);
}

// The same keeps on a change log recorded on BRK with z kept and replayed
// on MRL: the replay is refused as the compile is, naming each kept LUT
// with its line; before, the legaliser that follows the replay split z and
// rotated y with exit 0. A replay with no keep, with a must_keep of z,
// with w or r kept compiles, ABC proving each, and the kept atom keeps its
// lines; before, r gained its cell's line. (The log copies y and removes
// it: a must_keep of y is refused as the replay of any log that removes a
// kept atom is.)
TEST_F(FlowMrlLegalizer, AKeptLutTheCellsCannotHoldIsRefusedOnAChangeLogReplayToo)
{
    const std::string design = "kept_luts.blif";
    const std::string raw = "kept_luts.native";
    write_kept_luts(design, raw);
    std::ofstream("kept_brk_mrl.txt") << "family 6\nmigratable_part 2400\n";
    const FIT recorded = run_fit({"-q", "--family", "BRK", "--device", "kept_brk_mrl.txt", "-O", "--set",
                                  "dont_touch=z", "--set", "dont_touch=r", "-o", "kept_luts.rec.blif", design});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    // A compile that records nothing takes the log away: the replays read their own copy.
    std::filesystem::copy_file("db/morv_fit.cmp.psl", "kept_luts.psl",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream("kept_yz.settings") << "dont_touch=y\ndont_touch=z\n";

    const std::vector<std::string> replay = {"-q", "--family", "MRL", "--set",
                                             "physical_synthesis_replay_log=kept_luts.psl"};
    const std::string cannot = "' is kept as it is (dont_touch), but MRL's cells cannot hold its LUT as written: ";
    expect_refused(
        replay,
        {
            {{"--set", "dont_touch=z", design}, "--set dont_touch: 'z" + cannot + k_split + k_instead_of_one},
            {{"--settings", "kept_yz.settings", design},
             "kept_yz.settings:1: 'y" + cannot + k_rotated +
                 "; nor can they hold the LUT of 'z', kept by kept_yz.settings:2: " + k_split + k_instead_of_several},
        });
    const char* stamped = "  param 304 0 1";
    expect_accepted(replay,
                    {
                        {{}, nullptr, stamped},
                        {{"--set", "must_keep=z"}, nullptr, stamped},
                        {{"--set", "dont_touch=w"}, "w", stamped},
                        {{"--set", "dont_touch=r"}, "r", ""},
                    },
                    design, design, raw);
}

}  // namespace flow_legalizer_test
