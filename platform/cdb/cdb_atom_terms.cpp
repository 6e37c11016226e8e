/*
 * Allocates terms from per-size free lists and implements input-term connection state, port usages
 * and packed property bits, along with the intrusive fanout lists of output terms. A connection is
 * made by insert_fanout, which first takes the sink off its old driver through unlink and then
 * appends it through link_back. Every link change passes through note_link, which reports to the
 * netlist's journals when it has listeners and marks both nodes edited. Property writes that go
 * through set_prop are noted only when the word actually changes; the delay-chain setters write
 * m_prop directly and call cdb_note_node_change instead.
 */
#include "cdb/cdb_atom_terms.h"

#include <algorithm>
#include <vector>

#include "cdb/cdb_atom_netlist.h"
#include "cdb/cdb_atom_node.h"
#include "msg/msg.h"

#define CDB_CHECK(cond) MSG_ASSERT(cond, "CDB")

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer pooling is off, so freed terms return to the heap where stale use is
// reported.
#define CDB_TERM_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CDB_TERM_POOL 0
#endif
#endif
#ifndef CDB_TERM_POOL
#define CDB_TERM_POOL 1
#endif

namespace {
#if CDB_TERM_POOL
// One free list per block size (terms come in two sizes). Blocks are
// carved from 64 KB chunks that live until the process ends.
struct TERM_POOL
{
    // Zero means the pool is unclaimed; the first request of a new size claims it, and a claimed
    // size never changes.
    size_t size = 0;
    // Freed blocks are chained through their first word.
    void* free_list = nullptr;
    char* chunk = nullptr;
    size_t left = 0;
};
// Only two sizes are pooled; a third distinct size falls back to plain operator new and operator
// delete.
TERM_POOL s_pools[2];
#endif
}  // namespace

void* cdb_term_alloc(size_t bytes)
{
#if CDB_TERM_POOL
    // Rounds up to a multiple of 8, e.g. 60 becomes 64, so alloc and free compute the same size
    // and blocks stay 8-byte aligned.
    bytes = (bytes + 7) & ~size_t(7);
    TERM_POOL* pool = nullptr;
    for (TERM_POOL& p : s_pools)
        if (p.size == bytes || p.size == 0) {
            p.size = bytes;
            pool = &p;
            break;
        }
    // Both pools are claimed by other sizes.
    if (pool == nullptr) return ::operator new(bytes);
    if (pool->free_list) {
        void* r = pool->free_list;
        // Pops the head; the next pointer was stored in the block's first word by cdb_term_free.
        pool->free_list = *static_cast<void**>(r);
        return r;
    }
    // A tail too small for one block is abandoned and a new chunk is started; chunks are never
    // freed.
    if (pool->left < bytes) {
        const size_t chunk_bytes = 65536 - 64;
        pool->chunk = static_cast<char*>(::operator new(chunk_bytes));
        pool->left = chunk_bytes;
    }
    // Bump allocation from the current chunk.
    void* r = pool->chunk;
    pool->chunk += bytes;
    pool->left -= bytes;
    return r;
#else
    return ::operator new(bytes);
#endif
}

void cdb_term_free(void* p, size_t bytes)
{
    if (p == nullptr) return;
#if CDB_TERM_POOL
    // Same rounding as cdb_term_alloc, so the block matches the pool that produced it.
    bytes = (bytes + 7) & ~size_t(7);
    // A pooled block is pushed onto its free list, and its memory stays in the pool.
    for (TERM_POOL& pool : s_pools)
        if (pool.size == bytes) {
            *static_cast<void**>(p) = pool.free_list;
            pool.free_list = p;
            return;
        }
    ::operator delete(p);
#else
    (void)bytes;
    ::operator delete(p);
#endif
}

// ---------------------------------------------------------------- CDB_NET_ITERM

void CDB_NET_ITERM::set_vcc()
{
    disconnect_from_source(CONNECT_VCC);
}

