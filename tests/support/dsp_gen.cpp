/*
 * Builds a test netlist of DSP blocks from a DSP_GEN_OPTIONS: each slice is one MAC output block
 * fed by its multiplier blocks, whose operand bits come from input pins, optionally through a
 * front LUT, registers, constant ties and inversions. The output block's bits then pass through
 * optional logic levels and fanout registers to output pins. DSP_GENERATOR owns the netlist until
 * run() moves it out, so each generator yields one netlist. The clock, the optional reset and the
 * pins made by pin() are shared by all slices, while m_suffix and m_blocks are reset per slice.
 * dsp_sample_options gives per-family presets for it.
 */
#include "dsp_gen.h"

#include <algorithm>
#include <map>
#include <vector>

#include "cdb/cdb_atom_node.h"
#include "cut/cut_block_util.h"
#include "hdb/hdb_instance_name.h"
#include "io/blif_reader.h"

namespace {

// Joins a prefix and two numbers with an underscore between them, e.g. ("a", 2, 3) gives "a2_3".
std::string indexed(const char* prefix, int a, int b)
{
    std::string s(prefix);
    s += std::to_string(a);
    s += '_';
    s += std::to_string(b);
    return s;
}

// Any count other than 1 or 2, including 3, selects the four-multiplier adder mode.
int mode_for(int mults)
{
    if (mults == 1) return CUT_MAC_MODE_SIMPLE_MULTIPLIER;
    return mults == 2 ? CUT_MAC_MODE_TWO_MULTIPLIERS_ADDER : CUT_MAC_MODE_FOUR_MULTIPLIERS_ADDER;
}

class DSP_GENERATOR
{
public:
    explicit DSP_GENERATOR(const DSP_GEN_OPTIONS& o) : m_o(o), m_netlist(std::make_unique<CDB_ATOM_NETLIST>(o.m_family))
    {
        m_netlist->set_name_mgr(new HDB_NAME_MGR("top"), true);
    }

    // The clock and reset must exist before any slice is added, since add_register and
    // slot_controls wire every register and slot to them. Slice 0 gets no suffix, so a one-slice
    // design keeps the plain names.
    std::unique_ptr<CDB_ATOM_NETLIST> run()
    {
        m_clock = input("clk", true);
        if (m_o.m_clear) m_reset = input("rst", true);
        for (int slice = 0; slice < m_o.m_slices; ++slice) {
            m_suffix = slice == 0 ? std::string() : "_s" + std::to_string(slice);
            m_blocks.clear();
            add_slice();
        }
        return std::move(m_netlist);
    }

private:
    // m_blocks holds the output block first and then its multipliers, so the slot controls and
    // foreign clocks below reach every block of the slice.
    void add_slice()
    {
        CDB_ATOM_NODE* out = add(CDB_KIND_MAC_OUT, "d_o");
        m_blocks.push_back(out);
        CUT_MAC_UTIL::set_mode(out, mode_for(m_o.m_mults));
        int width = 0;
        for (int m = 0; m < m_o.m_mults; ++m) width = std::max(width, add_mult(m, out));
        // The output width is the widest product plus the adder's carry growth: with widths 6 and
        // 5 and two multipliers it is 11 + 1 = 12 bits.
        const int extra = m_o.m_mults == 1 ? 0 : (m_o.m_mults == 2 ? 1 : 2);
        width += extra;
        if (m_o.m_packed_output) {
            slot_controls(out, m_o.m_output_clock_slot);
            CUT_MAC_UTIL::set_output_port_clock(out, DB_DATA_OUT, m_o.m_output_clock_slot);
            if (m_reset) CUT_MAC_UTIL::set_output_port_clear(out, DB_DATA_OUT, m_o.m_output_clock_slot);
        }
        for (CDB_ATOM_NODE* block : m_blocks) {
            if (m_o.m_slot_controls || m_o.m_gated_slot) slot_controls(block, 0);
            // The gate pin "g" is shared by all slices and is added only where slot 0 has no clock
            // enable yet.
            if (m_o.m_gated_slot && block->get_input_term_by_type(DB_CLOCK_ENABLE, 0) == nullptr)
                pin("g")->insert_fanout(block->add_input_term(DB_CLOCK_ENABLE, 0));
            foreign_clocks(block);
        }
        std::vector<CDB_ATOM_OTERM*> bits;
        for (int k = 0; k < width; ++k) {
            bits.push_back(out->add_output_term(DB_DATA_OUT, name(indexed("d_o_q", 0, k)), k));
            // With output inversion on, only the odd bits (1, 3, 5, ...) get the programmable
            // invert.
            if (m_o.m_output_invert && k % 2 == 1) CUT_MAC_UTIL::set_output_prog_invert(out, DB_DATA_OUT, k, true);
        }
        // bits.at throws std::out_of_range when the tapped bit is not below the output width.
        if (m_o.m_tapped_bit >= 0) bits.at(static_cast<size_t>(m_o.m_tapped_bit))->insert_fanout(output("t"));
        for (int level = 0; level < m_o.m_logic_levels; ++level) bits = logic_level(level, bits);
        for (int k = 0; k < static_cast<int>(bits.size()); ++k) {
            CDB_ATOM_OTERM* q = bits[static_cast<size_t>(k)];
            // Passing the bit index lets m_enabled_bit and m_loaded_bit pick out one output bit's
            // register.
            if (m_o.m_fanout_registers) q = add_register(indexed("rq", 0, k), q, k);
            q->insert_fanout(output(indexed("o", 0, k)));
        }
    }

