#include "morv/retiming/morv_reuse_sink_index.h"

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
    for (auto it = driver->begin_iterm_fanout(); it != driver->end_iterm_fanout(); ++it, ++m_sinks_walked) {
        indexed.rank.emplace(*it, ++indexed.last);
        if (m_test(*it)) indexed.passing.emplace(indexed.last, *it);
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
        for (uint32_t id : m_journal->get_edited_nodes())
            if (CDB_ATOM_NODE* node = netlist->get_node_by_id(id)) revisit(node);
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
        if (link.kind == CDB_EDIT_JOURNAL::UNLINKED) {
            auto at = indexed.rank.find(link.sink);
            if (at == indexed.rank.end()) continue;
            indexed.passing.erase(at->second);
            indexed.rank.erase(at);
            continue;
        }
        const int64_t rank = link.kind == CDB_EDIT_JOURNAL::LINKED_FIRST ? --indexed.first : ++indexed.last;
        auto [at, added] = indexed.rank.emplace(link.sink, rank);
        if (!added) {
            indexed.passing.erase(at->second);
            at->second = rank;
        }
        // Tested once all links are in: the term may be gone by then.
        m_marked.emplace_back(&indexed, const_cast<CDB_ATOM_ITERM*>(link.sink));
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

void MORV_REUSE_SINK_INDEX::mark_sinks_of(CDB_ATOM_NODE* node)
{
    for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
        auto found = (*it)->get_source() != nullptr ? m_drivers.find((*it)->get_source()) : m_drivers.end();
        if (found != m_drivers.end()) m_marked.emplace_back(&found->second, *it);
    }
}

// Only a term still among its driver's sinks is read: one unlinked since
// it was marked may have been freed.
void MORV_REUSE_SINK_INDEX::retest_marked()
{
    for (const auto& [indexed, sink] : m_marked) {
        auto at = indexed->rank.find(sink);
        if (at == indexed->rank.end()) continue;
        if (m_test(sink)) indexed->passing[at->second] = sink;
        else indexed->passing.erase(at->second);
    }
    m_marked.clear();
}