void CDB_NET_ITERM::set_gnd()
{
    disconnect_from_source(CONNECT_GND);
}

void CDB_NET_ITERM::disconnect_from_source(int connect_state)
{
    // unlink already sets ST_UNCONNECTED and notes the link; set_prop then writes the final state,
    // and for UNCONNECTED that word is unchanged, so no second edit is noted.
    if (m_source) m_source->unlink(static_cast<CDB_ATOM_ITERM*>(this));
    switch (connect_state) {
    case CONNECT_GND: set_prop((m_prop & ~P_STATE_MASK) | ST_GND); break;
    case CONNECT_VCC: set_prop((m_prop & ~P_STATE_MASK) | ST_VCC); break;
    default: set_prop((m_prop & ~P_STATE_MASK) | ST_UNCONNECTED); break;
    }
}

// ---------------------------------------------------------------- CDB_ATOM_ITERM

CDB_ATOM_ITERM::CDB_ATOM_ITERM(CDB_ATOM_NODE* node, int port_type)
{
    m_node = node;
    // An out-of-range port type leaves the term with no usage.
    if (port_type >= 0 && port_type < DB_MAX_INPUT_PORT_TYPE) m_usage[0] = static_cast<uint16_t>(port_type);
}

CDB_ATOM_ITERM::~CDB_ATOM_ITERM()
{
    // Leaves the driver's list so it holds no pointer to a destroyed term.
    if (m_source) m_source->unlink(this);
}

void CDB_ATOM_ITERM::insert_fanin(CDB_ATOM_OTERM* oterm)
{
    CDB_CHECK(oterm);
    oterm->insert_fanout(this);
}

bool CDB_ATOM_ITERM::is_used_as(int port_type) const
{
    // Skips empty slots, which are marked 0xffff.
    for (uint16_t u : m_usage)
        if (u != NO_USAGE && u == port_type) return true;
    return false;
}

int CDB_ATOM_ITERM::get_any_usage_as() const
{
    for (uint16_t u : m_usage)
        if (u != NO_USAGE) return u;
    return DB_MAX_INPUT_PORT_TYPE;
}

int CDB_ATOM_ITERM::get_usage_count() const
{
    int n = 0;
    for (uint16_t u : m_usage) n += u != NO_USAGE;
    return n;
}

void CDB_ATOM_ITERM::set_usage_as(int port_type)
{
    CDB_CHECK(port_type >= 0 && port_type < DB_MAX_INPUT_PORT_TYPE);
    // A duplicate usage is ignored and no edit is noted.
    if (is_used_as(port_type)) return;
    for (uint16_t& u : m_usage)
        if (u == NO_USAGE) {
            u = static_cast<uint16_t>(port_type);
            cdb_note_node_edit(m_node);
            return;
        }
    // All MAX_USAGES slots are already taken.
    MSG_INTERNAL_ERROR::report("usage set of the input term is full", "CDB", __FILE__, __LINE__);
}

void CDB_ATOM_ITERM::clear_usage_as(int port_type)
{
    // Keep the remaining usages packed at the front: the first one is the
    // term's primary usage.
    int w = 0;
    // Example: usages {3,5,7,empty}; clearing 5 gives {3,7,empty,empty}.
    uint16_t kept[MAX_USAGES] = {NO_USAGE, NO_USAGE, NO_USAGE, NO_USAGE};
    for (uint16_t u : m_usage)
        if (u != NO_USAGE && u != port_type) kept[w++] = u;
    // When port_type was absent, nothing changed and no edit is noted.
    if (std::equal(kept, kept + MAX_USAGES, m_usage)) return;
    std::copy(kept, kept + MAX_USAGES, m_usage);
    cdb_note_node_edit(m_node);
}

void CDB_ATOM_ITERM::set_port_index(int index)
{
    // Only 16 bits are kept, e.g. 0x12345 is stored as 0x2345.
    set_prop((m_prop & ~P_INDEX_MASK) | ((static_cast<uint32_t>(index) & 0xffffu) << P_INDEX_SHIFT));
}

