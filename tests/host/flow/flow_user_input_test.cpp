// What a user's command line gets from morv-fit: a request the compile
// cannot carry out is an error naming what and where (exit 1), never an
// internal error (exit 2), and a request it leaves aside is said once.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "abc_equiv.h"
#include "cdb/cdb_atom_netlist.h"
#include "cdb/cdb_native_format.h"
#include "cfg/cfg.h"
#include "cfg/cfg_known_keys.h"
#include "dsp_gen.h"
#include "flow_fit.h"
#include "hdb/hdb_instance_name.h"
#include "host_setting_names.h"
#include "morv/core/morv_setting_ids.h"
#include "morv/debug/morv_plumrix_interface.h"
#include "morv/core/morv_expert.h"
#include "morv/core/family/morv_family_traits.h"
#include "msg/msg.h"
#include "test_build.h"
#include "test_files.h"

namespace flow_user_input_test {

namespace {

const std::string k_counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
const std::string k_tseng = std::string(MORV_BENCH_DIR) + "/mcnc_k4/tseng.blif";

const char* const k_families[] = {"BRK", "ZEPLA", "TEV", "MRL", "KESTLIN", "RZK", "OBRAN", "UVO"};

// The four parts of a test string, in the order the '|' separate them.
const char* const k_flow_points[] = {"EARLY", "CLUSTER RETRY", "POST CLUSTERING", "LATE"};

std::string write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
    return path;
}

// The texts of the messages of this kind the last run posted, sub-messages
// too, one per line.
std::string posted(MSG_KIND kind)
{
    std::string texts;
    for (const MSG_POSTED_MESSAGE& m : msg_posted_messages())
        if (m.kind == kind) texts += m.id + ": " + m.text + "\n";
    return texts;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The atoms of a netlist in the native text form by name, each with
// whether some atom reads one of its outputs.
std::map<std::string, bool> atoms_read(const std::string& path)
{
    std::map<std::string, bool> atoms;
    std::string error;
    std::unique_ptr<CDB_ATOM_NETLIST> netlist(cdb_read_native_netlist_file(path, nullptr, &error));
    EXPECT_NE(netlist, nullptr) << error;
    if (netlist == nullptr) return atoms;
    for (CDB_ATOM_NODE* node : *netlist) {
        if (node->get_instance_name() == nullptr) continue;
        bool read = false;
        for (auto out = node->begin_oterm(); out != node->end_oterm(); ++out) read = read || (*out)->has_fanout();
        atoms[node->get_instance_name()->get_short_hpath()] = read;
    }
    return atoms;
}

// The probed connections of a netlist in the native text form, each as
// "reader.port<-driver" by atom names, sorted.
std::vector<std::string> probed_connections(const std::string& path)
{
    std::vector<std::string> found;
    std::string error;
    std::unique_ptr<CDB_ATOM_NETLIST> netlist(cdb_read_native_netlist_file(path, nullptr, &error));
    EXPECT_NE(netlist, nullptr) << error;
    if (netlist == nullptr) return found;
    auto name = [](const CDB_ATOM_NODE* node) {
        return node && node->get_instance_name() ? node->get_instance_name()->get_short_hpath() : std::string("?");
    };
    for (CDB_ATOM_NODE* node : *netlist)
        for (auto in = node->begin_iterm(); in != node->end_iterm(); ++in) {
            if (!(*in)->is_signal_probe()) continue;
            const CDB_ATOM_OTERM* source = (*in)->get_source();
            found.push_back(name(node) + "." + std::to_string((*in)->get_usage(0)) + "<-" +
                            (source ? name(source->get_my_node()) : std::string("none")));
        }
    std::sort(found.begin(), found.end());
    return found;
}

// The family's plain compile of the counter with the input of n7 that c7
// drives probed, written to `path`; false when it has no such input.
bool write_probed_counter(const char* family, const std::string& path)
{
    const FIT plain = run_fit({"-q", "--family", family, "--native", path, k_counter});
    EXPECT_EQ(plain.status, 0) << family << "\n" << plain.err;
    std::string error;
    std::unique_ptr<CDB_ATOM_NETLIST> netlist(cdb_read_native_netlist_file(path, nullptr, &error));
    if (netlist == nullptr) return false;
    bool probed = false;
    for (CDB_ATOM_NODE* node : *netlist) {
        if (node->get_instance_name() == nullptr || node->get_instance_name()->get_short_hpath() != "n7") continue;
        CDB_ATOM_ITERM* term = node->get_input_term_by_type(DB_DATA_C);
        const CDB_ATOM_OTERM* source = term ? term->get_source() : nullptr;
        if (source == nullptr || source->get_my_node()->get_instance_name()->get_short_hpath() != "c7") continue;
        term->set_signal_probe(true);
        probed = true;
    }
    return probed && cdb_write_native_netlist_file(*netlist, path, &error);
}

// Three DSP slices of the family side by side, written to `path` in the
// native text form, with the input of `reader` (slice 2's) that `driver`
// drives probed. Registered, the output blocks hold their registers;
// pipelined, the multipliers do and the output blocks none.
bool write_dsp_slices(const char* family, bool pipelined, const std::string& reader, const std::string& driver,
                      const std::string& path)
{
    const int code = cdb_family_from_name(family);
    DSP_GEN_OPTIONS o = dsp_sample_options(code);
    o.m_packed_output = !pipelined;
    o.m_mult_outputs = pipelined;
    o.m_slices = 3;
    if (code == CDB_FAMILY_ZEPLA || code == CDB_FAMILY_TEV) o.m_mults = 1;
    std::unique_ptr<CDB_ATOM_NETLIST> netlist = dsp_generate(o);
    bool probed = false;
    for (CDB_ATOM_NODE* node : *netlist) {
        if (node->get_instance_name()->get_short_hpath() != reader) continue;
        CDB_ATOM_ITERM* term = node->get_input_term_by_type(DB_DATA_A);
        probed = term != nullptr && term->get_source() != nullptr &&
                 term->get_source()->get_my_node()->get_instance_name()->get_short_hpath() == driver;
        if (probed) term->set_signal_probe(true);
    }
    std::string error;
    return probed && cdb_write_native_netlist_file(*netlist, path, &error);
}

// An atom's lines in a native text, each name reference as the name it
// refers to, without the atom's id, location and assignments: what a
// compile must leave of an atom the user forbids to change.
std::vector<std::string> atom_lines(const std::string& path, const std::string& atom)
{
    std::ifstream in(path);
    std::map<std::string, std::string> names;
    std::vector<std::string> lines, found;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("name ", 0) == 0) {
            std::istringstream words(line);
            std::string word, index;
            words >> word >> index;
            names[index] = line.substr(line.find('"'));
        }
        lines.push_back(line);
    }
    // The last field of a node or output line names it.
    auto named = [&names](const std::string& line, size_t skip) {
        const size_t last = line.rfind(' ');
        const auto name = names.find(line.substr(last + 1));
        return line.substr(skip, last - skip) + " " + (name == names.end() ? line.substr(last + 1) : name->second);
    };
    const std::string quoted = "\"" + atom + "\"";
    bool inside = false;
    for (const std::string& line : lines) {
        if (line.rfind("node ", 0) == 0) {
            inside = named(line, 0).ends_with(" " + quoted);
            if (inside) found.push_back(named(line, line.find(' ', 5)));
        } else if (inside && line.rfind("  ", 0) == 0) {
            if (line.rfind("  loc ", 0) == 0 || line.rfind("  asgn ", 0) == 0) continue;
            found.push_back(line.rfind("  out ", 0) == 0 ? named(line, 0) : line);
        } else {
            inside = false;
        }
    }
    return found;
}

