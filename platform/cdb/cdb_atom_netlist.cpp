#include "cdb/cdb_atom_netlist.h"

#include <algorithm>

#include "hdb/hdb_instance_name.h"
#include "msg/msg.h"

#define CDB_CHECK(cond) MSG_ASSERT(cond, "CDB")

CDB_ATOM_NETLIST::CDB_ATOM_NETLIST(int family) : m_family(family) {}

CDB_EDIT_JOURNAL::CDB_EDIT_JOURNAL(CDB_ATOM_NETLIST* netlist, bool keeps_links)
    : m_netlist(netlist), m_keeps_links(keeps_links)
{
    CDB_CHECK(netlist);
    netlist->m_journals.push_back(this);
}

CDB_EDIT_JOURNAL::~CDB_EDIT_JOURNAL()
{
    if (m_netlist == nullptr) return;
    std::vector<CDB_EDIT_JOURNAL*>& journals = m_netlist->m_journals;
    journals.erase(std::find(journals.begin(), journals.end(), this));
}

// A burst of edits (a flow that rewires much of the netlist) would leave
// its room behind for the rest of the compile.
void CDB_EDIT_JOURNAL::clear()
{
    constexpr size_t kept_room = 4096;
    if (m_nodes.capacity() > kept_room) std::vector<uint32_t>().swap(m_nodes);
    else m_nodes.clear();
    m_noted.clear();
    if (m_links.capacity() > kept_room) std::vector<LINK>().swap(m_links);
    else m_links.clear();
    m_overrun = false;
}

// Ids the bits do not reach are recorded each time: a node's id twice is
// allowed, one missing is not. The bits span at most what the netlist's ids
// do, with room to grow, downwards too.
void CDB_EDIT_JOURNAL::note_node(uint32_t id)
{
    if (m_noted.empty()) m_noted_base = id & ~63u;
    else if (id < m_noted_base) lower_noted_base(id);
    const uint64_t word_at = ((uint64_t)id - m_noted_base) / 64;
    const auto may_grow_to = [&] {
        const uint64_t span = (uint64_t)m_netlist->get_max_id() + 1 - m_netlist->get_min_id_bound();
        return m_noted.size() + span / 64 + 1;
    };
    if (id >= m_noted_base && (word_at < m_noted.size() || word_at < may_grow_to())) {
        if (word_at >= m_noted.size()) m_noted.resize(word_at + 1 + m_noted.size() / 2, 0);
        uint64_t& word = m_noted[word_at];
        const uint64_t bit = uint64_t{1} << ((id - m_noted_base) % 64);
        if (word & bit) return;
        word |= bit;
    }
    m_nodes.push_back(id);
}

// A node of a lower id than the first one noted (an older node joining,
// or edited later in a step): the bits reach down to it and as far again
// as they span, so that ids noted in falling order move them seldom, but
// never below the netlist's lowest id.
void CDB_EDIT_JOURNAL::lower_noted_base(uint32_t id)
{
    const uint32_t floor = m_netlist->get_min_id_bound() & ~63u;
    if (id < floor) return;
    const uint32_t reach = std::max<uint32_t>(m_noted_base - (id & ~63u), static_cast<uint32_t>(m_noted.size() * 64));
    const uint32_t base = m_noted_base - floor > reach ? m_noted_base - reach : floor;
    m_noted.insert(m_noted.begin(), (m_noted_base - base) / 64, 0);
    m_noted_base = base;
}

CDB_ATOM_NETLIST::~CDB_ATOM_NETLIST()
{
    // A journal that outlives its netlist stays overrun and records nothing.
    for (CDB_EDIT_JOURNAL* journal : m_journals) {
        journal->m_overrun = true;
        journal->m_netlist = nullptr;
    }
    m_journals.clear();
    if (m_own_nodes) {
        clear();
    } else {
        while (m_head) remove_node(m_head);
    }
    if (m_own_name_mgr) delete m_name_mgr;
}