    // A slice's own name: the output pin's suffix stays last.
    HDB_INSTANCE_NAME* name(const std::string& n)
    {
        // E.g. in slice 1, an output pin name "o0_3" plus the pin suffix becomes "o0_3_s1" plus
        // the pin suffix, keeping that suffix at the end.
        std::string own = n;
        const size_t pin = own.rfind(BLIF_OUTPUT_PIN_SUFFIX);
        own.insert(pin == std::string::npos ? own.size() : pin, m_suffix);
        return shared_name(own);
    }
    HDB_INSTANCE_NAME* shared_name(const std::string& n) { return m_netlist->get_name_mgr()->create_unique_name(n, 0); }
    CDB_ATOM_NODE* add(int kind, const std::string& n)
    {
        CDB_ATOM_NODE* node = cdb_create_atom(m_o.m_family, kind, name(n));
        m_netlist->add_node(node);
        return node;
    }
    CDB_ATOM_OTERM* input(const std::string& n, bool shared = false)
    {
        // Shared names skip the slice suffix, so "clk", "rst" and the pins made by pin() exist
        // once per netlist; others such as "f0_in" are made again in each slice.
        CDB_ATOM_NODE* pin = cdb_create_atom(m_o.m_family, CDB_KIND_IO, shared ? shared_name(n) : name(n));
        m_netlist->add_node(pin);
        return pin->add_output_term(DB_DATA_OUT, pin->get_instance_name());
    }
    CDB_ATOM_ITERM* output(const std::string& n)
    {
        // The pin's data input term is returned so that the caller can drive the output with
        // insert_fanout.
        CDB_ATOM_NODE* pin = cdb_create_output_pin(m_o.m_family, name(n + BLIF_OUTPUT_PIN_SUFFIX));
        m_netlist->add_node(pin);
        return pin->get_input_term_by_type(DB_DATAIN);
    }
    // `bit`: the register's operand or output bit where the options make
    // one bit's registers differ, -1 elsewhere.
    CDB_ATOM_OTERM* add_register(const std::string& n, CDB_ATOM_OTERM* d, int bit = -1)
    {
        CDB_ATOM_NODE* reg = add(CDB_KIND_REGISTER, n);
        // Every register is clocked by the design's clock and, when a reset exists, cleared by it.
        if (reg->is_register()) {
            d->insert_fanout(reg->add_input_term(DB_DATAIN));
        } else {  // UVO: the packed register takes its data through the cell's LUT
            d->insert_fanout(reg->add_input_term(DB_DATA_A));
            reg->set_lutmask(blif_family_lutmask(m_o.m_family, 1, 0x2));
        }
        m_clock->insert_fanout(reg->add_input_term(DB_CLOCK));
        if (m_reset) m_reset->insert_fanout(reg->add_input_term(DB_CLEAR));
        // The enable pin "en" and the load pins "sl" and "sd" are shared pins, wired only to the
        // registers whose bit matches the chosen option.
        if (bit >= 0 && bit == m_o.m_enabled_bit) pin("en")->insert_fanout(reg->add_input_term(DB_CLOCK_ENABLE));
        if (bit >= 0 && bit == m_o.m_loaded_bit) {
            pin("sl")->insert_fanout(reg->add_input_term(DB_SYNCH_LOAD));
            pin("sd")->insert_fanout(reg->add_input_term(DB_SYNCH_DATA));
        }
        return reg->add_output_term(DB_REG_OUT, reg->get_instance_name());
    }
    // An input pin made on first use, shared by the slices.
    CDB_ATOM_OTERM* pin(const std::string& n)
    {
        // The reference into m_pins lets the first call store the new pin, so later calls from any
        // slice get the same term.
        CDB_ATOM_OTERM*& made = m_pins[n];
        if (made == nullptr) made = input(n, true);
        return made;
    }
    // Clock and clear of one slot, on the design's clock and reset.
    void slot_controls(CDB_ATOM_NODE* mac, int slot)
    {
        // Each control is added only when the slot lacks it, so repeated calls on the same slot
        // add nothing.
        if (mac->get_input_term_by_type(DB_CLOCK, slot) == nullptr)
            m_clock->insert_fanout(mac->add_input_term(DB_CLOCK, slot));
        if (m_reset && mac->get_input_term_by_type(DB_CLEAR, slot) == nullptr)
            m_reset->insert_fanout(mac->add_input_term(DB_CLEAR, slot));
    }
    // Other registers' clocks in free slots, cleared by the design's reset,
    // so that only a register without a clear misses a clear slot. Slot 0
    // is left alone: the host takes a block's clock from there.
    void foreign_clocks(CDB_ATOM_NODE* mac)
    {
        int left = m_o.m_foreign_clocks;
        // Slots 1 to 3 are tried in order, skipping those already clocked, until m_foreign_clocks
        // clocks are placed; each uses the shared pin "k" plus its slot number.
        for (int slot = 1; slot < 4 && left > 0; ++slot) {
            if (mac->get_input_term_by_type(DB_CLOCK, slot) != nullptr) continue;
            --left;
            std::string clock = "k";
            clock += std::to_string(slot);
            pin(clock)->insert_fanout(mac->add_input_term(DB_CLOCK, slot));
            if (m_reset && mac->get_input_term_by_type(DB_CLEAR, slot) == nullptr)
                m_reset->insert_fanout(mac->add_input_term(DB_CLEAR, slot));
        }
    }