bool CDB_ATOM_ITERM::is_logical_vcc() const
{
    // Example: tied to GND, inverted, active high; reads_complemented is true, and false XOR true
    // gives a logical VCC.
    return (is_vcc() || is_gnd()) && (is_vcc() ^ reads_complemented());
}

bool CDB_ATOM_ITERM::is_logical_gnd() const
{
    return (is_vcc() || is_gnd()) && !is_logical_vcc();
}

void CDB_ATOM_ITERM::set_logical_vcc()
{
    // A complemented read needs the opposite physical constant.
    reads_complemented() ? set_gnd() : set_vcc();
}

void CDB_ATOM_ITERM::set_logical_gnd()
{
    reads_complemented() ? set_vcc() : set_gnd();
}

int CDB_ATOM_ITERM::get_global() const
{
    int raw = static_cast<int>((m_prop & P_GLOBAL_MASK) >> P_GLOBAL_SHIFT);
    // Sign-extends the 5-bit field: raw 31 gives -1, raw 16 gives -16, raw 15 gives 15.
    return raw >= 16 ? raw - 32 : raw;
}

void CDB_ATOM_ITERM::set_global(int value)
{
    // Stores the low 5 bits, so -1 becomes 31; values outside -16..15 wrap.
    set_prop((m_prop & ~P_GLOBAL_MASK) | ((static_cast<uint32_t>(value) & 0x1fu) << P_GLOBAL_SHIFT));
}

bool CDB_ATOM_ITERM::is_connected_to_delay_chain(int chain) const
{
    return chain == DB_DELAY_CHAIN_INPUT && (m_prop & P_DC_CONNECTED);
}

void CDB_ATOM_ITERM::set_connected_to_delay_chain(int chain, bool on)
{
    if (chain != DB_DELAY_CHAIN_INPUT) return;
    // Writes m_prop directly, bypassing set_prop, and tells the node of a change even when the bit
    // already had that value.
    on ? m_prop |= P_DC_CONNECTED : m_prop &= ~P_DC_CONNECTED;
    cdb_note_node_change(m_node);
}

bool CDB_ATOM_ITERM::use_delay_chain(int chain) const
{
    return chain == DB_DELAY_CHAIN_INPUT && (m_prop & P_DC_USE);
}

int CDB_ATOM_ITERM::get_delay_chain_index(int chain) const
{
    return chain == DB_DELAY_CHAIN_INPUT ? m_delay_chain_index : -1;
}

void CDB_ATOM_ITERM::set_delay_chain_index(int chain, int index)
{
    if (chain != DB_DELAY_CHAIN_INPUT) return;
    // The index is narrowed to 16 bits, and setting it also sets the use bit.
    m_delay_chain_index = static_cast<int16_t>(index);
    m_prop |= P_DC_USE;
    cdb_note_node_change(m_node);
}

void CDB_ATOM_ITERM::set_use_delay_chain(int chain, bool on)
{
    if (chain != DB_DELAY_CHAIN_INPUT) return;
    on ? m_prop |= P_DC_USE : m_prop &= ~P_DC_USE;
    cdb_note_node_change(m_node);
}

bool CDB_ATOM_ITERM::has_user_delay_chain(int chain) const
{
    return chain == DB_DELAY_CHAIN_INPUT && (m_prop & P_DC_USER);
}

void CDB_ATOM_ITERM::set_user_delay_chain(int chain, bool on)
{
    if (chain != DB_DELAY_CHAIN_INPUT) return;
    on ? m_prop |= P_DC_USER : m_prop &= ~P_DC_USER;
    cdb_note_node_change(m_node);
}

void CDB_ATOM_ITERM::reset_delay_chain(int chain)
{
    if (chain != DB_DELAY_CHAIN_INPUT) return;
    m_prop &= ~(P_DC_CONNECTED | P_DC_USE | P_DC_USER);
    // -1 marks the index as unset.
    m_delay_chain_index = -1;
    cdb_note_node_change(m_node);
}

