// Power-up values chosen by the 6-LUT initial-condition searches: the plan
// a search makes, and pushes built on it proved equivalent.

#include <functional>

#include <algorithm>

#include "log_capture.h"
#include "retiming_6lut_bench.h"

namespace retiming_6lut_ic_test {

namespace {

using BUILD = std::function<void(RTM6_NET&)>;

std::unique_ptr<CDB_ATOM_NETLIST> build(const BUILD& b)
{
    RTM6_NET n;
    b(n);
    return n.take();
}

// Builds the AND c0 of i0 and i1 into r0. Inverting r0's data input is how these tests make r0
// power up as 1, and the test below then expects the described register's clear_low to be false.
void and_into_register(RTM6_NET& n, bool register_powers_up_to_one)
{
    CDB_ATOM_NODE* c0 = n.lut("c0", {n.input("i0"), n.input("i1")}, 0x8);
    CDB_ATOM_NODE* r0 = n.reg("r0", RTM6_NET::out(c0));
    if (register_powers_up_to_one) RTM6_NET::in(r0, DB_DATAIN)->set_invert();
    n.output(RTM6_NET::out(r0), "o0");
}

// Reads clear_low from each planned term in the leaf's plan order, so a test can compare the
// power-ups chosen for every new register against one expected vector.
std::vector<bool> planned_clear_lows(TEST_RETIMING_6LUT_LEAF& rtm)
{
    std::vector<bool> lows;
    for (const RETIME_ITERM& plan : rtm.get_planned_iterms()) lows.push_back(plan.reg.clear_low);
    return lows;
}

// Two arithmetic cells of one chain, each sum into a register with the
// same controls; cell 1 and cell 2 share the driver of their input A.
void share_pair(RTM6_NET& n)
{
    // Input a drives DB_DATA_A of both cells; this shared driver is what makes the two cells a
    // share-ALE pair.
    CDB_ATOM_OTERM* shared = n.input("a");
    CDB_ATOM_OTERM* carry = nullptr;
    // The first pass leaves carry null, so cell 0's carry-in term is added but stays open. Cell
    // 0's carry-out then feeds cell 1's carry-in.
    for (int b = 0; b < 2; ++b) {
        CDB_ATOM_NODE* cell = n.add(CDB_KIND_LCELL_COMB, rtm6_name("c", b));
        // Counts only the non-A ports, so cell 0 reads x0 to x3 and cell 1 reads x10 to x13 (b *
        // 10 + input). Every input apart from a gets its own name.
        int input = 0;
        for (int port : {DB_DATA_A, DB_DATA_B, DB_DATA_C, DB_DATA_D, DB_DATA_F}) {
            CDB_ATOM_ITERM* t = cell->add_input_term(port);
            (port == DB_DATA_A ? shared : n.input(rtm6_name("x", b * 10 + input++)))->insert_fanout(t);
        }
        cell->set_sum_lutmask(CDB_LUTMASK(5, b == 0 ? 0x96696996u : 0x6996c33cu));
        CDB_ATOM_ITERM* cin = cell->add_input_term(DB_CARRY_IN);
        if (carry != nullptr) carry->insert_fanout(cin);
        // Term names go through the name manager so that each sum and carry output gets a name no
        // other term in the netlist has.
        CDB_ATOM_OTERM* sum =
            cell->add_output_term(DB_SUM_OUT, n.netlist().get_name_mgr()->create_unique_name(rtm6_name("s", b), 0));
        carry =
            cell->add_output_term(DB_CARRY_OUT, n.netlist().get_name_mgr()->create_unique_name(rtm6_name("co", b), 0));
        CDB_ATOM_NODE* r = n.reg(rtm6_name("r", b), sum);
        // Only r1 has an inverted data input, so the two registers differ in how they read their
        // sums. One joint plan must serve both.
        if (b == 1) RTM6_NET::in(r, DB_DATAIN)->set_invert();
        n.output(RTM6_NET::out(r), rtm6_name("o", b));
    }
}

}  // namespace

// The all-zero combination comes first: an AND behind a register at 0
// gets two registers at 0, behind a register at 1 two registers at 1.
TEST(Retiming6LutIc, AndGetsTheFewestRegistersAtOne)
{
    // Runs once with r0 powering up as 0 and once as 1. Each run uses a fresh netlist and leaf.
    for (bool one : {false, true}) {
        RTM6_RUN run(build([one](RTM6_NET& n) { and_into_register(n, one); }));
        RETIME_REG reg;
        // Describes r0 through the term c0 drives; a null result means no register was found there
        // and the test cannot go on.
        ASSERT_NE(run.rtm().backward_push_get_reg(RTM6_NET::in(run.find("r0"), DB_DATAIN), reg, true), nullptr);
        EXPECT_EQ(reg.clear_low, !one);
        bool carry = true, share = true;
        ASSERT_TRUE(run.rtm().create_input_registers(run.find("c0"), reg, carry, share));
        // c0 has two inputs, so there are two plans. With an AND, both inputs at 0 give 0 and both
        // at 1 give 1, so each new register copies r0's clear_low.
        EXPECT_EQ(planned_clear_lows(run.rtm()), std::vector<bool>(2, !one));
    }
}

TEST(Retiming6LutIc, ConstantCellOppositeToThePowerUpValueFails)
{
    // The mask 0x0 on one input makes c0 give the same value for every input. With r0's data input
    // inverted, r0 needs the opposite power-up from c0, so no choice of input registers can
    // produce it.
    RTM6_RUN run(build([](RTM6_NET& n) {
        CDB_ATOM_NODE* c0 = n.lut("c0", {n.input("i0")}, 0x0);
        CDB_ATOM_NODE* r0 = n.reg("r0", RTM6_NET::out(c0));
        RTM6_NET::in(r0, DB_DATAIN)->set_invert();
        n.output(RTM6_NET::out(r0), "o0");
    }));
    RETIME_REG reg;
    ASSERT_NE(run.rtm().backward_push_get_reg(RTM6_NET::in(run.find("r0"), DB_DATAIN), reg, true), nullptr);
    bool carry = true, share = true;
    EXPECT_FALSE(run.rtm().create_input_registers(run.find("c0"), reg, carry, share));
    // A failed search must leave no partial plan behind for a later push to apply.
    EXPECT_TRUE(run.rtm().get_planned_iterms().empty());
}

// In extended mode G takes part in the search and gets a register too.
TEST(Retiming6LutIc, ExtendedModeSearchesWithInputG)
{
    if (!abc_is_available()) GTEST_SKIP() << "berkeley-abc is not installed";
    // Three 6-input masks are tried, each with the inverted C input and the inverted r0. For every
    // mask, the pushed netlist must match the untouched one from power-up.
    for (uint64_t mask : {0x0123456789abcdefULL, 0xfffffffffffffffeULL, 0x8000000000000000ULL}) {
        const BUILD b = [mask](RTM6_NET& n) {
            CDB_ATOM_NODE* c0 = n.add(CDB_KIND_LCELL_COMB, "c0");
            // Takes every port id from DB_DATA_A to DB_DATA_G, and feeds each one from its own
            // input named after the port id.
            for (int port = DB_DATA_A; port <= DB_DATA_G; ++port)
                n.input(rtm6_name("i", port))->insert_fanout(c0->add_input_term(port));
            RTM6_NET::in(c0, DB_DATA_C)->set_invert();
            c0->set_lutmask(CDB_LUTMASK(6, mask));
            c0->add_output_term(DB_COMB_OUT, c0->get_instance_name());
            CDB_ATOM_NODE* r0 = n.reg("r0", RTM6_NET::out(c0));
            RTM6_NET::in(r0, DB_DATAIN)->set_invert();
            n.output(RTM6_NET::out(r0), "o0");
        };
        RTM6_RUN run(build(b));
        ASSERT_TRUE(run.push_backward(RTM6_NET::in(run.find("r0"), DB_DATAIN), run.find("c0")));
        // The search covers G, so G's new source must be a register like those of the other
        // inputs.
        EXPECT_TRUE(RTM6_NET::in(run.find("c0"), DB_DATA_G)->get_source()->get_my_node()->is_register());
        std::unique_ptr<CDB_ATOM_NETLIST> before = build(b);
        const SEQ_VERDICT v = seq_check(*before, run.netlist(), "rtm6_ext", true, 200);
        EXPECT_TRUE(v.equivalent()) << std::hex << mask << ": " << v.describe();
    }
}

// Both cells of a share-ALE pair are planned together; the second is not
// searched again when reached.
TEST(Retiming6LutIc, ShareAlePairIsPlannedTogether)
{
    if (!abc_is_available()) GTEST_SKIP() << "berkeley-abc is not installed";
    RTM6_RUN run(build(share_pair));
    TEST_RETIMING_6LUT_LEAF& rtm = run.rtm();
    RETIME_REG reg;
    ASSERT_NE(rtm.backward_push_get_reg(RTM6_NET::in(run.find("r0"), DB_DATAIN), reg, true), nullptr);
    bool carry = true, share = true;
    // Planning c0 also plans c1, because the two cells share the driver of A.
    ASSERT_TRUE(rtm.create_input_registers(run.find("c0"), reg, carry, share));
    const std::vector<RETIME_ITERM> plans(rtm.get_planned_iterms().begin(), rtm.get_planned_iterms().end());
    // Ten plans means five data inputs for each of the two cells, all made in this one call.
    EXPECT_EQ(plans.size(), 10u);
    RETIME_REG next;
    ASSERT_NE(rtm.backward_push_get_reg(RTM6_NET::in(run.find("r1"), DB_DATAIN), next, true), nullptr);
    {
        // Captures the log so the test can see that c1 is skipped, not searched a second time.
        MORV_LOG_CAPTURE log(100);
        EXPECT_TRUE(rtm.create_input_registers(run.find("c1"), next, carry, share));
        const std::vector<std::string> lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("because it should have been already done") != std::string::npos;
        }));
    }
    // The skip adds no plans, so the list still holds exactly the pair's ten.
    EXPECT_EQ(rtm.get_planned_iterms().size(), 10u);
    // Applies the saved plans by hand in this order. The old registers are marked consumed, then
    // every planned term is marked, then each new register is inserted, and only after that are r0
    // and r1 removed and dropped.
    rtm.set_consumed({run.find("r0"), run.find("r1")});
    for (const RETIME_ITERM& plan : plans) rtm.mark_new_register_iterm(plan.iterm);
    for (const RETIME_ITERM& plan : plans) rtm.insert_register(plan);
    for (const char* r : {"r0", "r1"}) {
        CDB_ATOM_NODE* node = run.find(r);
        rtm.remove_register(node);
        rtm.drop_register(node);
    }
    // A second build gives an untouched copy, because the run's netlist has been edited in place.
    std::unique_ptr<CDB_ATOM_NETLIST> before = build(share_pair);
    const SEQ_VERDICT v = seq_check(*before, run.netlist(), "rtm6_share_pair", true, 200);
    EXPECT_TRUE(v.equivalent()) << v.describe();
}

