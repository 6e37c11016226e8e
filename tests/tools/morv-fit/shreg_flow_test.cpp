// RAM-based shift registers end to end: the skew analysis gives the RAMs of
// the sample design a skew before placement only, so a compile whose test
// string runs skew-mode retiming early shortens them (the one whose RAM
// reads the slot being written and returns the old word among them), and
// ABC proves the written netlist sequentially equivalent to the plain
// compile from the all-zero state. Run after placement, the same retiming
// leaves them alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "abc_equiv.h"
#include "test_files.h"

namespace shreg_flow_test {

namespace {

const std::string k_design = std::string(MORV_SOURCE_DIR) + "/designs/shift_ram_obran.txt";

int count_lines_with(const std::string& path, const std::string& text)
{
    int n = 0;
    std::istringstream in(slurp(path));
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// Reductions the dump shows done on shift registers of that offset: each
// evaluation logs its offset before the reduction's verdict.
int reductions_at_offset(const std::string& path, int offset)
{
    int n = 0;
    std::string last_offset;
    std::istringstream in(slurp(path));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("offset=", 0) == 0) last_offset = line;
        if (line.rfind("reduction: ok", 0) == 0) n += last_offset == "offset=" + std::to_string(offset) + " is ok";
    }
    return n;
}

// Each compile in a process and a folder of its own.
COMMAND_RUN fit(const std::string& dir, const std::string& args, const std::string& design = k_design)
{
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string command = MORV_FIT_BINARY;
    command.append(" -q --family OBRAN --seed 1 --set fsyn_debug_msg_full=on --aux-dir ").append(dir);
    command.append(" ").append(args).append(" -o ").append(dir).append("/out.blif ").append(design);
    return run_command(command + " 2>&1");
}

// Compiles an edited copy of the design plain and with ARGS, each in a
// folder under DIR ("plain", "changed"), and proves the two equivalent.
void expect_equivalent_to_plain(const std::string& dir, const std::string& text, const std::string& args)
{
    std::filesystem::create_directories(dir);
    const std::string design = dir + "/design.txt";
    write_file(design, text);
    const COMMAND_RUN plain = fit(dir + "/plain", "", design);
    ASSERT_EQ(plain.status, 0) << plain.out;
    const COMMAND_RUN changed = fit(dir + "/changed", args, design);
    ASSERT_EQ(changed.status, 0) << changed.out;
    if (!abc_is_available()) return;
    const ABC_RESULT abc = abc_check_equivalence(dir + "/plain/out.blif", dir + "/changed/out.blif", true, 120);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

}  // namespace

TEST(MorvFitShiftRegisters, SkewRetimingBeforePlacementShortensThemAndKeepsTheDesign)
{
    const COMMAND_RUN plain = fit("shreg_plain", "");
    ASSERT_EQ(plain.status, 0) << plain.out;
    const COMMAND_RUN early = fit("shreg_early", "--test-string 'RTM(SKEW_RTM=1:NP=2)|'");
    ASSERT_EQ(early.status, 0) << early.out;
    EXPECT_EQ(early.out.find("not available yet"), std::string::npos) << early.out;
    const std::string debug = "shreg_early/fsyn_debug_dump.txt";
    EXPECT_GT(count_lines_with(debug, "Reducing shift register on"), 0);
    EXPECT_GT(count_lines_with(debug, "reduction: ok"), 0);
    EXPECT_EQ(count_lines_with(debug, "reduction: not ok"), 0);
    EXPECT_GT(reductions_at_offset(debug, 0), 0) << "z7, read at the slot being written";
    const COMMAND_RUN late = fit("shreg_late", "--test-string 'RTM(SKEW_RTM=1:NP=2)'");
    ASSERT_EQ(late.status, 0) << late.out;
    EXPECT_EQ(count_lines_with("shreg_late/fsyn_debug_dump.txt", "Reducing shift register on"), 0);
    if (!abc_is_available()) return;
    for (const char* dir : {"shreg_early", "shreg_late"}) {
        const ABC_RESULT abc = abc_check_equivalence("shreg_plain/out.blif", std::string(dir) + "/out.blif", true, 120);
        EXPECT_TRUE(abc.is_equivalent()) << dir << ": " << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
    }
}

// The register that counts towards a RAM's clear without a data term reads a
// constant: no clear counter, so its shift register is left as it is rather
// than the reduction taking the missing term for a counter stage.
TEST(MorvFitShiftRegisters, AClearCounterRegisterWithoutDataLeavesItsShiftRegisterAlone)
{
    std::string text = slurp(k_design);
    const size_t node = text.find("node 164 42 ");
    ASSERT_NE(node, std::string::npos);
    const std::string data = "  in 0 18 0 0 1 -1\n";
    const size_t term = text.find(data, node);
    ASSERT_LT(term, text.find("node 165 ", node));
    text.erase(term, data.size());
    const std::string sink = " 164.0\n";
    const size_t listed = text.find("fanout 159 0 :");
    ASSERT_EQ(text.compare(text.find('\n', listed) - sink.size() + 1, sink.size(), sink), 0);
    text.erase(text.find('\n', listed) - sink.size() + 1, sink.size() - 1);
    expect_equivalent_to_plain("shreg_open", text, "-O");
}

// A RAM whose clock enable is driven holds its words while the enable is
// low; the reduction, which steps its counter every cycle, leaves it alone.
TEST(MorvFitShiftRegisters, ARamWithADrivenClockEnableIsNoShiftRegisterToShorten)
{
    std::string text = slurp(k_design);
    const size_t ram = text.find("node 165 42 ");
    ASSERT_NE(ram, std::string::npos);
    text.insert(text.find("  out 0 41 0 -1 182\n", ram), "  in 14 34 0 0 21 -1\n");
    const std::string sinks = "fanout 9 0 : 8.4\n";
    ASSERT_NE(text.find(sinks), std::string::npos);
    text.replace(text.find(sinks), sinks.size(), "fanout 9 0 : 8.4 165.14\n");
    ASSERT_NO_FATAL_FAILURE(expect_equivalent_to_plain("shreg_enabled", text, "--test-string 'RTM(SKEW_RTM=1:NP=2)|'"));
    EXPECT_GT(count_lines_with("shreg_enabled/changed/fsyn_debug_dump.txt", "the clock enables must be unused"), 0);
}

}  // namespace shreg_flow_test
