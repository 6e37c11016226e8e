// Logic-to-RAM mapping end to end on the four S-boxes that read one set of
// address registers: every address bit feeds 128 LUTs, so the cone of each
// of the 32 output bits (four cofactor LUTs over a0..a5 and a mux on a6, a7)
// becomes a ROM of its own, 8 address bits by 1 bit, which a BRK block
// holds. Of the 160 LUTs only the 32 output wrappers stay, and ABC proves
// the written netlist sequentially equivalent to the design. Compiles that
// share a folder give their ROMs memory files of their own: a later one,
// also one that reads an earlier one's netlist or one that fails, changes
// no file an earlier output reads, and stores exactly the files the RAMs
// of its written native netlist name; one that writes no native netlist
// stores none and takes no number for them. A netlist read where files of
// its names are missing or hold other words than its RAMs' own is refused,
// also when only a native netlist is written.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "abc_equiv.h"
#include "cdb/cdb_atom_netlist.h"
#include "cdb/cdb_native_format.h"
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

// Lines of the compile's output that hold `text`.
int lines_with(const std::string& out, const std::string& text)
{
    std::istringstream in(out);
    int lines = 0;
    for (std::string line; std::getline(in, line);) lines += line.find(text) != std::string::npos ? 1 : 0;
    return lines;
}

// The memory files the RAMs of a native netlist name.
std::set<std::string> files_named(const std::string& native)
{
    std::string error;
    const std::unique_ptr<CDB_ATOM_NETLIST> netlist(cdb_read_native_netlist_file(native, nullptr, &error));
    EXPECT_NE(netlist, nullptr) << error;
    std::set<std::string> files;
    if (netlist == nullptr) return files;
    for (const CDB_ATOM_NODE* n : *netlist)
        if (n->is_ram()) files.insert(static_cast<const CDB_ATOM_RAM*>(n)->get_reconfig_info().m_mif_file_name);
    return files;
}