// ---------------------------------------------------------------- CDB_NET_OTERM

CDB_NET_OTERM::fanout_iterator& CDB_NET_OTERM::fanout_iterator::operator++()
{
    // Past the last sink this yields null, which equals end_iterm_fanout().
    m_term = m_term->get_next_fanout();
    return *this;
}

int CDB_NET_OTERM::get_number_of_fanout_nodes() const
{
    // Counts distinct nodes by sorting the node pointers; e.g. sinks on A, A and B give 2, and
    // sinks with no node count together as one.
    std::vector<const CDB_ATOM_NODE*> nodes;
    nodes.reserve(m_fanout_count);
    for (CDB_ATOM_ITERM* t = m_first_fanout; t; t = t->get_next_fanout()) nodes.push_back(t->get_my_node());
    std::sort(nodes.begin(), nodes.end());
    return static_cast<int>(std::unique(nodes.begin(), nodes.end()) - nodes.begin());
}

// A connection made or broken: the driver's netlist keeps it in its
// journals, and both nodes changed.
void CDB_NET_OTERM::note_link(const CDB_ATOM_ITERM* t, uint8_t kind) const
{
    // A driver not yet in a netlist is kept in its sink's.
    CDB_ATOM_NETLIST* netlist = m_node != nullptr ? m_node->get_netlist() : nullptr;
    // A driver outside any netlist reports to its sink's netlist instead.
    if (netlist == nullptr && t->get_my_node() != nullptr) netlist = t->get_my_node()->get_netlist();
    if (netlist != nullptr && netlist->has_link_listeners())
        netlist->note_link(static_cast<const CDB_ATOM_OTERM*>(this), t, static_cast<CDB_EDIT_JOURNAL::LINK_KIND>(kind));
    // Either node may be null, and cdb_note_node_edit ignores that.
    cdb_note_node_edit(m_node);
    cdb_note_node_edit(t->get_my_node());
}

void CDB_NET_OTERM::link_back(CDB_ATOM_ITERM* t)
{
    // Appends at the tail; t must already be off any other list, which insert_fanout ensures.
    t->m_source = static_cast<CDB_ATOM_OTERM*>(this);
    t->m_prev_fanout = m_last_fanout;
    t->m_next_fanout = nullptr;
    if (m_last_fanout) m_last_fanout->m_next_fanout = t;
    else m_first_fanout = t;
    m_last_fanout = t;
    ++m_fanout_count;
    // set_state skips set_prop; the edit is reported through note_link instead.
    t->set_state(CDB_NET_ITERM::ST_DRIVEN);
    note_link(t, CDB_EDIT_JOURNAL::LINKED_LAST);
}

void CDB_NET_OTERM::unlink(CDB_ATOM_ITERM* t)
{
    // t must be a sink of this term.
    CDB_CHECK(t->m_source == static_cast<CDB_ATOM_OTERM*>(this));
    if (t->m_prev_fanout) t->m_prev_fanout->m_next_fanout = t->m_next_fanout;
    else m_first_fanout = t->m_next_fanout;
    if (t->m_next_fanout) t->m_next_fanout->m_prev_fanout = t->m_prev_fanout;
    else m_last_fanout = t->m_prev_fanout;
    // Clears the links so a detached term keeps no stale neighbours.
    t->m_prev_fanout = t->m_next_fanout = nullptr;
    t->m_source = nullptr;
    --m_fanout_count;
    t->set_state(CDB_NET_ITERM::ST_UNCONNECTED);
    note_link(t, CDB_EDIT_JOURNAL::UNLINKED);
}

void CDB_NET_OTERM::insert_fanout(CDB_ATOM_ITERM* iterm)
{
    CDB_CHECK(iterm);
    // A term already driven by this term keeps its place in the list.
    if (iterm->m_source == static_cast<CDB_ATOM_OTERM*>(this)) return;
    // A term tied to a constant has no source; link_back overwrites its state with ST_DRIVEN.
    if (iterm->m_source) iterm->m_source->unlink(iterm);
    link_back(iterm);
}

