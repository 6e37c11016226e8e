// The memory-initialisation file of a mapped cluster: its exact text, words
// of any width, checked writes that leave nothing behind when they fail,
// the process-wide numbering of the files past every file of the folder and
// the netlist, and the files held until the compile succeeded, each read
// back by the stand-in reader into the columns it was written from.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cmp/cmp_facade.h"
#include "cut/cut_mif_reader.h"
#include "fio/fio.h"
#include "hdb/hdb_action_pt_instance.h"
#include "msg/msg.h"

#include "morv/core/morv_env.h"
#include "morv/rammap/morv_ram_mif.h"
#include "rammap_run.h"

namespace ram_mif_test {

namespace {

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path)
{
    return std::ifstream(path).good();
}

std::vector<MORV_RAM_COLUMN> random_columns(int width, int depth, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<MORV_RAM_COLUMN> columns(static_cast<size_t>(width), MORV_RAM_COLUMN(static_cast<size_t>(depth)));
    for (MORV_RAM_COLUMN& column : columns)
        for (size_t a = 0; a < column.size(); ++a) column[a] = rng() & 1u;
    return columns;
}

void expect_read_back(const std::string& path, const std::vector<MORV_RAM_COLUMN>& columns)
{
    const int width = static_cast<int>(columns.size());
    const int depth = static_cast<int>(columns[0].size());
    const CUT_MIF_CONTENTS c = cut_read_mif_file(path, width, depth);
    for (int k = 0; k < width; ++k) EXPECT_EQ(c.column(k), columns[static_cast<size_t>(k)]) << path << " bit " << k;
}

}  // namespace

// Width 2, depth 2, column 0 holding 0 then 1 and column 1 holding 1 then
// 1: words 2 and 3, in the exact text the RAM atoms load.
TEST(RamMif, WritesTheExactTextReadBack)
{
    const std::vector<MORV_RAM_COLUMN> columns = {{false, true}, {true, true}};
    ASSERT_TRUE(morv_write_mif_file("example.mif", 2, 2, columns));
    EXPECT_EQ(file_text("example.mif"),
              "-- [PROTO] RAM Mapping Generated Memory Initialization File\nWIDTH=2;\nDEPTH=2;\n\n"
              "ADDRESS_RADIX=UNS;\nDATA_RADIX=UNS;\n\nCONTENT BEGIN\n    0  :  2;\n    1  :  3;\nEND;\n");
    EXPECT_EQ(cut_read_mif_file("example.mif", 2, 2).words, (std::vector<uint64_t>{2, 3}));
    EXPECT_FALSE(exists("example.mif.partial"));

    const std::vector<MORV_RAM_COLUMN> zeros(3, MORV_RAM_COLUMN(4, false));
    ASSERT_TRUE(morv_write_mif_file("example.mif", 3, 4, zeros));  // an earlier file is replaced whole
    EXPECT_NE(file_text("example.mif").find("WIDTH=3;\nDEPTH=4;"), std::string::npos);
    EXPECT_NE(file_text("example.mif").find("    3  :  0;\nEND;\n"), std::string::npos);
    expect_read_back("example.mif", zeros);
}

// Words of 64, 65, 100 and 200 bits do not wrap: their decimal text is the
// whole number, and the reader gets every bit back.
TEST(RamMif, WordsWiderThan64BitsKeepEveryBit)
{
    std::vector<MORV_RAM_COLUMN> ones(100, MORV_RAM_COLUMN{true});
    EXPECT_EQ(morv_mif_word(ones, 0), "1267650600228229401496703205375");  // 2^100 - 1
    ones.resize(64);
    EXPECT_EQ(morv_mif_word(ones, 0), "18446744073709551615");
    std::vector<MORV_RAM_COLUMN> top(65, MORV_RAM_COLUMN{false});
    top[64][0] = true;
    EXPECT_EQ(morv_mif_word(top, 0), "18446744073709551616");
    std::vector<MORV_RAM_COLUMN> sparse(100, MORV_RAM_COLUMN{false});
    sparse[0][0] = sparse[30][0] = sparse[99][0] = true;  // 2^99 + 2^30 + 1, groups of nine digits with zeros
    EXPECT_EQ(morv_mif_word(sparse, 0), "633825300114114700749425344513");
    EXPECT_EQ(morv_mif_word(std::vector<MORV_RAM_COLUMN>(100, MORV_RAM_COLUMN{false}), 0), "0");

    for (int width : {1, 63, 64, 65, 100, 200}) {
        const std::vector<MORV_RAM_COLUMN> columns = random_columns(width, 16, static_cast<uint64_t>(width));
        const std::string path = indexed("wide", width) + ".mif";
        ASSERT_TRUE(morv_write_mif_file(path, width, 16, columns)) << width;
        expect_read_back(path, columns);
    }
    // One bit too many for the width is refused.
    std::ofstream("over.mif") << "WIDTH=65;\nDEPTH=1;\nADDRESS_RADIX=UNS;\nDATA_RADIX=UNS;\nCONTENT BEGIN\n"
                                 "0 : 36893488147419103232;\nEND;\n";
    try {
        cut_read_mif_file("over.mif");
        ADD_FAILURE() << "a 66-bit word was read as 65 bits";
    } catch (const CUT_MIF_ERROR& e) {
        EXPECT_NE(std::string(e.what()).find("over.mif:6: word 36893488147419103232 at address 0 does not fit"),
                  std::string::npos)
            << e.what();
    }
}

