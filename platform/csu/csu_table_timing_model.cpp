/*
 * Answers delay queries from three tables that initialize copies out of the process-wide
 * timing-data source and sorts, each searched by binary search on its key fields. An interconnect
 * key the table lacks gets the family's constant delay. A cell or register key the tables lack
 * gets the current device's own delay model. Interconnect answers pass through a 1024-slot
 * direct-mapped cache, which initialize and any row edit empty. The record orders compare key
 * fields only, so delays never affect matching.
 */
#include "csu/csu_table_timing_model.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "cdb/cdb_atom_netlist.h"
#include "dev/dev_device.h"
#include "msg/msg.h"
#include "tdb/tdb_atom_builder.h"

#define CSU_ASSERT(cond) MSG_ASSERT(cond, "CSU")

// ---------------------------------------------------------------- records

bool CSU_IC_TIMING_ELEMENT::operator==(const CSU_IC_TIMING_ELEMENT& o) const
{
    // Built from operator<, so only the four key fields count: a key whose delays are 0 equals a
    // table row with real delays.
    return !(*this < o) && !(o < *this);
}

bool CSU_IC_TIMING_ELEMENT::operator<(const CSU_IC_TIMING_ELEMENT& o) const
{
    // Lexicographic through std::tie: source atom type first, then source port, sink atom type,
    // sink port; for example {1,2,..} sorts before {1,3,..}.
    return std::tie(m_src_atom_type, m_src_port_type, m_dst_atom_type, m_dst_port_type) <
           std::tie(o.m_src_atom_type, o.m_src_port_type, o.m_dst_atom_type, o.m_dst_port_type);
}

bool CSU_CELL_TIMING_ELEMENT::operator==(const CSU_CELL_TIMING_ELEMENT& o) const
{
    return !(*this < o) && !(o < *this);
}

bool CSU_CELL_TIMING_ELEMENT::operator<(const CSU_CELL_TIMING_ELEMENT& o) const
{
    // The variant is compared last, after the three ports.
    return std::tie(m_atom_type, m_input_port_type, m_output_port_type, m_output_port_type_2, m_variant) <
           std::tie(o.m_atom_type, o.m_input_port_type, o.m_output_port_type, o.m_output_port_type_2, o.m_variant);
}

bool CSU_REG_MICRO_TIMING_ELEMENT::operator==(const CSU_REG_MICRO_TIMING_ELEMENT& o) const
{
    // Only atom and port types are compared; tsu and tco are ignored, so a key with zeros finds
    // the row.
    return m_atom_type == o.m_atom_type && m_port_type == o.m_port_type;
}

bool CSU_REG_MICRO_TIMING_ELEMENT::operator<(const CSU_REG_MICRO_TIMING_ELEMENT& o) const
{
    return std::tie(m_atom_type, m_port_type) < std::tie(o.m_atom_type, o.m_port_type);
}

// ---------------------------------------------------------------- source

namespace {
// Shared by every model and not owned; a model reads it only inside initialize, so installing
// another source later leaves already loaded tables as they are.
const CSU_TIMING_DATA_SOURCE* s_source = nullptr;

// A row of the sorted table with the key, or null.
template <typename ROW>
const ROW* find_row(const std::vector<ROW>& rows, const ROW& key)
{
    // Needs rows sorted by the same operator<; lower_bound lands on the first row not less than
    // the key, and the equality test rejects a near miss. With duplicate keys the first is
    // returned.
    auto it = std::lower_bound(rows.begin(), rows.end(), key);
    return it != rows.end() && *it == key ? &*it : nullptr;
}
}  // namespace

void csu_set_timing_data_source(const CSU_TIMING_DATA_SOURCE* source)
{
    s_source = source;
}

const CSU_TIMING_DATA_SOURCE* csu_get_timing_data_source()
{
    return s_source;
}

// ---------------------------------------------------------------- model

template <typename TYPES>
CSU_TABLE_TIMING_MODEL<TYPES>::CSU_TABLE_TIMING_MODEL() = default;

template <typename TYPES>
CSU_TABLE_TIMING_MODEL<TYPES>::~CSU_TABLE_TIMING_MODEL() = default;

