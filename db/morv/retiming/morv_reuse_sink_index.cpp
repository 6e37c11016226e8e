#include "morv/retiming/morv_reuse_sink_index.h"

#include <iterator>

#include "cdb/cdb_atom_netlist.h"

#include "morv/core/morv_assert.h"

MORV_REUSE_SINK_INDEX::MORV_REUSE_SINK_INDEX(SINK_TEST test) : m_test(std::move(test)) {}

MORV_REUSE_SINK_INDEX::~MORV_REUSE_SINK_INDEX() = default;

const std::vector<CDB_ATOM_ITERM*>& MORV_REUSE_SINK_INDEX::sinks_of(CDB_ATOM_OTERM* driver)
{
    MORV_ASSERT_TEXT(driver != nullptr && driver->get_my_node() != nullptr, "driver");
    m_answer.clear();
    CDB_ATOM_NETLIST* netlist = driver->get_my_node()->get_netlist();
    if (netlist == nullptr || driver->get_number_of_fanout() < MIN_INDEXED_FANOUT) {
        for (auto it = driver->begin_iterm_fanout(); it != driver->end_iterm_fanout(); ++it, ++m_sinks_walked)
            if (m_test(*it)) m_answer.push_back(*it);
        return m_answer;
    }
    attach(netlist);
    catch_up();
    auto found = m_drivers.find(driver);
    const DRIVER& indexed = found != m_drivers.end() ? found->second : build(driver);
    for (const auto& [rank, sink] : indexed.passing) m_answer.push_back(sink);
    return m_answer;
}

void MORV_REUSE_SINK_INDEX::catch_up_with_edits()
{
    if (m_journal != nullptr) catch_up();
}

// One journal, on the netlist the drivers live in: a driver of another
// netlist starts the index afresh.
void MORV_REUSE_SINK_INDEX::attach(CDB_ATOM_NETLIST* netlist)
{
    if (m_journal != nullptr && m_journal->get_netlist() == netlist) return;
    m_drivers.clear();
    m_journal = std::make_unique<CDB_EDIT_JOURNAL>(netlist);
}

MORV_REUSE_SINK_INDEX::DRIVER& MORV_REUSE_SINK_INDEX::build(CDB_ATOM_OTERM* driver)
{
    DRIVER& indexed = m_drivers[driver];
    indexed = DRIVER();
    for (auto it = driver->begin_iterm_fanout(); it != driver->end_iterm_fanout(); ++it, ++m_sinks_walked) {
        indexed.last += RANK_GAP;
        if (m_test(*it)) set_passing(indexed, *it, indexed.last);
    }
    return indexed;
}

// Connections first, by address alone (a term named there may be gone);
// then the nodes the journal names, read as they are now.
void MORV_REUSE_SINK_INDEX::catch_up()
{
    if (m_journal->is_empty()) return;
    if (m_journal->is_overrun()) {
        m_drivers.clear();
        m_journal->clear();
        return;
    }
    if (!m_drivers.empty()) {
        follow_links();
        CDB_ATOM_NETLIST* netlist = m_journal->get_netlist();
        // A push's few edits mark few sinks twice: only a burst is worth a
        // bit per atom of the netlist.
        m_marked_base = netlist->get_min_id_bound();
        if (m_journal->get_edited_nodes().size() > 256)
            m_marked_nodes.assign(netlist->get_max_id() - m_marked_base + 1, false);
        for (uint32_t id : m_journal->get_edited_nodes())
            if (CDB_ATOM_NODE* node = netlist->get_node_by_id(id)) revisit(node);
        std::vector<bool>().swap(m_marked_nodes);
        retest_linked();
        retest_marked();
    }
    m_journal->clear();
}

void MORV_REUSE_SINK_INDEX::follow_links()
{
    for (const CDB_EDIT_JOURNAL::LINK& link : m_journal->get_links()) {
        auto found = m_drivers.find(link.driver);
        if (found == m_drivers.end()) continue;
        DRIVER& indexed = found->second;
        drop_passing(indexed, link.sink);
        if (link.kind == CDB_EDIT_JOURNAL::UNLINKED) {
            indexed.linked.erase(link.sink);
            continue;
        }
        if (indexed.linked.empty()) m_linked_drivers.push_back(&indexed);
        indexed.linked[link.sink] =
            link.kind == CDB_EDIT_JOURNAL::LINKED_FIRST ? indexed.first -= RANK_GAP : indexed.last += RANK_GAP;
    }
}

