// Logic-to-RAM mapping end to end on the four S-boxes that read one set of
// address registers: every address bit feeds 128 LUTs, so the cone of each
// of the 32 output bits (four cofactor LUTs over a0..a5 and a mux on a6, a7)
// becomes a ROM of its own, 8 address bits by 1 bit, which a BRK block
// holds. Of the 160 LUTs only the 32 output wrappers stay, and ABC proves
// the written netlist sequentially equivalent to the design. Compiles that
// share a folder give their ROMs memory files of their own: a later one,
// also one that reads an earlier one's netlist or one that fails, changes
// no file an earlier output reads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "abc_equiv.h"
#include "test_files.h"

namespace ram_fit_flow_test {

namespace {

const std::string k_design = std::string(MORV_SOURCE_DIR) + "/designs/sbox_rom_shared_k6.blif";

// The memories every RAM mapping run of the compile reported.
int memories_created(const std::string& out)
{
    const std::string key = "Logic to memory mapping created ";
    int total = 0;
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
        total += std::atoi(out.c_str() + at + key.size());
    return total;
}

// The LUT column of a row of the compile summary; -1 when missing.
int luts_of_row(const std::string& out, const std::string& step)
{
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name;
        int atoms = 0;
        int luts = -1;
        if (words >> name >> atoms >> luts && name == step) return luts;
    }
    return -1;
}

// Compiles of the S-boxes in one folder, each mapping ROMs whose contents
// go to memory files in db/ that the written netlists name.
class ROM_FOLDER
{
public:
    explicit ROM_FOLDER(const std::string& dir) : m_dir(dir)
    {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // 8 RAM blocks to a column, one column: 28 of the 32 ROMs of
        // sbox_rom_k6 fit, so a second compile of its netlist maps the rest.
        std::ofstream(dir + "/small.dev") << "family 6\ngrid 30 30\nram_column 8\ndsp_column 12\n";
    }

    // morv-fit in the folder with `options` (run there, so that the
    // netlists' names are the folder's own), on the design `input`.
    COMMAND_RUN fit(const std::string& options, const std::string& input) const
    {
        return run_command("cd " + m_dir + " && " + MORV_FIT_BINARY + " --family BRK " + options + " " + input +
                           " 2>&1");
    }
    COMMAND_RUN map(const std::string& output, const std::string& input, const std::string& more = "") const
    {
        return fit(more + " --set fsyn_ram_map_use_aggressive_srt=on --test-string 'RAM_MAP()|' -o " + output +
                       ".blif --native " + output + ".txt",
                   input);
    }
    int files_in_db() const
    {
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir + "/db"))
            files += entry.path().extension() == ".mif" ? 1 : 0;
        return files;
    }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

const std::string k_sbox = std::string(MORV_SOURCE_DIR) + "/designs/sbox_rom_k6.blif";

