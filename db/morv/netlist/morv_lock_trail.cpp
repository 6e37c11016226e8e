#include "morv/netlist/morv_lock_trail.h"

#include <algorithm>

#include "dev/dev_device.h"
#include "hdb/hdb_instance_name.h"
#include "morv/core/algorithm/morv_algorithm_base.h"
#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_env.h"
#include "morv/core/morv_expert.h"
#include "morv/netlist/morv_region_map.h"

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
    m_begun = m_held;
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
            if (m_users.count(reader->get_id()) == 0 || !same_rectangle(reader, rect)) continue;
            remember(reader);
            hold(node, {reader->get_id()});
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

void MORV_LOCK_TRAIL::save(int save_id)
{
    m_saved[save_id] = m_held;
}

// The restore drops the saved holdings next (drop).
void MORV_LOCK_TRAIL::restore(int save_id)
{
    const auto saved = m_saved.find(save_id);
    m_held = saved != m_saved.end() ? std::move(saved->second) : m_begun;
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
    auto it = m_held.carried.find(id);
    if (it != m_held.carried.end()) return it->second;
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

void MORV_LOCK_TRAIL::give_up(uint32_t owner, const std::string& where)
{
    m_api->get_morv_env()->note_locked_region_given_up(owner, owner_name(owner), where);
}

// The logic of a flow point's own steps (a sweep, the legaliser) is said
// by the flow point alone.
std::string MORV_LOCK_TRAIL::where() const
{
    MORV_EXPERT* expert = m_api->get_fsyn_expert();
    if (expert == nullptr) return "physical synthesis";
    std::string text = expert->is_fsyn_running_in_migration_replay_log_mode() ? "change-log replay" : "";
    for (e_fsyn_flow flow : {SYN_EARLY_FSYN_FLOW, FIT_EARLY_FSYN_FLOW, POST_CLUSTERING_FSYN_FLOW,
                             CLUSTER_RETRY_FSYN_FLOW, LATE_FSYN_FLOW, VERY_LATE_FSYN_FLOW})
        if (expert->is_fsyn_running(flow) && *MORV_EXPERT::get_fsyn_flow_name(flow) != '\0')
            text.append(text.empty() ? "" : " at ").append(MORV_EXPERT::get_fsyn_flow_name(flow));
    // Appended piece by piece: GCC 12 at -O3 takes a chain of `+` for
    // overlapping copies and fails the build.
    if (MORV_ALGORITHM_BASE* algorithm = expert->get_current_algorithm())
        text.append(text.empty() ? "" : " ")
            .append(algorithm->get_description())
            .append(" (")
            .append(algorithm->get_short_name())
            .append(")");
    return text.empty() ? "physical synthesis" : text;
}

void MORV_LOCK_TRAIL::hold(CDB_ATOM_NODE* holder, const std::vector<uint32_t>& owners)
{
    const uint32_t id = holder->get_id();
    auto [at, fresh] = m_held.carried.try_emplace(id);
    if (fresh && m_users.count(id) != 0) {
        remember(holder);
        at->second.push_back(id);
    }
    for (uint32_t owner : owners) {
        if (std::find(at->second.begin(), at->second.end(), owner) != at->second.end()) continue;
        at->second.push_back(owner);
        m_held.carriers[owner].push_back(id);
        const auto known = m_owners.find(owner);
        if (known != m_owners.end() && !locked_inside(holder, known->second.rect)) give_up(owner, where());
    }
}

void MORV_LOCK_TRAIL::hold_from(CDB_ATOM_NODE* holder, CDB_ATOM_NODE* from)
{
    if (m_users.count(from->get_id()) != 0) remember(from);
    hold(holder, owners_of(from->get_id()));
}

// A fresh atom holds only what it is found to hold, whatever its making
// copied from the atom it was made beside. It joined last: it is found
// from the back.
void MORV_LOCK_TRAIL::forget_owners(CDB_ATOM_NODE* node)
{
    const auto carried = m_held.carried.find(node->get_id());
    if (carried == m_held.carried.end()) return;
    for (uint32_t owner : carried->second) {
        auto holders = m_held.carriers.find(owner);
        if (holders == m_held.carriers.end()) continue;
        const auto at = std::find(holders->second.rbegin(), holders->second.rend(), node->get_id());
        if (at != holders->second.rend()) holders->second.erase(std::next(at).base());
    }
    m_held.carried.erase(carried);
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

// Not yet counted in the regions: the facade counts it after this.
void MORV_LOCK_TRAIL::note_made(CDB_ATOM_NODE* made, CDB_ATOM_NODE* from)
{
    int rect[4];
    if (made == nullptr || from == nullptr || made == from ||
        !m_api->get_morv_env()->get_node_locked_region(from, &rect[0], &rect[1], &rect[2], &rect[3]))
        return;
    if (!fits(made, from, rect)) m_api->get_morv_env()->set_node_locked_region(made, -1, -1, -1, -1);
    hold_from(made, from);
}

void MORV_LOCK_TRAIL::note_taken(CDB_ATOM_NODE* holder, CDB_ATOM_NODE* from)
{
    hold_from(holder, from);
    m_held.settled.insert(from->get_id());
}

void MORV_LOCK_TRAIL::note_copied(CDB_ATOM_NODE* holder, CDB_ATOM_NODE* from)
{
    if (holder != from && (m_held.carried.count(from->get_id()) != 0 || m_users.count(from->get_id()) != 0))
        hold_from(holder, from);
}

// A node counted in the regions takes the rectangle (null: none).
void MORV_LOCK_TRAIL::relock(CDB_ATOM_NODE* node, const int* rect)
{
    int at[4];
    MORV_ENV* env = m_api->get_morv_env();
    const bool locked = env->get_node_locked_region(node, &at[0], &at[1], &at[2], &at[3]);
    if (rect != nullptr ? locked && std::equal(at, at + 4, rect) : !locked) return;
    if (rect != nullptr) {
        m_api->take_lock(node, rect);
        return;
    }
    m_api->get_fsyn_region_map()->node_deleted(node);
    env->set_node_locked_region(node, -1, -1, -1, -1);
    m_api->get_fsyn_region_map()->node_added(node);
}

void MORV_LOCK_TRAIL::note_retimed(CDB_ATOM_NODE* reg, CDB_ATOM_NODE* across, const std::vector<CDB_ATOM_NODE*>& from,
                                   bool fresh, bool from_goes)
{
    std::vector<CDB_ATOM_NODE*> origins;
    if (across != nullptr && across != reg) origins.push_back(across);
    for (CDB_ATOM_NODE* node : from)
        if (node != nullptr && node != reg) origins.push_back(node);
    int rect[4];
    const bool meets = m_api->meeting_lock(origins, rect);
    if (fresh) {
        forget_owners(reg);
        relock(reg, meets ? rect : nullptr);
    } else if (meets && !is_locked(reg) && !m_api->lies_outside(reg, rect)) {
        relock(reg, rect);
    }
    // Made from the cell as well, it holds the cell's owners too; the cell
    // itself stays as it is.
    for (CDB_ATOM_NODE* origin : origins) {
        hold_from(reg, origin);
        if (from_goes && origin != across) m_held.settled.insert(origin->get_id());
    }
}

bool MORV_LOCK_TRAIL::held_elsewhere(uint32_t owner, uint32_t gone) const
{
    auto alive = [&](uint32_t id) { return id != gone && m_netlist->get_node_by_id(id) != nullptr; };
    if (alive(owner)) return true;
    const auto holders = m_held.carriers.find(owner);
    return holders != m_held.carriers.end() && std::any_of(holders->second.begin(), holders->second.end(), alive);
}

bool MORV_LOCK_TRAIL::kept(uint32_t owner) const
{
    const auto known = m_owners.find(owner);
    CDB_ATOM_NODE* node = m_netlist->get_node_by_id(owner);
    if (known == m_owners.end()) return node != nullptr && is_locked(node);
    const int* rect = known->second.rect;
    bool some = false;
    // False for an atom holding the owner's logic outside its rectangle.
    auto holds_inside = [&](uint32_t id) {
        CDB_ATOM_NODE* holder = m_netlist->get_node_by_id(id);
        if (holder == nullptr) return true;
        const bool placed_inside = m_held.released.count(id) != 0 && !is_locked(holder) && holder->lab_in(rect);
        if (!locked_inside(holder, rect) && !placed_inside) return false;
        some = true;
        return true;
    };
    const auto holders = m_held.carriers.find(owner);
    return holds_inside(owner) &&
           (holders == m_held.carriers.end() ||
            std::all_of(holders->second.begin(), holders->second.end(), holds_inside)) &&
           some;
}

// Released where it lies outside an owner's rectangle, the atom holds the
// owner's logic there.
void MORV_LOCK_TRAIL::released(uint32_t id, const int* rect, const std::string& where)
{
    CDB_ATOM_NODE* node = m_netlist->get_node_by_id(id);
    const auto carried = m_held.carried.find(id);
    if (node == nullptr || carried == m_held.carried.end() || same_rectangle(node, rect)) return;
    m_held.released.insert(id);
    MORV_ENV* env = m_api->get_morv_env();
    for (uint32_t owner : carried->second) {
        if (owner == id) continue;
        env->note_lock_released_for(id, owner, owner_name(owner));
        const auto known = m_owners.find(owner);
        if (known != m_owners.end() && !node->lab_in(known->second.rect)) give_up(owner, where);
    }
}

// The atom now reading at the broken connection's input: a new driver
// there took the gone atom's place; an old one leaves the logic with the
// reader. Null where the reader dropped the input.
CDB_ATOM_NODE* MORV_LOCK_TRAIL::taker_at(const CUT& cut, const std::vector<uint32_t>& owners) const
{
    CDB_ATOM_NODE* reader = m_netlist->get_node_by_id(cut.reader);
    CDB_ATOM_ITERM* input = reader->get_input_term_by_type(cut.port, cut.index);
    if (input == nullptr || input->get_source() == nullptr) return nullptr;
    CDB_ATOM_NODE* driver = input->get_source()->get_my_node();
    if (driver == nullptr) return reader;
    if (driver->get_id() >= m_first_made_id) return driver;
    // The reader reads the logic again where another atom holds it (the
    // original of a copy that went): nothing went into the reader.
    const std::vector<uint32_t> held = owners_of(driver->get_id());
    const bool holds = std::any_of(held.begin(), held.end(), [&](uint32_t owner) {
        return std::find(owners.begin(), owners.end(), owner) != owners.end();
    });
    return holds ? driver : reader;
}

std::vector<CDB_ATOM_NODE*> MORV_LOCK_TRAIL::takers_of(CDB_ATOM_NODE* gone, const std::vector<uint32_t>& owners) const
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
            } else if (CDB_ATOM_NODE* taker = taker_at(cut, owners)) {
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
    // Copying answers the user's keep alone: a kept atom may be copied, an untouchable one may not.
    return !is_locked(taker) &&
           m_api->get_morv_env()->can_modify_atom(static_cast<int>(taker->get_id()), AMM_OP_FITTER_FSYN_DUPLICATE) &&
           fits(taker, gone, rect) && !m_api->lies_outside(taker, rect);
}

// Logic copied into several atoms not locked inside the rectangle leaves
// it: locking them all would crowd it with their other logic.
void MORV_LOCK_TRAIL::settle(CDB_ATOM_NODE* gone)
{
    const uint32_t id = gone->get_id();
    if (m_held.settled.erase(id) != 0) return;
    int rect[4];
    const bool locked = m_api->get_morv_env()->get_node_locked_region(gone, &rect[0], &rect[1], &rect[2], &rect[3]);
    if (!locked && m_held.carried.count(id) == 0) return;
    if (m_users.count(id) != 0) remember(gone);
    const std::vector<uint32_t> owners = owners_of(id);
    const std::vector<CDB_ATOM_NODE*> takers = takers_of(gone, owners);
    if (takers.empty()) {
        for (uint32_t owner : owners)
            if (!held_elsewhere(owner, id)) give_up(owner, where());
        return;
    }
    if (locked) {
        std::vector<CDB_ATOM_NODE*> outside;
        for (CDB_ATOM_NODE* taker : takers)
            if (!locked_inside(taker, rect)) outside.push_back(taker);
        if (outside.size() == 1 && can_take(outside[0], gone, rect)) m_api->take_lock(outside[0], rect);
    }
    for (CDB_ATOM_NODE* taker : takers) hold(taker, owners);
}
