/*
 * Builds a five-node atom netlist: an input pin, a LUT cell, a register with latch info, a RAM and
 * an output pin, wired pin to LUT, LUT to register, and register to RAM and output. Each node goes
 * into the netlist before its terms are added and connected. The pin also drives the register
 * clock, inserted after the LUT inputs so its fanout order is fixed. The name manager and netlist
 * are returned together, with the netlist pointing at the manager.
 */
#pragma once
// A small netlist that sets every property the native form and the
// archives carry, shared by the atom-netlist and archive tests.

#include <memory>

#include "cdb/cdb_atom_netlist.h"
#include "cut/cut_atom_util.h"

// Members are destroyed in reverse order, so the netlist goes before the name manager it was given
// a raw pointer to; keep names declared first.
struct CDB_TEST_NETLIST
{
    std::unique_ptr<HDB_NAME_MGR> names;
    std::unique_ptr<CDB_ATOM_NETLIST> netlist;
};

// A netlist for a file (for_a_file) has no input marked active low: the
// native reader refuses one; the process's own archives carry the mark.
inline CDB_TEST_NETLIST cdb_make_rich_netlist(bool for_a_file = false)
{
    CDB_TEST_NETLIST t;
    t.names = std::make_unique<HDB_NAME_MGR>("chip");
    t.netlist = std::make_unique<CDB_ATOM_NETLIST>(CDB_FAMILY_BRK);
    t.netlist->set_name_mgr(t.names.get());
    // Plain references keep the build steps short; they stay valid because the struct's
    // unique_ptrs own both objects until return.
    HDB_NAME_MGR& nm = *t.names;
    CDB_ATOM_NETLIST& nl = *t.netlist;

    auto* in_name = nm.find_or_create_path("in \"a\"", HDB_INAME_FLAG_FROM_NETLIST);
    CDB_ATOM_NODE* pin = cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_IO, in_name);
    nl.add_node(pin);
    CDB_ATOM_OTERM* pin_out = pin->add_output_term(DB_DATA_OUT, in_name);
    // Named outputs get host indices 0, 1 and 2 (pin, LUT comb-out, output pad), distinct per
    // output.
    pin_out->set_host_index(0);

    auto* lut_name = nm.find_or_create_path("sub|lut1", HDB_INAME_FLAG_FROM_NETLIST | HDB_INAME_FLAG_PROTECTED);
    CDB_ATOM_NODE* lut = cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_LCELL_COMB, lut_name);
    nl.add_node(lut);
    CDB_ATOM_ITERM* a = lut->add_input_term(DB_DATA_A);
    CDB_ATOM_ITERM* b = lut->add_input_term(DB_DATA_B);
    CDB_ATOM_ITERM* c = lut->add_input_term(DB_DATA_C);
    lut->set_lutmask(CDB_LUTMASK(6, 0x8000000000000001ull));  // depends on F: creates DB_DATA_F
    lut->set_sum_lutmask(CDB_LUTMASK(5, 0x1234abcd));
    pin_out->insert_fanout(a);
    pin_out->insert_fanout(b);
    b->set_invert();
    b->set_global(-3);
    b->set_connected_to_delay_chain(DB_DELAY_CHAIN_INPUT, true);
    b->set_delay_chain_index(DB_DELAY_CHAIN_INPUT, 5);
    b->set_user_delay_chain(DB_DELAY_CHAIN_INPUT, true);
    // With the default false, c is marked active low; a file netlist keeps it active high.
    c->set_active_high(for_a_file);
    c->set_logical_vcc();
    c->set_literal_index(7);
    lut->set_bit(3);
    lut->set_bit(41);
    lut->set_user_lcell(true);
    // The last location argument is negative, so a negative value is carried through as well as
    // positive ones.
    lut->set_location(3, 4, 1, -1);
    CDB_ATOM_ASSIGNMENTS asg;
    asg.partition_id = 2;
    asg.dont_touch = true;
    asg.locked_x1 = 1;
    asg.locked_y1 = 2;
    asg.locked_x2 = 3;
    asg.locked_y2 = 4;
    lut->set_assignments(asg);
    CDB_ATOM_OTERM* comb = lut->add_output_term(DB_COMB_OUT, lut_name);
    comb->set_host_index(1);
    lut->add_output_term(DB_SUM_OUT, nullptr);  // made during a run: negative host index

    auto* reg_name = nm.find_or_create_path("sub|reg1", HDB_INAME_FLAG_SYNTHESIZED);
    CDB_ATOM_NODE* reg = cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_REGISTER, reg_name);
    nl.add_node(reg);
    CDB_ATOM_ITERM* d = reg->add_input_term(DB_DATAIN);
    d->set_usage_as(DB_SYNCH_DATA);
    comb->insert_fanout(d);
    reg->add_input_term(DB_CLOCK);
    CDB_ATOM_ITERM* ena = reg->add_input_term(DB_CLOCK_ENABLE);
    ena->set_gnd();
    reg->set_mode(DEV_PHYS_IMPL_REGISTER_MODE);
    auto* latch = new CDB_ATOM_LATCH_INFO();
    latch->is_latch = true;
    latch->enable_port = DB_CLOCK;
    latch->enable_mode = CDB_LATCH_ENABLE_MODE_INVERTED;
    latch->output_port = DB_REG_OUT;
    cut_set_atom_latch_info(reg, latch);
    CDB_ATOM_OTERM* q = reg->add_output_term(DB_REG_OUT, reg_name);
    pin_out->insert_fanout(reg->get_input_term_by_type(DB_CLOCK));  // after the LUT inputs: order matters

    // Flags 0 give the RAM a name with no origin flag, unlike the other nodes.
    CDB_ATOM_NODE* ram = cdb_create_atom(CDB_FAMILY_BRK, CDB_KIND_RAM, nm.find_or_create_path("ram0", 0));
    nl.add_node(ram);
    // Bus bit 3 of the port A address, so a non-zero bus index is carried.
    CDB_ATOM_ITERM* addr3 = ram->add_input_term(DB_RAM_PORTA_ADDRESS, 3);
    q->insert_fanout(addr3);
    addr3->set_signal_probe(true);
    ram->set_block_param(1, 0, 4);
    ram->set_block_param(2, 5, -7);
    // Unnamed data-out at index 1, like the unnamed sum-out above.
    ram->add_output_term(DB_RAM_PORTA_DATAOUT, nullptr, 1);

    CDB_ATOM_NODE* out =
        cdb_create_output_pin(CDB_FAMILY_BRK, nm.find_or_create_path("out1", HDB_INAME_FLAG_FROM_NETLIST));
    nl.add_node(out);
    q->insert_fanout(out->get_input_term_by_type(DB_DATAIN));
    out->get_output_term_by_type(DB_PAD_OUT)->set_host_index(2);
    // Returning moves both unique_ptrs out.
    return t;
}