// A node's own sinks may pass or fail now, and so may the sinks of the LUTs
// that feed it: a LUT's test reads the term its one fanout reaches.
void MORV_REUSE_SINK_INDEX::revisit(CDB_ATOM_NODE* node)
{
    mark_sinks_of(node);
    for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
        const CDB_ATOM_OTERM* source = (*it)->get_source();
        if (source != nullptr && source->get_my_node()->is_lcell_comb()) mark_sinks_of(source->get_my_node());
    }
}

// A node's sinks are marked once per catch-up: a LUT feeding many edited
// nodes would otherwise put its sinks on the list once for each.
void MORV_REUSE_SINK_INDEX::mark_sinks_of(CDB_ATOM_NODE* node)
{
    const size_t at = node->get_id() - m_marked_base;
    if (at < m_marked_nodes.size()) {
        if (m_marked_nodes[at]) return;
        m_marked_nodes[at] = true;
    }
    for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
        CDB_ATOM_OTERM* source = (*it)->get_source();
        if (source != nullptr && m_drivers.count(source) != 0) m_marked.emplace_back(source, *it);
    }
}

// A sink still linked where the journal put it is one the netlist holds.
void MORV_REUSE_SINK_INDEX::retest_linked()
{
    for (DRIVER* indexed : m_linked_drivers) {
        for (const auto& [sink, rank] : indexed->linked) {
            CDB_ATOM_ITERM* term = const_cast<CDB_ATOM_ITERM*>(sink);
            if (m_test(term)) set_passing(*indexed, term, rank);
        }
        indexed->linked.clear();
    }
    m_linked_drivers.clear();
}

// Marked sinks were read from the netlist after every link was in, so they
// are live; one that starts to pass takes its place before the next
// passing sink along the fanout.
void MORV_REUSE_SINK_INDEX::retest_marked()
{
    for (const auto& [driver, sink] : m_marked) {
        DRIVER& indexed = m_drivers.at(driver);
        const bool was = indexed.rank.count(sink) != 0;
        if (m_test(sink) == was) continue;
        int64_t rank = 0;
        if (was) drop_passing(indexed, sink);
        else if (rank_in_place(indexed, sink, rank)) set_passing(indexed, sink, rank);
        else build(driver);
    }
    // A burst of edits marks far more sinks than the pushes in between.
    if (m_marked.capacity() > 4096) std::vector<std::pair<CDB_ATOM_OTERM*, CDB_ATOM_ITERM*>>().swap(m_marked);
    m_marked.clear();
}

// False when no rank is left between the sink's neighbours.
bool MORV_REUSE_SINK_INDEX::rank_in_place(DRIVER& indexed, CDB_ATOM_ITERM* sink, int64_t& rank)
{
    const CDB_ATOM_ITERM* next = sink->get_next_fanout();
    for (; next != nullptr && indexed.rank.count(next) == 0; next = next->get_next_fanout()) ++m_sinks_walked;
    if (next == nullptr) {
        rank = indexed.last += RANK_GAP;
        return true;
    }
    const int64_t upper = indexed.rank.at(next);
    const auto at = indexed.passing.find(upper);
    const int64_t lower = at == indexed.passing.begin() ? upper - 2 * RANK_GAP : std::prev(at)->first;
    if (upper - lower < 2) return false;
    rank = lower + (upper - lower) / 2;
    indexed.first = std::min(indexed.first, rank);
    return true;
}

void MORV_REUSE_SINK_INDEX::set_passing(DRIVER& indexed, CDB_ATOM_ITERM* sink, int64_t rank)
{
    indexed.passing[rank] = sink;
    indexed.rank[sink] = rank;
}

void MORV_REUSE_SINK_INDEX::drop_passing(DRIVER& indexed, const CDB_ATOM_ITERM* sink)
{
    const auto found = indexed.rank.find(sink);
    if (found == indexed.rank.end()) return;
    indexed.passing.erase(found->second);
    indexed.rank.erase(found);
}
