// DSP slices as retiming sees them, which DSP atoms a push may cross, and
// the slack tests that decide whether crossing one is worth it.

#include <algorithm>
#include <string>

#include "cdb/cdb_atom_netlist.h"
#include "cut/cut_block_util.h"
#include "hdb/hdb_instance_name.h"

#include "morv/core/family/morv_family_traits.h"
#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_env.h"
#include "morv/netlist/morv_atom_query.h"
#include "morv/netlist/morv_net_util.h"
#include "morv/retiming/morv_retiming.h"
#include "morv/retiming/morv_retiming_mac.h"
#include "morv/timing/morv_timing.h"

namespace {

// The operand and adder inputs a slack or register test reads.
bool is_mac_data_port(int port)
{
    // The range check is inclusive at both ends, so it holds only while the data port types from
    // DB_DATA_A to DB_DATA_D are numbered consecutively.
    return port >= DB_DATA_A && port <= DB_DATA_D;
}

// A port counts as registered if it has an input register or a pipeline register. The
// backward-push test uses this to refuse any input that already has either kind.
bool is_port_registered(const CDB_ATOM_NODE* mac, int port)
{
    return CUT_MAC_UTIL::is_input_port_registered(mac, port) || CUT_MAC_UTIL::is_pipeline_registered(mac, port);
}

}  // namespace

// Pairs are ordered first by node, using DETERMINISTIC_LESS, and then by port index. Two pairs
// with the same node and port compare equal, so a set keyed this way keeps one entry per node and
// port.
bool RETIME_MAC_PORT_LESS::operator()(const std::pair<CDB_ATOM_NODE*, int>& a,
                                      const std::pair<CDB_ATOM_NODE*, int>& b) const
{
    if (a.first != b.first) return DETERMINISTIC_LESS<CDB_ATOM_NODE*>()(a.first, b.first);
    return a.second < b.second;
}

// This name is used only in debug prints. Any mode not listed yields an empty string, so the %s in
// build_mac_slices still receives a valid pointer.
const char* morv_mac_mode_name(int mode)
{
    switch (mode) {
    case CUT_MAC_MODE_SIMPLE_MULTIPLIER: return "simple multiplier mode";
    case CUT_MAC_MODE_MULTIPLY_ACCUMULATE: return "multiply/accumulate mode";
    case CUT_MAC_MODE_TWO_MULTIPLIERS_ADDER: return "two mult -> add mode";
    case CUT_MAC_MODE_FOUR_MULTIPLIERS_ADDER: return "four mult -> add mode";
    case CUT_MAC_MODE_36_BIT_ADDER: return "36-bit adder mode";
    case CUT_MAC_MODE_DYNAMIC: return "dynamic mode";
    default: return "";
    }
}

// The reason is printed at debug level 100 and false is returned. This lets every refusal in the
// eligibility tests be written as a single return statement.
bool morv_mac_refuse(const char* text)
{
    MORV_DEBUG_STREAM::print(100, "%s", text);
    return false;
}

// A signal has a value when it has a driving source or is tied to GND or VCC. A signal with none
// of these reads as having no value.
bool morv_mac_signal_has_value(const RETIME_SIGNAL& signal)
{
    return signal.source != nullptr || signal.is_gnd || signal.is_vcc;
}

// The block sums what its data inputs read; a bit tied to VCC, or one read
// inverted (a product, or GND), reads 1 from zero products.
bool morv_mac_out_adds_zero(const CDB_ATOM_NODE* mac_out)
{
    for (auto it = mac_out->begin_iterm(); it != mac_out->end_iterm(); ++it) {
        const int port = (*it)->get_any_usage_as();
        // This is a 1 exactly when is_vcc and reads_complemented differ. A VCC bit read plainly is
        // 1, and so is a GND or product bit read complemented; either returns false. A VCC bit
        // read complemented reads 0 and passes. Terms on other ports are ignored, and a block with
        // no terms returns true.
        if (port >= DB_DATA_A && port <= DB_DATA_D && (*it)->is_vcc() != (*it)->reads_complemented()) return false;
    }
    return true;
}

