// Placement regions through a whole compile: locked atoms are placed inside
// their rectangles, the component's chip and cluster maps follow the host's
// clustering and placement, and the post-clustering flow lays the clusters
// onto the chip map.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "abc_equiv.h"
#include "cycle_sim.h"
#include "atom_assignments.h"
#include "cdb/cdb_atom_netlist.h"
#include "cdb/cdb_native_format.h"
#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "flow_fit.h"
#include "hdb/hdb_instance_name.h"
#include "host_compile.h"
#include "host_env.h"
#include "host_fitter.h"
#include "test_build.h"
#include "io/blif_reader.h"
#include "locked_region_cases.h"
#include "morv/core/morv_api.h"
#include "morv/core/morv_expert.h"
#include "morv/core/morv_setting_ids.h"
#include "morv/netlist/morv_chip_map.h"
#include "morv/netlist/morv_cluster_map.h"
#include "morv_test_util.h"
#include "msg/msg.h"
#include "test_files.h"

namespace flow_regions_test {

using namespace morv_host;

namespace {

const std::string k_frisc = std::string(MORV_BENCH_DIR) + "/mcnc_k4/frisc.blif";

// Registers (named after their outputs) and LUTs of frisc.
const char* const k_locked[][5] = {
    {"ndout", "3", "3", "6", "6"},         {"ppeakb_12_12_", "3", "3", "6", "6"}, {"[4244]", "3", "3", "6", "6"},
    {"ppeakb_1_1_", "10", "2", "12", "4"}, {"[4259]", "10", "2", "12", "4"},      {"ppeaka_6_6_", "5", "5", "5", "5"},
    {"[4274]", "20", "1", "20", "30"},
};

void write_regions_file(const std::string& path)
{
    std::ofstream out(path);
    for (const auto& line : k_locked)
        out << "locked_region=" << line[0] << " " << line[1] << " " << line[2] << " " << line[3] << " " << line[4]
            << "\n";
    out << "kardel_region=[4295] 5\nkardel_region=[4310] 5\nkardel_region=ppeakb_12_12_ 5\n";
    out << "floating_region=5 4\n";
}

std::unique_ptr<CDB_ATOM_NETLIST> read_native(const std::string& path)
{
    std::string error;
    std::unique_ptr<CDB_ATOM_NETLIST> netlist(cdb_read_native_netlist_file(path, nullptr, &error));
    EXPECT_NE(netlist, nullptr) << error;
    return netlist;
}

// The line number of the first line of a file that starts with `start`, 0
// for none.
int line_starting(const std::string& path, const std::string& start)
{
    std::ifstream in(path);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.rfind(start, 0) == 0) return number;
    }
    return 0;
}

// The atoms of a native netlist locked to a rectangle, each checked to lie in it.
int count_locked_inside(const std::string& path)
{
    std::unique_ptr<CDB_ATOM_NETLIST> placed = read_native(path);
    if (placed == nullptr) return -1;
    int locked = 0;
    for (CDB_ATOM_NODE* node : *placed) {
        const CDB_ATOM_ASSIGNMENTS& a = node->get_assignments();
        if (a.locked_x1 < 0) continue;
        ++locked;
        EXPECT_GE(node->get_lab_x(), a.locked_x1) << path << " " << node->get_id();
        EXPECT_LE(node->get_lab_x(), a.locked_x2) << path << " " << node->get_id();
        EXPECT_GE(node->get_lab_y(), a.locked_y1) << path << " " << node->get_id();
        EXPECT_LE(node->get_lab_y(), a.locked_y2) << path << " " << node->get_id();
    }
    return locked;
}

TEST(FlowRegions, LockedAtomsArePlacedInsideTheirRectanglesAndTheOutputStaysEquivalent)
{
    write_regions_file("regions.txt");
    std::string log;
    const int status = fit({"-q", "--family", "OBRAN", "--settings", "regions.txt", "--test-string", "TEST()|TEST()",
                            "-o", "frisc_regions.blif", "--native", "frisc_regions.native", k_frisc},
                           &log);
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(count_locked_inside("frisc_regions.native"), static_cast<int>(std::size(k_locked)));
    if (!abc_is_available()) return;
    ABC_RESULT r = abc_check_equivalence(k_frisc, "frisc_regions.blif", true);
    EXPECT_TRUE(r.is_equivalent()) << abc_verdict_name(r.m_verdict) << "\n" << r.m_output;
}

// The counter with atoms locked to one rectangle, compiled with a test
// string (or -O), on the family's device or on one whose LABs hold fewer
// elements.
struct COUNTER_LOCK
{
    const char* family;
    int lab_capacity;    // 0: the family's own; else on ZEPLA's grid
    const char* region;  // "X1 Y1 X2 Y2"
    int kinds;           // 1: the registers r0..r7; 2: and their data LUTs n0..n7; 3: and the carries c0..c7
    const char* flows;   // "-O" or a test string
    int status;
    int released;  // WHOST_LOCK_RELEASED warnings
    int locked;    // at least so many atoms locked (each checked to lie inside)
};

void check_counter_lock(const COUNTER_LOCK& c)
{
    SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.lab_capacity) + " (" + c.region + ") " + c.flows);
    const std::string counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
    std::ofstream out("counter_lock.txt");
    for (int r = 0; r < 8; ++r)
        for (const char* kind : {"r", "n", "c"}) {
            if (kind[0] == 'n' && c.kinds < 2) break;
            if (kind[0] == 'c' && c.kinds < 3) break;
            out << "locked_region=" << kind << r << " " << c.region << "\n";
        }
    out.close();
    std::vector<std::string> args = {"-q", "--family",          c.family,   "--settings",         "counter_lock.txt",
                                     "-o", "counter_lock.blif", "--native", "counter_lock.native"};
    if (c.lab_capacity > 0) {
        std::ofstream("counter_lock.dev")
            << "family " << DEV_FAMILY_ZEPLA << "\nlab_capacity " << c.lab_capacity << "\n";
        args.insert(args.end(), {"--device", "counter_lock.dev"});
    }
    if (std::string(c.flows) == "-O") args.push_back("-O");
    else args.insert(args.end(), {"--test-string", c.flows});
    args.push_back(counter);
    std::filesystem::remove("counter_lock.native");
    std::string log;
    ASSERT_EQ(fit(args, &log), c.status) << log;
    EXPECT_EQ(count_posted("WHOST_LOCK_RELEASED"), c.released) << log;
    if (c.status != 0) {
        EXPECT_NE(log.find("has room for 1 of the 2 blocks"), std::string::npos) << log;
        return;
    }
    EXPECT_GE(count_locked_inside("counter_lock.native"), c.locked);
    if (!abc_is_available()) return;
    const ABC_RESULT r = abc_check_equivalence(counter, "counter_lock.blif", true);
    EXPECT_TRUE(r.is_equivalent()) << abc_verdict_name(r.m_verdict) << "\n" << r.m_output;
}

// Registers that retiming makes from locked ones keep the lock, before
// placement (the early flow) and after it (LATE), and lie inside with the
// others: packed apart from the rest of the design when the rectangle's
// atoms crowd its LABs (ZEPLA), placed in the rectangle's LAB with room
// rather than next to a full one, and never moved out to make room.
TEST(FlowRegions, RegistersRetimingMakesFromLockedOnesKeepTheirRegion)
{
    const COUNTER_LOCK cases[] = {
        {"BRK", 0, "10 10 10 10", 1, "RTM()|", 0, 0, 9},    {"BRK", 0, "10 10 10 10", 1, "|RTM()", 0, 0, 9},
        {"ZEPLA", 0, "10 10 10 10", 2, "RTM()|", 0, 0, 17}, {"ZEPLA", 4, "10 10 11 11", 2, "|RTM()", 0, 0, 17},
        {"ZEPLA", 8, "10 10 10 11", 2, "-O", 0, 0, 16},
    };
    for (const COUNTER_LOCK& c : cases) check_counter_lock(c);
}

// What physical synthesis makes from locked atoms and finds no room for in
// their rectangle gives the lock up and goes outside, with one warning:
// registers retiming adds to a full LAB before placement (UVO) and after
// it (a two-LAB rectangle the user's atoms fill). The user's own atoms keep
// theirs: a rectangle too small for them fails as without the flow.
TEST(FlowRegions, WhatPhysicalSynthesisMakesBeyondARegionsRoomIsPlacedOutsideIt)
{
    const COUNTER_LOCK cases[] = {
        {"UVO", 0, "10 10 10 10", 2, "RTM()|", 0, 1, 8},
        {"ZEPLA", 4, "10 10 10 11", 2, "|RTM()", 0, 1, 16},
        {"UVO", 0, "10 10 10 10", 3, "RTM()|", 1, 0, 0},
    };
    for (const COUNTER_LOCK& c : cases) check_counter_lock(c);
}

// The names of the atoms of a native netlist locked to a rectangle, each
// checked to lie in it.
std::set<std::string> locked_names(const std::string& path)
{
    std::set<std::string> names;
    std::unique_ptr<CDB_ATOM_NETLIST> placed = read_native(path);
    if (placed == nullptr || count_locked_inside(path) < 0) return names;
    for (CDB_ATOM_NODE* node : *placed)
        if (node->get_assignments().locked_x1 >= 0 && node->get_instance_name() != nullptr)
            names.insert(node->get_instance_name()->get_short_hpath());
    return names;
}

// c0 (en), n0 and c1 (r0 & c0) of the counter locked to one LAB. The
// sweeper merges c0 into its readers and c1 into n1, its one reader: n1
// takes c1's lock; optimised, c0 goes to n0 and c1 alone, both locked.
// After RWR it goes to n2 as well, the one reader not locked there, which
// takes the rectangle, n0 holding it already: nothing was given up. Late
// resynthesis of the optimised compile computes c0 and c1 again in LUTs it
// builds that carry no rectangle, and the warning names both. With
// c0 locked to a LAB of its own, n0 carries the lock of another rectangle,
// and the warning names c0, on the line of the algorithm that moved its
// logic; c1's logic reaches n2 then, through a copy of c2 that took it.
// After placement n1, which the locked LAB took into the room its locked
// atoms leave, lies inside and takes c1's lock.
TEST(FlowRegions, LutsThatTakeALockedLutsLogicTakeItsLockOrAWarningNamesIt)
{
    const std::string counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
    const std::string shared = "locked_region=c0 10 10 10 10\nlocked_region=n0 10 10 10 10\n"
                               "locked_region=c1 10 10 10 10\n";
    struct CASE
    {
        std::vector<std::string> flows;
        std::set<std::string> locked;
        const char* given_up;  // the atoms the warning names; null: no warning
        std::string locks;
        bool several = false;  // it names more than one
    };
    const CASE cases[] = {
        {{}, {"c0", "n0", "c1"}, nullptr, shared},
        {{"-O"},
         {"n0", "n1"},
         "\n  LATE combinational resynthesis using boolean division (RESYN): 'c1', 'c0'",
         shared,
         true},
        {{"--test-string", "RWR()|"}, {"n0", "n1", "n2"}, nullptr, shared},
        {{"--test-string", "|RWR()"}, {"n0", "n1", "n2"}, nullptr, shared},
        {{"--test-string", "RWR()|"},
         {"n0", "n1", "n2"},
         "\n  FIT_EARLY local logic rewiring (RWR): 'c0'",
         "locked_region=c0 11 11 11 11\nlocked_region=n0 10 10 10 10\nlocked_region=c1 10 10 10 10\n"},
    };
    for (const CASE& c : cases) {
        std::ofstream("luts_lock.txt") << c.locks;
        std::vector<std::string> args = {"-q",       "--settings",       "luts_lock.txt", "-o", "luts_lock.blif",
                                         "--native", "luts_lock.native", counter};
        args.insert(args.begin(), c.flows.begin(), c.flows.end());
        std::string log;
        ASSERT_EQ(fit(args, &log), 0) << log;
        const std::string flows = c.flows.empty() ? "plain" : c.flows.back();
        EXPECT_EQ(locked_names("luts_lock.native"), c.locked) << flows;
        std::string warnings;
        for (const MSG_POSTED_MESSAGE& m : msg_posted_messages())
            if (m.id == "WHOST_LOCK_GIVEN_UP") warnings += m.text + "\n";
        const std::string what = c.several ? "the locks of 2 atoms were given up: physical synthesis moved their "
                                             "logic into atoms that carry neither their regions nor one inside them"
                                           : "the lock of 1 atom was given up: physical synthesis moved its logic "
                                             "into atoms that carry neither its region nor one inside it";
        EXPECT_EQ(warnings,
                  c.given_up == nullptr
                      ? ""
                      : what +
                            ", or removed it. To keep a lock, "
                            "keep its atom (`dont_touch=<atom>` leaves it as it is, where its region says; "
                            "`must_keep=<atom>` keeps it, locked, under its name), or leave out the algorithm "
                            "that moved its logic (`--test-string`, or the switch that enables it). By where "
                            "the lock went:" +
                            std::string(c.given_up) + "\n")
            << flows;
        if (!abc_is_available()) continue;
        const ABC_RESULT r = abc_check_equivalence(counter, "luts_lock.blif", true);
        EXPECT_TRUE(r.is_equivalent()) << flows << ": " << abc_verdict_name(r.m_verdict) << "\n" << r.m_output;
    }
}

