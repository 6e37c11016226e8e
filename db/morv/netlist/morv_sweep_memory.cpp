#include "morv/netlist/morv_sweep_memory.h"

#include <algorithm>

#include "cdb/cdb_atom_netlist.h"

#include "morv/core/morv_assert.h"

// ---------------------------------------------------------------- the order

MORV_NETLIST_ORDER::MORV_NETLIST_ORDER(const CDB_ATOM_NETLIST* netlist) : m_netlist(netlist)
{
    MORV_ASSERT(netlist);
    m_base = netlist->get_min_id_bound();
    m_rank.assign(netlist->get_node_count() == 0 ? 0 : netlist->get_max_id() - m_base + 1, -1);
    int rank = 0;
    for (CDB_ATOM_NODE* node : *netlist) m_rank[node->get_id() - m_base] = rank++;
}

int MORV_NETLIST_ORDER::rank(uint32_t id) const
{
    if (id < m_base || id - m_base >= m_rank.size()) return -1;
    return m_rank[id - m_base];
}

std::vector<CDB_ATOM_NODE*> MORV_NETLIST_ORDER::in_order(const std::vector<uint32_t>& ids) const
{
    std::vector<std::pair<int, CDB_ATOM_NODE*>> ranked;
    ranked.reserve(ids.size());
    for (uint32_t id : ids)
        if (CDB_ATOM_NODE* node = m_netlist->get_node_by_id(id)) ranked.emplace_back(rank(id), node);
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ranked.erase(std::unique(ranked.begin(), ranked.end()), ranked.end());
    std::vector<CDB_ATOM_NODE*> nodes;
    nodes.reserve(ranked.size());
    for (const auto& entry : ranked) nodes.push_back(entry.second);
    return nodes;
}

// ---------------------------------------------------------------- walks

MORV_SWEEP_WALK::MORV_SWEEP_WALK(std::vector<CDB_ATOM_NODE*> nodes) : m_nodes(std::move(nodes)) {}

MORV_SWEEP_WALK::MORV_SWEEP_WALK(const CDB_ATOM_NETLIST* netlist, const MORV_NETLIST_ORDER* order,
                                 const std::vector<uint32_t>& ids)
    : m_netlist(netlist), m_order(order)
{
    MORV_ASSERT(netlist && order);
    for (uint32_t id : ids) add(id);
}

CDB_ATOM_NODE* MORV_SWEEP_WALK::next()
{
    if (m_order == nullptr) {
        if (m_next == m_nodes.size()) return nullptr;
        ++m_visited;
        return m_nodes[m_next++];
    }
    while (!m_ahead.empty()) {
        const RANKED top = m_ahead.top();
        m_ahead.pop();
        m_current = top.first;
        if (CDB_ATOM_NODE* node = m_netlist->get_node_by_id(top.second)) {
            ++m_visited;
            return node;
        }
    }
    return nullptr;
}

void MORV_SWEEP_WALK::add(uint32_t id)
{
    if (m_order == nullptr) return;
    // An atom without a place came after the pass began: a pass over the
    // whole list would not meet it either.
    const int rank = m_order->rank(id);
    if (rank <= m_current || !m_queued.insert(id).second) return;
    m_ahead.emplace(rank, id);
}

void MORV_SWEEP_WALK::add(const std::vector<uint32_t>& ids, size_t from)
{
    for (size_t i = from; i < ids.size(); ++i) add(ids[i]);
}

// ---------------------------------------------------------------- the memory

MORV_SWEEP_MEMORY::MORV_SWEEP_MEMORY() = default;

MORV_SWEEP_MEMORY::~MORV_SWEEP_MEMORY() = default;

void MORV_SWEEP_MEMORY::enter(CDB_ATOM_NETLIST* netlist, const CONTEXT& context)
{
    MORV_ASSERT(netlist);
    m_order.reset();
    if (netlist != m_netlist || m_journal == nullptr || m_journal->get_netlist() != netlist) {
        m_netlist = netlist;
        m_journal = std::make_unique<CDB_EDIT_JOURNAL>(netlist, false);
        forget();
    }
    if (!(context == m_context)) forget();
    m_context = context;
}

void MORV_SWEEP_MEMORY::drain()
{
    MORV_ASSERT(m_journal);
    if (m_journal->is_overrun()) {
        forget();
        return;
    }
    const std::vector<uint32_t>& ids = m_journal->get_edited_nodes();
    for (int step = 0; step < STEP_COUNT; ++step)
        if (m_ended[step]) m_pending[step].insert(m_pending[step].end(), ids.begin(), ids.end());
    m_journal->clear();
    for (int step = 0; step < STEP_COUNT; ++step) bound_pending(static_cast<STEP>(step));
}

// A step that does not run for a while would gather every edit of the
// flows in between: its ids are made unique once they outgrow the netlist,
// and past half of it the step is due for a whole walk anyway.
void MORV_SWEEP_MEMORY::bound_pending(STEP step)
{
    std::vector<uint32_t>& pending = m_pending[step];
    const size_t nodes = m_netlist->get_node_count();
    if (pending.size() <= nodes) return;
    std::sort(pending.begin(), pending.end());
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
    if (pending.size() > nodes / 2) abandon(step);
    else pending.shrink_to_fit();
}

bool MORV_SWEEP_MEMORY::edited_since_end(STEP step, std::vector<uint32_t>* ids)
{
    drain();
    if (!m_ended[step]) return false;
    std::vector<uint32_t>& pending = m_pending[step];
    std::sort(pending.begin(), pending.end());
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
    // Past half the netlist a walk of the whole list costs no more.
    if (pending.size() > m_netlist->get_node_count() / 2) return false;
    *ids = pending;
    return true;
}

void MORV_SWEEP_MEMORY::end(STEP step)
{
    drain();
    m_ended[step] = m_journal != nullptr;
    std::vector<uint32_t>().swap(m_pending[step]);
}

void MORV_SWEEP_MEMORY::abandon(STEP step)
{
    m_ended[step] = false;
    std::vector<uint32_t>().swap(m_pending[step]);
}

void MORV_SWEEP_MEMORY::forget()
{
    for (int step = 0; step < STEP_COUNT; ++step) abandon(static_cast<STEP>(step));
    if (m_journal != nullptr) m_journal->clear();
    m_far_sources.clear();
}

const MORV_NETLIST_ORDER& MORV_SWEEP_MEMORY::order()
{
    MORV_ASSERT(m_netlist);
    if (m_order == nullptr) m_order = std::make_unique<MORV_NETLIST_ORDER>(m_netlist);
    return *m_order;
}

const MORV_NETLIST_ORDER& MORV_SWEEP_MEMORY::order(const std::vector<uint32_t>& ids)
{
    const MORV_NETLIST_ORDER& current = order();
    for (uint32_t id : ids)
        if (current.rank(id) < 0 && m_netlist->get_node_by_id(id) != nullptr) {
            m_order = std::make_unique<MORV_NETLIST_ORDER>(m_netlist);
            break;
        }
    return *m_order;
}