template <typename TYPES>
bool CSU_TABLE_TIMING_MODEL<TYPES>::initialize(int dev_family, int dev_device, bool name_pattern, bool ic_variant,
                                               bool verbose)
{
    // Everything is reset before the source is checked, so a call without a source leaves empty
    // tables and still marks the model initialized; the family and constant then keep their
    // earlier values.
    m_name_pattern = name_pattern;
    m_ic_answers.clear();
    m_ic.clear();
    m_cell.clear();
    m_reg_micro.clear();
    m_initialized = true;
    const CSU_TIMING_DATA_SOURCE* source = csu_get_timing_data_source();
    if (source == nullptr) return false;
    // The source maps device family and device numbers to its own timing numbers, used for every
    // table request below.
    m_timing_family = source->get_timing_family(dev_family);
    const int device = source->get_timing_device(dev_device);
    m_ic = source->get_ic_rows(m_timing_family, device, ic_variant);
    m_cell = source->get_cell_rows(m_timing_family, device);
    m_reg_micro = source->get_reg_micro_rows(m_timing_family, device);
    m_ic_constant = source->get_ic_constant_delay(m_timing_family, device, ic_variant);
    // The source hands out sorted tables; a copy that is not would answer wrongly.
    std::sort(m_ic.begin(), m_ic.end());
    std::sort(m_cell.begin(), m_cell.end());
    std::sort(m_reg_micro.begin(), m_reg_micro.end());
    if (verbose) {
        const std::string line = "Table timing model: family " + std::to_string(m_timing_family) + ", " +
                                 std::to_string(m_ic.size()) + " interconnect, " + std::to_string(m_cell.size()) +
                                 " cell and " + std::to_string(m_reg_micro.size()) + " register rows";
        msg_local_vdebug("CSU", line.c_str());
    }
    // Success rests on the interconnect table alone; empty cell or register tables still return
    // true and simply defer to the device model.
    return !m_ic.empty();
}

namespace {
// A power of two so that masking with size minus one picks a slot.
constexpr size_t IC_ANSWER_SLOTS = 1024;  // a power of two

size_t ic_answer_slot(const CSU_IC_TIMING_ELEMENT& key)
{
    // Each field is multiplied in, so that every one reaches the high bits.
    constexpr uint64_t MIX = 0x9e3779b97f4a7c15ull;
    // The +1 keeps the starting value non-zero when the source atom type is 0.
    uint64_t h = ((uint64_t)(uint32_t)key.m_src_atom_type + 1) * MIX;
    h = (h ^ (uint32_t)key.m_src_port_type) * MIX;
    h = (h ^ (uint32_t)key.m_dst_atom_type) * MIX;
    h = (h ^ (uint32_t)key.m_dst_port_type) * MIX;
    // Shifting by 54 keeps the top 10 bits, a value from 0 to 1023, which is already a valid slot.
    return (size_t)(h >> 54) & (IC_ANSWER_SLOTS - 1);
}

bool same_ic_key(const CSU_IC_TIMING_ELEMENT& a, const CSU_IC_TIMING_ELEMENT& b)
{
    return a.m_src_atom_type == b.m_src_atom_type && a.m_src_port_type == b.m_src_port_type &&
           a.m_dst_atom_type == b.m_dst_atom_type && a.m_dst_port_type == b.m_dst_port_type;
}
}  // namespace

template <typename TYPES>
CSU_IC_TIMING_ELEMENT CSU_TABLE_TIMING_MODEL<TYPES>::get_ic_delay(const CSU_IC_TIMING_ELEMENT& key) const
{
    // Allocated lazily on the first query, with all slots invalid; clearing the vector makes the
    // next query start over the same way.
    if (m_ic_answers.empty()) m_ic_answers.assign(IC_ANSWER_SLOTS, IC_ANSWER{{}, false});
    IC_ANSWER& slot = m_ic_answers[ic_answer_slot(key)];
    // A slot holds one key; a different key that hashes there replaces it. Stored answers carry
    // the queried key fields, so same_ic_key can check hits against m_answer.
    if (!slot.m_valid || !same_ic_key(slot.m_answer, key)) slot = IC_ANSWER{look_up_ic_delay(key), true};
    return slot.m_answer;
}

template <typename TYPES>
CSU_IC_TIMING_ELEMENT CSU_TABLE_TIMING_MODEL<TYPES>::look_up_ic_delay(const CSU_IC_TIMING_ELEMENT& key) const
{
    if (const CSU_IC_TIMING_ELEMENT* row = find_row(m_ic, key)) return *row;
    CSU_IC_TIMING_ELEMENT answer = key;
    // A missing key comes back as itself with both delays set to the constant, 500 unless the
    // source gave another.
    answer.m_delay = answer.m_delay_2 = m_ic_constant;
    return answer;
}

template <typename TYPES>
const CSU_IC_TIMING_ELEMENT& CSU_TABLE_TIMING_MODEL<TYPES>::get_ic_timing_data(int row) const
{
    CSU_ASSERT(row >= 0 && row < get_ic_timing_data_size());
    return m_ic[static_cast<size_t>(row)];
}

template <typename TYPES>
void CSU_TABLE_TIMING_MODEL<TYPES>::modify_ic_timing_data(int row, int delay)
{
    CSU_ASSERT(row >= 0 && row < get_ic_timing_data_size());
    // The cache holds copies of row delays, so it must be emptied before a row changes; the row
    // order stays valid because delays are not part of the key.
    m_ic_answers.clear();
    m_ic[static_cast<size_t>(row)].m_delay = delay;
    m_ic[static_cast<size_t>(row)].m_delay_2 = delay;
}