// Only these four modes are accepted. Multiply-accumulate, dynamic and any unlisted mode are
// refused by both the multiplier test and the output-block test.
bool morv_mac_mode_is_retimeable(int mode)
{
    return mode == CUT_MAC_MODE_SIMPLE_MULTIPLIER || mode == CUT_MAC_MODE_TWO_MULTIPLIERS_ADDER ||
           mode == CUT_MAC_MODE_FOUR_MULTIPLIERS_ADDER || mode == CUT_MAC_MODE_36_BIT_ADDER;
}

// The slice shape depends only on the base family code, so it is the same for every slice in a
// run.
int MORV_RETIMING::mac_slice_shape() const
{
    return morv_rtm_mac_slice_shape(m_fsyn_api->get_base_family_code());
}

// A family without a slice shape fails the assertion. A one-multiplier shape has one data port,
// and every other shape has CDB_MAC_REGISTER_SLOTS. build_mac_slices uses this count to bound the
// ports it scans from DB_DATA_A.
int MORV_RETIMING::get_num_mac_out_data_ports()
{
    const int shape = mac_slice_shape();
    MORV_ASSERT_TEXT(shape != MORV_MAC_SLICE_NONE, "This function is not implememented");
    return shape == MORV_MAC_SLICE_ONE_MULT ? 1 : CDB_MAC_REGISTER_SLOTS;
}

// This mirrors the data-port count: one clock port for the one-multiplier shape, otherwise
// CDB_MAC_REGISTER_SLOTS.
int MORV_RETIMING::get_num_mac_clock_ports()
{
    const int shape = mac_slice_shape();
    MORV_ASSERT_TEXT(shape != MORV_MAC_SLICE_NONE, "This function is not implemented");
    return shape == MORV_MAC_SLICE_ONE_MULT ? 1 : CDB_MAC_REGISTER_SLOTS;
}

// ------------------------------------------------------------ slices

void MORV_RETIMING::build_mac_slices()
{
    MORV_DEBUG_STREAM::print(2, "-GENERATING MAC SLICE RETIMING INFO-");
    // Clearing first means a rebuild replaces the slices instead of adding duplicates of the same
    // output block.
    m_mac_slices.clear();
    const int ports = get_num_mac_out_data_ports();
    for (CDB_ATOM_NODE* node : *m_atom_netlist) {
        if (!node->is_mac_out()) continue;
        RETIME_NODE_SET mults;
        // Ports DB_DATA_A through DB_DATA_A+ports-1 are scanned, each up to MORV_MAC_MAX_PORT_BITS
        // bits. With the one-multiplier shape, only DB_DATA_A is read.
        for (int port = DB_DATA_A; port < DB_DATA_A + ports; ++port) {
            for (int k = 0; k < MORV_MAC_MAX_PORT_BITS; ++k) {
                CDB_ATOM_ITERM* iterm = node->get_input_term_by_type(port, k);
                // Bits that are missing or have no source add nothing to the slice.
                if (iterm == nullptr || iterm->get_source() == nullptr) continue;
                CDB_ATOM_NODE* source_node = iterm->get_source()->get_my_node();
                // Every driver of a scanned output-block data bit must be a multiplier atom. Any
                // other driver stops the run at this assertion.
                MORV_ASSERT_TEXT(source_node->is_mac_mult(), "source_node->is_mac_mult()");
                // The set keeps a multiplier that drives many bits as a single member.
                mults.insert(source_node);
            }
        }
        // Each output block must gather between one and four multipliers. An output block with no
        // driven scanned bit fails this assertion.
        MORV_ASSERT_TEXT(mults.size() <= 4 && !mults.empty(),
                         "predecessor_set.size() <= 4 && predecessor_set.size() > 0");
        RETIME_MAC_SLICE slice;
        slice.m_mac_mults.assign(mults.begin(), mults.end());
        slice.m_mac_out = node;
        // The mode is read from the output block and applies to the whole slice. The multiplier
        // test reads it through find_mac_slice.
        slice.m_mode = CUT_MAC_UTIL::get_mode(node);
        MORV_DEBUG_STREAM::print(100, "Inserting mac{%s} slice {%s} with {%d} MAC_MULTS",
                                 morv_mac_mode_name(slice.m_mode), MORV_NET_UTIL::get_hpath_name(node).c_str(),
                                 static_cast<int>(mults.size()));
        m_mac_slices.push_back(std::move(slice));
    }
    MORV_DEBUG_STREAM::print(2, "MAC Slices Found: %d", static_cast<int>(m_mac_slices.size()));
    MORV_DEBUG_STREAM::print(2, "------------------------------------");
}

