#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bpm/bpm_boundary_port_manager.h"
#include "cdb/cdb_atom_netlist.h"
#include "cfg/cfg.h"
#include "thr/thr.h"

#include "morv/core/algorithm/morv_algorithm_base.h"
#include "morv/core/morv_api.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/stats/morv_stats.h"
#include "morv/log/morv_log.h"
#include "atom_assignments.h"
#include "log_records.h"
#include "morv/netlist/morv_cdb_interface.h"
#include "morv/netlist/morv_inst_asgn_mgr.h"
#include "morv/netlist/morv_lock_trail.h"
#include "morv/netlist/morv_save_restore.h"
#include "morv/timing/morv_timing.h"
#include "morv_edit_netlist.h"
#include "morv_probe_expert.h"
#include "retiming_test_leaf.h"

namespace morv_api_edit_test {

namespace {

using MorvApiEditTest = MORV_EDIT_NETLIST_TEST;

TEST_F(MorvApiEditTest, TaintMarksTheKindOfChangeAndAFullTaintEverything)
{
    start();
    // The first mode choice asks for a full rebuild; only a full taint may ask again.
    api->get_fsyn_timing()->set_mode_switched(false);
    env->m_last_change_set = {1, 2, 3};
    api->taint(mid);
    EXPECT_EQ(api->get_taint(), MORV_TAINT_COMBINATIONAL);
    EXPECT_TRUE(env->m_last_change_set.empty());  // the host's change set is cleared
    EXPECT_FALSE(api->get_fsyn_timing()->is_node_changed(static_cast<int>(mid->get_id())));
    api->taint(r);
    EXPECT_EQ(api->get_taint(), MORV_TAINT_COMBINATIONAL | MORV_TAINT_REGISTER_OR_OTHER);

    CDB_ATOM_NODE* pin = cdb_create_output_pin(CDB_FAMILY_BRK, name("pin"));
    host->netlist->add_node(pin);
    std::unique_ptr<CDB_ATOM_NODE> ram(cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_RAM, nullptr));
    for (CDB_ATOM_NODE* other : {pin, ram.get()}) {
        api->reset_taint();
        api->taint(other);
        EXPECT_EQ(api->get_taint(), MORV_TAINT_REGISTER_OR_OTHER);
    }
    EXPECT_EQ(env->m_full_taint_calls, 0);
    EXPECT_FALSE(api->get_fsyn_timing()->is_mode_switched());

    api->reset_taint();
    msg_clear_vdebug_lines();
    api->taint(nullptr);
    EXPECT_EQ(api->get_taint(), MORV_TAINT_REGISTER_OR_OTHER);
    EXPECT_EQ(env->m_full_taint_calls, 1);
    EXPECT_TRUE(api->get_fsyn_timing()->is_mode_switched());
    EXPECT_EQ(count_lines_with(trace_lines(), "WARNING: Full taint in FSYN."), 1);
}

// Which bit each notification sets, by the kind of its node.
TEST_F(MorvApiEditTest, EveryNotificationTaintsByItsNode)
{
    start();
    CDB_ATOM_NODE* r2 = reg("r2");
    struct CASE
    {
        const char* what;
        std::function<void()> edit;
        unsigned bits;
    } cases[] = {
        {"modify_edge into a LUT", [&] { api->modify_edge(mid->get_input_term_by_type(DB_DATA_A), false); },
         MORV_TAINT_COMBINATIONAL},
        {"modify_edge into a register", [&] { api->modify_edge(r->get_input_term_by_type(DB_DATAIN), true); },
         MORV_TAINT_REGISTER_OR_OTHER},
        {"modify_node of a LUT", [&] { api->modify_node(s1); }, MORV_TAINT_COMBINATIONAL},
        {"modify_node of a register", [&] { api->modify_node(r); }, MORV_TAINT_REGISTER_OR_OTHER},
        {"merge of two registers", [&] { api->merge_nodes(r, r2); }, MORV_TAINT_REGISTER_OR_OTHER},
        {"merge of a register with itself", [&] { api->merge_nodes(r, r); }, 0},
        {"merge of a LUT and a register", [&] { api->merge_nodes(s0, r); }, 0},
        {"node_added of a LUT",
         [&] {
             api->node_added(add(cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_LCELL_COMB, name("n")), DB_COMB_OUT), s1, 0,
                             MORV_MODIFICATION_CODE);
         },
         MORV_TAINT_COMBINATIONAL},
        {"delete_node of a register", [&] { api->delete_node(r2); }, MORV_TAINT_REGISTER_OR_OTHER},
    };
    for (const CASE& cs : cases) {
        api->reset_taint();
        cs.edit();
        EXPECT_EQ(api->get_taint(), cs.bits) << cs.what;
    }
}