void CDB_ATOM_NETLIST::add_node(CDB_ATOM_NODE* node)
{
    CDB_CHECK(node && node->m_netlist == nullptr);
    const uint32_t id = node->get_id();
    CDB_CHECK(id != 0);
    // Ids are process-wide: index from the smallest id seen, not from 0.
    if (m_by_id.empty()) {
        m_id_base = id;
    } else if (id < m_id_base) {
        m_by_id.insert(m_by_id.begin(), m_id_base - id, nullptr);
        m_id_base = id;
    }
    const size_t slot = id - m_id_base;
    if (slot >= m_by_id.size()) m_by_id.resize(slot + 1 + m_by_id.size() / 2, nullptr);
    CDB_CHECK(m_by_id[slot] == nullptr);
    m_by_id[slot] = node;
    node->m_netlist = this;
    node->m_prev = m_tail;
    node->m_next = nullptr;
    if (m_tail) m_tail->m_next = node;
    else m_head = node;
    m_tail = node;
    ++m_count;
    if (id > m_max_id) m_max_id = id;
    note_node_edit(id);
}

void CDB_ATOM_NETLIST::remove_node(CDB_ATOM_NODE* node)
{
    CDB_CHECK(node && node->m_netlist == this);
    if (node->m_prev) node->m_prev->m_next = node->m_next;
    else m_head = node->m_next;
    if (node->m_next) node->m_next->m_prev = node->m_prev;
    else m_tail = node->m_prev;
    // The links stay readable: a walk standing on a removed node can still advance.
    node->m_prev = nullptr;
    node->m_netlist = nullptr;
    m_by_id[node->get_id() - m_id_base] = nullptr;
    --m_count;
    note_node_edit(node->get_id());
}

void CDB_ATOM_NETLIST::delete_node(CDB_ATOM_NODE* node)
{
    CDB_CHECK(node && node->m_netlist == this);
    node->disconnect_all();
    remove_node(node);
    delete node;
}

void CDB_ATOM_NETLIST::clear()
{
    note_overrun();
    // Disconnect everything first so that no node's destructor walks into a freed one.
    for (CDB_ATOM_NODE* n = m_head; n; n = n->m_next) n->disconnect_all();
    while (m_head) {
        CDB_ATOM_NODE* n = m_head;
        remove_node(n);
        delete n;
    }
}

CDB_ATOM_NODE* CDB_ATOM_NETLIST::get_node_by_id(uint32_t id) const
{
    if (id < m_id_base || id - m_id_base >= m_by_id.size()) return nullptr;
    return m_by_id[id - m_id_base];
}

uint32_t CDB_ATOM_NETLIST::get_max_id() const
{
    if (m_count == 0) return 0;
    while (m_max_id > m_id_base && get_node_by_id(m_max_id) == nullptr) --m_max_id;
    return m_max_id;
}

void CDB_ATOM_NETLIST::assimilate(CDB_ATOM_NETLIST* other)
{
    CDB_CHECK(other && other != this);
    note_overrun();
    other->note_overrun();
    while (CDB_ATOM_NODE* n = other->m_head) {
        other->remove_node(n);
        add_node(n);
    }
    if (m_family == CDB_FAMILY_NONE) m_family = other->m_family;
}

void CDB_ATOM_NETLIST::set_name_mgr(HDB_NAME_MGR* mgr, bool owned)
{
    // The text takes its root from the manager.
    note_content_change();
    if (m_own_name_mgr && m_name_mgr != mgr) delete m_name_mgr;
    m_name_mgr = mgr;
    m_own_name_mgr = owned;
}

void CDB_ATOM_NETLIST::rebind_created_from(const HDB_NAME_MGR& names)
{
    auto same_in = [&names](const HDB_INSTANCE_NAME* name) -> HDB_INSTANCE_NAME* {
        if (name == nullptr || name->get_name_mgr() == &names) return const_cast<HDB_INSTANCE_NAME*>(name);
        return names.find_name(name->get_short_hpath());
    };
    size_t kept = 0;
    for (const auto& [made, from] : m_created_from) {
        HDB_INSTANCE_NAME* new_made = same_in(made);
        HDB_INSTANCE_NAME* new_from = same_in(from);
        if ((made != nullptr && new_made == nullptr) || (from != nullptr && new_from == nullptr)) continue;
        m_created_from[kept++] = {new_made, new_from};
    }
    m_created_from.resize(kept);
}

