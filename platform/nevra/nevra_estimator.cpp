/*
 * Estimates timing for a netlist from a table timing model. It builds its own timing graph with
 * the atom builder, whose delays come from the model through DELAYS, and runs a timing analysis
 * over that graph. rebuild makes the graph, builder and analysis together and drops any earlier
 * estimate; sync_to_netlist refreshes only changed atoms when it can, and run_timing_estimation
 * rebuilds for a new netlist before it analyses. Clock offsets are kept per register output term
 * and turned into per-node launch and capture offsets at each run. The slack and slack-ratio
 * queries return their start values until a run has completed, then the worst value over the edges
 * of the input term.
 */
#include "nevra/nevra_estimator.h"

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <cstdio>

#include "cdb/cdb_atom_netlist.h"
#include "msg/msg.h"
#include "tdb/tdb_atom_builder.h"
#include "tdb/tdb_netlist.h"
#include "tdc/tdc_accessories.h"
#include "tdc/tdc_analysis.h"

// A failed check throws the internal-error exception with module "NEVRA".
#define NEVRA_ASSERT(cond) MSG_ASSERT(cond, "NEVRA")

namespace {
// The largest int; reported as the figure of merit while there is no estimate.
constexpr int NO_FOM = 0x7fffffff;
// Used by dump_timing_data when it is given no name; a relative name, so it lands in the working
// directory.
const char* const DEFAULT_DUMP_FILE = "nevra_timing_data.txt";
}  // namespace

// The builder's delays from the table model.
template <typename TYPES>
class NEVRA_ESTIMATOR<TYPES>::DELAYS : public TDB_DELAY_MODEL
{
public:
    explicit DELAYS(CSU_TABLE_TIMING_MODEL<TYPES>* model) : m_model(model) {}
    int ic_delay(CDB_ATOM_ITERM* iterm, const CDB_ATOM_NODE* src, const CDB_ATOM_NODE*, bool) const override
    {
        // Without a term or a source node the connection gets no interconnect delay; the
        // destination node and the last flag are not used.
        return iterm != nullptr && src != nullptr ? m_model->get_ic_delay(iterm) : 0;
    }
    // Answers false: the interconnect delays here are the model's, read per term.
    bool ic_follows_placement() const override { return false; }
    int cell_delay(const CDB_ATOM_NODE* atom, int from_port, int to_port) const override
    {
        return m_model->get_cell_delay(atom, from_port, DB_MAX_OUTPUT_PORT_TYPE, to_port, true);
    }
    int tco(const CDB_ATOM_NODE* atom, const CDB_ATOM_OTERM* q) const override
    {
        // With a known output term the model answers for that term; otherwise for the atom, with
        // DB_MAX_OUTPUT_PORT_TYPE as the port type.
        return q != nullptr ? m_model->get_reg_micro_tco_delay(q, true)
                            : m_model->get_reg_micro_tco_delay(atom, DB_MAX_OUTPUT_PORT_TYPE, true);
    }
    // The same choice as tco, for the setup time.
    int tsu(const CDB_ATOM_NODE* atom, const CDB_ATOM_OTERM* q) const override
    {
        return q != nullptr ? m_model->get_reg_micro_tsu_delay(q, true)
                            : m_model->get_reg_micro_tsu_delay(atom, DB_MAX_OUTPUT_PORT_TYPE, true);
    }

private:
    CSU_TABLE_TIMING_MODEL<TYPES>* m_model;
};

namespace {

// The edges standing for one input term (none when the term has no node),
// data fan-in before clock fan-in. The ranges are walked directly: every
// slack query of the estimator comes through here.
template <typename F>
void for_each_edge_of(const TDB_NETLIST* tdb, const CDB_ATOM_ITERM* iterm, F f)
{
    // With no graph, term or node, f is never called, so callers return their start values.
    if (tdb == nullptr || iterm == nullptr || iterm->get_my_node() == nullptr) return;
    // An atom may have several timing nodes; each is searched for edges that carry this exact
    // term.
    for (int id : tdb->get_atom_nodes(static_cast<int>(iterm->get_my_node()->get_id()))) {
        const TDB_NODE* node = tdb->find_node(id);
        if (node == nullptr) continue;
        for (const TDB_EDGE_RANGE& edges : {node->fanin(), node->clkin()})
            for (TDB_EDGE* edge : edges)
                if (edge->get_iterm() == iterm) f(edge);
    }
}

}  // namespace