TEST_F(MorvApiEditTest, MergesOfAnythingButTwoRegistersAreIgnored)
{
    start();
    CDB_ATOM_NODE* r2 = reg("r2");
    api->merge_nodes(r, r);
    api->merge_nodes(s0, r);
    api->merge_nodes(r, s0);
    EXPECT_TRUE(env->m_events.empty());
    EXPECT_EQ(count_lines_with(trace_lines(), "Merging node"), 0);

    api->get_fsyn_stats()->start_algorithm("MERGE");
    api->merge_nodes(r, r2);
    EXPECT_EQ(env->m_events, (std::vector<std::string>{"record " + id(r) + " " + id(r2) + " 6 9"}));
    EXPECT_EQ(
        count_lines_with(trace_lines(), "Merging node top|r (id " + id(r) + ") and node top|r2 (id " + id(r2) + ")"),
        1);
    EXPECT_EQ(api->get_fsyn_stats()->get_current_record()->m_atoms_modified.first, 1);
    EXPECT_TRUE(api->get_fsyn_timing()->is_node_changed(static_cast<int>(r->get_id())));
    EXPECT_TRUE(api->get_fsyn_timing()->is_node_changed(static_cast<int>(r2->get_id())));
}

// Where the lock of a removed atom goes, whichever algorithm removed it.
// Each case edits a cone of its own, a, b -> m -> s0, s1 with m locked to
// (3, 3) - (3, 3), as an algorithm would, then removes m: the atoms locked
// to the rectangle afterwards, or the name the host hears given up.
TEST_F(MorvApiEditTest, ARemovedLockedAtomsLockGoesWhereItsLogicWent)
{
    struct CONE
    {
        CDB_ATOM_NODE *a, *b, *m, *s0, *s1, *apart = nullptr;
    };
    const auto input_a = [](CDB_ATOM_NODE* n) { return n->get_input_term_by_type(DB_DATA_A); };
    const auto rewire = [&](CDB_ATOM_NODE* reader, CDB_ATOM_NODE* to) { out(to)->insert_fanout(input_a(reader)); };
    const auto drop = [&](CDB_ATOM_NODE* reader) { reader->delete_input_term(input_a(reader)); };
    struct CASE
    {
        const char* what;
        std::function<void(CONE&)> edit;
        std::vector<std::string> locked;  // after m went, by name suffix
        bool given_up;
        int s0_locked = 0;  // s0's rectangle, (n, n) - (n, n), as the user locked it; 0: none
        int m_corner = 3;   // m's rectangle is (3, 3) - (m_corner, m_corner)
    };
    const CASE cases[] = {
        {"merged into its one reader still reading",
         [&](CONE& x) {
             rewire(x.s0, x.a);
             drop(x.s1);
         },
         {"s0"},
         false},
        {"a new atom drives its readers in its place",
         [&](CONE& x) {
             CDB_ATOM_NODE* n = lut(x.m->get_instance_name()->get_short_hpath() + "n");
             api->node_added(n, x.a, 0, MORV_MODIFICATION_CODE);
             rewire(x.s0, n);
             rewire(x.s1, n);
         },
         {"mn"},
         false},
        {"found unneeded: every reader dropped it",
         [&](CONE& x) {
             drop(x.s0);
             drop(x.s1);
         },
         {},
         true},
        {"copied into two readers",
         [&](CONE& x) {
             rewire(x.s0, x.a);
             rewire(x.s1, x.b);
         },
         {},
         true},
        {"its one reader is locked elsewhere",
         [&](CONE& x) {
             rewire(x.s0, x.a);
             drop(x.s1);
         },
         {},
         true,
         4},
        {"its one reader may not change",
         [&](CONE& x) {
             CDB_ATOM_ASSIGNMENTS kept = x.s0->get_assignments();
             kept.dont_touch = true;
             x.s0->set_assignments(kept);
             rewire(x.s0, x.a);
             drop(x.s1);
         },
         {},
         true},
        {"one reader holds the rectangle already, the other takes it",
         [&](CONE& x) {
             rewire(x.s0, x.a);
             rewire(x.s1, x.b);
         },
         {"s0", "s1"},
         false,
         3},
        {"through a reader removed first",
         [&](CONE& x) {
             CDB_ATOM_NODE* t = lut(x.m->get_instance_name()->get_short_hpath() + "t");
             connect(x.s0, t, DB_DATA_A);
             rewire(t, x.b);
             drop(x.s1);
             api->delete_node(x.s0);
         },
         {"mt"},
         false},
        {"removed while its one reader still reads it", [&](CONE& x) { drop(x.s1); }, {"s0"}, false},
        {"its one reader is of another kind",
         [&](CONE& x) {
             CDB_ATOM_NODE* pin =
                 cdb_create_output_pin(CDB_FAMILY_BRK, name(x.m->get_instance_name()->get_short_hpath() + "pin"));
             pin->set_chip_db_entry(&host->chip_entry);
             host->netlist->add_node(pin);
             out(x.m)->insert_fanout(pin->get_input_term_by_type(DB_DATAIN));
             drop(x.s0);
             drop(x.s1);
         },
         {},
         true},
        {"a copy carries the lock on",
         [&](CONE& x) {
             CDB_ATOM_NODE* copy = lut(x.m->get_instance_name()->get_short_hpath() + "copy");
             api->node_added(copy, x.m, MORV_MODIFICATION_DUPLICATE, MORV_MODIFICATION_CODE);
             rewire(x.s0, copy);
             rewire(x.s1, copy);
         },
         {"mcopy"},
         false},
        {"its one reader holds the rectangle already",
         [&](CONE& x) {
             rewire(x.s0, x.a);
             drop(x.s1);
         },
         {"s0"},
         false,
         3},
        {"its one reader holds a rectangle inside it",
         [&](CONE& x) {
             rewire(x.s0, x.a);
             drop(x.s1);
         },
         {"s0"},
         false,
         3,
         4},
        {"one reader holds a rectangle inside it, the other takes it",
         [&](CONE& x) {
             rewire(x.s0, x.a);
             rewire(x.s1, x.b);
         },
         {"s0", "s1"},
         false,
         3,
         4},
    };
    std::vector<CONE> cones;
    // One cone more, for the atoms an algorithm locks itself.
    for (size_t k = 0; k <= std::size(cases); ++k) {
        const std::string t = "k" + std::to_string(k) + ".";
        CONE made{lut(t + "a"), lut(t + "b"), lut(t + "m"), lut(t + "s0"), lut(t + "s1")};
        connect(made.a, made.m, DB_DATA_A);
        connect(made.b, made.m, DB_DATA_B);
        connect(made.m, made.s0, DB_DATA_A);
        connect(made.m, made.s1, DB_DATA_A);
        const int corner = k < std::size(cases) ? cases[k].m_corner : 3;
        assign_locked_region(made.m, 3, 3, corner, corner);
        if (k == std::size(cases)) {
            made.apart = lut(t + "apart");
            assign_locked_region(made.apart, 5, 5, 5, 5);
        }
        if (k < std::size(cases) && cases[k].s0_locked > 0) {
            const int at = cases[k].s0_locked;
            assign_locked_region(made.s0, at, at, at, at);
        }
        cones.push_back(made);
    }
    start();
    api->begin_lock_trail();
    ASSERT_NE(api->get_lock_trail(), nullptr);
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].what);
        CONE& x = cones[k];
        const std::string prefix = "k" + std::to_string(k) + ".";
        env->m_locks_given_up.clear();
        cases[k].edit(x);
        api->delete_node(x.m);
        std::vector<std::string> locked;
        for (CDB_ATOM_NODE* n : *host->netlist) {
            const std::string name = n->get_instance_name()->get_short_hpath();
            if (name.rfind(prefix, 0) == 0 && n->get_assignments().locked_x1 == 3)
                locked.push_back(name.substr(prefix.size()));
        }
        std::sort(locked.begin(), locked.end());
        EXPECT_EQ(locked, cases[k].locked);
        EXPECT_EQ(env->m_locks_given_up,
                  cases[k].given_up ? std::vector<std::string>{prefix + "m"} : std::vector<std::string>{});
    }
    // The copy that took m's lock goes too, its logic nowhere: the host hears
    // the name of the atom the user locked.
    CDB_ATOM_NODE* copy = nullptr;
    for (CDB_ATOM_NODE* n : *host->netlist)
        if (n->get_instance_name()->get_short_hpath() == "k10.mcopy") copy = n;
    ASSERT_NE(copy, nullptr);
    env->m_locks_given_up.clear();
    for (CDB_ATOM_NODE* s : {cones[10].s0, cones[10].s1}) drop(s);
    api->delete_node(copy);
    EXPECT_EQ(env->m_locks_given_up, std::vector<std::string>{"k10.m"});
    // That reader goes in turn, its logic nowhere: it gave up m's lock too.
    env->m_locks_given_up.clear();
    api->delete_node(cones[11].s0);
    EXPECT_EQ(env->m_locks_given_up, (std::vector<std::string>{"k11.s0", "k11.m"}));
    // A copy of an atom still locked goes, its logic nowhere: the lock stands.
    CDB_ATOM_NODE* copy_of_s0 = lut("k6.s0copy");
    api->node_added(copy_of_s0, cones[6].s0, MORV_MODIFICATION_DUPLICATE, MORV_MODIFICATION_CODE);
    env->m_locks_given_up.clear();
    api->delete_node(copy_of_s0);
    EXPECT_EQ(env->m_locks_given_up, std::vector<std::string>{});
    // Registers retiming's push makes from m, each made beside `apart` (the
    // user's, locked to (5, 5)) whose lock its making copies: pushed across a
    // cell locked to (3, 3) - (4, 4) they carry where that meets m's
    // rectangle and hold m's logic alone; pushed across `apart`, whose
    // rectangle meets none of m's, one carries apart's and m is named at
    // once. m, replaced, goes handing nothing on; the registers that carry
    // its lock go in turn, the last one's logic nowhere, naming m.
    CONE& last = cones.back();
    const std::string prefix = "k" + std::to_string(std::size(cases)) + ".";
    MORV_LOCK_TRAIL* trail = api->get_lock_trail();
    TEST_RETIMING_LEAF rtm(api, nullptr);
    CDB_ATOM_NODE* within = lut(prefix + "within");
    assign_locked_region(within, 3, 3, 4, 4);
    std::vector<CDB_ATOM_NODE*> made;
    for (const char* n : {"made0", "made1", "made2"}) {
        made.push_back(reg(prefix + n));
        api->node_added(made.back(), last.apart, MORV_MODIFICATION_CREATE, MORV_MODIFICATION_CODE);
    }
    env->m_locks_given_up.clear();
    for (CDB_ATOM_NODE* n : {made[0], made[1]}) rtm.finish_pushed_register(n, within, {last.m});
    EXPECT_EQ(env->m_locks_given_up, std::vector<std::string>{});
    rtm.finish_pushed_register(made[2], last.apart, {last.m});
    EXPECT_EQ(env->m_locks_given_up, std::vector<std::string>{prefix + "m"});
    // Outside a flow point and an algorithm's run, the warning says only this.
    EXPECT_EQ(env->m_locks_given_up_where.back(), "physical synthesis");
    const auto rect = [](const CDB_ATOM_NODE* n) {
        const CDB_ATOM_ASSIGNMENTS& at = n->get_assignments();
        return std::vector<int>{at.locked_x1, at.locked_y1, at.locked_x2, at.locked_y2};
    };
    for (CDB_ATOM_NODE* n : {made[0], made[1]}) EXPECT_EQ(rect(n), (std::vector<int>{3, 3, 3, 3}));
    EXPECT_EQ(rect(made[2]), (std::vector<int>{5, 5, 5, 5}));
    const uint32_t m_id = last.m->get_id(), apart_id = last.apart->get_id();
    EXPECT_FALSE(trail->kept(m_id));
    EXPECT_TRUE(trail->kept(apart_id));
    // The host releases made0's lock, placed where m's rectangle is: m's
    // logic still lies inside it, so nothing names m again.
    env->m_locks_given_up.clear();
    made[0]->set_location(3, 3);
    assign_locked_region(made[0], -1, -1, -1, -1);
    const int carried[] = {3, 3, 3, 3};
    trail->released(made[0]->get_id(), carried, "placement");
    EXPECT_EQ(env->m_locks_given_up, std::vector<std::string>{});
    env->m_locks_given_up.clear();
    for (CDB_ATOM_NODE* s : {last.s0, last.s1}) drop(s);
    for (CDB_ATOM_NODE* n : {made[2], last.m, made[0]}) api->delete_node(n);
    EXPECT_EQ(env->m_locks_given_up, std::vector<std::string>{});
    EXPECT_TRUE(trail->kept(m_id));
    api->delete_node(made[1]);
    EXPECT_EQ(env->m_locks_given_up, std::vector<std::string>{prefix + "m"});
    EXPECT_FALSE(trail->kept(m_id));
}