std::string text_of(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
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
    int files_in_db() const { return static_cast<int>(mif_files().size()); }
    std::set<std::string> mif_files() const
    {
        std::set<std::string> files;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(m_dir + "/db", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".mif") files.insert("db/" + it->path().filename().string());
        return files;
    }
    // Every memory file in db/ is one the written native netlists name.
    void expect_files_are_those_named(const std::vector<std::string>& natives) const
    {
        std::set<std::string> named;
        for (const std::string& native : natives) named.merge(files_named(path(native)));
        EXPECT_EQ(mif_files(), named);
    }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

const std::string k_sbox = std::string(MORV_SOURCE_DIR) + "/designs/sbox_rom_k6.blif";

// The first compile: 28 ROMs mapped from the S-boxes, proved; the files it
// stored are those its written netlist names.
void map_most_roms(const ROM_FOLDER& folder)
{
    const std::set<std::string> earlier = folder.mif_files();
    const COMMAND_RUN first = folder.map("a", k_sbox, "--device small.dev");
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_EQ(memories_created(first.out), 28) << first.out;
    EXPECT_EQ(lines_with(first.out, "Undid memory"), 0) << first.out;
    EXPECT_EQ(lines_with(first.out, "WHOST_MEMORY_FILES_APART"), 0) << first.out;
    std::set<std::string> stored = folder.mif_files();
    for (const std::string& file : earlier) stored.erase(file);
    EXPECT_EQ(stored, files_named(folder.path("a.txt")));
    EXPECT_EQ(stored.size(), 28u);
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

// ": <the folder's full path>/<what>", as a refusal names a memory file of
// a compile run in the folder.
std::string full_path_in(const ROM_FOLDER& folder, const std::string& what)
{
    return ": " + (std::filesystem::absolute(folder.path("")) / what).lexically_normal().string();
}

// A compile of a_copied.txt writing only a native netlist is refused, with
// the first RAM and `what` of its memory file named by its full path, and
// writes nothing.
void expect_refused_naming(const ROM_FOLDER& folder, const std::string& what)
{
    const COMMAND_RUN r = folder.fit("--native refused.txt", "a_copied.txt");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("a_copied.txt: atom "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("_FSYN_RAM|"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(full_path_in(folder, what)), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(folder.path("refused.txt")));
}

}  // namespace

// A compile of a native netlist that names 28 memory files maps the other
// 4 ROMs: their files take names past the input's, so both the new
// netlist and the earlier one still compute the S-boxes. Its native netlist
// written apart from the compile's folder, the files go to the db/ of the
// compile's folder: one warning says where, and the --aux-dir that reads
// them, which a compile writing beside the netlist lacks (it is refused).
TEST(MorvFitRamMap, ACompileOfAMappedNetlistGivesItsNewRomsFilesOfTheirOwn)
{
    if (!abc_is_available()) GTEST_SKIP() << "berkeley-abc is missing: the outputs cannot be proved";
    const ROM_FOLDER folder("ram_map_two_steps");
    map_most_roms(folder);
    const COMMAND_RUN second = folder.fit(
        "--set fsyn_ram_map_use_aggressive_srt=on --test-string 'RAM_MAP()|' -o b.blif --native apart/b.txt", "a.txt");
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(memories_created(second.out), 4) << second.out;
    EXPECT_EQ(folder.files_in_db(), 32);
    folder.expect_files_are_those_named({"a.txt", "apart/b.txt"});
    const std::string at = std::filesystem::absolute(folder.path("")).lexically_normal().string();
    EXPECT_EQ(lines_with(second.out, "Warning (WHOST_MEMORY_FILES_APART): The 4 memory-initialisation files that the "
                                     "RAMs of the native netlist " +
                                         at + "apart/b.txt name are stored in " + at +
                                         "db, the db/ of the compile's folder, not in " + at + "apart/db beside"),
              1)
        << second.out;
    EXPECT_EQ(lines_with(second.out, "compile it with --aux-dir " + at.substr(0, at.size() - 1) + ","), 1);
    EXPECT_EQ(folder.fit("-o apart/beside.blif", "apart/b.txt").status, 1);
    const COMMAND_RUN again = folder.fit("--aux-dir " + at + " -o apart/again.blif", "apart/b.txt");
    ASSERT_EQ(again.status, 0) << again.out;
    // b's netlist names a's 28 files too: read again, they still hold a's ROMs.
    const std::set<std::string> named_by_b = files_named(folder.path("apart/b.txt"));
    for (const std::string& file : files_named(folder.path("a.txt"))) EXPECT_EQ(named_by_b.count(file), 1u) << file;
    for (const char* written : {"b.blif", "apart/again.blif"}) {
        const ABC_RESULT abc = abc_check_equivalence(k_sbox, folder.path(written), true);
        EXPECT_TRUE(abc.is_equivalent()) << written << ": " << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
    }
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
    folder.expect_files_are_those_named({"a.txt", "shared.txt"});
    const ABC_RESULT abc = abc_check_equivalence(k_design, folder.path("shared.blif"), true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
    expect_native_output_still_reads_its_files(folder);
    // A compile that writes only BLIF, its ROMs as logic, stores none.
    const COMMAND_RUN blif_only = folder.fit(
        "--device small.dev --set fsyn_ram_map_use_aggressive_srt=on --test-string 'RAM_MAP()|' -o only.blif", k_sbox);
    ASSERT_EQ(blif_only.status, 0) << blif_only.out;
    EXPECT_EQ(memories_created(blif_only.out), 28) << blif_only.out;
    folder.expect_files_are_those_named({"a.txt", "shared.txt"});
    const ABC_RESULT only = abc_check_equivalence(k_sbox, folder.path("only.blif"), true);
    EXPECT_TRUE(only.is_equivalent()) << abc_verdict_name(only.m_verdict) << "\n" << only.m_output;
}

// A later compile that maps ROMs and then fails (exit 2) stores no memory
// file: the earlier compile's files and outputs stay as they were.
TEST(MorvFitRamMap, AFailedCompileStoresNoMemoryFile)
{
    if (!abc_is_available()) GTEST_SKIP() << "berkeley-abc is missing: the outputs cannot be proved";
    const ROM_FOLDER folder("ram_map_failed_compile");
    map_most_roms(folder);
    const COMMAND_RUN failed = folder.fit(
        "--set fsyn_ram_map_use_aggressive_srt=on --test-string 'RAM_MAP();UTIL(KILL=1)|' -o c.blif", k_design);
    EXPECT_EQ(failed.status, 2) << failed.out;
    EXPECT_EQ(memories_created(failed.out), 32) << failed.out;
    EXPECT_EQ(folder.files_in_db(), 28);
    EXPECT_FALSE(std::filesystem::exists(folder.path("c.blif")));
    expect_native_output_still_reads_its_files(folder);
}

// A native netlist copied, without its memory files, to a folder whose
// files of the same names hold other words (here one word of the file its
// first RAM reads, changed by hand): its RAMs carry their own contents, and
// the compile is refused naming the RAM, the file and the address, also
// when that folder is only the compile's --aux-dir, and also when the
// compile writes only a native netlist, which would name those files.
// Copied to a folder without the files, it is refused naming the file
// tried by the same full path; with the files copied along, a compile
// writing only its native netlist gives one that reads them.
TEST(MorvFitRamMap, ANetlistReadWhereAnotherMappingsFilesBearItsNamesIsRefused)
{
    if (!abc_is_available()) GTEST_SKIP() << "berkeley-abc is missing: the outputs cannot be proved";
    const ROM_FOLDER a("ram_map_copied_from");
    map_most_roms(a);
    const ROM_FOLDER bare("ram_map_copied_bare");
    std::filesystem::copy_file(a.path("a.txt"), bare.path("a_copied.txt"));
    expect_refused_naming(bare, "db/morv_fit.0.rmp.mif: cannot be read");
    std::filesystem::copy(a.path("db"), bare.path("db"));
    const COMMAND_RUN along = bare.fit("--native along.txt", "a_copied.txt");
    ASSERT_EQ(along.status, 0) << along.out;
    const COMMAND_RUN read_back = bare.fit("-o along.blif", "along.txt");
    ASSERT_EQ(read_back.status, 0) << read_back.out;
    const ABC_RESULT abc = abc_check_equivalence(k_sbox, bare.path("along.blif"), true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;

    const ROM_FOLDER b("ram_map_copied_to");
    std::filesystem::copy_file(a.path("a.txt"), b.path("a_copied.txt"));
    std::filesystem::copy(a.path("db"), b.path("db"));
    const std::string file = "db/morv_fit.0.rmp.mif";
    ASSERT_EQ(files_named(a.path("a.txt")).count(file), 1u);
    std::string words = text_of(b.path(file));
    const size_t at = words.find("\n    5  :  ");
    ASSERT_NE(at, std::string::npos) << words;
    char& word = words[at + std::string("\n    5  :  ").size()];
    const char was = word;
    word = was == '0' ? '1' : '0';
    std::ofstream(b.path(file)) << words;

    const std::string named =
        file + ": bit 0 of address 5 is " + word + " in the file but " + was + " in the RAM's own contents";
    expect_refused_naming(b, named);
    const COMMAND_RUN copied = b.fit("-o cp.blif --native cp.txt", "a_copied.txt");
    EXPECT_EQ(copied.status, 1) << copied.out;
    EXPECT_NE(copied.out.find(full_path_in(b, named)), std::string::npos) << copied.out;
    EXPECT_FALSE(std::filesystem::exists(b.path("cp.blif")));
    const COMMAND_RUN aux = a.fit("--aux-dir ../ram_map_copied_to -o cp_aux.blif", "a.txt");
    EXPECT_EQ(aux.status, 1) << aux.out;
    EXPECT_NE(aux.out.find(full_path_in(b, named)), std::string::npos) << aux.out;
    EXPECT_FALSE(std::filesystem::exists(a.path("cp_aux.blif")));
}

// On KESTLIN the run maps 28 ROMs and then restores the netlist it started
// from, which timed better: each "Created memory" line is answered by an
// "Undid memory" line, and no file is stored for a RAM the written netlist
// does not have.
TEST(MorvFitRamMap, ARamTheCompileUndidLeavesNoFile)
{
    if (!abc_is_available()) GTEST_SKIP() << "berkeley-abc is missing: the outputs cannot be proved";
    const ROM_FOLDER folder("ram_map_undone");
    std::ofstream(folder.path("k30.dev")) << "family 34\ngrid 30 30\nram_column 8\ndsp_column 12\n";
    const COMMAND_RUN r = run_command("cd " + folder.path("") + " && " + MORV_FIT_BINARY +
                                      " --family KESTLIN --device k30.dev --set fsyn_ram_map_use_aggressive_srt=on "
                                      "--test-string 'RAM_MAP()|' -o k.blif --native k.txt " +
                                      k_sbox + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(memories_created(r.out), 28) << r.out;
    EXPECT_EQ(lines_with(r.out, "Created memory "), 28) << r.out;
    EXPECT_EQ(lines_with(r.out, "Undid memory "), 28) << r.out;
    EXPECT_EQ(lines_with(r.out, "Logic to memory mapping undid 28 of the 28 memory blocks"), 1) << r.out;
    EXPECT_TRUE(files_named(folder.path("k.txt")).empty());
    folder.expect_files_are_those_named({"k.txt"});
    EXPECT_FALSE(std::filesystem::exists(folder.path("db")));
    const ABC_RESULT abc = abc_check_equivalence(k_sbox, folder.path("k.blif"), true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
    // Writing only BLIF, its RAMs name no file: each is still answered.
    const COMMAND_RUN only = run_command("cd " + folder.path("") + " && " + MORV_FIT_BINARY +
                                         " --family KESTLIN --device k30.dev --set fsyn_ram_map_use_aggressive_srt=on "
                                         "--test-string 'RAM_MAP()|' -o k_only.blif " +
                                         k_sbox + " 2>&1");
    ASSERT_EQ(only.status, 0) << only.out;
    EXPECT_EQ(lines_with(only.out, "Created memory "), 28) << only.out;
    EXPECT_EQ(lines_with(only.out, "Undid memory "), 28) << only.out;
    const ABC_RESULT only_abc = abc_check_equivalence(k_sbox, folder.path("k_only.blif"), true);
    EXPECT_TRUE(only_abc.is_equivalent()) << abc_verdict_name(only_abc.m_verdict) << "\n" << only_abc.m_output;
}

// A folder whose memory files are numbered up to 999999999: the next
// mapping takes ten-digit numbers, and a later one, of the netlist that
// names them, reads them and takes numbers past them.
TEST(MorvFitRamMap, FileNumbersPastNineDigitsAreReadByTheNextMapping)
{
    if (!abc_is_available()) GTEST_SKIP() << "berkeley-abc is missing: the outputs cannot be proved";
    const ROM_FOLDER folder("ram_map_ten_digits");
    std::filesystem::create_directories(folder.path("db"));
    std::ofstream(folder.path("db/morv_fit.999999999.rmp.mif")) << "an earlier compile's\n";
    map_most_roms(folder);
    std::set<std::string> first;
    for (int n = 0; n < 28; ++n) first.insert("db/morv_fit." + std::to_string(1000000000 + n) + ".rmp.mif");
    EXPECT_EQ(files_named(folder.path("a.txt")), first);
    const COMMAND_RUN second = folder.map("b", "a.txt");
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(memories_created(second.out), 4) << second.out;
    EXPECT_EQ(folder.files_in_db(), 33);
    EXPECT_TRUE(folder.mif_files().count("db/morv_fit.1000000031.rmp.mif")) << folder.files_in_db();
    const ABC_RESULT abc = abc_check_equivalence(k_sbox, folder.path("b.blif"), true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

// One number is left below the end of the numbers: the mapping names one
// file, and with one RAM block taken the other 31 ROMs fit and ask for a
// name too; the compile is refused, which its error says once for its run
// (each of its iterations found the numbers gone), with how many it needed
// and how many were left. A compile that writes only BLIF stores no file
// and asks for no number: with none left at all, it maps its ROMs all the
// same and says nothing of numbers.
TEST(MorvFitRamMap, NumbersRunningOutAreSaidOnceWithWhatWasNeededAndLeft)
{
    const ROM_FOLDER folder("ram_map_last_number");
    std::filesystem::create_directories(folder.path("db"));
    std::ofstream(folder.path("db/morv_fit.999999999999999998.rmp.mif")) << "an earlier compile's\n";
    const COMMAND_RUN r = folder.map("a", k_sbox, "--device small.dev");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(lines_with(r.out, "MIF_NUMBERS_RAN_OUT"), 1) << r.out;
    EXPECT_EQ(lines_with(r.out, "it needed 32, with 1 left (N runs up to 999999999999999999"), 1) << r.out;
    EXPECT_EQ(lines_with(r.out, "; 31 of them could not be named, so the compile is refused"), 1) << r.out;
    EXPECT_EQ(folder.files_in_db(), 1);
    EXPECT_FALSE(std::filesystem::exists(folder.path("a.txt")));

    std::ofstream(folder.path("db/morv_fit.999999999999999999.rmp.mif")) << "the last number's\n";
    const std::set<std::string> stored = folder.mif_files();
    const COMMAND_RUN blif_only = folder.fit(
        "--device small.dev --set fsyn_ram_map_use_aggressive_srt=on --test-string 'RAM_MAP()|' -o only.blif", k_sbox);
    ASSERT_EQ(blif_only.status, 0) << blif_only.out;
    EXPECT_EQ(memories_created(blif_only.out), 28) << blif_only.out;
    EXPECT_EQ(lines_with(blif_only.out, "MIF_"), 0) << blif_only.out;
    EXPECT_EQ(folder.mif_files(), stored);
    if (!abc_is_available()) return;
    const ABC_RESULT abc = abc_check_equivalence(k_sbox, folder.path("only.blif"), true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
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
    // No native netlist names a memory file: none is stored, no db/ made.
    EXPECT_FALSE(std::filesystem::exists(dir + "/db"));
    if (!abc_is_available()) return;
    const ABC_RESULT abc = abc_check_equivalence(k_design, dir + "/out.blif", true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

// The same S-boxes on a device of 4 LABs beside 32 RAM blocks: the 160
// LUTs need 8 LABs, so placement fails; the test string's cluster-retry
// part maps each output bit's cone into a RAM block, and the second
// placement succeeds with the 32 wrappers. Without a retry part the
// compile stops at the misfit. The setting asked for where
// the mapping does not run, as the design fits the device or the family
// (MRL) has none, says so in one warning naming where it was given;
// --optimize, which asks for it with the rest, says nothing.
TEST(MorvFitRamMap, TheClusterRetryMapsLogicIntoRamWhenTheDesignDoesNotFit)
{
    const std::string dir = "ram_map_cluster_retry";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/small.txt") << "grid 11 6\n"
                                      << "ram_column 1\nram_column 2\nram_column 3\nram_column 4\n"
                                      << "ram_column 5\nram_column 6\nram_column 7\nram_column 8\n";
    const std::string fit = std::string(MORV_FIT_BINARY) + " --family BRK --device " + dir +
                            "/small.txt --set fsyn_ram_map_use_aggressive_srt=on --aux-dir " + dir + " -o " + dir;
    const COMMAND_RUN plain = run_command(fit + "/out.blif --test-string 'TEST()' " + k_design + " 2>&1");
    EXPECT_EQ(plain.status, 1) << plain.out;
    EXPECT_NE(plain.out.find("8 LABs needed but the device has 4"), std::string::npos) << plain.out;

    const COMMAND_RUN r =
        run_command(fit + "/out.blif --set 663=on --test-string '|RAM_MAP()||' " + k_design + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("8 LABs needed but the device has 4; retrying clustering"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nphysical synthesis ran at CLUSTER_RETRY\n"), std::string::npos) << r.out;
    EXPECT_EQ(memories_created(r.out), 32) << r.out;
    EXPECT_EQ(luts_of_row(r.out, "input"), 160) << r.out;
    EXPECT_EQ(luts_of_row(r.out, "CLUSTER_RETRY"), 32) << r.out;
    EXPECT_EQ(luts_of_row(r.out, "placement"), 32) << r.out;
    EXPECT_EQ(lines_with(r.out, "WHOST_RAM_MAPPING_NOT_RUN"), 0) << r.out;

    std::ofstream(dir + "/ram.settings") << "# logic to RAM\nphysical_synthesis_ram_mapping=on\n";
    const std::string counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
    const std::string why = "physical_synthesis_ram_mapping is on, but logic-to-RAM mapping did not run: ";
    for (const auto& [args, said] :
         {std::pair{"--family BRK --set 663=on " + counter,
                    "--set 663: " + why + "it runs only when the design does not fit the device, and this one fits"},
          std::pair{"--family MRL --settings " + dir + "/ram.settings " + counter,
                    dir + "/ram.settings:2: " + why + "no flow point of a compile on MRL runs it"},
          std::pair{"--family MRL -O " + counter, std::string()}}) {
        const COMMAND_RUN q = run_command(std::string(MORV_FIT_BINARY) + " -q --aux-dir " + dir + " " + args + " 2>&1");
        ASSERT_EQ(q.status, 0) << args << "\n" << q.out;
        EXPECT_EQ(lines_with(q.out, "WHOST_RAM_MAPPING_NOT_RUN"), said.empty() ? 0 : 1) << q.out;
        if (!said.empty()) {
            EXPECT_EQ(lines_with(q.out, said), 1) << q.out;
        }
    }
    if (!abc_is_available()) return;
    const ABC_RESULT abc = abc_check_equivalence(k_design, dir + "/out.blif", true);
    EXPECT_TRUE(abc.is_equivalent()) << abc_verdict_name(abc.m_verdict) << "\n" << abc.m_output;
}

}  // namespace ram_fit_flow_test
