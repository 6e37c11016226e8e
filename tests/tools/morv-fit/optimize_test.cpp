// --optimize and the named physical-synthesis settings against the numbers
// they stand for and the report's line of where physical synthesis ran,
// the summary table as CSV (--stats), designs whose
// latches name no clock, as ABC writes them, a LATE iteration kept for
// the worst slack it raised, and native netlists of unusual but legal LUT
// cells optimised in every family.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "abc_equiv.h"
#include "cdb/cdb_types.h"
#include "test_build.h"
#include "test_files.h"

namespace optimize_test {

namespace {

// A sanitized morv-fit checks leaks only when asked: these compiles ask, as
// they run every family's lists whole.
COMMAND_RUN fit(const std::string& args)
{
    return run_command("ASAN_OPTIONS=detect_leaks=1 " + std::string(MORV_FIT_BINARY) + " " + args + " 2>&1");
}

const std::string k_design = std::string(MORV_SOURCE_DIR) + "/designs/adder_tree.blif";
const std::string k_counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";

// The six on/off settings by number, as a user had to give them before.
std::string numeric_settings(bool with_retiming)
{
    std::string args;
    for (const char* id : {"659", "660", "662", "663", "664", "665"})
        if (with_retiming || std::string(id) != "664") args += std::string(" --set ") + id + "=on";
    return args;
}

// The summary table's rows: the lines between its dashed rule and the
// first blank line after it.
std::vector<std::string> table_rows(const std::string& out)
{
    std::vector<std::string> rows;
    std::istringstream in(out);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside) {
            inside = line.size() > 50 && line.find_first_not_of('-') == std::string::npos;
            continue;
        }
        if (line.empty()) break;
        rows.push_back(line);
    }
    return rows;
}

std::vector<std::string> split(const std::string& line, char by)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, by);) fields.push_back(f);
    if (!line.empty() && line.back() == by) fields.emplace_back();
    return fields;
}

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

TEST(MorvFitOptimize, NamesAndOptimizeEqualTheNumberedSettings)
{
    const COMMAND_RUN plain = fit("-q -o plain.blif " + k_design);
    ASSERT_EQ(plain.status, 0) << plain.out;
    const COMMAND_RUN optimised = fit("-q --optimize -o opt.blif " + k_design);
    ASSERT_EQ(optimised.status, 0) << optimised.out;
    // The switch must run something, or the comparisons below prove nothing.
    EXPECT_EQ(optimised.out.find("LATE (off)"), std::string::npos) << optimised.out;
    EXPECT_NE(plain.out.find("LATE (off)"), std::string::npos) << plain.out;
    // The report says where physical synthesis ran, as the component tells it.
    EXPECT_NE(plain.out.find("\nphysical synthesis did not run\n"), std::string::npos) << plain.out;
    EXPECT_NE(optimised.out.find("\nphysical synthesis ran at FIT_EARLY, LATE\n"), std::string::npos) << optimised.out;
    // One row per flow point up to LATE (CLUSTER_RETRY: the RAM mapping test).
    const std::pair<const char*, const char*> points[] = {
        {"--test-string '|||TEST()'", "LATE"},
        {"--family ZEPLA -O", "SYN_EARLY, FIT_EARLY, LATE"},
        {"--set fsyn_disable_experimental_icp=on --test-string '|TEST()|'", "POST_CLUSTERING"},
    };
    for (const auto& [args, flows] : points) {
        const COMMAND_RUN r = fit("-q " + std::string(args) + " -o points.blif " + k_design);
        ASSERT_EQ(r.status, 0) << args << "\n" << r.out;
        EXPECT_NE(r.out.find("\nphysical synthesis ran at " + std::string(flows) + "\n"), std::string::npos) << r.out;
    }
    EXPECT_NE(slurp("plain.blif"), slurp("opt.blif"));

    COMMAND_RUN r = fit("-q" + numeric_settings(true) + " -o numbers.blif " + k_design);
    ASSERT_EQ(r.status, 0) << r.out;
    write_file("named.settings", "# every on/off setting by name\n"
                                 "physical_synthesis_combinational=on\nphysical_synthesis_fitting=on\n"
                                 "physical_synthesis_ram_mapping=on\nphysical_synthesis_async_pipelining=on\n"
                                 "physical_synthesis_register_duplication=on\n"
                                 "physical_synthesis_register_retiming=on\n");
    r = fit("-q --settings named.settings -o names.blif " + k_design);
    ASSERT_EQ(r.status, 0) << r.out;
    r = fit("-q -O -o short.blif " + k_design);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(slurp("opt.blif"), slurp("numbers.blif"));
    EXPECT_EQ(slurp("opt.blif"), slurp("names.blif"));
    EXPECT_EQ(slurp("opt.blif"), slurp("short.blif"));

    // --set after --optimize turns one off again, by name as by number.
    r = fit("-q --optimize --set physical_synthesis_register_retiming=off -o no_rtm.blif " + k_design);
    ASSERT_EQ(r.status, 0) << r.out;
    r = fit("-q" + numeric_settings(false) + " -o no_rtm_numbers.blif " + k_design);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(slurp("no_rtm.blif"), slurp("no_rtm_numbers.blif"));
}