template <typename TYPES>
NEVRA_ESTIMATOR<TYPES>::NEVRA_ESTIMATOR(CSU_TABLE_TIMING_MODEL<TYPES>* model)
    : m_model(model), m_delays(std::make_unique<DELAYS>(model))
{
    // Checked after the member initialisers have run, so a null model throws the internal error
    // once DELAYS has been made.
    NEVRA_ASSERT(model);
}

template <typename TYPES>
NEVRA_ESTIMATOR<TYPES>::~NEVRA_ESTIMATOR()
{
    // The analysis and builder were made over the graph, so they are released before it, in an
    // explicit order.
    m_analysis.reset();
    m_builder.reset();
    m_tdb.reset();
}

template <typename TYPES>
void NEVRA_ESTIMATOR<TYPES>::initialize_and_sync_to_netlist(NETLIST* netlist, TDB_NETLIST*, int annotation_mode)
{
    // Only annotation mode 0 is handled; the timing-netlist argument is ignored, and the graph is
    // always rebuilt.
    NEVRA_ASSERT(annotation_mode == 0);
    rebuild(netlist);
}

template <typename TYPES>
void NEVRA_ESTIMATOR<TYPES>::rebuild(NETLIST* netlist)
{
    NEVRA_ASSERT(netlist);
    // Both point into the old graph, so they go before it is replaced.
    m_analysis.reset();
    m_builder.reset();
    // Ids continue above the old graph's, as in the analyser's rebuilds.
    const int first_node = m_tdb ? m_tdb->get_node_id_bound() : 0;
    const int first_edge = m_tdb ? m_tdb->get_edge_id_bound() : 0;
    // For example, an old graph with a node bound of 120 is followed by one that is given 120 as
    // its first node id.
    m_tdb = std::make_unique<TDB_NETLIST>(first_node, first_edge);
    m_netlist = netlist;
    m_builder = std::make_unique<TDB_ATOM_BUILDER>(m_tdb.get(), netlist, m_delays.get());
    // Builds every atom's nodes and edges, with delays from DELAYS.
    m_builder->build_all();
    m_analysis = std::make_unique<TDC_ANALYSIS>(m_tdb.get());
    // Clock names are resolved against the netlist captured by value here.
    m_analysis->set_clock_namer([netlist](const TDB_NODE* root) { return tdc_clock_name(root, netlist); });
    // The estimator's graph has the analyser's loops: one warning per loop
    // for both. Looked up at each levelisation, since the analyser is
    // replaced between compiles while an estimator may live on.
    m_analysis->set_loop_reports([] { return tdc_get_accessories()->get_loop_reports(); });
    // An earlier estimate belonged to the old graph, so queries return their start values until
    // the next run.
    m_has_estimation = false;
}

template <typename TYPES>
void NEVRA_ESTIMATOR<TYPES>::sync_to_netlist(NETLIST* netlist, int annotation_mode,
                                             const std::vector<unsigned>* changed_atom_ids)
{
    NEVRA_ASSERT(annotation_mode == 0);
    // Without a change list, for another netlist, or before any build, only a full rebuild can
    // bring the graph in line.
    if (changed_atom_ids == nullptr || netlist != m_netlist || !m_builder) {
        rebuild(netlist);
        return;
    }
    // Refreshes only the listed atoms; an empty list leaves the graph and the current estimate as
    // they are.
    if (!changed_atom_ids->empty()) m_builder->refresh(*changed_atom_ids);
}

// A block's launch register does not capture: its capture offsets belong to
// the block's capture register.
template <typename TYPES>
const TDB_NODE* NEVRA_ESTIMATOR<TYPES>::capture_keeper_of(const TDB_NODE* keeper) const
{
    // A keeper with fan-in captures for itself.
    if (keeper->get_num_of_fanin() > 0) return keeper;
    // Otherwise, the first keeper with fan-in among the nodes of the same atom; null when there is
    // none.
    for (int id : m_tdb->get_atom_nodes(keeper->get_atom_id())) {
        const TDB_NODE* n = m_tdb->find_node(id);
        if (n->is_keeper() && n->get_num_of_fanin() > 0) return n;
    }
    return nullptr;
}

