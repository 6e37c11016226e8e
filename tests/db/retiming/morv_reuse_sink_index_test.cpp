// The index of a driver's sinks that may lead to a register, against a walk
// of the fanout after every batch of random edits of every kind the atom
// database journals, and the work it saves.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cdb/cdb_atom_netlist.h"

#include "morv/retiming/morv_reuse_sink_index.h"

namespace morv_reuse_sink_index_test {

namespace {

constexpr uint64_t BUFFER_MASK = 0xAAAAAAAAAAAAAAAAull;  // comb = A
constexpr uint64_t AND_MASK = 0x8888888888888888ull;     // comb = A & B

bool is_data(const CDB_ATOM_ITERM* t)
{
    return t->is_used_as(DB_DATAIN) || t->is_used_as(DB_SYNCH_DATA);
}

// The shape the LUT families ask for: a register's data, or a buffer whose
// one fanout is a register's data. It reads the sink's node and, behind
// the LUT, the node the fanout reaches, as the index allows.
bool leads_to_register(CDB_ATOM_ITERM* sink)
{
    CDB_ATOM_NODE* node = sink->get_my_node();
    if (node->is_register()) return is_data(sink);
    if (!node->is_lcell_comb() || node->get_lutmask().get_value() != BUFFER_MASK) return false;
    const CDB_ATOM_OTERM* comb = node->get_output_term_by_type(DB_COMB_OUT);
    if (comb == nullptr || comb->get_number_of_fanout() != 1) return false;
    return comb->get_first_fanout()->get_my_node()->is_register() && is_data(comb->get_first_fanout());
}

std::vector<CDB_ATOM_ITERM*> walk(const CDB_ATOM_OTERM* driver)
{
    std::vector<CDB_ATOM_ITERM*> passing;
    for (auto it = driver->begin_iterm_fanout(); it != driver->end_iterm_fanout(); ++it)
        if (leads_to_register(*it)) passing.push_back(*it);
    return passing;
}

// Two wide nets and a narrow one driving registers and LUTs, some LUTs
// feeding a register and some feeding more.
struct NETLIST
{
    CDB_ATOM_NETLIST netlist{CDB_FAMILY_BRK};
    std::vector<CDB_ATOM_OTERM*> drivers;
    std::vector<CDB_ATOM_NODE*> luts;
    std::vector<CDB_ATOM_NODE*> registers;
    std::mt19937 random{7};

    CDB_ATOM_NODE* add(int kind)
    {
        CDB_ATOM_NODE* node = cdb_create_atom(CDB_FAMILY_BRK, kind, nullptr);
        netlist.add_node(node);
        return node;
    }
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }
    CDB_ATOM_OTERM* any_driver() { return drivers[pick(drivers.size())]; }

    CDB_ATOM_NODE* add_register(CDB_ATOM_OTERM* data_driver)
    {
        CDB_ATOM_NODE* reg = add(CDB_KIND_REGISTER);
        reg->add_output_term(DB_REG_OUT);
        data_driver->insert_fanout(reg->add_input_term(DB_DATAIN));
        registers.push_back(reg);
        return reg;
    }
    CDB_ATOM_NODE* add_lut(CDB_ATOM_OTERM* a, uint64_t mask)
    {
        CDB_ATOM_NODE* lut = add(CDB_KIND_LCELL_COMB);
        a->insert_fanout(lut->add_input_term(DB_DATA_A));
        lut->add_input_term(DB_DATA_B);
        lut->add_output_term(DB_COMB_OUT);
        lut->set_lutmask(CDB_LUTMASK(6, mask));
        luts.push_back(lut);
        return lut;
    }

    NETLIST()
    {
        for (int i = 0; i < 3; ++i) drivers.push_back(add(CDB_KIND_IO)->add_output_term(DB_DATA_OUT));
        for (int i = 0; i < 300; ++i) {
            CDB_ATOM_OTERM* driver = drivers[i % 25 == 24 ? 2 : i % 2];
            if (i % 7 == 0) {
                add_register(driver);
                continue;
            }
            CDB_ATOM_NODE* lut = add_lut(driver, i % 3 == 0 ? BUFFER_MASK : AND_MASK);
            if (i % 4 != 3) add_register(lut->get_output_term_by_type(DB_COMB_OUT));
        }
    }