// An algorithm whose netlist is taken back (a register retiming removed,
// then restored with the netlist it tried) moved no logic: the locked LUT
// back again holds its logic inside its rectangle, not the reader locked
// elsewhere that it was merged into.
TEST_F(MorvApiEditTest, ARestoredNetlistTakesBackWhereARemovedAtomsLogicWent)
{
    CDB_ATOM_NODE* source = lut("source");
    CDB_ATOM_NODE* m = lut("m");
    CDB_ATOM_NODE* reader = lut("reader");
    connect(source, m, DB_DATA_A);
    connect(m, reader, DB_DATA_A);
    assign_locked_region(m, 3, 3, 3, 3);
    assign_locked_region(reader, 4, 4, 4, 4);
    start();
    api->begin_lock_trail();
    const uint32_t m_id = m->get_id();
    const int saved = api->save_state();
    out(source)->insert_fanout(reader->get_input_term_by_type(DB_DATA_A));
    api->delete_node(m);
    EXPECT_FALSE(api->get_lock_trail()->kept(m_id));
    ASSERT_TRUE(api->restore_state(saved));
    EXPECT_TRUE(api->get_lock_trail()->kept(m_id));
}

TEST_F(MorvApiEditTest, DeletingANodeAnnouncesEveryEdgeBeforeTheHostFreesIt)
{
    start();
    api->get_fsyn_stats()->start_algorithm("DELETE");
    const int mid_id = static_cast<int>(mid->get_id());
    HDB_INSTANCE_NAME* mid_name = mid->get_instance_name();
    int edges_when_freed = -1;
    env->m_on_delete = [&](CDB_ATOM_NODE*) { edges_when_freed = count_lines_with(trace_lines(), "(disconnected=1)"); };
    api->delete_node(mid);

    EXPECT_EQ(edges_when_freed, 5);
    const std::vector<std::string> lines = trace_lines();
    const std::string from_a = "Modifying edge from oterm (4149, 0) of (id " + id(a) +
                               ") feeding iterm (11, 0) of (id " + std::to_string(mid_id) + ") (disconnected=1)";
    const std::string to_s1 = "Modifying edge from oterm (4149, 0) of (id " + std::to_string(mid_id) +
                              ") feeding iterm (11, 0) of (id " + id(s1) + ") (disconnected=1)";
    const auto at = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    ASSERT_LT(at(from_a), static_cast<long>(lines.size()));
    ASSERT_LT(at(to_s1), static_cast<long>(lines.size()));
    EXPECT_LT(at(to_s1), at("Deleting node top|mid (id " + std::to_string(mid_id) + ")"));

    EXPECT_EQ(env->get_node(mid_id), nullptr);
    EXPECT_TRUE(mid_name->has_flag(HDB_INAME_FLAG_DELETED_ATOM));
    EXPECT_EQ(env->m_events, (std::vector<std::string>{"record " + std::to_string(mid_id) + " none 1 4149",
                                                       "delete_node " + std::to_string(mid_id)}));
    EXPECT_FALSE(s0->get_input_term_by_type(DB_DATA_A)->is_connected());
    EXPECT_TRUE(api->get_fsyn_timing()->is_node_changed(mid_id));
    EXPECT_EQ(api->get_fsyn_stats()->get_current_record()->m_atoms_deleted.first, 1);
    EXPECT_FALSE(api->is_atom_modified_for_icp(static_cast<int>(s0->get_id())));
    EXPECT_EQ(internal_error_of([&] { api->delete_node(nullptr); }), "You are trying to delete an invalid atom_id!");
}