// The second cell of a pair is left out only in the push that planned the
// pair: a later push searches it again.
TEST(Retiming6LutIc, ALaterPushSearchesTheSecondCellOfAPairAgain)
{
    RTM6_RUN run(build(share_pair));
    TEST_RETIMING_6LUT_LEAF& rtm = run.rtm();
    RETIME_REG reg, next;
    // Both registers are described before either cell is planned, the same way as in the test
    // above.
    ASSERT_NE(rtm.backward_push_get_reg(RTM6_NET::in(run.find("r0"), DB_DATAIN), reg, true), nullptr);
    ASSERT_NE(rtm.backward_push_get_reg(RTM6_NET::in(run.find("r1"), DB_DATAIN), next, true), nullptr);
    bool carry = true, share = true;
    ASSERT_TRUE(rtm.create_input_registers(run.find("c0"), reg, carry, share));
    // Ending the push clears the record of the pair, so reaching c1 afterwards starts a new search
    // and makes new plans.
    rtm.reset_push();
    MORV_LOG_CAPTURE log(100);
    ASSERT_TRUE(rtm.create_input_registers(run.find("c1"), next, carry, share));
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("because it should have been already done") != std::string::npos;
    }));
    EXPECT_FALSE(rtm.get_planned_iterms().empty());
}