template <typename TYPES>
void NEVRA_ESTIMATOR<TYPES>::run_timing_estimation(NETLIST* netlist, NEVRA_ESTIMATOR_HOOKS* hooks)
{
    // Hooks are not supported: only null is accepted.
    NEVRA_ASSERT(hooks == nullptr);
    if (netlist != m_netlist || !m_analysis) rebuild(netlist);
    // Offsets per timing node: launch from the term's own register, capture
    // at the register that captures for it (the largest when several terms
    // of a block give one).
    std::vector<OFFSETS> offsets;
    // Node ids start at the graph's base, so id minus base indexes the per-node vector: with base
    // 120, node 125 uses slot 5.
    const int base = m_tdb->get_node_id_base();
    auto position = [base](const TDB_NODE* node) { return static_cast<size_t>(node->get_id() - base); };
    // With no offsets set, the vector stays empty and the analysis keeps the settings' own clock
    // offset.
    if (!m_clock_offsets.empty()) {
        offsets.assign(static_cast<size_t>(m_tdb->get_node_id_bound() - m_tdb->get_node_id_base()), OFFSETS{});
        std::vector<char> has_capture(offsets.size(), 0);
        for (const auto& [oterm, values] : m_clock_offsets) {
            const TDB_NODE* keeper = m_tdb->get_tdb_node_from_oterm(oterm);
            if (keeper == nullptr || !keeper->is_keeper()) continue;
            // The stored order is {capture_max, capture_min, launch_max, launch_min}: launch takes
            // launch_max, and capture below takes capture_min.
            offsets[position(keeper)].launch = values[2];
            const TDB_NODE* capture = capture_keeper_of(keeper);
            if (capture == nullptr) continue;
            const size_t c = position(capture);
            // has_capture tells an unset slot from a real value, so negative offsets survive: -20
            // then -40 give -20, not max(0, ...) = 0; 30 then 50 give 50.
            offsets[c].capture = has_capture[c] ? std::max(offsets[c].capture, values[1]) : values[1];
            has_capture[c] = 1;
        }
    }
    // A copy, so the offset function is added for this run only, not to the shared settings.
    TDC_ANALYSIS_SETTINGS settings = tdc_get_accessories()->get_settings();
    if (!offsets.empty())
        settings.clock_offset = [&offsets, &position](const TDB_NODE* keeper, bool launch) {
            const OFFSETS& o = offsets[position(keeper)];
            return launch ? o.launch : o.capture;
        };
    // The result is kept as the figure of merit, and the flag opens the slack queries.
    m_figure_of_merit = m_analysis->run(settings, false);
    m_has_estimation = true;
}

template <typename TYPES>
int NEVRA_ESTIMATOR<TYPES>::get_slack_of_connection(const ITERM* iterm) const
{
    // The minimum of TDB_NO_PATH and each edge's slack: edges at 40 and -10 give -10; with no
    // estimate or no edge, TDB_NO_PATH.
    int slack = TDB_NO_PATH;
    if (m_has_estimation)
        for_each_edge_of(m_tdb.get(), iterm, [&](const TDB_EDGE* e) { slack = std::min(slack, e->get_slack()); });
    return slack;
}

template <typename TYPES>
float NEVRA_ESTIMATOR<TYPES>::get_slack_ratio_of_connection(const ITERM* iterm) const
{
    // Starts at 1 and takes the smallest ratio over the term's edges; it stays 1 with no estimate
    // or no edge.
    float ratio = 1.0f;
    if (m_has_estimation)
        for_each_edge_of(m_tdb.get(), iterm, [&](const TDB_EDGE* e) { ratio = std::min(ratio, e->get_slack_ratio()); });
    return ratio;
}