TEST_F(MorvApiEditTest, OnlyNewConnectionsMarkTheSinkForTheNextPlacement)
{
    start();
    CDB_ATOM_ITERM* into_s0 = s0->get_input_term_by_type(DB_DATA_A);
    api->modify_edge(into_s0, true);
    EXPECT_FALSE(api->is_atom_modified_for_icp(static_cast<int>(s0->get_id())));
    api->modify_edge(into_s0, false);
    EXPECT_TRUE(api->is_atom_modified_for_icp(static_cast<int>(s0->get_id())));

    CDB_ATOM_ITERM* tied = s1->add_input_term(DB_DATA_B);
    tied->set_vcc();
    api->modify_edge(tied, false);
    EXPECT_EQ(count_lines_with(trace_lines(),
                               "Modifying const edge feeding iterm (12, 0) of (id " + id(s1) + ") (disconnected=0)"),
              1);
}

// An algorithm whose changed-atom flag is clear keeps its new connections
// away from the next placement's set.
class EDGE_ALGORITHM : public MORV_ALGORITHM_BASE
{
public:
    EDGE_ALGORITHM(MORV_API* api, CDB_ATOM_ITERM* iterm) : MORV_ALGORITHM_BASE(api, &s_no_parameters), m_iterm(iterm) {}
    ~EDGE_ALGORITHM() override {}
    // Runs while the algorithm is the flow driver's current one; no pass follows.
    void set_default_algorithm_parameters(int& num_passes, int& icp_at_end, double& fom, int& restore) override
    {
        m_fsyn_api->modify_edge(m_iterm, false);
        num_passes = 0;
        icp_at_end = 0;
        fom = 0.0;
        restore = 0;
    }
    static inline MORV_PARAMETER_MAP s_no_parameters;
    CDB_ATOM_ITERM* m_iterm;
};