std::map<std::string, std::string> regions_by_name(const std::string& path);

// The readers of each atom of a netlist by name: a locked atom's logic, if
// it goes anywhere, goes to them or, through atoms gone too, to theirs.
std::map<std::string, std::set<std::string>> readers_by_name(const CDB_ATOM_NETLIST& netlist)
{
    std::map<std::string, std::set<std::string>> readers;
    for (CDB_ATOM_NODE* node : netlist)
        for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
            const CDB_ATOM_OTERM* source = (*it)->get_source();
            if (source == nullptr || node->get_instance_name() == nullptr) continue;
            const HDB_INSTANCE_NAME* driver = source->get_my_node()->get_instance_name();
            if (driver != nullptr)
                readers[driver->get_short_hpath()].insert(node->get_instance_name()->get_short_hpath());
        }
    return readers;
}

// A locked atom an algorithm removes takes its lock with it: to the atoms
// that take its logic, which read it in the design (through atoms the run
// removed as well) or are new, each inside the rectangle; or one warning
// names it. Resynthesis merges n_n4259 and nn2977gat into the root of their
// cone, BDD synthesis nn586gat; retiming finds the register n_n3430 feeds
// unneeded, so its logic goes nowhere and the warning says so. Resynthesis
// of another root may compute the logic again outside as well: the warning
// names it then, though a taker carries the lock.
TEST(FlowRegions, ALockedAtomAnAlgorithmRemovesTakesItsLockWithIt)
{
    struct CASE
    {
        const char* design;
        const char* family;
        const char* atom;
        int rect[4];
        std::vector<std::string> flows;
    };
    const std::string tseng = std::string(MORV_BENCH_DIR) + "/mcnc_k4/tseng.blif";
    const std::string s5378 = std::string(MORV_BENCH_DIR) + "/iscas89_k6/s5378.blif";
    const CASE cases[] = {
        {"tseng", "BRK", "n_n4259", {36, 48, 36, 48}, {"--test-string", "RESYN()|"}},
        {"tseng", "BRK", "n_n3430", {32, 42, 32, 42}, {"--test-string", "RTM()|"}},
        {"tseng", "BRK", "n_n3430", {32, 42, 32, 42}, {"--test-string", "|RTM()"}},
        {"s5378", "MRL", "nn2977gat", {2, 4, 4, 6}, {"--test-string", "RESYN()|"}},
        {"s5378", "MRL", "nn2977gat", {2, 4, 4, 6}, {"-O"}},
        {"s5378", "MRL", "nn586gat", {19, 10, 19, 10}, {"--test-string", "BDD_SYN()|"}},
    };
    for (const CASE& c : cases) {
        // The sanitizer build keeps one run of each kind of removal.
        const bool again = c.flows[0] == "-O" || c.flows.back() == "|RTM()" ||
                           (std::string(c.design) == "tseng" && c.flows.back() == "RESYN()|");
        if (k_small_designs_only && again) continue;
        const std::string design = std::string(c.design) == "tseng" ? tseng : s5378;
        const std::string flows = std::string(c.atom) + " " + c.flows.back();
        SCOPED_TRACE(flows);
        std::ofstream("removed_lock.txt") << "locked_region=" << c.atom << " " << c.rect[0] << " " << c.rect[1] << " "
                                          << c.rect[2] << " " << c.rect[3] << "\n";
        std::vector<std::string> args = {"-q", "--family",     c.family,   "--settings",     "removed_lock.txt",
                                         "-o", "removed.blif", "--native", "removed.native", design};
        args.insert(args.begin(), c.flows.begin(), c.flows.end());
        std::string log;
        ASSERT_EQ(fit(args, &log), 0) << log;
        std::string warnings;
        for (const MSG_POSTED_MESSAGE& m : msg_posted_messages())
            if (m.id == "WHOST_LOCK_GIVEN_UP") warnings += m.text;
        const bool given_up = warnings.find(std::string("'") + c.atom + "'") != std::string::npos;

        BLIF_READER reader(c.family);
        const std::unique_ptr<CDB_ATOM_NETLIST> input = reader.read_file(design);
        const std::map<std::string, std::set<std::string>> readers = readers_by_name(*input);
        std::set<std::string> designs_atoms;
        for (CDB_ATOM_NODE* n : *input)
            if (n->get_instance_name() != nullptr) designs_atoms.insert(n->get_instance_name()->get_short_hpath());
        const std::map<std::string, std::string> regions = regions_by_name("removed.native");
        ASSERT_EQ(regions.count(c.atom), 0u) << "the case needs the atom removed";
        // The atoms that read it in the design, through the atoms removed too.
        std::set<std::string> reached, walk = {c.atom};
        while (!walk.empty()) {
            const std::string at = *walk.begin();
            walk.erase(walk.begin());
            auto it = readers.find(at);
            if (it == readers.end()) continue;
            for (const std::string& r : it->second)
                if (reached.insert(r).second && regions.count(r) == 0) walk.insert(r);
        }
        std::ostringstream rect;
        rect << c.rect[0] << " " << c.rect[1] << " " << c.rect[2] << " " << c.rect[3];
        int takers = 0;
        for (const auto& [name, region] : regions) {
            if (region != rect.str()) continue;
            ++takers;
            EXPECT_TRUE(reached.count(name) != 0 || designs_atoms.count(name) == 0) << name << " took the lock unread";
        }
        EXPECT_TRUE(takers > 0 || given_up) << "carried by " << takers << " atoms; warnings: " << warnings << "\n"
                                            << log;
        EXPECT_LE(count_posted("WHOST_LOCK_GIVEN_UP"), 1);
        if (!abc_is_available()) continue;
        const ABC_RESULT r = abc_check_equivalence(design, "removed.blif", true);
        EXPECT_TRUE(r.is_equivalent()) << abc_verdict_name(r.m_verdict) << "\n" << r.m_output;
    }
}

// The regions of a native netlist's atoms by name; each locked atom is
// checked to lie in its own.
std::map<std::string, std::string> regions_by_name(const std::string& path)
{
    std::map<std::string, std::string> regions;
    std::unique_ptr<CDB_ATOM_NETLIST> placed = read_native(path);
    if (placed == nullptr || count_locked_inside(path) < 0) return regions;
    for (CDB_ATOM_NODE* node : *placed) {
        const CDB_ATOM_ASSIGNMENTS& a = node->get_assignments();
        if (node->get_instance_name() == nullptr) continue;
        std::ostringstream region;
        if (a.locked_x1 >= 0) region << a.locked_x1 << " " << a.locked_y1 << " " << a.locked_x2 << " " << a.locked_y2;
        regions[node->get_instance_name()->get_short_hpath()] = region.str();
    }
    return regions;
}

// The atoms a warning names, in the order it names them.
std::vector<std::string> names_in(const std::string& id)
{
    std::vector<std::string> names;
    for (const MSG_POSTED_MESSAGE& m : msg_posted_messages()) {
        if (m.id != id) continue;
        for (size_t open = m.text.find('\''); open != std::string::npos;) {
            const size_t close = m.text.find('\'', open + 1);
            names.push_back(m.text.substr(open + 1, close - open - 1));
            open = m.text.find('\'', close + 1);
        }
    }
    return names;
}

std::vector<std::string> names_given_up()
{
    return names_in("WHOST_LOCK_GIVEN_UP");
}

using RECT = std::array<int, 4>;

// The rectangle of each atom a settings text's locked_region lines name.
std::map<std::string, RECT> locks_of_settings(const std::string& text)
{
    std::map<std::string, RECT> locks;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("locked_region=", 0) != 0) continue;
        std::istringstream words(line.substr(line.find('=') + 1));
        std::string atom;
        RECT rect;
        words >> atom >> rect[0] >> rect[1] >> rect[2] >> rect[3];
        locks[atom] = rect;
    }
    return locks;
}

// The warning names atoms of the settings' lines, each once and whole; an
// atom the user locked that it does not name has its rectangle, or one
// inside it, held by an atom of the output (itself, or one holding its
// logic), for its logic lies somewhere unless some of it went nowhere; or
// an atom made from it (by its name) lies inside its rectangle without a
// lock, released where it holds the logic inside still.
void expect_unnamed_locks_carried(const std::string& settings, const std::string& native,
                                  const std::vector<std::string>& named)
{
    const std::map<std::string, RECT> user = locks_of_settings(settings);
    const std::set<std::string> once(named.begin(), named.end());
    EXPECT_EQ(once.size(), named.size()) << "an atom named twice";
    for (const std::string& atom : named) EXPECT_EQ(user.count(atom), 1u) << "'" << atom << "' is in no settings line";
    std::vector<RECT> held;
    std::vector<std::pair<std::string, RECT>> unlocked;
    const std::unique_ptr<CDB_ATOM_NETLIST> output = read_native(native);
    ASSERT_NE(output, nullptr);
    for (const CDB_ATOM_NODE* n : *output) {
        const CDB_ATOM_ASSIGNMENTS& a = n->get_assignments();
        if (a.locked_x1 >= 0) held.push_back({a.locked_x1, a.locked_y1, a.locked_x2, a.locked_y2});
        else if (n->get_instance_name() != nullptr)
            unlocked.emplace_back(n->get_instance_name()->get_short_hpath(),
                                  RECT{n->get_lab_x(), n->get_lab_y(), n->get_lab_x(), n->get_lab_y()});
    }
    const auto inside = [](const RECT& lock, const RECT& rect) {
        return lock[0] >= rect[0] && lock[1] >= rect[1] && lock[2] <= rect[2] && lock[3] <= rect[3];
    };
    for (const auto& [atom, rect] : user) {
        const bool carried =
            std::any_of(held.begin(), held.end(), [&](const RECT& lock) { return inside(lock, rect); }) ||
            std::any_of(unlocked.begin(), unlocked.end(), [&](const auto& at) {
                const std::string& name = at.first;
                const bool made = name.rfind(atom, 0) == 0 && name.size() > atom.size() &&
                                  (name[atom.size()] == '~' || name.compare(atom.size(), 8, "_NEW_REG") == 0);
                return made && inside(at.second, rect);
            });
        EXPECT_TRUE(carried || once.count(atom) != 0) << "the lock of '" << atom << "' went unsaid";
    }
}