TEST(Retiming6LutIc, ForwardPushAcrossAChainCellWithUsedCombOutIsRefused)
{
    RTM6_RUN run(build([](RTM6_NET& n) {
        share_pair(n);
        CDB_ATOM_NODE* c0 = seq_find(n.netlist(), "c0");
        // Gives c0 a combinational output that drives o9. A register pushed forward onto the sum
        // alone would then change what o9 reads.
        n.output(c0->add_output_term(DB_COMB_OUT, n.netlist().get_name_mgr()->create_unique_name("cb", 0)), "o9");
    }));
    // Forward push starts from r0's description as a register, not from a search.
    RETIME_REG reg = run.rtm().describe_register(run.find("r0"));
    bool carry = true, share = true;
    EXPECT_FALSE(run.rtm().create_output_registers(run.find("c0"), reg, carry, share));
}

// A chain cell whose carry or share input is tied or open reads that
// constant (open reads low), not what the cell before it passes on: the
// pushed register's power-up value follows the cell's written function.
TEST(Retiming6LutIc, ForwardPushReadsATiedOrOpenChainInputAsItsConstant)
{
    if (!abc_is_available()) GTEST_SKIP() << "berkeley-abc is not installed";
    enum TIE
    {
        OPEN,
        GND,
        VCC,
        INVERTED_GND
    };
    // The eight pairs give the carry-in and share-in ties. INVERTED_GND is a physical GND read
    // through its inversion bit.
    const std::pair<TIE, TIE> cases[] = {{OPEN, GND}, {OPEN, VCC}, {GND, OPEN}, {VCC, OPEN},
                                         {GND, GND},  {VCC, VCC},  {GND, VCC},  {OPEN, INVERTED_GND}};
    for (const auto& [cin_tie, share_tie] : cases) {
        const BUILD b = [cin_tie, share_tie](RTM6_NET& n) {
            CDB_ATOM_NODE* cell = n.add(CDB_KIND_LCELL_COMB, "c0");
            int k = 0;
            for (int port : {DB_DATA_A, DB_DATA_B, DB_DATA_C, DB_DATA_D, DB_DATA_F}) {
                // Each of the five data ports reads its own register r0 to r4, so a forward push
                // can move all of them across c0.
                CDB_ATOM_NODE* r = n.reg(rtm6_name("r", k), n.input(rtm6_name("i", k)));
                ++k;
                RTM6_NET::out(r)->insert_fanout(cell->add_input_term(port));
            }
            cell->set_sum_lutmask(CDB_LUTMASK(5, 0x6996c33cu));
            for (const auto& [port, tie] : {std::pair{DB_CARRY_IN, cin_tie}, std::pair{DB_SHARE_IN, share_tie}}) {
                // An OPEN tie adds no term, so that chain input is missing from the cell.
                if (tie == OPEN) continue;
                CDB_ATOM_ITERM* t = cell->add_input_term(port);
                // INVERTED_GND first takes the GND branch here and is then inverted on the next
                // line.
                tie == VCC ? t->set_vcc() : t->set_gnd();
                if (tie == INVERTED_GND) t->set_invert();
            }
            n.output(cell->add_output_term(DB_SUM_OUT, n.netlist().get_name_mgr()->create_unique_name("s0", 0)), "o0");
        };
        RTM6_RUN run(build(b));
        // The cell before it passes on ones, which neither input may read.
        ASSERT_TRUE(run.push_forward(run.find("c0"), false, false)) << cin_tie << share_tie;
        // Rebuilds the untouched cell for the comparison, because the push edited the run's
        // netlist.
        std::unique_ptr<CDB_ATOM_NETLIST> before = build(b);
        const SEQ_VERDICT v = seq_check(*before, run.netlist(), "rtm6_tied_chain", true, 200);
        EXPECT_TRUE(v.equivalent()) << "carry-in " << cin_tie << ", share-in " << share_tie << ": " << v.describe();
    }
}

// Two inputs of the first cell on one input of the second: no pairing.
TEST(Retiming6LutIc, ShareAlePairWithTwoInputsOnOneFails)
{
    RTM6_RUN run(build([](RTM6_NET& n) {
        share_pair(n);
        CDB_ATOM_NODE* c0 = seq_find(n.netlist(), "c0");
        // Makes A's driver also feed B of c0, so two inputs of c0 now sit on the net that c1 reads
        // through its own A.
        CDB_ATOM_OTERM* a = RTM6_NET::in(c0, DB_DATA_A)->get_source();
        a->insert_fanout(RTM6_NET::in(c0, DB_DATA_B));
    }));
    RETIME_REG reg;
    ASSERT_NE(run.rtm().backward_push_get_reg(RTM6_NET::in(run.find("r0"), DB_DATAIN), reg, true), nullptr);
    bool carry = true, share = true;
    EXPECT_FALSE(run.rtm().create_input_registers(run.find("c0"), reg, carry, share));
    // When pairing fails, no plan is left for either cell.
    EXPECT_TRUE(run.rtm().get_planned_iterms().empty());
}

}  // namespace retiming_6lut_ic_test