// This is a linear search over all slices. It returns the first slice whose output block, or any
// of whose multipliers, is this atom, and null when there is none.
RETIME_MAC_SLICE* MORV_RETIMING::find_mac_slice(CDB_ATOM_NODE* mac)
{
    MORV_ASSERT_TEXT(morv_is_mac_atom(mac), "mac && (mac->is_mac_mult() || mac->is_mac_out())");
    for (RETIME_MAC_SLICE& slice : m_mac_slices) {
        if (slice.m_mac_out == mac) return &slice;
        if (std::find(slice.m_mac_mults.begin(), slice.m_mac_mults.end(), mac) != slice.m_mac_mults.end())
            return &slice;
    }
    return nullptr;
}

// ------------------------------------------------------------ eligibility

bool MORV_RETIMING::is_retimeable_mac(CDB_ATOM_NODE* mac)
{
    MORV_ASSERT_TEXT(morv_is_mac_atom(mac), "mac->is_mac_mult() || mac->is_mac_out()");
    // Multipliers and output blocks have separate rule sets, and each one looks up its own slice.
    return mac->is_mac_mult() ? is_retimeable_mac_mult(mac) : is_retimeable_mac_out(mac);
}

namespace {

// Both logical VCC and logical GND count. The test is on the term itself, not on its driver.
bool is_tied_to_constant(CDB_ATOM_ITERM* iterm)
{
    return iterm->is_logical_vcc() || iterm->is_logical_gnd();
}

}  // namespace

bool MORV_RETIMING::is_retimeable_mac_mult(CDB_ATOM_NODE* mac)
{
    MORV_ASSERT_TEXT(mac && mac->is_mac_mult(), "mac && mac->is_mac_mult()");
    MORV_DEBUG_STREAM::print(100, "is_retimeable_mac_mult(%s)", MORV_NET_UTIL::get_hpath_name(mac).c_str());
    RETIME_MAC_SLICE* slice = find_mac_slice(mac);
    // A multiplier outside every slice (one that feeds no scanned port of an
    // output block) has nothing to push across.
    if (slice == nullptr) return morv_mac_refuse("MAC: no slice");
    if (!morv_mac_mode_is_retimeable(slice->m_mode)) {
        MORV_DEBUG_STREAM::print(100, "MAC_MULT: UN-RETIMEABLE due to COMPLEX MODE (%d)", slice->m_mode);
        return false;
    }
    // Each of the four controls passes if it is unimplemented, missing, unconnected, driven by a
    // node with no input terms, or logically tied to a constant. Any other driver refuses the
    // multiplier.
    const int controls[] = {MORV_MAC_CONTROL_PORT_0, MORV_MAC_CONTROL_PORT_1, MORV_MAC_MULT_CONTROL_PORT_0,
                            MORV_MAC_MULT_CONTROL_PORT_1};
    for (int k = 0; k < 4; ++k) {
        // An unimplemented control is only logged and skipped, not refused.
        if (!mac->implements(controls[k])) {
            MORV_DEBUG_STREAM::print(100, "MAC: Warning -- some control signals not implemented (%d)", k);
            continue;
        }
        CDB_ATOM_ITERM* iterm = mac->get_input_term_by_type(controls[k], 0);
        if (iterm == nullptr || iterm->get_source() == nullptr) continue;
        // A control tied to a constant through a cell still holds a constant.
        CDB_ATOM_NODE* driver = iterm->get_source()->get_my_node();
        // A driver that has no input terms is treated as a constant source.
        if (driver->begin_iterm() == driver->end_iterm() || is_tied_to_constant(iterm)) continue;
        MORV_DEBUG_STREAM::print(100, "MAC_MULT: UN-RETIMEABLE due to SIGNAL feeding {%s}",
                                 iterm->get_wysiwyg_port_name());
        return false;
    }
    // Only the DB_DATA_A and DB_DATA_B operands are checked for scan chains and input registers.
    for (auto it = mac->begin_iterm(); it != mac->end_iterm(); ++it) {
        const int port = (*it)->get_any_usage_as();
        if (port != DB_DATA_A && port != DB_DATA_B) continue;
        // A scan link in either direction, in or out, refuses the multiplier.
        if (CUT_MAC_UTIL::get_scan_in_mult(mac, port) != nullptr ||
            CUT_MAC_UTIL::get_scan_out_mult(mac, port) != nullptr)
            return morv_mac_refuse("MAC_MULT: UN-RETIMEABLE due to SCAN_CHAIN");
        // An input register blocks only a backward push. A forward push accepts it.
        if (m_retime_backwards && CUT_MAC_UTIL::is_input_port_registered(mac, port))
            return morv_mac_refuse("MAC_MULT: UN-RETIMEABLE due to MAC_MULT input register");
    }
    // Dont-touch is checked after all structural tests, so a refused block logs its first
    // structural reason instead.
    if (is_block_dont_touch(mac)) return morv_mac_refuse("MAC: UN-RETIMEABLE due to DONT-TOUCH condition on MAC_MULT");
    MORV_DEBUG_STREAM::print(100, "MAC_MULT: {%s} looks OK to RETIME!", MORV_NET_UTIL::get_hpath_name(mac).c_str());
    return true;
}

