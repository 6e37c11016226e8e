#include "host_fitter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "cdb/cdb_atom_netlist.h"
#include "cut/cut_block_util.h"
#include "hdb/hdb_instance_name.h"
#include "msg/msg.h"
#include "dev/dev_device.h"
#include "host_cluster.h"
#include "host_env.h"
#include "host_grid.h"
#include "host_placer.h"
#include "host_region_room.h"
#include "morv/core/morv_expert_interface.h"
#include "msg/msg.h"
#include "rdb/rdb.h"
#include "tdb/tdb_netlist.h"
#include "tdc/tdc_accessories.h"

namespace morv_host {

namespace {

bool is_clock_sink(const CDB_ATOM_ITERM* t)
{
    return t->is_used_as(DB_CLOCK);
}

// Logic elements are numbered within the LAB by kind, so that a LUT and the
// register packed after it share a number.
struct LE_NUMBERING
{
    int combs = 0, regs = 0;
    int next(const CDB_ATOM_NODE* n) { return host_pack_kind(n) == PACK_KIND::REG ? regs++ : combs++; }
};

using LOCK = HOST_LOCK;

LOCK lock_of(const CDB_ATOM_NODE* n)
{
    const CDB_ATOM_ASSIGNMENTS& a = n->get_assignments();
    if (a.locked_x1 < 0) return LOCK();
    return LOCK{a.locked_x1, a.locked_y1, a.locked_x2, a.locked_y2};
}

LOCK intersection(const LOCK& a, const LOCK& b)
{
    if (!a.is_locked()) return b;
    if (!b.is_locked()) return a;
    const LOCK both{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
    return both.x1 <= both.x2 && both.y1 <= both.y2 ? both : LOCK();
}

// The rectangle of the atoms of a cluster that are locked: the packer puts
// atoms of rectangles that meet over a LAB site, alone or with free atoms,
// into a LAB, which lies where they all do.
LOCK lock_of_members(const std::vector<CDB_ATOM_NODE*>& members)
{
    LOCK lock;
    for (const CDB_ATOM_NODE* n : members) lock = intersection(lock, lock_of(n));
    return lock;
}

PACK_RECT rect_of(const LOCK& lock)
{
    return {lock.x1, lock.y1, lock.x2, lock.y2};
}

// A block sits in one place. A cluster of RAM or DSP blocks becomes one
// cluster per rectangle (and one of the free ones). A LAB's locked atoms
// stay together where their rectangles meet over a LAB site, which the
// packer keeps so for the user's atoms. What physical synthesis made from
// locked atoms, which packing took as free, stays with the user's atoms
// where its rectangle holds all the place theirs leave them, so that it
// does not pin them to less, and goes apart otherwise, one cluster per set
// of rectangles that meet. The free atoms stay with the user's, filling
// the room they leave.
void split_by_lock(const std::vector<CDB_ATOM_NODE*>& members, const HOST_ENV& env, const PACK_LAB_SITES& labs,
                   std::vector<std::vector<uint32_t>>& clusters)
{
    const bool lab = host_pack_kind(members.front()) != PACK_KIND::SOLO;
    std::vector<LOCK> where(1);  // per group: where its atoms may all go
    std::vector<char> users_group(1, 0);
    std::vector<size_t> group_of(members.size(), 0);
    auto join = [&](size_t i, const LOCK& own, bool users) {
        for (size_t g = 0; g < where.size(); ++g) {
            if (!lab) {
                if (where[g] == own) return void(group_of[i] = g);
                continue;
            }
            if (!where[g].is_locked()) {
                where[g] = own;
                users_group[g] = users;
                return void(group_of[i] = g);
            }
            const PACK_RECT both = rect_of(where[g]).meet(rect_of(own));
            const bool narrows =
                !(both.x1 == where[g].x1 && both.y1 == where[g].y1 && both.x2 == where[g].x2 && both.y2 == where[g].y2);
            if (labs.holds_lab(both) && (users || !users_group[g] || !narrows)) {
                where[g] = LOCK{both.x1, both.y1, both.x2, both.y2};
                return void(group_of[i] = g);
            }
        }
        group_of[i] = where.size();
        where.push_back(own);
        users_group.push_back(users);
    };
    // The user's atoms first, so that what was made joins them where it can.
    for (const bool users : {true, false})
        for (size_t i = 0; i < members.size(); ++i) {
            const LOCK own = lock_of(members[i]);
            if (!lab ? users : own.is_locked() && env.is_user_locked(members[i]->get_id()) == users)
                join(i, own, users);
        }
    std::vector<std::vector<uint32_t>> groups(where.size());
    for (size_t i = 0; i < members.size(); ++i) groups[group_of[i]].push_back(members[i]->get_id());
    for (auto& group : groups)
        if (!group.empty()) clusters.push_back(std::move(group));
}

// Atom id -> index (a cell, a block), over the id range of one netlist; -1
// for atoms without one.
class ATOM_INDEX
{
public:
    explicit ATOM_INDEX(const CDB_ATOM_NETLIST& netlist)
    {
        uint32_t lo = UINT32_MAX, hi = 0;
        for (const CDB_ATOM_NODE* n : netlist) {
            lo = std::min(lo, n->get_id());
            hi = std::max(hi, n->get_id());
        }
        m_base = lo;
        if (lo <= hi) m_block.assign(static_cast<size_t>(hi - lo) + 1, -1);
    }
    void set(uint32_t id, int block) { m_block[id - m_base] = block; }
    int operator[](uint32_t id) const
    {
        return id >= m_base && id - m_base < m_block.size() ? m_block[id - m_base] : -1;
    }

private:
    uint32_t m_base = 0;
    std::vector<int> m_block;
};

// The timing edges that stand for each connection, found once: the anneal
// only re-times, so they stay valid while it runs.
class CONN_EDGES
{
public:
    // Room for this many connections (most stand for one edge each).
    void reserve(size_t connections)
    {
        m_start.reserve(connections + 1);
        m_edges.reserve(connections);
    }
    void add(TDB_NETLIST* tdb, const CDB_ATOM_ITERM* t)
    {
        if (tdb != nullptr)
            for (int id : tdb->get_atom_nodes(static_cast<int>(t->get_my_node()->get_id())))
                for (TDB_EDGE* e : tdb->find_node(id)->fanin())
                    if (e->get_iterm() == t) m_edges.push_back(e);
        m_start.push_back(static_cast<int>(m_edges.size()));
    }
    // Criticality (1 - slack ratio) of connection c: its worst edge.
    float criticality(size_t c) const
    {
        float crit = 0.0f;
        for (int k = m_start[c]; k < m_start[c + 1]; ++k) crit = std::max(crit, 1.0f - m_edges[k]->get_slack_ratio());
        return crit;
    }

private:
    std::vector<int> m_start{0};
    std::vector<TDB_EDGE*> m_edges;
};

// The placement problem of a clustered netlist: blocks are the clusters
// that still hold atoms, then one per I/O atom.
struct BLOCKS
{
    PLACE_PROBLEM problem;
    std::vector<std::vector<CDB_ATOM_NODE*>> members;
    std::vector<int> site_class;  // per block, before locked blocks get classes of their own
    std::vector<LOCK> lock;       // per block
    CONN_EDGES conn_edges;
    int labs = 0;
};

void make_blocks(HOST_ENV& env, const HOST_CLUSTERING& clustering, BLOCKS& out, ATOM_INDEX& block_of)
{
    PLACE_PROBLEM& p = out.problem;
    for (const auto& ids : clustering.clusters) {
        std::vector<CDB_ATOM_NODE*> alive;
        alive.reserve(ids.size());
        for (uint32_t id : ids)
            if (CDB_ATOM_NODE* n = env.get_node(static_cast<int>(id)); n && host_pack_kind(n) != PACK_KIND::IO)
                alive.push_back(n);
        if (alive.empty()) continue;
        const int b = static_cast<int>(out.members.size());
        for (CDB_ATOM_NODE* n : alive) block_of.set(n->get_id(), b);
        p.block_class.push_back(host_site_class_of(alive.front()));
        out.lock.push_back(lock_of_members(alive));
        out.members.push_back(std::move(alive));
    }
    out.labs = static_cast<int>(out.members.size());
    size_t ios = 0;
    for (CDB_ATOM_NODE* n : *env.design().netlist()) ios += host_pack_kind(n) == PACK_KIND::IO ? 1 : 0;
    out.members.reserve(out.members.size() + ios);
    for (CDB_ATOM_NODE* n : *env.design().netlist()) {
        if (host_pack_kind(n) != PACK_KIND::IO) continue;
        block_of.set(n->get_id(), static_cast<int>(out.members.size()));
        p.block_class.push_back(HOST_SITE_IO);
        out.lock.push_back(lock_of(n));
        out.members.push_back({n});
    }
    out.site_class = p.block_class;
}

std::string region_text(const LOCK& lock)
{
    return "the locked region (" + std::to_string(lock.x1) + ", " + std::to_string(lock.y1) + ") - (" +
           std::to_string(lock.x2) + ", " + std::to_string(lock.y2) + ")";
}

// "FILE:LINE: " (or "--set locked_region: ") of the settings line that
// locked the first atom to the rectangle, as the settings' own errors begin.
std::string region_origin(const HOST_ENV& env, const LOCK& lock)
{
    const std::string where = env.locked_region_origin(lock.x1, lock.y1, lock.x2, lock.y2);
    return where.empty() ? where : where + ": ";
}

bool made_by_physical_synthesis(const HOST_ENV& env, const std::vector<CDB_ATOM_NODE*>& members)
{
    return std::none_of(members.begin(), members.end(),
                        [&env](const CDB_ATOM_NODE* n) { return env.is_user_locked(n->get_id()); });
}

// The locked regions of the blocks, in the order of their first block,
// with the blocks of each.
struct BLOCK_REGIONS
{
    std::vector<HOST_REGION> regions;
    std::vector<std::vector<size_t>> blocks;
};

BLOCK_REGIONS regions_of_blocks(const BLOCKS& blocks)
{
    BLOCK_REGIONS out;
    std::map<HOST_REGION, size_t> index;
    for (size_t b = 0; b < blocks.lock.size(); ++b) {
        if (!blocks.lock[b].is_locked()) continue;
        const HOST_REGION region{blocks.site_class[b], blocks.lock[b]};
        const auto [at, added] = index.emplace(region, out.regions.size());
        if (added) {
            out.regions.push_back(region);
            out.blocks.emplace_back();
        }
        out.blocks[at->second].push_back(b);
    }
    return out;
}

// What physical synthesis makes from locked atoms carries their lock. Where
// the rectangle has no room for those blocks as well (a RAM made from a
// LAB's logic, or sites a rectangle over it needs), they give the lock up,
// latest first, and are placed outside it: the user asked for the atoms of
// the design, whose locks still hold or fail the compile as before. So the
// blocks of the user's atoms claim the shared sites first.
void release_locks_without_room(HOST_ENV& env, BLOCKS& blocks)
{
    const BLOCK_REGIONS locked = regions_of_blocks(blocks);
    std::vector<int> users(locked.regions.size(), 0), all(locked.regions.size(), 0);
    for (size_t k = 0; k < locked.regions.size(); ++k) {
        all[k] = static_cast<int>(locked.blocks[k].size());
        for (size_t b : locked.blocks[k]) users[k] += made_by_physical_synthesis(env, blocks.members[b]) ? 0 : 1;
    }
    HOST_REGION_ROOM room(blocks.problem.sites, locked.regions);
    room.claim(users);
    room.claim(all);
    for (size_t k = 0; k < locked.regions.size(); ++k) {
        int excess = all[k] - room.slots(k);
        for (auto b = locked.blocks[k].rbegin(); b != locked.blocks[k].rend() && excess > 0; ++b) {
            if (!made_by_physical_synthesis(env, blocks.members[*b])) continue;
            blocks.lock[*b] = LOCK();
            for (CDB_ATOM_NODE* n : blocks.members[*b]) env.release_lock(n);
            --excess;
        }
    }
}

// An atom the user locked to the region, for its message: what physical
// synthesis made goes by a name the user never gave.
const CDB_ATOM_NODE* users_atom_of(const HOST_ENV& env, const BLOCKS& blocks, const std::vector<size_t>& members)
{
    for (size_t b : members)
        for (const CDB_ATOM_NODE* n : blocks.members[b])
            if (env.is_user_locked(n->get_id())) return n;
    return blocks.members[members.front()].front();
}

// A region is named by the line that locked the user's atom it names (its
// rectangle's, or the one its rectangle meets others in, which no line
// gives), so that the line and the atom agree; an atom no line locked, by
// the first line of the rectangle.
std::string short_region_text(const HOST_ENV& env, const BLOCKS& blocks, const BLOCK_REGIONS& locked,
                              const HOST_REGION_ROOM& room, size_t k)
{
    const LOCK& lock = locked.regions[k].lock;
    const CDB_ATOM_NODE* atom = users_atom_of(env, blocks, locked.blocks[k]);
    const int needed = static_cast<int>(locked.blocks[k].size());
    const int others = room.held(k) - room.slots(k);
    const LOCK own = lock_of(atom);
    const bool meeting = own.is_locked() && !(own == lock) && region_origin(env, lock).empty();
    const std::string line = own == lock || meeting ? env.lock_line(atom->get_id()) : std::string();
    const std::string origin = !line.empty() ? line + ": " : region_origin(env, meeting ? own : lock);
    const std::string where = meeting ? origin + region_text(own) + " meets others in (" + std::to_string(lock.x1) +
                                            ", " + std::to_string(lock.y1) + ") - (" + std::to_string(lock.x2) + ", " +
                                            std::to_string(lock.y2) + "), which"
                                      : origin + region_text(lock);
    const std::string name = atom->get_instance_name() != nullptr ? atom->get_instance_name()->get_short_hpath()
                                                                  : std::to_string(atom->get_id());
    return where + " has room for " + std::to_string(room.slots(k)) + " of the " + std::to_string(needed) +
           " blocks locked " + (meeting ? "there" : "to it") + " (among them the one of '" +
           msg_cut_word(env.users_word(atom->get_id(), name)) + "')" +
           (others > 0 ? ": the blocks of the locked regions over it need the other " + std::to_string(others) : "");
}

// Blocks locked to a rectangle take only sites inside it: each rectangle
// (for each kind of site) gets a class of its own, holding the sites of
// that kind the model shares out to it. False, with the reason, when a
// rectangle has too few sites for its blocks.
bool give_regions_their_sites(const HOST_ENV& env, BLOCKS& blocks, std::vector<std::pair<int, LOCK>>& keys,
                              std::string& error, LOCK* short_lock = nullptr)
{
    PLACE_PROBLEM& p = blocks.problem;
    const BLOCK_REGIONS locked = regions_of_blocks(blocks);
    std::vector<int> needed;
    for (size_t k = 0; k < locked.regions.size(); ++k) {
        keys.emplace_back(locked.regions[k].kind, locked.regions[k].lock);
        needed.push_back(static_cast<int>(locked.blocks[k].size()));
        for (size_t b : locked.blocks[k]) p.block_class[b] = HOST_SITE_CLASSES + static_cast<int>(k);
    }
    HOST_REGION_ROOM room(p.sites, locked.regions);
    room.claim(needed);
    // A region says where its blocks go, not what else may go there: the
    // free blocks of its kind take what its own leave.
    for (size_t s = 0; s < p.sites.size(); ++s)
        if (room.owner(s) >= 0) {
            p.sites[s].guest_class = p.sites[s].block_class;
            p.sites[s].block_class = HOST_SITE_CLASSES + room.owner(s);
        }
    for (size_t k = 0; k < keys.size(); ++k)
        if (room.slots(k) < needed[k]) {
            error = short_region_text(env, blocks, locked, room, k);
            if (short_lock != nullptr) *short_lock = locked.regions[k].lock;
            return false;
        }
    return true;
}

bool restrict_locked_blocks(HOST_ENV& env, BLOCKS& blocks, std::string& error)
{
    release_locks_without_room(env, blocks);
    std::vector<std::pair<int, LOCK>> keys;  // index + HOST_SITE_CLASSES is the class
    return give_regions_their_sites(env, blocks, keys, error);
}

// Nets and timing connections between blocks; global clock nets ride
// their own network and take no part.
void make_nets(HOST_ENV& env, const ATOM_INDEX& block_of, BLOCKS& out)
{
    PLACE_PROBLEM& p = out.problem;
    TDB_NETLIST* tdb = env.get_tdb_netlist();
    std::vector<int> seen(out.members.size(), -1);
    int net_stamp = 0;
    // The blocks of the net an output drives (the driver's first), each once.
    std::vector<int> net;
    auto collect = [&](const CDB_ATOM_OTERM* ot, int db) {
        ++net_stamp;
        net.assign(1, db);
        seen[db] = net_stamp;
        for (auto f = ot->begin_iterm_fanout(); f != ot->end_iterm_fanout(); ++f) {
            if (is_clock_sink(*f)) continue;
            const int sb = block_of[(*f)->get_my_node()->get_id()];
            if (sb < 0 || seen[sb] == net_stamp) continue;
            seen[sb] = net_stamp;
            net.push_back(sb);
        }
    };
    // Counted first, so that the lists are sized once: the placer's data is
    // alive through the whole anneal, the largest part of the run's peak.
    size_t nets = 0, conns = 0;
    for (CDB_ATOM_NODE* n : *env.design().netlist()) {
        const int db = block_of[n->get_id()];
        if (db < 0) continue;
        for (auto ot = n->begin_oterm(); ot != n->end_oterm(); ++ot) {
            if (!(*ot)->has_fanout()) continue;
            collect(*ot, db);
            nets += net.size() >= 2 ? 1 : 0;
            for (auto f = (*ot)->begin_iterm_fanout(); f != (*ot)->end_iterm_fanout(); ++f) {
                const int sb = is_clock_sink(*f) ? -1 : block_of[(*f)->get_my_node()->get_id()];
                conns += sb >= 0 && sb != db ? 1 : 0;
            }
        }
    }
    p.nets.reserve(nets);
    p.conns.reserve(conns);
    out.conn_edges.reserve(conns);
    for (CDB_ATOM_NODE* n : *env.design().netlist()) {
        const int db = block_of[n->get_id()];
        if (db < 0) continue;
        for (auto ot = n->begin_oterm(); ot != n->end_oterm(); ++ot) {
            if (!(*ot)->has_fanout()) continue;
            for (auto f = (*ot)->begin_iterm_fanout(); f != (*ot)->end_iterm_fanout(); ++f) {
                const int sb = is_clock_sink(*f) ? -1 : block_of[(*f)->get_my_node()->get_id()];
                if (sb < 0 || sb == db) continue;
                out.conn_edges.add(tdb, *f);
                p.conns.push_back({db, sb, out.conn_edges.criticality(p.conns.size())});
            }
            collect(*ot, db);
            if (net.size() >= 2) p.nets.emplace_back(net.begin(), net.end());
        }
    }
}

// Worst slack of a placement, analysed with its routing delays.
int64_t timed_slack(HOST_ENV& env, const PLACE_PROBLEM& p, const BLOCKS& blocks, const PLACE_RESULT& r)
{
    for (size_t b = 0; b < blocks.members.size(); ++b) {
        const PLACE_SITE& s = p.sites[r.site[b]];
        for (CDB_ATOM_NODE* n : blocks.members[b]) n->set_location(s.x, s.y);
    }
    TDC_ACCESSORIES* acc = env.accessories();
    acc->refresh_interconnect_delays();
    return acc->run_tan(*acc->get_tan_parameters(), true).m_worst_slack;
}

void make_sites(const DEV_DEVICE& dev, PLACE_PROBLEM& p)
{
    p.nx = dev.get_nx();
    p.ny = dev.get_ny();
    for (int x = 0; x < p.nx; ++x)
        for (int y = 0; y < p.ny; ++y) {
            const int cls = host_site_class_at(dev, x, y);
            if (cls >= 0) p.sites.push_back({x, y, cls, cls == HOST_SITE_IO ? HOST_IO_SLOTS : 1});
        }
}

constexpr int RAM_SITE_CLASSES[] = {HOST_SITE_RAM, HOST_SITE_RAM_MEDIUM, HOST_SITE_RAM_LARGE};

std::string ram_fits_nowhere(const CDB_ATOM_NODE* ram, size_t slices)
{
    std::string error = "RAM slice ";
    error.append(ram->get_instance_name() ? ram->get_instance_name()->get_short_hpath()
                                          : std::to_string(ram->get_id()));
    error.append(" (").append(std::to_string(slices)).append(" slice(s) of ");
    error.append(std::to_string(CUT_RAM_UTIL::get_slice_depth(ram, 0))).append(" words of ");
    error.append(std::to_string(CUT_RAM_UTIL::get_slice_width(ram, 0)))
        .append(" bits) fits no RAM block of the device");
    return error;
}

// Whether the rectangle a block is locked to (if any) holds a site of the class.
bool lock_holds(const PLACE_PROBLEM& p, const LOCK& lock, int site_class)
{
    if (!lock.is_locked()) return true;
    return std::any_of(p.sites.begin(), p.sites.end(),
                       [&](const PLACE_SITE& s) { return s.block_class == site_class && lock.contains(s.x, s.y); });
}

// The smallest kind of RAM site that holds the block's slices and is free,
// else the smallest that holds them, among the kinds the rectangle has; -1
// for none.
int choose_ram_kind(const DEV_DEVICE& dev, const PLACE_PROBLEM& p, const LOCK& lock,
                    const std::vector<CDB_ATOM_NODE*>& slices, const int* free_sites)
{
    int first_fit = -1;
    for (size_t k = 0; k < std::size(RAM_SITE_CLASSES); ++k) {
        const int kind = host_ram_kind_of_class(RAM_SITE_CLASSES[k]);
        if (static_cast<size_t>(host_rams_per_block(dev, kind, slices.front())) < slices.size() ||
            !lock_holds(p, lock, RAM_SITE_CLASSES[k]))
            continue;
        if (free_sites[k] > 0) return static_cast<int>(k);
        if (first_fit < 0) first_fit = static_cast<int>(k);
    }
    return first_fit;
}

// Each block of RAM slices takes the smallest kind of RAM site that holds
// it while one is free, a larger kind once that is used up; a locked block
// a kind its rectangle has (one without is said with the regions).
bool assign_ram_kinds(const DEV_DEVICE& dev, BLOCKS& blocks, std::string& error)
{
    PLACE_PROBLEM& p = blocks.problem;
    int free_sites[std::size(RAM_SITE_CLASSES)] = {};
    for (const PLACE_SITE& s : p.sites)
        for (size_t k = 0; k < std::size(RAM_SITE_CLASSES); ++k) free_sites[k] += s.block_class == RAM_SITE_CLASSES[k];
    for (size_t b = 0; b < blocks.members.size(); ++b) {
        if (blocks.site_class[b] != HOST_SITE_RAM) continue;
        int chosen = choose_ram_kind(dev, p, blocks.lock[b], blocks.members[b], free_sites);
        if (chosen < 0) chosen = choose_ram_kind(dev, p, LOCK(), blocks.members[b], free_sites);
        if (chosen < 0) {
            error = ram_fits_nowhere(blocks.members[b].front(), blocks.members[b].size());
            return false;
        }
        --free_sites[chosen];
        p.block_class[b] = blocks.site_class[b] = RAM_SITE_CLASSES[chosen];
    }
    return true;
}

// Slices that may share a RAM block join the cluster of the first of them
// that still has room in the largest block the device has; they are few, so
// a look at the open clusters of the same logical RAM is cheap.
void group_ram_slices(const DEV_DEVICE& dev, const std::vector<CDB_ATOM_NODE*>& cells,
                      std::vector<std::vector<int>>& clusters)
{
    std::vector<int> kinds;  // those the device has sites of
    const DUVO_PLACE_INFO sites(&dev);
    for (int k : RAM_SITE_CLASSES)
        if (sites.get_num_elements(host_ram_kind_of_class(k)) > 0) kinds.push_back(host_ram_kind_of_class(k));
    auto capacity = [&](const CDB_ATOM_NODE* ram) {
        int most = 0;
        for (int kind : kinds) most = std::max(most, host_rams_per_block(dev, kind, ram));
        return static_cast<size_t>(most);
    };
    std::map<std::string, std::vector<size_t>> open;  // logical name -> clusters
    for (size_t c = 0; c < clusters.size(); ++c) {
        if (clusters[c].size() != 1 || !cells[clusters[c].front()]->is_ram()) continue;
        const CDB_ATOM_NODE* ram = cells[clusters[c].front()];
        std::vector<size_t>& same_name = open[CUT_RAM_UTIL::get_logical_name_str(ram)];
        bool joined = false;
        for (size_t g : same_name) {
            const CDB_ATOM_NODE* first = cells[clusters[g].front()];
            if (clusters[g].size() >= capacity(first) || !host_rams_share_block(first, ram)) continue;
            clusters[g].push_back(clusters[c].front());
            clusters[c].clear();
            joined = true;
            break;
        }
        if (!joined) same_name.push_back(c);
    }
    std::erase_if(clusters, [](const std::vector<int>& members) { return members.empty(); });
}

// The user's atoms of a rectangle packed on their own (`clusters`), then
// what physical synthesis made from them in the room they leave, earliest
// first: in the LABs with room, then in LABs of its own while the rectangle
// has sites. The rest gives up the lock and joins the free atoms (`free`).
void pack_user_first(HOST_ENV& env, const PACK_APART& packing, const std::vector<CDB_ATOM_NODE*>& cells,
                     const std::vector<int>& made, int room, std::vector<std::vector<int>>& clusters,
                     std::vector<int>& free)
{
    const std::vector<int> released =
        pack_first_fit(packing.problem(), made, static_cast<size_t>(std::max(room, 0)), clusters);
    for (int m : released) env.release_lock(cells[static_cast<size_t>(m)]);
    free.insert(free.end(), released.begin(), released.end());
}

// The free atoms the LABs of regions had no room for, a list per region
// (or per set of rectangles sharing LABs).
using SPILLED = std::vector<std::vector<int>>;

// A cluster more, of the atoms of these cells.
void append_cluster(const std::vector<CDB_ATOM_NODE*>& cells, const std::vector<int>& members,
                    std::vector<std::vector<uint32_t>>& clusters)
{
    clusters.emplace_back();
    for (int m : members) clusters.back().push_back(cells[static_cast<size_t>(m)]->get_id());
}

// The free atoms `free` in the room the LABs `given` (of a region, or of
// the rectangles sharing LABs) leave, the most connected to them first, as
// clusters; those beyond it go to `spilled` as a list of their own, for
// fill_room_left.
void pack_free_around(const PACK_APART& packing, const std::vector<CDB_ATOM_NODE*>& cells, const std::vector<int>& free,
                      const std::vector<std::vector<int>>& given, std::vector<std::vector<uint32_t>>& clusters,
                      SPILLED& spilled)
{
    std::vector<std::vector<int>> packed = packing.pack(free, given);
    spilled.emplace_back();
    for (size_t k = 0; k < packed.size(); ++k) {
        if (k >= given.size()) {
            spilled.back().insert(spilled.back().end(), packed[k].begin(), packed[k].end());
            continue;
        }
        append_cluster(cells, packed[k], clusters);
    }
}

// The atoms of the LAB clusters of one region: those whose locked atoms'
// rectangles meet in one rectangle.
struct REGION_ATOMS
{
    std::vector<size_t> logic;                   // its clusters of logic
    int solo = 0;                                // its blocks that fill a LAB alone
    std::vector<int> all, user, made;            // its locked atoms, the user's and what physical synthesis made
    std::vector<int> free;                       // the free atoms filling its LABs
    std::vector<std::vector<int>> users_packed;  // its user's atoms packed apart, once asked for
    int blocks() const { return static_cast<int>(logic.size()) + solo; }
    // The LABs it cannot do with fewer of.
    int users_blocks() const { return std::min(blocks(), solo + static_cast<int>(users_packed.size())); }
};

std::map<LOCK, REGION_ATOMS> atoms_of_regions(HOST_ENV& env, const std::vector<CDB_ATOM_NODE*>& cells,
                                              const ATOM_INDEX& index,
                                              const std::vector<std::vector<uint32_t>>& clusters)
{
    std::map<LOCK, REGION_ATOMS> regions;
    std::vector<CDB_ATOM_NODE*> members;
    for (size_t c = 0; c < clusters.size(); ++c) {
        members.clear();
        for (uint32_t id : clusters[c]) members.push_back(cells[static_cast<size_t>(index[id])]);
        const LOCK lock = lock_of_members(members);
        if (!lock.is_locked() || host_site_class_of(members.front()) != HOST_SITE_LAB) continue;
        REGION_ATOMS& r = regions[lock];
        if (host_pack_kind(members.front()) == PACK_KIND::SOLO) {
            ++r.solo;
            continue;
        }
        r.logic.push_back(c);
        for (const CDB_ATOM_NODE* n : members) {
            const int m = index[n->get_id()];
            if (!lock_of(n).is_locked()) {
                r.free.push_back(m);
                continue;
            }
            r.all.push_back(m);
            (env.is_user_locked(n->get_id()) ? r.user : r.made).push_back(m);
        }
    }
    for (auto& [lock, r] : regions)
        std::sort(r.made.begin(), r.made.end(), [&cells](int a, int b) {
            return cells[static_cast<size_t>(a)]->get_id() < cells[static_cast<size_t>(b)]->get_id();
        });
    return regions;
}

// What each region holds once the claims were made in turn.
std::vector<int> claimed_slots(const std::vector<PLACE_SITE>& sites, const std::vector<HOST_REGION>& regions,
                               const std::vector<std::vector<int>>& claims)
{
    HOST_REGION_ROOM room(sites, regions);
    for (const std::vector<int>& needed : claims) room.claim(needed);
    std::vector<int> slots;
    for (size_t k = 0; k < room.size(); ++k) slots.push_back(room.slots(k));
    return slots;
}

// The LABs each rectangle may fill with logic: all it holds when the
// rectangles share no site they need, else what the model of shared sites
// gives it once the user's atoms of every rectangle, packed apart, had
// their claim.
std::vector<int> logic_room_of_regions(const DEV_DEVICE& dev, const PACK_APART& packing,
                                       std::map<LOCK, REGION_ATOMS>& atoms)
{
    PLACE_PROBLEM grid;
    make_sites(dev, grid);
    std::vector<HOST_REGION> regions;
    std::vector<int> users, all;
    for (const auto& [lock, r] : atoms) {
        regions.push_back({HOST_SITE_LAB, lock});
        all.push_back(r.blocks());
    }
    std::vector<int> slots = claimed_slots(grid.sites, regions, {all});
    bool crowded = false;
    for (size_t k = 0; k < all.size(); ++k) crowded = crowded || slots[k] < all[k];
    if (crowded) {
        for (auto& [lock, r] : atoms) {
            r.users_packed = packing.pack(r.user);
            users.push_back(r.users_blocks());
        }
        slots = claimed_slots(grid.sites, regions, {users, all});
    }
    std::vector<int> logic_room;
    for (const auto& [lock, r] : atoms) logic_room.push_back(slots[logic_room.size()] - r.solo);
    return logic_room;
}

// Packing follows connections, not locks: a region's atoms can end up
// spread over more LABs than it has room for, each packed with free atoms,
// and what physical synthesis made from them with the user's own. The logic
// of such a region is packed again apart from the rest: as a whole when
// that fits, else the user's atoms first (a region too small for those
// fails as before, or has its LABs shared out with the rectangles its
// atoms' own rectangles reach, below).
void repack_crowded_regions(HOST_ENV& env, const PACK_APART& packing, const std::vector<CDB_ATOM_NODE*>& cells,
                            const ATOM_INDEX& index, std::vector<std::vector<uint32_t>>& clusters, SPILLED& spilled)
{
    std::map<LOCK, REGION_ATOMS> atoms = atoms_of_regions(env, cells, index, clusters);
    if (atoms.empty()) return;
    const std::vector<int> logic_room = logic_room_of_regions(*env.design().device(), packing, atoms);
    size_t k = 0;
    for (auto& [lock, r] : atoms) {
        const int room = logic_room[k++];
        if (static_cast<int>(r.logic.size()) <= room) continue;
        std::vector<std::vector<int>> repacked = packing.pack(r.all);
        if (static_cast<int>(repacked.size()) > room && !r.made.empty() &&
            static_cast<int>(r.users_packed.size()) <= room) {
            // Fits by construction, what gave its lock up counted out: kept
            // whatever the count of its clusters, as the atoms it released
            // must not stay in a cluster with locked ones.
            pack_user_first(env, packing, cells, r.made, room, r.users_packed, r.free);
            repacked = std::move(r.users_packed);
        } else if (repacked.size() >= r.logic.size() && static_cast<int>(repacked.size()) > room) {
            continue;  // what packing cannot help is left as it was, to fail as it would
        }
        for (size_t c : r.logic) clusters[c].clear();
        pack_free_around(packing, cells, r.free, repacked, clusters, spilled);
    }
    std::erase_if(clusters, [](const std::vector<uint32_t>& members) { return members.empty(); });
}

// A LAB of locked atoms, for sharing LABs between rectangles.
struct LOCKED_LAB
{
    size_t cluster = 0;
    LOCK lock;
    std::vector<int> locked;  // its locked atoms
};

// The LABs of the clusters whose atoms are locked (no lock for a free one).
std::vector<LOCKED_LAB> locked_labs(const std::vector<CDB_ATOM_NODE*>& cells, const ATOM_INDEX& index,
                                    const std::vector<std::vector<uint32_t>>& clusters)
{
    std::vector<LOCKED_LAB> labs;
    for (size_t c = 0; c < clusters.size(); ++c) {
        if (clusters[c].empty()) continue;
        LOCKED_LAB lab{c, LOCK(), {}};
        for (uint32_t id : clusters[c]) {
            const int m = index[id];
            const CDB_ATOM_NODE* n = cells[static_cast<size_t>(m)];
            if (host_site_class_of(n) != HOST_SITE_LAB) break;
            if (!lock_of(n).is_locked()) continue;
            lab.lock = intersection(lab.lock, lock_of(n));
            lab.locked.push_back(m);
        }
        if (lab.lock.is_locked()) labs.push_back(std::move(lab));
    }
    return labs;
}

// Rectangles (by index) that share a place of the grid, directly or
// through others, have one root.
class OVERLAPS
{
public:
    OVERLAPS(const PLACE_PROBLEM& grid, const std::vector<LOCK>& rects) : m_root(rects.size())
    {
        for (size_t k = 0; k < rects.size(); ++k) m_root[k] = k;
        std::vector<int> first(static_cast<size_t>(grid.nx) * static_cast<size_t>(grid.ny), -1);
        for (size_t k = 0; k < rects.size(); ++k)
            for (int x = std::max(rects[k].x1, 0); x <= std::min(rects[k].x2, grid.nx - 1); ++x)
                for (int y = std::max(rects[k].y1, 0); y <= std::min(rects[k].y2, grid.ny - 1); ++y) {
                    int& owner = first[static_cast<size_t>(x) * static_cast<size_t>(grid.ny) + static_cast<size_t>(y)];
                    if (owner < 0) owner = static_cast<int>(k);
                    else m_root[root(k)] = root(static_cast<size_t>(owner));
                }
    }
    size_t root(size_t k)
    {
        while (m_root[k] != k) k = m_root[k] = m_root[m_root[k]];
        return k;
    }

private:
    std::vector<size_t> m_root;
};

// The LABs of the rectangles that lack LABs, the sites being given out as
// the model of shared sites gives them, with those of every rectangle that
// overlaps them, directly or through others: sharing moves atoms among those
// alone.
std::vector<LOCKED_LAB> labs_of_crowded_overlaps(const PLACE_PROBLEM& grid, const std::vector<CDB_ATOM_NODE*>& cells,
                                                 std::vector<LOCKED_LAB>& labs)
{
    std::map<LOCK, size_t> region_of;
    std::vector<LOCK> rects;
    std::vector<int> needed;
    for (const LOCKED_LAB& lab : labs) {
        const auto [at, added] = region_of.emplace(lab.lock, rects.size());
        if (added) {
            rects.push_back(lab.lock);
            needed.push_back(0);
        }
        ++needed[at->second];
    }
    std::vector<HOST_REGION> regions;
    for (const LOCK& rect : rects) regions.push_back({HOST_SITE_LAB, rect});
    const std::vector<int> slots = claimed_slots(grid.sites, regions, {needed});
    // A LAB's atoms may go anywhere in their own rectangles, which hold the
    // LAB's: those join the rectangles they overlap too.
    std::vector<LOCK> reach = rects;
    std::map<LOCK, size_t> reach_of(region_of);
    for (const LOCKED_LAB& lab : labs)
        for (int m : lab.locked)
            if (const LOCK own = lock_of(cells[static_cast<size_t>(m)]); reach_of.emplace(own, reach.size()).second)
                reach.push_back(own);
    OVERLAPS overlaps(grid, reach);
    std::vector<bool> crowded(reach.size(), false);
    for (size_t k = 0; k < rects.size(); ++k)
        if (slots[k] < needed[k]) crowded[overlaps.root(k)] = true;
    std::vector<LOCKED_LAB> out;
    for (LOCKED_LAB& lab : labs)
        if (crowded[overlaps.root(region_of[lab.lock])]) out.push_back(std::move(lab));
    return out;
}

// Rectangles that overlap may share a LAB where they meet, as a placement
// that honours both can put atoms of each into one LAB (a netlist written
// by a compile that did so is read again). Packing follows connections, so
// that rectangles' atoms share a LAB where they connect, not where the room
// is; where that leaves a region short of LABs, the locked atoms of it and
// of the rectangles they reach are shared out among the sites inside their
// own rectangles (host_share_labs), and the free atoms their LABs held fill
// the room they leave, the most connected first, and LABs of their own
// beyond it. What physical synthesis made from locked atoms takes the room
// the user's atoms leave, or gives its lock up. Where no way is found the
// LABs are left as packed, to fail as they would; a design whose regions
// have room is left as packed.
void share_labs_of_crowded_regions(HOST_ENV& env, const PACK_APART& packing, const std::vector<CDB_ATOM_NODE*>& cells,
                                   const ATOM_INDEX& index, std::vector<std::vector<uint32_t>>& clusters,
                                   SPILLED& spilled)
{
    const DEV_DEVICE& dev = *env.design().device();
    std::vector<LOCKED_LAB> labs = locked_labs(cells, index, clusters);
    if (labs.empty()) return;
    PLACE_PROBLEM grid;
    make_sites(dev, grid);
    labs = labs_of_crowded_overlaps(grid, cells, labs);
    if (labs.empty()) return;
    std::vector<HOST_LOCKED_LAB> given;
    for (const LOCKED_LAB& lab : labs) {
        given.push_back({lab.lock, {}, {}, {}});
        for (int m : lab.locked) {
            const CDB_ATOM_NODE* n = cells[static_cast<size_t>(m)];
            given.back().cells.push_back(packing.problem().kinds[static_cast<size_t>(m)]);
            given.back().locks.push_back(lock_of(n));
            given.back().later.push_back(!env.is_user_locked(n->get_id()));
        }
    }
    const HOST_SHARED_LABS shared = host_share_labs(grid.sites, HOST_SITE_LAB, packing.problem().lab_capacity, given);
    if (!shared.complete) return;
    std::vector<std::vector<int>> shared_labs(shared.site.size());
    std::vector<int> free;
    for (size_t k = 0; k < labs.size(); ++k) {
        // What physical synthesis made that found no room gives its lock
        // up, and goes with the free atoms.
        for (size_t i = 0; i < labs[k].locked.size(); ++i)
            if (const int lab = shared.lab_of[k][i]; lab >= 0)
                shared_labs[static_cast<size_t>(lab)].push_back(labs[k].locked[i]);
            else env.release_lock(cells[static_cast<size_t>(labs[k].locked[i])]);
        for (uint32_t id : clusters[labs[k].cluster])
            if (!lock_of(cells[static_cast<size_t>(index[id])]).is_locked()) free.push_back(index[id]);
        clusters[labs[k].cluster].clear();
    }
    pack_free_around(packing, cells, free, shared_labs, clusters, spilled);
    std::erase_if(clusters, [](const std::vector<uint32_t>& members) { return members.empty(); });
}

// The LABs of logic of a clustering: their clusters, their atoms (as
// cells) and where their locked atoms may all go.
struct LOGIC_LABS
{
    std::vector<size_t> cluster;
    std::vector<std::vector<int>> members;
    std::vector<LOCK> lock;
    // Per cell, its LAB (an index of these), -1 for none; the fill of each.
    void locate(const PACK_PROBLEM& p, std::vector<int>& lab_of, std::vector<PACK_FILL>& fill) const
    {
        pack_locate(p, members, lab_of, fill);
    }
};

LOGIC_LABS logic_labs_of(const std::vector<CDB_ATOM_NODE*>& cells, const ATOM_INDEX& index,
                         const std::vector<std::vector<uint32_t>>& clusters)
{
    LOGIC_LABS labs;
    std::vector<CDB_ATOM_NODE*> members;
    for (size_t c = 0; c < clusters.size(); ++c) {
        members.clear();
        for (uint32_t id : clusters[c]) members.push_back(cells[static_cast<size_t>(index[id])]);
        if (host_site_class_of(members.front()) != HOST_SITE_LAB || host_pack_kind(members.front()) == PACK_KIND::SOLO)
            continue;
        labs.cluster.push_back(c);
        labs.lock.push_back(lock_of_members(members));
        labs.members.emplace_back();
        for (uint32_t id : clusters[c]) labs.members.back().push_back(index[id]);
    }
    return labs;
}

// LABs by the middle of the rectangles they are locked to, where placement
// keeps them; free LABs have no place yet and are left out.
class LABS_BY_PLACE
{
public:
    LABS_BY_PLACE(int nx, int ny, const std::vector<LOCK>& locks)
        : m_nx(nx), m_ny(ny), m_at(static_cast<size_t>(nx) * static_cast<size_t>(ny))
    {
        for (size_t k = 0; k < locks.size(); ++k)
            if (locks[k].is_locked())
                m_at[site((locks[k].x1 + locks[k].x2) / 2, (locks[k].y1 + locks[k].y2) / 2)].push_back(
                    static_cast<int>(k));
    }
    // The LAB `takes` accepts nearest (x, y) by columns and rows, the first
    // on a tie; -1 for none. Rings around the place, so that the search
    // costs what lies nearer than the LAB found.
    template <typename TAKES>
    int nearest(int x, int y, TAKES&& takes) const
    {
        int best = -1, best_distance = 0;
        auto look = [&](int sx, int sy) {
            if (sx < 0 || sy < 0 || sx >= m_nx || sy >= m_ny) return;
            const int distance = std::abs(sx - x) + std::abs(sy - y);
            for (int k : m_at[site(sx, sy)])
                if ((best < 0 || distance < best_distance || (distance == best_distance && k < best)) && takes(k)) {
                    best = k;
                    best_distance = distance;
                }
        };
        for (int r = 0; r <= std::max(m_nx, m_ny) && (best < 0 || r <= best_distance); ++r)
            for (int d = -r; d <= r; ++d) {
                look(x + d, y - r);
                if (r > 0) look(x + d, y + r);
                if (d > -r && d < r) {
                    look(x - r, y + d);
                    look(x + r, y + d);
                }
            }
        return best;
    }

private:
    size_t site(int x, int y) const
    {
        return static_cast<size_t>(x) * static_cast<size_t>(m_ny) + static_cast<size_t>(y);
    }

    int m_nx, m_ny;
    std::vector<std::vector<int>> m_at;
};

// Whether every atom the cell connects to, but pins and blocks that fill a
// LAB alone, lies in a locked LAB: the place of the cell is then all but
// known, and a LAB with room near it does as well as one of its own.
bool pinned_by_locks(const PACK_APART& packing, const LOGIC_LABS& labs, const std::vector<int>& lab_of, int c)
{
    bool pinned = true;
    packing.each_neighbour(c, [&](int o) {
        const PACK_KIND kind = packing.problem().kinds[static_cast<size_t>(o)];
        const int k = lab_of[static_cast<size_t>(o)];
        if (kind != PACK_KIND::IO && kind != PACK_KIND::SOLO &&
            (k < 0 || !labs.lock[static_cast<size_t>(k)].is_locked()))
            pinned = false;
    });
    return pinned;
}

// Each cell in turn into the locked LAB with room for it nearest the
// middle of the rectangles of the LABs it connects to; answers those that
// connect to no locked LAB, or whose kind of slot no locked LAB has left.
std::vector<int> fill_nearest(const PACK_APART& packing, const DEV_DEVICE& dev, const std::vector<int>& cells,
                              LOGIC_LABS& labs)
{
    const PACK_PROBLEM& p = packing.problem();
    const int cap = std::max(1, p.lab_capacity);
    std::vector<int> lab_of;
    std::vector<PACK_FILL> fill;
    labs.locate(p, lab_of, fill);
    const LABS_BY_PLACE by_place(dev.get_nx(), dev.get_ny(), labs.lock);
    std::vector<char> no_room(static_cast<size_t>(PACK_KIND::IO) + 1, 0);  // per kind: room only shrinks
    std::vector<int> left;
    for (int c : cells) {
        const PACK_KIND kind = p.kinds[static_cast<size_t>(c)];
        long x2 = 0, y2 = 0, count = 0;  // twice the middles, summed
        packing.each_neighbour(c, [&](int o) {
            const int k = lab_of[static_cast<size_t>(o)];
            if (k < 0 || !labs.lock[static_cast<size_t>(k)].is_locked()) return;
            const LOCK& lock = labs.lock[static_cast<size_t>(k)];
            x2 += lock.x1 + lock.x2;
            y2 += lock.y1 + lock.y2;
            ++count;
        });
        const auto takes = [&](int k) { return fill[static_cast<size_t>(k)].takes(kind, cap); };
        const int k =
            count == 0 || no_room[static_cast<size_t>(kind)] != 0
                ? -1
                : by_place.nearest(static_cast<int>(x2 / (2 * count)), static_cast<int>(y2 / (2 * count)), takes);
        if (k < 0) {
            no_room[static_cast<size_t>(kind)] |= count > 0 ? 1 : 0;
            left.push_back(c);
            continue;
        }
        labs.members[static_cast<size_t>(k)].push_back(c);
        fill[static_cast<size_t>(k)].add(kind);
        lab_of[static_cast<size_t>(c)] = k;
    }
    return left;
}

// The free atoms the LABs of regions had no room for. Those whose every
// connection lies in a locked LAB fill the room any LAB of logic has left,
// the most connected to them first, then the locked one nearest what they
// connect to: where physical synthesis made more atoms of a rectangle than
// its LABs hold (the legaliser's halves of the LUTs of a LAB locked around
// a plain placement), they take the LABs the plain compile left room in,
// not a LAB each. The others, and those no LAB has room for, are packed
// apart, each region's on its own, so that placement puts them where
// timing wants them with the atoms they connect to, which may move too.
// A LAB locked to a rectangle takes free atoms as at packing: a region
// says where its atoms go, not what else may go there.
void fill_room_left(HOST_ENV& env, const PACK_APART& packing, const std::vector<CDB_ATOM_NODE*>& cells,
                    const ATOM_INDEX& index, const SPILLED& spilled, std::vector<std::vector<uint32_t>>& clusters)
{
    if (std::all_of(spilled.begin(), spilled.end(), [](const std::vector<int>& region) { return region.empty(); }))
        return;
    LOGIC_LABS labs = logic_labs_of(cells, index, clusters);
    std::vector<int> lab_of, pinned;
    std::vector<PACK_FILL> fill;
    labs.locate(packing.problem(), lab_of, fill);
    for (const std::vector<int>& region : spilled)
        for (int c : region)
            if (pinned_by_locks(packing, labs, lab_of, c)) pinned.push_back(c);
    const std::vector<int> left =
        fill_nearest(packing, *env.design().device(), packing.fill_connected(pinned, labs.members), labs);
    std::vector<char> apart(cells.size(), 1);
    for (int c : pinned) apart[static_cast<size_t>(c)] = 0;
    for (int c : left) apart[static_cast<size_t>(c)] = 1;
    for (size_t k = 0; k < labs.cluster.size(); ++k)
        for (size_t i = clusters[labs.cluster[k]].size(); i < labs.members[k].size(); ++i)
            clusters[labs.cluster[k]].push_back(cells[static_cast<size_t>(labs.members[k][i])]->get_id());
    std::vector<int> rest;
    for (const std::vector<int>& region : spilled) {
        rest.clear();
        for (int c : region)
            if (apart[static_cast<size_t>(c)] != 0) rest.push_back(c);
        for (const auto& members : packing.pack(rest)) append_cluster(cells, members, clusters);
    }
}

// A number for each rectangle the user locked atoms to, per atom (-1 for
// the others), and its rectangle; none at all when the user's atoms are
// gone. What physical synthesis made from locked atoms carries their lock
// but does not steer packing: the legaliser's halves of a LUT the user
// locked go where the plain packing puts them, not where they keep the
// atoms of the LAB they join out, and split_by_lock parts them from a LAB
// their rectangle does not meet.
void lock_groups(const HOST_ENV& env, const std::vector<CDB_ATOM_NODE*>& cells, PACK_PROBLEM& p)
{
    std::map<LOCK, int> number;
    for (size_t i = 0; i < cells.size(); ++i) {
        const LOCK lock = lock_of(cells[i]);
        if (!lock.is_locked() || !env.is_user_locked(cells[i]->get_id())) continue;
        if (p.lock_group.empty()) p.lock_group.assign(cells.size(), -1);
        const auto [at, added] = number.emplace(lock, static_cast<int>(number.size()));
        if (added) p.group_rect.push_back(rect_of(lock));
        p.lock_group[i] = at->second;
    }
}

bool any_locked(const std::vector<CDB_ATOM_NODE*>& cells)
{
    return std::any_of(cells.begin(), cells.end(), [](const CDB_ATOM_NODE* n) { return lock_of(n).is_locked(); });
}

// The LAB sites of the device, for where locked atoms may share a LAB.
PACK_LAB_SITES lab_sites_of(const DEV_DEVICE& dev)
{
    PLACE_PROBLEM grid;
    make_sites(dev, grid);
    std::vector<std::pair<int, int>> labs;
    for (const PLACE_SITE& s : grid.sites)
        if (s.block_class == HOST_SITE_LAB) labs.emplace_back(s.x, s.y);
    return PACK_LAB_SITES(grid.nx, grid.ny, labs);
}

}  // namespace

HOST_CLUSTERING cluster_netlist(HOST_ENV& env)
{
    CDB_ATOM_NETLIST* netlist = env.design().netlist();
    std::vector<CDB_ATOM_NODE*> cells;
    ATOM_INDEX index(*netlist);
    cells.reserve(netlist->get_node_count());
    for (CDB_ATOM_NODE* n : *netlist) {
        index.set(n->get_id(), static_cast<int>(cells.size()));
        cells.push_back(n);
    }
    PACK_PROBLEM p;
    p.lab_capacity = env.design().device()->get_lab_capacity();
    p.kinds.reserve(cells.size());
    HOST_CLUSTERING result;
    for (CDB_ATOM_NODE* n : cells) {
        p.kinds.push_back(host_pack_kind(n));
        if (p.kinds.back() == PACK_KIND::IO) ++result.io_atoms;
    }
    for (size_t i = 0; i < cells.size(); ++i)
        for (auto ot = cells[i]->begin_oterm(); ot != cells[i]->end_oterm(); ++ot) {
            if (!(*ot)->has_fanout()) continue;
            PACK_NET net;
            net.driver = static_cast<int>(i);
            for (auto f = (*ot)->begin_iterm_fanout(); f != (*ot)->end_iterm_fanout(); ++f)
                if (!is_clock_sink(*f)) net.sinks.push_back(index[(*f)->get_my_node()->get_id()]);
            if (!net.sinks.empty()) p.nets.push_back(std::move(net));
        }
    const bool locked = any_locked(cells);
    if (locked) {
        lock_groups(env, cells, p);
        p.lab_sites = lab_sites_of(*env.design().device());
    }
    PACK_RESULT packed = pack_cells(p);
    group_ram_slices(*env.design().device(), cells, packed.clusters);
    result.clusters.reserve(packed.clusters.size());
    std::vector<CDB_ATOM_NODE*> nodes;
    for (const auto& members : packed.clusters) {
        nodes.clear();
        for (int c : members) nodes.push_back(cells[c]);
        split_by_lock(nodes, env, p.lab_sites, result.clusters);
    }
    if (!locked) return result;
    const PACK_APART packing(p);
    SPILLED spilled;
    repack_crowded_regions(env, packing, cells, index, result.clusters, spilled);
    share_labs_of_crowded_regions(env, packing, cells, index, result.clusters, spilled);
    fill_room_left(env, packing, cells, index, spilled, result.clusters);
    return result;
}

void hand_clusters_to_component(HOST_ENV& env, const HOST_CLUSTERING& clustering, MORV_EXPERT_INTERFACE* expert)
{
    if (expert == nullptr) return;
    expert->reset_fsyn_cluster_map();
    for (size_t c = 0; c < clustering.clusters.size(); ++c) {
        LE_NUMBERING les;
        for (uint32_t id : clustering.clusters[c]) {
            CDB_ATOM_NODE* n = env.get_node(static_cast<int>(id));
            if (n == nullptr) continue;
            expert->set_atom_preferred_cluster(static_cast<int>(id), static_cast<int>(c), les.next(n));
        }
    }
}

std::string clustering_misfit(HOST_ENV& env, const HOST_CLUSTERING& clustering)
{
    const DEV_DEVICE& dev = *env.design().device();
    BLOCKS blocks;
    ATOM_INDEX block_of(*env.design().netlist());
    make_blocks(env, clustering, blocks, block_of);
    make_sites(dev, blocks.problem);
    std::string error;
    if (!assign_ram_kinds(dev, blocks, error) || !restrict_locked_blocks(env, blocks, error)) return error;
    if (!place_problem_fits(blocks.problem, error)) return "the design does not fit the device: " + error;
    return std::string();
}

namespace {

// The first rectangle too small for the blocks locked to it, none when each
// has room; `error` says why.
LOCK short_region(HOST_ENV& env, std::string& error)
{
    const DEV_DEVICE& dev = *env.design().device();
    BLOCKS blocks;
    ATOM_INDEX block_of(*env.design().netlist());
    make_blocks(env, cluster_netlist(env), blocks, block_of);
    make_sites(dev, blocks.problem);
    // The user's atoms are counted: what physical synthesis made so far (the
    // legaliser's halves of a LUT) takes the room they leave, or gives its
    // lock up at placement.
    for (size_t b = 0; b < blocks.lock.size(); ++b)
        if (made_by_physical_synthesis(env, blocks.members[b])) blocks.lock[b] = LOCK();
    std::vector<std::pair<int, LOCK>> keys;
    LOCK short_lock;
    // A RAM that fits no block fails placement whatever the regions hold.
    if (!assign_ram_kinds(dev, blocks, error)) {
        error.clear();
        return short_lock;
    }
    give_regions_their_sites(env, blocks, keys, error, &short_lock);
    return short_lock;
}

bool overlap(const LOCK& a, const LOCK& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

}  // namespace

std::string locked_regions_misfit(HOST_ENV& env)
{
    std::string error;
    short_region(env, error);
    return error;
}

int release_locks_the_reader_refuses(HOST_ENV& env)
{
    // Only a lock beyond the user's can be released; without one the check
    // would cluster the whole netlist again for nothing, at the compile's end
    // where its data joins everything else alive.
    if (!env.has_user_locks()) return 0;
    const CDB_ATOM_NETLIST& netlist = *env.design().netlist();
    if (std::none_of(netlist.begin(), netlist.end(), [&env](const CDB_ATOM_NODE* n) {
            return lock_of(n).is_locked() && !env.is_user_locked(n->get_id());
        }))
        return 0;
    int released = 0;
    for (;;) {
        std::string error;
        HOST_ENV::USER_LOCKS users = env.take_every_lock_as_the_users();
        const LOCK refused = short_region(env, error);
        env.restore_user_locks(std::move(users));
        if (!refused.is_locked()) return released;
        const int before = released;
        for (CDB_ATOM_NODE* n : *env.design().netlist())
            if (const LOCK lock = lock_of(n);
                lock.is_locked() && !env.is_user_locked(n->get_id()) && overlap(lock, refused)) {
                env.release_lock(n, "the written netlist read again");
                ++released;
            }
        // The user's atoms alone: the compile held them, the reader's
        // packing may not; nothing of the user's is given up.
        if (released == before) return released;
    }
}

HOST_PLACEMENT place_netlist(HOST_ENV& env, const HOST_CLUSTERING& clustering, uint32_t seed,
                             const HOST_PLACE_EFFORT& effort)
{
    HOST_PLACEMENT out;
    CDB_ATOM_NETLIST* netlist = env.design().netlist();
    const DEV_DEVICE& dev = *env.design().device();

    // Criticalities from a pre-placement analysis, so that the result depends
    // on the netlist and the seed only, not on an earlier placement.
    for (CDB_ATOM_NODE* n : *netlist) n->set_location(CDB_ATOM_LOCATION());
    env.set_placed(false);
    env.set_full_taint();
    env.analyse_timing();

    BLOCKS blocks;
    ATOM_INDEX block_of(*netlist);
    make_blocks(env, clustering, blocks, block_of);
    out.labs = blocks.labs;
    PLACE_PROBLEM& p = blocks.problem;
    make_sites(dev, p);
    if (!assign_ram_kinds(dev, blocks, out.error) || !restrict_locked_blocks(env, blocks, out.error)) return out;
    make_nets(env, block_of, blocks);
    p.delay_ps = [&dev](int x1, int y1, int x2, int y2) { return dev.get_routing_delay_ps(x1, y1, x2, y2); };
    p.seed = seed;
    p.inner_num = effort.moves;
    const double per_start =
        static_cast<double>(place_moves_per_temperature(static_cast<int>(p.block_class.size()), effort.moves));
    const int max_starts = std::max(1, effort.max_starts);
    const int starts =
        std::max(1, static_cast<int>(std::min(effort.start_budget / per_start, static_cast<double>(max_starts))));
    out.starts = starts;
    // Measured on the MCNC set: leaning on timing shortens the critical path
    // at little cost in wirelength.
    p.timing_tradeoff = 0.8;
    // Criticalities follow the placement: the analyser re-times the netlist
    // with the routing delays of the connections that moved, every eighth
    // temperature (the annealer's default). Every second one measured worse
    // on the bundled sequential designs (geometric-mean Fmax 125.8 against
    // 128.4 MHz, worst seed spread 1.29 against 1.11) at 1.17 times the time.
    std::vector<unsigned> moved_atoms;
    p.recompute_criticality = [&](const std::vector<int>& site_of_block, const std::vector<int>& moved_blocks,
                                  std::vector<float>& out_crit) {
        moved_atoms.clear();
        for (int b : moved_blocks) {
            const PLACE_SITE& s = p.sites[site_of_block[b]];
            for (CDB_ATOM_NODE* n : blocks.members[b]) {
                n->set_location(s.x, s.y);
                moved_atoms.push_back(n->get_id());
            }
        }
        TDC_ACCESSORIES* acc = env.accessories();
        acc->refresh_interconnect_delays(moved_atoms);
        acc->run_tan(*acc->get_tan_parameters(), true);
        out_crit.resize(p.conns.size());
        for (size_t c = 0; c < p.conns.size(); ++c) out_crit[c] = blocks.conn_edges.criticality(c);
    };

    PLACE_RESULT r;
    int64_t best_slack = 0;
    const PLACE_TABLES tables(p);
    for (int start = 0; start < starts; ++start) {
        // Further starts take seeds of their own, derived from the user's.
        p.seed = seed + static_cast<uint32_t>(start) * 0x9e3779b9u;
        PLACE_RESULT attempt = place_blocks(p, tables);
        out.moves += attempt.moves;
        out.temperatures += attempt.temperatures;
        if (!attempt.ok) {
            out.error = "the design does not fit the device: " + attempt.error;
            return out;
        }
        if (starts <= 1) {
            r = std::move(attempt);
            break;
        }
        const int64_t slack = timed_slack(env, p, blocks, attempt);
        if (start == 0 || slack > best_slack || (slack == best_slack && attempt.wirelength < r.wirelength)) {
            best_slack = slack;
            r = std::move(attempt);
        }
    }
    out.wirelength = r.wirelength;
    for (size_t b = 0; b < blocks.members.size(); ++b) {
        const PLACE_SITE& s = p.sites[r.site[b]];
        LE_NUMBERING les;
        const bool ram = host_ram_kind_of_class(blocks.site_class[b]) != 0;
        int slice = 0;
        for (CDB_ATOM_NODE* n : blocks.members[b])
            n->set_location(s.x, s.y, blocks.site_class[b] == HOST_SITE_LAB ? les.next(n) : ram ? slice++ : r.slot[b]);
    }
    env.set_placed(true);
    // Atoms made since clustering go next to what they were made from.
    out.placed_later = env.place_unplaced_atoms();
    env.set_full_taint();
    env.analyse_timing();
    out.ok = true;
    return out;
}

void hand_locations_to_component(HOST_ENV& env, MORV_EXPERT_INTERFACE* expert)
{
    if (expert == nullptr) return;
    for (CDB_ATOM_NODE* n : *env.design().netlist()) HOST_ENV::hand_location(expert, *n);
}

namespace {

int clears_driven(const CDB_ATOM_OTERM* oterm)
{
    int clears = 0;
    for (auto f = oterm->begin_iterm_fanout(); f != oterm->end_iterm_fanout(); ++f)
        clears += (*f)->is_used_as(DB_CLEAR) ? 1 : 0;
    return clears;
}

}  // namespace

void report_reset_nets_to_pipeline(HOST_ENV& env, MORV_EXPERT_INTERFACE* expert)
{
    if (expert == nullptr) return;
    RDB_FOLDER* folder = env.design().cmp().get_report()->get_current_folder();
    MSG_ASSERT(folder, "HOST");
    std::unique_ptr<RDB_TABLE_OBJECT> table;
    for (CDB_ATOM_NODE* n : *env.design().netlist())
        for (auto ot = n->begin_oterm(); ot != n->end_oterm(); ++ot) {
            const int clears = clears_driven(*ot);
            if (clears == 0 || !expert->will_fsyn_pipeline_net(*ot)) continue;
            if (!table) {
                table.reset(rdb_create_table(folder->get_name() + " " + HOST_PIPELINED_RESETS_TABLE));
                table->add_row(rdb_create_row({"NET", "ASYNCHRONOUS CLEARS"}));
            }
            auto* row = new RDB_TABLE_ROW;
            row->add_element(new RDB_TABLE_INAME_ELEMENT((*ot)->get_instance_name()));
            row->add_element(new RDB_TABLE_INT_ELEMENT(clears));
            table->add_row(row);
        }
    if (table) folder->add_table(table.release());
}

}  // namespace morv_host