// The counter with the nets c0 and r6 renamed to 64 Ls and _c0, _r6.
std::string write_long_named_counter(const std::string& path)
{
    std::ifstream in(std::string(MORV_SOURCE_DIR) + "/designs/counter.blif");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string longer = std::string(64, 'L');
    std::ofstream(path) << std::regex_replace(text, std::regex("\\b(c0|r6)\\b"), longer + "_$1");
    return path;
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A lock whose logic goes where its rectangle cannot follow is given up in
// the name of the atom the user locked, not of what was made from it: a
// register the logic-to-memory mapping takes into a memory block of a
// rectangle with no memory site, which the block never takes (one reaching
// a memory column takes the block in, and nothing is given up); a copy that
// duplication makes and the sweeper merges into a LUT locked to a rectangle
// that is not inside the copy's (one inside it holds the logic there:
// nothing is given up); registers retiming makes from locked ones that the
// placer finds no room for in a one-LAB rectangle, which it releases, with
// the LUT copies that took n5's and n6's logic: q6's lands outside its LAB
// and q6 is named; q5's lands in its LAB after all and names nothing. Registers
// retiming makes from a locked one, and the cells UVO puts them in, carry
// its lock, so that their own removal gives nothing up while another
// carries it (r6 of the counter, whatever its name); dsp_mac_uvo's cells
// locked to their plain LABs: c2_2 ... lose theirs into the DSP block,
// outside, the rq0 registers go into cells locked to LABs their own do not
// meet, and so do registers pushed across c2_4 ... and retimed again; the names are whole however long (c0, merged into its reader,
// goes). What the placer releases is said by the user's atoms, every step
// and every rectangle; the cells that took registers of n5, n6 and n7 and
// went out hold their logic outside. An atom kept as it is (dont_touch) or
// under its name (must_keep) keeps its lock. Resynthesis of ss5 computes
// a5 and a4 again from a4's inputs, a4 staying for ss4 until ss4's own
// resynthesis takes it in: a4's logic lies in ss5, locked to another LAB.
TEST(FlowRegions, ALockThatCannotFollowItsLogicIsGivenUpInTheNameOfTheAtomTheUserLocked)
{
    const std::string counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
    const std::string datapath = std::string(MORV_SOURCE_DIR) + "/designs/two_edge_datapath.blif";
    const std::string dsp = std::string(MORV_SOURCE_DIR) + "/designs/dsp_mac_uvo.txt";
    std::vector<std::string> args = {"-q",       "--family",         "TEV",  "-O", "-o", "counter_o.blif",
                                     "--native", "counter_o.native", counter};
    std::string log;
    ASSERT_EQ(fit(args, &log), 0) << log;
    ASSERT_EQ(fit({"-q", "--family", "UVO", "-o", "dsp_plain.blif", dsp}, &log), 0) << log;
    std::string crowded;
    for (const char* atom : {"n0", "n1", "c2", "n2", "n3", "c4", "n4", "n5", "c6", "n6", "n7", "q0",
                             "q1", "q2", "q3", "q7", "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"})
        crowded += std::string("locked_region=") + atom + " 37 1 37 2\n";
    crowded += "locked_region=q5 37 2 37 2\nlocked_region=q6 37 2 37 2\n";
    const std::string longer = std::string(64, 'L');
    const std::string long_named = write_long_named_counter("long_named.blif");
    const std::string dsp_labs = file_text(std::string(MORV_SOURCE_DIR) + "/designs/dsp_mac_uvo_labs.settings");
    std::ofstream("uvo_two.dev") << "family " << DEV_FAMILY_UVO << "\nlab_capacity 2\n";
    struct CASE
    {
        const char* family;
        std::string design;
        std::string locks;
        std::vector<std::string> flows;
        std::vector<std::string> given_up;
        const char* carrier;              // the atom made that carries the lock, if any
        bool released;                    // the placer found no room for atoms made
        std::string proved_against = {};  // the design's BLIF, when not the counter
        std::string released_text = {};
    };
    const std::vector<std::string> ram_map = {"--set", "fsyn_ram_map_use_aggressive_srt=on", "--test-string",
                                              "RAM_MAP()|"};
    const CASE cases[] = {
        {"KESTLIN", counter, "locked_region=q3 70 7 70 7\n", ram_map, {"q3"}, nullptr, false},
        {"KESTLIN", counter, "locked_region=q4 56 6 70 6\n", ram_map, {}, "q4_FSYN_RAM|q4_RAM", false},
        {"ZEPLA",
         counter,
         "locked_region=c7 20 1 21 1\nlocked_region=n7 21 1 21 2\n",
         {"--test-string", "|REP()"},
         {"c7"},
         nullptr,
         false},
        {"ZEPLA",
         counter,
         "locked_region=c7 20 1 21 1\nlocked_region=n7 21 1 21 1\n",
         {"--test-string", "|REP()"},
         {},
         nullptr,
         false},
        {"TEV", "counter_o.native", crowded, {"--test-string", "RTM()|"}, {"q6"}, nullptr, true},
        {"BRK", counter, "locked_region=r6 57 81 59 82\n", {"-O"}, {}, nullptr, false},
        {"BRK",
         datapath,
         "locked_region=a4 22 1 22 1\nlocked_region=ss4 22 1 22 1\nlocked_region=a5 21 1 21 1\n"
         "locked_region=ss5 21 1 21 1\n",
         {"--test-string", "RESYN()|"},
         {"a4"},
         nullptr,
         false,
         datapath},
        {"BRK", counter, "locked_region=r6 57 81 59 82\n", {"--test-string", "RTM()|"}, {}, nullptr, false},
        {"BRK",
         long_named,
         "locked_region=" + longer + "_c0 57 81 59 82\nlocked_region=" + longer + "_r6 57 81 59 82\n",
         {"--test-string", "RTM()|"},
         {longer + "_c0"},
         nullptr,
         false,
         long_named},
        {"UVO",
         dsp,
         dsp_labs,
         {"-O"},
         {"rq0_3", "rq0_2", "rq0_1", "rq0_8", "rq0_9", "rq0_10", "rq0_0", "c2_2", "c2_3", "c2_8", "c2_9", "c2_10",
          "c2_7", "rq0_7", "c2_4", "rq0_4", "rq0_6", "c2_5", "rq0_5"},
         nullptr,
         false,
         "dsp_plain.blif"},
        {"UVO",
         dsp,
         dsp_labs + "dont_touch=c2_2\nmust_keep=c2_8\n",
         {"-O"},
         {"c2_3", "c2_9", "c2_10"},
         nullptr,
         false,
         "dsp_plain.blif"},
        {"UVO",
         counter,
         "locked_region=r4 10 10 10 10\nlocked_region=n4 10 10 10 10\nlocked_region=r5 10 10 10 10\n"
         "locked_region=n5 10 10 10 10\nlocked_region=r6 31 30 31 30\nlocked_region=n6 31 30 31 30\n"
         "locked_region=r7 31 30 31 30\nlocked_region=n7 31 30 31 30\n",
         {"--device", "uvo_two.dev", "--test-string", "RTM()|"},
         {"n5", "n6", "n7"},
         nullptr,
         true,
         {},
         "6 atoms physical synthesis made from locked atoms have no room in the locked regions they took over, and "
         "are placed outside them. A larger region holds them; `dont_touch=<atom>` on the atoms they were made "
         "from, or leaving out the algorithm that made them, makes none. By step and region, with the locked atoms "
         "they were made from:\n  packing, (10, 10) - (10, 10): 2 atoms, 'n5'\n  packing, (31, 30) - (31, 30): 4 "
         "atoms, 'n6', 'n5', 'n7'"},
        // A register's name finds its cell: the warnings say the word the
        // user wrote, not the cell's own name.
        {"UVO",
         counter,
         "locked_region=r4 10 10 10 10\nlocked_region=r5 10 10 10 10\nlocked_region=r6 31 30 31 30\n"
         "locked_region=r7 31 30 31 30\n",
         {"--device", "uvo_two.dev", "--test-string", "RTM()|"},
         {"r5", "r6", "r7"},
         nullptr,
         true,
         {},
         "6 atoms physical synthesis made from locked atoms have no room in the locked regions they took over, and "
         "are placed outside them. A larger region holds them; `dont_touch=<atom>` on the atoms they were made "
         "from, or leaving out the algorithm that made them, makes none. By step and region, with the locked atoms "
         "they were made from:\n  packing, (10, 10) - (10, 10): 2 atoms, 'r5'\n  packing, (31, 30) - (31, 30): 4 "
         "atoms, 'r6', 'r5', 'r7'"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.flows.back() + " " + c.locks.substr(0, 40));
        std::ofstream("followed.txt") << c.locks;
        args = {"-q", "--family",      c.family,   "--settings",      "followed.txt",
                "-o", "followed.blif", "--native", "followed.native", c.design};
        args.insert(args.begin(), c.flows.begin(), c.flows.end());
        ASSERT_EQ(fit(args, &log), 0) << log;
        EXPECT_EQ(names_given_up(), c.given_up) << log;
        EXPECT_LE(count_posted("WHOST_LOCK_GIVEN_UP"), 1) << log;
        EXPECT_EQ(count_posted("WHOST_LOCK_RELEASED"), c.released ? 1 : 0) << log;
        if (!c.released_text.empty())
            for (const MSG_POSTED_MESSAGE& m : msg_posted_messages())
                if (m.id == "WHOST_LOCK_RELEASED") {
                    EXPECT_EQ(m.text, c.released_text);
                }
        expect_unnamed_locks_carried(c.locks, "followed.native", names_given_up());
        const std::map<std::string, std::string> regions = regions_by_name("followed.native");
        if (c.carrier != nullptr) {
            EXPECT_EQ(regions.at(c.carrier), c.locks.substr(c.locks.find(' ') + 1, 9));
        }
        if (!abc_is_available()) continue;
        const ABC_RESULT r =
            abc_check_equivalence(c.proved_against.empty() ? counter : c.proved_against, "followed.blif", true);
        EXPECT_TRUE(r.is_equivalent()) << abc_verdict_name(r.m_verdict) << "\n" << r.m_output;
    }
}

// UVO puts a register retiming moves into the cell of the LUT it follows
// or leads to. A cell the user locked keeps the user's rectangle: the
// register goes there only when that rectangle lies inside the register's
// own, and into a register cell of its own otherwise. c4's rectangle
// overlaps the registers' (-O packed their registers into c4, which took
// their rectangle); among the rectangles of the second case c7's went to
// the one of n7 and c4's to that of c3. An atom the sweeper merged into
// its readers is gone: an atom the user did not lock took its rectangle, or
// the warning names it.
TEST(FlowRegions, ACellTheUserLockedKeepsItsRectangleWhenItTakesARetimedRegister)
{
    const std::string counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
    const char* const cases[] = {
        "c4 0 20 1 22\nn4 0 19 2 22\nn5 0 19 2 22\nn6 0 19 2 22\nn7 0 19 2 22\n",
        "c4 0 20 1 22\nq1 1 20 1 20\nq2 1 20 1 20\nq3 1 20 1 20\nq7 1 20 1 20\nq4 1 20 2 21\nc3 1 19 2 23\n"
        "n7 1 22 2 22\nc7 1 20 2 20\nq6 1 20 2 22\nc6 0 19 2 19\nq0 1 21 2 23\n",
    };
    for (const char* lines : cases) {
        SCOPED_TRACE(lines);
        std::map<std::string, std::string> wanted;
        std::ofstream settings("uvo_cell_lock.txt");
        std::istringstream in(lines);
        for (std::string line; std::getline(in, line);) {
            const size_t space = line.find(' ');
            wanted[line.substr(0, space)] = line.substr(space + 1);
            settings << "locked_region=" << line << "\n";
        }
        settings.close();
        std::string log;
        ASSERT_EQ(fit({"-q", "-O", "--family", "UVO", "--settings", "uvo_cell_lock.txt", "-o", "uvo_cell_lock.blif",
                       "--native", "uvo_cell_lock.native", counter},
                      &log),
                  0)
            << log;
        const std::map<std::string, std::string> regions = regions_by_name("uvo_cell_lock.native");
        for (const auto& [name, region] : wanted) {
            const auto found = regions.find(name);
            if (found != regions.end()) {
                EXPECT_EQ(found->second, region) << name;
            } else {
                std::string warning;
                for (const MSG_POSTED_MESSAGE& m : msg_posted_messages())
                    if (m.id == "WHOST_LOCK_GIVEN_UP") warning += m.text;
                const bool taken = std::any_of(regions.begin(), regions.end(), [&](const auto& atom) {
                    return wanted.count(atom.first) == 0 && atom.second == region;
                });
                EXPECT_TRUE(taken || warning.find("'" + name + "'") != std::string::npos) << name << " is gone unsaid\n"
                                                                                          << log;
            }
        }
        if (lines == cases[0]) {
            EXPECT_EQ(regions.count("c4"), 1u);
        }
        EXPECT_LE(count_posted("WHOST_LOCK_GIVEN_UP"), 1);
        EXPECT_LE(count_posted("WHOST_LOCK_RELEASED"), 1);
        if (!abc_is_available()) continue;
        const ABC_RESULT r = abc_check_equivalence(counter, "uvo_cell_lock.blif", true);
        EXPECT_TRUE(r.is_equivalent()) << abc_verdict_name(r.m_verdict) << "\n" << r.m_output;
    }
}

// A short region's message begins with the line (of the settings file or
// native netlist `file`) that locks the user's atom it names: that line's
// text and the atom.
std::pair<std::string, std::string> line_and_atom_said(const std::string& log, const std::string& file)
{
    const std::regex said(file + ":([0-9]+): the locked region [-(), 0-9]+ has room for [0-9]+ of the [0-9]+ "
                                 "blocks locked to it \\(among them the one of '([^']+)'\\)");
    std::smatch m;
    if (!std::regex_search(log, m, said)) return {"", log};
    std::ifstream in(file);
    std::string line;
    for (int number = std::stoi(m[1].str()); number > 0 && std::getline(in, line);) --number;
    return {line, m[2].str()};
}

// The atoms each line of the lock warning names, by the step of the
// compile the line gives.
std::map<std::string, std::vector<std::string>> given_up_by_step()
{
    std::map<std::string, std::vector<std::string>> steps;
    for (const MSG_POSTED_MESSAGE& m : msg_posted_messages()) {
        if (m.id != "WHOST_LOCK_GIVEN_UP") continue;
        std::istringstream in(m.text);
        std::string line, step;
        std::getline(in, line);
        while (std::getline(in, line)) {
            if (line.rfind("    ", 0) != 0) step = line.substr(2, line.find(": '") - 2);
            for (size_t open = line.find('\''); open != std::string::npos;) {
                const size_t close = line.find('\'', open + 1);
                steps[step].push_back(line.substr(open + 1, close - open - 1));
                open = line.find('\'', close + 1);
            }
        }
    }
    return steps;
}

// What physical synthesis made from an atom the user locked (a register
// retiming made from it, however many times, a copy of it) lies inside the
// atom's rectangle, locked inside it or released where it lies inside it,
// or the warning names the atom; an atom of the design the user did not
// lock carries a rectangle only inside that of an atom it read in the
// design, whose logic it may have taken (on UVO a cell may also take the
// register of a cell it drives, which retiming pushes into it).
void expect_made_atoms_inside_or_named(const std::string& settings, const std::string& design, const char* family,
                                       const std::string& native, const std::vector<std::string>& named)
{
    const std::map<std::string, RECT> user = locks_of_settings(settings);
    const std::set<std::string> said(named.begin(), named.end());
    BLIF_READER reader(family);
    const std::unique_ptr<CDB_ATOM_NETLIST> input = reader.read_file(design);
    ASSERT_NE(input, nullptr);
    const std::map<std::string, std::set<std::string>> readers = readers_by_name(*input);
    std::set<std::string> designs_atoms;
    for (const CDB_ATOM_NODE* n : *input)
        if (n->get_instance_name() != nullptr) designs_atoms.insert(n->get_instance_name()->get_short_hpath());
    const std::unique_ptr<CDB_ATOM_NETLIST> output = read_native(native);
    ASSERT_NE(output, nullptr);
    const auto inside = [](const RECT& r, const RECT& of) {
        return r[0] >= of[0] && r[1] >= of[1] && r[2] <= of[2] && r[3] <= of[3];
    };
    for (const CDB_ATOM_NODE* n : *output) {
        if (n->get_instance_name() == nullptr) continue;
        const std::string name = n->get_instance_name()->get_short_hpath();
        const CDB_ATOM_ASSIGNMENTS& a = n->get_assignments();
        const RECT lock{a.locked_x1, a.locked_y1, a.locked_x2, a.locked_y2};
        const RECT at{n->get_lab_x(), n->get_lab_y(), n->get_lab_x(), n->get_lab_y()};
        const size_t made = std::min(name.find("_NEW_REG"), name.find("~dup"));
        const auto origin = made == std::string::npos ? user.end() : user.find(name.substr(0, made));
        if (origin != user.end()) {
            EXPECT_TRUE(inside(a.locked_x1 >= 0 ? lock : at, origin->second) || said.count(origin->first) != 0)
                << name << ", made from '" << origin->first << "', lies outside its rectangle unsaid";
        }
        if (a.locked_x1 < 0 || user.count(name) != 0 || designs_atoms.count(name) == 0 || std::string(family) == "UVO")
            continue;
        const bool read_one = std::any_of(user.begin(), user.end(), [&](const auto& atom) {
            const auto read = readers.find(atom.first);
            return read != readers.end() && read->second.count(name) != 0 && inside(lock, atom.second);
        });
        EXPECT_TRUE(read_one) << name << " took a lock of an atom it never read";
    }
}

// locked_region lines for the text's lines "ATOM X1 Y1 X2 Y2".
std::string locked_region_lines(const std::string& text)
{
    std::string lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines += "locked_region=" + line + "\n";
    return lines;
}

// The lines of ATOMS X1 Y1 X2 Y2 for each atom of the list.
std::string atoms_locked_to(const std::vector<std::string>& atoms, const char* rect)
{
    std::string text;
    for (const std::string& atom : atoms) text += atom + " " + rect + "\n";
    return text;
}

// A register retiming makes from locked atoms (pushed across a locked cell,
// retimed again) carries where their rectangles meet, also after placement,
// and an atom that neither took a locked atom's logic nor was made from it
// takes no lock: s1423's ng62 (64, 15) - (70, 24) goes by skew-driven
// retiming into registers pushed across [236] (63, 16) - (70, 25), which
// carry (64, 16) - (70, 24), and ng427, which drives ng62, takes none, -O
// alike. The warning names a locked atom exactly when some of its logic
// lies outside its rectangle, on the line of the step that took it out:
// not the counter's registers r4 to r7, which retiming keeps in the two
// LABs they are locked to with the LUTs of their LABs; but c5, merged into a LUT of a larger rectangle (RESYN),
// and r4, whose register (pushed
// across q4) packing finds no room for in where their rectangles meet and
// places inside q4's larger one (q4 unnamed), with the counter's atoms in
// nested rectangles; c5 of two_edge_datapath, merged by retiming into n5
// of a larger rectangle; and tseng's atoms, each locked to its plain LAB,
// whose logic retiming takes out, on either engine (n_n3475 among them on
// the first).
TEST(FlowRegions, WhatIsMadeFromLockedAtomsCarriesWhereTheirRectanglesMeetOrTheyAreNamed)
{
    const std::string counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
    const std::string two_edge = std::string(MORV_SOURCE_DIR) + "/designs/two_edge_datapath.blif";
    const std::string s1423 = std::string(MORV_BENCH_DIR) + "/iscas89_k6/s1423.blif";
    const std::string tseng = std::string(MORV_BENCH_DIR) + "/mcnc_k4/tseng.blif";
    std::ofstream("four.dev") << "family " << DEV_FAMILY_BRENNOCK << "\nlab_capacity 4\n";
    const std::string s1423_locks = "locked_region=ng62 64 15 70 24\nlocked_region=[236] 63 16 70 25\n";
    const std::string nested = locked_region_lines(
        atoms_locked_to({"c2", "c3", "c4", "c5", "n1", "n2", "n3", "n4", "r4", "r5", "r6", "r7"}, "80 27 81 27") +
        atoms_locked_to(
            {"c0", "c1", "c6", "c7", "n0", "n5", "n6", "n7", "q0", "q1", "q2", "q7", "r0", "r1", "r2", "r3"},
            "80 26 82 27") +
        atoms_locked_to({"q3", "q4", "q5", "q6"}, "71 26 82 27"));
    const std::string two_edge_locks = locked_region_lines(
        atoms_locked_to({"c3", "n3", "c4", "n4", "c5", "fs2", "k3", "fs3", "k4", "fs4"}, "20 37 20 38") +
        atoms_locked_to({"n5", "k5", "fs5", "x5", "ss4", "a5", "ss5", "q5", "p5", "e5"}, "19 37 20 38") +
        atoms_locked_to({"x2", "x3", "x4", "ss3", "a4", "q3", "p2", "p3", "e2", "e3"}, "20 38 20 38"));
    // tseng's atoms each locked to the LAB its plain compile put it in.
    std::string own_labs;
    if (!k_small_designs_only) {
        std::string log;
        ASSERT_EQ(fit({"-q", "--family", "BRK", "--native", "tseng_plain.native", tseng}, &log), 0) << log;
        const std::unique_ptr<CDB_ATOM_NETLIST> plain = read_native("tseng_plain.native");
        ASSERT_NE(plain, nullptr);
        for (const auto& [atom, lab] : locked_region_cases_detail::placed_atoms(*plain))
            own_labs += "locked_region=" + atom + " " + std::to_string(lab.first) + " " + std::to_string(lab.second) +
                        " " + std::to_string(lab.first) + " " + std::to_string(lab.second) + "\n";
    }
    struct CASE
    {
        const char* family;
        std::string design;
        std::string locks;
        std::vector<std::string> flows;
        std::map<std::string, std::vector<std::string>> named;  // by step; under "*": more steps may name others
        bool small = true;
    };
    const std::string engine2 = "fsyn_enable_new_retiming=on";
    const CASE cases[] = {
        {"KESTLIN", s1423, s1423_locks, {"--test-string", "RTM(SKEW_RTM=1)|"}, {}},
        {"KESTLIN", s1423, s1423_locks, {"-O"}, {}},
        {"BRK",
         counter,
         locked_region_lines(atoms_locked_to({"n1", "c2", "n2", "c3", "r4", "r5", "r6", "r7"}, "81 27 81 28")),
         {"--device", "four.dev", "--test-string", "|RTM()"},
         {}},
        {"BRK",
         counter,
         nested,
         {"--device", "four.dev", "-O"},
         {{"FIT_EARLY combinational resynthesis using boolean division (RESYN)", {"c5"}},
          {"packing, no room in the region", {"r4"}}}},
        {"UVO", two_edge, two_edge_locks, {"--test-string", "RTM(NP=3:SRT=0.05:NI=8:HCI=2)|"}, {{"*", {"c5"}}}},
        {"BRK", tseng, own_labs, {"--test-string", "RTM()|"}, {{"*", {}}}, false},
        {"BRK", tseng, own_labs, {"--set", engine2, "--test-string", "RTM()|"}, {{"*", {}}}, false},
    };
    for (const CASE& c : cases) {
        if (k_small_designs_only && !c.small) continue;
        const std::string what = c.design.substr(c.design.rfind('/') + 1) + " " + c.flows.back();
        SCOPED_TRACE(std::string(c.family) + " " + what + (c.flows[0] == "--set" ? " (second engine)" : ""));
        std::ofstream("made.txt") << c.locks;
        std::vector<std::string> args = {"-q", "--family",  c.family,   "--settings",  "made.txt",
                                         "-o", "made.blif", "--native", "made.native", c.design};
        args.insert(args.begin(), c.flows.begin(), c.flows.end());
        std::string log;
        ASSERT_EQ(fit(args, &log), 0) << log;
        EXPECT_LE(count_posted("WHOST_LOCK_GIVEN_UP"), 1) << log;
        std::map<std::string, std::vector<std::string>> steps = given_up_by_step();
        // Under "*" the names some step gives, whichever.
        const std::vector<std::string> every = names_given_up();
        for (const auto& [step, names] : c.named) {
            EXPECT_TRUE(step == "*" || steps[step] == names) << step << "\n" << log;
            for (const std::string& name : step == "*" ? names : std::vector<std::string>{})
                EXPECT_NE(std::find(every.begin(), every.end(), name), every.end()) << name << "\n" << log;
        }
        if (c.named.count("*") == 0) {
            std::vector<std::string> all, named = names_given_up();
            for (const auto& [step, names] : c.named) all.insert(all.end(), names.begin(), names.end());
            std::sort(all.begin(), all.end());
            std::sort(named.begin(), named.end());
            EXPECT_EQ(named, all) << log;
        }
        expect_made_atoms_inside_or_named(c.locks, c.design, c.family, "made.native", names_given_up());
        expect_unnamed_locks_carried(c.locks, "made.native", names_given_up());
        const std::map<std::string, std::string> regions = regions_by_name("made.native");
        if (c.design == s1423) {
            EXPECT_EQ(regions.at("ng427"), "");
        }
        if (c.design == s1423 && c.flows[0] != "-O") {
            EXPECT_TRUE(std::any_of(regions.begin(), regions.end(), [](const auto& at) {
                return at.first.rfind("ng62_NEW_REG", 0) == 0 && at.second == "64 16 70 24";
            })) << log;
        }
        if (c.design == tseng && c.flows[0] != "--set") {
            const std::vector<std::string> named = names_given_up();
            EXPECT_NE(std::find(named.begin(), named.end(), "n_n3475"), named.end()) << c.flows[0];
        }
        if (c.design == two_edge) {
            BLIF_READER reader(c.family);
            const std::unique_ptr<CDB_ATOM_NETLIST> input = reader.read_file(two_edge);
            const std::unique_ptr<CDB_ATOM_NETLIST> output = read_native("made.native");
            ASSERT_TRUE(input && output);
            const COSIM_RESULT sim = cosimulate(*input, *output, 200, 1);
            EXPECT_TRUE(sim.m_agree) << sim.describe();
            continue;
        }
        if (!abc_is_available()) continue;
        const ABC_RESULT r = abc_check_equivalence(c.design, "made.blif", true);
        EXPECT_TRUE(r.is_equivalent()) << abc_verdict_name(r.m_verdict) << "\n" << r.m_output;
    }
}

// The counter's registers and LUTs locked to one LAB, which has room for
// half of them on ZEPLA and TEV: what the optimised flow merges away does not
// make room, and both compiles fail alike, the message naming an atom by
// its own line.
TEST(FlowRegions, RegionTooSmallForTheUsersAtomsFailsWithOrWithoutPhysicalSynthesis)
{
    const std::string counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
    std::ofstream out("all_lock.txt");
    for (const char* kind : {"r", "n", "c"})
        for (int bit = 0; bit < 8; ++bit) out << "locked_region=" << kind << bit << " 10 10 10 10\n";
    out.close();
    // LABs of twelve elements: the sixteen LUTs (each register packed with
    // its data LUT) need two, though -O merges enough of them to fit one.
    for (const auto& [family, code] : {std::pair{"ZEPLA", DEV_FAMILY_ZEPLA}, std::pair{"TEV", DEV_FAMILY_TEV}})
        for (const bool optimise : {false, true}) {
            std::ofstream("all_lock.dev") << "family " << code << "\nlab_capacity 12\n";
            std::vector<std::string> args = {"-q",       "--family",     family, "--settings",    "all_lock.txt",
                                             "--device", "all_lock.dev", "-o",   "all_lock.blif", counter};
            if (optimise) args.insert(args.begin(), "-O");
            std::filesystem::remove("all_lock.blif");
            std::string log;
            EXPECT_EQ(fit(args, &log), 1) << family << (optimise ? " -O: " : ": ") << log;
            const auto [line, atom] = line_and_atom_said(log, "all_lock.txt");
            EXPECT_EQ(line, "locked_region=" + atom + " 10 10 10 10") << log;
            EXPECT_FALSE(std::ifstream("all_lock.blif").good());
        }
    // The same locks written by a compile on TEV's LABs of sixteen: the
    // netlist's asgn line of the atom it names names it.
    std::string log;
    ASSERT_EQ(
        fit({"-q", "--family", "TEV", "--settings", "all_lock.txt", "--native", "all_lock.native", counter}, &log), 0)
        << log;
    EXPECT_EQ(fit({"-q", "--family", "TEV", "--device", "all_lock.dev", "all_lock.native"}, &log), 1);
    const auto [line, atom] = line_and_atom_said(log, "all_lock.native");
    EXPECT_EQ(line.rfind("  asgn -1 -1 10 10 10 10 ", 0), 0u) << atom << ": " << log;
}

// A site inside two rectangles serves either: r1's LAB inside r0's goes
// to r1. Three rectangles over two LABs, each LAB wanted by a rectangle of
// its own, leave the third without one.
TEST(FlowRegions, NestedRegionsShareTheSitesTheyBothHold)
{
    const std::string counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
    std::ofstream("nested.txt") << "locked_region=r0 50 80 58 82\nlocked_region=r1 58 82 58 82\n";
    std::string log;
    ASSERT_EQ(fit({"-q", "--settings", "nested.txt", "-o", "nested.blif", "--native", "nested.native", counter}, &log),
              0)
        << log;
    EXPECT_EQ(count_locked_inside("nested.native"), 2);
    if (abc_is_available()) {
        const ABC_RESULT r = abc_check_equivalence(counter, "nested.blif", true);
        EXPECT_TRUE(r.is_equivalent()) << abc_verdict_name(r.m_verdict) << "\n" << r.m_output;
    }
    // Three registers over two LABs: r0's rectangle holds both, so it shares
    // one with r1 or r2 where their LABs take two registers, and cannot
    // where a LAB takes one.
    std::ofstream("crossed.txt") << "locked_region=r0 1 2 2 2\nlocked_region=r1 2 2 2 2\n"
                                    "locked_region=r2 1 2 1 2\n";
    std::ofstream("two.dev") << "family 6\ngrid 10 10\nlab_capacity 2\n";
    ASSERT_EQ(fit({"-q", "--device", "two.dev", "--settings", "crossed.txt", "-o", "crossed.blif", "--native",
                   "crossed.native", counter},
                  &log),
              0)
        << log;
    EXPECT_EQ(count_locked_inside("crossed.native"), 3);
    std::ofstream("one.dev") << "family 6\ngrid 10 10\nlab_capacity 1\n";
    EXPECT_EQ(fit({"-q", "--device", "one.dev", "--settings", "crossed.txt", "-o", "crossed.blif", counter}, &log), 1)
        << log;
    EXPECT_NE(log.find("crossed.txt:3: the locked region (1, 2) - (1, 2) has room for 0 of the 1 blocks locked to "
                       "it (among them the one of 'r2'): the blocks of the locked regions over it need the other 1"),
              std::string::npos)
        << log;
}

// The registers and the other atoms of a native netlist's LAB at (x, y).
std::pair<int, int> registers_and_others_at(const std::string& path, int x, int y)
{
    std::unique_ptr<CDB_ATOM_NETLIST> placed = read_native(path);
    std::pair<int, int> counts{0, 0};
    if (placed == nullptr) return counts;
    for (const CDB_ATOM_NODE* n : *placed)
        if (n->get_lab_x() == x && n->get_lab_y() == y) ++(n->is_register() ? counts.first : counts.second);
    return counts;
}

// Rectangles that overlap share a LAB where they meet when packing them
// apart leaves one short: on LABs of two registers and two LUTs, three
// registers (or LUTs) locked to the first two LABs of a column need two,
// one locked to the last two one and two locked to the last one, one; four
// LABs where there are three, but the third and the fourth share the
// middle LAB, whose free atoms make room for the one that joins and no
// more: each LAB of the column is full. The netlist the compile writes,
// each atom in its rectangle, is read again as it is (a compile that made
// such a netlist by placing what physical synthesis made from locked atoms
// beside other rectangles' writes it with their locks).
TEST(FlowRegions, OverlappingRegionsShareALabWhereTheyMeet)
{
    const std::string counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
    std::ofstream("two.dev") << "family 6\ngrid 10 10\nlab_capacity 2\n";
    for (const char kind : {'r', 'n'}) {
        const std::string k(1, kind);
        std::ofstream("overlap.txt") << "locked_region=" << k << "0 1 1 1 2\nlocked_region=" << k
                                     << "1 1 1 1 2\nlocked_region=" << k << "2 1 1 1 2\nlocked_region=" << k
                                     << "3 1 2 1 3\nlocked_region=" << k << "4 1 3 1 3\nlocked_region=" << k
                                     << "5 1 3 1 3\n";
        std::string log;
        ASSERT_EQ(fit({"-q", "--device", "two.dev", "--settings", "overlap.txt", "-o", "overlap.blif", "--native",
                       "overlap.native", counter},
                      &log),
                  0)
            << k << "\n"
            << log;
        EXPECT_EQ(count_locked_inside("overlap.native"), 6) << k;
        for (int y = 1; y <= 3; ++y)
            EXPECT_EQ(registers_and_others_at("overlap.native", 1, y), std::make_pair(2, 2)) << k << " " << y;
        ASSERT_EQ(
            fit({"-q", "--device", "two.dev", "-o", "again.blif", "--native", "again.native", "overlap.native"}, &log),
            0)
            << k << "\n"
            << log;
        EXPECT_EQ(count_locked_inside("again.native"), 6) << k;
        if (!abc_is_available()) continue;
        for (const char* out : {"overlap.blif", "again.blif"}) {
            const ABC_RESULT r = abc_check_equivalence(counter, out, true);
            EXPECT_TRUE(r.is_equivalent()) << k << " " << out << " " << abc_verdict_name(r.m_verdict) << "\n"
                                           << r.m_output;
        }
    }
}

// A 48-stage shift register behind ten levels of logic, and ten more
// behind it: early retiming moves registers into the logic.
std::string write_deep_shift_register(const std::string& path)
{
    std::ofstream out(path);
    out << ".model deep_shift\n.inputs clk a b c e\n.outputs q\n.names a b c e l0\n1111 1\n0000 1\n";
    for (int k = 1; k < 10; ++k) out << ".names l" << k - 1 << " a b c l" << k << "\n1111 1\n0000 1\n1010 1\n";
    std::string previous = "l9";
    for (int k = 0; k < 48; ++k) {
        out << ".latch " << previous << " s" << k << " re clk 0\n";
        previous = "s" + std::to_string(k);
    }
    out << ".names s47 e m0\n11 1\n00 1\n";
    for (int k = 1; k < 10; ++k) out << ".names m" << k - 1 << " a b c m" << k << "\n1111 1\n0000 1\n1010 1\n";
    out << ".names m9 q\n1 1\n.end\n";
    return path;
}

// A design's atoms locked to rectangles that nest or overlap around where
// a plain compile of it placed them.
struct SHARED_REGIONS
{
    std::string design;
    const char* family;
    LOCKED_REGION_SHAPE shape;
    int labs;        // the atoms of this many LABs (0: all)
    int rectangles;  // in so many rectangles
    // Besides the plain compile; -O and RTM()| when none.
    std::vector<std::vector<std::string>> flows = {};
    std::string blif = {};  // what the output is equivalent to, when the design is not BLIF
};

// A plain compile of `design` on `family`, written to `native` and `blif`.
// The cases that lock atoms around a plain placement share one compile of
// each design's text and family: the first one's outputs are kept and
// copied for the others.
bool plain_compile(const std::string& design, const char* family, const std::string& native, const std::string& blif)
{
    static std::map<std::pair<std::string, std::string>, std::string> s_kept;  // the folder of each
    const auto key = std::make_pair(std::string(family), slurp(design));
    auto kept = s_kept.find(key);
    if (kept == s_kept.end()) {
        const std::string folder = "plain_compile_" + std::to_string(s_kept.size());
        std::filesystem::create_directories(folder);
        std::string log;
        const int status =
            fit({"-q", "--family", family, "--native", folder + "/plain.native", "-o", folder + "/plain.blif", design},
                &log);
        EXPECT_EQ(status, 0) << design << " " << family << ": " << log;
        if (status != 0) return false;
        kept = s_kept.emplace(key, folder).first;
    }
    const auto overwrite = std::filesystem::copy_options::overwrite_existing;
    return std::filesystem::copy_file(kept->second + "/plain.native", native, overwrite) &&
           std::filesystem::copy_file(kept->second + "/plain.blif", blif, overwrite);
}

std::vector<LOCKED_REGION_CASE> lock_around_plain_placement(const SHARED_REGIONS& c)
{
    if (!plain_compile(c.design, c.family, "shared_plain.native", "shared_plain.blif")) return {};
    std::unique_ptr<CDB_ATOM_NETLIST> placed = read_native("shared_plain.native");
    if (placed == nullptr) return {};
    std::vector<LOCKED_REGION_CASE> cases = locked_region_cases(*placed, c.shape, c.labs, c.rectangles);
    std::ofstream("shared.txt") << locked_region_lines(cases);
    return cases;
}

// Every atom of `cases` still in the output keeps its own region and lies in it.
void expect_own_regions(const std::string& path, const std::vector<LOCKED_REGION_CASE>& cases)
{
    std::unique_ptr<CDB_ATOM_NETLIST> placed = read_native(path);
    ASSERT_NE(placed, nullptr);
    std::map<std::string, const CDB_ATOM_NODE*> by_name;
    for (const CDB_ATOM_NODE* n : *placed)
        if (n->get_instance_name() != nullptr) by_name[n->get_instance_name()->get_short_hpath()] = n;
    for (const LOCKED_REGION_CASE& c : cases) {
        const auto found = by_name.find(c.atom);
        if (found == by_name.end()) continue;
        const CDB_ATOM_ASSIGNMENTS& a = found->second->get_assignments();
        const int x = found->second->get_lab_x(), y = found->second->get_lab_y();
        EXPECT_EQ((std::vector<int>{a.locked_x1, a.locked_y1, a.locked_x2, a.locked_y2}),
                  (std::vector<int>{c.x1, c.y1, c.x2, c.y2}))
            << c.atom;
        EXPECT_TRUE(x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2) << c.atom << " at (" << x << ", " << y << ")";
    }
}

void check_shared_regions(const SHARED_REGIONS& c)
{
    const char* shape = c.shape == LOCKED_REGION_SHAPE::NESTED ? " nested " : " overlapping ";
    SCOPED_TRACE(c.design + " " + c.family + shape + std::to_string(c.rectangles) + " over " + std::to_string(c.labs) +
                 " LABs");
    const std::vector<LOCKED_REGION_CASE> cases = lock_around_plain_placement(c);
    ASSERT_FALSE(cases.empty());
    std::vector<std::vector<std::string>> runs = {{}};
    if (c.flows.empty()) runs.insert(runs.end(), {{"-O"}, {"--test-string", "RTM()|"}});
    runs.insert(runs.end(), c.flows.begin(), c.flows.end());
    for (const std::vector<std::string>& flows : runs) {
        std::vector<std::string> args = {"-q", "--family",    c.family,   "--settings",   "shared.txt",
                                         "-o", "shared.blif", "--native", "shared.native"};
        args.insert(args.end(), flows.begin(), flows.end());
        args.push_back(c.design);
        const std::string flow = flows.empty() ? "plain" : flows.back();
        std::string log;
        ASSERT_EQ(fit(args, &log), 0) << flow << ": " << log;
        EXPECT_LE(count_posted("WHOST_LOCK_RELEASED"), 1) << flow;
        EXPECT_LE(count_posted("WHOST_LOCK_GIVEN_UP"), 1) << flow;
        expect_own_regions("shared.native", cases);
        // What gave its lock up is written without it: every lock written
        // holds where the atom lies, and the reader's own room check takes them.
        EXPECT_GE(count_locked_inside("shared.native"), 0) << flow;
        EXPECT_EQ(
            fit({"-q", "--family", c.family, "--effort", "fast", "-o", "shared_again.blif", "shared.native"}, &log), 0)
            << flow << ": " << log;
        if (!abc_is_available()) continue;
        const ABC_RESULT r = abc_check_equivalence(c.blif.empty() ? c.design : c.blif, "shared.blif", true);
        EXPECT_TRUE(r.is_equivalent()) << flow << ": " << abc_verdict_name(r.m_verdict) << "\n" << r.m_output;
    }
}

// Rectangles built from a plain placement hold one, so physical synthesis
// before placement (-O, RTM()|) never makes the compile fail: the blocks
// of the user's atoms claim the sites the rectangles share first, the
// rectangles' logic is packed for the room the others leave it, and what
// physical synthesis made beyond that room goes outside with one warning.
TEST(FlowRegions, RegionsBuiltFromAPlainPlacementHoldAfterPhysicalSynthesis)
{
    const std::string counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
    const std::string tseng = std::string(MORV_BENCH_DIR) + "/mcnc_k4/tseng.blif";
    const std::string shift = write_deep_shift_register("deep_shift.blif");
    const SHARED_REGIONS cases[] = {
        {counter, "ZEPLA", LOCKED_REGION_SHAPE::NESTED, 0, 2},
        {counter, "TEV", LOCKED_REGION_SHAPE::NESTED, 0, 2},
        {counter, "MRL", LOCKED_REGION_SHAPE::NESTED, 0, 2},
        {counter, "ZEPLA", LOCKED_REGION_SHAPE::OVERLAPPING, 0, 2},
        {shift, "UVO", LOCKED_REGION_SHAPE::NESTED, 3, 3},
        {shift, "UVO", LOCKED_REGION_SHAPE::OVERLAPPING, 0, 3},
        {tseng, "ZEPLA", LOCKED_REGION_SHAPE::NESTED, 4, 3},
        {tseng, "MRL", LOCKED_REGION_SHAPE::NESTED, 3, 3},
        {tseng, "BRK", LOCKED_REGION_SHAPE::NESTED, 6, 3},
        {tseng, "UVO", LOCKED_REGION_SHAPE::NESTED, 4, 3},
    };
    // Under the sanitizers the small designs: tseng runs the same code on
    // more atoms, and the other lock cases compile it locked there.
    for (const SHARED_REGIONS& c : cases)
        if (!k_small_designs_only || c.design != tseng) check_shared_regions(c);
}

// The counter as -O wrote it (copies and retimed registers among its
// atoms) locked around its own placement, then optimised again: the flows
// make more atoms from the locked ones than a one-LAB rectangle holds
// besides the user's, and the clustering mixes both. Those give the lock
// up; the user's atoms stay inside.
TEST(FlowRegions, RegionsHoldWhenPhysicalSynthesisCrowdsAOneLabRectangle)
{
    std::string log;
    const std::string counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
    ASSERT_EQ(
        fit({"-q", "-O", "--family", "ZEPLA", "--native", "counter_O.native", "-o", "counter_O.blif", counter}, &log),
        0)
        << log;
    const std::vector<std::vector<std::string>> flows = {{"--test-string", "RTM()|"},   {"--test-string", "BDD_SYN()|"},
                                                         {"--test-string", "RWR()|"},   {"--test-string", "RESYN()|"},
                                                         {"--test-string", "|RESYN()"}, {"-O"}};
    for (LOCKED_REGION_SHAPE shape : {LOCKED_REGION_SHAPE::NESTED, LOCKED_REGION_SHAPE::OVERLAPPING})
        check_shared_regions({"counter_O.native", "ZEPLA", shape, 3, 3, flows, counter});
}

// A rectangle still short once what physical synthesis made has given its
// lock up holds blocks of the user's atoms alone or with such atoms: its
// message names one the user locked, never a copy or a retimed register
// (here q0, locked after the user's locks were taken, stands for one, and
// leads the first block). Where blocks of atoms of rectangles that meet are
// short of the place they meet in, which no line gives, the message names
// the line and the rectangle of that atom.
TEST(FlowRegions, AShortRegionIsNamedByAnAtomTheUserLocked)
{
    BLIF_READER reader(CDB_FAMILY_ZEPLA);
    HOST_DESIGN design(CDB_FAMILY_ZEPLA, reader.read_file(std::string(MORV_SOURCE_DIR) + "/designs/counter.blif"));
    HOST_ENV env(design);
    std::map<std::string, CDB_ATOM_NODE*> named;
    for (CDB_ATOM_NODE* n : *design.netlist())
        if (n->get_instance_name() != nullptr) named[n->get_instance_name()->get_short_hpath()] = n;
    for (const char* name : {"r0", "r1", "r2", "r3", "q0"}) ASSERT_EQ(named.count(name), 1u) << name;
    assign_locked_region(named["r0"], 10, 10, 10, 10);
    assign_locked_region(named["r1"], 10, 10, 10, 10);
    env.note_user_locks();
    assign_locked_region(named["q0"], 10, 10, 10, 10);
    HOST_CLUSTERING clustering;
    clustering.clusters = {{named["q0"]->get_id(), named["r0"]->get_id()}, {named["r1"]->get_id()}};
    EXPECT_EQ(clustering_misfit(env, clustering),
              "the locked region (10, 10) - (10, 10) has room for 1 of the 2 blocks locked to it (among them the one "
              "of 'r0')");

    for (const char* name : {"r0", "r3"}) assign_locked_region(named[name], 10, 9, 10, 10);
    for (const char* name : {"r1", "r2"}) assign_locked_region(named[name], 10, 10, 10, 11);
    env.note_locked_region_origin(10, 9, 10, 10, "locks.txt:1");
    env.note_user_locks();
    clustering.clusters = {{named["r0"]->get_id(), named["r1"]->get_id()},
                           {named["r2"]->get_id(), named["r3"]->get_id()}};
    EXPECT_EQ(clustering_misfit(env, clustering),
              "locks.txt:1: the locked region (10, 9) - (10, 10) meets others in (10, 10) - (10, 10), which has room "
              "for 1 of the 2 blocks locked there (among them the one of 'r0')");
    // Where a line of its own locked the atom, that line names the region.
    env.note_lock_word(*named["r0"], "r0", "locks.txt:4");
    EXPECT_EQ(clustering_misfit(env, clustering),
              "locks.txt:4: the locked region (10, 9) - (10, 10) meets others in (10, 10) - (10, 10), which has room "
              "for 1 of the 2 blocks locked there (among them the one of 'r0')");
}

// A compile of `design` with the settings file, plain or with -O (and the
// further arguments), that must succeed with each of `atoms` inside its own
// rectangle and the output proved equivalent to the design.
void check_locked_compile(const std::string& design, const char* family, const std::string& settings,
                          const std::vector<LOCKED_REGION_CASE>& atoms, bool optimise,
                          const std::vector<std::string>& more = {})
{
    SCOPED_TRACE(design + " " + family + (optimise ? " -O" : " plain"));
    std::vector<std::string> args = {"-q", "--family",    family,     "--settings",   settings,
                                     "-o", "locked.blif", "--native", "locked.native"};
    if (optimise) args.push_back("-O");
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(design);
    std::filesystem::remove("locked.native");
    std::string log;
    ASSERT_EQ(fit(args, &log), 0) << log;
    EXPECT_LE(count_posted("WHOST_LOCK_RELEASED"), 1);
    expect_own_regions("locked.native", atoms);
    EXPECT_GE(count_locked_inside("locked.native"), static_cast<int>(atoms.size()));
    if (!abc_is_available()) return;
    const ABC_RESULT r = abc_check_equivalence(design, "locked.blif", true);
    EXPECT_TRUE(r.is_equivalent()) << abc_verdict_name(r.m_verdict) << "\n" << r.m_output;
}

std::vector<LOCKED_REGION_CASE> write_locks(const std::string& path, const std::vector<std::string>& atoms, int x1,
                                            int y1, int x2, int y2)
{
    std::vector<LOCKED_REGION_CASE> cases;
    for (const std::string& atom : atoms) cases.push_back({atom, x1, y1, x2, y2});
    std::ofstream(path) << locked_region_lines(cases);
    return cases;
}

// The LABs a native netlist's logic takes, and its atoms the legaliser made
// (`<lut>_LEGAL<n>`) that are locked.
std::pair<int, int> labs_and_locked_halves(const std::string& path)
{
    std::unique_ptr<CDB_ATOM_NETLIST> placed = read_native(path);
    if (placed == nullptr) return {-1, -1};
    std::set<std::pair<int, int>> labs;
    int halves = 0;
    for (const CDB_ATOM_NODE* n : *placed) {
        if (n->is_pin() || n->is_clkbuf() || n->is_ram() || n->is_mac_mult() || n->is_mac_out()) continue;
        labs.emplace(n->get_lab_x(), n->get_lab_y());
        halves += n->get_assignments().locked_x1 >= 0 && n->get_instance_name() != nullptr &&
                          n->get_instance_name()->get_short_hpath().find("_LEGAL") != std::string::npos
                      ? 1
                      : 0;
    }
    return {static_cast<int>(labs.size()), halves};
}

// A compile of `design` on MRL at --effort fast, plain, whose every atom
// is then locked to the LAB it put it in (written to `settings`): the LABs
// it takes, and the locks.
std::pair<int, std::vector<LOCKED_REGION_CASE>> plain_labs_locked_around(const std::string& design,
                                                                         const std::string& settings)
{
    std::string log;
    EXPECT_EQ(
        fit({"-q", "--family", "MRL", "--effort", "fast", "-o", "around.blif", "--native", "around.native", design},
            &log),
        0)
        << log;
    const std::unique_ptr<CDB_ATOM_NETLIST> plain = read_native("around.native");
    if (plain == nullptr) return {-1, {}};
    std::vector<LOCKED_REGION_CASE> own;
    for (const auto& [name, lab] : locked_region_cases_detail::placed_atoms(*plain))
        own.push_back({name, lab.first, lab.second, lab.first, lab.second});
    std::ofstream(settings) << locked_region_lines(own);
    return {labs_and_locked_halves("around.native").first, own};
}

// On MRL the legaliser splits LUTs when the compile starts, and the halves
// carry the split LUT's lock: the twelve LUTs of s5378 a plain compile puts
// in the LAB (19, 5), locked there, are the user's atoms, and the halves
// are what physical synthesis made, which the LAB holds too or which gives
// its lock up, said by the LUT split, which is named where such a half
// lies outside the LAB. Both compiles keep the user's twelve
// inside. The halves do not steer packing (below, on riscv_core). With
// every atom of s5378 locked to the LAB of a plain compile, the halves the
// user's LAB has no room for take the room the plain compile left in
// other LABs (a LAB pushing nn2899gat's out takes nn827gat's), not a LAB
// of their own: the compile takes the plain one's LABs.
TEST(FlowRegions, TheLegalisersHalvesOfALockedLutDoNotCountAsTheUsersAtoms)
{
    const std::string s5378 = std::string(MORV_BENCH_DIR) + "/iscas89_k6/s5378.blif";
    const std::vector<LOCKED_REGION_CASE> atoms =
        write_locks("s5378_lab.txt",
                    {"pn3104gat", "nn827gat", "nn2899gat", "nn2929gat", "[585]", "[885]", "[887]", "[899]", "[922]",
                     "[968]", "[972]", "[3074]"},
                    19, 5, 19, 5);
    check_locked_compile(s5378, "MRL", "s5378_lab.txt", atoms, false);
    // The halves the placer finds no room for are said by the LUT split.
    const std::vector<std::string> released = names_in("WHOST_LOCK_RELEASED");
    EXPECT_FALSE(released.empty());
    for (const std::string& atom : released)
        EXPECT_TRUE(std::any_of(atoms.begin(), atoms.end(), [&](const auto& a) { return a.atom == atom; })) << atom;
    // A LUT is named exactly when a half of it lies outside (19, 5) without a
    // lock: some of its logic left the rectangle.
    std::set<std::string> half_outside;
    const std::unique_ptr<CDB_ATOM_NETLIST> split = read_native("locked.native");
    ASSERT_NE(split, nullptr);
    for (const CDB_ATOM_NODE* n : *split) {
        const std::string name = n->get_instance_name() ? n->get_instance_name()->get_short_hpath() : "";
        const size_t half = name.find("_LEGAL");
        const bool users = half != std::string::npos && std::any_of(atoms.begin(), atoms.end(), [&](const auto& a) {
                               return a.atom == name.substr(0, half);
                           });
        if (users && n->get_assignments().locked_x1 < 0 && (n->get_lab_x() != 19 || n->get_lab_y() != 5))
            half_outside.insert(name.substr(0, half));
    }
    EXPECT_FALSE(half_outside.empty());
    const std::vector<std::string> named = names_given_up();
    EXPECT_EQ(std::set<std::string>(named.begin(), named.end()), half_outside);
    // Under the sanitizers the plain compile alone: the check before the
    // early flows is the same one.
    if (k_small_designs_only) return;
    check_locked_compile(s5378, "MRL", "s5378_lab.txt", atoms, true);
    const auto [plain_labs, own] = plain_labs_locked_around(s5378, "s5378_own.txt");
    ASSERT_GT(own.size(), 500u);
    check_locked_compile(s5378, "MRL", "s5378_own.txt", own, false, {"--effort", "fast"});
    EXPECT_EQ(labs_and_locked_halves("locked.native").first, plain_labs);

    // Every second atom of riscv_core locked to the LAB its plain compile
    // put it in: the halves of the locked LUTs the legaliser splits carry
    // their lock, but packing follows the user's locks and the connections,
    // as the plain compile's did; a half its plain LAB's rectangle does not
    // meet is parted from it, and takes room another LAB has left: the
    // compile takes no LAB more than the plain one.
    const std::string riscv = std::string(MORV_BENCH_DIR) + "/misc_k6/riscv_core_lut6.blif";
    std::string log;
    ASSERT_EQ(fit({"-q", "--family", "MRL", "-o", "riscv_plain.blif", "--native", "riscv_plain.native", riscv}, &log),
              0)
        << log;
    const std::unique_ptr<CDB_ATOM_NETLIST> plain = read_native("riscv_plain.native");
    ASSERT_NE(plain, nullptr);
    std::vector<LOCKED_REGION_CASE> every_second;
    const auto placed = locked_region_cases_detail::placed_atoms(*plain);
    for (size_t i = 0; i < placed.size(); i += 2) {
        const auto& [x, y] = placed[i].second;
        every_second.push_back({placed[i].first, x, y, x, y});
    }
    std::ofstream("riscv_own.txt") << locked_region_lines(every_second);
    check_locked_compile(riscv, "MRL", "riscv_own.txt", every_second, false);
    const std::pair<int, int> locked = labs_and_locked_halves("locked.native");
    EXPECT_GT(locked.second, 0);
    EXPECT_LE(locked.first, labs_and_locked_halves("riscv_plain.native").first);
}

// The atoms of a native netlist lying in the rectangle without a lock.
int free_atoms_inside(const std::string& path, int x1, int y1, int x2, int y2)
{
    std::unique_ptr<CDB_ATOM_NETLIST> placed = read_native(path);
    int inside = 0;
    for (const CDB_ATOM_NODE* n : *placed) {
        const int x = n->get_lab_x(), y = n->get_lab_y();
        inside += n->get_assignments().locked_x1 < 0 && x >= x1 && x <= x2 && y >= y1 && y <= y2 ? 1 : 0;
    }
    return inside;
}

// The atoms of a native netlist in the LAB of the named atom, but itself.
int others_in_its_lab(const std::string& path, const std::string& atom)
{
    std::unique_ptr<CDB_ATOM_NETLIST> placed = read_native(path);
    if (placed == nullptr) return -1;
    const CDB_ATOM_NODE* own = nullptr;
    for (const CDB_ATOM_NODE* n : *placed)
        if (n->get_instance_name() != nullptr && n->get_instance_name()->get_short_hpath() == atom) own = n;
    if (own == nullptr) return -1;
    int others = 0;
    for (const CDB_ATOM_NODE* n : *placed)
        others += n != own && n->get_lab_x() == own->get_lab_x() && n->get_lab_y() == own->get_lab_y() ? 1 : 0;
    return others;
}

// A region says where its atoms go, not what else may go there: one
// register of tseng locked to every LAB of the chip leaves the rest of the
// design its room, and its own LAB holds other atoms; one locked to a
// quarter of it compiles alike, and one locked to all but the last two rows
// does not squeeze the other 1,430 atoms into those rows: nearly all of
// them lie inside. The room is counted before the early flows, so the plain
// compile shows it. On a device of 54 LABs, of which tseng takes 53, two
// registers locked to all of them each share a LAB with free atoms and the
// design fits; on one of 52 it does not, and the counts add up: the LABs
// it needs (as many as without the locks), those of the locked blocks
// among them (the two LABs packing put the registers in), and all the
// device has.
TEST(FlowRegions, AtomsLockedNowhereTakeTheRoomARegionsOwnAtomsLeave)
{
    const std::string tseng = std::string(MORV_BENCH_DIR) + "/mcnc_k4/tseng.blif";
    const std::vector<LOCKED_REGION_CASE> chip = write_locks("tseng_chip.txt", {"n_n4142"}, 1, 1, 82, 82);
    check_locked_compile(tseng, "BRK", "tseng_chip.txt", chip, false);
    EXPECT_GT(others_in_its_lab("locked.native", "n_n4142"), 0);
    std::ofstream("tseng_54.dev") << "family 6\ngrid 29 4\n";
    const std::vector<LOCKED_REGION_CASE> two = write_locks("tseng_two.txt", {"n_n4142", "n_n3936"}, 1, 1, 27, 2);
    check_locked_compile(tseng, "BRK", "tseng_two.txt", two, false, {"--effort", "fast", "--device", "tseng_54.dev"});
    for (const LOCKED_REGION_CASE& c : two) EXPECT_GT(others_in_its_lab("locked.native", c.atom), 0) << c.atom;
    std::ofstream("tseng_52.dev") << "family 6\ngrid 28 4\n";
    std::string plain, locked;
    EXPECT_EQ(fit({"-q", "--device", "tseng_52.dev", "-o", "tseng_52.blif", tseng}, &plain), 1);
    EXPECT_NE(plain.find("tseng.blif: the design does not fit the device: 53 LABs needed but the device has 52"),
              std::string::npos)
        << plain;
    EXPECT_EQ(
        fit({"-q", "--device", "tseng_52.dev", "--settings", "tseng_two.txt", "-o", "tseng_52.blif", tseng}, &locked),
        1);
    EXPECT_NE(locked.find("tseng.blif: the design does not fit the device: 53 LABs needed (2 of them by the locked "
                          "regions' blocks) but the device has 52"),
              std::string::npos)
        << locked;
    const std::vector<LOCKED_REGION_CASE> most = write_locks("tseng_most.txt", {"n_n4142"}, 1, 1, 82, 80);
    check_locked_compile(tseng, "BRK", "tseng_most.txt", most, !k_small_designs_only);
    EXPECT_GT(free_atoms_inside("locked.native", 1, 1, 82, 80), 1000);
    if (k_small_designs_only) return;
    const std::vector<LOCKED_REGION_CASE> quarter = write_locks("tseng_quarter.txt", {"n_n4142"}, 1, 1, 40, 40);
    check_locked_compile(tseng, "BRK", "tseng_quarter.txt", quarter, false);
}

// The words of each line of a BLIF file that starts with `directive`
// (".names", ".latch"), continuation lines joined, in the file's order.
std::vector<std::vector<std::string>> blif_lines(const std::string& path, const std::string& directive)
{
    std::ifstream in(path);
    std::vector<std::vector<std::string>> lines;
    std::string line, joined;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\\') {
            joined += line.substr(0, line.size() - 1) + " ";
            continue;
        }
        std::istringstream words(joined + line);
        joined.clear();
        std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        if (!w.empty() && w[0] == directive) lines.push_back(std::move(w));
    }
    return lines;
}