std::vector<std::string> param_lines(const std::vector<std::string>& lines)
{
    std::vector<std::string> params;
    for (const std::string& line : lines)
        if (line.rfind("  param ", 0) == 0) params.push_back(line);
    return params;
}

class FlowUserInput : public ::testing::Test
{
protected:
    void TearDown() override { cfg_clear_all(); }
};

}  // namespace

// Every algorithm name on every family at every flow point: the family runs
// it, or the user hears which algorithm or flow point the family lacks.
TEST_F(FlowUserInput, EveryAlgorithmOnEveryFamilyAtEveryFlowPointEndsWithAnAnswer)
{
    int runs = 0, refused = 0;
    for (int family = 0; family < 8; ++family)
        for (int algorithm = 0; algorithm < ALGORITHM_END; ++algorithm)
            for (int point = 0; point < 4; ++point) {
                // Under the sanitizers each algorithm and flow point meets one family.
                if (k_small_designs_only && (algorithm + point) % 8 != family) continue;
                const std::string name = MORV_EXPERT::s_FSYN_ALGORITHM_SHORT_NAMES[algorithm];
                std::string test_string;
                for (int p = 0; p < 4; ++p) test_string += (p > 0 ? "|" : "") + (p == point ? name + "()" : "");
                const std::string label = std::string(k_families[family]) + " " + test_string;
                const FIT r = run_fit({"-q", "--family", k_families[family], "--effort", "fast", "--clock-period",
                                       "2000", "--test-string", test_string, k_counter});
                ++runs;
                ASSERT_TRUE(r.status == 0 || r.status == 1) << label << "\n" << r.err;
                // No family's list fills REG_PACK; only OBRAN has PIPELINE.
                if (name == "REG_PACK" || (name == "PIPELINE" && family != 6)) {
                    EXPECT_EQ(r.status, 1) << label;
                }
                if (r.status == 0) continue;
                ++refused;
                const std::string errors = posted(MSG_KIND::ERROR) + r.err;
                EXPECT_TRUE(contains(errors, name) || contains(errors, k_flow_points[point])) << label << "\n"
                                                                                              << errors;
                EXPECT_TRUE(contains(errors, std::string("the ") + k_families[family] + " family")) << label << "\n"
                                                                                                    << errors;
            }
    EXPECT_GT(runs, 0);
    EXPECT_GT(refused, 0);
}

// A clock's own period constrains that clock alone: the period derived for
// the others is still 90 % of the unoptimised path, and the clock's Fmax is
// taken against its own period.
TEST_F(FlowUserInput, AClocksOwnPeriodLeavesTheDerivedPeriodAndTimesFmaxAgainstItself)
{
    struct TABLE
    {
        long period = 0;
        double slack = 0, fmax = 0;
    };
    auto table_of = [](const std::string& out) {
        TABLE t;
        std::istringstream lines(out);
        std::string line, word;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            words >> word;
            if (word == "clock" && (words >> word) && word == "period") words >> t.period;
            double atoms = 0, luts = 0, registers = 0, fom = 0;
            if (word == "input") words >> atoms >> luts >> registers >> t.slack >> fom >> t.fmax;
        }
        return t;
    };
    const TABLE plain = table_of(run_fit({"-q", "--effort", "fast", k_counter}).out);
    const FIT own = run_fit({"-q", "--effort", "fast", "--set", "tdc_clock_period_ps.clk=500", k_counter});
    ASSERT_EQ(own.status, 0) << own.err;
    const TABLE t = table_of(own.out);
    EXPECT_EQ(t.period, plain.period) << own.out;
    EXPECT_GT(t.period, 1000);
    EXPECT_NEAR(t.slack, 500 - (plain.period - plain.slack), 1.0) << own.out;
    EXPECT_NEAR(t.fmax, 1e6 / (500 - t.slack), 0.06) << own.out;
}

// Every switch and setting the command line takes, alone and with -O, on
// two tiny designs: the compile runs or refuses with an error, never ends
// in an internal error. A value of the switch's kind that does something:
// on, a small number, a test string, a folder where a socket would be.
TEST_F(FlowUserInput, EverySwitchTheCommandLineTakesRunsOrIsRefusedNeverAnInternalError)
{
    // The dumps some switches ask for stay in a folder of their own.
    const std::string folder = "switch_matrix";
    std::filesystem::create_directories("switch_endpoint");
    const std::pair<std::string, const char*> designs[] = {
        {std::string(MORV_SOURCE_DIR) + "/designs/two_clock_sync.blif", "clka"},
        {std::string(MORV_SOURCE_DIR) + "/designs/counter.blif", "clk"}};
    std::vector<std::pair<std::string, std::string>> switches;
    for (const morv_host::HOST_SETTING_NAME& n : morv_host::host_setting_names())
        switches.emplace_back(n.name, n.id == MORV_SETTING_EFFORT        ? "81"
                                      : n.id == MORV_SETTING_TEST_STRING ? "TEST()|TEST()"
                                      : n.id == MORV_SETTING_READ_LOG    ? "replay.psl"
                                                                         : "on");
    for (const CFG_KNOWN_KEY& key : cfg_known_keys()) {
        const std::string name = key.name;
        if (key.kind == CFG_KEY_KIND::SWITCH) switches.emplace_back(name, "on");
        else if (key.kind == CFG_KEY_KIND::NUMBER) switches.emplace_back(name, "0.5");
        else if (name == "fsyn_plumrix_endpoint") switches.emplace_back(name, "switch_endpoint");
        else if (key.kind == CFG_KEY_KIND::TEXT) switches.emplace_back(name, "TEST()");
        else switches.emplace_back(name, std::to_string(std::max(key.min_value, 500L)));
    }
    // The tool link tries once, at once, where no tool listens.
    MORV_PLUMRIX_INTERFACE::set_timing({1, 0, 10});
    int runs = 0;
    for (size_t d = 0; d < std::size(designs); ++d)
        for (const auto& [key, value] : switches)
            for (const bool optimize : {false, true}) {
                // Under the sanitizers each switch meets one design.
                if (k_small_designs_only && (runs++ + optimize + d) % 2 != 0) continue;
                const std::string set = (key.back() == '.' ? key + designs[d].second : key) + "=" + value;
                std::vector<std::string> args = {"-q",   "--effort", "fast", "--aux-dir",
                                                 folder, "--set",    set,    designs[d].first};
                if (optimize) args.insert(args.begin(), "-O");
                const FIT r = run_fit(args);
                const std::string label = set + (optimize ? " -O " : " ") + designs[d].first;
                EXPECT_TRUE(r.status == 0 || r.status == 1) << label << "\n" << r.err;
                if (r.status == 1) {
                    EXPECT_TRUE(contains(r.err, "error")) << label << "\n" << r.err;
                }
            }
    MORV_PLUMRIX_INTERFACE::set_timing(MORV_PLX_TIMING());
    // MRL and UVO time their early flows with the analyser unless asked
    // otherwise: the estimator there left LIR without a timing netlist to
    // read delays from. Timing snapshots keep only the estimator's figures,
    // so their restores are timed again (skipping that once left RESYN
    // without a timing netlist).
    for (const char* family : {"MRL", "UVO"})
        for (const char* set : {"fsyn_enable_nevra=on", "fsyn_enable_timing_snapshots=on"})
            for (size_t d = k_small_designs_only ? 1 : 0; d < std::size(designs); ++d) {
                const FIT r = run_fit({"-q", "-O", "--family", family, "--effort", "fast", "--aux-dir", folder, "--set",
                                       set, designs[d].first});
                EXPECT_EQ(r.status, 0) << family << " " << set << " " << designs[d].first << "\n" << r.err;
            }
    // The ICP stress takes locations away that only the normal lists'
    // retiming asks for again.
    const FIT stressed = run_fit({"-q", "-O", "--aux-dir", folder, "--set", "fsyn_stress_icp=1", designs[1].first});
    EXPECT_EQ(stressed.status, 0) << stressed.err;
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all("switch_endpoint");
}

