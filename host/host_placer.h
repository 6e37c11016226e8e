#pragma once
// Timing-driven simulated-annealing placement of blocks (LAB clusters and
// I/O cells) onto the sites of a LAB grid. Works on plain indices; the
// caller maps its clusters and I/O atoms to blocks and back.
//
// The schedule adapts to the acceptance rate: the move window shrinks and
// the temperature falls faster when few moves are taken, and the anneal ends
// when the temperature is small against the cost of a net. Moves are
// re-costed incrementally (net bounding boxes with edge counts, timing only
// on the connections critical enough to weigh), so a move costs about the
// same however large the design is.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace morv_host {

struct PLACE_SITE
{
    int x = 0, y = 0;
    int block_class = 0;  // blocks go to sites of their own class
    int slots = 1;        // how many blocks the site holds
    // Blocks of this class may take what the site's own blocks leave free
    // (the free blocks of a kind in a locked rectangle's sites); -1 for none.
    int guest_class = -1;
};

struct PLACE_CONN
{
    int from = -1, to = -1;  // block indices
    float criticality = 0;   // 0 .. 1, 1 most critical
};

struct PLACE_PROBLEM
{
    int nx = 0, ny = 0;
    std::vector<int> block_class;        // per block
    std::vector<std::vector<int>> nets;  // block indices of each net (a block may repeat)
    std::vector<PLACE_CONN> conns;       // timing connections between blocks
    std::vector<PLACE_SITE> sites;
    // Routing delay in ps between two grid locations; it is sampled once per
    // (dx, dy) offset, so it must depend on the distance only.
    std::function<int(int, int, int, int)> delay_ps;
    // Optional: recomputes every connection's criticality for the placement
    // so far (site per block; the blocks that moved since the last call, each
    // once); called every `recompute_every` temperatures.
    std::function<void(const std::vector<int>& site_of_block, const std::vector<int>& moved_blocks,
                       std::vector<float>& criticality)>
        recompute_criticality;
    int recompute_every = 8;
    uint32_t seed = 1;
    double inner_num = 1.0;        // move budget factor per temperature
    double timing_tradeoff = 0.5;  // 0 wirelength only, 1 timing only
    // Test aid: at the end of every temperature compare the running costs and
    // boxes with a computation from scratch (costs one pass over the nets).
    bool check_costs = false;
};

struct PLACE_RESULT
{
    bool ok = false;
    std::string error;
    std::vector<int> site;  // per block
    std::vector<int> slot;  // per block: index inside its site
    long long moves = 0;
    int temperatures = 0;
    int criticality_updates = 0;
    long long wirelength = 0;  // final bounding-box wirelength
    double timing_cost = 0;    // final criticality-weighted delay of the weighed connections
    // With check_costs: how many comparisons were made and how many differed.
    int cost_checks = 0;
    int cost_mismatches = 0;
};

// What every start of one problem shares: the starts differ in their seeds
// only, and a small design takes dozens of them.
struct PLACE_TABLES
{
    explicit PLACE_TABLES(const PLACE_PROBLEM& problem);
    // The site of the class (its own or one it is a guest of) at x, y, or
    // -1; of several there, the last in the problem's order. Each class
    // keeps a table over the span of its own sites only: one of the whole
    // grid would grow with the locked rectangles times the grid.
    int site_at(int cls, int x, int y) const
    {
        const CLASS_SPAN& span = m_span[static_cast<size_t>(cls)];
        const auto dx = static_cast<unsigned>(x - span.x), dy = static_cast<unsigned>(y - span.y);
        if (dx >= span.width || dy >= span.height) return -1;
        return m_at[span.first + dx * span.height + dy];
    }
    // The entries of all the tables, for measuring how they grow.
    size_t cells() const;

    std::string error;                                         // why the problem cannot be placed
    std::vector<std::vector<int>> sites_of;                    // per class: its sites, those it is a guest of too
    std::vector<int> slot_start;                               // per site: its first slot
    std::vector<std::vector<std::pair<int, int>>> free_slots;  // per class: (site, slot), in site order
    std::vector<char> guest;                                   // per class: it has sites as a guest
    std::vector<char> roams;                                   // per class: its blocks move anywhere
    std::vector<int> delay;                                    // by |dx| * ny + |dy|
    // The blocks whose class has more than one slot, in block order: a
    // block of a one-slot class (locked to one LAB) never moves, so the
    // anneal neither proposes it nor counts it in its budget.
    std::vector<int> movable;

private:
    struct CLASS_SPAN
    {
        int x = 0, y = 0;                // the corner of its sites' bounding box
        unsigned width = 0, height = 0;  // 0 for a class without sites
        size_t first = 0;                // its table's first entry in m_at
    };
    void index_sites(const PLACE_PROBLEM& p);
    std::vector<CLASS_SPAN> m_span;  // per class
    std::vector<int> m_at;           // per class, x * height + y inside its span -> site or -1
};

PLACE_RESULT place_blocks(const PLACE_PROBLEM& problem);
// The same with the tables of the problem made before (for all but the seed).
PLACE_RESULT place_blocks(const PLACE_PROBLEM& problem, const PLACE_TABLES& tables);

// Whether every class has a slot for each of its blocks, without placing
// (a guest class counting what the blocks of its hosts leave free);
// otherwise the reason, in the words place_blocks fails with.
bool place_problem_fits(const PLACE_PROBLEM& problem, std::string& error);

// Moves the annealer makes per temperature for this many blocks.
long long place_moves_per_temperature(int blocks, double inner_num);

}  // namespace morv_host
