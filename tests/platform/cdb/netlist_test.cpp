/*
 * Google Test cases for the atom netlist database: input and output terms, fanout lists, node ids
 * and node lists, the atom factories, the native text form with its reader, writer and error
 * messages, the edit journal, and README's table of input terms. Many tests build nodes through
 * NET, which keeps a name manager beside a BRK netlist, and check results only through public
 * calls. The journal tests reduce the native text to a per-node digest before and after random
 * edits made by JOURNALED_NETLIST, and replay the recorded links over the old fanouts. Several
 * native tests read and move the global CDB_ATOM_NODE::s_next_id and write files into the working
 * directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cdb/cdb_atom_netlist.h"
#include "cdb/cdb_native_checks.h"
#include "cdb/cdb_native_format.h"
#include "cdb/cdb_native_terms.h"
#include "cdb_test_netlist.h"
#include "msg/msg.h"

namespace netlist_test {

namespace {

// Holder used by many tests: a BRK netlist with a name manager beside it; nodes made through add()
// are put into the netlist at once.
struct NET
{
    HDB_NAME_MGR names;
    CDB_ATOM_NETLIST netlist{CDB_FAMILY_BRK};
    // Creates an unnamed atom of the given kind in the BRK family and adds it to the netlist
    // straight away, so the node can be looked up by id and is walked in creation order.
    CDB_ATOM_NODE* add(int kind)
    {
        CDB_ATOM_NODE* n = cdb_create_atom(CDB_FAMILY_BRK, kind, nullptr);
        netlist.add_node(n);
        return n;
    }
};

// Copies a driver's sinks in list order, so a whole fanout list can be compared with one
// EXPECT_EQ.
std::vector<CDB_ATOM_ITERM*> fanouts(const CDB_ATOM_OTERM* o)
{
    return {o->begin_iterm_fanout(), o->end_iterm_fanout()};
}

TEST(CdbTerms, LogicalConstantsFollowInversionAndPortPolarity)
{
    NET n;
    CDB_ATOM_NODE* lut = n.add(CDB_KIND_LCELL_COMB);
    CDB_ATOM_ITERM* t = lut->add_input_term(DB_DATA_A);
    EXPECT_FALSE(t->is_connected());
    EXPECT_FALSE(t->is_logical_vcc() || t->is_logical_gnd());  // unconnected is no constant
    // Every combination of inversion and polarity is tried; the logical constants stay as set,
    // while the physical level depends on both bits.
    for (bool inverted : {false, true})
        for (bool high : {true, false}) {
            t->set_invert(inverted);
            t->set_active_high(high);
            t->set_logical_vcc();
            EXPECT_TRUE(t->is_connected());
            EXPECT_TRUE(t->is_logical_vcc());
            EXPECT_FALSE(t->is_logical_gnd());
            // Each flip (inversion, or active low) turns the level over once: inverted=false,
            // high=true gives !(0^0), physical VCC; inverted=true, high=true gives !(1^0),
            // physical GND; inverted=true, high=false gives !(1^1), VCC again because the two
            // flips cancel.
            EXPECT_EQ(t->is_vcc(), !(inverted ^ !high)) << inverted << high;
            t->set_logical_gnd();
            EXPECT_TRUE(t->is_logical_gnd());
            // Logical GND follows the same rule: it is physical GND exactly when the two flips
            // cancel or neither is set.
            EXPECT_EQ(t->is_gnd(), !(inverted ^ !high)) << inverted << high;
        }
    // The node's polarity query reads the term.
    EXPECT_FALSE(lut->is_active_high(DB_DATA_A));
    EXPECT_FALSE(lut->is_lut_index_direct(DB_DATA_A));
    // The loop ended with inverted and active low, so A reads active low above; B has no term on
    // this node and reads active high.
    EXPECT_TRUE(lut->is_active_high(DB_DATA_B));
    // A physical constant with a flipped inversion bit reads as the other logical constant.
    t->set_active_high(true);
    t->clear_invert();
    t->set_vcc();
    t->set_invert();
    EXPECT_TRUE(t->is_logical_gnd());
}

// A driven input tied to a constant leaves its driver's fanout list, and connecting it to a driver
// again ends the constant.
TEST(CdbTerms, ConstantTieLeavesTheDriver)
{
    NET n;
    CDB_ATOM_NODE* src = n.add(CDB_KIND_IO);
    CDB_ATOM_OTERM* o = src->add_output_term(DB_DATA_OUT);
    CDB_ATOM_ITERM* t = n.add(CDB_KIND_LCELL_COMB)->add_input_term(DB_DATA_A);
    o->insert_fanout(t);
    // set_gnd on a driven input drops it from o's list; it still counts as connected, since a
    // constant tie is a connection.
    t->set_gnd();
    EXPECT_EQ(t->get_source(), nullptr);
    EXPECT_EQ(o->get_number_of_fanout(), 0);
    EXPECT_TRUE(t->is_connected());
    o->insert_fanout(t);
    // Reconnecting to a driver replaces the ground tie, so is_gnd() turns false.
    EXPECT_FALSE(t->is_gnd());
    // CONNECT_VCC drops the driver and ties the input high in one call.
    t->disconnect_from_source(CDB_NET_ITERM::CONNECT_VCC);
    EXPECT_TRUE(t->is_vcc());
    EXPECT_FALSE(o->has_fanout());
    t->disconnect_from_source(CDB_NET_ITERM::UNCONNECTED);
    EXPECT_FALSE(t->is_connected());
}

TEST(CdbTerms, UsageSetsHoldSeveralPortsAndIndexFieldsStayApart)
{
    NET n;
    // A UVO atom sits in a BRK netlist here; only its term's usage set and bit fields are read.
    CDB_ATOM_NODE* u = cdb_create_atom(CDB_FAMILY_UVO, CDB_KIND_LCELL_COMB, nullptr);
    n.netlist.add_node(u);
    // add_input_term gives the term the usage DB_DATA_C, so its usage set starts with one port
    // type.
    CDB_ATOM_ITERM* c = u->add_input_term(DB_DATA_C);
    c->set_usage_as(DB_SYNCH_DATA);
    c->set_usage_as(DB_SYNCH_DATA);  // once only
    // Two usages: DB_DATA_C from creation plus a single DB_SYNCH_DATA, since the repeated set adds
    // nothing.
    EXPECT_EQ(c->get_usage_count(), 2);
    // A lookup by either usage finds the same term.
    EXPECT_EQ(u->get_input_term_by_type(DB_SYNCH_DATA), c);
    EXPECT_EQ(u->get_input_term_by_type(DB_DATA_C), c);
    c->clear_usage_as(DB_DATA_C);
    EXPECT_EQ(c->get_any_usage_as(), DB_SYNCH_DATA);
    c->clear_usage_as(DB_SYNCH_DATA);
    // With no usage left, get_any_usage_as answers DB_MAX_INPUT_PORT_TYPE as its none value.
    EXPECT_EQ(c->get_any_usage_as(), DB_MAX_INPUT_PORT_TYPE);
    // Four distinct port types fill the set; the fifth distinct one throws.
    for (int p : {1, 2, 3, 4}) c->set_usage_as(p);
    EXPECT_THROW(c->set_usage_as(5), MSG_INTERNAL_ERROR_EXCEPTION);

    CDB_ATOM_ITERM* t = u->add_input_term(DB_DATA_A);
    // Five fields are written one after another; the reads below show each kept its own value
    // after the others were set.
    t->set_port_index(0xfffe);
    t->set_global(-16);
    t->set_invert();
    t->set_delay_chain_index(DB_DELAY_CHAIN_INPUT, 300);
    t->set_gnd();
    EXPECT_EQ(t->get_port_index(), 0xfffe);
    // The global field holds a signed 5-bit value, from -16 through 15.
    EXPECT_EQ(t->get_global(), -16);
    t->set_global(15);
    EXPECT_EQ(t->get_global(), 15);
    t->set_global(17);  // only the low 5 bits are kept
    // 17 is 10001 in binary; as five signed bits that reads 17 - 32 = -15.
    EXPECT_EQ(t->get_global(), -15);
    EXPECT_TRUE(t->is_inverted() && t->is_gnd());
    EXPECT_TRUE(t->use_delay_chain(DB_DELAY_CHAIN_INPUT));
    EXPECT_EQ(t->get_delay_chain_index(DB_DELAY_CHAIN_INPUT), 300);
    EXPECT_EQ(t->get_delay_chain_index(7), -1);  // other chains do not exist
    t->reset_delay_chain(DB_DELAY_CHAIN_INPUT);
    EXPECT_FALSE(t->use_delay_chain(DB_DELAY_CHAIN_INPUT));
    // Resetting the delay chain leaves the port index written first untouched.
    EXPECT_EQ(t->get_port_index(), 0xfffe);
}

// Fanout lists keep insertion order, and moving a sink to another driver takes it out of its old
// list first.
TEST(CdbTerms, FanoutListsKeepOrderThroughInsertRemoveAndAdopt)
{
    NET n;
    CDB_ATOM_OTERM* o1 = n.add(CDB_KIND_IO)->add_output_term(DB_DATA_OUT);
    CDB_ATOM_OTERM* o2 = n.add(CDB_KIND_IO)->add_output_term(DB_DATA_OUT);
    CDB_ATOM_NODE* lut = n.add(CDB_KIND_LCELL_COMB);
    std::vector<CDB_ATOM_ITERM*> t;
    for (int p = DB_DATA_A; p <= DB_DATA_F; ++p) t.push_back(lut->add_input_term(p));
    for (int i = 0; i < 4; ++i) o1->insert_fanout(t[i]);
    o1->insert_fanout(t[1]);  // already a sink: no change
    EXPECT_EQ(fanouts(o1), (std::vector<CDB_ATOM_ITERM*>{t[0], t[1], t[2], t[3]}));
    o1->remove_fanout(t[1]);
    EXPECT_EQ(fanouts(o1), (std::vector<CDB_ATOM_ITERM*>{t[0], t[2], t[3]}));
    // Removing t[1] relinks t[0]'s next pointer straight to t[2].
    EXPECT_EQ(t[0]->get_next_fanout(), t[2]);
    o2->insert_fanout(t[4]);
    o2->insert_fanout(t[2]);  // moves from o1
    EXPECT_EQ(fanouts(o1), (std::vector<CDB_ATOM_ITERM*>{t[0], t[3]}));
    o2->adopt_fanouts(o1);
    // adopt_fanouts appends o1's remaining t[0] and t[3] after o2's own t[4] and t[2], and points
    // each adopted sink's source at o2.
    EXPECT_EQ(fanouts(o2), (std::vector<CDB_ATOM_ITERM*>{t[4], t[2], t[0], t[3]}));
    EXPECT_EQ(o2->get_number_of_fanout(), 4);
    // Four sinks but one fanout node, since every sink is an input of the same LUT.
    EXPECT_EQ(o2->get_number_of_fanout_nodes(), 1);
    EXPECT_FALSE(o1->has_fanout());
    EXPECT_EQ(t[3]->get_source(), o2);
    // o1 is empty at this point, so whatever the second argument selects, after taking all four
    // sinks back its list ends with t[3].
    o1->adopt_fanouts(o2, true);
    EXPECT_EQ(o1->get_last_fanout(), t[3]);
    EXPECT_TRUE(n.netlist.verify());
    EXPECT_THROW(o2->remove_fanout(t[0]), MSG_INTERNAL_ERROR_EXCEPTION);  // not its sink
}

// Deleting a node cuts both sides: its own inputs leave their drivers' lists, and its outputs'
// sinks stay on their nodes with no source.
TEST(CdbNetlist, DeletingANodeLeavesItsSinksUnconnectedOnTheirNodes)
{
    NET n;
    CDB_ATOM_NODE* drv = n.add(CDB_KIND_LCELL_COMB);
    CDB_ATOM_NODE* src = n.add(CDB_KIND_IO);
    // src drives drv's input A, so deleting drv must also empty src's fanout list.
    src->add_output_term(DB_DATA_OUT)->insert_fanout(drv->add_input_term(DB_DATA_A));
    CDB_ATOM_OTERM* o = drv->add_output_term(DB_COMB_OUT);
    CDB_ATOM_NODE* r1 = n.add(CDB_KIND_REGISTER);
    CDB_ATOM_NODE* r2 = n.add(CDB_KIND_REGISTER);
    CDB_ATOM_ITERM* d1 = r1->add_input_term(DB_DATAIN);
    CDB_ATOM_ITERM* d2 = r2->add_input_term(DB_DATAIN);
    o->insert_fanout(d1);
    o->insert_fanout(d2);
    // d1 and d2 stay on r1 and r2 afterwards, still found by type, only unconnected.
    n.netlist.delete_node(drv);
    EXPECT_EQ(r1->get_input_term_by_type(DB_DATAIN), d1);
    EXPECT_FALSE(d1->is_connected());
    EXPECT_EQ(d2->get_source(), nullptr);
    EXPECT_FALSE(src->get_output_term_by_type(DB_DATA_OUT)->has_fanout());
    EXPECT_TRUE(n.netlist.verify());
}

// Ids grow with creation and are not handed out again after a deletion; deleted or never-used ids
// look up null.
TEST(CdbNetlist, IdsAreNeverReusedAndDeletedIdsLookUpNull)
{
    NET n;
    CDB_ATOM_NODE* a = n.add(CDB_KIND_LCELL_COMB);
    CDB_ATOM_NODE* b = n.add(CDB_KIND_REGISTER);
    const uint32_t ida = a->get_id(), idb = b->get_id();
    EXPECT_LT(ida, idb);
    EXPECT_EQ(n.netlist.get_max_id(), idb);
    n.netlist.delete_node(b);
    EXPECT_EQ(n.netlist.get_node_by_id(idb), nullptr);
    // get_max_id follows the largest live id, so deleting b lowers it to a's id, while the next id
    // handed out stays above b's.
    EXPECT_EQ(n.netlist.get_max_id(), ida);
    CDB_ATOM_NODE* c = n.add(CDB_KIND_LCELL_COMB);
    EXPECT_GT(c->get_id(), idb);
    EXPECT_EQ(n.netlist.get_node_by_id(c->get_id()), c);
    // Neither 0 nor the largest 32-bit value is the id of any node here.
    EXPECT_EQ(n.netlist.get_node_by_id(0), nullptr);
    EXPECT_EQ(n.netlist.get_node_by_id(0xffffffffu), nullptr);
    // Adding a node already in the netlist throws instead of listing it twice.
    EXPECT_THROW(n.netlist.add_node(c), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST(CdbNetlist, WalkKeepsCreationOrderAndToleratesEditsOnTheWay)
{
    NET n;
    // Compared by id: deleted nodes are freed, and a later node may reuse an address.
    std::vector<CDB_ATOM_NODE*> made;
    std::vector<int> ids;
    // Six nodes alternating LUT and register; ids[k] is the k-th node's id, and ids[6] becomes the
    // node appended during the walk.
    for (int i = 0; i < 6; ++i) {
        made.push_back(n.add(i % 2 ? CDB_KIND_REGISTER : CDB_KIND_LCELL_COMB));
        ids.push_back(made.back()->get_id());
    }
    std::vector<int> seen;
    int appended = 0;
    // The iterator is advanced before the body edits the list, so deleting the node just read does
    // not leave the loop on a freed element.
    for (auto it = n.netlist.begin_node_list(); it != n.netlist.end_node_list();) {
        CDB_ATOM_NODE* node = *it;
        ++it;
        seen.push_back(node->get_id());
        const int id = node->get_id();
        if (id == ids[1]) n.netlist.delete_node(made[3]);  // a later node
        if (id == ids[2]) n.netlist.delete_node(node);     // the current one, after advancing
        if (appended < 1 && id == ids[4]) {                // not the last: the advanced iterator still reaches the tail
            ids.push_back(n.add(CDB_KIND_LCELL_COMB)->get_id());
            ++appended;
        }
    }
    // Worked through: ids[3] is deleted before the walk reaches it, ids[2] is recorded before its
    // own deletion, and the node added while at ids[4] is reached at the tail, giving 0, 1, 2, 4,
    // 5, 6.
    EXPECT_EQ(seen, (std::vector<int>{ids[0], ids[1], ids[2], ids[4], ids[5], ids[6]}));
    // Six made, plus one appended, minus two deleted, leaves five.
    EXPECT_EQ(n.netlist.get_node_count(), 5u);
}

TEST(CdbNetlist, AssimilateMovesNodesInOrder)
{
    NET a, b;
    CDB_ATOM_NODE* x = a.add(CDB_KIND_LCELL_COMB);
    CDB_ATOM_NODE* y = b.add(CDB_KIND_LCELL_COMB);
    CDB_ATOM_NODE* z = b.add(CDB_KIND_REGISTER);
    y->add_output_term(DB_COMB_OUT)->insert_fanout(z->add_input_term(DB_DATAIN));
    // Assimilating moves every node of b to the end of a in b's order, with its id lookup and the
    // y-to-z link, and leaves b empty.
    a.netlist.assimilate(&b.netlist);
    EXPECT_EQ(b.netlist.get_node_count(), 0u);
    EXPECT_EQ(std::vector<CDB_ATOM_NODE*>(a.netlist.begin(), a.netlist.end()), (std::vector<CDB_ATOM_NODE*>{x, y, z}));
    EXPECT_EQ(a.netlist.get_node_by_id(z->get_id()), z);
    EXPECT_EQ(b.netlist.get_node_by_id(z->get_id()), nullptr);
    EXPECT_TRUE(a.netlist.verify());
}

TEST(CdbNetlist, FactoriesGiveFamilyTypesAndPredicates)
{
    struct ROW
    {
        int family, comb, reg;
        bool lcell_ff;
    };
    // The numbers are the atom types each family's factory returns for a LUT and a register; they
    // are compared as given, and lcell_ff tells whether the register is an lcell flip-flop.
    for (ROW r : {ROW{CDB_FAMILY_BRK, 0, 1, true}, ROW{CDB_FAMILY_ZEPLA, 2, 3, false},
                  ROW{CDB_FAMILY_ZEPLA_B, 2, 3, false}, ROW{CDB_FAMILY_TEV, 257, 258, true},
                  ROW{CDB_FAMILY_MRL, 270, 272, true}, ROW{CDB_FAMILY_KESTLIN, 145, 126, false},
                  ROW{CDB_FAMILY_RZK, 145, 146, false}, ROW{CDB_FAMILY_OBRAN, 186, 187, false}}) {
        std::unique_ptr<CDB_ATOM_NODE> c(cdb_create_atom(r.family, CDB_KIND_LCELL_COMB, nullptr));
        std::unique_ptr<CDB_ATOM_NODE> f(cdb_create_atom(r.family, CDB_KIND_REGISTER, nullptr));
        ASSERT_TRUE(c && f);
        EXPECT_EQ(c->get_atom_type(), r.comb);
        EXPECT_EQ(f->get_atom_type(), r.reg);
        EXPECT_TRUE(c->is_lcell_comb());
        EXPECT_EQ(f->is_lcell_ff(), r.lcell_ff);
        // A family's register is either an lcell flip-flop or a plain flip-flop, not both, and
        // only the plain one starts in register mode.
        EXPECT_EQ(f->is_ff(), !r.lcell_ff);
        EXPECT_EQ(f->get_mode(), r.lcell_ff ? 0 : DEV_PHYS_IMPL_REGISTER_MODE);
        // Bit 29 of a new LUT is set exactly in the families whose LUT size is 4.
        EXPECT_EQ(c->test_bit(29), cdb_family_lut_size(r.family) == 4);
        EXPECT_EQ(c->get_lut_size(), cdb_family_lut_size(r.family));
        // Creating by atom type gives back the register kind, so for registers the type-to-kind
        // mapping undoes the table above.
        std::unique_ptr<CDB_ATOM_NODE> again(cdb_create_atom_of_type(r.family, r.reg));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->get_kind(), CDB_KIND_REGISTER);
    }
    std::unique_ptr<CDB_ATOM_NODE> ram(cdb_create_atom(CDB_FAMILY_UVO, CDB_KIND_RAM, nullptr));
    EXPECT_EQ(ram->get_atom_type(), CDB_ATOM_UVO_EC_ENUM);
    EXPECT_TRUE(ram->is_ram());
    std::unique_ptr<CDB_ATOM_NODE> mult(cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_MAC_MULT, nullptr));
    std::unique_ptr<CDB_ATOM_NODE> mout(cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_MAC_OUT, nullptr));
    EXPECT_TRUE(mult->is_mac_mult() && !mult->is_mac_out() && mout->is_mac_out());
    std::unique_ptr<CDB_ATOM_NODE> hs(cdb_create_atom(CDB_FAMILY_MRL, CDB_KIND_HSADDER, nullptr));
    EXPECT_TRUE(hs->is_lcell_hsadder());
    // A kind the family lacks, or an unknown family code, gives null rather than a node.
    EXPECT_EQ(cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_HSADDER, nullptr), nullptr);
    EXPECT_EQ(cdb_create_atom(77, CDB_KIND_LCELL_COMB, nullptr), nullptr);
    EXPECT_EQ(cdb_family_from_name("obran"), CDB_FAMILY_OBRAN);
    // cdb_family_from_name also takes a number written as text; a name it does not know gives
    // CDB_FAMILY_NONE.
    EXPECT_EQ(cdb_family_from_name("41"), CDB_FAMILY_RZK);
    EXPECT_EQ(cdb_family_from_name("NOPE"), CDB_FAMILY_NONE);
}

TEST(CdbNetlist, OutputPinsComeWithTheirPadAndOnlyPinsTakeOne)
{
    HDB_NAME_MGR names("top");
    for (int family : {CDB_FAMILY_BRK, CDB_FAMILY_TEV, CDB_FAMILY_MRL, CDB_FAMILY_UVO}) {
        SCOPED_TRACE(family);
        // Each family's pin gets its own unique name from one manager, so a name from an earlier
        // round cannot match by accident.
        HDB_INSTANCE_NAME* name = names.create_unique_name("y~output", 0);
        std::unique_ptr<CDB_ATOM_NODE> pin(cdb_create_output_pin(family, name));
        ASSERT_TRUE(pin);
        EXPECT_TRUE(pin->is_pin());
        EXPECT_EQ(pin->get_family(), family);
        EXPECT_EQ(pin->get_instance_name(), name);
        CDB_ATOM_ITERM* d = pin->get_input_term_by_type(DB_DATAIN);
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->is_connected());
        // A new output pin has exactly one output, the pad, beside an unconnected DATAIN input.
        ASSERT_EQ(pin->get_output_count(), 1);
        CDB_ATOM_OTERM* pad = pin->get_output_term(0);
        EXPECT_TRUE(pad->is_used_as(DB_PAD_OUT));
        EXPECT_FALSE(pad->is_registered());
        EXPECT_EQ(pad->get_instance_name(), name);
        EXPECT_FALSE(pad->has_fanout());
        EXPECT_STREQ(pad->get_wysiwyg_port_name(), "padout");
        // Asking again gives the same term, not a second pad.
        EXPECT_EQ(cdb_add_pad_output(pin.get()), pad);
        EXPECT_EQ(pin->get_output_count(), 1);
    }
    // An unknown family code gives no pin at all.
    EXPECT_EQ(cdb_create_output_pin(77, nullptr), nullptr);
    std::unique_ptr<CDB_ATOM_NODE> lut(cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_LCELL_COMB, nullptr));
    // Only pins take a pad: a LUT, and a null node, give null, and the LUT gains no output.
    EXPECT_EQ(cdb_add_pad_output(lut.get()), nullptr);
    EXPECT_EQ(lut->get_output_count(), 0);
    EXPECT_EQ(cdb_add_pad_output(nullptr), nullptr);
    // An input pin gains the pad on request, beside its core-side output.
    std::unique_ptr<CDB_ATOM_NODE> in(cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_IO, nullptr));
    // The input pin's core output exists first, so the pad added after it must be a second term.
    CDB_ATOM_OTERM* core = in->add_output_term(DB_DATA_OUT);
    CDB_ATOM_OTERM* pad = cdb_add_pad_output(in.get());
    ASSERT_TRUE(pad && pad != core);
    EXPECT_EQ(in->get_output_term_by_type(DB_DATA_OUT), core);
}

TEST(CdbNetlist, FixedSlotsAndReplaceByType)
{
    NET n;
    CDB_ATOM_NODE* lut = n.add(CDB_KIND_LCELL_COMB);
    // DB_DATA_C has fixed slot 2 on a LUT; DB_CLOCK maps at or past the count of ordered slots, so
    // it is not one of them.
    EXPECT_EQ(lut->get_input_port_number(DB_DATA_C), 2);
    EXPECT_GE(lut->get_input_port_number(DB_CLOCK), lut->get_ordered_input_count());
    CDB_ATOM_ITERM* c = lut->add_input_term(DB_DATA_C);
    EXPECT_EQ(lut->get_input_term(2), c);
    CDB_ATOM_ITERM* fresh = nullptr;
    // create_input_term hands the new term back through its reference argument; it is not in any
    // slot yet.
    lut->create_input_term(nullptr, fresh, lut, DB_DATA_C);
    EXPECT_TRUE(fresh->is_used_as(DB_DATA_C));
    // Replacing by type puts fresh in C's slot and returns the old term, which the test then holds
    // and deletes.
    CDB_ATOM_ITERM* old = lut->replace_input_term_by_type(fresh, DB_DATA_C);
    EXPECT_EQ(old, c);
    EXPECT_EQ(lut->get_input_term(2), fresh);
    delete old;
    // Replacing with null empties the slot and returns fresh, which from here on belongs to the
    // test.
    EXPECT_EQ(lut->replace_input_term_by_type(nullptr, DB_DATA_C), fresh);
    int count = 0;
    for (auto it = lut->begin_iterm(); it != lut->end_iterm(); ++it) ++count;
    EXPECT_EQ(count, 0);  // empty slots are skipped
    delete fresh;
}

// Input and output slots share one block: growing either kind, in any
// order and far past the first size, keeps every term of both in its slot.
TEST(CdbNetlist, InputAndOutputSlotsSurviveEachOthersGrowth)
{
    NET n;
    // Each kind starts with its own number of input slots; ins mirrors every slot, empty ones as
    // null, and outs every output slot.
    for (int kind : {CDB_KIND_LCELL_COMB, CDB_KIND_REGISTER}) {
        CDB_ATOM_NODE* a = n.add(kind);
        std::vector<CDB_ATOM_ITERM*> ins(a->get_input_count(), nullptr);
        std::vector<CDB_ATOM_OTERM*> outs;
        // Sixty steps cycle through four edits: add an output, add an input, place an input past
        // the end, and empty or refill an output slot.
        for (int step = 0; step < 60; ++step) {
            switch (step % 4) {
            case 0: outs.push_back(a->add_output_term(DB_COMB_OUT, nullptr, step)); break;
            case 1: ins.push_back(a->add_input_term(DB_DATAIN, step)); break;
            case 2: {
                // A slot far past the end: the slots between stay empty.
                const int slot = static_cast<int>(ins.size()) + 2;
                CDB_ATOM_ITERM* t = nullptr;
                a->create_input_term(nullptr, t, a, DB_SYNCH_DATA);
                a->set_input_term(slot, t);
                ins.resize(slot + 1, nullptr);
                ins[slot] = t;
                break;
            }
            default:
                // An output leaves its slot empty, and a later one fills it again.
                a->delete_output_term(outs[step / 8]);
                outs[step / 8] = nullptr;
                if (step % 8 == 7) {
                    CDB_ATOM_OTERM* o = new CDB_ATOM_OTERM(nullptr, DB_SUM_OUT);
                    a->set_output_term_by_type(o, DB_SUM_OUT, 100 + step);
                    outs[step / 8] = o;
                }
            }
            // Deleting an output leaves the count unchanged, which is why outs keeps its emptied
            // entries as null.
            ASSERT_EQ(a->get_input_count(), static_cast<int>(ins.size())) << step;
            ASSERT_EQ(a->get_output_count(), static_cast<int>(outs.size())) << step;
            for (size_t i = 0; i < ins.size(); ++i) ASSERT_EQ(a->get_input_term(static_cast<int>(i)), ins[i]) << step;
            for (size_t i = 0; i < outs.size(); ++i)
                ASSERT_EQ(a->get_output_term(static_cast<int>(i)), outs[i]) << step;
        }
        // The term iterator yields the filled input slots in slot order and skips the empty ones.
        std::vector<CDB_ATOM_ITERM*> walked(a->begin_iterm(), a->end_iterm()), present;
        for (CDB_ATOM_ITERM* t : ins)
            if (t) present.push_back(t);
        EXPECT_EQ(walked, present);
        EXPECT_TRUE(a->verify_fanin() && a->verify_fanout());
    }
}

// ------------------------------------------------------------------ native text form

TEST(CdbNative, RoundTripIsByteIdenticalAndRestoresEveryProperty)
{
    // The checks below read back properties of the rich netlist's nodes, found by kind and by
    // their place in the node list.
    CDB_TEST_NETLIST t = cdb_make_rich_netlist(true);
    for (CDB_ATOM_NODE* n : *t.netlist)
        if (n->is_lcell_comb()) n->get_output_term_by_type(DB_SUM_OUT)->set_invert_observable(true);
    std::ostringstream first;
    cdb_write_native_netlist(*t.netlist, first);
    HDB_NAME_MGR fresh("chip");
    std::istringstream in(first.str());
    std::string error;
    // The reader gets a fresh name manager, so every name must come from the text itself.
    std::unique_ptr<CDB_ATOM_NETLIST> back(cdb_read_native_netlist(in, "rich.atoms", &fresh, &error));
    ASSERT_TRUE(back) << error;
    std::ostringstream second;
    cdb_write_native_netlist(*back, second);
    // Writing what was read must give the same bytes, so any property the reader drops or changes
    // shows here.
    EXPECT_EQ(first.str(), second.str());
    EXPECT_TRUE(back->verify());

    // Spot checks that the text really carried the properties.
    CDB_ATOM_NODE* lut = nullptr;
    for (CDB_ATOM_NODE* n : *back)
        if (n->is_lcell_comb()) lut = n;
    ASSERT_TRUE(lut);
    EXPECT_EQ(lut->get_instance_name()->get_short_hpath(), "sub|lut1");
    EXPECT_EQ(lut->get_instance_name()->get_flags(), unsigned(HDB_INAME_FLAG_FROM_NETLIST | HDB_INAME_FLAG_PROTECTED));
    EXPECT_TRUE(lut->test_bit(41));
    EXPECT_TRUE(lut->is_user_lcell());
    EXPECT_EQ(lut->get_location(), (CDB_ATOM_LOCATION{3, 4, 1, -1}));
    EXPECT_EQ(lut->get_assignments().partition_id, 2);
    EXPECT_EQ(lut->get_adder_lutmask(), 0x1234abcdu);
    CDB_ATOM_ITERM* b = lut->get_input_term_by_type(DB_DATA_B);
    EXPECT_TRUE(b->is_inverted());
    EXPECT_EQ(b->get_global(), -3);
    EXPECT_EQ(b->get_delay_chain_index(DB_DELAY_CHAIN_INPUT), 5);
    EXPECT_TRUE(lut->get_input_term_by_type(DB_DATA_C)->is_logical_vcc());
    EXPECT_NE(lut->get_input_term_by_type(DB_DATA_F), nullptr);
    EXPECT_LT(lut->get_output_term_by_type(DB_SUM_OUT)->get_host_index(), 0);
    EXPECT_TRUE(lut->get_output_term_by_type(DB_SUM_OUT)->is_invert_observable());
    EXPECT_FALSE(lut->get_output_term_by_type(DB_COMB_OUT)->is_invert_observable());
    // Fanout order of the input pin: A, B, then the register clock.
    CDB_ATOM_OTERM* pin_out = back->begin_node_list().operator*()->get_output_term_by_type(DB_DATA_OUT);
    std::vector<CDB_ATOM_ITERM*> f = fanouts(pin_out);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_TRUE(f[0]->is_used_as(DB_DATA_A));
    EXPECT_TRUE(f[2]->is_used_as(DB_CLOCK));
    // The output pin's pad: type, name, host index and no fanout survive.
    CDB_ATOM_NODE* out = nullptr;
    // The last node in list order is the output pin.
    for (CDB_ATOM_NODE* n : *back) out = n;
    ASSERT_TRUE(out && out->is_pin());
    CDB_ATOM_OTERM* pad = out->get_output_term_by_type(DB_PAD_OUT);
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad->get_instance_name(), out->get_instance_name());
    EXPECT_EQ(pad->get_host_index(), 2);
    EXPECT_FALSE(pad->has_fanout());
    EXPECT_EQ(out->get_output_term_by_type(DB_DATA_OUT), nullptr);
    EXPECT_FALSE(out->is_user_lcell());
    EXPECT_FALSE(out->get_input_term_by_type(DB_DATAIN)->is_signal_probe());
    // The register output feeds the RAM address only as a probe.
    CDB_ATOM_ITERM* probe = out->get_input_term_by_type(DB_DATAIN)->get_source()->get_first_fanout();
    ASSERT_TRUE(probe && probe->get_my_node()->is_ram());
    EXPECT_TRUE(probe->is_signal_probe());
    // Same ids as written.
    for (CDB_ATOM_NODE* n : *t.netlist) EXPECT_NE(back->get_node_by_id(n->get_id()), nullptr);
}

// A design whose text is megabytes long goes out in pieces: every name, node
// and fanout line arrives once and in order, and reads back to the same text.
TEST(CdbNative, TextLongerThanOneChunkRoundTrips)
{
    HDB_NAME_MGR names("chip");
    CDB_ATOM_NETLIST netlist(CDB_FAMILY_BRK);
    netlist.set_name_mgr(&names);
    CDB_ATOM_OTERM* prev = nullptr;
    // 12000 LUTs chained output to input A, each with a long three-level name, make a text of more
    // than a mebibyte.
    const int luts = 12000;
    for (int i = 0; i < luts; ++i) {
        const std::string path = "a_rather_long_hierarchy|of_several_levels|lut_" + std::to_string(i);
        HDB_INSTANCE_NAME* name = names.find_or_create_path(path, HDB_INAME_FLAG_FROM_NETLIST);
        CDB_ATOM_NODE* lut = cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_LCELL_COMB, name);
        netlist.add_node(lut);
        CDB_ATOM_ITERM* a = lut->add_input_term(DB_DATA_A);
        lut->set_lutmask(CDB_LUTMASK(6, 0x5555555555555555ull));
        CDB_ATOM_OTERM* o = lut->add_output_term(DB_COMB_OUT, name);
        // The first LUT has no driver, so there are luts - 1 fanout lines.
        if (prev) prev->insert_fanout(a);
        prev = o;
    }
    std::ostringstream first;
    cdb_write_native_netlist(netlist, first);
    const std::string text = first.str();
    ASSERT_GT(text.size(), size_t(1) << 20);  // more than one piece
    size_t nodes = 0, fanouts = 0;
    // Searching for a line feed before the keyword counts only keywords that open a line.
    for (size_t at = text.find("\nnode "); at != std::string::npos; at = text.find("\nnode ", at + 1)) ++nodes;
    for (size_t at = text.find("\nfanout "); at != std::string::npos; at = text.find("\nfanout ", at + 1)) ++fanouts;
    EXPECT_EQ(nodes, size_t(luts));
    EXPECT_EQ(fanouts, size_t(luts - 1));
    // The last four bytes are the closing end line, so the final piece of text was written out
    // too.
    EXPECT_EQ(text.substr(text.size() - 4), "end\n");
    HDB_NAME_MGR fresh("chip");
    std::istringstream in(text);
    std::string error;
    std::unique_ptr<CDB_ATOM_NETLIST> back(cdb_read_native_netlist(in, "long.atoms", &fresh, &error));
    ASSERT_TRUE(back) << error;
    std::ostringstream second;
    cdb_write_native_netlist(*back, second);
    // EXPECT_TRUE over == prints no strings on failure, where EXPECT_EQ would print both megabyte
    // texts.
    EXPECT_TRUE(second.str() == text);
}

// Names of two managers in one netlist: each name is numbered once, in
// first-use order, whichever manager holds it.
TEST(CdbNative, NamesOfSeveralManagersAreNumberedInFirstUseOrder)
{
    HDB_NAME_MGR own("chip"), other("elsewhere");
    CDB_ATOM_NETLIST netlist(CDB_FAMILY_BRK);
    netlist.set_name_mgr(&own);
    HDB_INSTANCE_NAME* a = own.find_or_create_path("a", 0);
    HDB_INSTANCE_NAME* b = other.find_or_create_path("b", 0);
    // Same path in both managers, and ids that coincide across them.
    HDB_INSTANCE_NAME* c = other.find_or_create_path("a", 0);
    // Node names b, a, c, b; each output is named a when its node is named b, and like its node
    // otherwise.
    for (HDB_INSTANCE_NAME* name : {b, a, c, b}) {
        CDB_ATOM_NODE* lut = cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_LCELL_COMB, name);
        netlist.add_node(lut);
        lut->add_output_term(DB_COMB_OUT, name == b ? a : name);
    }
    std::ostringstream text;
    cdb_write_native_netlist(netlist, text);
    const std::string t = text.str();
    // First use: b by node 1, then a by its output, then c; c has a's path but lives in the other
    // manager, so it gets its own number 2.
    EXPECT_NE(t.find("name 0 0 \"b\"\nname 1 0 \"a\"\nname 2 0 \"a\"\n"), std::string::npos) << t;
    // Three distinct names, so no fourth number.
    EXPECT_EQ(t.find("name 3 "), std::string::npos) << t;
    // The name each node and output refers to: the last field of its line.
    std::vector<std::string> node_refs, out_refs;
    std::istringstream lines(t);
    for (std::string line; std::getline(lines, line);) {
        // rfind(' ') + 1 is the start of the last field; a line without a space gives the whole
        // line.
        const std::string last = line.substr(line.rfind(' ') + 1);
        if (line.rfind("node ", 0) == 0) node_refs.push_back(last);
        if (line.rfind("  out ", 0) == 0) out_refs.push_back(last);
    }
    // Nodes refer to b=0, a=1, c=2, b=0.
    EXPECT_EQ(node_refs, (std::vector<std::string>{"0", "1", "2", "0"}));
    // Outputs: a=1 for the first b node, a=1 for node a, c=2 for node c, and a=1 again for the
    // second b node.
    EXPECT_EQ(out_refs, (std::vector<std::string>{"1", "1", "2", "1"}));
}

// Quotes, backslashes and line feeds in names are escaped, the rest goes in
// as it is, also a name longer than the pieces the text goes out in; the
// reader gives back the same names.
TEST(CdbNative, NamesAreWrittenEscapedAndWhole)
{
    HDB_NAME_MGR own("chip");
    CDB_ATOM_NETLIST netlist(CDB_FAMILY_BRK);
    netlist.set_name_mgr(&own);
    const std::string long_leaf(70000, 'w');
    // The paths cover each escaped character alone, all three together, and one very long leaf.
    const std::vector<std::string> paths{"q\"x", "b\\s", "n\nl", "\"\\\n", "top|" + long_leaf};
    for (const std::string& path : paths) {
        HDB_INSTANCE_NAME* name = own.find_or_create_path(path, 0);
        ASSERT_NE(name, nullptr) << path;
        netlist.add_node(cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_LCELL_COMB, name));
    }
    std::ostringstream text;
    cdb_write_native_netlist(netlist, text);
    const std::string t = text.str();
    // The five name lines must come in order, whole and unsplit, directly before the first node
    // line; each quote, backslash and line feed is written as a backslash pair.
    const std::string expected = "name 0 0 \"q\\\"x\"\nname 1 0 \"b\\\\s\"\nname 2 0 \"n\\nl\"\n"
                                 "name 3 0 \"\\\"\\\\\\n\"\nname 4 0 \"top|" +
                                 long_leaf + "\"\nnode ";
    EXPECT_NE(t.find(expected), std::string::npos) << t.substr(0, 200);
    HDB_NAME_MGR fresh("chip");
    std::string error;
    // Read through the text entry point; the names that come back must equal the paths, in node
    // order.
    std::unique_ptr<CDB_ATOM_NETLIST> back(cdb_read_native_netlist_text(t, "names.atoms", &fresh, &error, true));
    ASSERT_TRUE(back) << error;
    std::vector<std::string> read;
    for (const CDB_ATOM_NODE* n : *back) read.push_back(n->get_instance_name()->get_short_hpath());
    EXPECT_EQ(read, paths);
}

TEST(CdbNative, ErrorsNameFileAndLine)
{
    CDB_TEST_NETLIST t = cdb_make_rich_netlist(true);
    std::ostringstream os;
    cdb_write_native_netlist(*t.netlist, os);
    const std::string good = os.str();
    struct CASE
    {
        std::string text;
        std::string expect;
    };
    // Texts built by hand use the header line, node lines whose first field is the atom id, third
    // the atom type and last a name reference or '-', and indented property lines; an unnamed atom
    // appears as atom~ and its id in messages.
    std::vector<CASE> cases = {
        {"garbage\n", "f.atoms:1: not a native atom netlist"},
        {good.substr(0, good.size() - 4), "missing \"end\""},  // truncated
        {"morv-atom-netlist 1\nnode 5 6 999 -\nend\n", "f.atoms:2: unknown atom type 999"},
        {"morv-atom-netlist 1\nnode 5 6 0 -\nnode 5 6 0 -\nend\n",
         "f.atoms:3: atom id 5 appears twice (atom 5 'atom~5' has it already)"},
        {"morv-atom-netlist 1\nnode 5 6 0 7\nend\n", "f.atoms:2: unknown name reference"},
        // Two atoms of one name, by one name line or two of one path.
        {"morv-atom-netlist 1\nname 0 2 \"n\"\nnode 5 6 0 0\n  mask 6 1\nnode 6 6 0 0\nend\n",
         "f.atoms:5: atom 6 has the name 'n' of atom 5 (line 3)"},
        {"morv-atom-netlist 1\nname 0 2 \"n\"\nname 1 2 \"n\"\nnode 5 6 0 0\n  mask 6 1\nnode 6 6 0 1\nend\n",
         "f.atoms:6: atom 6 has the name 'n' of atom 5 (line 4)"},
        {"morv-atom-netlist 1\nname 0 2 \"m\"\nnode 4 6 0 0\n  mask 6 1\nname 1 2 \"n\"\nnode 5 6 0 1\n  mask 6 "
         "1\nnode 6 6 0 1\nend\n",
         "f.atoms:8: atom 6 has the name 'n' of atom 5 (line 6)"},
        {"morv-atom-netlist 1\nnode 5 6 0 -\n  mask 6 xyz\nend\n", "f.atoms:3: bad number"},
        {"morv-atom-netlist 1\nnode 5 6 0 -\n  aux 12\nend\n",
         "f.atoms:3: a 6-input combinational cell has no separate adder mask"},
        // An input marked driven that no fanout list names, at its own line.
        {"morv-atom-netlist 1\nnode 5 6 0 -\n  in 0 11 0 0 1 -1\nend\n",
         "f.atoms:3: input of port type 11 (dataa) index 0 of atom 5 'atom~5' (a combinational cell) is marked driven "
         "but appears in no fanout list"},
        {"morv-atom-netlist 1\nnode 5 6 0 -\n  out 0 8 0 -1 -\nnode 6 6 0 -\n  in 0 11 0 0 1 -1\n"
         "  in 1 12 0 0 1 -1\n  in 2 13 0 0 1 -1\nfanout 5 0 : 6.0 6.2\nend\n",
         "f.atoms:6: input of port type 12 (datab) index 0 of atom 6 'atom~6' (a combinational cell) is marked driven "
         "but appears in no fanout list"},
        {"morv-atom-netlist 1\nnode 5 6 0 -\n  in 0 11 0 0 b -1\nend\n",
         "f.atoms:3: input of port type 11 of atom 5 'atom~5' (a combinational cell) is marked active low"},
        {"morv-atom-netlist 1\nnode 5 6 0 -\n  out 0 8 0 -1 -\nfanout 5 0 : 9.0\nend\n",
         "f.atoms:4: sink \"9.0\" does not exist"},
        {"morv-atom-netlist 1\n  bits 1\nend\n", "f.atoms:2: \"bits\" outside a node"},
        {"morv-atom-netlist 1\nnode 5 6 0 -\n  out 0 8 0 -1 -\n  invobs 1\nend\n",
         "f.atoms:4: invobs names no output slot"},
        {"morv-atom-netlist 1\nend\nnode 1 6 0 -\n", "f.atoms:3: text after \"end\""},
        // A second line of what an atom has once would drop the first.
        {"morv-atom-netlist 1\nnode 5 6 0 -\n  asgn -1 -1 6 8 6 8 0 0 0\n  asgn -1 -1 9 8 9 8 0 0 0\nend\n",
         "f.atoms:4: second asgn of atom 5 'atom~5' (the first is on line 3)"},
        {"morv-atom-netlist 1\nnode 5 6 0 -\n  loc 1 1 0 0\n  mask 6 1\n  loc 2 2 0 0\nend\n",
         "f.atoms:5: second loc of atom 5 'atom~5' (the first is on line 3)"},
        {"morv-atom-netlist 1\nnode 5 6 0 -\n  param 277 0 1\n  param 277 1 1\n  param 277 0 2\nend\n",
         "f.atoms:5: second param 277 0 of atom 5 'atom~5'"},
    };
    // Every case must fail with null; in the fanout case the list names 6.0 and 6.2 but not 6.1,
    // so the error falls on the line marking slot 1, datab, as driven.
    for (const CASE& c : cases) {
        std::istringstream in(c.text);
        std::string error;
        std::unique_ptr<CDB_ATOM_NETLIST> n(cdb_read_native_netlist(in, "f.atoms", nullptr, &error));
        EXPECT_EQ(n, nullptr) << c.text;
        // Only a substring is matched, so a message may carry more text around the expected part.
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
    std::string error;
    // A file that cannot be opened fails with null too, and the message holds the path.
    EXPECT_EQ(cdb_read_native_netlist_file("/nonexistent/x.atoms", nullptr, &error), nullptr);
    EXPECT_NE(error.find("/nonexistent/x.atoms"), std::string::npos);
}

TEST(CdbNative, DumperWritesTheNativeFormAndReadingMovesTheNextId)
{
    CDB_TEST_NETLIST t = cdb_make_rich_netlist(true);
    // The dump goes to dump.atoms in the working directory and reports success as true.
    ASSERT_TRUE(CUT_ATOM_DUMPER::dump_current_atom_netlist(t.netlist.get(), "dump.atoms"));
    const uint32_t max_id = t.netlist->get_max_id();
    CDB_ATOM_NODE::s_next_id = 1;  // as in a fresh process
    std::string error;
    std::unique_ptr<CDB_ATOM_NETLIST> back(cdb_read_native_netlist_file("dump.atoms", nullptr, &error));
    ASSERT_TRUE(back) << error;
    // Reading moves the global next id past every id in the file, so nodes made later cannot take
    // an id that was read.
    EXPECT_GT(CDB_ATOM_NODE::s_next_id, max_id);
    std::ostringstream dumped;
    // The node with the largest id is dumped alone, and its text must mention out1.
    CUT_ATOM_DUMPER::dump_atom(back->get_node_by_id(max_id), dumped);
    EXPECT_NE(dumped.str().find("out1"), std::string::npos);
    // A path inside a directory that does not exist makes the dump fail and return false.
    EXPECT_FALSE(CUT_ATOM_DUMPER::dump_current_atom_netlist(t.netlist.get(), "/nonexistent/dir/x", &error));
}

TEST(CdbNative, ReadingAgainAndAFailedReadSpendNoIds)
{
    CDB_TEST_NETLIST t = cdb_make_rich_netlist(true);
    ASSERT_TRUE(CUT_ATOM_DUMPER::dump_current_atom_netlist(t.netlist.get(), "again.atoms"));
    std::string error;
    std::unique_ptr<CDB_ATOM_NETLIST> first(cdb_read_native_netlist_file("again.atoms", nullptr, &error));
    ASSERT_TRUE(first) << error;
    const uint32_t next_after_first = CDB_ATOM_NODE::s_next_id;
    // The first read moves the next id past the file's ids; reading the same file again must not
    // move it further.
    EXPECT_GT(next_after_first, t.netlist->get_max_id());
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<CDB_ATOM_NETLIST> again(cdb_read_native_netlist_file("again.atoms", nullptr, &error));
        ASSERT_TRUE(again) << error;
        EXPECT_EQ(CDB_ATOM_NODE::s_next_id, next_after_first) << "round " << round;
    }
    // A text cut off before end fails, and the id 900000 it names must not push the next id up.
    std::istringstream truncated("morv-atom-netlist 1\nnode 900000 6 0 -\n");
    EXPECT_EQ(cdb_read_native_netlist(truncated, "t.atoms", nullptr, &error), nullptr);
    EXPECT_EQ(CDB_ATOM_NODE::s_next_id, next_after_first);
}

TEST(CdbNetlist, LowerIdsJoiningLaterAreStillFoundAndVerifyCatchesBrokenLinks)
{
    NET old_net;
    CDB_ATOM_NODE* early = old_net.add(CDB_KIND_LCELL_COMB);  // smaller id
    NET live;
    CDB_ATOM_NODE* late = live.add(CDB_KIND_REGISTER);
    // assimilate puts the older, lower-id node after the later one in the list; id lookups must
    // still find both.
    live.netlist.assimilate(&old_net.netlist);
    EXPECT_EQ(live.netlist.get_node_by_id(early->get_id()), early);
    EXPECT_EQ(live.netlist.get_node_by_id(late->get_id()), late);
    // An id next to early's gives null.
    EXPECT_EQ(live.netlist.get_node_by_id(early->get_id() - 1), nullptr);
    EXPECT_EQ(live.netlist.get_max_id(), late->get_id());
    live.netlist.delete_node(late);
    // Max id falls back to early's id once late, the larger, is gone.
    EXPECT_EQ(live.netlist.get_max_id(), early->get_id());

    // A sink driven from a node outside the netlist is reported.
    NET other;
    CDB_ATOM_OTERM* foreign = other.add(CDB_KIND_IO)->add_output_term(DB_DATA_OUT);
    // early's new input A is driven from other's netlist, a link verify() reports.
    foreign->insert_fanout(early->add_input_term(DB_DATA_A));
    EXPECT_FALSE(live.netlist.verify());
    early->get_input_term_by_type(DB_DATA_A)->disconnect_from_source(CDB_NET_ITERM::UNCONNECTED);
    EXPECT_TRUE(live.netlist.verify());
}

// Consumers read each edited node once per clear; a node whose id is below
// every other one's, joining late, must not be lost to the bookkeeping.
TEST(CdbNetlist, EditJournalNamesEachNodeOnceInFirstEditOrderUntilCleared)
{
    CDB_ATOM_NODE* early = cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_REGISTER, nullptr);
    NET n;
    CDB_ATOM_NODE* a = n.add(CDB_KIND_LCELL_COMB);
    CDB_ATOM_NODE* b = n.add(CDB_KIND_REGISTER);
    CDB_ATOM_OTERM* out = a->add_output_term(DB_COMB_OUT);
    CDB_ATOM_ITERM* data = b->add_input_term(DB_DATAIN);
    CDB_EDIT_JOURNAL journal(&n.netlist);
    for (int i = 0; i < 3; ++i) {
        out->insert_fanout(data);  // a, then b
        data->disconnect_from_source(CDB_NET_ITERM::UNCONNECTED);
    }
    // early was created before a and b, so its id is the smallest, yet it is listed last because
    // it was edited last.
    n.netlist.add_node(early);
    const std::vector<uint32_t> first{a->get_id(), b->get_id(), early->get_id()};
    EXPECT_EQ(journal.get_edited_nodes(), first);
    // Three rounds of one link and one unlink make six links.
    EXPECT_EQ(journal.get_links().size(), 6u);
    journal.clear();
    // After clear, early is edited first, so it now leads the list.
    early->add_input_term(DB_DATAIN);
    out->insert_fanout(data);
    out->insert_fanout(early->get_input_term_by_type(DB_DATAIN));
    const std::vector<uint32_t> second{early->get_id(), a->get_id(), b->get_id()};
    EXPECT_EQ(journal.get_edited_nodes(), second);
}

// Terms put in place by their type, as the component builds them: each
// step names the node, also where nothing else of it changed.
TEST(CdbNetlist, EditJournalNamesANodeWhoseTermsArePutInPlace)
{
    NET n;
    CDB_ATOM_NODE* ram = n.add(CDB_KIND_RAM);
    CDB_ATOM_ITERM* address = ram->add_input_term(DB_RAM_PORTA_ADDRESS, 0);
    CDB_ATOM_OTERM* data = ram->add_output_term(DB_RAM_PORTA_DATAOUT);
    CDB_EDIT_JOURNAL journal(&n.netlist);
    // Clears the journal, runs one step, and expects exactly the RAM's id in the journal, with the
    // label in the failure message.
    auto names_the_ram = [&](const char* what, const std::function<void()>& step) {
        journal.clear();
        step();
        EXPECT_EQ(journal.get_edited_nodes(), std::vector<uint32_t>{ram->get_id()}) << what;
    };
    names_the_ram("an unordered input", [&] { ram->add_input_term(DB_RAM_PORTA_DATAIN); });
    names_the_ram("an input in the place of another", [&] {
        CDB_ATOM_ITERM* fresh = nullptr;
        ram->create_input_term(nullptr, fresh, ram, DB_RAM_PORTA_ADDRESS);
        ram->set_input_term_by_type(fresh, DB_RAM_PORTA_ADDRESS, 0);
        // set_input_term_by_type replaced address in its slot; the test frees the replaced term
        // itself.
        delete address;
    });
    names_the_ram("an output in the place of another", [&] {
        CDB_ATOM_OTERM* fresh = nullptr;
        ram->create_output_term(nullptr, fresh, ram, DB_RAM_PORTA_DATAOUT);
        ram->set_output_term_by_type(fresh, DB_RAM_PORTA_DATAOUT, 0);
        // As with the input above, the replaced output is freed by the test.
        delete data;
    });
    names_the_ram("an unordered output", [&] {
        CDB_ATOM_OTERM* fresh = nullptr;
        ram->create_output_term(nullptr, fresh, ram, DB_RAM_PORTB_DATAOUT);
        // An output kept in no typed slot goes in through insert_unordered_fanout_term.
        ram->insert_unordered_fanout_term(fresh);
    });
}

// Each node's part of the native text, by id: its own lines, the fanout
// lines of its outputs and, for each input, the driver a fanout line names.
// Only what the journal records: no location, delay chain, literal or host
// index, invert-observable mark or name.
std::map<uint32_t, std::string> recorded_texts(const CDB_ATOM_NETLIST& netlist)
{
    constexpr uint32_t DELAY_CHAIN_BITS = 0x200 | 0x4000000 | 0x8000000;  // of the property word
    std::ostringstream text;
    cdb_write_native_netlist(netlist, text);
    std::istringstream lines(text.str());
    std::map<uint32_t, std::string> texts;
    // node is the id from the last node line read; the indented lines after it belong to that
    // node.
    uint32_t node = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        // Splits the line at whitespace into words.
        std::vector<std::string> w{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
        if (w.empty()) continue;
        if (w[0] == "node") {
            node = static_cast<uint32_t>(std::stoul(w[1]));
            // Only words 2 and 3 of the node line stay; the id is the map key, and the name
            // reference is left out.
            texts[node] = "node " + w[2] + " " + w[3] + "\n";
        } else if (w[0] == "in") {
            // Word 5 is the property word in hex; the delay-chain bits are masked off and it is
            // written back in decimal, while word 4 and the words after word 5 are left out.
            const uint32_t property = static_cast<uint32_t>(std::stoul(w[5], nullptr, 16)) & ~DELAY_CHAIN_BITS;
            texts[node] += "in " + w[1] + " " + w[2] + " " + w[3] + " " + std::to_string(property) + "\n";
        } else if (w[0] == "out") {
            // Only words 1 to 3 of an output line are kept.
            texts[node] += "out " + w[1] + " " + w[2] + " " + w[3] + "\n";
        } else if (w[0] == "fanout") {
            const uint32_t driver = static_cast<uint32_t>(std::stoul(w[1]));
            // For example, "fanout 5 0 : 6.0 6.2" adds the whole line to node 5, and "from 5.0 at
            // 0" and "from 5.0 at 2" to node 6, so a change of driver shows on both ends.
            texts[driver] += line + "\n";
            for (size_t i = 4; i < w.size(); ++i)
                texts[static_cast<uint32_t>(std::stoul(w[i].substr(0, w[i].find('.'))))] +=
                    "from " + w[1] + "." + w[2] + " at " + w[i].substr(w[i].find('.') + 1) + "\n";
        } else if (line.starts_with("  ") && w[0] != "loc" && w[0] != "invobs") {
            // Other indented lines count, except loc and invobs; top-level lines such as name
            // lines never do.
            texts[node] += line + "\n";
        }
    }
    return texts;
}

using FANOUTS = std::map<const CDB_ATOM_OTERM*, std::vector<const CDB_ATOM_ITERM*>>;

// Each output that has sinks, mapped to its sinks in order; outputs without sinks are absent, as
// in replayed().
FANOUTS fanouts_of(const CDB_ATOM_NETLIST& netlist)
{
    FANOUTS all;
    for (CDB_ATOM_NODE* node : netlist)
        for (auto ot = node->begin_oterm(); ot != node->end_oterm(); ++ot)
            if ((*ot)->has_fanout()) all[*ot] = {(*ot)->begin_iterm_fanout(), (*ot)->end_iterm_fanout()};
    return all;
}

// The journal's links played over the fanouts as they were: the fanouts
// they are now. Terms are only addresses there, as the journal keeps them.
FANOUTS replayed(FANOUTS fanouts, const std::vector<CDB_EDIT_JOURNAL::LINK>& links)
{
    for (const CDB_EDIT_JOURNAL::LINK& link : links) {
        // operator[] makes an empty list for a driver first seen in a link; fanouts is a copy, so
        // the caller's map is untouched.
        std::vector<const CDB_ATOM_ITERM*>& sinks = fanouts[link.driver];
        // UNLINKED erases the sink, LINKED_FIRST puts it at the front, and any other link appends
        // it.
        if (link.kind == CDB_EDIT_JOURNAL::UNLINKED) std::erase(sinks, link.sink);
        else sinks.insert(link.kind == CDB_EDIT_JOURNAL::LINKED_FIRST ? sinks.begin() : sinks.end(), link.sink);
    }
    // Dropping emptied lists makes the result comparable with fanouts_of, which leaves out outputs
    // without sinks.
    std::erase_if(fanouts, [](const auto& entry) { return entry.second.empty(); });
    return fanouts;
}

// Pins, LUTs, registers and a RAM, and random edits of every kind the atom
// database offers: those the journal records and those it leaves out.
struct JOURNALED_NETLIST
{
    HDB_NAME_MGR names{"chip"};
    CDB_ATOM_NETLIST netlist{CDB_FAMILY_BRK};
    // A fixed seed makes the same edits on every run.
    std::mt19937 random{121};
    // Nodes out of the netlist, to join it later: made before the others,
    // their ids lie below every id of the netlist.
    std::vector<CDB_ATOM_NODE*> outside;
    // Counter behind the generated names and, for RAM inputs, fresh port indices.
    int made = 0;

    // The six outside nodes are made first, so their ids lie below those of the 40 nodes and the
    // RAM made after them.
    JOURNALED_NETLIST()
    {
        netlist.set_name_mgr(&names);
        for (int i = 0; i < 6; ++i) outside.push_back(make(i % 3 == 0 ? CDB_KIND_REGISTER : CDB_KIND_LCELL_COMB));
        for (int i = 0; i < 40; ++i)
            netlist.add_node(make(i % 8 == 0 ? CDB_KIND_IO : i % 3 ? CDB_KIND_LCELL_COMB : CDB_KIND_REGISTER));
        netlist.add_node(make(CDB_KIND_RAM));
        // 120 random connections; a chosen sink already driven moves to the chosen driver.
        for (int i = 0; i < 120; ++i) connect();
    }
    ~JOURNALED_NETLIST()
    {
        // Nodes left outside are not in the netlist, so they are freed here.
        for (CDB_ATOM_NODE* node : outside) delete node;
    }

    // Uniform in 0..n-1; n must be positive.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    uint64_t bits() { return std::uniform_int_distribution<uint64_t>()(random); }
    // Names n0, n1, ... from a counter that only grows, so each name is new.
    HDB_INSTANCE_NAME* new_name() { return names.find_or_create_path("n" + std::to_string(made++), 0); }

    CDB_ATOM_NODE* make(int kind)
    {
        CDB_ATOM_NODE* node = cdb_create_atom(CDB_FAMILY_BRK, kind, new_name());
        // LUTs get inputs A to C, a random mask with only its low 32 bits set and COMB_OUT;
        // registers get DATAIN, CLOCK, CLOCK_ENABLE and REG_OUT; the RAM three address bits and
        // one data output; other kinds only DATA_OUT.
        if (kind == CDB_KIND_LCELL_COMB) {
            for (int port : {DB_DATA_A, DB_DATA_B, DB_DATA_C}) node->add_input_term(port);
            node->set_lutmask(CDB_LUTMASK(6, bits() & 0xFFFFFFFF));
            node->add_output_term(DB_COMB_OUT);
        } else if (kind == CDB_KIND_REGISTER) {
            for (int port : {DB_DATAIN, DB_CLOCK, DB_CLOCK_ENABLE}) node->add_input_term(port);
            node->add_output_term(DB_REG_OUT);
        } else if (kind == CDB_KIND_RAM) {
            for (int bit = 0; bit < 3; ++bit) node->add_input_term(DB_RAM_PORTA_ADDRESS, bit);
            node->add_output_term(DB_RAM_PORTA_DATAOUT, nullptr, 0);
        } else {
            node->add_output_term(DB_DATA_OUT);
        }
        return node;
    }

    // A fresh copy of the node list on each call, since edits change it.
    std::vector<CDB_ATOM_NODE*> nodes() const { return {netlist.begin(), netlist.end()}; }
    CDB_ATOM_NODE* any_node()
    {
        const std::vector<CDB_ATOM_NODE*> all = nodes();
        return all[pick(static_cast<int>(all.size()))];
    }
    CDB_ATOM_NODE* any_node_of(int kind)
    {
        // Up to 100 random picks; null when none had the kind, which callers check.
        for (int tries = 0; tries < 100; ++tries)
            if (CDB_ATOM_NODE* node = any_node(); node->get_kind() == kind) return node;
        return nullptr;
    }
    // A term in a random slot of a random node, of the inputs or outputs.
    template <typename TERM>
    TERM* any_term(int (CDB_ATOM_NODE::*count)() const, TERM* (CDB_ATOM_NODE::*term_in)(int) const)
    {
        for (int tries = 0; tries < 100; ++tries) {
            CDB_ATOM_NODE* node = any_node();
            // A node with no slots of the asked side is skipped, and an empty slot costs one try.
            if ((node->*count)() == 0) continue;
            if (TERM* term = (node->*term_in)(pick((node->*count)()))) return term;
        }
        return nullptr;
    }
    CDB_ATOM_ITERM* any_input() { return any_term(&CDB_ATOM_NODE::get_input_count, &CDB_ATOM_NODE::get_input_term); }
    CDB_ATOM_OTERM* any_output() { return any_term(&CDB_ATOM_NODE::get_output_count, &CDB_ATOM_NODE::get_output_term); }
    void connect()
    {
        CDB_ATOM_OTERM* driver = any_output();
        CDB_ATOM_ITERM* sink = any_input();
        // When either side found no term in 100 tries, nothing is connected.
        if (driver != nullptr && sink != nullptr) driver->insert_fanout(sink);
    }

    // An edit the journal records: of what a node computes or how it connects.
    void journaled_edit()
    {
        // A node, an input and an output are drawn before the case is chosen, also for cases that
        // use none of them.
        CDB_ATOM_NODE* node = any_node();
        CDB_ATOM_ITERM* in = any_input();
        CDB_ATOM_OTERM* out = any_output();
        if (in == nullptr || out == nullptr) return;
        // Cases 0 to 21 are named edits; the default, 22, joins a new driver.
        switch (pick(23)) {
        case 0: connect(); break;
        case 1: in->disconnect_from_source(pick(3)); break;
        case 2:
            if (out->has_fanout()) out->remove_fanout(out->get_first_fanout());
            break;
        case 3: out->adopt_fanouts(any_output(), pick(2) == 0); break;
        case 4: out->remove_all_fanouts(); break;
        case 5: in->set_invert(!in->is_inverted()); break;
        case 6: in->set_active_high(!in->is_active_high()); break;
        case 7: in->set_global(pick(7) - 3); break;
        case 8:
            if (in->is_used_as(DB_SYNCH_DATA)) in->clear_usage_as(DB_SYNCH_DATA);
            else if (in->get_usage_count() < CDB_ATOM_ITERM::MAX_USAGES) in->set_usage_as(DB_SYNCH_DATA);
            break;
        case 9: in->set_port_index(pick(4)); break;
        case 10: in->set_signal_probe(!in->is_signal_probe()); break;
        case 11:
            if (CDB_ATOM_NODE* lut = any_node_of(CDB_KIND_LCELL_COMB)) {
                const int edit = pick(3);
                // Masks of 6, 5 and 4 inputs, each with random low bits.
                if (edit == 0) lut->set_lutmask(CDB_LUTMASK(6, bits() & 0xFFFFFFFF));
                else if (edit == 1) lut->set_sum_lutmask(CDB_LUTMASK(5, bits() & 0xFFFFFFFF));
                else lut->set_carry_lutmask(CDB_LUTMASK(4, bits() & 0xFFFF));
            }
            break;
        case 12: pick(2) ? node->set_bit(pick(40)) : node->clear_bit(pick(40)); break;
        case 13: node->set_mode(pick(3)); break;
        case 14:
            if (node->get_kind() == CDB_KIND_LCELL_COMB) node->set_user_lcell(!node->is_user_lcell());
            break;
        case 15: {
            CDB_ATOM_ASSIGNMENTS a = node->get_assignments();
            a.partition_id = pick(3) - 1;
            a.dont_touch = pick(2) == 0;
            node->set_assignments(a);
            break;
        }
        case 16:
            if (CDB_ATOM_NODE* ram = any_node_of(CDB_KIND_RAM)) ram->set_block_param(pick(3), pick(2), pick(5));
            break;
        case 17:
            if (CDB_ATOM_NODE* reg = any_node_of(CDB_KIND_REGISTER)) {
                // The node keeps the latch info only when it is passed to it; otherwise the test
                // still holds it and deletes it.
                auto* latch = new CDB_ATOM_LATCH_INFO();
                latch->set_full_latch_info(DB_DATAIN, DB_MAX_INPUT_PORT_TYPE, DB_CLOCK, DB_MAX_INPUT_PORT_TYPE,
                                           DB_REG_OUT, pick(3));
                reg->set_latch_info(pick(3) == 0 ? nullptr : latch);
                if (reg->get_latch_info() != latch) delete latch;
            }
            break;
        case 18: inputs_added_or_taken_off(node); break;
        case 19:
            if (pick(2)) out->set_port_index(pick(3));
            else if (CDB_ATOM_NODE* ram = any_node_of(CDB_KIND_RAM))
                ram->get_output_term(0)->set_usage_as(pick(2) ? DB_RAM_PORTA_DATAOUT : DB_RAM_PORTB_DATAOUT);
            break;
        case 20: join_or_leave(node); break;
        case 21:
            if (CDB_ATOM_OTERM* sum = node->get_output_term_by_type(DB_SUM_OUT)) node->delete_output_term(sum);
            else if (node->get_kind() == CDB_KIND_LCELL_COMB) node->add_output_term(DB_SUM_OUT);
            break;
        default: {
            // A driver connected before it joins: its link is kept in the
            // sink's netlist.
            CDB_ATOM_NODE* fresh = make(CDB_KIND_LCELL_COMB);
            fresh->get_output_term_by_type(DB_COMB_OUT)->insert_fanout(in);
            netlist.add_node(fresh);
        }
        }
    }

    // An input added, unconnected or driven, or taken off.
    void inputs_added_or_taken_off(CDB_ATOM_NODE* node)
    {
        // A RAM loses its last filled input slot, or gains port A data-in or address, at index 0
        // or a fresh index.
        if (node->get_kind() == CDB_KIND_RAM) {
            CDB_ATOM_ITERM* last = nullptr;
            for (int slot = 0; slot < node->get_input_count(); ++slot)
                if (node->get_input_term(slot) != nullptr) last = node->get_input_term(slot);
            if (pick(2))
                node->add_input_term(pick(2) ? DB_RAM_PORTA_DATAIN : DB_RAM_PORTA_ADDRESS, pick(2) ? 0 : made++);
            else node->delete_input_term(last);
            return;
        }
        // Other kinds toggle one input, DATA_D on a LUT and CLEAR on the rest; a new one is driven
        // at once, and IO nodes gain none.
        const int input = node->get_kind() == CDB_KIND_LCELL_COMB ? DB_DATA_D : DB_CLEAR;
        if (CDB_ATOM_ITERM* term = node->get_input_term_by_type(input)) node->delete_input_term(term);
        else if (node->get_kind() != CDB_KIND_IO) any_output()->insert_fanout(node->add_input_term(input));
    }

    void join_or_leave(CDB_ATOM_NODE* node)
    {
        const int edit = pick(3);
        // With outside empty, edit 0 falls through to the deletion at the end.
        if (edit == 0 && !outside.empty()) {
            // Removed nodes go to the front of outside, so the first-made nodes join before any
            // removed one.
            netlist.add_node(outside.back());
            outside.pop_back();
        } else if (edit == 1 && netlist.get_node_count() > 20) {
            // The node's links are cut before it leaves, so nothing in the netlist points at it.
            node->disconnect_all();
            netlist.remove_node(node);
            outside.insert(outside.begin(), node);
        } else if (netlist.get_node_count() > 20) {
            netlist.delete_node(node);
        }
    }

    // An edit of what the native text holds that the journal leaves out.
    void unjournaled_edit()
    {
        // Each case changes something the native text holds but recorded_texts leaves out, so the
        // whole text changes while no node's recorded text does.
        CDB_ATOM_NODE* node = any_node();
        CDB_ATOM_ITERM* in = any_input();
        CDB_ATOM_OTERM* out = any_output();
        if (in == nullptr || out == nullptr) return;
        switch (pick(7)) {
        case 0: node->set_location(pick(9), pick(9), pick(3) - 1, -1); break;
        case 1: node->set_instance_name(new_name()); break;
        case 2: in->set_literal_index(pick(9)); break;
        case 3:
            if (pick(2)) in->set_delay_chain_index(DB_DELAY_CHAIN_INPUT, pick(7));
            else
                in->set_connected_to_delay_chain(DB_DELAY_CHAIN_INPUT,
                                                 !in->is_connected_to_delay_chain(DB_DELAY_CHAIN_INPUT));
            break;
        case 4: out->set_host_index(pick(9) - 4); break;
        case 5: out->set_invert_observable(!out->is_invert_observable()); break;
        default: out->set_instance_name(new_name());
        }
    }
};

// Random edits in batches: after each, the journal names every node whose
// recorded text changed, each once, and its links played over the fanouts
// as they were give every fanout as it is, in order. The content version
// moves at any change of the text, also one the journal leaves out.
TEST(CdbNetlist, EditJournalNamesEveryNodeWhoseTextChangedAndItsLinksReplayTheFanouts)
{
    JOURNALED_NETLIST n;
    CDB_EDIT_JOURNAL journal(&n.netlist);
    std::map<uint32_t, std::string> before = recorded_texts(n.netlist);
    std::ostringstream whole_before;
    cdb_write_native_netlist(n.netlist, whole_before);
    FANOUTS fanouts_before = fanouts_of(n.netlist);
    // 300 batches of 1 to 5 edits; each batch with batch % 3 == 2 makes only unjournaled edits.
    for (int batch = 0; batch < 300; ++batch) {
        // The version is read before the edits, so any change of text in the batch must move it.
        const uint64_t version = n.netlist.get_content_version();
        const bool unjournaled = batch % 3 == 2;
        for (int k = 0; k < 1 + batch % 5; ++k) unjournaled ? n.unjournaled_edit() : n.journaled_edit();
        const std::map<uint32_t, std::string> after = recorded_texts(n.netlist);
        const std::vector<uint32_t>& named = journal.get_edited_nodes();
        const std::set<uint32_t> named_set(named.begin(), named.end());
        // A set of the same size shows the journal named no node twice.
        EXPECT_EQ(named_set.size(), named.size()) << "batch " << batch;
        std::set<uint32_t> ids;
        for (const auto& [id, text] : before) ids.insert(id);
        for (const auto& [id, text] : after) ids.insert(id);
        for (uint32_t id : ids) {
            // A node present on one side only compares with "(none)", so joining, leaving and
            // deletion count as changes.
            const std::string was = before.count(id) != 0 ? before.at(id) : "(none)";
            const std::string is = after.count(id) != 0 ? after.at(id) : "(none)";
            if (was != is) {
                EXPECT_EQ(named_set.count(id), 1u) << "batch " << batch << ": node " << id << "\n"
                                                   << was << "--\n"
                                                   << is;
            }
        }
        const FANOUTS fanouts_after = fanouts_of(n.netlist);
        // Replaying this batch's links over the fanouts before it must give the fanouts now, order
        // included.
        EXPECT_EQ(replayed(fanouts_before, journal.get_links()), fanouts_after) << "batch " << batch;
        std::ostringstream whole_after;
        cdb_write_native_netlist(n.netlist, whole_after);
        if (whole_after.str() != whole_before.str()) {
            EXPECT_NE(n.netlist.get_content_version(), version) << "batch " << batch;
        }
        ASSERT_TRUE(n.netlist.verify());
        EXPECT_FALSE(journal.is_overrun()) << "batch " << batch;
        // Clearing and carrying the after state forward makes each batch compare against the one
        // before only.
        journal.clear();
        before = after;
        fanouts_before = fanouts_after;
        whole_before.str(whole_after.str());
    }
    // Nodes moved out and back in wholesale are too many to list.
    CDB_ATOM_NETLIST holder(CDB_FAMILY_BRK);
    // Two assimilations move every node out and back, more changes than the journal lists, so it
    // marks itself overrun.
    holder.assimilate(&n.netlist);
    n.netlist.assimilate(&holder);
    EXPECT_TRUE(journal.is_overrun());
    journal.clear();
    // clear() also resets the overrun mark.
    EXPECT_FALSE(journal.is_overrun());
}

TEST(CdbNetlist, NotOwningNetlistLetsGoOfItsNodes)
{
    CDB_ATOM_NODE* keep = cdb_create_atom(CDB_FAMILY_RZK, CDB_KIND_LCELL_COMB, nullptr);
    {
        CDB_ATOM_NETLIST shell;
        shell.add_node(keep);
        // With ownership off, destroying shell lets keep go instead of deleting it, and keep's
        // netlist pointer becomes null.
        shell.set_own_all_nodes(false);
    }
    EXPECT_EQ(keep->get_netlist(), nullptr);
    CDB_ATOM_NETLIST owner;
    owner.add_node(keep);  // deleted with owner (AddressSanitizer reports a leak otherwise)
    EXPECT_EQ(owner.get_node_count(), 1u);
}

}  // namespace

// Slot counts are 16 bits wide: an atom refuses a slot past them instead of
// losing the terms it has.
TEST(CdbNetlist, SlotsPastTheirLimitAreRefused)
{
    // The RAM is in no netlist, so the test deletes it at the end.
    CDB_ATOM_NODE* ram = cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_RAM, nullptr);
    ASSERT_NE(ram, nullptr);
    CDB_ATOM_ITERM* first = nullptr;
    ram->create_input_term(nullptr, first, ram, DB_DATAIN);
    // Slot 50000 is filled first, so the later growth has an existing term to carry along.
    ram->set_input_term(50000, first);
    CDB_ATOM_ITERM* t = nullptr;
    ram->create_input_term(nullptr, t, ram, DB_DATAIN);
    ram->set_input_term(65534, t);  // grows to the very limit
    EXPECT_EQ(ram->get_input_term(50000), first);
    EXPECT_EQ(ram->get_input_term(65534), t);
    // Slot 65534 is the last one a 16-bit count of 65535 can cover.
    EXPECT_EQ(ram->get_input_count(), 65535);
    CDB_ATOM_ITERM* past = nullptr;
    ram->create_input_term(nullptr, past, ram, DB_DATAIN);
    // Slot 65535 would need a count of 65536, one past 16 bits; the call throws and the slots stay
    // as they were.
    EXPECT_THROW(ram->set_input_term(65535, past), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(ram->get_input_term(65534), t);
    // The refused term still belongs to the test.
    delete past;
    delete ram;
}

// The loop search finishes each cell once. A chain listed sink first is
// where a walk that opened finished cells again would walk the rest of the
// chain from every cell: some 10^10 steps for 150,000 cells, where once is
// a moment. A loop closed over the whole chain is still found.
TEST(CdbNative, LoopSearchWalksALongChainListedSinkFirstOnce)
{
    NET net;
    const size_t cells = 150000;
    std::vector<CDB_ATOM_NODE*> chain(cells);
    // Cells are made from the end of the chain back, so the node list starts with the last sink
    // and ends with the chain's head.
    for (size_t i = cells; i-- > 0;) {
        chain[i] = net.add(CDB_KIND_LCELL_COMB);
        chain[i]->add_input_term(DB_DATA_A);
        chain[i]->add_output_term(DB_COMB_OUT);
        chain[i]->set_lutmask(CDB_LUTMASK(6, 0x5555555555555555ull));
    }
    // chain[i] drives chain[i+1]'s input A, one path through all 150000 cells.
    for (size_t i = 0; i + 1 < cells; ++i)
        chain[i]->get_output_term_by_type(DB_COMB_OUT)->insert_fanout(chain[i + 1]->get_input_term_by_type(DB_DATA_A));
    ASSERT_EQ(*net.netlist.begin(), chain.back());
    // Without a back edge there is no loop, and the search returns null.
    EXPECT_EQ(cdb_native_find_loop(net.netlist, net.netlist.get_max_id()), nullptr);
    // The last cell drives a new input B on the first, closing a loop through every cell.
    chain.back()->get_output_term_by_type(DB_COMB_OUT)->insert_fanout(chain[0]->add_input_term(DB_DATA_B));
    EXPECT_NE(cdb_native_find_loop(net.netlist, net.netlist.get_max_id()), nullptr);
}

// README's table of the native form and the reader's are one: the same
// states and property bits for each family, kind and input port.
namespace {

using TERM_TABLE = std::map<std::string, std::string>;  // "FAMILY/kind/port" -> "states; bits"

// Splits a table row at '|' and trims spaces; "| k | all | 3 |" gives "", "k", "all", "3", and an
// all-space cell becomes empty.
std::vector<std::string> cells_of(const std::string& row)
{
    std::vector<std::string> cells;
    std::stringstream in(row);
    for (std::string cell; std::getline(in, cell, '|');) {
        const size_t first = cell.find_first_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
    }
    return cells;
}

// Splits a cell at commas, drops leading spaces and sorts, so the order inside a README cell does
// not matter.
std::vector<std::string> listed(const std::string& cell)
{
    std::vector<std::string> items;
    std::stringstream in(cell);
    for (std::string item; std::getline(in, item, ',');) items.push_back(item.substr(item.find_first_not_of(' ')));
    std::sort(items.begin(), items.end());
    return items;
}

// Joins with ", ", or gives "none" for an empty list, matching README's word for no bits.
std::string joined_items(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "none" : text;
}

// Reads the table from README.md under MORV_SOURCE_DIR, starting at its header and ending at the
// first line after it not opening with '|'; an unreadable README gives an empty table.
TERM_TABLE readme_term_table()
{
    std::ifstream readme(std::string(MORV_SOURCE_DIR) + "/README.md");
    TERM_TABLE table;
    bool inside = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("| atom kind | families | input ports | states | property bits |", 0) == 0) inside = true;
        else if (inside && line.rfind("|", 0) != 0) break;
        // The separator and header rows carry no data.
        if (!inside || line.rfind("|---", 0) == 0 || line.rfind("| atom kind ", 0) == 0) continue;
        const std::vector<std::string> cells = cells_of(line);  // cells[0] is before the first '|'
        std::vector<std::string> families = {"BRK", "ZEPLA", "TEV", "MRL", "KESTLIN", "RZK", "OBRAN", "UVO"};
        // Column 2 is "all" or family names separated by spaces.
        if (cells[2] != "all") {
            std::stringstream names(cells[2]);
            families.assign(std::istream_iterator<std::string>(names), std::istream_iterator<std::string>());
        }
        // States and bits are each sorted and joined, so "y, x" and "x, y" give one value; a bit
        // cell of "none" reads as an empty list, which joins back to "none".
        const std::string value = joined_items(listed(cells[4])) + "; " +
                                  joined_items(cells[5] == "none" ? std::vector<std::string>{} : listed(cells[5]));
        // The port numbers, each perhaps followed by its name in backquotes.
        const std::string numbers = std::regex_replace(cells[3], std::regex("`[^`]*`"), "");
        // Every digit run left is a port number; each family, kind and port makes one key, and a
        // key seen twice fails.
        const std::regex port(R"(\d+)");
        for (auto m = std::sregex_iterator(numbers.begin(), numbers.end(), port); m != std::sregex_iterator(); ++m)
            for (const std::string& family : families)
                EXPECT_TRUE(table.emplace(family + "/" + cells[1] + "/" + m->str(), value).second)
                    << "listed twice: " << family << " " << cells[1] << " " << m->str();
    }
    return table;
}

// Builds the same keys and values from cdb_native_term_rules, naming each set state and bit one
// bit at a time.
TERM_TABLE reader_term_table()
{
    TERM_TABLE table;
    for (const CDB_NATIVE_TERM_RULE& rule : cdb_native_term_rules()) {
        std::vector<std::string> states, bits;
        // Only single bits below 1 << CDB_NATIVE_TERM_STATES are tried; were that count 3, s would
        // run 1, 2, 4.
        for (unsigned s = 1; s < (1u << CDB_NATIVE_TERM_STATES); s <<= 1)
            if (rule.states & s) states.push_back(cdb_native_state_name(s));
        for (unsigned b = 1; b < (1u << CDB_NATIVE_TERM_BITS); b <<= 1)
            if (rule.bits & b) bits.push_back(cdb_native_bit_name(b));
        std::sort(states.begin(), states.end());
        std::sort(bits.begin(), bits.end());
        for (const char* family : {"BRK", "ZEPLA", "TEV", "MRL", "KESTLIN", "RZK", "OBRAN", "UVO"}) {
            if (!(rule.families & cdb_native_family_bit(cdb_family_from_name(family)))) continue;
            for (int port : rule.ports) {
                // A negative port ends the rule's port list.
                if (port < 0) break;
                // A key given by two rules keeps the later rule's value.
                table[std::string(family) + "/" + cdb_native_kind_name(rule.kind) + "/" + std::to_string(port)] =
                    joined_items(states) + "; " + joined_items(bits);
            }
        }
    }
    return table;
}

// The reader's rows as README writes them, to show where they differ.
std::string readme_rows()
{
    // Rows in README's own layout: ports with their names in backquotes, except a name of "in",
    // and states and bits in bit order.
    std::string rows;
    for (const CDB_NATIVE_TERM_RULE& rule : cdb_native_term_rules()) {
        std::string families, ports, states, bits;
        for (const char* family : {"BRK", "ZEPLA", "TEV", "MRL", "KESTLIN", "RZK", "OBRAN", "UVO"})
            if (rule.families & cdb_native_family_bit(cdb_family_from_name(family)))
                families += (families.empty() ? "" : " ") + std::string(family);
        for (int port : rule.ports) {
            if (port < 0) break;
            const std::string name = cdb_input_port_name(port);
            ports += (ports.empty() ? "" : ", ") + std::to_string(port) + (name == "in" ? "" : " `" + name + "`");
        }
        for (unsigned s = 1; s < (1u << CDB_NATIVE_TERM_STATES); s <<= 1)
            if (rule.states & s) states += (states.empty() ? "" : ", ") + std::string(cdb_native_state_name(s));
        for (unsigned b = 1; b < (1u << CDB_NATIVE_TERM_BITS); b <<= 1)
            if (rule.bits & b) bits += (bits.empty() ? "" : ", ") + std::string(cdb_native_bit_name(b));
        // A rule covering all eight families is written as "all", as README does.
        if (families == "BRK ZEPLA TEV MRL KESTLIN RZK OBRAN UVO") families = "all";
        rows += "| " + std::string(cdb_native_kind_name(rule.kind)) + " | " + families + " | " + ports + " | " +
                states + " | " + (bits.empty() ? "none" : bits) + " |\n";
    }
    return rows;
}

}  // namespace

TEST(CdbNative, ReadmeTableOfInputTermsIsTheReadersTable)
{
    const TERM_TABLE readme = readme_term_table(), reader = reader_term_table();
    ASSERT_FALSE(readme.empty()) << "README has no table of input terms; the reader's:\n" << readme_rows();
    // same gathers every mismatch, so the full table is printed once, at the end.
    bool same = true;
    // Every reader key must be in README with the same value.
    for (const auto& [key, value] : reader) {
        auto it = readme.find(key);
        same = same && it != readme.end() && it->second == value;
        EXPECT_TRUE(it != readme.end() && it->second == value)
            << key << ": the reader takes " << value << ", README says "
            << (it == readme.end() ? "nothing" : it->second);
    }
    // README must list no key the reader lacks.
    for (const auto& [key, value] : readme) {
        same = same && reader.count(key) != 0;
        EXPECT_TRUE(reader.count(key)) << key << " is in README only";
    }
    if (!same) ADD_FAILURE() << "the reader's table as README would write it:\n" << readme_rows();
}

// The table has a row for exactly the ports each kind has, as the atoms
// answer them.
TEST(CdbNative, InputTermRulesCoverEveryPortOfEveryKind)
{
    // For every family and kind the factory makes, each input port below DB_MAX_INPUT_PORT_TYPE
    // has a rule exactly when the atom gives it at least one index.
    for (const char* family : {"BRK", "ZEPLA", "TEV", "MRL", "KESTLIN", "RZK", "OBRAN", "UVO"}) {
        const int code = cdb_family_from_name(family);
        for (int kind = 0; kind < CDB_KIND_COUNT; ++kind) {
            std::unique_ptr<CDB_ATOM_NODE> atom(cdb_create_atom(code, kind));
            // A kind the family lacks gives null, and a factory answering with another kind is
            // skipped too.
            if (atom == nullptr || atom->get_kind() != kind) continue;
            for (int port = 0; port < DB_MAX_INPUT_PORT_TYPE; ++port)
                EXPECT_EQ(atom->input_port_indices(port) > 0, cdb_native_term_rule(code, kind, port) != nullptr)
                    << family << " " << cdb_native_kind_name(kind) << " port " << port;
        }
    }
}

}  // namespace netlist_test