bool MORV_RETIMING::is_block_dont_touch(CDB_ATOM_NODE* block)
{
    // In skew mode dont-touch is queried under the skew-retime operation, and otherwise under the
    // plain retime operation.
    const AMM_OP op = m_skew_mode ? AMM_OP_FITTER_FSYN_SKEW_RETIME : AMM_OP_FITTER_FSYN_RETIME;
    return m_fsyn_api->is_atom_dont_touch(static_cast<int>(block->get_id()), op);
}

bool MORV_RETIMING::is_retimeable_mac_out(CDB_ATOM_NODE* mac)
{
    MORV_ASSERT_TEXT(mac && mac->is_mac_out(), "mac && mac->is_mac_out()");
    MORV_DEBUG_STREAM::print(100, "is_retimeable_mac_out(%s)", MORV_NET_UTIL::get_hpath_name(mac).c_str());
    RETIME_MAC_SLICE* slice = find_mac_slice(mac);
    // A multiplier outside every slice (one that feeds no scanned port of an
    // output block) has nothing to push across.
    if (slice == nullptr) return morv_mac_refuse("MAC: no slice");
    if (!morv_mac_mode_is_retimeable(slice->m_mode)) {
        MORV_DEBUG_STREAM::print(100, "MAC_OUT: UN-RETIMEABLE due to COMPLEX MODE (%d)", slice->m_mode);
        return false;
    }
    const int shape = mac_slice_shape();
    // With the all-multipliers shape, a pipeline register on DB_DATA_A or DB_DATA_C, or an output
    // register on DB_DATA_A, refuses the block in both directions.
    if (shape == MORV_MAC_SLICE_ALL_MULTS &&
        (CUT_MAC_UTIL::is_pipeline_registered(mac, DB_DATA_A) || CUT_MAC_UTIL::is_pipeline_registered(mac, DB_DATA_C) ||
         CUT_MAC_UTIL::is_output_register_used(mac, DB_DATA_A)))
        return false;
    if (shape != MORV_MAC_SLICE_ONE_MULT) {
        for (int port : {MORV_MAC_CONTROL_PORT_0, MORV_MAC_CONTROL_PORT_1}) {
            // A constant refuses here as well as a driver.
            CDB_ATOM_ITERM* iterm = mac->get_input_term_by_type(port, 0);
            // Only a missing or unconnected control passes here. Unlike the multiplier test, a
            // constant control is refused.
            if (iterm == nullptr || !iterm->is_connected()) continue;
            MORV_DEBUG_STREAM::print(100, "MAC_OUT: UN-RETIMEABLE due to SIGNAL feeding {%s}",
                                     iterm->get_wysiwyg_port_name());
            return false;
        }
    }
    // The register checks on inputs and on the multipliers' outputs apply only to a backward push.
    if (m_retime_backwards && !mac_out_inputs_allow_backward_push(mac)) return false;
    if (is_block_dont_touch(mac)) return morv_mac_refuse("MAC: UN-RETIMEABLE due to DONT-TOUCH condition on MAC_OUT");
    MORV_DEBUG_STREAM::print(100, "MAC_OUT: {%s} looks OK to RETIME!", MORV_NET_UTIL::get_hpath_name(mac).c_str());
    return true;
}