class EDGE_EXPERT : public MORV_PROBE_EXPERT
{
public:
    using MORV_EXPERT::run_single_algorithm;
    using MORV_PROBE_EXPERT::MORV_PROBE_EXPERT;
};

// The run saves and restores netlists through the environment's own flow
// driver, which this test replaces: states are not kept.
class NO_STATE_ENV : public MORV_TEST_ENV
{
public:
    using MORV_TEST_ENV::MORV_TEST_ENV;
    int save_state() override { return 0; }
    void restore_state(int) override {}
    void clear_state(int) override {}
};

TEST_F(MorvApiEditTest, AlgorithmsWithoutChangedAtomRecordingLeaveTheSetAlone)
{
    NO_STATE_ENV probe_env(&host->cmp);
    EDGE_EXPERT expert(&probe_env);
    MORV_API* probe_api = expert.get_fsyn_api();
    expert.run_single_algorithm(MORV_MAKE_OWNER(EDGE_ALGORITHM, probe_api, s0->get_input_term_by_type(DB_DATA_A)));
    EXPECT_FALSE(probe_api->is_atom_modified_for_icp(static_cast<int>(s0->get_id())));
    probe_api->modify_edge(s0->get_input_term_by_type(DB_DATA_A), false);
    EXPECT_TRUE(probe_api->is_atom_modified_for_icp(static_cast<int>(s0->get_id())));
}