// The atoms of a native netlist's LAB at (x, y) that are registers, and
// those of them that read or feed a locked atom.
std::pair<int, int> registers_and_those_next_to_locked_atoms(const std::string& path, int x, int y)
{
    std::unique_ptr<CDB_ATOM_NETLIST> placed = read_native(path);
    std::pair<int, int> counts{0, 0};
    if (placed == nullptr) return counts;
    auto locked = [](const CDB_ATOM_NODE* n) { return n->get_assignments().locked_x1 >= 0; };
    for (const CDB_ATOM_NODE* n : *placed) {
        if (!n->is_register() || n->get_lab_x() != x || n->get_lab_y() != y) continue;
        ++counts.first;
        bool next = false;
        for (auto t = n->begin_iterm(); t != n->end_iterm(); ++t)
            next = next || ((*t)->get_source() != nullptr && locked((*t)->get_source()->get_my_node()));
        for (auto ot = n->begin_oterm(); ot != n->end_oterm(); ++ot)
            for (auto f = (*ot)->begin_iterm_fanout(); f != (*ot)->end_iterm_fanout(); ++f)
                next = next || locked((*f)->get_my_node());
        counts.second += next ? 1 : 0;
    }
    return counts;
}

// The sixteen LUTs of the counter (n0..n7, c0..c7) locked to one LAB of
// MRL fill its logic elements; the registers r0..r7, which read n0..n7,
// are free and take the LAB's registers beside them, as the plain compile
// packs them. Twenty LUTs of tseng that each feed a register, from all
// over the design, locked to one LAB of BRK: packing follows connections,
// so they are packed again on their own, and of the free atoms their LABs
// held the LAB takes registers they feed or read, not the first that come.
TEST(FlowRegions, FreeRegistersFillTheLabOfTheLockedLutsTheyRead)
{
    const std::string counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
    std::vector<std::string> luts;
    for (const char* kind : {"n", "c"})
        for (int bit = 0; bit < 8; ++bit) luts.push_back(kind + std::to_string(bit));
    const std::vector<LOCKED_REGION_CASE> atoms = write_locks("mrl_luts.txt", luts, 30, 30, 30, 30);
    check_locked_compile(counter, "MRL", "mrl_luts.txt", atoms, false);
    EXPECT_EQ(others_in_its_lab("locked.native", "n0"), 15 + 8);
    const std::map<std::string, std::string> regions = regions_by_name("locked.native");
    for (int bit = 0; bit < 8; ++bit) EXPECT_EQ(regions.at("r" + std::to_string(bit)), "") << bit;

    const std::string tseng = std::string(MORV_BENCH_DIR) + "/mcnc_k4/tseng.blif";
    const std::vector<std::vector<std::string>> latches = blif_lines(tseng, ".latch");
    ASSERT_EQ(latches.size(), 385u);
    std::vector<std::string> feeding;
    for (size_t k = 0; k < 20; ++k) feeding.push_back(latches[19 * k][1]);
    const std::vector<LOCKED_REGION_CASE> scattered = write_locks("tseng_lab.txt", feeding, 38, 40, 38, 40);
    check_locked_compile(tseng, "BRK", "tseng_lab.txt", scattered, false);
    EXPECT_EQ(registers_and_those_next_to_locked_atoms("locked.native", 38, 40), std::make_pair(20, 20));
}

