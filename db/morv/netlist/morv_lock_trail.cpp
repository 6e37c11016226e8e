#include "morv/netlist/morv_lock_trail.h"

#include <algorithm>

#include "dev/dev_device.h"
#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_env.h"
#include "hdb/hdb_instance_name.h"

MORV_LOCK_TRAIL::MORV_LOCK_TRAIL(MORV_API* api, CDB_ATOM_NETLIST* netlist)
    : m_api(api), m_netlist(netlist), m_first_made_id(netlist->get_max_id() + 1)
{
    MORV_ASSERT(api && netlist);
    MORV_ASSERT(netlist->get_unlink_watcher() == nullptr);
    netlist->set_unlink_watcher(this);
    MORV_ENV* env = api->get_morv_env();
    std::vector<CDB_ATOM_NODE*> made;
    for (CDB_ATOM_NODE* node : *netlist) {
        if (!is_locked(node)) continue;
        if (env->is_user_locked(node->get_id())) m_users.insert(node->get_id());
        else made.push_back(node);
    }
    for (CDB_ATOM_NODE* node : made) note_made_before(node);
}

// An atom the host made before the trail began (on MRL the legaliser's
// halves of a LUT it split, which the split LUT reads) carries the locks of
// the user's atoms of its rectangle that read it.
void MORV_LOCK_TRAIL::note_made_before(CDB_ATOM_NODE* node)
{
    int rect[4];
    m_api->get_morv_env()->get_node_locked_region(node, &rect[0], &rect[1], &rect[2], &rect[3]);
    for (auto ot = node->begin_oterm(); ot != node->end_oterm(); ++ot)
        for (auto fanout = (*ot)->begin_iterm_fanout(); fanout != (*ot)->end_iterm_fanout(); ++fanout) {
            CDB_ATOM_NODE* reader = (*fanout)->get_my_node();
            if (m_users.count(reader->get_id()) != 0 && same_rectangle(reader, rect)) join(node, reader);
        }
}

MORV_LOCK_TRAIL::~MORV_LOCK_TRAIL()
{
    if (m_netlist->get_unlink_watcher() == this) m_netlist->set_unlink_watcher(nullptr);
}

bool MORV_LOCK_TRAIL::netlist_has_locks(MORV_API* api, CDB_ATOM_NETLIST* netlist)
{
    MORV_ENV* env = api->get_morv_env();
    int at[4];
    for (CDB_ATOM_NODE* node : *netlist)
        if (env->get_node_locked_region(node, &at[0], &at[1], &at[2], &at[3])) return true;
    return false;
}

bool MORV_LOCK_TRAIL::is_locked(const CDB_ATOM_NODE* node) const
{
    int at[4];
    return m_api->get_morv_env()->get_node_locked_region(const_cast<CDB_ATOM_NODE*>(node), &at[0], &at[1], &at[2],
                                                         &at[3]);
}

bool MORV_LOCK_TRAIL::same_rectangle(CDB_ATOM_NODE* node, const int* rect) const
{
    int at[4];
    return node != nullptr && m_api->get_morv_env()->get_node_locked_region(node, &at[0], &at[1], &at[2], &at[3]) &&
           std::equal(at, at + 4, rect);
}

// A rectangle inside the owner's holds the owner's logic where the user
// asked (a cell the user locked that took a retimed register).
bool MORV_LOCK_TRAIL::locked_inside(CDB_ATOM_NODE* node, const int* rect) const
{
    int at[4];
    return node != nullptr && m_api->get_morv_env()->get_node_locked_region(node, &at[0], &at[1], &at[2], &at[3]) &&
           at[0] >= rect[0] && at[1] >= rect[1] && at[2] <= rect[2] && at[3] <= rect[3];
}

void MORV_LOCK_TRAIL::unlinked(const CDB_ATOM_OTERM* driver, const CDB_ATOM_ITERM* sink)
{
    const CDB_ATOM_NODE* from = driver->get_my_node();
    const CDB_ATOM_NODE* to = sink->get_my_node();
    if (from == nullptr || to == nullptr || from == to) return;
    m_cuts[from->get_id()].push_back(CUT{to->get_id(), static_cast<uint16_t>(sink->get_any_usage_as()),
                                         static_cast<uint16_t>(sink->get_port_index())});
}

void MORV_LOCK_TRAIL::forget_connections()
{
    m_cuts.clear();
    m_cuts.rehash(0);
}

std::string MORV_LOCK_TRAIL::name_of(const CDB_ATOM_NODE* node)
{
    const HDB_INSTANCE_NAME* name = node->get_instance_name();
    return name != nullptr ? name->get_short_hpath() : std::string();
}

// What physical synthesis made carries the locks of the user's atoms it
// came from, and only those: its own name is one the user never wrote.
std::vector<uint32_t> MORV_LOCK_TRAIL::owners_of(uint32_t id) const
{
    auto it = m_carried.find(id);
    if (it != m_carried.end()) return it->second;
    if (m_users.count(id) != 0) return {id};
    return {};
}

