// Settings from a file or the command line: a setting id nothing reads, a
// switch no reader knows and a value its reader cannot take are refused
// with the line they came from, since every reader would otherwise fall back
// to its default without a word. What is accepted is read as written.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cdb/cdb_atom_netlist.h"
#include "cdb/cdb_native_format.h"
#include "cfg/cfg.h"
#include "hdb/hdb_instance_name.h"
#include "hdb/hdb_options.h"
#include "host_env.h"
#include "host_settings.h"
#include "io/blif_reader.h"
#include "msg/msg.h"

namespace host_settings_test {

namespace {

using morv_host::HOST_DESIGN;
using morv_host::HOST_ENV;
using morv_host::HOST_INPUT_ERROR;
using morv_host::HOST_SETTINGS;

// The error of adding KEY=VALUE, "" when it is taken.
std::string fault_of(const std::string& key, const std::string& value)
{
    HOST_SETTINGS s;
    try {
        s.add(key, value, "--set " + key);
    } catch (const HOST_INPUT_ERROR& e) {
        EXPECT_FALSE(s.has_option(566));
        return e.what();
    }
    return "";
}

std::string fault_of_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
    HOST_SETTINGS s;
    try {
        s.load_file(path);
    } catch (const HOST_INPUT_ERROR& e) {
        return e.what();
    }
    return "";
}

TEST(HostSettingValues, ProjectSettingsTakeOnlyValuesOfTheirKind)
{
    // The placer seed is a whole number (an explicit -1 included).
    EXPECT_EQ(fault_of("566", "7"), "");
    EXPECT_EQ(fault_of("566", " -1 "), "");
    EXPECT_EQ(fault_of("566", "abc"), "--set 566: setting 566 takes a whole number, found 'abc'");
    EXPECT_EQ(fault_of("566", "7.5"), "--set 566: setting 566 takes a whole number, found '7.5'");
    EXPECT_EQ(fault_of("566", "99999999999"), "--set 566: setting 566 takes a whole number, found '99999999999'");
    // Optimisation settings are on or off.
    for (const char* value : {"on", "OFF", "true", "0"}) EXPECT_EQ(fault_of("662", value), "") << value;
    EXPECT_EQ(fault_of("662", "maybe"), "--set 662: setting 662 takes on or off, found 'maybe'");
    EXPECT_EQ(fault_of("660", ""), "--set 660: setting 660 takes on or off, found ''");
    // The effort is one of its three values.
    for (const char* value : {"81", "65", "152"}) EXPECT_EQ(fault_of("696", value), "") << value;
    for (const char* value : {"foo", "0", "80", "fast"})
        EXPECT_EQ(fault_of("696", value),
                  "--set 696: setting 696 takes 81 (fast), 65 (normal) or 152 (extra), found '" + std::string(value) +
                      "'");
    // Texts are taken as they are.
    EXPECT_EQ(fault_of("634", "RTM(NP=1)"), "");
    EXPECT_EQ(fault_of("479", ""), "");
    // An id nothing reads would be dropped without a word.
    for (const char* id : {"123", "0", "567", "99999999999"})
        EXPECT_EQ(fault_of(id, "1"), "--set " + std::string(id) + ": no project setting has the id '" + id + "'");
}

TEST(HostSettingValues, SwitchesMustBeKnownAndTakeTheirKindOfValue)
{
    EXPECT_EQ(fault_of("fsyn_use_drc", "off"), "");
    EXPECT_EQ(fault_of("tdc_clock_period_ps.clk", "2500"), "");
    EXPECT_EQ(fault_of("fsyn_overuse_ratio", "0.9"), "");
    EXPECT_EQ(fault_of("fsyn_no_such_switch", "on"),
              "--set fsyn_no_such_switch: unknown switch 'fsyn_no_such_switch' (is it misspelt?)");
    // A misspelt assignment key is no switch either.
    EXPECT_EQ(fault_of("dont_tuoch", "n1"), "--set dont_tuoch: unknown switch 'dont_tuoch' (is it misspelt?)");
    EXPECT_EQ(fault_of("fsyn_use_drc", "yes"),
              "--set fsyn_use_drc: switch 'fsyn_use_drc' takes on or off (or true/false, 1/0), found 'yes'");
    EXPECT_EQ(fault_of("tdc_clock_period_ps", "-5"),
              "--set tdc_clock_period_ps: switch 'tdc_clock_period_ps' takes a whole number from 1 to 1000000000, "
              "found '-5'");
    EXPECT_EQ(fault_of("tdc_clock_period_ps", "5000x"),
              "--set tdc_clock_period_ps: switch 'tdc_clock_period_ps' takes a whole number from 1 to 1000000000, "
              "found '5000x'");
}

TEST(HostSettingValues, FileErrorsNameFileAndLine)
{
    EXPECT_EQ(fault_of_file("unknown.txt", "# settings\nfsyn_use_drc=on\n\nfsyn_no_such_switch=on\n"),
              "unknown.txt:4: unknown switch 'fsyn_no_such_switch' (is it misspelt?)");
    EXPECT_EQ(fault_of_file("seed.txt", "566 = abc\r\n"), "seed.txt:1: setting 566 takes a whole number, found 'abc'");
    EXPECT_EQ(fault_of_file("effort.txt", "662=on\r696=foo\r"),
              "effort.txt:2: setting 696 takes 81 (fast), 65 (normal) or 152 (extra), found 'foo'");
    EXPECT_EQ(fault_of_file("period.txt", "tdc_clock_period_ps=5000x\n"),
              "period.txt:1: switch 'tdc_clock_period_ps' takes a whole number from 1 to 1000000000, found '5000x'");
    using namespace std::string_literals;
    EXPECT_EQ(fault_of_file("nul.txt", "566=1\n662=o\0n\n"s),
              "nul.txt: cannot read the settings file: NUL byte in line 2 (is this a text file?)");
}

// Every accepted value reads as what was written, whatever default its
// reader has.
TEST(HostSettingValues, AcceptedValuesAreReadAsWritten)
{
    cfg_clear_all();
    std::ofstream("good.txt") << "566=-1\n662=true\n696=152\n634=RTM(NP=1)\nfsyn_use_drc=0\n"
                                 "tdc_clock_period_ps.clk=2500\nfsyn_overuse_ratio=0.5\n";
    HOST_SETTINGS s;
    s.load_file("good.txt");
    HDB_OPTION_SET options;
    s.apply_options_and_switches(options);
    EXPECT_EQ(HDB_INT_OPTION::get_int_option(&options, 566), std::optional<int>(-1));
    EXPECT_EQ(HDB_BOOL_OPTION::get_bool_option(&options, 662), std::optional<bool>(true));
    EXPECT_EQ(HDB_ENUM_OPTION::get_enum_option(&options, 696), std::optional<int>(152));
    EXPECT_EQ(HDB_STRING_OPTION::get_string_option(&options, 634), std::optional<std::string>("RTM(NP=1)"));
    EXPECT_FALSE(cfg_is_on("fsyn_use_drc", true));
    EXPECT_EQ(cfg_get_int_value("tdc_clock_period_ps.clk", 1), 2500);
    EXPECT_STREQ(cfg_get_value("fsyn_overuse_ratio"), "0.5");
    cfg_clear_all();
}

// The counter's locks as a file gives them: the error of applying them, ""
// when they are taken; `lock` gets the rectangle the atom `of` ends with.
std::string lock_fault(int family, const std::string& text, const char* of, std::vector<int>& lock)
{
    std::ofstream("locks.txt", std::ios::binary) << text;
    BLIF_READER reader(family);
    reader.set_pack_registers(true);  // as the compile reads a design
    HOST_DESIGN design(family, reader.read_file(std::string(MORV_SOURCE_DIR) + "/designs/counter.blif"));
    HOST_ENV env(design);
    HOST_SETTINGS s;
    try {
        s.load_file("locks.txt");
        s.apply_assignments(env);
    } catch (const HOST_INPUT_ERROR& e) {
        return e.what();
    }
    for (const CDB_ATOM_NODE* n : *design.netlist())
        if (n->get_instance_name() != nullptr && n->get_instance_name()->get_short_hpath() == of) {
            const CDB_ATOM_ASSIGNMENTS& a = n->get_assignments();
            lock = {a.locked_x1, a.locked_y1, a.locked_x2, a.locked_y2};
        }
    return "";
}

// An atom has one rectangle: a second, different one would be dropped
// unsaid, or on UVO (where the LUT n0 and the register r0 are one logic
// cell as read) leave the LUT outside its own. The same rectangle again is
// one lock; a lock of another atom is its own.
TEST(HostSettingValues, AnAtomLockedToTwoRectanglesIsRefusedNamingBothLines)
{
    std::vector<int> lock;
    EXPECT_EQ(
        lock_fault(CDB_FAMILY_BRK, "locked_region=n0 5 5 5 5\n# again\nlocked_region=n0 20 20 20 20\n", "n0", lock),
        "locks.txt:3: locked_region of 'n0' is given again with another rectangle, (20, 20) - (20, 20) after "
        "(5, 5) - (5, 5) on locks.txt:1 ('n0'): an atom is locked to one rectangle");
    EXPECT_EQ(lock_fault(CDB_FAMILY_UVO, "locked_region=n0 5 5 5 5\nlocked_region=r0 20 20 20 20\n", "n0", lock),
              "locks.txt:2: locked_region of 'r0' is given again with another rectangle, (20, 20) - (20, 20) after "
              "(5, 5) - (5, 5) on locks.txt:1 ('n0', the same atom): an atom is locked to one rectangle");
    lock.clear();
    EXPECT_EQ(lock_fault(CDB_FAMILY_UVO, "locked_region=n0 5 5 6 6\nlocked_region=r0 5 5 6 6\n", "n0", lock), "");
    EXPECT_EQ(lock, (std::vector<int>{5, 5, 6, 6}));
    lock.clear();
    EXPECT_EQ(lock_fault(CDB_FAMILY_BRK,
                         "locked_region=n0 5 5 6 6\nlocked_region=n1 7 7 7 7\nlocked_region=n0 5 5 6 6\n", "n0", lock),
              "");
    EXPECT_EQ(lock, (std::vector<int>{5, 5, 6, 6}));
}

// Pins a and b, LUT x (a AND b) whose output is named zz, LUT zz (NOT x)
// whose output is y, and the output pin q~output reading y; `edit` turns
// one line into others. Node lines: 10, 12, 14 (x), 19 (zz), 23 (the pin).
std::string two_luts(const std::string& line = "", const std::string& replacement = "")
{
    std::string text = "morv-atom-netlist 1\nfamily 6\nroot \"top\"\n"
                       "name 0 2 \"a\"\nname 1 2 \"b\"\nname 2 2 \"x\"\nname 3 2 \"zz\"\nname 4 2 \"y\"\n"
                       "name 5 2 \"q~output\"\n"
                       "node 1 6 251 0\n  out 0 2 0 0 0\nnode 2 6 251 1\n  out 0 2 0 1 1\n"
                       "node 3 6 0 2\n  mask 6 8888888888888888\n  in 0 11 0 0 1 -1\n  in 1 12 0 0 1 -1\n"
                       "  out 0 8 0 2 3\n"
                       "node 4 6 0 3\n  mask 6 5555555555555555\n  in 0 11 0 0 1 -1\n  out 0 8 0 3 4\n"
                       "node 5 6 251 5\n  in 0 18 0 0 1 -1\n  out 0 4000 0 5 5\n"
                       "fanout 1 0 : 3.0\nfanout 2 0 : 3.1\nfanout 3 0 : 4.0\nfanout 4 0 : 5.0\nend\n";
    if (!line.empty()) {
        const size_t at = text.find(line + "\n");
        EXPECT_NE(at, std::string::npos) << line;
        if (at != std::string::npos) text.replace(at, line.size(), replacement);
    }
    return text;
}

// The settings applied to a native netlist: the error, "" when they are
// taken; `applied` gets each atom's keeps and lock ("4: must_keep dont_touch
// 5 5 6 6"), `warnings` the texts of the warnings naming another atom.
std::string native_fault(const std::string& netlist, const std::string& settings, std::string& applied,
                         std::string& warnings)
{
    std::ofstream("n.txt", std::ios::binary) << netlist;
    std::ofstream("s.txt", std::ios::binary) << settings;
    morv_host::HOST_NETLIST_LOCKS lines;
    lines.file = "n.txt";
    std::string error;
    std::unique_ptr<CDB_ATOM_NETLIST> read(
        cdb_read_native_netlist_file("n.txt", nullptr, &error, nullptr, &lines.node_lines));
    if (!read) return "netlist: " + error;
    HOST_DESIGN design(CDB_FAMILY_BRK, std::move(read));
    HOST_ENV env(design);
    HOST_SETTINGS s;
    msg_clear_posted_messages();
    try {
        s.load_file("s.txt");
        s.apply_assignments(env, lines);
    } catch (const HOST_INPUT_ERROR& e) {
        return e.what();
    }
    applied.clear();
    for (const CDB_ATOM_NODE* n : *design.netlist()) {
        const CDB_ATOM_ASSIGNMENTS& a = n->get_assignments();
        if (a.is_default()) continue;
        applied +=
            std::to_string(n->get_id()) + ":" + (a.must_keep ? " must_keep" : "") + (a.dont_touch ? " dont_touch" : "");
        if (a.locked_x1 >= 0)
            for (int c : {a.locked_x1, a.locked_y1, a.locked_x2, a.locked_y2}) applied += " " + std::to_string(c);
        applied += "\n";
    }
    warnings.clear();
    for (const MSG_POSTED_MESSAGE& m : msg_posted_messages())
        if (m.id == "WHOST_SETTING_NAMES_OWN_ATOM") warnings += m.text + "\n";
    return "";
}

// A word that is one atom's own name and another atom's output name names
// the atom whose own name it is, wherever the two stand in the file, and a
// warning names the other with the word that names it. A word that is the
// own name of two atoms (a pin and the cell of its name, which the reader
// takes), or the output name of two atoms and no atom's own name, is
// refused naming both atoms, their node lines and the words that name
// each alone. Words that name one atom act as they did.
TEST(HostSettingValues, AWordNamingTwoAtomsIsNeverReadByTheOrderOfTheFile)
{
    std::string applied, warnings;
    const std::string keeps = "must_keep=zz\ndont_touch=zz\nlocked_region=zz 5 5 6 6\n";
    EXPECT_EQ(native_fault(two_luts(), keeps, applied, warnings), "");
    EXPECT_EQ(applied, "4: must_keep dont_touch 5 5 6 6\n");
    std::string warned;
    for (int line = 1; line <= 3; ++line)
        warned += "s.txt:" + std::to_string(line) + ": " +
                  (line == 1   ? "must_keep"
                   : line == 2 ? "dont_touch"
                               : "locked_region") +
                  " 'zz' names atom 4 'zz' (a combinational cell) on n.txt:19, whose own name it is, not atom 3 'x' "
                  "(a combinational cell) on n.txt:14, an output of which bears it: name that atom 'x'\n";
    EXPECT_EQ(warnings, warned);
    // The other atom by its own name; the net y names its atom alone.
    EXPECT_EQ(native_fault(two_luts(), "must_keep=x\nlocked_region=y 5 5 5 5\n", applied, warnings), "");
    EXPECT_EQ(applied, "3: must_keep\n4: 5 5 5 5\n");
    EXPECT_EQ(warnings, "");
    // The output pin named as the LUT that drives it: its pad's name names
    // it alone, and nothing names the LUT alone.
    const std::string pin = two_luts("node 5 6 251 5", "node 5 6 251 3");
    for (const char* key : {"must_keep=zz", "dont_touch=zz", "locked_region=zz 0 1 0 2"})
        EXPECT_EQ(native_fault(pin, key, applied, warnings),
                  "s.txt:1: " + std::string(key).substr(0, std::string(key).find('=')) +
                      " 'zz' is the name of two atoms, atom 4 'zz' (a combinational cell) on n.txt:19 and atom 5 'zz' "
                      "(a pin) on n.txt:23: 'y' names atom 4 alone, 'q~output' names atom 5 alone");
    EXPECT_EQ(native_fault(pin, "must_keep=q~output\nmust_keep=y\n", applied, warnings), "");
    EXPECT_EQ(applied, "4: must_keep\n5: must_keep\n");
    // Two outputs of one name and no atom of it; then one atom with no word
    // of its own.
    const std::string nets = two_luts("node 4 6 0 3\n  mask 6 5555555555555555\n  in 0 11 0 0 1 -1\n  out 0 8 0 3 4",
                                      "name 6 2 \"w\"\nnode 4 6 0 6\n  mask 6 5555555555555555\n"
                                      "  in 0 11 0 0 1 -1\n  out 0 8 0 3 3");
    EXPECT_EQ(native_fault(nets, "dont_touch=zz\n", applied, warnings),
              "s.txt:1: dont_touch 'zz' is the name of outputs of two atoms, atom 3 'x' (a combinational cell) on "
              "n.txt:14 and atom 4 'w' (a combinational cell) on n.txt:20: 'x' names atom 3 alone, 'w' names atom 4 "
              "alone");
    EXPECT_EQ(native_fault(two_luts("node 5 6 251 5\n  in 0 18 0 0 1 -1\n  out 0 4000 0 5 5",
                                    "node 5 6 251 3\n  in 0 18 0 0 1 -1\n  out 0 4000 0 5 4"),
                           "must_keep=zz", applied, warnings),
              "s.txt:1: must_keep 'zz' is the name of two atoms, atom 4 'zz' (a combinational cell) on n.txt:19 and "
              "atom 5 'zz' (a pin) on n.txt:23: give atom 4 and atom 5 a name no other atom bears in the netlist");
}

}  // namespace

}  // namespace host_settings_test
