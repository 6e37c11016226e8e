#pragma once
// Greedy connectivity-driven packing of logic cells and registers into LABs.
// Works on a plain index graph so that it does not depend on how the caller
// holds its netlist.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace morv_host {

enum class PACK_KIND : uint8_t
{
    COMB,   // takes one logic-element slot
    REG,    // takes one register slot
    LCELL,  // a logic element holding both (UVO): one of each slot
    SOLO,   // a block that fills a LAB of its own (RAM, DSP, ...)
    IO,     // placed on I/O sites, never clustered
};

// The logic-element and register slots of a LAB a cell takes.
inline int pack_comb_use(PACK_KIND k)
{
    return (k == PACK_KIND::COMB || k == PACK_KIND::LCELL) ? 1 : 0;
}
inline int pack_reg_use(PACK_KIND k)
{
    return (k == PACK_KIND::REG || k == PACK_KIND::LCELL) ? 1 : 0;
}

// The slots of a LAB its cells take so far.
struct PACK_FILL
{
    int combs = 0, regs = 0;
    bool takes(PACK_KIND k, int capacity) const
    {
        return combs + pack_comb_use(k) <= capacity && regs + pack_reg_use(k) <= capacity;
    }
    bool full(int capacity) const { return combs >= capacity && regs >= capacity; }
    void add(PACK_KIND k)
    {
        combs += pack_comb_use(k);
        regs += pack_reg_use(k);
    }
};

struct PACK_NET
{
    int driver = -1;         // cell index or -1
    std::vector<int> sinks;  // cell indices
};

// A rectangle of the grid, corners included; empty when x1 > x2 or y1 > y2.
struct PACK_RECT
{
    int x1 = 0, y1 = 0, x2 = -1, y2 = -1;
    bool empty() const { return x1 > x2 || y1 > y2; }
    PACK_RECT meet(const PACK_RECT& o) const
    {
        return {x1 > o.x1 ? x1 : o.x1, y1 > o.y1 ? y1 : o.y1, x2 < o.x2 ? x2 : o.x2, y2 < o.y2 ? y2 : o.y2};
    }
};

// How many LAB sites each rectangle of the grid holds, in constant time
// (counts summed from the grid's corner).
class PACK_LAB_SITES
{
public:
    PACK_LAB_SITES() = default;
    // The LAB sites at (x, y) of a grid of nx by ny.
    PACK_LAB_SITES(int nx, int ny, const std::vector<std::pair<int, int>>& labs);
    // Whether the rectangle holds a LAB site; without a grid, whether it is
    // not empty.
    bool holds_lab(const PACK_RECT& r) const;

private:
    int m_nx = 0, m_ny = 0;
    std::vector<int> m_sum;  // (nx + 1) * (ny + 1): the sites below and left of each corner
};

struct PACK_PROBLEM
{
    std::vector<PACK_KIND> kinds;  // per cell
    std::vector<PACK_NET> nets;
    int lab_capacity = 10;  // logic elements (and registers) per LAB
    // Nets with more pins than this do not attract: a clock or reset would
    // otherwise make every register look related and make packing quadratic.
    int max_attracting_pins = 64;
    // Per logic cell, the rectangle it is locked to (any number naming it),
    // -1 for a free cell; may be empty when no cell is locked. Locked cells
    // are packed as free ones are, so that a LAB holding them fills with
    // the cells they connect to. A LAB sits in one place: a cluster takes
    // cells of several rectangles only where those meet over a LAB site
    // (group_rect and lab_sites), and of one rectangle only without
    // group_rect (the fitter repacks a rectangle whose cells take more
    // LABs than it has, and shares LABs of rectangles that meet where
    // their regions lack room).
    std::vector<int> lock_group;
    std::vector<PACK_RECT> group_rect;  // per group number, its rectangle
    PACK_LAB_SITES lab_sites;
};

struct PACK_RESULT
{
    std::vector<int> cluster_of;             // per cell, -1 for IO cells
    std::vector<std::vector<int>> clusters;  // cells per cluster, in packing order
};

PACK_RESULT pack_cells(const PACK_PROBLEM& problem);

// As pack_cells, but the clusters `given` (of cells of the problem) come
// first, and keep their places: each takes the free cells most connected to
// it while they fit, then each fills the room it has left as any cluster
// does; the cells left are packed into clusters after them.
PACK_RESULT pack_cells_around(const PACK_PROBLEM& problem, const std::vector<std::vector<int>>& given);

// A packing problem with the nets of each cell, so that packing some of its
// cells apart walks their own nets, not the whole netlist's.
class PACK_APART
{
public:
    explicit PACK_APART(const PACK_PROBLEM& problem);
    const PACK_PROBLEM& problem() const { return m_p; }
    // The clusters pack_cells makes of some cells alone, with the nets
    // among them (in the problem's order); after the clusters `given` (of
    // other cells), which come first as pack_cells_around's do.
    std::vector<std::vector<int>> pack(const std::vector<int>& cells,
                                       const std::vector<std::vector<int>>& given = {}) const;

    // Puts each cell, in turn, into the cluster (of cells of the problem)
    // with room for it that holds the most cells it shares a net with, the
    // first of them on a tie; answers the cells no cluster with room is
    // connected to. Nets too large to attract count for nothing, as in
    // pack_cells.
    std::vector<int> fill_connected(const std::vector<int>& cells, std::vector<std::vector<int>>& clusters) const;
    // Visits each cell cell c connects to by a net that attracts: the
    // drivers of those it reads, the sinks of those it drives; once per net.
    template <typename VISIT>
    void each_neighbour(int c, VISIT&& visit) const
    {
        for (std::size_t at = m_start[static_cast<std::size_t>(c)]; at < m_start[static_cast<std::size_t>(c) + 1];
             ++at) {
            const PACK_NET& net = m_p.nets[m_nets[at]];
            if (static_cast<int>(net.sinks.size()) + 1 > m_p.max_attracting_pins) continue;
            if (net.driver != c) {
                if (net.driver >= 0) visit(net.driver);
                continue;
            }
            for (int sink : net.sinks)
                if (sink >= 0 && sink != c) visit(sink);
        }
    }

private:
    const PACK_PROBLEM& m_p;
    std::vector<std::size_t> m_start, m_nets;  // the nets of cell c: m_nets[m_start[c] .. m_start[c + 1])
};

// The cluster of each cell (-1 for none) and the fill of each cluster.
void pack_locate(const PACK_PROBLEM& p, const std::vector<std::vector<int>>& clusters, std::vector<int>& cluster_of,
                 std::vector<PACK_FILL>& fill);

// Puts each cell (a logic element, a register or both) into the first of
// the clusters with room for it, opening clusters while there are fewer
// than `most`; answers the cells that found none.
std::vector<int> pack_first_fit(const PACK_PROBLEM& problem, const std::vector<int>& cells, std::size_t most,
                                std::vector<std::vector<int>>& clusters);

}  // namespace morv_host
