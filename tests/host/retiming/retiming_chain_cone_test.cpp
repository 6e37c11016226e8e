// A forward critical set takes each carry chain with a critical cell and
// the cone of LUTs that feeds it; the cone is the chain's, so it is
// collected once per chain however many of its cells are critical. The
// walk that orders the netlist for it asks the slack of a connection only
// where the connection could lead it somewhere new.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "fixture_netlist.h"
#include "morv/retiming/morv_retiming_family.h"
#include "retiming_seq_run.h"
#include "scripted_slack.h"
#include "seq_gen.h"

namespace retiming_chain_cone_test {

namespace {

class CONE_LEAF : public MORV_RETIMING_BRK
{
public:
    using MORV_RETIMING_BRK::MORV_RETIMING_BRK;
    void prepare_forward()
    {
        m_retime_backwards = false;
        m_slack_ratio_threshold = 0.5;
        topological_sort();
    }
    const std::vector<CDB_ATOM_NODE*>& order() const { return m_topological_order; }
};

// Counts the slack ratios the walk asks for.
class COUNTING_SLACK : public SCRIPTED_SLACK_SOURCE
{
public:
    using SCRIPTED_SLACK_SOURCE::SCRIPTED_SLACK_SOURCE;
    bool find_slack_ratio(const CDB_ATOM_ITERM* iterm, double* ratio) const override
    {
        ++m_asked;
        return SCRIPTED_SLACK_SOURCE::find_slack_ratio(iterm, ratio);
    }
    mutable int m_asked = 0;
};

std::string bit_name(char prefix, int adder, int bit)
{
    std::string name(1, prefix);
    name += std::to_string(adder);
    name += '_';
    name += std::to_string(bit);
    return name;
}

// Two adders of `width` bits; operand bit i is the LUT a<k>_<i> or
// b<k>_<i> of two inputs, sum bit i is registered, the carry out unread.
std::unique_ptr<CDB_ATOM_NETLIST> two_adders(int width)
{
    FIXTURE_NETLIST f(CDB_FAMILY_BRK);
    CDB_ATOM_OTERM* clk = f.input("clk");
    for (int k = 0; k < 2; ++k) {
        std::vector<CDB_ATOM_OTERM*> operands[2];
        for (int i = 0; i < width; ++i)
            for (int side = 0; side < 2; ++side)
                operands[side].push_back(
                    f.lut(bit_name(side == 0 ? 'a' : 'b', k, i),
                          {f.input(bit_name('x', k, 2 * i + side)), f.input(bit_name('y', k, 2 * i + side))}, 0x6));
        const std::vector<CDB_ATOM_OTERM*> sum = f.adder(bit_name('s', k, 0), operands[0], operands[1]);
        for (int i = 0; i < width; ++i)
            f.output(bit_name('o', k, i), f.reg(bit_name('r', k, i), sum[static_cast<size_t>(i)], clk));
    }
    return f.release();
}

// Six LUTs d<k> of two inputs each feed every one of `sinks` LUTs s<j> of
// six inputs, each registered to an output: a dense critical region where
// most connections lead into a LUT the walk has entered already.
std::unique_ptr<CDB_ATOM_NETLIST> dense_fanin(int sinks)
{
    FIXTURE_NETLIST f(CDB_FAMILY_BRK);
    CDB_ATOM_OTERM* clk = f.input("clk");
    std::vector<CDB_ATOM_OTERM*> drivers;
    for (int k = 0; k < 6; ++k)
        drivers.push_back(
            f.lut(bit_name('d', 0, k), {f.input(bit_name('x', 0, k)), f.input(bit_name('y', 0, k))}, 0x6));
    for (int j = 0; j < sinks; ++j)
        f.output(bit_name('o', 0, j), f.reg(bit_name('r', 0, j), f.lut(bit_name('s', 0, j), drivers, 0x96), clk));
    return f.release();
}

// The walk's order by its definition, and the connections it must judge:
// depth first from each node in netlist order, along connections of ratio
// at most the threshold, a node listed after everything it leads to; a
// connection is judged when its node is entered and its sink was not.
struct REFERENCE_WALK
{
    std::vector<CDB_ATOM_NODE*> order;
    int judged = 0;
    int connections = 0;
};

REFERENCE_WALK reference_walk(CDB_ATOM_NETLIST& netlist, const std::function<bool(CDB_ATOM_ITERM*)>& critical)
{
    REFERENCE_WALK walk;
    std::unordered_set<CDB_ATOM_NODE*> entered;
    std::function<void(CDB_ATOM_NODE*)> enter = [&](CDB_ATOM_NODE* node) {
        entered.insert(node);
        std::vector<CDB_ATOM_NODE*> next;
        for (auto out = node->begin_oterm(); out != node->end_oterm(); ++out)
            for (auto it = (*out)->begin_iterm_fanout(); it != (*out)->end_iterm_fanout(); ++it) {
                ++walk.connections;
                if (entered.contains((*it)->get_my_node())) continue;
                ++walk.judged;
                if (critical(*it)) next.push_back((*it)->get_my_node());
            }
        for (CDB_ATOM_NODE* sink : next)
            if (!entered.contains(sink)) enter(sink);
        walk.order.push_back(node);
    };
    for (CDB_ATOM_NODE* node : netlist)
        if (!entered.contains(node)) enter(node);
    return walk;
}

TEST(RetimingChainCone, TheCriticalWalkJudgesOnlyConnectionsIntoNodesItHasNotEntered)
{
    for (int sinks : {3, 24}) {
        SCOPED_TRACE(sinks);
        RETIMING_SEQ_RUN<CONE_LEAF> run(CDB_FAMILY_BRK, dense_fanin(sinks));
        COUNTING_SLACK slacks(run.api()->get_fsyn_timing());
        slacks.set_default(10000, 1.0);
        // Every connection into s<j> is critical but the one from d5; the
        // registers' and outputs' connections are not.
        CDB_ATOM_NODE* d5 = seq_find(run.netlist(), bit_name('d', 0, 5));
        std::unordered_set<const CDB_ATOM_ITERM*> critical;
        for (int j = 0; j < sinks; ++j) {
            CDB_ATOM_NODE* s = seq_find(run.netlist(), bit_name('s', 0, j));
            for (auto it = s->begin_iterm(); it != s->end_iterm(); ++it) {
                if ((*it)->get_source() == nullptr || (*it)->get_source()->get_my_node() == d5) continue;
                slacks.set(*it, 0, 0.0);
                critical.insert(*it);
            }
        }
        const REFERENCE_WALK expected =
            reference_walk(run.netlist(), [&](CDB_ATOM_ITERM* iterm) { return critical.contains(iterm); });
        run.leaf().prepare_forward();
        EXPECT_EQ(run.leaf().order(), expected.order);
        EXPECT_EQ(slacks.m_asked, expected.judged);
        // Far fewer than one question per connection once the region is dense.
        if (sinks == 24) {
            EXPECT_LT(2 * expected.judged, expected.connections);
        }
    }
}

TEST(RetimingChainCone, EachChainConeIsCollectedOnceWhateverItsLength)
{
    for (int width : {4, 32}) {
        SCOPED_TRACE(width);
        RETIMING_SEQ_RUN<CONE_LEAF> run(CDB_FAMILY_BRK, two_adders(width));
        // Only the chain cells' inputs are critical: the operand LUTs can
        // join the set through the cones alone.
        SCRIPTED_SLACK_SOURCE slacks(run.api()->get_fsyn_timing());
        slacks.set_default(10000, 1.0);
        for (CDB_ATOM_NODE* node : run.netlist())
            if (node->get_input_term_by_type(DB_CARRY_IN) != nullptr)
                for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) slacks.set(*it, 0, 0.0);
        run.leaf().prepare_forward();
        RETIME_HASH_SET<CDB_ATOM_NODE*> set;
        run.leaf().build_critical_set(set);
        EXPECT_EQ(run.leaf().get_chain_cones_collected(), 2);
        // The 2 x width chain cells and the 4 x width operand LUTs.
        EXPECT_EQ(set.size(), static_cast<size_t>(6 * width));
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < width; ++i)
                for (char side : {'a', 'b'}) EXPECT_TRUE(set.contains(seq_find(run.netlist(), bit_name(side, k, i))));
    }
}

}  // namespace

}  // namespace retiming_chain_cone_test