// A backward push puts the register where the output block's inputs are:
// they must hold none yet, nor may the multipliers hold one at their output.
bool MORV_RETIMING::mac_out_inputs_allow_backward_push(CDB_ATOM_NODE* mac)
{
    for (auto it = mac->begin_iterm(); it != mac->end_iterm(); ++it) {
        CDB_ATOM_ITERM* iterm = *it;
        const int port = iterm->get_any_usage_as();
        // This test runs for every port, not only data ports, because it comes before the
        // data-port filter.
        if (is_port_registered(mac, port))
            return morv_mac_refuse("MAC_OUT: UN-RETIMEABLE due to MAC_OUT input/pipeline register");
        // Only data ports that have a source go on to check the multiplier that drives them.
        if (!is_mac_data_port(port) || iterm->get_source() == nullptr) continue;
        CDB_ATOM_NODE* source_node = iterm->get_source()->get_my_node();
        MORV_ASSERT_TEXT(source_node->is_mac_mult(), "source_node->is_mac_mult()");
        if (CUT_MAC_UTIL::is_output_port_registered(source_node, DB_DATA_OUT))
            return morv_mac_refuse("MAC_OUT: UN-BACKWARD-RETIMEABLE due to MAC_MULTs having an output register");
    }
    return true;
}

// ------------------------------------------------------------ slack

double MORV_RETIMING::get_mac_output_slack_ratio(CDB_ATOM_NODE* mac)
{
    MORV_ASSERT_TEXT(mac, "mac");
    MORV_ASSERT_TEXT(morv_is_mac_atom(mac), "mac->is_mac_mult() || mac->is_mac_out()");
    // The result starts at 1.0, so it can never exceed 1.0, and a block with no counted fanout
    // returns 1.0. For example, fanouts of 0.8 and 0.3 give 0.3.
    double ratio = 1.0;
    for (auto out = mac->begin_oterm(); out != mac->end_oterm(); ++out) {
        if ((*out)->get_any_usage_as() != DB_DATA_OUT) continue;
        for (auto it = (*out)->begin_iterm_fanout(); it != (*out)->end_iterm_fanout(); ++it) {
            CDB_ATOM_ITERM* fanout = *it;
            // Null and unconnected fanouts are skipped, as are fanouts in m_touched_iterms, so
            // none of them lowers the minimum.
            if (fanout == nullptr || !fanout->is_connected() || m_touched_iterms.contains(fanout)) continue;
            ratio = std::min(ratio, m_fsyn_timing->get_slack_ratio(fanout));
        }
    }
    return ratio;
}

double MORV_RETIMING::get_mac_input_slack_ratio(CDB_ATOM_NODE* mac, int port_type)
{
    MORV_ASSERT_TEXT(mac, "mac");
    MORV_ASSERT_TEXT(morv_is_mac_atom(mac), "mac->is_mac_mult() || mac->is_mac_out()");
    // This is capped at 1.0 like the output ratio. Only connected, untouched terms of the given
    // port type are counted.
    double ratio = 1.0;
    for (auto it = mac->begin_iterm(); it != mac->end_iterm(); ++it) {
        CDB_ATOM_ITERM* iterm = *it;
        if (iterm->get_any_usage_as() != port_type || !iterm->is_connected() || m_touched_iterms.contains(iterm))
            continue;
        ratio = std::min(ratio, m_fsyn_timing->get_slack_ratio(iterm));
    }
    return ratio;
}

