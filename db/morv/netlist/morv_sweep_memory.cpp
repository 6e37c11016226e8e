/*
 * Records which atoms have been edited since each sweep step last ended, so a step can revisit
 * only those atoms in netlist order instead of walking the whole list. enter binds a journal to
 * the netlist and forgets every step's end when the netlist or context changes. drain moves
 * journaled ids onto one shared log, and each ended step reads from its own offset in that log.
 * MORV_NETLIST_ORDER ranks atoms by list position, and MORV_SWEEP_WALK hands them out by rank,
 * accepting additions only ahead of the atom it currently stands on.
 */
#include "morv/netlist/morv_sweep_memory.h"

#include <algorithm>

#include "cdb/cdb_atom_netlist.h"

#include "morv/core/morv_assert.h"

// ---------------------------------------------------------------- the order

MORV_NETLIST_ORDER::MORV_NETLIST_ORDER(const CDB_ATOM_NETLIST* netlist) : m_netlist(netlist)
{
    MORV_ASSERT(netlist);
    m_base = netlist->get_min_id_bound();
    // Ranks are indexed by id minus the smallest id; ids the walk did not meet keep -1, and an
    // empty netlist leaves no slots at all.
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
    // Each ranked id has a rank no other id shares, so repeats of an id end up adjacent and unique
    // drops them.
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
    // A min-heap pops the lowest rank first. m_current advances even past deleted atoms, which are
    // skipped, so later adds at or behind that rank are refused.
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
    // m_current starts at -1, so unranked ids (rank -1) are never queued. m_queued keeps any id to
    // one visit per walk.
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
    // A new netlist, or a journal bound elsewhere, gets a fresh journal, and every step's end is
    // forgotten.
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
    // Journaled ids are kept only when some step has ended; otherwise no step reads them.
    if (std::find(std::begin(m_ended), std::end(m_ended), true) != std::end(m_ended))
        m_log.insert(m_log.end(), ids.begin(), ids.end());
    m_journal->clear();
    // A step that does not run for a while would hold every edit of the
    // flows in between: past the size of the netlist it is due for a whole
    // walk anyway.
    const size_t nodes = m_netlist->get_node_count();
    for (int step = 0; step < STEP_COUNT; ++step)
        if (m_ended[step] && m_log.size() - m_from[step] > nodes) m_ended[step] = false;
    trim_log();
}

void MORV_SWEEP_MEMORY::trim_log()
{
    size_t from = m_log.size();
    for (int step = 0; step < STEP_COUNT; ++step)
        if (m_ended[step]) from = std::min(from, m_from[step]);
    if (from == m_log.size()) {
        if (m_log.capacity() > 4096) std::vector<uint32_t>().swap(m_log);
        m_log.clear();
    } else if (from > 0 && 2 * from >= m_log.size()) {
        m_log.erase(m_log.begin(), m_log.begin() + (std::ptrdiff_t)from);
        if (m_log.capacity() > 4096 && m_log.capacity() > 4 * m_log.size()) m_log.shrink_to_fit();
    } else {
        return;
    }
    for (int step = 0; step < STEP_COUNT; ++step) m_from[step] = m_ended[step] ? m_from[step] - from : 0;
}

bool MORV_SWEEP_MEMORY::edited_since_end(STEP step, std::vector<uint32_t>* ids)
{
    drain();
    if (!m_ended[step]) return false;
    // Draining first picks up edits journaled since the last call. Example: on a netlist of 1000
    // nodes, 600 distinct ids return false, though the ids are still filled in.
    ids->assign(m_log.begin() + (std::ptrdiff_t)m_from[step], m_log.end());
    std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    // Past half the netlist a walk of the whole list costs no more.
    return ids->size() <= m_netlist->get_node_count() / 2;
}

void MORV_SWEEP_MEMORY::end(STEP step)
{
    drain();
    // A step only counts as ended once enter has made a journal.
    m_ended[step] = m_journal != nullptr;
    m_from[step] = m_log.size();
    trim_log();
}

void MORV_SWEEP_MEMORY::abandon(STEP step)
{
    m_ended[step] = false;
    trim_log();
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