const std::string& MORV_LOCK_TRAIL::owner_name(uint32_t owner) const
{
    static const std::string none;
    auto it = m_owners.find(owner);
    return it == m_owners.end() ? none : it->second.name;
}

// The name and rectangle of an atom the user locked outlive it.
void MORV_LOCK_TRAIL::remember(CDB_ATOM_NODE* owner)
{
    OWNER known{name_of(owner), {-1, -1, -1, -1}};
    if (m_owners.count(owner->get_id()) != 0 ||
        !m_api->get_morv_env()->get_node_locked_region(owner, &known.rect[0], &known.rect[1], &known.rect[2],
                                                       &known.rect[3]))
        return;
    m_owners.emplace(owner->get_id(), std::move(known));
}

// carrier carries the locks of from's owners as well: made from it, or
// taking its logic. One the user locked keeps carrying its own lock.
void MORV_LOCK_TRAIL::join(CDB_ATOM_NODE* carrier, CDB_ATOM_NODE* from)
{
    const uint32_t id = carrier->get_id();
    for (CDB_ATOM_NODE* atom : {carrier, from})
        if (m_users.count(atom->get_id()) != 0) remember(atom);
    std::vector<uint32_t> owners = owners_of(from->get_id());
    auto [at, fresh] = m_carried.try_emplace(id);
    if (fresh && m_users.count(id) != 0) at->second.push_back(id);
    for (uint32_t owner : owners) {
        if (std::find(at->second.begin(), at->second.end(), owner) != at->second.end()) continue;
        at->second.push_back(owner);
        m_carriers[owner].push_back(id);
    }
}

// The atom can sit where from was locked: it is of from's kind, or a
// memory or multiplier block made from locked logic whose kind of block the
// rectangle has a site of.
bool MORV_LOCK_TRAIL::fits(CDB_ATOM_NODE* atom, CDB_ATOM_NODE* from, const int* rect) const
{
    if (m_api->is_lcell_or_ff(from) ? m_api->is_lcell_or_ff(atom) : atom->get_atom_type() == from->get_atom_type())
        return true;
    const int block = atom->is_ram() ? DEV_BLOCK_RAM : atom->is_mac_mult() || atom->is_mac_out() ? DEV_BLOCK_DSP : -1;
    MORV_ENV* env = m_api->get_morv_env();
    const int x_last = std::min(rect[2], env->get_grid_nx() - 1), y_last = std::min(rect[3], env->get_grid_ny() - 1);
    for (int x = std::max(rect[0], 0); block >= 0 && x <= x_last; ++x)
        for (int y = std::max(rect[1], 0); y <= y_last; ++y)
            if (env->get_block_type(x, y, 0) == block) return true;
    return false;
}

void MORV_LOCK_TRAIL::note_made(CDB_ATOM_NODE* made, CDB_ATOM_NODE* from)
{
    int rect[4];
    if (made == nullptr || from == nullptr || made == from ||
        !m_api->get_morv_env()->get_node_locked_region(from, &rect[0], &rect[1], &rect[2], &rect[3]))
        return;
    if (!fits(made, from, rect)) {
        m_api->get_morv_env()->set_node_locked_region(made, -1, -1, -1, -1);
        return;
    }
    join(made, from);
}

void MORV_LOCK_TRAIL::note_shared(CDB_ATOM_NODE* carrier, CDB_ATOM_NODE* from)
{
    join(carrier, from);
}

void MORV_LOCK_TRAIL::note_holds(CDB_ATOM_NODE* carrier, CDB_ATOM_NODE* from)
{
    int rect[4];
    if (carrier == nullptr || from == nullptr || carrier == from ||
        !m_api->get_morv_env()->get_node_locked_region(from, &rect[0], &rect[1], &rect[2], &rect[3]) ||
        !locked_inside(carrier, rect))
        return;
    join(carrier, from);
}

// Another atom still carries the owner's rectangle: the lock did not go
// with this one (a copy, a register retiming made from it, an atom of the
// same rectangle that took its logic).
bool MORV_LOCK_TRAIL::lives_on(uint32_t owner, uint32_t gone) const
{
    auto known = m_owners.find(owner);
    if (known == m_owners.end()) return false;
    auto carries = [&](uint32_t id) {
        return id != gone && locked_inside(m_netlist->get_node_by_id(id), known->second.rect);
    };
    if (carries(owner)) return true;
    auto it = m_carriers.find(owner);
    return it != m_carriers.end() && std::any_of(it->second.begin(), it->second.end(), carries);
}

bool MORV_LOCK_TRAIL::carried_on(uint32_t owner) const
{
    return lives_on(owner, m_netlist->get_max_id() + 1);
}

void MORV_LOCK_TRAIL::give_up(CDB_ATOM_NODE* node, bool leaves)
{
    if (!is_locked(node)) return;
    const std::vector<uint32_t> owners = owners_of(node->get_id());
    if (std::find(owners.begin(), owners.end(), node->get_id()) != owners.end()) remember(node);
    for (uint32_t owner : owners)
        if ((leaves && owner == node->get_id()) || !lives_on(owner, node->get_id()))
            m_api->get_morv_env()->note_locked_region_given_up(owner, owner_name(owner));
}