bool MORV_RETIMING::mac_oslack_less_islack(CDB_ATOM_NODE* mac, int port_type, double margin, bool use_threshold)
{
    const bool input_is_registered = CUT_MAC_UTIL::is_input_port_registered(mac, DB_DATA_A) ||
                                     CUT_MAC_UTIL::is_input_port_registered(mac, DB_DATA_B);
    const bool output_is_registered = CUT_MAC_UTIL::is_output_port_registered(mac, DB_DATA_OUT);
    // The caller must pass a block with a register on DB_DATA_A, DB_DATA_B or the output.
    MORV_ASSERT_TEXT(input_is_registered || output_is_registered, "input_is_registered || output_is_registered");
    // A multiplier registered on both sides answers by direction alone, without reading slack:
    // true for forward and false for backward.
    if (mac->is_mac_mult() && input_is_registered && output_is_registered) return !m_retime_backwards;
    const double out = get_mac_output_slack_ratio(mac);
    double in = 1.0;
    // DB_MAX_INPUT_PORT_TYPE means all data ports: DB_DATA_A to DB_DATA_D for an output block, and
    // DB_DATA_A to DB_DATA_B for a multiplier. The worst input is used.
    if (port_type != DB_MAX_INPUT_PORT_TYPE) {
        in = get_mac_input_slack_ratio(mac, port_type);
    } else {
        const int last = mac->is_mac_out() ? DB_DATA_D : DB_DATA_B;
        for (int port = DB_DATA_A; port <= last; ++port) in = std::min(in, get_mac_input_slack_ratio(mac, port));
    }
    // The threshold can decide the result before the margin comparison. A backward push whose
    // output is already at or above the threshold is refused. A forward push whose input is at or
    // above it is accepted.
    if (use_threshold) {
        if (m_retime_backwards && out >= m_slack_ratio_threshold) return false;
        if (!m_retime_backwards && in >= m_slack_ratio_threshold) return true;
    }
    // The input must beat the output by more than the margin. For example, in 0.6 and out 0.4 with
    // margin 0.1 gives 0.6 > 0.5, which is true. With margin 0.3 it gives 0.6 > 0.7, which is
    // false.
    return in > out + margin;
}

namespace {

// The strictly flag chooses between < and <=. An oterm with no fanout returns false. Unlike the
// slack ratio functions, every fanout is read without filtering.
bool any_fanout_at_most(MORV_TIMING* timing, CDB_ATOM_OTERM* out, double threshold, bool strictly)
{
    for (auto it = out->begin_iterm_fanout(); it != out->end_iterm_fanout(); ++it) {
        const double ratio = timing->get_slack_ratio(*it);
        if (strictly ? ratio < threshold : ratio <= threshold) return true;
    }
    return false;
}

}  // namespace

bool MORV_RETIMING::has_critical_mac_input(CDB_ATOM_NODE* mac)
{
    MORV_ASSERT_TEXT(morv_is_mac_atom(mac), "mac->is_mac_mult() || mac->is_mac_out()");
    const double threshold = m_slack_ratio_threshold;
    // When DB_DATA_A is registered, criticality is judged on the output side. A block registered
    // on both sides is never critical. Otherwise any fanout at or below the threshold counts.
    if (CUT_MAC_UTIL::is_input_port_registered(mac, DB_DATA_A)) {
        if (CUT_MAC_UTIL::is_output_port_registered(mac, DB_DATA_OUT)) return false;
        for (auto out = mac->begin_oterm(); out != mac->end_oterm(); ++out)
            if (any_fanout_at_most(m_fsyn_timing, *out, threshold, false)) return true;
        return false;
    }
    // An unregistered block is critical if any input term is at or below the threshold. For
    // example, with threshold 0.2, an input at exactly 0.2 counts.
    for (auto it = mac->begin_iterm(); it != mac->end_iterm(); ++it)
        if (m_fsyn_timing->get_slack_ratio(*it) <= threshold) return true;
    return false;
}

bool MORV_RETIMING::is_mac_output_critical(CDB_ATOM_NODE* mac)
{
    MORV_ASSERT_TEXT(morv_is_mac_atom(mac), "mac->is_mac_mult() || mac->is_mac_out()");
    MORV_ASSERT_TEXT(m_mac_retiming_enabled, "m_mac_retiming_enabled");
    // In skew mode every output counts as critical, so no timing is read.
    if (m_skew_mode) return true;
    const int width = CUT_MAC_UTIL::get_output_port_width(mac, DB_DATA_OUT);
    for (int bit = 0; bit < width; ++bit) {
        CDB_ATOM_OTERM* out = mac->get_output_term_by_type(DB_DATA_OUT, bit);
        // The test here is strict, unlike has_critical_mac_input. A fanout exactly at the
        // threshold does not make the output critical.
        if (out != nullptr && any_fanout_at_most(m_fsyn_timing, out, m_slack_ratio_threshold, true)) return true;
    }
    return false;
}

