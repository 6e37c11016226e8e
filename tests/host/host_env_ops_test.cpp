/*
 * Exercises the host environment's answers and notifications on a small two-register pipeline. The
 * areas covered are locked-region queries, structured cell ids per device family, the note log,
 * taking in new atoms, timing-netlist rebuilds, the figure of merit, don't-touch rules and
 * incremental placement (ICP). Each test builds an ENV_FIXTURE, which reads the BLIF text into a
 * HOST_DESIGN and wraps it in a HOST_ENV. Tests then find atoms by output-term type and name, call
 * environment methods, and check netlist state or the last note recorded under a method's name.
 * Placement tests first cluster and place, then add or duplicate atoms, run ICP and check the
 * result with expect_legal.
 */
#include <gtest/gtest.h>

#include <map>

#include "cdb/cdb_atom_netlist.h"
#include "dev/dev_device.h"
#include "host_env.h"
#include "host_fitter.h"
#include "host_grid.h"
#include "io/blif_reader.h"
#include "morv/core/morv_api.h"
#include "morv/core/morv_expert.h"
#include "msg/msg.h"
#include "tdc/tdc_accessories.h"

namespace host_env_ops_test {

using namespace morv_host;

namespace {

// Two registers clocked by clk: n1 from a, b, c feeds q1, n2 from q1 and d feeds q2, and y reads
// both registers, so tests have combinational atoms n1, n2 and y to look up as well as register
// atoms.
const char* k_pipe = R"(.model pipe
.inputs clk a b c d
.outputs y
.latch n1 q1 re clk 0
.latch n2 q2 re clk 0
.names a b c n1
110 1
001 1
.names q1 d n2
10 1
.names q1 q2 y
11 1
.end
)";

// Owns a design and the environment built over it; the environment is constructed from a reference
// to the design, so it must not outlive it.
struct ENV_FIXTURE
{
    // Defaults to the BRK family; the structured-cell test passes CDB_FAMILY_MRL to get a device
    // with cell ids. Messages are silenced before the read so parsing and compiling post nothing
    // to the test output.
    explicit ENV_FIXTURE(int family = CDB_FAMILY_BRK)
    {
        msg_set_quiet(true);
        BLIF_READER reader(family);
        design = std::make_unique<HOST_DESIGN>(family, reader.read_text(k_pipe, "pipe.blif"));
        env = std::make_unique<HOST_ENV>(*design);
    }
    // Releases the environment while the design it was built over still exists.
    ~ENV_FIXTURE() { env.reset(); }
    // Returns the first atom in netlist order with an output term of port_type; an empty name
    // accepts any such atom, otherwise the term's short hierarchical path must equal name exactly.
    // Returns nullptr when nothing matches.
    CDB_ATOM_NODE* with_output(int port_type, const std::string& name = "")
    {
        for (CDB_ATOM_NODE* n : *design->netlist())
            if (CDB_ATOM_OTERM* o = n->get_output_term_by_type(port_type))
                if (name.empty() || (o->get_instance_name() && o->get_instance_name()->get_short_hpath() == name))
                    return n;
        return nullptr;
    }
    // The newest note recorded under what, or nullptr when that kind was never recorded or the
    // notes were cleared.
    const HOST_NOTE* last(const std::string& what) const { return env->last_note(what); }
    std::unique_ptr<HOST_DESIGN> design;
    std::unique_ptr<HOST_ENV> env;
};

// A node with no lock answers false and writes -1 to every corner pointer it gets, replacing the
// 7s; with a null node and only x1 given, x1 is still cleared, so null corner pointers are skipped
// rather than written.
TEST(HostEnvOps, FreeNodeAnswersNoRegionWithEveryCornerCleared)
{
    ENV_FIXTURE f;
    CDB_ATOM_NODE* n = f.with_output(DB_COMB_OUT, "n1");
    ASSERT_NE(n, nullptr);
    int x1 = 7, y1 = 7, x2 = 7, y2 = 7;
    EXPECT_FALSE(f.env->get_node_locked_region(n, &x1, &y1, &x2, &y2));
    EXPECT_EQ(std::vector<int>({x1, y1, x2, y2}), std::vector<int>({-1, -1, -1, -1}));
    x1 = 7;
    EXPECT_FALSE(f.env->get_node_locked_region(nullptr, &x1, nullptr, nullptr, nullptr));
    EXPECT_EQ(x1, -1);
}

// BRK has no structured cell ids, so any output answers DEV_ILLEGAL_FL_ID; MRL maps outputs to
// named cells in its FL info table.
TEST(HostEnvOps, StructuredCellIdsOnlyWhereTheDeviceHasThem)
{
    ENV_FIXTURE brk;
    EXPECT_EQ(brk.env->get_oterm_fl_id(brk.with_output(DB_COMB_OUT)->get_output_term_by_type(DB_COMB_OUT)),
              DEV_ILLEGAL_FL_ID);

    ENV_FIXTURE mrl(CDB_FAMILY_MRL);
    const DEV_FL_INFO* fl = mrl.design->device()->get_fl_info();
    ASSERT_NE(fl, nullptr);
    CDB_ATOM_NODE* reg = mrl.with_output(DB_REG_OUT);
    ASSERT_NE(reg, nullptr);
    CDB_ATOM_OTERM* q = reg->get_output_term_by_type(DB_REG_OUT);
    const int ff = mrl.env->get_oterm_fl_id(q);
    ASSERT_GE(ff, 0);
    EXPECT_STREQ(fl->get_cell_name(ff), "FL_FF");
    // Every output answers a cell: a pin's output drives routing like a LUT.
    for (CDB_ATOM_NODE* n : *mrl.design->netlist())
        for (auto o = n->begin_oterm(); o != n->end_oterm(); ++o) {
            const int id = mrl.env->get_oterm_fl_id(*o);
            EXPECT_GE(id, 0) << "atom " << n->get_id();
            if (!(*o)->is_registered()) {
                EXPECT_STREQ(fl->get_cell_name(id), "FL_LUT");
            }
        }
    // The id is looked up again on each call: once latch info is set, the same register term
    // answers FL_LATCH instead of FL_FF.
    CDB_ATOM_LATCH_INFO info;
    info.is_latch = true;
    reg->set_latch_info(new CDB_ATOM_LATCH_INFO(info));
    EXPECT_STREQ(fl->get_cell_name(mrl.env->get_oterm_fl_id(q)), "FL_LATCH");
    // The routing-delay estimate accepts the latch cell id and gives a positive delay from (0, 0)
    // to (3, 3).
    EXPECT_GT(mrl.env->get_routing_delay(0, 0, 3, 3, mrl.env->get_oterm_fl_id(q)), 0.0);
}

// record_node_modification stores the kept node's id in a, the merged node's id in b and its two
// codes in c and d; node_added stores its second argument in b.
TEST(HostEnvOps, ModificationRecordsKeepKindAndCode)
{
    ENV_FIXTURE f;
    CDB_ATOM_NODE* kept = f.with_output(DB_COMB_OUT, "n1");
    CDB_ATOM_NODE* merged = f.with_output(DB_COMB_OUT, "n2");
    f.env->record_node_modification(kept, merged, 6, 9);
    const HOST_NOTE* n = f.last("record_node_modification");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->a, kept->get_id());
    EXPECT_EQ(n->b, merged->get_id());
    EXPECT_EQ(n->c, 6);
    EXPECT_EQ(n->d, 9);
    f.env->node_added(merged, 0);
    EXPECT_EQ(f.last("node_added")->b, 0);
}