template <typename TYPES>
int NEVRA_ESTIMATOR<TYPES>::get_delay_of_connection(const ITERM* iterm) const
{
    // Not gated on an estimate: the delays are those of the graph as built. This is the largest
    // interconnect delay over the edges, and 0 with none.
    int delay = 0;
    bool found = false;
    for_each_edge_of(m_tdb.get(), iterm, [&](const TDB_EDGE* e) {
        // found lets the first edge set the value, so edges at 15 and then 9 give 15.
        delay = found ? std::max(delay, e->get_max_ic_delay()) : e->get_max_ic_delay();
        found = true;
    });
    return delay;
}

template <typename TYPES>
int NEVRA_ESTIMATOR<TYPES>::get_figure_of_merit() const
{
    // Truncated toward zero: 12.9 gives 12, and -3.7 gives -3.
    return m_has_estimation ? static_cast<int>(std::trunc(m_figure_of_merit)) : NO_FOM;
}

template <typename TYPES>
bool NEVRA_ESTIMATOR<TYPES>::dump_timing_data(const char* file_name) const
{
    // Opened for writing, so an existing file is overwritten; false when it cannot be opened.
    FILE* f = std::fopen(file_name != nullptr ? file_name : DEFAULT_DUMP_FILE, "w");
    if (f == nullptr) return false;
    std::fprintf(f, "figure of merit %d\n", get_figure_of_merit());
    if (m_tdb)
        for (const TDB_EDGE* e : m_tdb->edge_table()) {
            // Null slots in the edge table and edges without an input term are skipped.
            if (e == nullptr || e->get_iterm() == nullptr) continue;
            const CDB_ATOM_ITERM* t = e->get_iterm();
            const CDB_ATOM_OTERM* d = t->get_source();
            // One line per edge: the source node id, its usage and port index, then the same for
            // the destination, then the delays, slack and ratio; -1 stands for a missing source
            // term or node.
            std::fprintf(f, "%d ( %d %d ) -> %d ( %d %d ) ic %d cell %d slack %d ratio %.4f\n",
                         d && d->get_my_node() ? static_cast<int>(d->get_my_node()->get_id()) : -1,
                         d ? d->get_any_usage_as() : -1, d ? d->get_port_index() : -1,
                         static_cast<int>(t->get_my_node()->get_id()), t->get_any_usage_as(), t->get_port_index(),
                         e->get_max_ic_delay(), e->get_max_cell_delay(), e->get_slack(),
                         static_cast<double>(e->get_slack_ratio()));
        }
    // Success needs the close too, since buffered writes can fail there.
    return std::fclose(f) == 0;
}

template <typename TYPES>
void NEVRA_ESTIMATOR<TYPES>::add_clock_offset_to_register(const OTERM* oterm, int capture_max, int capture_min,
                                                          int launch_max, int launch_min)
{
    NEVRA_ASSERT(oterm);
    // A term not seen before gets an empty vector here.
    std::vector<int>& values = m_clock_offsets[oterm];
    // A new entry starts at four zeros so that additions sum from 0: adding 5 and then 3 as
    // capture_max gives 8.
    if (values.empty()) values.assign(4, 0);
    values[0] += capture_max;
    values[1] += capture_min;
    values[2] += launch_max;
    values[3] += launch_min;
}

template <typename TYPES>
void NEVRA_ESTIMATOR<TYPES>::set_clock_offset_to_register(const OTERM* oterm, int capture_max, int capture_min,
                                                          int launch_max, int launch_min)
{
    NEVRA_ASSERT(oterm);
    // Replaces any earlier values, summed ones included.
    m_clock_offsets[oterm] = {capture_max, capture_min, launch_max, launch_min};
}

template <typename TYPES>
void NEVRA_ESTIMATOR<TYPES>::clear_all_clock_offsets()
{
    // The next run then uses no offsets from the estimator.
    m_clock_offsets.clear();
}

template <typename TYPES>
const std::vector<int>* NEVRA_ESTIMATOR<TYPES>::get_clock_offsets(const OTERM* oterm) const
{
    const auto found = m_clock_offsets.find(oterm);
    // Null for a term that was never given offsets; otherwise the four values in the stored order.
    return found == m_clock_offsets.end() ? nullptr : &found->second;
}

// The members are defined in this file, so the type set used with them is instantiated here.
template class NEVRA_ESTIMATOR<CSU_ATOM_NETLIST_TYPES>;

#undef NEVRA_ASSERT