TEST_F(MorvApiEditTest, AnAddedNodeIsAnnouncedInOrderAndJoinsItsOriginsPartition)
{
    BPM_BOUNDARY_PORT_MANAGER bpm(&host->ap);
    bpm_drl_set_active_boundary_port_manager(&bpm);
    CDB_ATOM_ASSIGNMENTS in_three;
    in_three.partition_id = 3;
    in_three.kardel_region = 4;
    s1->set_assignments(in_three);
    morv_install_migration_device(CDB_FAMILY_BRK, 2401);
    start();
    api->get_fsyn_log()->clear_pending_entries();
    api->get_fsyn_stats()->start_algorithm("ADD");

    MORV_CDB_INTERFACE* cdb = api->get_fsyn_cdb_interface();
    CDB_ATOM_NODE* copy = cdb->create_lcell_comb_brk(nullptr, name("s1_copy"));
    EXPECT_EQ(copy->get_netlist(), nullptr);
    api->node_added(copy, s1, MORV_MODIFICATION_DUPLICATE, MORV_MODIFICATION_CODE);
    EXPECT_EQ(copy->get_netlist(), host->netlist.get());
    EXPECT_EQ(env->get_node(static_cast<int>(copy->get_id())), copy);
    EXPECT_EQ(copy->get_chip_db_entry(), s1->get_chip_db_entry());
    EXPECT_EQ(bpm.get_partition_id(copy), 3);
    EXPECT_EQ(copy->get_assignments().kardel_region, 4);
    EXPECT_EQ(env->m_events, (std::vector<std::string>{"node_added " + id(copy), "copy_node_assignments " + id(copy),
                                                       "record " + id(copy) + " " + id(s1) + " 3 4149"}));
    // The insert record names the node it was made from and the kind-3 flag.
    EXPECT_EQ(pending_record_lines(*api->get_fsyn_log()),
              (std::vector<std::string>{log_line("INSERT_ATOM", copy, "\"s1\" 1 1")}));
    EXPECT_EQ(count_lines_with(trace_lines(), "Adding node top|s1_copy (id " + id(copy) + ")"), 1);
    EXPECT_TRUE(api->is_atom_modified_for_icp(static_cast<int>(copy->get_id())));
    EXPECT_TRUE(api->get_fsyn_timing()->is_node_changed(static_cast<int>(copy->get_id())));
    EXPECT_EQ(api->get_fsyn_stats()->get_current_record()->m_atoms_added.first, 1);

    // A partition named by the caller wins; a plain creation is no duplication.
    const int five = 5;
    CDB_ATOM_NODE* other = cdb->create_lcell_comb_brk(nullptr, name("other"));
    api->node_added(other, s1, 0, MORV_MODIFICATION_CODE, true, &five);
    EXPECT_EQ(bpm.get_partition_id(other), 5);
    EXPECT_EQ(pending_record_lines(*api->get_fsyn_log()).back(), log_line("INSERT_ATOM", other, "\"s1\" 1 0"));
    env.reset();  // before the manager goes
}

}  // namespace