// All 1000 calls are counted but only the newest is kept, so d holds the last code, 1000. A kind
// never called counts 0 and has no last note, and clear_notes resets counts and last notes alike.
TEST(HostEnvOps, NotesCountEveryCallAndKeepTheLastOfEachKind)
{
    ENV_FIXTURE f;
    CDB_ATOM_NODE* kept = f.with_output(DB_COMB_OUT, "n1");
    CDB_ATOM_NODE* merged = f.with_output(DB_COMB_OUT, "n2");
    for (int code = 1; code <= 1000; ++code) f.env->record_node_modification(kept, merged, 6, code);
    f.env->set_taint_change_set({1, 2, 3});
    EXPECT_EQ(f.env->count_notes("record_node_modification"), 1000);
    EXPECT_EQ(f.last("record_node_modification")->d, 1000);
    EXPECT_EQ(f.last("record_node_modification")->what, "record_node_modification");
    EXPECT_EQ(f.env->count_notes("set_taint_change_set"), 1);
    // For the set {1, 2, 3} the note's a is 3.
    EXPECT_EQ(f.last("set_taint_change_set")->a, 3);
    EXPECT_EQ(f.env->count_notes("registers_retimed"), 0);
    EXPECT_EQ(f.last("registers_retimed"), nullptr);
    f.env->clear_notes();
    EXPECT_EQ(f.env->count_notes("record_node_modification"), 0);
    EXPECT_EQ(f.last("set_taint_change_set"), nullptr);
}