// Twenty rectangles of two LABs up column 29 of BRK, each sharing one LAB
// with the next: 21 of tseng's LUTs (drawn at random) locked to each even
// one and 5 to each odd one. Packed apart the even ones take both their
// LABs, so each odd one's LUTs must share the LAB of an even one that the
// next even one leaves it, the same side all the way up; they do, every
// LUT inside its rectangle, and the netlist written that way reads again.
TEST(FlowRegions, AChainOfOverlappingRectanglesSharesItsLabsAllTheWayUp)
{
    const std::string tseng = std::string(MORV_BENCH_DIR) + "/mcnc_k4/tseng.blif";
    std::vector<std::string> luts;
    for (const std::vector<std::string>& cover : blif_lines(tseng, ".names")) luts.push_back(cover.back());
    ASSERT_EQ(luts.size(), 1046u);
    std::mt19937 rng(1);
    for (size_t i = luts.size() - 1; i > 0; --i) std::swap(luts[i], luts[rng() % (i + 1)]);
    std::vector<LOCKED_REGION_CASE> atoms;
    for (int i = 0; i < 20; ++i)
        for (int k = 0; k < (i % 2 == 0 ? 21 : 5); ++k) atoms.push_back({luts[atoms.size()], 29, 1 + i, 29, 2 + i});
    std::ofstream("chain.txt") << locked_region_lines(atoms);
    check_locked_compile(tseng, "BRK", "chain.txt", atoms, false);
    EXPECT_EQ(count_locked_inside("locked.native"), 260);
    if (k_small_designs_only) return;
    std::string log;
    ASSERT_EQ(
        fit({"-q", "--family", "BRK", "-o", "chain_again.blif", "--native", "chain_again.native", "locked.native"},
            &log),
        0)
        << log;
    expect_own_regions("chain_again.native", atoms);
    EXPECT_EQ(count_locked_inside("chain_again.native"), 260);
}