// One case per kind of request: its exit status, the texts the user reads
// (errors and posted messages together) and how often a message id is posted.
TEST_F(FlowUserInput, RequestsTheCompileCannotCarryOutAreSaidWithTheirExitStatus)
{
    const std::string small_device = write_text("misfit_device.txt", "family 6\ngrid 6 7\nlab_capacity 1\n");
    const std::string migration_device = write_text("migration_device.txt", "family 6\nmigratable_part 2400\n");
    const std::string bad_settings = write_text("first.settings", "fsyn_no_such_switch=on\n");
    const std::string one_run = write_text("one_run.settings", "634=TEST()\n");
    const std::string two_runs = write_text("two_runs.settings", "634=TEST();TEST()\n");
    std::error_code ignored;
    std::filesystem::create_symlink("loop_b.psl", "loop_a.psl", ignored);
    std::filesystem::create_symlink("loop_a.psl", "loop_b.psl", ignored);
    const std::string regions = write_text("regions.settings", "kardel_region=r5 3\nkardel_region=r3 3\n");
    const std::string bad_run = write_text("bad_run.settings", "634=RTM();RESYN(NP=two)\n");
    // A byte-order mark first, as some editors write UTF-8; one in the
    // middle of a file is named, never shown as an invisible character.
    const std::string bom = "\xEF\xBB\xBF";
    const std::string counter_text = slurp(k_counter);
    const std::string bom_design = write_text("bom_counter.blif", bom + counter_text);
    const std::string bom_inside = write_text("bom_inside.blif", ".model m\n" + bom + ".inputs a\n.outputs a\n.end\n");
    const std::string bom_settings = write_text("bom.settings", bom + "634=TEST()\n");
    const std::string inverted_region = write_text("inverted.settings", "\nlocked_region=r0 5 5 1 1\n");
    const std::string pin_region = write_text("pin_region.settings", "locked_region=clr 8 11 9 12\n");
    // Kept atoms the don't-touch break passes over: a register and a LUT
    // nothing reads, and on UVO a cell whose LUT and register are both read.
    const std::string unread =
        write_text("unread.blif", ".model unread\n.inputs clk a b\n.outputs q\n.latch d q re clk 0\n"
                                  ".latch d dead re clk 0\n.names a b d\n11 1\n"
                                  ".names a b deadlut\n10 1\n.end\n");
    const std::string both_read = write_text("both_read.blif", ".model both\n.inputs clk a b c\n.outputs q y\n"
                                                               ".latch d q re clk 0\n.names a b d\n11 1\n"
                                                               ".names d c y\n11 1\n.end\n");
    // Migration parts no family pairs with: one of the family itself, one of no family.
    const std::string own_part = write_text("own_part.txt", "family 6\nmigratable_part 600\n");
    const std::string no_family_part = write_text("no_family_part.txt", "family 6\nmigratable_part 99999\n");
    const std::string mrl_own_part = write_text("mrl_own_part.txt", "family 24\nmigratable_part 2400\n");
    const std::string target_only = write_text("target_only.txt", "family 6\nmigration_target 2400\n");
    const std::string own_part_and_target =
        write_text("own_part_and_target.txt", "family 24\nmigratable_part 2400\nmigration_target 600\n");
    const std::string zepla_part = write_text("zepla_part.txt", "family 9\nmigratable_part 2400\n");
    const std::string uvo_part = write_text("uvo_part.txt", "family 47\nmigratable_part 600\n");
    const std::string tev_target = write_text("tev_target.txt", "family 10\nmigration_target 2400\n");
    const std::string break_dont_touch = "UTIL(BREAK_DONT_TOUCH=1)|";
    const std::string break_run = "(run \"UTIL(BREAK_DONT_TOUCH=1)\")";
    // A word of two million bytes is cut in the message that names it.
    const std::string long_word(2000000, 'w');
    const std::string long_directive = write_text("long_word.blif", ".model m\n." + long_word + "\n.end\n");
    const std::string long_switch = write_text("long_switch.settings", "fsyn_" + long_word + "=on\n");
    struct CASE
    {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> texts;  // each in the run's errors, warnings, information or error stream
        const char* id = nullptr;        // a message id posted exactly once, when given
        std::string design = k_counter;
    };
    const std::vector<std::string> every_setting = {"--set", "659=on", "--set", "660=on", "--set", "662=on",
                                                    "--set", "663=on", "--set", "664=on", "--set", "665=on"};
    std::vector<std::string> skew_retiming = every_setting;
    skew_retiming.insert(skew_retiming.end(), {"--set", "fsyn_enable_new_retiming=on", "-o", "tseng_skew.blif"});
    const CASE cases[] = {
        // Algorithms the family has no class for.
        {{"--family", "BRK", "--test-string", "PIPELINE()"},
         1,
         {"Invalid Algorithm entered", "PIPELINE", "the BRK family"},
         "EMORV_FSYN_ALGORITHM_NOT_IN_FAMILY"},
        {{"--family", "MRL", "--test-string", "RAM_MAP()"},
         1,
         {"Unsupported family", "RAM_MAP", "the MRL family"},
         "EMORV_FSYN_ALGORITHM_NOT_IN_FAMILY"},
        {{"--family", "ZEPLA", "--test-string", "TEST()|REG_PACK(NP=1)"},
         1,
         {"Invalid Algorithm entered", "REG_PACK(NP=1)", "the ZEPLA family"},
         "EMORV_FSYN_ALGORITHM_NOT_IN_FAMILY"},
        {{"--family", "TEV", "--test-string", "REMUX()"}, 1, {"Invalid Algorithm entered", "REMUX", "the TEV family"}},
        {{"--family", "BRK", "--test-string", "UTIL(REG_TEST_LATCH_LEG=1)"},
         1,
         {"REG_TEST_LATCH_LEG", "UTIL", "the BRK family"},
         "EMORV_FSYN_ALGORITHM_NOT_IN_FAMILY"},
        {{"--family", "MRL", "--test-string", "UTIL(REG_TEST_LATCH_LEG=1)"}, 0, {}},
        // Clusters the device cannot hold are found before any flow point lays them out.
        {{"--device", small_device, "--set", "fsyn_disable_experimental_icp=on", "--test-string",
          "TEST()|TEST()|TEST()"},
         1,
         {"24 LABs needed but the device has 20", "--device FILE", "grid NX NY"}},
        // A locked region past the device's grid is named as the region it
        // is; one over the whole grid leaves the other logic what its own
        // atoms do not take, and a design that still does not fit is said so.
        {{"--device", small_device, "--set", "locked_region=r0 0 0 5 7"},
         1,
         {"--set locked_region", "(0, 0) - (5, 7) of 'r0'", "grid (0, 0) - (5, 6)"}},
        {{"--set", "locked_region=r0 0 0 200 200"}, 1, {"(0, 0) - (200, 200) of 'r0' reaches past the device's grid"}},
        {{"--device", small_device, "--set", "locked_region=r0 0 0 5 6"},
         1,
         {"24 LABs needed (1 of them by the locked regions' blocks) but the device has 20", "--device FILE"}},
        // A period for a clock the design does not have constrains nothing.
        {{"--set", "tdc_clock_period_ps.clka=500"},
         1,
         {"--set tdc_clock_period_ps.clka", "no clock 'clka'", "its clocks: clk"}},
        // Tune strings need every string and threshold their flows read.
        {{"--set", "fsyn_tune_strings=on", "--set", "fsyn_tune_work_string_early=TEST()"},
         1,
         {"fsyn_tune_strings=on", "at effort 81", "fsyn_tune_fast_threshold", "fsyn_tune_work_string_fast"},
         "EMORV_FSYN_TUNE_STRINGS_INCOMPLETE"},
        // The skew-driven engine's new cells before BDD resynthesis of the
        // same flow, which places its cells next to them.
        {skew_retiming, 0, {}, nullptr, k_tseng},
        // Cells made in the post-clustering flow keep their LAB when the
        // clusters are laid out again for the next analysis.
        {{"--family", "UVO", "--clock-period", "2000", "--test-string", "||RTM()|"}, 0, {}},
        // Asynchronous pipelining has nothing to do between EARLY and LATE.
        {{"--set", "fsyn_disable_experimental_icp=on", "--test-string", "||PIPE_ASYNC()|"},
         1,
         {"PIPE_ASYNC", "POST CLUSTERING", "the BRK family"},
         "EMORV_FSYN_ALGORITHM_NOT_IN_FAMILY"},
        // Flow points the family does not run.
        {{"--family", "UVO", "--test-string", "TEST()|RTM()"},
         0,
         {"LATE part \"RTM()\"", "the UVO family"},
         "WMORV_FSYN_TEST_STRING_PART_NOT_RUN"},
        {{"--family", "MRL", "--test-string", "||TEST()|"},
         0,
         {"POST CLUSTERING part \"TEST()\"", "the MRL family"},
         "WMORV_FSYN_TEST_STRING_PART_NOT_RUN"},
        {{"--family", "BRK", "--test-string", "||TEST()|"},
         1,
         {"POST CLUSTERING", "the BRK family", "fsyn_disable_experimental_icp"},
         "EMORV_FSYN_POST_CLUSTERING_WITH_XICP"},
        // A replay log on a family that replays none.
        {{"--family", "ZEPLA", "--set", "661=recorded.psl"},
         0,
         {"the ZEPLA family", "recorded.psl"},
         "WMORV_FSYN_READ_LOG_IGNORED"},
        {{"--family", "OBRAN", "--set", "661=recorded.psl"},
         0,
         {"the OBRAN family", "recorded.psl"},
         "WMORV_FSYN_READ_LOG_IGNORED"},
        {{"--family", "UVO", "--set", "661=recorded.psl"}, 0, {"the UVO family"}, "WMORV_FSYN_READ_LOG_IGNORED"},
        // The incremental timing estimator outside the new timing flow,
        // though the early flow's retiming and resynthesis would take it.
        {{"-O", "--set", "fsyn_enable_ite=on"},
         0,
         {"fsyn_enable_ite=on has no effect", "without fsyn_use_new_timing_flow=on", "It stays off."},
         "WMORV_FSYN_ITEST_WITHOUT_NEW_TIMING_FLOW"},
        // A replay log that leads nowhere says why.
        {{"--family", "MRL", "--set", "661=loop_a.psl"},
         1,
         {"loop_a.psl: Too many levels of symbolic links"},
         "IMORV_FSYN_LOG_FILE_LOOKED_FOR"},
        // RAM mapping that builds nothing says why; on a family without RAM
        // blocks to map logic into it is refused, as on MRL.
        {{"--device", migration_device, "--test-string", "RAM_MAP()"},
         0,
         {"the BRK family", "change log"},
         "IMORV_FSYN_LOGIC_TO_MEMORY_MAPPING_NOT_RUN"},
        {{"--family", "UVO", "--test-string", "RAM_MAP()|"},
         1,
         {"Unsupported family", "RAM_MAP", "the UVO family"},
         "EMORV_FSYN_ALGORITHM_NOT_IN_FAMILY"},
        // Options: repeated settings files are all read, in order; other
        // options may be given once; an output needs a name.
        {{"--settings", bad_settings, "--settings", one_run}, 1, {"first.settings", "fsyn_no_such_switch"}},
        {{"--settings", one_run, "--settings", two_runs}, 0, {}},
        {{"--family", "BRK", "--family", "MRL"}, 1, {"--family is given more than once"}},
        {{"-o", "a.blif", "-o", "b.blif"}, 1, {"-o is given more than once"}},
        {{"-o", ""}, 1, {"-o: empty file name"}},
        {{"--native="}, 1, {"--native: empty file name"}},
        // A register retiming makes takes the region of the register it
        // comes from, or none; a reused one keeps its own. Proved by ABC.
        {{"-O", "--family", "BRK", "--set", "kardel_region=r5 1", "-o", "region_BRK.blif"}, 0, {}},
        {{"-O", "--family", "MRL", "--set", "kardel_region=r5 1", "-o", "region_MRL.blif"}, 0, {}},
        {{"-O", "--family", "KESTLIN", "--set", "kardel_region=r5 1", "-o", "region_KESTLIN.blif"}, 0, {}},
        {{"-O", "--family", "RZK", "--set", "kardel_region=r5 7", "-o", "region_RZK.blif"}, 0, {}},
        {{"-O", "--family", "OBRAN", "--set", "kardel_region=r5 1", "-o", "region_OBRAN.blif"}, 0, {}},
        {{"-O", "--settings", regions, "-o", "region_settings.blif"}, 0, {}},
        // Text after a run's ')' and parameters the algorithm does not read.
        {{"--test-string", "RTM() RESYN()"},
         1,
         {"character 7", "'R' after the run's closing ')'"},
         "EMORV_FSYN_MALFORMED_TEST_STRING"},
        {{"--test-string", "RTM()RESYN()"}, 1, {"character 6", "'R' after the run's closing ')'"}},
        {{"--test-string", "RTM();RTM()RTM()"}, 1, {"character 12", "'R' after the run's closing ')'"}},
        {{"--test-string", "RTM(x=1)"}, 1, {"character 5", "algorithm RTM has no parameter \"x\""}},
        {{"--test-string", "RTM(=)"}, 1, {"character 5", "a parameter without a key"}},
        {{"--test-string", "RTM(SKEW_RTM=99999999999999999999)"},
         1,
         {"parameter SKEW_RTM of RTM takes a whole number", "\"99999999999999999999\""}},
        {{"--settings", bad_run}, 1, {"parameter NP of RESYN takes a whole number", "\"two\""}},
        // Values that depend on the compile: its name (any letter case), and
        // an atom the user keeps that a don't-touch break may copy.
        {{"--test-string", "UTIL(CHECK_PROJECT=x)|"},
         1,
         {"(run \"UTIL(CHECK_PROJECT=x)\")", "not \"x\"", "morv_fit"},
         "EMORV_FSYN_MALFORMED_TEST_STRING"},
        {{"--test-string", "UTIL(CHECK_PROJECT=MORV_Fit)|", "-o", "project.blif"}, 0, {}},
        {{"--set", "must_keep=r3", "--set", "dont_touch=r3", "--test-string", "|||UTIL(BREAK_DONT_TOUCH=1)"},
         1,
         {"(run \"UTIL(BREAK_DONT_TOUCH=1)\")", "must_keep"}},
        {{"--family", "BRK", "--set", "must_keep=dead", "--test-string", break_dont_touch},
         1,
         {break_run},
         nullptr,
         unread},
        {{"--family", "MRL", "--set", "must_keep=dead", "--test-string", break_dont_touch},
         1,
         {break_run},
         nullptr,
         unread},
        {{"--family", "ZEPLA", "--set", "must_keep=deadlut", "--test-string", break_dont_touch},
         1,
         {break_run},
         nullptr,
         unread},
        {{"--family", "UVO", "--set", "must_keep=dead", "--test-string", break_dont_touch},
         1,
         {break_run},
         nullptr,
         unread},
        {{"--family", "UVO", "--set", "must_keep=q", "--test-string", break_dont_touch},
         1,
         {break_run},
         nullptr,
         both_read},
        {{"--family", "BRK", "--set", "must_keep=q", "--test-string", break_dont_touch, "-o", "unread_q.blif"},
         0,
         {},
         nullptr,
         unread},
        // The reader keeps a tab round the name, which the check takes as it is.
        {{"--test-string", "UTIL(CHECK_PROJECT=morv_fit\t)|"},
         1,
         {"(run \"UTIL(CHECK_PROJECT=morv_fit\t)\")", "a tab stays part of it"}},
        {{"--test-string", "UTIL(CHECK_PROJECT=\tmorv_fit)|"}, 1, {"(run \"UTIL(CHECK_PROJECT=\tmorv_fit)\")"}},
        // A migration part that makes the compile record no change log is said.
        {{"--device", own_part, "--test-string", "TEST()"}, 0, {"(600)", "MRL"}, "WMORV_FSYN_NO_MIGRATION_LOG"},
        {{"--device", no_family_part}, 0, {"(99999)", "MRL"}, "WMORV_FSYN_NO_MIGRATION_LOG"},
        {{"--family", "MRL", "--device", mrl_own_part}, 0, {"(2400)", "BRK"}, "WMORV_FSYN_NO_MIGRATION_LOG"},
        // So is a migration target without such a part, and any migration
        // named on a family that records no log.
        {{"--device", target_only, "-O"},
         0,
         {"names a migration target (2400): a log is recorded only for a migratable part of the MRL family (2400 to "
          "2499)"},
         "WMORV_FSYN_NO_MIGRATION_LOG"},
        {{"--family", "MRL", "--device", own_part_and_target, "-O"},
         0,
         {"names migratable parts (2400) and a migration target (600): ", "part of the BRK family (600 to 699)"},
         "WMORV_FSYN_NO_MIGRATION_LOG"},
        {{"--family", "ZEPLA", "--device", zepla_part, "-O"},
         0,
         {"names migratable parts (2400): the ZEPLA family records none (only BRK and MRL do"},
         "WMORV_FSYN_NO_MIGRATION_LOG"},
        {{"--family", "UVO", "--device", uvo_part, "-O"},
         0,
         {"migratable parts (600): the UVO family records none"},
         "WMORV_FSYN_NO_MIGRATION_LOG"},
        {{"--family", "TEV", "--device", tev_target},
         0,
         {"a migration target (2400): the TEV family records none"},
         "WMORV_FSYN_NO_MIGRATION_LOG"},
        // Byte-order marks, words too long to read, regions without a place.
        {{}, 0, {}, nullptr, bom_design},
        {{"--settings", bom_settings}, 0, {}},
        {{}, 1, {"bom_inside.blif:2", "'<byte-order mark>.inputs'"}, nullptr, bom_inside},
        {{},
         1,
         {"long_word.blif:2", "unknown directive '.wwww", "(cut; 2000001 bytes in all)"},
         nullptr,
         long_directive},
        {{"--settings", long_switch}, 1, {"long_switch.settings:1", "unknown switch 'fsyn_www", "bytes in all)"}},
        {{"--set", "fsyn_" + long_word + "=on"}, 1, {"--set", "unknown switch 'fsyn_www", "bytes in all)"}},
        {{"--set", "locked_region=r0 5 5 1 1"},
         1,
         {"--set locked_region", "the locked region (5, 5) - (1, 1) of 'r0'", "0 <= X1 <= X2"}},
        {{"--settings", inverted_region}, 1, {"inverted.settings:2", "(5, 5) - (1, 1) of 'r0'"}},
        {{"--set", "locked_region=r0 0 0 0 0"},
         1,
         {"--set locked_region", "the locked region (0, 0) - (0, 0) of 'r0' holds no LAB"}},
        // A DSP block (column 12) and a medium RAM block (column 8, row 4)
        // are no place for a register either.
        {{"--set", "locked_region=r0 12 1 12 3"}, 1, {"--set locked_region", "(12, 1) - (12, 3) of 'r0' holds no LAB"}},
        {{"--set", "locked_region=r0 8 4 8 4"}, 1, {"--set locked_region", "(8, 4) - (8, 4) of 'r0' holds no LAB"}},
        // A BEST restore of SAVE_RESTORE needs a netlist saved before it:
        // refused before the compile when no run of the string saves one,
        // and at its flow point when the part that saves was not run there
        // (MRL leaves POST CLUSTERING out). FlowSaveRestore runs one that
        // saves first.
        {{"--test-string", "RTM();SAVE_RESTORE(BEST=1)"},
         1,
         {"at character 7 (run \"SAVE_RESTORE(BEST=1)\")", "no run before it saves one"},
         "EMORV_FSYN_MALFORMED_TEST_STRING"},
        {{"--family", "MRL", "--test-string", "|SAVE_RESTORE()|SAVE_RESTORE(BEST=1)"},
         1,
         {"part \"SAVE_RESTORE(BEST=1)\" of the LATE flow point", "no run has saved one in this compile"},
         "EMORV_FSYN_NOTHING_SAVED_TO_RESTORE"},
        // A pin locked among LABs has no I/O cell to take.
        {{"--settings", pin_region, "-O"},
         1,
         {"pin_region.settings:1: the locked region (8, 11) - (9, 12) of 'clr' holds no I/O cell"}},
        {{"--set", "locked_region=clr 8 11 9 12"}, 1, {"--set locked_region: ", "of 'clr' holds no I/O cell"}},
        // A key given by several --set options: the message says which of them.
        {{"--set", "locked_region=n3 6 8 6 8", "--set", "locked_region=n4 1 1 1 1", "--set",
          "locked_region=n3 6 9 6 9"},
         1,
         {"the third --set locked_region: locked_region of 'n3' is given again with another rectangle, (6, 9) - (6, 9) "
          "after (6, 8) - (6, 8) on the first --set locked_region ('n3'): an atom is locked to one rectangle"}},
    };
    for (const CASE& c : cases) {
        std::vector<std::string> args = {"-q", "--effort", "fast"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(c.design);
        std::string label;
        for (const std::string& a : args) label += "'" + a + "' ";
        const FIT r = run_fit(args);
        const std::string said = posted(MSG_KIND::ERROR) + posted(MSG_KIND::WARNING) + posted(MSG_KIND::INFO) + r.err;
        EXPECT_EQ(r.status, c.status) << label << "\n" << said.substr(0, 4000);
        EXPECT_LT(said.size(), 20000U) << label << ": a message echoes a word whole";
        for (const std::string& text : c.texts)
            EXPECT_TRUE(contains(said, text)) << label << ": " << text << "\n" << said;
        if (c.id != nullptr) {
            int count = 0;
            for (const MSG_POSTED_MESSAGE& m : msg_posted_messages()) count += m.id == c.id ? 1 : 0;
            EXPECT_EQ(count, 1) << label << ": " << c.id;
        }
        // Every netlist a compile wrote is the design's.
        const auto out = std::find(c.args.begin(), c.args.end(), "-o");
        if (r.status == 0 && out != c.args.end() && abc_is_available()) {
            const ABC_RESULT proof = abc_check_equivalence(c.design, *(out + 1), true);
            EXPECT_TRUE(proof.is_equivalent()) << label << ": " << abc_verdict_name(proof.m_verdict) << "\n"
                                               << proof.m_output;
        }
    }
    // A part of the other family records a log, and says nothing of the
    // kind, also beside a migration target.
    const std::string part_and_target =
        write_text("part_and_target.txt", "family 6\nmigratable_part 2400\nmigration_target 600\n");
    for (const std::string& device : {migration_device, part_and_target}) {
        ASSERT_EQ(run_fit({"-q", "--device", device, k_counter}).status, 0);
        EXPECT_FALSE(contains(posted(MSG_KIND::WARNING), "WMORV_FSYN_NO_MIGRATION_LOG")) << posted(MSG_KIND::WARNING);
    }
    // The later of two settings files wins where both speak: two runs, not one.
    run_fit({"-q", "--effort", "fast", "--settings", one_run, "--settings", two_runs, k_counter});
    int started = 0;
    for (const MSG_POSTED_MESSAGE& m : msg_posted_messages())
        started += m.id == "IMORV_PHYSICAL_SYNTHESIS_ALGO_START" ? 1 : 0;
    EXPECT_EQ(started, 2);
}

// An atom a must_keep line names survives every algorithm under its name:
// retiming moves no kept register (either engine, also skew-driven, and no
// shift register a RAM takes over), reads past no kept wire LUT (h1w0 on
// MRL, which a copy in front of its hsadder replaced), and what the kept
// atom was read by reads it still. Each row lost the atoms it keeps
// before; ABC proves each netlist written from a BLIF design.
TEST_F(FlowUserInput, AnAtomTheUserKeepsSurvivesEveryAlgorithmUnderItsName)
{
    const std::string designs = std::string(MORV_SOURCE_DIR) + "/designs/";
    const std::vector<std::string> registers = {"r3", "r4", "r5", "r6", "r7"};
    struct CASE
    {
        const char* family;
        std::string design;
        std::vector<std::string> kept;
        std::vector<std::vector<std::string>> flows;
    };
    const std::vector<std::string> late_rtm = {"--test-string", "|RTM()"};
    const std::vector<std::string> new_engine = {"--set", "fsyn_enable_new_retiming=on", "--test-string",
                                                 "RTM()|RTM()"};
    std::vector<CASE> cases;
    for (const char* family : {"BRK", "ZEPLA", "TEV", "MRL", "KESTLIN", "RZK", "OBRAN"})
        cases.push_back({family, k_counter, registers, {{"--test-string", "RTM()|"}, late_rtm, {"-O"}, new_engine}});
    cases.push_back({"BRK", designs + "adder_chain_brk.txt", {"rs0", "rs1"}, {{"--test-string", "RTM()|"}}});
    cases.push_back(
        {"ZEPLA", designs + "dsp_mac_zepla.txt", {"rq0_0", "rq0_3", "rq0_9"}, {{"--test-string", "RTM()|"}, late_rtm}});
    cases.push_back({"MRL", designs + "hsadder_mrl.txt", {"qh2s0", "qh3s7", "h1w0"}, {{"--test-string", "RTM()|"}}});
    cases.push_back({"OBRAN",
                     designs + "shift_ram_obran.txt",
                     {"k10_r1", "s10_n0", "s7_r0", "z7_n0"},
                     {{"-O"}, {"--test-string", "RTM(SKEW_RTM=1)|"}}});
    for (const CASE& c : cases)
        for (const std::vector<std::string>& flow : c.flows) {
            std::vector<std::string> args = {"-q", "--family", c.family, "--native", "kept.native", "-o", "kept.blif"};
            for (const std::string& atom : c.kept) args.insert(args.end(), {"--set", "must_keep=" + atom});
            args.insert(args.end(), flow.begin(), flow.end());
            args.push_back(c.design);
            const std::string label = std::string(c.family) + " " + c.design + " " + flow.back();
            const FIT r = run_fit(args);
            ASSERT_EQ(r.status, 0) << label << "\n" << r.err;
            const std::map<std::string, bool> atoms = atoms_read("kept.native");
            for (const std::string& atom : c.kept) {
                const auto found = atoms.find(atom);
                if (found == atoms.end()) ADD_FAILURE() << label << ": " << atom << " is gone";
                else EXPECT_TRUE(found->second) << label << ": " << atom << " is read no more";
            }
            if (c.design != k_counter || !abc_is_available()) continue;
            const ABC_RESULT proof = abc_check_equivalence(c.design, "kept.blif", true);
            EXPECT_TRUE(proof.is_equivalent()) << label << ": " << abc_verdict_name(proof.m_verdict) << "\n"
                                               << proof.m_output;
        }
}

// The BLIF text with `net` an output too, written to `path`.
std::string with_output(const std::string& blif, const std::string& net, const std::string& path)
{
    std::ifstream in(blif);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t model = text.find(".model");
    text.insert(text.find('\n', model) + 1, ".outputs " + net + "\n");
    return write_text(path, text);
}

// A kept atom computes what it computed: resynthesis rewires a copy of a
// kept LUT (the kept one may be left unread), and inverter pushing passes
// it by. Before, rewiring moved c7's input from c6 into n7 and emptied the
// cells of a chain's kept LUT, and inverter pushing complemented c0 (its
// readers reading it inverted). ABC proves the kept net against the
// design's, besides the whole netlist.
TEST_F(FlowUserInput, AnAtomTheUserKeepsComputesWhatItDidThroughResynthesis)
{
    if (!abc_is_available()) GTEST_SKIP() << "berkeley-abc is not installed";
    const std::string chain = std::string(MORV_SOURCE_DIR) + "/designs/adder_chain_brk.txt";
    struct CASE
    {
        const char* family;
        std::string design;
        const char* kept;
        const char* test_string;
    };
    const std::vector<CASE> cases = {{"BRK", k_counter, "c7", "RWR()|"},
                                     {"UVO", k_counter, "c7", "RWR()|"},
                                     {"MRL", k_counter, "c0", "INV_PUSH()|"},
                                     {"BRK", chain, "l0", "RWR()|"}};
    for (const CASE& c : cases) {
        const std::string label = std::string(c.family) + " " + c.kept + " " + c.test_string;
        // The reference: the design's plain compile (a native design has no BLIF of its own).
        const FIT plain = run_fit({"-q", "--family", c.family, "-o", "kept_plain.blif", c.design});
        ASSERT_EQ(plain.status, 0) << label << "\n" << plain.err;
        const FIT r = run_fit({"-q", "--family", c.family, "--set", std::string("must_keep=") + c.kept, "--test-string",
                               c.test_string, "-o", "kept_resyn.blif", c.design});
        ASSERT_EQ(r.status, 0) << label << "\n" << r.err;
        const ABC_RESULT proof =
            abc_check_equivalence(with_output("kept_plain.blif", c.kept, "kept_plain_net.blif"),
                                  with_output("kept_resyn.blif", c.kept, "kept_resyn_net.blif"), true);
        EXPECT_TRUE(proof.is_equivalent()) << label << ": " << abc_verdict_name(proof.m_verdict) << "\n"
                                           << proof.m_output;
    }
}

// A signal probe taps its connection through every algorithm: the input of
// n7 that c7 drives keeps c7 and its probe. Before, resynthesis (RESYN, RWR,
// BDD_SYN) folded c7 into n7, retiming (-O) put a new register there, and on
// MRL the input remapping (LIR) and INV_PUSH moved the pin clr onto it; each
// left the probe on the slot, which then read r6, r7, c5 or clr. ABC proves
// each netlist against the design.
TEST_F(FlowUserInput, ASignalProbeKeepsItsSignalThroughEveryAlgorithm)
{
    int runs = 0;
    for (int family = 0; family < 8; ++family) {
        const char* name = k_families[family];
        ASSERT_TRUE(write_probed_counter(name, "probed.native")) << name << ": no input of n7 from c7";
        const std::vector<std::string> probed = probed_connections("probed.native");
        ASSERT_EQ(probed.size(), 1u) << name;
        std::vector<std::vector<std::string>> flows = {{"-O"}, {"--test-string", "|RTM()"}};
        for (int algorithm = 0; algorithm < ALGORITHM_END; ++algorithm) {
            // Under the sanitizers each algorithm meets one family.
            if (k_small_designs_only && algorithm % 8 != family) continue;
            flows.push_back(
                {"--test-string", std::string(MORV_EXPERT::s_FSYN_ALGORITHM_SHORT_NAMES[algorithm]) + "()|"});
        }
        for (const std::vector<std::string>& flow : flows) {
            std::vector<std::string> args = {"-q", "--family",      name, "--native", "probe_out.native",
                                             "-o", "probe_out.blif"};
            args.insert(args.end(), flow.begin(), flow.end());
            args.push_back("probed.native");
            const std::string label = std::string(name) + " " + flow.back();
            std::filesystem::remove("probe_out.native");
            const FIT r = run_fit(args);
            ASSERT_TRUE(r.status == 0 || r.status == 1) << label << "\n" << r.err;
            if (r.status == 1) continue;  // an algorithm the family's lists lack
            ++runs;
            EXPECT_EQ(probed_connections("probe_out.native"), probed) << label;
            if (!abc_is_available()) continue;
            const ABC_RESULT proof = abc_check_equivalence(k_counter, "probe_out.blif", true);
            EXPECT_TRUE(proof.is_equivalent()) << label << ": " << abc_verdict_name(proof.m_verdict) << "\n"
                                               << proof.m_output;
        }
    }
    EXPECT_GT(runs, 8);
}

// A DSP block the user forbids to change keeps its registers through
// retiming, which once unpacked an output block's register onto its
// readers, and took the multipliers' product registers into the output
// block (where one block holds one stage), without asking. Of three
// slices, slice 0's block is untouchable (its lines are the design's but
// for its location), slice 1's kept (its register parameters stay) and a
// connection of slice 2 probed (the probe stays on the same reader of the
// same driver). ABC proves each netlist against the design.
TEST_F(FlowUserInput, ADspBlockTheUserKeepsOrProbesKeepsItsRegisters)
{
    const struct
    {
        bool pipelined;
        const char* block;  // slice 0's name; slice 1's has "_s1" added
        const char* reader;
        const char* driver;
    } designs[] = {{false, "d_o", "c0_6_s2", "d_o_s2"}, {true, "d_m0", "d_o_s2", "d_m0_s2"}};
    // The early runs need no careful placement; -O places at the effort its
    // lists run at, and only in Release.
    const std::vector<std::vector<std::string>> flows = {{"--effort", "fast", "--test-string", "RTM()|"},
                                                         {"--effort", "fast", "--test-string", "RTM(SKEW_RTM=1)|"},
                                                         {"-O"}};
    for (int family = 0; family < 8; ++family) {
        const char* name = k_families[family];
        for (const auto& d : designs) {
            // Only where one block holds one stage do the products move.
            if (d.pipelined && morv_rtm_mac_slice_shape(cdb_family_from_name(name)) != MORV_MAC_SLICE_ATOM) continue;
            const std::string block = d.block, kept_block = block + "_s1";
            ASSERT_TRUE(write_dsp_slices(name, d.pipelined, d.reader, d.driver, "dsp.native")) << name << " " << block;
            ASSERT_EQ(run_fit({"-q", "--effort", "fast", "--family", name, "-o", "dsp.blif", "dsp.native"}).status, 0)
                << name;
            const std::vector<std::string> untouched = atom_lines("dsp.native", block);
            const std::vector<std::string> kept = param_lines(atom_lines("dsp.native", kept_block));
            const std::vector<std::string> probed = probed_connections("dsp.native");
            ASSERT_FALSE(kept.empty()) << name;
            ASSERT_EQ(probed.size(), 1u) << name;
            for (size_t f = 0; f < flows.size(); ++f) {
                // Under the sanitizers each family meets one of the early runs.
                if (k_small_designs_only && family % 2 != static_cast<int>(f)) continue;
                if (d.pipelined && f == 2) continue;  // the early runs show it
                std::vector<std::string> args = {"-q",
                                                 "--family",
                                                 name,
                                                 "--set",
                                                 "dont_touch=" + block,
                                                 "--set",
                                                 "must_keep=" + kept_block,
                                                 "--native",
                                                 "dsp_out.native",
                                                 "-o",
                                                 "dsp_out.blif"};
                args.insert(args.end(), flows[f].begin(), flows[f].end());
                args.push_back("dsp.native");
                const std::string label = std::string(name) + " " + block + " " + flows[f].back();
                const FIT r = run_fit(args);
                ASSERT_EQ(r.status, 0) << label << "\n" << r.err;
                EXPECT_EQ(posted(MSG_KIND::WARNING), "") << label;
                EXPECT_EQ(atom_lines("dsp_out.native", block), untouched) << label;
                EXPECT_EQ(param_lines(atom_lines("dsp_out.native", kept_block)), kept) << label;
                EXPECT_EQ(probed_connections("dsp_out.native"), probed) << label;
                if (!abc_is_available()) continue;
                const ABC_RESULT proof = abc_check_equivalence("dsp.blif", "dsp_out.blif", true);
                EXPECT_TRUE(proof.is_equivalent()) << label << ": " << abc_verdict_name(proof.m_verdict) << "\n"
                                                   << proof.m_output;
            }
        }
    }
}

// The two RAMs of one shift register (one counter addresses both) with a
// data input of one probed: shortening it would put a register in front of
// every data input of both, the probed one's too, so the probe would read
// the new register. The RAM a probe taps is no shift register to shorten,
// nor is the other; the probe stays on its reader and driver, and the
// output is the plain compile's.
TEST_F(FlowUserInput, AProbeOnARamOfAShiftRegisterStaysOnItsSignal)
{
    const std::string design = std::string(MORV_SOURCE_DIR) + "/designs/shift_ram_obran.txt";
    std::string error;
    std::unique_ptr<CDB_ATOM_NETLIST> netlist(cdb_read_native_netlist_file(design, nullptr, &error));
    ASSERT_NE(netlist, nullptr) << error;
    bool probed = false;
    for (CDB_ATOM_NODE* node : *netlist) {
        if (probed || node->get_instance_name()->get_short_hpath() != "m2_ram0") continue;
        for (auto in = node->begin_iterm(); in != node->end_iterm() && !probed; ++in)
            if ((*in)->is_used_as(DB_RAM_PORTA_DATAIN) && (*in)->get_source() != nullptr) {
                (*in)->set_signal_probe(true);
                probed = true;
            }
    }
    ASSERT_TRUE(probed);
    ASSERT_TRUE(cdb_write_native_netlist_file(*netlist, "shreg_probed.native", &error)) << error;
    const std::vector<std::string> probes = probed_connections("shreg_probed.native");
    ASSERT_EQ(probes.size(), 1u);
    ASSERT_EQ(run_fit({"-q", "--family", "OBRAN", "-o", "shreg_plain.blif", "shreg_probed.native"}).status, 0);
    for (const std::vector<std::string>& flow :
         {std::vector<std::string>{"--test-string", "RTM(SKEW_RTM=1:NP=2)|"}, std::vector<std::string>{"-O"}}) {
        std::vector<std::string> args = {"-q", "--family",      "OBRAN", "--native", "shreg_out.native",
                                         "-o", "shreg_out.blif"};
        args.insert(args.end(), flow.begin(), flow.end());
        args.push_back("shreg_probed.native");
        const FIT r = run_fit(args);
        ASSERT_EQ(r.status, 0) << flow.back() << "\n" << r.err;
        EXPECT_EQ(probed_connections("shreg_out.native"), probes) << flow.back();
        if (!abc_is_available()) continue;
        const ABC_RESULT proof = abc_check_equivalence("shreg_plain.blif", "shreg_out.blif", true, 120);
        EXPECT_TRUE(proof.is_equivalent()) << flow.back() << ": " << abc_verdict_name(proof.m_verdict) << "\n"
                                           << proof.m_output;
    }
}

// A compile that fails after it merged its change log leaves no log: not
// when it ends, and not when the same process compiles again elsewhere and
// that compile succeeds.
TEST_F(FlowUserInput, AFailedRecordingLeavesNoLogForTheNextCompile)
{
    namespace fs = std::filesystem;
    // Its clusters do not fit, which is found after the early flow merged.
    const std::string misfit =
        write_text("misfit_recording.txt", "family 6\ngrid 6 7\nlab_capacity 1\nmigratable_part 2400\n");
    fs::create_directories("failed_recording");
    fs::create_directories("next_compile");
    const FIT failed = run_fit({"-q", "--device", misfit, "--set", "fsyn_disable_experimental_icp=on", "--test-string",
                                "TEST()|TEST()|TEST()", "-o", "failed_recording/out.blif", k_counter});
    ASSERT_EQ(failed.status, 1) << failed.err;
    EXPECT_TRUE(contains(failed.err, "LABs needed")) << failed.err;
    ASSERT_TRUE(contains(posted(MSG_KIND::INFO), "IMORV_PHYSICAL_SYNTHESIS_ALGO_START")) << "no flow ran";
    const FIT next = run_fit({"-q", "-o", "next_compile/out.blif", k_counter});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(fs::exists("next_compile/out.blif"));
    EXPECT_EQ(std::distance(fs::directory_iterator("failed_recording"), fs::directory_iterator()), 0)
        << "the failed compile left files";
}

}  // namespace flow_user_input_test