// A created atom is lost unless the host takes it into the netlist.
TEST(HostEnvOps, AnAddedAtomJoinsTheNetlistOnce)
{
    ENV_FIXTURE f;
    CDB_ATOM_NETLIST* netlist = f.design->netlist();
    const size_t before = netlist->get_node_count();
    // Created outside any netlist; node_added puts it into the design's netlist, where get_node
    // finds it by its id and it carries the design's chip entry.
    CDB_ATOM_NODE* made = cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_LCELL_COMB, nullptr);
    f.env->node_added(made, 0);
    EXPECT_EQ(made->get_netlist(), netlist);
    EXPECT_EQ(netlist->get_node_count(), before + 1);
    EXPECT_EQ(f.env->get_node(static_cast<int>(made->get_id())), made);
    EXPECT_EQ(made->get_chip_db_entry(), f.design->chip_entry());
    f.env->node_added(made, 0);  // already in: stays once
    EXPECT_EQ(netlist->get_node_count(), before + 1);

    // An atom that already belongs to another netlist is refused with an internal error, and the
    // host's netlist keeps its count.
    CDB_ATOM_NETLIST other(CDB_FAMILY_BRK);
    CDB_ATOM_NODE* elsewhere = cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_LCELL_COMB, nullptr);
    other.add_node(elsewhere);
    EXPECT_THROW(f.env->node_added(elsewhere, 0), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(netlist->get_node_count(), before + 1);
}

// Counts full builds through the accessories to tell a kept timing netlist from a rebuild; only
// the third flag forces one when nothing changed.
TEST(HostEnvOps, ThirdBuildFlagRebuildsFromScratch)
{
    ENV_FIXTURE f;
    TDC_ACCESSORIES* acc = f.env->accessories();
    // The first call builds a timing netlist so the baseline count covers it.
    f.env->build_timing_netlist(nullptr, true, false, false, true, true, true);
    const int builds = acc->get_num_full_builds();
    // Nothing changed and no rebuild asked: the timing netlist stays.
    f.env->build_timing_netlist(nullptr, false, false, false, true, true, true);
    EXPECT_EQ(acc->get_num_full_builds(), builds);
    f.env->build_timing_netlist(nullptr, false, false, true, true, true, true);
    EXPECT_EQ(acc->get_num_full_builds(), builds + 1);
    // The note packs the six flags as bits with the first at bit 0: false, false, true, true,
    // true, true gives 0b111100.
    EXPECT_EQ(f.last("build_timing_netlist")->a, 0b111100);

    // The handle the component hands back is kept until timing is discarded.
    f.env->set_tdc_utility(acc->get_tdc_utility());
    EXPECT_EQ(f.env->get_component_tdc_utility(), acc->get_tdc_utility());
    f.env->discard_timing_netlist();
    EXPECT_EQ(f.env->get_component_tdc_utility(), nullptr);
}

// At a 60 ps period the design misses timing, so the legacy figure (argument true) equals the
// worst slack and is negative; at 100000 ps it is positive. set_full_taint follows each period
// change before the figure is read.
TEST(HostEnvOps, LegacyFigureIsTheWorstSlack)
{
    ENV_FIXTURE f;
    f.env->set_clock_period_ps(60);
    f.env->set_full_taint();
    const int legacy = f.env->get_figure_of_merit(true);
    EXPECT_EQ(legacy, f.env->get_worst_slack());
    EXPECT_LT(legacy, 0);
    f.env->set_clock_period_ps(100000);
    f.env->set_full_taint();
    EXPECT_GT(f.env->get_figure_of_merit(true), 0);
}