    // One random edit of the kinds a push or a sweep makes.
    void edit()
    {
        CDB_ATOM_NODE* lut = luts[pick(luts.size())];
        CDB_ATOM_NODE* reg = registers[pick(registers.size())];
        CDB_ATOM_ITERM* data = reg->get_input_term_by_type(DB_DATAIN);
        switch (pick(9)) {
        case 0: any_driver()->insert_fanout(lut->get_input_term_by_type(DB_DATA_A)); break;
        case 1: lut->get_input_term_by_type(DB_DATA_A)->disconnect_from_source(CDB_NET_ITERM::UNCONNECTED); break;
        case 2:
            lut->set_lutmask(CDB_LUTMASK(6, lut->get_lutmask().get_value() == BUFFER_MASK ? AND_MASK : BUFFER_MASK));
            break;
        case 3:
            if (data != nullptr) lut->get_output_term_by_type(DB_COMB_OUT)->insert_fanout(data);
            break;
        case 4:
            // The data term becomes an enable, an enable the synchronous data.
            for (auto it = reg->begin_iterm(); it != reg->end_iterm(); ++it) {
                const int from = (*it)->is_used_as(DB_DATAIN) ? DB_DATAIN : DB_CLOCK_ENABLE;
                if (!(*it)->is_used_as(from)) continue;
                (*it)->clear_usage_as(from);
                (*it)->set_usage_as(from == DB_DATAIN ? DB_CLOCK_ENABLE : DB_SYNCH_DATA);
                break;
            }
            break;
        case 5: add_register(any_driver()); break;
        case 6: {
            // A register's data goes to a fresh driver, which then hands its
            // sinks to a wide one, in front or behind.
            CDB_ATOM_OTERM* spare = add(CDB_KIND_IO)->add_output_term(DB_DATA_OUT);
            if (data != nullptr) spare->insert_fanout(data);
            spare->insert_fanout(lut->get_input_term_by_type(DB_DATA_B));
            drivers[pick(2)]->adopt_fanouts(spare, pick(2) == 0);
            break;
        }
        case 7:
            std::erase(registers, reg);
            netlist.delete_node(reg);
            break;
        default:
            std::erase(luts, lut);
            netlist.delete_node(lut);
            add_lut(any_driver(), BUFFER_MASK);
        }
    }
};

}  // namespace

TEST(ReuseSinkIndex, AnswersAsAWalkOfTheFanoutAfterEveryKindOfEdit)
{
    NETLIST n;
    MORV_REUSE_SINK_INDEX index(leads_to_register);
    int64_t walked_by_index = 0;
    int64_t walked_by_asking = 0;
    for (int round = 0; round < 400; ++round) {
        // Now and then a burst of edits, as a sweep or an undone pass makes.
        const int edits = round % 100 == 50 ? 1000 : 1 + round % 4;
        for (int k = 0; k < edits; ++k) {
            n.edit();
            if ((round + k) % 5 == 0 && edits < 10) index.catch_up_with_edits();
        }
        for (CDB_ATOM_OTERM* driver : n.drivers) {
            ASSERT_EQ(index.sinks_of(driver), walk(driver)) << "round " << round;
            walked_by_asking += driver->get_number_of_fanout();
        }
        if (round == 0) {
            EXPECT_EQ(index.get_indexed_drivers(), 2u);
        }
        if (round == 200) {
            // Nodes moved out and back in wholesale: the journal cannot list
            // them, and the index starts again.
            CDB_ATOM_NETLIST holder(CDB_FAMILY_BRK);
            holder.assimilate(&n.netlist);
            n.netlist.assimilate(&holder);
        }
    }
    walked_by_index = index.get_sinks_walked();
    // Each driver built twice, a narrow one walked at its asks until it grew wide.
    EXPECT_LT(walked_by_index, walked_by_asking / 20) << walked_by_index << " of " << walked_by_asking;
    EXPECT_EQ(index.get_indexed_drivers(), 3u);
}

// Sinks a wide driver adopts in front take their places from the journal,
// at every adoption: no walk along the fanout to the next passing sink,
// however many sinks that fail the test lie between.
TEST(ReuseSinkIndex, SinksAdoptedInFrontTakeTheirPlacesWithoutAWalk)
{
    NETLIST n;
    MORV_REUSE_SINK_INDEX index(leads_to_register);
    CDB_ATOM_OTERM* wide = n.drivers[0];
    index.sinks_of(wide);
    const int64_t built = index.get_sinks_walked();
    for (int adoption = 0; adoption < 2; ++adoption) {
        CDB_ATOM_OTERM* spare = n.add(CDB_KIND_IO)->add_output_term(DB_DATA_OUT);
        for (int i = 0; i < 100; ++i) n.add_lut(spare, AND_MASK);
        n.add_register(spare);
        wide->adopt_fanouts(spare, true);
        EXPECT_EQ(index.sinks_of(wide), walk(wide)) << "adoption " << adoption;
    }
    EXPECT_EQ(index.get_sinks_walked(), built);
}

// Sinks at the end of the fanout that start to pass one after another,
// each in front of the last one to do so, halve the room between their
// neighbours' ranks each time: the first takes a rank after every other,
// and once no room is left the driver is indexed again, once. The answers
// stay the walk's.
TEST(ReuseSinkIndex, SinksStartingToPassInOnePlaceOutgrowTheRoomBetweenRanks)
{
    NETLIST n;
    MORV_REUSE_SINK_INDEX index(leads_to_register);
    CDB_ATOM_OTERM* wide = n.drivers[0];
    std::vector<CDB_ATOM_NODE*> waiting;
    for (int i = 0; i < 40; ++i) {
        waiting.push_back(n.add_lut(wide, AND_MASK));
        n.add_register(waiting.back()->get_output_term_by_type(DB_COMB_OUT));
    }
    index.sinks_of(wide);
    const int64_t built = index.get_sinks_walked();
    for (auto lut = waiting.rbegin(); lut != waiting.rend(); ++lut) {
        (*lut)->set_lutmask(CDB_LUTMASK(6, BUFFER_MASK));
        ASSERT_EQ(index.sinks_of(wide), walk(wide)) << waiting.rend() - lut;
    }
    const int64_t walked = index.get_sinks_walked() - built;
    EXPECT_GE(walked, wide->get_number_of_fanout());
    EXPECT_LT(walked, 2 * wide->get_number_of_fanout());
}

}  // namespace morv_reuse_sink_index_test