    void operand(CDB_ATOM_NODE* mult, int port, int m, int width)
    {
        const char* pin = port == DB_DATA_A ? "a" : "b";
        const char* reg = port == DB_DATA_A ? "ra" : "rb";
        for (int k = 0; k < width; ++k) {
            CDB_ATOM_ITERM* t = mult->add_input_term(port, k);
            // The top m_vcc_bits bits are tied to logical VCC and get no pin: with width 5 and two
            // VCC bits, bits 3 and 4.
            if (k >= width - m_o.m_vcc_bits) {
                t->set_logical_vcc();
                continue;
            }
            CDB_ATOM_OTERM* d = input(indexed(pin, m, k));
            // The front LUT only goes in front of multiplier 0's bit 0 of operand A.
            if (m_o.m_front_lut && m == 0 && k == 0 && port == DB_DATA_A) d = front_lut(d, input("f0_in"));
            // Only multiplier 0's operand A passes its bit index, so the enabled and loaded bit
            // options reach those registers and no others.
            if (m_o.m_external_inputs) d = add_register(indexed(reg, m, k), d, m == 0 && port == DB_DATA_A ? k : -1);
            d->insert_fanout(t);
            if (m_o.m_inverted_all || (m_o.m_inverted_pin && port == DB_DATA_A && k == 0)) t->set_invert();
        }
        // With m_packed_b_only, operand A keeps no packed register while operand B still gets one.
        if (!m_o.m_packed_inputs || (m_o.m_packed_b_only && port == DB_DATA_A)) return;
        slot_controls(mult, 0);
        CUT_MAC_UTIL::set_input_port_clock(mult, port, 0);
        if (m_reset) CUT_MAC_UTIL::set_input_port_clear(mult, port, 0);
        const int observable = CUT_MAC_UTIL::get_observable_port_type(port);
        // Each packed operand register gets one observable output bit per operand bit, named by
        // operand and multiplier.
        for (int k = 0; k < width; ++k)
            mult->add_output_term(observable, name(indexed(port == DB_DATA_A ? "d_m_ra" : "d_m_rb", m, k)), k);
    }

    int add_mult(int m, CDB_ATOM_NODE* out)
    {
        std::string n = "d_m";
        n += std::to_string(m);
        CDB_ATOM_NODE* mult = add(CDB_KIND_MAC_MULT, n);
        m_blocks.push_back(mult);
        operand(mult, DB_DATA_A, m, m_o.m_width_a);
        operand(mult, DB_DATA_B, m, m_o.m_width_b);
        if (m_o.m_mult_outputs) {
            slot_controls(mult, 0);
            CUT_MAC_UTIL::set_output_port_clock(mult, DB_DATA_OUT, 0);
            if (m_reset) CUT_MAC_UTIL::set_output_port_clear(mult, DB_DATA_OUT, 0);
        }
        // The product width is the sum of the operand widths, e.g. 5 + 5 = 10 bits.
        const int width = m_o.m_width_a + m_o.m_width_b;
        for (int k = 0; k < width; ++k) {
            CDB_ATOM_OTERM* p = mult->add_output_term(DB_DATA_OUT, name(indexed("d_p", m, k)), k);
            // Multiplier m drives the output block's input port DB_DATA_A offset by m.
            p->insert_fanout(out->add_input_term(DB_DATA_A + m, k));
            if (m == 0 && k == m_o.m_tapped_product) p->insert_fanout(output("tp"));
            // Only bit 0 of the output block's port A is tied, after the product has been
            // connected to it.
            if (m == 0 && k == 0) tie(out->get_input_term_by_type(DB_DATA_A, 0));
        }
        return width;
    }

