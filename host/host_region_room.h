#pragma once
// The sites of the locked rectangles, shared out among them. A site inside
// several rectangles serves one of them at a time: it goes to the first
// rectangle that holds it, and a rectangle short of sites takes a shared
// one from the rectangle it went to, which takes one of its own from a
// third when it cannot spare it, and so on, until a rectangle with a site to
// spare ends the chain (the augmenting paths of a matching: a rectangle
// still short once no chain is left cannot be helped without leaving
// another one short). Packing, the release of what physical synthesis made
// and the placer's own site classes all ask this one model, so that none of
// them counts a site that another rectangle needs.

#include <compare>
#include <cstddef>
#include <vector>

#include "host_cluster.h"
#include "host_placer.h"

namespace morv_host {

// A rectangle of the grid an atom is locked to; all -1 for a free atom.
struct HOST_LOCK
{
    int x1 = -1, y1 = -1, x2 = -1, y2 = -1;
    bool is_locked() const { return x1 >= 0; }
    bool contains(int x, int y) const { return x >= x1 && x <= x2 && y >= y1 && y <= y2; }
    auto operator<=>(const HOST_LOCK&) const = default;
};

// The sites of one kind (a site's block_class) inside a rectangle.
struct HOST_REGION
{
    int kind = 0;
    HOST_LOCK lock;
    auto operator<=>(const HOST_REGION&) const = default;
};

class HOST_REGION_ROOM
{
public:
    // `sites` stay the caller's and must outlive the model; their
    // block_class is their kind. Every site inside a region goes to the
    // first region (in this order) that holds it.
    HOST_REGION_ROOM(const std::vector<PLACE_SITE>& sites, std::vector<HOST_REGION> regions);

    // Each region in turn takes shared sites by chains while it holds fewer
    // slots than `needed` asks; a chain leaves every region at least what
    // `needed` asks of it. A later call with larger needs shares out what
    // the earlier ones left over and never takes back what they gave.
    void claim(const std::vector<int>& needed);

    size_t size() const { return m_regions.size(); }
    const HOST_REGION& region(size_t k) const { return m_regions[k]; }
    // The slots region k holds now.
    int slots(size_t k) const { return m_slots[k]; }
    // The slots inside its rectangle, the shared ones too.
    int held(size_t k) const { return m_held[k]; }
    // The region a site serves, -1 when none holds it.
    int owner(size_t site) const { return m_owner[site]; }
    // The sites the searches for chains looked at: the work done.
    size_t steps() const { return m_steps; }

private:
    bool take_shared_site(size_t short_region);

    const std::vector<PLACE_SITE>& m_sites;
    std::vector<HOST_REGION> m_regions;
    std::vector<std::vector<size_t>> m_inside;  // per region: its sites, in the caller's order
    std::vector<int> m_owner;                   // per site
    std::vector<int> m_slots, m_held, m_needed;
    // Per region, for the chains: the search that reached it, the region
    // it gives a site to and that site; and the search since whose failure
    // it cannot end a chain (the first search after the last chain made, or
    // later): stamps, so that a search costs what it reaches, not the count
    // of regions.
    std::vector<size_t> m_reached, m_taker, m_given, m_dead;
    size_t m_search = 0, m_since_chain = 1, m_steps = 0;
};

// The locked cells of one LAB as packing made it, for sharing LABs among
// rectangles that overlap: where they all may go, each cell's kind and, where
// the LAB holds cells of several rectangles that meet, each cell's own; and
// the cells that take the room the others leave, or none (what physical
// synthesis made, which gives its lock up where the user's atoms need the
// room).
struct HOST_LOCKED_LAB
{
    HOST_LOCK lock;
    std::vector<PACK_KIND> cells;
    std::vector<HOST_LOCK> locks;  // per cell its rectangle; empty when every cell's is `lock`
    std::vector<bool> later;       // per cell; empty when none is
};

// The LABs the locked cells of such LABs go to instead: per LAB given, per
// cell, the new LAB (-1 for a cell that found no site), and per new LAB the
// site it stands on; complete when every cell but those that come later
// found one.
struct HOST_SHARED_LABS
{
    std::vector<std::vector<int>> lab_of;
    std::vector<size_t> site;
    size_t steps = 0;  // the sites and edges looked at and the cells placed: the work done
    bool complete = false;
};

// Shares out the sites of `kind` inside the rectangles of `labs` among
// their locked cells, each inside its own rectangle and each site within
// the capacity of a LAB, wherever the sites hold them all. A block that
// fills a LAB alone takes the first empty site of its rectangle (by column,
// then row); each LAB given then goes whole to the first empty site where
// its cells all may go, the rectangles in order of their far corner, so
// that what packing put together stays together; and the cells left over
// take the room left by a maximum flow from the rectangles to the sites,
// per kind of cell, which moves cells of the LABs placed whole where that
// makes room (the logic elements and the registers of a LAB are counted
// apart, so that for those the flow finds a place for every cell whenever
// there is one). The cells that come later take the room left the same
// way, the others staying where they are. The work grows with the cells
// and the sites of each rectangle, and with the flow's levels.
HOST_SHARED_LABS host_share_labs(const std::vector<PLACE_SITE>& sites, int kind, int capacity,
                                 const std::vector<HOST_LOCKED_LAB>& labs);

}  // namespace morv_host