// The first compile: 28 ROMs mapped from the S-boxes, proved.
void map_most_roms(const ROM_FOLDER& folder)
{
    const COMMAND_RUN first = folder.map("a", k_sbox, "--device small.dev");
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_EQ(memories_created(first.out), 28) << first.out;
    const ABC_RESULT abc = abc_check_equivalence(k_sbox, folder.path("a.blif"), true);
    ASSERT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

// The native netlist the first compile wrote, read back now and written
// as BLIF, still computes what its BLIF netlist computes.
void expect_native_output_still_reads_its_files(const ROM_FOLDER& folder)
{
    const COMMAND_RUN again = folder.fit("-o a_again.blif", "a.txt");
    ASSERT_EQ(again.status, 0) << again.out;
    const ABC_RESULT abc = abc_check_equivalence(folder.path("a.blif"), folder.path("a_again.blif"), true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

}  // namespace

// A compile of a native netlist that names 28 memory files maps the other
// 4 ROMs: their files take names past the input's, so both the new
// netlist and the earlier one still compute the S-boxes.
TEST(MorvFitRamMap, ACompileOfAMappedNetlistGivesItsNewRomsFilesOfTheirOwn)
{
    if (!abc_is_available()) GTEST_SKIP() << "berkeley-abc is missing: the outputs cannot be proved";
    const ROM_FOLDER folder("ram_map_two_steps");
    map_most_roms(folder);
    const COMMAND_RUN second = folder.map("b", "a.txt");
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(memories_created(second.out), 4) << second.out;
    EXPECT_EQ(folder.files_in_db(), 32);
    const ABC_RESULT abc = abc_check_equivalence(k_sbox, folder.path("b.blif"), true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
    expect_native_output_still_reads_its_files(folder);
}

// A later compile of another design in the folder maps 32 ROMs of its own
// beside the earlier compile's 28 files, and changes none of them.
TEST(MorvFitRamMap, ALaterCompileInTheFolderLeavesTheEarlierMemoryFilesAsTheyWere)
{
    if (!abc_is_available()) GTEST_SKIP() << "berkeley-abc is missing: the outputs cannot be proved";
    const ROM_FOLDER folder("ram_map_later_compile");
    map_most_roms(folder);
    const COMMAND_RUN other = folder.map("shared", k_design);
    ASSERT_EQ(other.status, 0) << other.out;
    EXPECT_EQ(memories_created(other.out), 32) << other.out;
    EXPECT_EQ(folder.files_in_db(), 60);
    const ABC_RESULT abc = abc_check_equivalence(k_design, folder.path("shared.blif"), true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
    expect_native_output_still_reads_its_files(folder);
}

// A later compile that maps ROMs and then fails (exit 2) stores no memory
// file: the earlier compile's files and outputs stay as they were.
TEST(MorvFitRamMap, AFailedCompileStoresNoMemoryFile)
{
    if (!abc_is_available()) GTEST_SKIP() << "berkeley-abc is missing: the outputs cannot be proved";
    const ROM_FOLDER folder("ram_map_failed_compile");
    map_most_roms(folder);
    const COMMAND_RUN failed =
        folder.fit("--set fsyn_ram_map_use_aggressive_srt=on --test-string 'RAM_MAP();UTIL(KILL=1)|' -o c.blif",
                   k_design);
    EXPECT_EQ(failed.status, 2) << failed.out;
    EXPECT_EQ(memories_created(failed.out), 32) << failed.out;
    EXPECT_EQ(folder.files_in_db(), 28);
    EXPECT_FALSE(std::filesystem::exists(folder.path("c.blif")));
    expect_native_output_still_reads_its_files(folder);
}

TEST(MorvFitRamMap, EachSboxBitOverSharedAddressesBecomesARomOnBrk)
{
    const std::string dir = "ram_map_shared_sbox";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const COMMAND_RUN r = run_command(std::string(MORV_FIT_BINARY) +
                                      " --family BRK --test-string 'RAM_MAP()|TEST()' --set "
                                      "fsyn_ram_map_use_aggressive_srt=on --aux-dir " +
                                      dir + " -o " + dir + "/out.blif " + k_design + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(memories_created(r.out), 32) << r.out;
    EXPECT_EQ(luts_of_row(r.out, "input"), 160) << r.out;
    EXPECT_EQ(luts_of_row(r.out, "back-annotation"), 32) << r.out;
    if (!abc_is_available()) return;
    const ABC_RESULT abc = abc_check_equivalence(k_design, dir + "/out.blif", true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

// The same S-boxes on a device of 4 LABs beside 32 RAM blocks: the 160
// LUTs need 8 LABs, so placement fails; the test string's cluster-retry
// part maps each output bit's cone into a RAM block, and the second
// placement succeeds with the 32 wrappers. Without a retry part the
// compile stops at the misfit.
TEST(MorvFitRamMap, TheClusterRetryMapsLogicIntoRamWhenTheDesignDoesNotFit)
{
    const std::string dir = "ram_map_cluster_retry";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/small.txt") << "grid 11 6\n"
                                      << "ram_column 1\nram_column 2\nram_column 3\nram_column 4\n"
                                      << "ram_column 5\nram_column 6\nram_column 7\nram_column 8\n";
    const std::string fit = std::string(MORV_FIT_BINARY) + " --family BRK --device " + dir +
                            "/small.txt --set fsyn_ram_map_use_aggressive_srt=on --aux-dir " + dir + " -o " + dir +
                            "/out.blif ";
    const COMMAND_RUN plain = run_command(fit + "--test-string 'TEST()' " + k_design + " 2>&1");
    EXPECT_EQ(plain.status, 1) << plain.out;
    EXPECT_NE(plain.out.find("8 LABs needed but the device has 4"), std::string::npos) << plain.out;

    const COMMAND_RUN r = run_command(fit + "--test-string '|RAM_MAP()||' " + k_design + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("8 LABs needed but the device has 4; retrying clustering"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nphysical synthesis ran at CLUSTER_RETRY\n"), std::string::npos) << r.out;
    EXPECT_EQ(memories_created(r.out), 32) << r.out;
    EXPECT_EQ(luts_of_row(r.out, "input"), 160) << r.out;
    EXPECT_EQ(luts_of_row(r.out, "CLUSTER_RETRY"), 32) << r.out;
    EXPECT_EQ(luts_of_row(r.out, "placement"), 32) << r.out;
    if (!abc_is_available()) return;
    const ABC_RESULT abc = abc_check_equivalence(k_design, dir + "/out.blif", true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

}  // namespace ram_fit_flow_test