// A chain that turns: up column 29, across to column 30 at the top, down
// it, across to column 31 at the bottom and up it, rectangles of two LABs
// each, with 5, 5, 25, 25 and 5 of tseng's LUTs; column 30 and the bottom
// row from it each have 25, which its LABs and (31, 1) hold only with
// column 30's LUTs at the top. Every LUT inside its rectangle.
TEST(FlowRegions, AChainThatTurnsFromColumnToColumnSharesItsLabsAllTheWay)
{
    const std::string tseng = std::string(MORV_BENCH_DIR) + "/mcnc_k4/tseng.blif";
    std::vector<std::string> luts;
    for (const std::vector<std::string>& cover : blif_lines(tseng, ".names")) luts.push_back(cover.back());
    std::mt19937 rng(1);
    for (size_t i = luts.size() - 1; i > 0; --i) std::swap(luts[i], luts[rng() % (i + 1)]);
    const std::vector<std::pair<std::vector<int>, int>> three = {
        {{29, 1, 29, 2}, 5}, {{29, 2, 30, 2}, 5}, {{30, 1, 30, 2}, 25}, {{30, 1, 31, 1}, 25}, {{31, 1, 31, 2}, 5}};
    std::vector<LOCKED_REGION_CASE> atoms;
    for (const auto& [r, count] : three)
        for (int k = 0; k < count; ++k) atoms.push_back({luts[atoms.size()], r[0], r[1], r[2], r[3]});
    std::ofstream("turning.txt") << locked_region_lines(atoms);
    check_locked_compile(tseng, "BRK", "turning.txt", atoms, false);
    EXPECT_EQ(count_locked_inside("locked.native"), static_cast<int>(atoms.size()));
}