// A folder that cannot be written and a device that is full both answer
// false, and nothing that could pass for the file is left.
TEST(RamMif, FailedWriteReportsFailureAndLeavesNothing)
{
    const std::vector<MORV_RAM_COLUMN> columns = random_columns(4, 8, 3);
    EXPECT_FALSE(morv_write_mif_file("no_such_folder/x.0.rmp.mif", 4, 8, columns));
    EXPECT_FALSE(exists("no_such_folder/x.0.rmp.mif"));
    // Opened without creating: where the device is missing, no file is made.
    const int full_fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full_fd, 0) << "/dev/full: " << std::strerror(errno);
    std::FILE* full = ::fdopen(full_fd, "w");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(morv_write_mif(full, 4, 8, columns));
    std::fclose(full);
    // A file name that is a folder: the finished text cannot take its place.
    std::filesystem::create_directories("taken.mif");
    EXPECT_FALSE(morv_write_mif_file("taken.mif", 4, 8, columns));
    EXPECT_FALSE(exists("taken.mif.partial"));
}

// Works in a folder of its own, with db/ in it, while it lives.
class IN_SCRATCH_FOLDER
{
public:
    explicit IN_SCRATCH_FOLDER(const std::string& name) : m_home(std::filesystem::current_path()), m_name(name)
    {
        std::filesystem::remove_all(name);
        std::filesystem::create_directories(std::filesystem::path(name) / "db");
        std::filesystem::current_path(name);
        fio_settle_new_files(false);  // what other tests held is not this one's
    }
    ~IN_SCRATCH_FOLDER()
    {
        fio_settle_new_files(false);
        std::filesystem::current_path(m_home);
        std::filesystem::remove_all(m_home / m_name);
    }
    IN_SCRATCH_FOLDER(const IN_SCRATCH_FOLDER&) = delete;
    IN_SCRATCH_FOLDER& operator=(const IN_SCRATCH_FOLDER&) = delete;

private:
    std::filesystem::path m_home;
    std::string m_name;
};

std::string numbered(const std::string& project, long long n)
{
    std::string name("db/");
    return name.append(project).append(".").append(std::to_string(n)).append(".rmp.mif");
}