template <typename TYPES>
int CSU_TABLE_TIMING_MODEL<TYPES>::get_ic_delay(ITERM* iterm)
{
    // An input with no node, no driver or a driver without a node has no connection and costs 0.
    if (iterm == nullptr || iterm->get_my_node() == nullptr) return 0;
    const OTERM* driver = iterm->get_source();
    if (driver == nullptr || driver->get_my_node() == nullptr) return 0;
    // Key from driver atom type and port usage to sink atom type and port usage; the two zero
    // delays take no part in matching.
    CSU_IC_TIMING_ELEMENT key{driver->get_my_node()->get_atom_type(),
                              driver->get_any_usage_as(),
                              iterm->get_my_node()->get_atom_type(),
                              iterm->get_any_usage_as(),
                              0,
                              0};
    return get_ic_delay(key).m_delay_2;
}

template <typename TYPES>
int CSU_TABLE_TIMING_MODEL<TYPES>::device_cell_delay(const NODE* node, int input_port, int output_port) const
{
    // A device delay model is built on every fallback call from whatever device is current at that
    // moment.
    const TDB_DEVICE_DELAY_MODEL device(DMGR_UTILITY::get_current_device());
    return device.cell_delay(node, input_port, output_port);
}

template <typename TYPES>
int CSU_TABLE_TIMING_MODEL<TYPES>::device_register_delay(const NODE* node, bool tco) const
{
    const TDB_DEVICE_DELAY_MODEL device(DMGR_UTILITY::get_current_device());
    return tco ? device.tco(node, nullptr) : device.tsu(node, nullptr);
}

template <typename TYPES>
int CSU_TABLE_TIMING_MODEL<TYPES>::get_cell_delay(const NODE* node, int input_port, int output_port, int output_port_2,
                                                  bool)
{
    CSU_ASSERT(node);
    // Aggregate order puts -1 in m_variant, so the search finds only rows whose variant is -1.
    const CSU_CELL_TIMING_ELEMENT key{node->get_atom_type(), -1, input_port, output_port, output_port_2, 0};
    if (const CSU_CELL_TIMING_ELEMENT* row = find_row(m_cell, key)) return row->m_delay;
    // When the first output is absent (the sentinel), the second output is the one the device
    // model is asked about.
    const int to = output_port == DB_MAX_OUTPUT_PORT_TYPE ? output_port_2 : output_port;
    return device_cell_delay(node, input_port, to);
}

template <typename TYPES>
int CSU_TABLE_TIMING_MODEL<TYPES>::get_cell_delay(const NODE* node, const ITERM* iterm, const OTERM* oterm,
                                                  const OTERM* oterm_2, bool max_delay)
{
    // Absent terms become the sentinel port types that the port-number overload understands.
    return get_cell_delay(node, iterm ? iterm->get_any_usage_as() : DB_MAX_INPUT_PORT_TYPE,
                          oterm ? oterm->get_any_usage_as() : DB_MAX_OUTPUT_PORT_TYPE,
                          oterm_2 ? oterm_2->get_any_usage_as() : DB_MAX_OUTPUT_PORT_TYPE, max_delay);
}

template <typename TYPES>
const CSU_REG_MICRO_TIMING_ELEMENT* CSU_TABLE_TIMING_MODEL<TYPES>::find_reg_micro(const NODE* node,
                                                                                  int output_port) const
{
    CSU_ASSERT(node);
    // The tsu and tco of the key are zero and are ignored by the row equality.
    return find_row(m_reg_micro, CSU_REG_MICRO_TIMING_ELEMENT{node->get_atom_type(), output_port, 0, 0});
}

template <typename TYPES>
int CSU_TABLE_TIMING_MODEL<TYPES>::get_reg_micro_tsu_delay(const NODE* node, int output_port, bool)
{
    const CSU_REG_MICRO_TIMING_ELEMENT* row = find_reg_micro(node, output_port);
    return row ? row->m_tsu : device_register_delay(node, false);
}

template <typename TYPES>
int CSU_TABLE_TIMING_MODEL<TYPES>::get_reg_micro_tsu_delay(const OTERM* oterm, bool max_delay)
{
    CSU_ASSERT(oterm && oterm->get_my_node());
    return get_reg_micro_tsu_delay(oterm->get_my_node(), oterm->get_any_usage_as(), max_delay);
}

template <typename TYPES>
int CSU_TABLE_TIMING_MODEL<TYPES>::get_reg_micro_tco_delay(const NODE* node, int output_port, bool)
{
    const CSU_REG_MICRO_TIMING_ELEMENT* row = find_reg_micro(node, output_port);
    return row ? row->m_tco : device_register_delay(node, true);
}

template <typename TYPES>
int CSU_TABLE_TIMING_MODEL<TYPES>::get_reg_micro_tco_delay(const OTERM* oterm, bool max_delay)
{
    CSU_ASSERT(oterm && oterm->get_my_node());
    return get_reg_micro_tco_delay(oterm->get_my_node(), oterm->get_any_usage_as(), max_delay);
}

// The one instantiation, for the atom netlist types; the header declares it extern so other files
// do not instantiate it again.
template class CSU_TABLE_TIMING_MODEL<CSU_ATOM_NETLIST_TYPES>;

#undef CSU_ASSERT