bool MORV_RETIMING::is_mac_clock_used(CDB_ATOM_NODE* mac, int clock_index)
{
    MORV_ASSERT_TEXT(morv_is_mac_atom(mac), "node && (node->is_mac_mult() || node->is_mac_out())");
    for (auto it = mac->begin_iterm(); it != mac->end_iterm(); ++it) {
        const int port = (*it)->get_any_usage_as();
        // A clock counts as used if any input register or pipeline register on any port uses it.
        if (CUT_MAC_UTIL::is_input_port_registered(mac, port) &&
            CUT_MAC_UTIL::get_input_port_clock(mac, port) == clock_index)
            return true;
        if (CUT_MAC_UTIL::is_pipeline_registered(mac, port) &&
            CUT_MAC_UTIL::get_pipeline_clock(mac, port) == clock_index)
            return true;
    }
    return CUT_MAC_UTIL::get_output_port_clock(mac, DB_DATA_OUT) == clock_index;
}

bool MORV_RETIMING::is_mac_clear_used(CDB_ATOM_NODE* mac, int clear_index)
{
    MORV_ASSERT_TEXT(morv_is_mac_atom(mac), "node && (node->is_mac_mult() || node->is_mac_out())");
    for (auto it = mac->begin_iterm(); it != mac->end_iterm(); ++it) {
        const int port = (*it)->get_any_usage_as();
        if (CUT_MAC_UTIL::is_input_port_registered(mac, port) &&
            CUT_MAC_UTIL::get_input_port_clear(mac, port) == clear_index)
            return true;
        if (CUT_MAC_UTIL::is_pipeline_registered(mac, port) &&
            CUT_MAC_UTIL::get_pipeline_clear(mac, port) == clear_index)
            return true;
    }
    // The output clear counts only when the output is actually registered.
    return CUT_MAC_UTIL::is_output_port_registered(mac, DB_DATA_OUT) &&
           CUT_MAC_UTIL::get_output_port_clear(mac, DB_DATA_OUT) == clear_index;
}

// ------------------------------------------------------------ the core's visit

int MORV_RETIMING::retime_mac_node(CDB_ATOM_NODE* mac, bool ask_output_critical)
{
    // This prints an empty line to separate each node's attempt in the debug log.
    MORV_DEBUG_STREAM::print(100, "%s", "");
    MORV_DEBUG_STREAM::print(100, "MAC: attempting to retime {%s}", MORV_NET_UTIL::get_hpath_name(mac).c_str());
    int count = 0;
    // A backward run tries only the backward push, and only when m_mac_backward_pushes is set. It
    // therefore returns 0 or 1.
    if (m_retime_backwards) {
        if (m_mac_backward_pushes && mac_backward_push(mac) > 0) {
            // A checkpoint follows each successful push.
            m_fsyn_api->debug_checkpoint(__FILE__, __LINE__);
            MORV_DEBUG_STREAM::print(100, "MAC: performed pushback!!!");
            ++count;
        }
        return count;
    }
    // The output-block push is gated on output criticality only when ask_output_critical is set.
    // The general forward push still runs afterward, so one visit can count 2.
    if (mac->is_mac_out() && (!ask_output_critical || is_mac_output_critical(mac)) && mac_out_forward_push(mac)) {
        m_fsyn_api->debug_checkpoint(__FILE__, __LINE__);
        MORV_DEBUG_STREAM::print(100, "MAC: performed pushforward (really just unpacking MACOUT registers)!!!");
        ++count;
    }
    if (m_mac_forward_pushes && mac_forward_push(mac)) {
        m_fsyn_api->debug_checkpoint(__FILE__, __LINE__);
        MORV_DEBUG_STREAM::print(100, "MAC: performed pushforward!!!");
        ++count;
    }
    return count;
}