// One counter for the process, whatever the project: each name takes its
// value, or the floor where that is greater, and moves it on past. Numbers
// of any length are read; past the last one a name can take, none is made.
TEST(RamMif, FileNamesCountAcrossProjects)
{
    const long long first = morv_ram_counter();
    EXPECT_EQ(morv_next_mif_file_name("alpha"), numbered("alpha", first));
    EXPECT_EQ(morv_next_mif_file_name("beta"), numbered("beta", first + 1));
    EXPECT_EQ(morv_next_mif_file_name("beta", first), numbered("beta", first + 2));
    EXPECT_EQ(morv_next_mif_file_name("alpha", first + 10), numbered("alpha", first + 10));
    EXPECT_EQ(morv_ram_counter(), first + 11);
    EXPECT_EQ(morv_next_mif_file_name("alpha", MORV_MIF_NUMBER_END), "");
    EXPECT_EQ(morv_ram_counter(), first + 11) << "a name not made takes no number";

    EXPECT_EQ(morv_mif_file_number("p", "db/p.7.rmp.mif"), 7);
    EXPECT_EQ(morv_mif_file_number("p", "./db//p.7.rmp.mif"), 7);
    EXPECT_EQ(morv_mif_file_number("p", "db/p.12.rmp.mif.tmp.ABC123"), 12);  // a temporary beside the file
    EXPECT_EQ(morv_mif_file_number("p.7", "db/p.7.3.rmp.mif"), 3);
    EXPECT_EQ(morv_mif_file_number("p", "db/p.10.rmp.mif"), 10);
    EXPECT_EQ(morv_mif_file_number("p", "db/p.999999999.rmp.mif"), 999999999);
    EXPECT_EQ(morv_mif_file_number("p", "db/p.1000000000.rmp.mif"), 1000000000);
    EXPECT_EQ(morv_mif_file_number("p", "db/p.00000000000000000000012.rmp.mif"), 12);
    EXPECT_EQ(morv_mif_file_number("p", "db/p.999999999999999999.rmp.mif"), 999999999999999999);
    for (const std::string& at_end :
         std::vector<std::string>{"1000000000000000000", "9223372036854775808", std::string(60, '9')})
        EXPECT_EQ(morv_mif_file_number("p", "db/p." + at_end + ".rmp.mif"), MORV_MIF_NUMBER_END) << at_end;
    for (const char* other : {"db/q.7.rmp.mif", "x/p.7.rmp.mif", "p.7.rmp.mif", "db/p..rmp.mif", "db/p.7.mif",
                              "db/p.x7.rmp.mif", "db/p.12345678901x.rmp.mif", "db/p7.rmp.mif", ""})
        EXPECT_EQ(morv_mif_file_number("p", other), -1) << other;
}

// A new file's number is past every file of the project in db/ (also a
// temporary, and one numbered past nine digits) and every one the netlist
// names, also where that is not on disk; both are looked at once, for the
// utility's first name. Each is registered as a generated source file.
TEST(RamMif, NewFileNamesPassEveryFileOfTheFolderAndTheNetlist)
{
    const IN_SCRATCH_FOLDER folder("ram_mif_names");
    RAMMAP_RUN run(CDB_FAMILY_BRK, [](FIXTURE_NETLIST& f) { f.output("o", f.input("i")); });
    const std::string project = run.api()->get_project_name();
    const long long first = std::max(morv_ram_counter(), 999999990LL);
    std::ofstream(numbered(project, first + 40)) << "an earlier compile's\n";
    std::ofstream(numbered(project, first + 45) + ".tmp.ABC123") << "";
    std::ofstream(numbered("other_" + project, first + 90)) << "another project's\n";
    CDB_ATOM_NODE* ram = run.util()->create_ram_atom(run.output_term("o")->get_my_node()->get_instance_name(),
                                                     numbered(project, first + 60), CDB_RAM_FLAG_SET{1, 2, 8});
    ASSERT_NE(ram, nullptr);
    static_cast<CDB_ATOM_RAM*>(ram)->set_reconfig_info({"./" + numbered(project, first + 60), 1});
    run.api()->node_added(ram, run.output_term("o")->get_my_node(), MORV_MODIFICATION_CREATE, MORV_MODIFICATION_CODE,
                          true, nullptr);

    const std::string name = run.util()->make_mif_file_name();
    EXPECT_EQ(name, numbered(project, first + 61));
    std::ofstream(numbered(project, first + 80)) << "made after the first name\n";
    EXPECT_EQ(run.util()->make_mif_file_name(), numbered(project, first + 62));
    const auto& files = run.api()->get_morv_env()->get_cmp()->get_action_point_instance()->get_source_files();
    ASSERT_GE(files.size(), 2u);
    EXPECT_EQ(files[files.size() - 2]->name, name);
    EXPECT_EQ(files.back()->kind, 12);
}