// Chains drawn around tseng's plain placement on BRK: 20 rectangles up and
// down five LABs of each column it uses from the corner of its LABs,
// turning from one column to the next, and the same as column chains
// apart; each atom of a LAB of the chain locked to a rectangle holding it,
// in turn. Packing puts atoms of rectangles that meet into one LAB where
// they connect, so the locks cost no LAB: the compile takes no more LABs
// than the plain one, every atom inside its own rectangle, the output
// proved.
TEST(FlowRegions, ChainsAroundAPlainPlacementTakeNoMoreLabsThanIt)
{
    const std::string tseng = std::string(MORV_BENCH_DIR) + "/mcnc_k4/tseng.blif";
    ASSERT_TRUE(plain_compile(tseng, "BRK", "tseng_plain.native", "tseng_plain.blif"));
    const std::unique_ptr<CDB_ATOM_NETLIST> plain = read_native("tseng_plain.native");
    ASSERT_NE(plain, nullptr);
    const int plain_labs = labs_and_locked_halves("tseng_plain.native").first;
    int x = INT32_MAX, y = INT32_MAX;
    for (const auto& atom : locked_region_cases_detail::placed_atoms(*plain)) {
        x = std::min(x, atom.second.first);
        y = std::min(y, atom.second.second);
    }
    for (const bool turning : {true, false}) {
        SCOPED_TRACE(turning ? "turning" : "column chains");
        const std::vector<LOCKED_REGION_CASE> atoms = locked_region_chain(*plain, 20, 5, x, y, turning);
        ASSERT_GT(atoms.size(), 300u);
        std::ofstream("around.txt") << locked_region_lines(atoms);
        check_locked_compile(tseng, "BRK", "around.txt", atoms, false);
        EXPECT_LE(labs_and_locked_halves("locked.native").first, plain_labs);
        if (k_small_designs_only) return;
    }
}