TEST(HostEnvOps, DontTouchFollowsTheModificationRules)
{
    ENV_FIXTURE f;
    CDB_ATOM_NODE* n1 = f.with_output(DB_COMB_OUT, "n1");
    const int id = static_cast<int>(n1->get_id());
    EXPECT_FALSE(f.env->is_atom_dont_touch(id, AMM_OP_FITTER_FSYN_DUPLICATE));
    CDB_ATOM_ASSIGNMENTS a;
    a.dont_touch = true;
    n1->set_assignments(a);
    EXPECT_TRUE(f.env->is_atom_dont_touch(id, AMM_OP_FITTER_FSYN_DUPLICATE));
    const int atoms = static_cast<int>(f.design->netlist()->get_node_count());
    // duplicate_node refuses a dont_touch atom: it returns nullptr and adds nothing to the
    // netlist.
    EXPECT_EQ(f.env->duplicate_node(n1, DB_COMB_OUT), nullptr);
    EXPECT_EQ(static_cast<int>(f.design->netlist()->get_node_count()), atoms);

    // What the user keeps may be copied; every operation that can take it
    // away or change what it computes is refused.
    CDB_ATOM_NODE* n2 = f.with_output(DB_COMB_OUT, "n2");
    CDB_ATOM_ASSIGNMENTS keep;
    // must_keep allows duplication but refuses each operation in the list below.
    keep.must_keep = true;
    n2->set_assignments(keep);
    const int kept = static_cast<int>(n2->get_id());
    EXPECT_FALSE(f.env->is_atom_dont_touch(kept, AMM_OP_FITTER_FSYN_DUPLICATE));
    for (AMM_OP op : {AMM_OP_FITTER_FSYN_RETIME, AMM_OP_FITTER_FSYN_SKEW_RETIME, AMM_OP_FITTER_FSYN_REMOVE,
                      AMM_OP_FITTER_FSYN_LOG_REMOVE, AMM_OP_FITTER_FSYN_COLLAPSE, AMM_OP_FITTER_FSYN_RAM_REMOVE,
                      AMM_OP_FITTER_FSYN_PIPELINE_ASYNC, AMM_OP_FITTER_FSYN_REPLACE, AMM_OP_FITTER_FSYN_RESYNTHESIS})
        EXPECT_TRUE(f.env->is_atom_dont_touch(kept, op)) << op;

    // The ground cell may be retimed through but never removed.
    const int g = static_cast<int>(f.env->get_gnd_lcell(-1)->get_id());
    EXPECT_TRUE(f.env->is_atom_dont_touch(g, AMM_OP_FITTER_FSYN_REMOVE));
    EXPECT_TRUE(f.env->is_atom_dont_touch(g, AMM_OP_FITTER_FSYN_REPLACE));
    for (AMM_OP op : {AMM_OP_FITTER_FSYN_RETIME, AMM_OP_FITTER_FSYN_COLLAPSE, AMM_OP_FITTER_FSYN_PIPELINE_ASYNC})
        EXPECT_FALSE(f.env->is_atom_dont_touch(g, op)) << op;
    // An id one past the largest atom id answers false for REMOVE.
    EXPECT_FALSE(f.env->is_atom_dont_touch(f.env->get_max_atom_id() + 1, AMM_OP_FITTER_FSYN_REMOVE));
}

// Logic per LAB within capacity and every atom on a block of its kind.
void expect_legal(ENV_FIXTURE& f)
{
    // Only combinational cells are counted against LAB capacity here; registers and pins are
    // checked for block kind alone.
    const DEV_DEVICE& dev = *f.design->device();
    std::map<std::pair<int, int>, int> combs;
    for (CDB_ATOM_NODE* n : *f.design->netlist()) {
        // In this void helper an ASSERT failure returns from the helper, not from the calling
        // test, which goes on with its own checks.
        ASSERT_GE(n->get_lab_x(), 0);
        EXPECT_EQ(host_site_class_of_block(dev.get_block_type(n->get_lab_x(), n->get_lab_y())), host_site_class_of(n));
        if (n->is_lcell_comb()) ++combs[{n->get_lab_x(), n->get_lab_y()}];
    }
    for (const auto& [lab, count] : combs) EXPECT_LE(count, dev.get_lab_capacity());
}