// A file numbered at the end of the numbers leaves the utility no name:
// it registers nothing, and says so once it is asked, in one error naming
// the project's files, how many names were needed and how many were left.
TEST(RamMif, NumbersThatRanOutAreSaidOnce)
{
    const IN_SCRATCH_FOLDER folder("ram_mif_ran_out");
    RAMMAP_RUN run(CDB_FAMILY_BRK, [](FIXTURE_NETLIST& f) { f.output("o", f.input("i")); });
    const std::string project = run.api()->get_project_name();
    std::ofstream("db/" + project + ".1000000000000000000.rmp.mif") << "a name past the last number\n";
    const auto& files = run.api()->get_morv_env()->get_cmp()->get_action_point_instance()->get_source_files();
    const size_t registered = files.size();
    const long long counter = morv_ram_counter();
    msg_clear_posted_messages();
    EXPECT_FALSE(run.util()->say_mif_numbers_ran_out());
    EXPECT_EQ(run.util()->make_mif_file_name(), "");
    EXPECT_EQ(run.util()->make_mif_file_name(), "");
    EXPECT_EQ(files.size(), registered);
    EXPECT_EQ(morv_ram_counter(), counter);
    const auto said = [] {
        std::vector<std::string> texts;
        for (const MSG_POSTED_MESSAGE& m : msg_posted_messages())
            if (m.id == "EMORV_FSYN_LOGIC_TO_MEMORY_MAPPING_MIF_NUMBERS_RAN_OUT") texts.push_back(m.text);
        return texts;
    };
    EXPECT_TRUE(said().empty());
    EXPECT_TRUE(run.util()->say_mif_numbers_ran_out());
    ASSERT_EQ(said().size(), 1u);
    EXPECT_NE(said()[0].find("files db/" + project + ".N.rmp.mif: it needed 2, with 0 left"), std::string::npos)
        << said()[0];
    EXPECT_NE(said()[0].find("N runs up to 999999999999999999"), std::string::npos) << said()[0];
    EXPECT_NE(said()[0].find("2 of them could not be named, so the compile is refused"), std::string::npos)
        << said()[0];
}

// A held file is read back as it will be stored, and is stored only when
// the compile succeeded, never over a file that is there: a name taken
// meanwhile fails the whole store, and takes the files it stored with it.
TEST(RamMif, HeldFilesAreStoredOnlyForACompileThatSucceeded)
{
    const IN_SCRATCH_FOLDER folder("ram_mif_held");
    const std::vector<MORV_RAM_COLUMN> columns = {{false, true}, {true, true}};
    ASSERT_TRUE(morv_hold_mif_file("db/h.0.rmp.mif", 2, 2, columns));
    EXPECT_FALSE(exists("db/h.0.rmp.mif"));
    EXPECT_EQ(cut_read_mif_file("db/h.0.rmp.mif", 2, 2).words, (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(fio_settle_new_files(false), "");
    EXPECT_FALSE(exists("db/h.0.rmp.mif"));
    EXPECT_EQ(fio_held_new_file("db/h.0.rmp.mif"), nullptr);

    ASSERT_TRUE(morv_hold_mif_file("db/h.0.rmp.mif", 2, 2, columns));
    EXPECT_EQ(fio_settle_new_files(true), "");
    EXPECT_EQ(file_text("db/h.0.rmp.mif"),
              "-- [PROTO] RAM Mapping Generated Memory Initialization File\nWIDTH=2;\nDEPTH=2;\n\n"
              "ADDRESS_RADIX=UNS;\nDATA_RADIX=UNS;\n\nCONTENT BEGIN\n    0  :  2;\n    1  :  3;\nEND;\n");
    EXPECT_EQ(fio_held_new_file("db/h.0.rmp.mif"), nullptr);

    ASSERT_TRUE(morv_hold_mif_file("db/h.3.rmp.mif", 2, 2, columns));
    ASSERT_TRUE(morv_hold_mif_file("db/h.4.rmp.mif", 2, 2, columns));
    std::ofstream("db/h.4.rmp.mif") << "made meanwhile\n";
    const std::string error = fio_settle_new_files(true);
    EXPECT_NE(error.find("h.4.rmp.mif': a file of that name was made while the compile ran"), std::string::npos)
        << error;
    EXPECT_EQ(file_text("db/h.4.rmp.mif"), "made meanwhile\n");
    EXPECT_FALSE(exists("db/h.3.rmp.mif"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("db"), {}), 2) << "no temporary is left";

    EXPECT_FALSE(morv_hold_mif_file("no_such_folder/h.5.rmp.mif", 2, 2, columns));
    EXPECT_EQ(fio_held_new_file("no_such_folder/h.5.rmp.mif"), nullptr);
}

}  // namespace ram_mif_test