namespace {

std::string numbered_name(int partition)
{
    std::string name = "p";
    name += std::to_string(partition);
    return name;
}

// The partition records of a log, by the partition's number ("p3" -> "3").
std::vector<std::string> logged_partitions(const MORV_LOG& log)
{
    std::vector<std::string> partitions;
    for (const auto& record : log.get_partition_entries())
        partitions.push_back(
            static_cast<const LOGDB_FSYN_LOG_ENTRY_IGNORE_PARTITION_BP_INFO&>(*record).m_partition_name.substr(1));
    return partitions;
}

}  // namespace

// A saved state keeps the log's records as they were when it was taken; the
// live log goes on from there, and a restore brings back the saved records.
TEST_F(MorvApiEditTest, SnapshotsKeepTheLogRecordsOfTheirMoment)
{
    BPM_BOUNDARY_PORT_MANAGER bpm(&host->ap);
    bpm_drl_set_active_boundary_port_manager(&bpm);
    for (int partition = 1; partition <= 9; ++partition) bpm.set_partition_name(partition, numbered_name(partition));
    morv_install_migration_device(CDB_FAMILY_BRK, 2401);
    start();
    MORV_LOG* live = api->get_fsyn_log();
    live->clear_pending_entries();
    live->log_ignore_partition_bp_info(1);
    live->log_ignore_partition_bp_info(2);

    MORV_SAVE_RESTORE_SNAPSHOT first(0);
    api->take_snapshot(&first);
    live->log_ignore_partition_bp_info(3);
    MORV_SAVE_RESTORE_SNAPSHOT second(1);
    api->take_snapshot(&second);
    live->log_ignore_partition_bp_info(4);
    first.m_log->log_ignore_partition_bp_info(9);  // a saved log written to stays apart

    EXPECT_EQ(logged_partitions(*live), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(live->get_pending_entry_count(), 4u);
    EXPECT_EQ(logged_partitions(*second.m_log), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(logged_partitions(*first.m_log), (std::vector<std::string>{"1", "2", "9"}));

    api->restore_snapshot(&second);
    live = api->get_fsyn_log();
    EXPECT_EQ(logged_partitions(*live), (std::vector<std::string>{"1", "2", "3"}));
    live->log_ignore_partition_bp_info(5);
    EXPECT_EQ(logged_partitions(*second.m_log), (std::vector<std::string>{"1", "2", "3"}));
    live->clear_pending_entries();
    EXPECT_EQ(live->get_pending_entry_count(), 0u);
    EXPECT_EQ(logged_partitions(*first.m_log), (std::vector<std::string>{"1", "2", "9"}));
    api->delete_snapshot(&first);
    api->delete_snapshot(&second);
    env.reset();  // before the manager goes
}

}  // namespace morv_api_edit_test