TEST(MorvFitOptimize, NamedSettingsAreCheckedLikeTheirNumbers)
{
    struct CASE
    {
        std::string args, expect;
    };
    const CASE cases[] = {
        {"--set physical_synthesis_register_retiming=maybe", "setting 664 takes on or off, found 'maybe'"},
        {"--set physical_synthesis_effort=66", "setting 696 takes 81 (fast)"},
        {"--set physical_synthesis_retiming=on", "unknown switch 'physical_synthesis_retiming'"},
        {"--stats=", "--stats: empty file name"},
        {"--clock=", "--clock: empty net name"},
        {"--stats out.blif -o out.blif", "--stats names the output file"},
        {"--clock no_such_net", "no net 'no_such_net'"},
        {"--optimize=1", "option --optimize takes no value"},
    };
    for (const CASE& c : cases) {
        const COMMAND_RUN r = fit("-q " + c.args + " " + k_design);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.args << "\n" << r.out;
    }
    const COMMAND_RUN help = fit("--help");
    ASSERT_EQ(help.status, 0);
    for (const char* text : {"-O, --optimize", "--stats FILE", "--clock NET", "physical_synthesis_combinational",
                             "physical_synthesis_fitting", "physical_synthesis_ram_mapping",
                             "physical_synthesis_async_pipelining", "physical_synthesis_register_duplication",
                             "physical_synthesis_register_retiming", "physical_synthesis_effort"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
}

// Every row of the printed table has its CSV row, in the same order, with
// the same flow point, algorithm and counts.
TEST(MorvFitOptimize, StatsCsvHasOneRowPerTableRow)
{
    const COMMAND_RUN r = fit("-q --optimize --stats stats/table.csv -o stats.blif " + k_design);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> rows = table_rows(r.out);
    std::vector<std::string> csv = split(slurp("stats/table.csv"), '\n');
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ(csv[0], "flow_point,algorithm,ran,atoms,luts,registers,worst_slack_ps,figure_of_merit,fmax_mhz,"
                      "cpu_seconds,timing_analyses");
    csv.erase(csv.begin());
    if (!csv.empty() && csv.back().empty()) csv.pop_back();
    ASSERT_EQ(csv.size(), rows.size()) << r.out << slurp("stats/table.csv");
    int algorithm_rows = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string> f = split(csv[i], ',');
        ASSERT_EQ(f.size(), 11u) << csv[i];
        const std::vector<std::string> w = words(rows[i]);
        ASSERT_GE(w.size(), 9u) << rows[i];
        const bool algorithm = !f[1].empty();
        algorithm_rows += algorithm ? 1 : 0;
        // An algorithm's row is indented under its flow point's.
        EXPECT_EQ(rows[i].rfind("  ", 0) == 0, algorithm) << rows[i];
        EXPECT_EQ(w[0], algorithm ? f[1] : f[0]) << rows[i] << " / " << csv[i];
        const size_t first = w.size() > 9 ? 2 : 1;  // "LATE (off)" is two words
        EXPECT_EQ(f[2], first == 2 ? "0" : "1") << rows[i];
        EXPECT_EQ(f[3], w[first]) << rows[i];
        EXPECT_EQ(f[4], w[first + 1]) << rows[i];
        EXPECT_EQ(f[5], w[first + 2]) << rows[i];
        EXPECT_EQ(f[8].empty() ? "-" : f[8], w[first + 5]) << rows[i];
    }
    EXPECT_GT(algorithm_rows, 0) << r.out;
}

// ABC drops the clock of every latch it writes. Such a design reads with
// --clock, or with the one clock its other latches share, and compiles to a
// netlist ABC proves equivalent to it.
TEST(MorvFitOptimize, LatchesWrittenByAbcReadWithTheirClock)
{
    if (!abc_is_available()) GTEST_SKIP() << "berkeley-abc is not installed";
    const COMMAND_RUN abc =
        run_command("berkeley-abc -c \"read_blif " + k_counter + "; strash; write_blif abc_counter.blif\" 2>&1");
    ASSERT_EQ(abc.status, 0) << abc.out;
    const std::string text = slurp("abc_counter.blif");
    ASSERT_NE(text.find(".latch"), std::string::npos) << text;
    ASSERT_EQ(text.find(" re "), std::string::npos) << "ABC now writes clocks; the case needs another source\n" << text;

    COMMAND_RUN r = fit("-q -o no_clock.blif abc_counter.blif");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("has no clock"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--clock NET"), std::string::npos) << r.out;

    r = fit("-q --clock clk --optimize -o clocked.blif abc_counter.blif");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(slurp("clocked.blif").find(" re clk "), std::string::npos);
    const ABC_RESULT against_abc = abc_check_equivalence("abc_counter.blif", "clocked.blif", true);
    EXPECT_TRUE(against_abc.is_equivalent()) << against_abc.m_command << "\n" << against_abc.m_output;
    const ABC_RESULT against_design = abc_check_equivalence(k_counter, "clocked.blif", true);
    EXPECT_TRUE(against_design.is_equivalent()) << against_design.m_command << "\n" << against_design.m_output;
}

// The words of the first row at or after rows[from] whose step (first word)
// is the given one, and where it is; none and rows.size() when no row is.
std::pair<std::vector<std::string>, size_t> step_row(const std::vector<std::string>& rows, const std::string& step,
                                                     size_t from = 0)
{
    for (size_t i = from; i < rows.size(); ++i)
        if (std::vector<std::string> w = words(rows[i]); !w.empty() && w[0] == step) return {w, i};
    return {{}, rows.size()};
}

// On dsip (seed 2), the LATE flow's one REP iteration copies the register
// driving the slowest output next to its pin: the worst slack rises from
// -2880 to -2860 ps while the copies' longer input routes lower the figure
// of merit. After placement the worst slack sets the clock, so the iteration
// and the pass stand; judged by the figure alone, REP's copies were all
// taken back and the design stayed slower than its plain compile.
TEST(MorvFitOptimize, ALateIterationThatRaisesTheWorstSlackIsKeptAtALowerFigure)
{
    const std::string dsip = std::string(MORV_BENCH_DIR) + "/mcnc_k4/dsip.blif";
    const COMMAND_RUN r = fit("-q --family ZEPLA --seed 2 --clock-period 2640 --optimize -o dsip_opt.blif " + dsip);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> rows = table_rows(r.out);
    const size_t late = step_row(rows, "LATE").second;
    const std::vector<std::string> placed = step_row(rows, "placement").first;
    const std::vector<std::string> resyn = step_row(rows, "RESYN", late).first;
    const std::vector<std::string> rep = step_row(rows, "REP", late).first;
    ASSERT_TRUE(placed.size() == 9 && resyn.size() == 9 && rep.size() == 9) << r.out;
    const std::vector<std::string> final_row = words(rows.back());
    ASSERT_EQ(final_row.size(), 9u) << r.out;
    EXPECT_GT(std::stoi(rep[1]), std::stoi(resyn[1])) << "REP's copies were taken back\n" << r.out;
    EXPECT_GT(std::stoi(final_row[4]), std::stoi(placed[4])) << r.out;
    if (!abc_is_available()) return;
    const ABC_RESULT abc = abc_check_equivalence(dsip, "dsip_opt.blif", true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

// A LUT of a native netlist: its inputs as (slot, port type, driver name),
// and f of them (bit i of f's argument: input i). An input without a driver
// name is one the mask reads but the cell does not have. A 4-input cell
// without the four-input flag reads its carry-in, here absent and so 0, at
// C: its mask still reads f over port C, its term C goes unread.
struct NATIVE_LUT
{
    std::string name;
    std::vector<std::tuple<int, int, std::string>> inputs;
    unsigned (*f)(unsigned);
    bool carry_at_c = false;
};

unsigned xor2(unsigned x)
{
    return (x ^ (x >> 1)) & 1u;
}
unsigned and2(unsigned x)
{
    return (x & 3u) == 3u ? 1u : 0u;
}
unsigned or2(unsigned x)
{
    return (x & 3u) != 0 ? 1u : 0u;
}
unsigned xor3(unsigned x)
{
    return (x ^ (x >> 1) ^ (x >> 2)) & 1u;
}
unsigned or3(unsigned x)
{
    return (x & 7u) != 0 ? 1u : 0u;
}
// (x0 xor x2) and x1.
unsigned xor_0_2_and_1(unsigned x)
{
    return (x ^ (x >> 2)) & (x >> 1) & 1u;
}

// The LUT's mask in the family's size and bit order.
uint64_t native_mask(const CDB_FAMILY_INFO& info, const NATIVE_LUT& lut)
{
    const unsigned rows = 1u << info.lut_size;
    uint64_t mask = 0;
    for (unsigned row = 0; row < rows; ++row) {
        unsigned args = 0;
        for (size_t i = 0; i < lut.inputs.size(); ++i)
            args |= ((row >> (std::get<1>(lut.inputs[i]) - DB_DATA_A)) & 1u) << i;
        if (lut.f(args) != 0) mask |= uint64_t(1) << (info.reversed_bit_order ? rows - 1 - row : row);
    }
    return mask;
}

// Inputs i0..i3 (atoms 1 to 4), the LUTs (atoms 5 on) and an output pin for
// each LUT named "o...", every atom named by its name number id - 1.
std::string native_netlist(int family, const std::vector<NATIVE_LUT>& luts)
{
    const CDB_FAMILY_INFO& info = *cdb_get_family_info(family);
    const std::string fam = std::to_string(family);
    std::ostringstream names, nodes, fanouts;
    std::map<std::string, int> id_of;
    std::map<std::string, std::string> sinks;
    auto atom = [&](int id, int type, const std::string& name) {
        names << "name " << id - 1 << " 0 \"" << name << "\"\n";
        nodes << "node " << id << " " << fam << " " << type << " " << id - 1 << "\n";
    };
    int id = 1;
    for (const char* input : {"i0", "i1", "i2", "i3"}) {
        id_of[input] = id;
        atom(id, info.atom_type[CDB_KIND_IO], input);
        nodes << "  out 0 2 0 -1 " << id++ - 1 << "\n";
    }
    for (const NATIVE_LUT& lut : luts) {
        id_of[lut.name] = id;
        atom(id, info.atom_type[CDB_KIND_LCELL_COMB], lut.name);
        if (info.lut_size == 4 && !lut.carry_at_c) nodes << "  bits 20000000\n";
        nodes << "  mask " << info.lut_size << " " << std::hex << native_mask(info, lut) << std::dec << "\n";
        for (const auto& [slot, port, from] : lut.inputs) {
            if (from.empty()) continue;
            nodes << "  in " << slot << " " << port << " 0 0 1 -1\n";
            sinks[from] += " " + std::to_string(id) + "." + std::to_string(slot);
        }
        nodes << "  out 0 8 0 -1 " << id++ - 1 << "\n";
    }
    for (const NATIVE_LUT& lut : luts) {
        if (lut.name[0] != 'o') continue;
        nodes << "node " << id << " " << fam << " " << info.atom_type[CDB_KIND_IO] << " " << id_of[lut.name] - 1
              << "\n  in 0 18 0 0 1 -1\n  out 0 4000 0 -1 " << id_of[lut.name] - 1 << "\n";
        sinks[lut.name] += " " + std::to_string(id++) + ".0";
    }
    for (const auto& [from, to] : sinks) fanouts << "fanout " << id_of[from] << " 0 :" << to << "\n";
    return "morv-atom-netlist 1\nfamily " + fam + "\nroot \"top\"\n" + names.str() + nodes.str() + fanouts.str() +
           "end\n";
}

// LUT inputs on ports other than A and B, some in the slot of another port
// (as a file may give them), and a mask over an input D the cell lacks
// (which reads as 0 there: o3 is i2 and i3). On ZEPLA and TEV, z1 and o5
// read their absent carry-in at C, the reference reading 0 there and never
// their term C: x1 drives o5's only to be ignored, z1 merges into its
// loads, o5 is a sink a merge must not make read its term C.
std::vector<NATIVE_LUT> unusual_luts(int family)
{
    const int lut_size = cdb_get_family_info(family)->lut_size;
    const int e = lut_size == 6 ? DB_DATA_E : DB_DATA_D;
    const int f = lut_size == 6 ? DB_DATA_F : DB_DATA_A;
    std::vector<NATIVE_LUT> luts = {
        {"x1", {{0, DB_DATA_A, "i0"}, {1, DB_DATA_B, "i1"}}, xor2},
        {"x2", {{0, DB_DATA_C, "x1"}, {1, DB_DATA_B, "i2"}}, and2},
        {"o1", {{0, DB_DATA_A, "i3"}, {1, DB_DATA_B, "x2"}}, or2},
        {"y1", {{0, DB_DATA_D, "i1"}, {1, DB_DATA_C, "i2"}}, xor2},
        {"y2", {{0, DB_DATA_D, "i3"}, {1, DB_DATA_B, "y1"}}, and2},
        {"o2", {{0, e, "y2"}, {1, f, "i0"}}, xor2},
        {"o3", {{0, DB_DATA_A, "i2"}, {1, DB_DATA_B, "i3"}, {2, DB_DATA_D, ""}}, xor_0_2_and_1},
    };
    if (family == CDB_FAMILY_ZEPLA || family == CDB_FAMILY_TEV) {
        luts.push_back({"z1", {{0, DB_DATA_A, "i0"}, {1, DB_DATA_B, "i1"}, {2, DB_DATA_C, "i2"}}, xor3, true});
        luts.push_back({"o4", {{0, DB_DATA_A, "z1"}, {1, DB_DATA_B, "i3"}}, and2});
        luts.push_back({"o5", {{0, DB_DATA_A, "i3"}, {1, DB_DATA_B, "z1"}, {2, DB_DATA_C, "x1"}}, or3, true});
    }
    return luts;
}

// The outputs of unusual_luts; with_carry_at_c adds o4 and o5.
std::string unusual_reference(bool with_carry_at_c)
{
    std::string blif = std::string(".model top\n.inputs i0 i1 i2 i3\n.outputs o1 o2 o3") +
                       (with_carry_at_c ? " o4 o5" : "") +
                       "\n.names i0 i1 x1\n10 1\n01 1\n.names x1 i2 x2\n11 1\n"
                       ".names i3 x2 o1\n1- 1\n-1 1\n.names i1 i2 y1\n10 1\n01 1\n"
                       ".names i3 y1 y2\n11 1\n.names y2 i0 o2\n10 1\n01 1\n"
                       ".names i2 i3 o3\n11 1\n";
    if (with_carry_at_c) blif += ".names i0 i1 z1\n10 1\n01 1\n.names z1 i3 o4\n11 1\n.names i3 z1 o5\n1- 1\n-1 1\n";
    return blif + ".end\n";
}

// A restored netlist answered by its timing snapshot must compile exactly
// as one timed again: the same netlist out, with fewer estimates where the
// estimator times the early flow (BRK, and KESTLIN of the 6-LUT families).
// MRL times its early flow with the analyser, whose figures are not kept:
// there every restore is timed again, and the log says why.
TEST(MorvFitOptimize, TimingSnapshotsLeaveTheResultAsItIsAndSaveEstimates)
{
    // Each of the first two once went wrong: RESYN's stage delay read the
    // replaced netlist's graph, and the early flow ended on an analysis the
    // estimator's flow has no netlist for.
    const std::tuple<const char*, std::string, bool> runs[] = {
        {"BRK", k_design, true}, {"KESTLIN", k_counter, true}, {"MRL", k_counter, false}};
    int saved = 0;
    for (const auto& [family, design, kept] : runs) {
        std::string blif[2], out[2];
        for (int on = 0; on < 2; ++on) {
            const std::string folder = std::string("snapshots_") + family + (on ? "_on" : "_off");
            std::filesystem::remove_all(folder);
            std::filesystem::create_directory(folder);
            const COMMAND_RUN r = fit("-O -v --effort fast --family " + std::string(family) + " --aux-dir " + folder +
                                      " --set fsyn_enable_timing_snapshots=" + (on ? "on" : "off") + " -o " + folder +
                                      "/out.blif " + design);
            ASSERT_EQ(r.status, 0) << family << r.out;
            blif[on] = slurp(folder + "/out.blif");
            out[on] = r.out;
            std::filesystem::remove_all(folder);
        }
        EXPECT_FALSE(blif[0].empty()) << family;
        EXPECT_EQ(blif[1], blif[0]) << family;
        const int skipped = count_of(out[1], "Skipping ICP/timing analysis; using timing snapshot on restore");
        const int estimates_off = count_of(out[0], "Syncing NEVRA to changed atom netlist");
        const int estimates_on = count_of(out[1], "Syncing NEVRA to changed atom netlist");
        EXPECT_EQ(count_of(out[0], "Skipping ICP/timing analysis"), 0) << family;
        if (kept) {
            // A restore whose netlist is synchronised before anything
            // changes it gets its estimate then, as it would have at once.
            EXPECT_GE(skipped, 1) << family;
            EXPECT_LE(estimates_on, estimates_off) << family;
            EXPECT_GE(estimates_on, estimates_off - skipped) << family;
            saved += estimates_off - estimates_on;
        } else {
            EXPECT_EQ(skipped, 0) << family;
            EXPECT_GE(count_of(out[1], "No timing snapshot answers for the restored netlist; timing it again"), 1);
            EXPECT_EQ(count_of(out[1], "Restoring state"), count_of(out[0], "Restoring state"));
        }
        EXPECT_EQ(count_of(out[1], "fsyn_enable_timing_snapshots"), 0) << family << out[1];
    }
    EXPECT_GE(saved, 1);
}

unsigned reads_b(unsigned x)
{
    return (x >> 1) & 1u;
}

// Input registers q0..q7, a chain a1..a6 of four-input cells, and a6
// read by the one-input cells w and v into registers o2 and o3 and by n
// into register o1: pushing o1 back over n wants a register of a6, and o2
// or o3 is one only when its cell passes a6 on. `wires` is the BLIF of w
// and v.
std::string registered_wire_design(const std::string& wires)
{
    auto names = [](const std::vector<std::string>& ins, const std::string& out, unsigned truth) {
        std::string text = ".names";
        for (const std::string& in : ins) text += " " + in;
        text += " " + out + "\n";
        for (unsigned row = 0; row < 16; ++row) {
            if (((truth >> row) & 1u) == 0) continue;
            for (unsigned k = 0; k < 4; ++k) text += ((row >> k) & 1u) != 0 ? '1' : '0';
            text += " 1\n";
        }
        return text;
    };
    const unsigned chain[] = {0x52e6, 0xf2a7, 0x269e, 0x6513, 0xa6a3, 0x0c5c};
    std::string blif = ".model top\n.inputs clk i0 i1 i2 i3 i4 i5 i6 i7\n.outputs o1 o2 o3\n";
    for (int k = 0; k < 8; ++k) blif += ".latch i" + std::to_string(k) + " q" + std::to_string(k) + " re clk 0\n";
    std::string prev = "q7";
    for (int k = 1; k <= 6; ++k) {
        std::vector<std::string> ins = {prev};
        for (int j = 0; j < 3; ++j) ins.push_back("q" + std::to_string((3 * k + j) % 7));
        prev = "a" + std::to_string(k);
        blif += names(ins, prev, chain[k - 1]);
    }
    return blif + wires + ".latch w o2 re clk 0\n.latch v o3 re clk 0\n" +
           names({"a6", "q4", "q5", "q6"}, "n", 0x128b) + ".latch n o1 re clk 0\n.end\n";
}

// The native text with the mask of the one-input cell `cell` replaced by f
// over its input A and an input B, and with tie_b that B tied to VCC in a
// slot after the cell's others.
std::string with_wire_cell(const std::string& text, int family, const std::string& cell, unsigned (*f)(unsigned),
                           bool tie_b)
{
    const CDB_FAMILY_INFO& info = *cdb_get_family_info(family);
    const NATIVE_LUT lut = {cell, {{0, DB_DATA_A, "a6"}, {1, DB_DATA_B, ""}}, f};
    std::ostringstream mask;
    mask << "  mask " << info.lut_size << " " << std::hex << native_mask(info, lut);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::string quoted = " \"" + cell + "\"";
    std::string id;
    for (const std::string& line : lines)
        if (line.rfind("name ", 0) == 0 && line.size() > quoted.size() &&
            line.compare(line.size() - quoted.size(), quoted.size(), quoted) == 0)
            id = line.substr(5, line.find(' ', 5) - 5);
    std::string out;
    size_t mask_line = 0;
    int last_slot = -1;
    bool in_cell = false;
    for (const std::string& line : lines) {
        if (line.rfind("node ", 0) == 0) in_cell = line.substr(line.rfind(' ') + 1) == id;
        if (in_cell && line.rfind("  mask ", 0) == 0) {
            mask_line = out.size();
            out += mask.str() + "\n";
            continue;
        }
        if (in_cell && line.rfind("  in ", 0) == 0) last_slot = std::max(last_slot, std::stoi(line.substr(5)));
        out += line + "\n";
    }
    EXPECT_FALSE(id.empty() || mask_line == 0) << "no cell " << cell << " in\n" << text;
    if (tie_b) out.insert(out.find('\n', mask_line) + 1, "  in " + std::to_string(last_slot + 1) + " 12 0 0 3 -1\n");
    return out;
}

// The collapser once merged such a source into a sink that kept reading it
// (a compile that never ended, or stopped on a broken netlist), and input
// remapping stopped on the input the cell lacks. RESYN, BDD_SYN and RWR
// read a term C their ZEPLA and TEV cell did not.
TEST(MorvFitOptimize, UnusualLutCellsAreOptimisedInEveryFamily)
{
    std::filesystem::create_directories("unusual");
    write_file("unusual/reference.blif", unusual_reference(false));
    write_file("unusual/reference_carry_at_c.blif", unusual_reference(true));
    // w and v as their cells compute them once edited: 0, and a6
    // complemented by the tie.
    write_file("unusual/wire.blif", registered_wire_design(".names a6 w\n1 1\n.names a6 v\n1 1\n"));
    write_file("unusual/wire_reference.blif", registered_wire_design(".names w\n.names a6 v\n0 1\n"));
    for (const char* name : {"BRK", "ZEPLA", "TEV", "MRL", "KESTLIN", "RZK", "OBRAN", "UVO"}) {
        const std::string dir = std::string("unusual/") + name;
        std::filesystem::create_directories(dir);
        const int family = cdb_family_from_name(name);
        const bool carry_at_c = family == CDB_FAMILY_ZEPLA || family == CDB_FAMILY_TEV;
        write_file(dir + "/in.txt", native_netlist(family, unusual_luts(family)));
        const std::string reference = carry_at_c ? "unusual/reference_carry_at_c.blif" : "unusual/reference.blif";
        // The plain compile proves the reference reads these cells as the
        // writer does; BDD_SYN and RWR are in none of these families' lists.
        std::vector<std::pair<std::string, std::string>> runs = {{"opt", "-O"}};
        if (carry_at_c)
            runs.insert(runs.end(), {{"plain", ""},
                                     {"bdd_syn", "-O --test-string 'BDD_SYN()'"},
                                     {"rwr", "-O --test-string 'RWR()|RWR()'"}});
        for (const auto& [what, args] : runs) {
            const std::string out = dir + "/" + what + ".blif";
            const COMMAND_RUN r = fit("-q " + args + " --family " + name + " -o " + out + " " + dir + "/in.txt");
            ASSERT_EQ(r.status, 0) << name << " " << what << "\n" << r.out;
            if (!abc_is_available()) continue;
            const ABC_RESULT proved = abc_check_equivalence(reference, out, false, 20);
            EXPECT_TRUE(proved.is_equivalent())
                << name << " " << what << " " << abc_verdict_name(proved.m_verdict) << "\n"
                << proved.m_output;
        }
        // Retiming once reused o2 as the register of a6 when w's mask read
        // only its open input B; v reads a6 beside B tied to VCC.
        const COMMAND_RUN plain = fit(std::string("-q --family ") + name + " -o " + dir + "/wire.blif --native " + dir +
                                      "/wire.txt unusual/wire.blif");
        ASSERT_EQ(plain.status, 0) << name << "\n" << plain.out;
        const std::string edited = with_wire_cell(with_wire_cell(slurp(dir + "/wire.txt"), family, "w", reads_b, false),
                                                  family, "v", xor2, true);
        write_file(dir + "/wire_edited.txt", edited);
        const COMMAND_RUN r =
            fit(std::string("-q -O --family ") + name + " -o " + dir + "/wire_opt.blif " + dir + "/wire_edited.txt");
        ASSERT_EQ(r.status, 0) << name << " wire\n" << r.out;
        if (!abc_is_available()) continue;
        const ABC_RESULT proved =
            abc_check_equivalence("unusual/wire_reference.blif", dir + "/wire_opt.blif", true, 20);
        EXPECT_TRUE(proved.is_equivalent()) << name << " wire " << abc_verdict_name(proved.m_verdict) << "\n"
                                            << proved.m_output;
    }
}

// The BRK sample's two-cell adder chain with output pin o1 tied to GND, as
// a netlist of the 6-input family `name`: the second cell feeds only a
// register nothing reads, so the first sweep leaves the first cell a chain
// of one cell whose sum alone is read.
std::string chain_with_dead_end(const char* name)
{
    const int family = cdb_family_from_name(name);
    const CDB_FAMILY_INFO& info = *cdb_get_family_info(family);
    std::istringstream in(slurp(std::string(MORV_SOURCE_DIR) + "/designs/adder_chain_brk.txt"));
    std::string out;
    bool in_pin_o1 = false;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> w = words(line);
        if (line == "fanout 18 0 : 19.0") continue;
        if (!w.empty() && w[0] == "family") line = "family " + std::to_string(family);
        if (!w.empty() && w[0] == "node") {
            in_pin_o1 = w[1] == "19";
            const int kind = cdb_kind_of_atom_type(CDB_FAMILY_BRK, std::stoi(w[3]));
            line =
                "node " + w[1] + " " + std::to_string(family) + " " + std::to_string(info.atom_type[kind]) + " " + w[4];
        }
        if (in_pin_o1 && line == "  in 0 18 0 0 1 -1") line = "  in 0 18 0 0 2 -1";
        out += line + "\n";
    }
    EXPECT_NE(out.find("  in 0 18 0 0 2 -1"), std::string::npos);
    return out;
}

// Resynthesis took a chain of one cell for a LUT: RESYN and RWR rewrote its
// mask and inputs as a LUT's and lost its sum, BDD_SYN and MRL's inversion
// push stopped on the comb-out it lacks. Each proved against the plain
// compile.
TEST(MorvFitOptimize, AChainOfOneCellKeepsItsSumInEverySixInputFamily)
{
    for (const char* name : {"BRK", "MRL", "KESTLIN", "RZK", "OBRAN"}) {
        const std::string dir = std::string("one_cell_chain/") + name;
        std::filesystem::create_directories(dir);
        write_file(dir + "/in.txt", chain_with_dead_end(name));
        const std::string family = std::string(" --family ") + name + " ";
        const COMMAND_RUN plain = fit("-q" + family + "-o " + dir + "/plain.blif " + dir + "/in.txt");
        ASSERT_EQ(plain.status, 0) << name << "\n" << plain.out;
        std::vector<std::string> strings = {"RESYN()|", "RWR()|", "BDD_SYN()|"};
        if (std::string(name) == "MRL") strings.push_back("INV_PUSH()|");
        for (const std::string& test_string : strings) {
            const std::string out = dir + "/" + test_string.substr(0, test_string.find('(')) + ".blif";
            const COMMAND_RUN r =
                fit("-q" + family + "--test-string '" + test_string + "' -o " + out + " " + dir + "/in.txt");
            ASSERT_EQ(r.status, 0) << name << " " << test_string << "\n" << r.out;
            if (!abc_is_available()) continue;
            const ABC_RESULT proved = abc_check_equivalence(dir + "/plain.blif", out, true, 20);
            EXPECT_TRUE(proved.is_equivalent())
                << name << " " << test_string << " " << abc_verdict_name(proved.m_verdict) << "\n"
                << proved.m_output;
        }
    }
}

// Searches other than the family's default (greedy rewiring on the 4-input
// families, greedy retiming on TEV) and the incremental estimator under
// duplication and pipelining before placement: each compile runs through
// and ABC proves what it wrote. The sanitizer build takes the small samples.
TEST(MorvFitOptimize, OtherSearchesAndTheEstimatorBeforePlacementKeepTheDesign)
{
    const std::string k4 = k_small_designs_only ? k_counter : std::string(MORV_BENCH_DIR) + "/mcnc_k4/tseng.blif";
    const std::string k6 = k_small_designs_only ? k_counter : std::string(MORV_BENCH_DIR) + "/iscas89_k6/s1423.blif";
    const std::string ite = " --set fsyn_disable_nevra=on --set fsyn_use_new_timing_flow=on --set fsyn_enable_ite=on";
    const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
        {"rwr_greedy_zepla", "--family ZEPLA --test-string '|||RWR(ALG=GREEDY)'", k4},
        {"rwr_greedy_uvo", "--family UVO --test-string 'RWR(ALG=GREEDY)|'", k4},
        {"rtm_greedy_tev", "--family TEV --test-string '|||RTM(ALG=GREEDY)'", k4},
        {"rep_itest_brk", "--family BRK" + ite + " --test-string 'REP()|'", k4},
        {"pipeline_itest_obran", "--family OBRAN" + ite + " --test-string 'PIPELINE()|'", k6},
    };
    for (const auto& [name, args, design] : rows) {
        const COMMAND_RUN r = fit("-q " + args + " -o " + name + ".blif " + design);
        ASSERT_EQ(r.status, 0) << name << "\n" << r.out;
        if (!abc_is_available()) continue;
        const ABC_RESULT proved = abc_check_equivalence(design, name + ".blif", true);
        EXPECT_TRUE(proved.is_equivalent()) << name << ": " << abc_verdict_name(proved.m_verdict) << "\n"
                                            << proved.m_output;
    }
}

}  // namespace

}  // namespace optimize_test