void CDB_NET_OTERM::remove_fanout(CDB_ATOM_ITERM* iterm)
{
    CDB_CHECK(iterm && iterm->get_source() == static_cast<CDB_ATOM_OTERM*>(this));
    unlink(iterm);
}

// Each unlink removes the head, so the loop ends when the list is empty.
void CDB_NET_OTERM::remove_all_fanouts()
{
    while (m_first_fanout) unlink(m_first_fanout);
}

void CDB_NET_OTERM::adopt_fanouts(CDB_NET_OTERM* old_term, bool at_front)
{
    CDB_CHECK(old_term);
    // Adopting from itself or from an empty term does nothing.
    if (old_term == this || old_term->m_first_fanout == nullptr) return;
    CDB_ATOM_ITERM* first = old_term->m_first_fanout;
    CDB_ATOM_ITERM* last = old_term->m_last_fanout;
    // First pass: journals each sink as unlinked from old_term and repoints its source, leaving
    // the links untouched.
    for (CDB_ATOM_ITERM* t = first; t; t = t->m_next_fanout) {
        old_term->note_link(t, CDB_EDIT_JOURNAL::UNLINKED);
        t->m_source = static_cast<CDB_ATOM_OTERM*>(this);
    }
    // In the journal the moved sinks join one by one: the last first when
    // they go in front, so that they keep their order there.
    if (at_front && m_first_fanout != nullptr) {
        // Journaling LINKED_FIRST from the last sink backward leaves the moved sinks in order at
        // the front; when this term has no sinks, front and back coincide, so LINKED_LAST is used.
        for (CDB_ATOM_ITERM* t = last; t; t = t->m_prev_fanout) note_link(t, CDB_EDIT_JOURNAL::LINKED_FIRST);
    } else {
        for (CDB_ATOM_ITERM* t = first; t; t = t->m_next_fanout) note_link(t, CDB_EDIT_JOURNAL::LINKED_LAST);
    }
    // Splice the whole list in O(length) for the source update, O(1) for the links.
    if (m_first_fanout == nullptr) {
        // This term's list was empty, so it takes old_term's list as is.
        m_first_fanout = first;
        m_last_fanout = last;
    } else if (at_front) {
        last->m_next_fanout = m_first_fanout;
        m_first_fanout->m_prev_fanout = last;
        m_first_fanout = first;
    } else {
        m_last_fanout->m_next_fanout = first;
        first->m_prev_fanout = m_last_fanout;
        m_last_fanout = last;
    }
    // old_term ends empty, and its sinks keep their own nodes.
    m_fanout_count += old_term->m_fanout_count;
    old_term->m_first_fanout = old_term->m_last_fanout = nullptr;
    old_term->m_fanout_count = 0;
}

// ---------------------------------------------------------------- CDB_ATOM_OTERM

CDB_ATOM_OTERM::CDB_ATOM_OTERM(CDB_ATOM_NODE* node, int port_type) : m_usage(static_cast<uint16_t>(port_type))
{
    // port_type is stored without a range check, truncated to 16 bits.
    m_node = node;
}

CDB_ATOM_OTERM::~CDB_ATOM_OTERM()
{
    // Sinks end unconnected and stay on their nodes.
    remove_all_fanouts();
}

CDB_LUTMASK CDB_ATOM_OTERM::get_lutmask() const
{
    // With no node, this returns a default-constructed mask.
    return m_node ? m_node->get_output_lutmask(m_usage) : CDB_LUTMASK();
}

void CDB_ATOM_OTERM::set_lutmask(const CDB_LUTMASK& mask)
{
    // Setting a mask requires a node to keep it.
    CDB_CHECK(m_node);
    m_node->set_output_lutmask(m_usage, mask);
}

#undef CDB_CHECK
#undef CDB_TERM_POOL