HDB_NAME_MGR* CDB_ATOM_NETLIST::get_or_create_name_mgr()
{
    if (m_name_mgr == nullptr) set_name_mgr(new HDB_NAME_MGR("top"), true);
    return m_name_mgr;
}

void CDB_ATOM_NETLIST::add_new_atom_to_created_from_map(HDB_INSTANCE_NAME* new_name, HDB_INSTANCE_NAME* from_name)
{
    m_created_from.emplace_back(new_name, from_name);
}

bool CDB_ATOM_NETLIST::verify() const
{
    size_t n = 0;
    for (CDB_ATOM_NODE* node = m_head; node; node = node->get_next_in_list(), ++n) {
        if (node->get_netlist() != this || get_node_by_id(node->get_id()) != node) return false;
        if (!node->verify_fanin() || !node->verify_fanout()) return false;
        for (auto it = node->begin_iterm(); it != node->end_iterm(); ++it) {
            CDB_ATOM_OTERM* src = (*it)->get_source();
            if (src && (src->get_my_node() == nullptr || src->get_my_node()->get_netlist() != this)) return false;
        }
    }
    return n == m_count;
}

// ---------------------------------------------------------------- LUT-mask cache

CDB_ATOM_LUTMASK_CACHE* CDB_ATOM_LUTMASK_CACHE::s_current = nullptr;

CDB_ATOM_LUTMASK_CACHE::CDB_ATOM_LUTMASK_CACHE(const CDB_ATOM_NETLIST* netlist) : m_previous(s_current)
{
    if (netlist != nullptr)
        for (CDB_ATOM_NODE* node : *netlist) {
            if (node->get_lut_size() == 0) continue;
            for (auto it = node->begin_oterm(); it != node->end_oterm(); ++it) {
                int port = (*it)->get_usage();
                m_masks.emplace_back(key(node->get_id(), port), node->get_output_lutmask(port));
            }
        }
    // The node list mostly runs in id order already. Of two outputs of one
    // type the first one's mask stands, as an insertion into a map keeps it.
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(m_masks.begin(), m_masks.end(), by_key))
        std::stable_sort(m_masks.begin(), m_masks.end(), by_key);
    m_masks.erase(
        std::unique(m_masks.begin(), m_masks.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        m_masks.end());
    s_current = this;
}

const CDB_LUTMASK* CDB_ATOM_LUTMASK_CACHE::find(const CDB_ATOM_NODE* node, int output_port_type) const
{
    const uint64_t wanted = key(node->get_id(), output_port_type);
    auto it = std::lower_bound(m_masks.begin(), m_masks.end(), wanted,
                               [](const auto& entry, uint64_t k) { return entry.first < k; });
    return it != m_masks.end() && it->first == wanted ? &it->second : nullptr;
}

CDB_ATOM_LUTMASK_CACHE::~CDB_ATOM_LUTMASK_CACHE()
{
    // Caches nest like scopes; one deleted out of order leaves the newest live one current.
    if (s_current == this) s_current = m_previous;
}

CDB_ATOM_LUTMASK_CACHE* CDB_ATOM_LUTMASK_CACHE::init_lutmask_cache(const CDB_ATOM_NETLIST* netlist, MEM_SEGMENT*)
{
    return new CDB_ATOM_LUTMASK_CACHE(netlist);
}

CDB_LUTMASK CDB_ATOM_LUTMASK_CACHE::get_lutmask(const CDB_ATOM_NODE* node, int output_port_type) const
{
    if (node == nullptr) return CDB_LUTMASK();
    const CDB_LUTMASK* cached = find(node, output_port_type);
    return cached != nullptr ? *cached : node->get_output_lutmask(output_port_type);
}

bool CDB_ATOM_LUTMASK_CACHE::is_cached(const CDB_ATOM_NODE* node, int output_port_type) const
{
    return node != nullptr && find(node, output_port_type) != nullptr;
}

#undef CDB_CHECK