void MORV_LOCK_TRAIL::released(uint32_t id, const int* rect)
{
    auto carried = m_carried.find(id);
    if (carried == m_carried.end() || same_rectangle(m_netlist->get_node_by_id(id), rect)) return;
    MORV_ENV* env = m_api->get_morv_env();
    for (uint32_t owner : carried->second) {
        if (owner == id) continue;
        env->note_lock_released_for(id, owner, owner_name(owner));
        if (!lives_on(owner, id)) env->note_locked_region_given_up(owner, owner_name(owner));
    }
}

// The atom now reading at the broken connection's input: a new driver
// there took the gone atom's place; an old one leaves the logic with the
// reader. Null where the reader dropped the input.
CDB_ATOM_NODE* MORV_LOCK_TRAIL::taker_at(const CUT& cut) const
{
    CDB_ATOM_NODE* reader = m_netlist->get_node_by_id(cut.reader);
    CDB_ATOM_ITERM* input = reader->get_input_term_by_type(cut.port, cut.index);
    if (input == nullptr || input->get_source() == nullptr) return nullptr;
    CDB_ATOM_NODE* driver = input->get_source()->get_my_node();
    return driver != nullptr && driver->get_id() >= m_first_made_id ? driver : reader;
}

std::vector<CDB_ATOM_NODE*> MORV_LOCK_TRAIL::takers_of(CDB_ATOM_NODE* gone) const
{
    std::vector<CDB_ATOM_NODE*> takers;
    for (auto ot = gone->begin_oterm(); ot != gone->end_oterm(); ++ot)
        for (auto fanout = (*ot)->begin_iterm_fanout(); fanout != (*ot)->end_iterm_fanout(); ++fanout)
            takers.push_back((*fanout)->get_my_node());
    std::vector<uint32_t> walk{gone->get_id()};
    std::unordered_set<uint32_t> seen{gone->get_id()};
    while (!walk.empty()) {
        auto it = m_cuts.find(walk.back());
        walk.pop_back();
        if (it == m_cuts.end()) continue;
        for (const CUT& cut : it->second) {
            if (m_netlist->get_node_by_id(cut.reader) == nullptr) {
                if (seen.insert(cut.reader).second) walk.push_back(cut.reader);
            } else if (CDB_ATOM_NODE* taker = taker_at(cut)) {
                takers.push_back(taker);
            }
        }
    }
    std::sort(takers.begin(), takers.end(),
              [](const CDB_ATOM_NODE* a, const CDB_ATOM_NODE* b) { return a->get_id() < b->get_id(); });
    takers.erase(std::unique(takers.begin(), takers.end()), takers.end());
    takers.erase(std::remove(takers.begin(), takers.end(), gone), takers.end());
    return takers;
}

// An atom the user keeps as it is takes no lock; one locked elsewhere
// keeps its own; after placement the atom stays where it lies.
bool MORV_LOCK_TRAIL::can_take(CDB_ATOM_NODE* taker, CDB_ATOM_NODE* gone, const int* rect) const
{
    if (same_rectangle(taker, rect)) return true;
    // Copying answers the user's keep alone: a kept atom may be copied, an untouchable one may not.
    if (is_locked(taker) ||
        !m_api->get_morv_env()->can_modify_atom(static_cast<int>(taker->get_id()), AMM_OP_FITTER_FSYN_DUPLICATE))
        return false;
    return fits(taker, gone, rect) && !m_api->lies_outside(taker, rect);
}

void MORV_LOCK_TRAIL::settle(CDB_ATOM_NODE* gone)
{
    int rect[4];
    if (!m_api->get_morv_env()->get_node_locked_region(gone, &rect[0], &rect[1], &rect[2], &rect[3])) return;
    // An atom carrying no lock the trail knows of still hands its rectangle on.
    const std::vector<uint32_t> owners = owners_of(gone->get_id());
    if (!owners.empty() &&
        std::all_of(owners.begin(), owners.end(), [&](uint32_t o) { return lives_on(o, gone->get_id()); }))
        return;
    std::vector<CDB_ATOM_NODE*> takers = takers_of(gone);
    const bool reached = !takers.empty();
    // Those of the rectangle already carry the lock on, unless it leaves.
    std::vector<CDB_ATOM_NODE*> sharing;
    takers.erase(std::remove_if(takers.begin(), takers.end(),
                                [&](CDB_ATOM_NODE* taker) {
                                    if (!same_rectangle(taker, rect)) return false;
                                    sharing.push_back(taker);
                                    return true;
                                }),
                 takers.end());
    // Logic copied into several atoms not locked with it leaves the
    // rectangle: locking them all would crowd it with their other logic.
    if (!reached || takers.size() > 1 || (takers.size() == 1 && !can_take(takers[0], gone, rect))) {
        give_up(gone, !takers.empty());
        return;
    }
    for (CDB_ATOM_NODE* carrier : sharing) note_shared(carrier, gone);
    if (takers.size() == 1) {
        m_api->take_lock(takers[0], rect);
        note_made(takers[0], gone);
    }
}
