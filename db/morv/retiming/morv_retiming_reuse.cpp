// Where a backward push looks for a register to reuse: the sinks of the
// input's driver that may lead to one, from the run's index.
#include "cdb/cdb_atom_netlist.h"

#include "morv/core/morv_assert.h"
#include "morv/netlist/morv_net_util.h"
#include "morv/retiming/morv_retiming.h"
#include "morv/retiming/morv_retiming_family.h"
#include "morv/retiming/morv_reuse_sink_index.h"

namespace {

bool is_register_data_term(const CDB_ATOM_ITERM* iterm)
{
    return iterm->is_used_as(DB_DATAIN) || iterm->is_used_as(DB_SYNCH_DATA);
}

}  // namespace

const std::vector<CDB_ATOM_ITERM*>& MORV_RETIMING::reuse_candidates(CDB_ATOM_OTERM* driver)
{
    if (!m_reuse_index)
        m_reuse_index =
            MORV_MAKE_OWNER(MORV_REUSE_SINK_INDEX, [this](CDB_ATOM_ITERM* sink) { return may_lead_to_register(sink); });
    return m_reuse_index->sinks_of(driver);
}

// A register found at a sink is the sink's own node, reached through its
// data or synchronous data, or the one register a wire LUT feeds that way;
// a DSP block's packed input registers are its own.
bool MORV_RETIMING::may_lead_to_register(CDB_ATOM_ITERM* sink)
{
    CDB_ATOM_NODE* node = sink->get_my_node();
    if (node->is_mac_mult()) return true;
    if (!node->is_lcell_comb()) return m_net_util->is_ff(node) && is_register_data_term(sink);
    const CDB_ATOM_OTERM* comb = node->get_output_term_by_type(DB_COMB_OUT);
    if (comb == nullptr || comb->get_number_of_fanout() != 1 || !is_wire_lut(node)) return false;
    const CDB_ATOM_ITERM* next = comb->get_first_fanout();
    return m_net_util->is_ff(next->get_my_node()) && is_register_data_term(next);
}

// A cell's register is found only in a cell that holds one.
bool MORV_RETIMING_UVO::may_lead_to_register(CDB_ATOM_ITERM* sink)
{
    CDB_ATOM_NODE* node = sink->get_my_node();
    return node->is_mac_mult() || (m_net_util->is_lcell(node) && m_net_util->is_register_present(node));
}