// A netlist in the native text form locks an atom by its asgn line, which
// counts as a locked_region= line of the atom: a settings line with another
// rectangle for it (by its name, or on UVO by the register's of its cell)
// is refused naming both lines, and writes nothing; one with the same
// rectangle is the one lock.
TEST(FlowRegions, ANetlistsLockAndASettingsLineOfAnotherRectangleForTheAtomAreRefused)
{
    const std::string counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
    std::ofstream("n3_first.txt") << "locked_region=n3 6 8 6 8\n";
    for (const char* family : {"BRK", "UVO"}) {
        SCOPED_TRACE(family);
        std::string log;
        ASSERT_EQ(fit({"-q", "--family", family, "--settings", "n3_first.txt", "--native", "n3_locked.txt", "-o",
                       "n3_locked.blif", counter},
                      &log),
                  0)
            << log;
        // The one lock the compile wrote.
        const int line = line_starting("n3_locked.txt", "  asgn -1 -1 6 8 6 8 ");
        ASSERT_GT(line, 0);
        const std::string netlists =
            "after (6, 8) - (6, 8) on n3_locked.txt:" + std::to_string(line) + " (the netlist's lock of 'n3";
        std::vector<std::pair<std::string, std::string>> refused = {{"n3", "')"}};
        if (std::string(family) == "UVO") refused.emplace_back("r3", "', the same atom)");
        for (const auto& [atom, same] : refused) {
            std::filesystem::remove("n3_again.blif");
            EXPECT_EQ(fit({"-q", "--family", family, "--set", "locked_region=" + atom + " 9 8 9 8", "-o",
                           "n3_again.blif", "n3_locked.txt"},
                          &log),
                      1);
            EXPECT_NE(log.find("--set locked_region: locked_region of '" + atom +
                               "' is given again with another rectangle, (9, 8) - (9, 8) " + netlists + same +
                               ": an atom is locked to one rectangle"),
                      std::string::npos)
                << log;
            EXPECT_FALSE(std::ifstream("n3_again.blif").good());
        }
        ASSERT_EQ(fit({"-q", "--family", family, "--set", "locked_region=n3 6 8 6 8", "-o", "n3_again.blif", "--native",
                       "n3_again.txt", "n3_locked.txt"},
                      &log),
                  0)
            << log;
        EXPECT_EQ(regions_by_name("n3_again.txt").at("n3"), "6 8 6 8");
        if (!abc_is_available()) continue;
        const ABC_RESULT r = abc_check_equivalence(counter, "n3_again.blif", true);
        EXPECT_TRUE(r.is_equivalent()) << abc_verdict_name(r.m_verdict) << "\n" << r.m_output;
    }
}

TEST(FlowRegions, RectangleWithTooFewLabsForItsAtomsIsAnInputError)
{
    // Thirty of frisc's LUTs ([4244], [4259], ... [4679]), which share few
    // signals, locked to the one LAB at (5, 5): they cluster into more than
    // the one block that LAB takes.
    std::ofstream out("crowded.txt");
    for (int k = 0; k < 30; ++k) out << "locked_region=[" << 4244 + 15 * k << "] 5 5 5 5\n";
    out.close();
    std::string log;
    const int status =
        fit({"-q", "--family", "OBRAN", "--settings", "crowded.txt", "-o", "crowded.blif", k_frisc}, &log);
    EXPECT_EQ(status, 1) << log;
    // Named by the settings line that locks the atom it names there.
    const auto [line, atom] = line_and_atom_said(log, "crowded.txt");
    EXPECT_EQ(line, "locked_region=" + atom + " 5 5 5 5") << log;
    EXPECT_FALSE(std::ifstream("crowded.blif").good());
}

// A RAM is locked to a RAM block of any size, a DSP block to a DSP block,
// and neither to the other's: on both families' grids, RAM blocks stand in
// column 8 (a medium one in row 4) and DSP blocks in column 12.
TEST(FlowRegions, BlocksAreLockedToBlocksOfTheirKind)
{
    const std::string designs = std::string(MORV_SOURCE_DIR) + "/designs/";
    struct CASE
    {
        const char* family;
        const char* design;
        const char* locks;
        const char* error;  // null: placed inside
    };
    const CASE cases[] = {
        {"OBRAN", "ram_outreg_obran.txt", "locked_region=mem|bit0 8 4 8 4\n", nullptr},
        {"OBRAN", "ram_outreg_obran.txt", "locked_region=mem|bit0 12 1 12 4\n", "holds no RAM block"},
        {"BRK", "dsp_mac_brk.txt", "locked_region=d_o 12 1 12 9\nlocked_region=d_m0 12 1 12 9\n", nullptr},
        {"BRK", "dsp_mac_brk.txt", "locked_region=d_m0 8 1 8 9\n", "holds no DSP block"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.locks);
        std::ofstream("blocks.txt") << c.locks;
        std::filesystem::remove("blocks.native");
        std::string log;
        const int status = fit(
            {"-q", "--family", c.family, "--settings", "blocks.txt", "--native", "blocks.native", designs + c.design},
            &log);
        if (c.error != nullptr) {
            EXPECT_EQ(status, 1) << log;
            EXPECT_NE(log.find("blocks.txt:1: the locked region"), std::string::npos) << log;
            EXPECT_NE(log.find(c.error), std::string::npos) << log;
            continue;
        }
        ASSERT_EQ(status, 0) << log;
        std::unique_ptr<CDB_ATOM_NETLIST> placed = read_native("blocks.native");
        ASSERT_NE(placed, nullptr);
        int locked = 0;
        for (CDB_ATOM_NODE* node : *placed) {
            const CDB_ATOM_ASSIGNMENTS& a = node->get_assignments();
            if (a.locked_x1 < 0) continue;
            ++locked;
            EXPECT_TRUE(node->get_lab_x() >= a.locked_x1 && node->get_lab_x() <= a.locked_x2 &&
                        node->get_lab_y() >= a.locked_y1 && node->get_lab_y() <= a.locked_y2)
                << node->get_id() << " at (" << node->get_lab_x() << ", " << node->get_lab_y() << ")";
        }
        EXPECT_GT(locked, 0);
    }
}

// The component's maps against the host's clustering (after the
// post-clustering flow laid it onto the chip map) and placement.
class FlowRegionsMaps : public ::testing::Test
{
protected:
    void SetUp() override
    {
        msg_set_quiet(true);
        cfg_set_value("fsyn_disable_experimental_icp", "on");
    }
    void TearDown() override { cfg_clear_all(); }
};

TEST_F(FlowRegionsMaps, ChipAndClusterMapsAgreeWithTheHostsClusteringAndPlacement)
{
    BLIF_READER reader(CDB_FAMILY_OBRAN);
    HOST_DESIGN design(CDB_FAMILY_OBRAN, reader.read_file(std::string(MORV_BENCH_DIR) + "/iscas89_k6/s1423.blif"));
    design.options().set_string(MORV_SETTING_TEST_STRING, "TEST()|TEST()|TEST()");
    std::unique_ptr<HOST_ENV> env = std::make_unique<HOST_ENV>(design);
    MORV_EXPERT_INTERFACE* expert = env->get_fsyn_expert();
    MORV_API* api = dynamic_cast<MORV_EXPERT*>(expert)->get_fsyn_api();
    for (e_fsyn_flow flow : {SYN_EARLY_FSYN_FLOW, FIT_EARLY_FSYN_FLOW})
        if (expert->will_fsyn_run(flow)) {
            ASSERT_TRUE(expert->do_physical_synthesis(flow));
        }
    HOST_CLUSTERING clustering = cluster_netlist(*env);
    hand_clusters_to_component(*env, clustering, expert);
    ASSERT_TRUE(expert->will_fsyn_run(POST_CLUSTERING_FSYN_FLOW));
    ASSERT_TRUE(expert->do_physical_synthesis(POST_CLUSTERING_FSYN_FLOW));

    MORV_CHIP_MAP* chip_map = api->get_fsyn_chip_map();
    MORV_CLUSTER_MAP* cluster_map = api->get_fsyn_cluster_map();
    std::map<int, int> cluster_of;
    std::set<std::pair<int, int>> labs_used;
    for (size_t c = 0; c < clustering.clusters.size(); ++c) {
        int lab_x = -1, lab_y = -1;
        for (uint32_t atom : clustering.clusters[c]) {
            cluster_of[static_cast<int>(atom)] = static_cast<int>(c);
            EXPECT_EQ(cluster_map->get_cluster_id(static_cast<int>(atom)), static_cast<int>(c)) << atom;
            int x = -1, y = -1;
            ASSERT_TRUE(chip_map->get_node_xy(static_cast<int>(atom), &x, &y)) << atom;
            if (lab_x == -1) {
                lab_x = x;
                lab_y = y;
                EXPECT_TRUE(labs_used.insert({x, y}).second) << "cluster " << c << " shares a LAB";
            }
            EXPECT_EQ(std::make_pair(x, y), std::make_pair(lab_x, lab_y)) << atom;
        }
    }
    for (CDB_ATOM_NODE* node : *design.netlist()) {
        const int atom = static_cast<int>(node->get_id());
        if (cluster_of.count(atom) != 0) continue;
        MORV_LOC location;
        EXPECT_FALSE(chip_map->get_node_location(atom, &location)) << "unclustered atom " << atom;
        EXPECT_EQ(cluster_map->get_cluster_id(atom), -1) << atom;
    }

    HOST_PLACEMENT placement = place_netlist(*env, clustering, 3, {0.3});
    ASSERT_TRUE(placement.ok) << placement.error;
    hand_locations_to_component(*env, expert);
    int walked = 0;
    for (CDB_ATOM_NODE* node : *design.netlist()) {
        MORV_LOC location;
        ASSERT_TRUE(api->get_fsyn_chip_map()->get_node_location(static_cast<int>(node->get_id()), &location));
        EXPECT_EQ(location, (MORV_LOC{node->get_lab_x(), node->get_lab_y(), node->get_sub_location(), -1}));
        ++walked;
    }
    EXPECT_GT(walked, 0);
    ASSERT_TRUE(expert->do_physical_synthesis(LATE_FSYN_FLOW));
}

TEST(FlowRegions, PostClusteringTestStringRunsWithTheExperimentalIcpOff)
{
    std::string log;
    const int status =
        fit({"-q", "--family", "OBRAN", "--set", "fsyn_disable_experimental_icp=on", "--test-string",
             "TEST()|TEST()|TEST()", "-o", "s1423_pc.blif", std::string(MORV_BENCH_DIR) + "/iscas89_k6/s1423.blif"},
            &log);
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("\nPOST_CLUSTERING "), std::string::npos) << log;
    EXPECT_EQ(log.find("POST_CLUSTERING (off)"), std::string::npos) << log;
}

}  // namespace

}  // namespace flow_regions_test
