/*
 * Runs the morv-fit binary in a shell and checks what a user sees on the command line. It covers
 * help and version text, agreement between the options --help lists and README's synopsis, and
 * exit status 1 with a message naming the bad argument, file or line. It also covers refusal to
 * overwrite the input, and the output netlist: the same for the same seed, and equivalent to the
 * input. Every test goes through run, so standard error and output are searched as one text.
 * Scratch files go into the working folder, and each test writes the ones it reads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "abc_equiv.h"
#include "test_files.h"

namespace usage_test {

namespace {

// Writes the exit status through status, which must not be null, and returns everything the
// command printed.
std::string run(const std::string& args, int* status)
{
    // args is joined unquoted, so the shell splits it into words and strips quotes such as the
    // ones around '|' in --test-string.
    const COMMAND_RUN r = run_command(std::string(MORV_FIT_BINARY) + " " + args + " 2>&1");
    *status = r.status;
    return r.out;
}

const std::string k_pipeline = std::string(MORV_SOURCE_DIR) + "/designs/pipeline.blif";

TEST(MorvFitUsage, HelpAndVersionSucceed)
{
    int status = -1;
    std::string out = run("--help", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("usage: morv-fit"), std::string::npos);
    EXPECT_NE(out.find("--clock-period"), std::string::npos);
    // What --effort and --seed set, as the placer and the settings read them.
    EXPECT_NE(out.find("sets the lists' effort\n                         (physical_synthesis_effort) and the "
                       "placer's moves and starts"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("the early timing model's small delay"), std::string::npos) << out;
    // The help text must no longer describe an option by pointing at --effort.
    EXPECT_EQ(out.find("(as --effort)"), std::string::npos) << out;
    out = run("--version", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("morv-fit "), std::string::npos);
}

// The spellings of each option `--help` lists ("-O, --optimize" gives two).
std::set<std::string> help_options(const std::string& help)
{
    std::set<std::string> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // Only option rows start with two spaces and a dash; wrapped description lines start with
        // more spaces.
        if (line.rfind("  -", 0) != 0) continue;
        // Cuts the row at the first gap of three spaces after the indent, so words from the
        // description are not taken as options.
        std::istringstream words(line.substr(0, line.find("   ", 2)));
        for (std::string word; words >> word;)
            if (word[0] == '-') options.insert(word.substr(0, word.find_first_of(",=")));
    }
    return options;
}

// The synopsis at the top of README's "Options": the first shell block after the heading.
std::string readme_synopsis()
{
    const std::string readme = slurp(std::string(MORV_SOURCE_DIR) + "/README.md");
    const size_t section = readme.find("\n## Options\n");
    // Each search starts from the last hit. A missing heading gives npos, and a search from npos
    // fails, so start is npos too.
    const size_t start = readme.find("```sh\n", section);
    const size_t end = readme.find("```", start + 6);
    // An empty synopsis fails the test's ASSERT on "morv-fit" with a message, instead of reading a
    // wrong block.
    if (section == std::string::npos || start == std::string::npos || end == std::string::npos) return std::string();
    // 6 is the length of "```sh\n", so the block's text starts after its fence line.
    return readme.substr(start + 6, end - start - 6);
}

// What README's synopsis holds as a word: an option name, not a prefix of
// a longer one (--clock of --clock-period) nor text inside a value.
bool names_option(const std::string& synopsis, const std::string& option)
{
    auto part_of_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
    // Keeps searching from at + 1 after a rejected hit. Looking for --clock in "--clock-period
    // --clock", the first hit is rejected because '-' follows it, and the second is accepted.
    for (size_t at = synopsis.find(option); at != std::string::npos; at = synopsis.find(option, at + 1)) {
        const size_t after = at + option.size();
        // Both neighbours must be outside a word, so "-o" inside "--out" is rejected because a '-'
        // comes before it.
        if ((at == 0 || !part_of_word(synopsis[at - 1])) &&
            (after == synopsis.size() || !part_of_word(synopsis[after])))
            return true;
    }
    return false;
}

TEST(MorvFitUsage, TheReadmeSynopsisNamesEveryOptionHelpLists)
{
    int status = -1;
    const std::set<std::string> options = help_options(run("--help", &status));
    ASSERT_EQ(status, 0);
    // -o to --version, with both spellings of -O, -q and -v.
    EXPECT_GE(options.size(), 23U);
    const std::string synopsis = readme_synopsis();
    ASSERT_NE(synopsis.find("morv-fit"), std::string::npos) << "no synopsis under README's \"## Options\"";
    // Each spelling from --help, short and long, must stand as a whole word in the synopsis.
    for (const std::string& option : options) EXPECT_TRUE(names_option(synopsis, option)) << option << "\n" << synopsis;
}

TEST(MorvFitUsage, CommandLineErrorsExitWithOne)
{
    struct CASE
    {
        std::string args, expect;
    };
    // Each case pairs arguments with a piece of text the error must contain; an empty args runs
    // with no design at all.
    const CASE cases[] = {
        {"--frobnicate " + k_pipeline, "unknown option '--frobnicate'"},
        {"--seed banana " + k_pipeline, "--seed: 'banana' is not a number"},
        {"--clock-period 12ps " + k_pipeline, "--clock-period: '12ps'"},
        {"--effort heroic " + k_pipeline, "--effort"},
        {"", "no design file"},
        {"no_such_design.blif", "no_such_design.blif"},
    };
    for (const CASE& c : cases) {
        int status = -1;
        std::string out = run(c.args, &status);
        EXPECT_EQ(status, 1) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.expect), std::string::npos) << c.args << "\n" << out;
    }
}

TEST(MorvFitUsage, NativeDesignsAreReadByTheirFirstLine)
{
    const std::string zepla = std::string(MORV_SOURCE_DIR) + "/designs/dsp_mac_zepla.txt";
    int status = -1;
    // The '|' is quoted so the shell does not take it as a pipe.
    std::string out = run("-q --family ZEPLA --test-string '|' -o native_ok.blif " + zepla, &status);
    EXPECT_EQ(status, 0) << out;
    // A netlist of another family is refused by name.
    out = run("-q --family BRK -o native_family.blif " + zepla, &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("dsp_mac_zepla.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("ZEPLA"), std::string::npos) << out;
    // A broken line names the file and the line.
    write_file("broken.txt", "morv-atom-netlist 1\nfamily 6\nroot \"top\"\nnode x\nend\n");
    out = run("-q --family BRK -o native_broken.blif broken.txt", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("broken.txt:4"), std::string::npos) << out;
}

TEST(MorvFitUsage, BadInputFilesNameFileAndLine)
{
    // The fifth line's cube holds 'x', where BLIF allows only 0, 1 and '-'.
    write_file("broken.blif", ".model broken\n.inputs a b\n.outputs y\n.names a b y\n1x 1\n.end\n");
    int status = -1;
    std::string out = run("broken.blif", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("broken.blif:5"), std::string::npos) << out;

    // The third line has no '=', and the error must point at that line, not the comment or the
    // valid line before it.
    write_file("bad_settings.txt", "# settings\n566=3\nthis line has no equals sign\n");
    out = run("--settings bad_settings.txt " + k_pipeline, &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("bad_settings.txt:3"), std::string::npos) << out;

    write_file("bad_device.txt", "grid 10 10\nwarp_drive 9\n");
    out = run("--device bad_device.txt " + k_pipeline, &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("bad_device.txt:2"), std::string::npos) << out;
}

TEST(MorvFitUsage, NeverWritesOverItsInput)
{
    write_file("mine.blif", slurp(k_pipeline));
    const std::string before = slurp("mine.blif");
    int status = -1;
    // Writing to the input's own path must fail with a message mentioning the input.
    std::string out = run("-q -o mine.blif mine.blif", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("input"), std::string::npos) << out;
    out = run("-q -o ./mine.blif mine.blif", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(slurp("mine.blif"), before);
}

// Files the component writes into the working folder: when the user's
// folder cannot take one, the compile stops with an error naming the file,
// also under -q, and not with an internal error.
TEST(MorvFitUsage, UnwritableComponentFilesAreUserErrorsNamingTheFile)
{
    struct CASE
    {
        std::string blocked, args;
    };
    const CASE cases[] = {
        {"fsyn_qor_stats.csv", "-q --set fsyn_dump_qor_stats=on " + k_pipeline},
        {"fsyn_delays.txt", "-q " + k_pipeline},
    };
    for (const CASE& c : cases) {
        // Clears a regular file an earlier run left, because mkdir fails if the name exists. The
        // directory in its place makes the write fail.
        std::remove(c.blocked.c_str());  // an earlier run's file
        ASSERT_EQ(mkdir(c.blocked.c_str(), 0755), 0) << c.blocked;
        int status = -1;
        std::string out = run(c.args, &status);
        EXPECT_EQ(status, 1) << c.args << "\n" << out;
        EXPECT_NE(out.find("error: cannot write file '" + c.blocked + "'"), std::string::npos) << out;
        EXPECT_EQ(out.find("internal error"), std::string::npos) << out;
        // Removes the directory so later runs can write the file again.
        rmdir(c.blocked.c_str());
    }
}

TEST(MorvFitRun, SummaryTableAndDeterministicOutput)
{
    int status = -1;
    // The run with the summary table and the quiet run below use the same seed 7, so their
    // netlists must match byte for byte.
    std::string out = run("--seed 7 -o a.blif --native a.txt " + k_pipeline, &status);
    ASSERT_EQ(status, 0) << out;
    for (const char* step : {"SYN_EARLY", "FIT_EARLY", "clustering", "POST_CLUSTERING", "placement", "LATE", "routed"})
        EXPECT_NE(out.find(step), std::string::npos) << "no row for " << step << "\n" << out;
    EXPECT_NE(out.find("clock period"), std::string::npos) << out;
    EXPECT_NE(out.find("Fmax"), std::string::npos);
    EXPECT_FALSE(slurp("a.txt").empty());

    out = run("-q --seed 7 -o b.blif " + k_pipeline, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(slurp("a.blif"), slurp("b.blif"));
}

TEST(MorvFitRun, WrittenNetlistIsEquivalentToTheInput)
{
    // Skips the test rather than failing it when the ABC tool cannot be run.
    if (!abc_is_available()) GTEST_SKIP() << "berkeley-abc is not installed";
    for (const char* design : {"pipeline", "counter", "adder_tree"}) {
        std::string in = std::string(MORV_SOURCE_DIR) + "/designs/" + design + ".blif";
        std::string outfile = std::string(design) + ".out.blif";
        int status = -1;
        std::string out = run("-q -o " + outfile + " " + in, &status);
        ASSERT_EQ(status, 0) << out;
        ABC_RESULT r = abc_check_equivalence(in, outfile, true);
        EXPECT_TRUE(r.is_equivalent()) << design << ": " << abc_verdict_name(r.m_verdict) << "\n" << r.m_output;
    }
}

}  // namespace

}  // namespace usage_test