// cap + 2 duplicates of n1 share n1's location and overfill its LAB. ICP must move at least two of
// them, each to a LAB within Manhattan distance 2 of n1, while every atom placed before keeps its
// location.
TEST(HostEnvOps, IcpMovesCrowdingDuplicatesAndKeepsTheOriginals)
{
    ENV_FIXTURE f;
    HOST_CLUSTERING c = cluster_netlist(*f.env);
    ASSERT_TRUE(place_netlist(*f.env, c, 1, {0.5}).ok);
    std::map<uint32_t, CDB_ATOM_LOCATION> before;
    for (CDB_ATOM_NODE* n : *f.design->netlist()) before[n->get_id()] = n->get_location();
    CDB_ATOM_NODE* n1 = f.with_output(DB_COMB_OUT, "n1");
    const int cap = f.design->device()->get_lab_capacity();
    std::vector<CDB_ATOM_NODE*> dups;
    for (int i = 0; i < cap + 2; ++i) dups.push_back(f.env->duplicate_node(n1, DB_COMB_OUT));

    TDC_ACCESSORIES* acc = f.env->accessories();
    // Timing is analysed before the build count is taken, so the count afterwards shows whether
    // ICP rebuilt from scratch.
    f.env->analyse_timing();
    const int builds = acc->get_num_full_builds();
    MORV_ICP_RESULT r = f.env->run_icp(false, false, 1.0);
    ASSERT_EQ(r.m_status, 1);
    expect_legal(f);
    EXPECT_EQ(acc->get_num_full_builds(), builds);  // not full: incremental
    for (const auto& [id, loc] : before) EXPECT_EQ(f.env->get_node(static_cast<int>(id))->get_location(), loc) << id;
    int moved = 0;
    for (CDB_ATOM_NODE* d : dups) {
        // A duplicate still at n1's location was not moved; every other one counts as moved and
        // must land near n1.
        if (d->get_location() == n1->get_location()) continue;
        ++moved;
        EXPECT_LE(std::abs(d->get_lab_x() - n1->get_lab_x()) + std::abs(d->get_lab_y() - n1->get_lab_y()), 2);
    }
    EXPECT_GE(moved, 2);
    // The result's moved count equals the duplicates that moved, so ICP moved no other atom.
    EXPECT_EQ(r.m_moved_atoms, moved);

    // A legal placement stays put; a full call rebuilds timing.
    EXPECT_EQ(f.env->run_icp(true, false, 1.0).m_moved_atoms, 0);
    EXPECT_EQ(acc->get_num_full_builds(), builds + 1);
}

// After placement a new atom goes to the LAB the component asked for, not
// to its origin or its neighbours: a register retiming moved across a cell
// belongs next to that cell, where the component's timing estimate put it.
// An atom the component gave no location still goes by its neighbours.
TEST(HostEnvOps, IcpPlacesANewAtomWhereTheComponentAskedForIt)
{
    ENV_FIXTURE f;
    HOST_CLUSTERING c = cluster_netlist(*f.env);
    ASSERT_TRUE(place_netlist(*f.env, c, 1, {0.5}).ok);
    const DEV_DEVICE& dev = *f.design->device();
    const int mx = dev.get_nx() / 2, my = dev.get_ny() / 2;
    int px = -1, py = -1;  // the logic LAB farthest from the middle, where nothing else would put an atom
    for (int x = 0; x < dev.get_nx(); ++x)
        for (int y = 0; y < dev.get_ny(); ++y)
            if (host_site_class_of_block(dev.get_block_type(x, y)) == HOST_SITE_LAB &&
                (px < 0 || std::abs(x - mx) + std::abs(y - my) > std::abs(px - mx) + std::abs(py - my))) {
                px = x;
                py = y;
            }
    ASSERT_GE(px, 0);
    // The target must lie more than 2 from the middle, so an atom found there got there only
    // because the component asked for it.
    ASSERT_GT(std::abs(px - mx) + std::abs(py - my), 2);

    CDB_ATOM_NODE* asked = cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_LCELL_COMB, nullptr);
    CDB_ATOM_NODE* free_atom = cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_LCELL_COMB, nullptr);
    f.env->node_added(asked, 0);
    f.env->node_added(free_atom, 0);
    auto* expert = dynamic_cast<MORV_EXPERT*>(f.env->get_fsyn_expert());
    ASSERT_NE(expert, nullptr);
    expert->get_fsyn_api()->reset_fsyn_chip_map(false);  // as a flow of the component makes it
    // Only the first atom gets a preferred location; the second has none, so neighbours decide its
    // place.
    expert->set_atoms_preferred_location(static_cast<int>(asked->get_id()), px, py, -1, -1);
    ASSERT_EQ(f.env->run_icp(false, false, 1.0).m_status, 1);
    EXPECT_EQ(asked->get_lab_x(), px);
    EXPECT_EQ(asked->get_lab_y(), py);
    ASSERT_GE(free_atom->get_lab_x(), 0);
    // The free atom has no connections, and the test expects it within distance 2 of the device's
    // middle.
    EXPECT_LE(std::abs(free_atom->get_lab_x() - mx) + std::abs(free_atom->get_lab_y() - my), 2);
    expect_legal(f);
}

}  // namespace

}  // namespace host_env_ops_test