    void tie(CDB_ATOM_ITERM* term) const
    {
        // GND and inverted GND both tie to ground; the inversion is set for the two inverted ties
        // and cleared for every other tie.
        const DSP_GEN_TIE t = m_o.m_product_tie;
        if (t == DSP_TIE_GND || t == DSP_TIE_INVERTED_GND) term->set_gnd();
        if (t == DSP_TIE_VCC) term->set_vcc();
        term->set_invert(t == DSP_TIE_INVERTED || t == DSP_TIE_INVERTED_GND);
    }

    CDB_ATOM_OTERM* front_lut(CDB_ATOM_OTERM* a, CDB_ATOM_OTERM* b)
    {
        // A two-input cell mixes the operand bit with the per-slice input "f0_in".
        CDB_ATOM_NODE* cell = add(CDB_KIND_LCELL_COMB, "f0");
        a->insert_fanout(cell->add_input_term(DB_DATA_A));
        b->insert_fanout(cell->add_input_term(DB_DATA_B));
        cell->set_lutmask(blif_family_lutmask(m_o.m_family, 2, 0x6));
        return cell->add_output_term(DB_COMB_OUT, cell->get_instance_name());
    }

    // Each bit of the level mixes two neighbouring bits of the one before.
    std::vector<CDB_ATOM_OTERM*> logic_level(int level, const std::vector<CDB_ATOM_OTERM*>& in)
    {
        std::vector<CDB_ATOM_OTERM*> out;
        const size_t n = in.size();
        // Indices wrap around, so the last bit mixes with bit 0: with 12 bits, cell 11 reads bits
        // 11 and 0. An empty input yields an empty level.
        for (size_t k = 0; k < n; ++k) {
            CDB_ATOM_NODE* cell = add(CDB_KIND_LCELL_COMB, indexed("c", level, static_cast<int>(k)));
            in[k]->insert_fanout(cell->add_input_term(DB_DATA_A));
            in[(k + 1) % n]->insert_fanout(cell->add_input_term(DB_DATA_B));
            // XOR on the low bits, AND-OR mixes above, so that no level cancels out.
            cell->set_lutmask(blif_family_lutmask(m_o.m_family, 2, k % 3 == 2 ? 0xe : 0x6));
            out.push_back(cell->add_output_term(DB_COMB_OUT, cell->get_instance_name()));
        }
        return out;
    }

    DSP_GEN_OPTIONS m_o;
    std::unique_ptr<CDB_ATOM_NETLIST> m_netlist;
    // The design's clock, made first in run() and used by every register and clock slot.
    CDB_ATOM_OTERM* m_clock = nullptr;
    // Stays null without m_clear, and then no clears are wired anywhere.
    CDB_ATOM_OTERM* m_reset = nullptr;
    // The blocks of the slice being built, cleared before each slice.
    std::vector<CDB_ATOM_NODE*> m_blocks;
    // Shared input pins by name, made on first use by pin().
    std::map<std::string, CDB_ATOM_OTERM*> m_pins;
    std::string m_suffix;  // of the slice's names
};

}  // namespace

// A temporary generator runs once and hands over its netlist.
std::unique_ptr<CDB_ATOM_NETLIST> dsp_generate(const DSP_GEN_OPTIONS& options)
{
    return DSP_GENERATOR(options).run();
}

DSP_GEN_OPTIONS dsp_sample_options(int family)
{
    DSP_GEN_OPTIONS o;
    o.m_family = family;
    // Every family gets three logic levels; the switch only changes the fields it names and leaves
    // the rest of the options as they are.
    o.m_logic_levels = 3;
    switch (family) {
    case CDB_FAMILY_ZEPLA:
        o.m_mults = 1;
        o.m_width_a = 5;
        o.m_width_b = 5;
        o.m_external_inputs = false;
        o.m_packed_inputs = true;
        break;
    case CDB_FAMILY_OBRAN:
        o.m_width_a = 6;
        o.m_packed_output = true;
        o.m_fanout_registers = false;
        break;
    case CDB_FAMILY_UVO:
        o.m_mults = 3;
        o.m_width_b = 5;
        o.m_external_inputs = false;
        o.m_packed_inputs = true;
        o.m_front_lut = true;
        break;
    default:  // BRK and the like
        o.m_packed_output = true;
        break;
    }
    return o;
}
