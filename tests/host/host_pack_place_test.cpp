#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <random>
#include <set>

#include "host_cluster.h"
#include "host_options.h"
#include "host_placer.h"
#include "host_region_room.h"

namespace host_pack_place_test {

using namespace morv_host;

namespace {

// A random netlist of LUT/register pairs with local and some global nets.
PACK_PROBLEM random_pack_problem(int cells, uint32_t seed, int cap)
{
    std::mt19937 rng(seed);
    PACK_PROBLEM p;
    p.lab_capacity = cap;
    for (int i = 0; i < cells; ++i) p.kinds.push_back(i % 3 == 2 ? PACK_KIND::REG : PACK_KIND::COMB);
    p.kinds[0] = PACK_KIND::IO;
    p.kinds[1] = PACK_KIND::SOLO;
    for (int i = 0; i < cells; ++i) {
        PACK_NET n;
        n.driver = i;
        int fanout = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < fanout; ++k) n.sinks.push_back(static_cast<int>(rng() % cells));
        p.nets.push_back(n);
    }
    PACK_NET clock;  // a global net must not stall or skew packing
    for (int i = 2; i < cells; i += 3) clock.sinks.push_back(i);
    p.nets.push_back(clock);
    return p;
}

TEST(HostPack, RespectsCapacityAndCoversEveryCell)
{
    for (int cap : {1, 4, 10}) {
        PACK_PROBLEM p = random_pack_problem(500, 7, cap);
        PACK_RESULT r = pack_cells(p);
        ASSERT_EQ(r.cluster_of.size(), p.kinds.size());
        std::vector<int> combs(r.clusters.size()), regs(r.clusters.size());
        for (size_t c = 0; c < p.kinds.size(); ++c) {
            if (p.kinds[c] == PACK_KIND::IO) {
                EXPECT_EQ(r.cluster_of[c], -1);
                continue;
            }
            ASSERT_GE(r.cluster_of[c], 0) << "cell " << c << " left unclustered";
            combs[r.cluster_of[c]] += p.kinds[c] == PACK_KIND::COMB;
            regs[r.cluster_of[c]] += p.kinds[c] == PACK_KIND::REG;
        }
        for (size_t k = 0; k < r.clusters.size(); ++k) {
            EXPECT_LE(combs[k], cap);
            EXPECT_LE(regs[k], cap);
            for (int c : r.clusters[k]) EXPECT_EQ(r.cluster_of[c], static_cast<int>(k));
        }
        // A block that needs a LAB of its own stays alone.
        EXPECT_EQ(r.clusters[r.cluster_of[1]].size(), 1u);
        // Filling keeps the LAB count near the lower bound.
        int lower = (static_cast<int>(p.kinds.size()) * 2 / 3 + cap - 1) / cap;
        EXPECT_LE(static_cast<int>(r.clusters.size()), lower + 3) << "cap " << cap;
    }
}

TEST(HostPack, PacksConnectedCellsTogether)
{
    // Two independent chains of four: with a capacity of four each chain must
    // end up in one LAB.
    PACK_PROBLEM p;
    p.lab_capacity = 4;
    p.kinds.assign(8, PACK_KIND::COMB);
    for (int chain = 0; chain < 2; ++chain)
        for (int k = 0; k < 3; ++k) p.nets.push_back({chain + 2 * k, {chain + 2 * (k + 1)}});
    PACK_RESULT r = pack_cells(p);
    ASSERT_EQ(r.clusters.size(), 2u);
    for (int chain = 0; chain < 2; ++chain)
        for (int k = 1; k < 4; ++k) EXPECT_EQ(r.cluster_of[chain], r.cluster_of[chain + 2 * k]);
}

// Locked cells are packed as free ones are, so that the LAB of a locked
// cell holds the free cells it connects to, and the cells of another
// rectangle only where both rectangles meet over a LAB site. The free hub 0
// (read by 1 and 2) seeds its own LAB before the locked cell 3 opens one:
// 3's LAB holds 4, which 3 drives, and not the hub, the next cell in seed
// order, which packing the locked cells first put into the room 3's LAB had
// left and so pinned to the rectangle. Each of two chains (A: 0, 2, 4, 6 and
// B: 1, 3, 5, 7), whose ends 0 and 7 are locked to one rectangle, stays in
// one LAB: the locks cost no LAB, and take two LABs of the rectangle. Two
// rectangles that are joined stay apart without their corners, and where
// they do not meet, or meet on no LAB site; they share a LAB where they
// meet on one. Along a row of rectangles each meeting the next, a LAB
// takes cells of the next only while all of its rectangles still meet.
TEST(HostPack, LockedCellsArePackedByTheirConnectionsAndWithRectanglesTheyMeetOverALab)
{
    PACK_PROBLEM hub;
    hub.lab_capacity = 3;
    hub.kinds.assign(5, PACK_KIND::COMB);
    hub.nets = {{0, {1}}, {0, {2}}, {3, {4}}};
    hub.lock_group = {-1, -1, -1, 0, -1};
    PACK_RESULT r = pack_cells(hub);
    ASSERT_EQ(r.clusters.size(), 2u);
    EXPECT_EQ(r.clusters[static_cast<size_t>(r.cluster_of[3])], (std::vector<int>{3, 4}));
    EXPECT_EQ(r.clusters[static_cast<size_t>(r.cluster_of[0])], (std::vector<int>{0, 1, 2}));

    PACK_PROBLEM chains;
    chains.lab_capacity = 4;
    chains.kinds.assign(8, PACK_KIND::COMB);
    for (int chain = 0; chain < 2; ++chain)
        for (int k = 0; k < 3; ++k) chains.nets.push_back({chain + 2 * k, {chain + 2 * (k + 1)}});
    chains.lock_group = {0, -1, -1, -1, -1, -1, -1, 0};
    r = pack_cells(chains);
    ASSERT_EQ(r.clusters.size(), 2u);
    for (int chain = 0; chain < 2; ++chain)
        for (int k = 1; k < 4; ++k) EXPECT_EQ(r.cluster_of[chain], r.cluster_of[chain + 2 * k]) << chain << " " << k;

    PACK_PROBLEM rivals;
    rivals.lab_capacity = 4;
    rivals.kinds.assign(4, PACK_KIND::LCELL);
    rivals.nets = {{0, {1, 2, 3}}, {1, {0, 2, 3}}};
    rivals.lock_group = {1, 2, -1, -1};
    r = pack_cells(rivals);
    EXPECT_NE(r.cluster_of[0], r.cluster_of[1]);
    EXPECT_EQ(r.clusters.size(), 2u);
    // A LAB column at x = 2 of a grid of 4 by 1: (1, 0) - (2, 0) and (2, 0) -
    // (3, 0) meet on it, (0, 0) - (1, 0) and (1, 0) - (2, 0) beside it.
    const PACK_LAB_SITES column(4, 1, {{2, 0}});
    for (const auto& [second, shared] :
         {std::pair{PACK_RECT{2, 0, 3, 0}, true}, std::pair{PACK_RECT{3, 0, 3, 0}, false}}) {
        rivals.group_rect = {{0, 0, 0, 0}, {1, 0, 2, 0}, second};
        rivals.lab_sites = column;
        r = pack_cells(rivals);
        EXPECT_EQ(r.cluster_of[0] == r.cluster_of[1], shared) << second.x1;
        EXPECT_EQ(r.clusters.size(), shared ? 1u : 2u) << second.x1;
    }
    rivals.group_rect = {{0, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 2, 0}};
    EXPECT_NE(pack_cells(rivals).cluster_of[0], pack_cells(rivals).cluster_of[1]);
    rivals.lab_sites = PACK_LAB_SITES();
    EXPECT_EQ(pack_cells(rivals).clusters.size(), 1u);

    // Cells 0 .. 3 all read each other; 0 is locked to (0, 0) - (1, 0), 1 to
    // (1, 0) - (2, 0), 2 to (2, 0) - (3, 0) and 3 to (1, 0) - (3, 0): 0 and 1
    // meet on (1, 0) alone, which 3 reaches and 2 does not, though 2 meets
    // 1 and 3.
    PACK_PROBLEM row;
    row.lab_capacity = 4;
    row.kinds.assign(4, PACK_KIND::COMB);
    for (int c = 0; c < 4; ++c) row.nets.push_back({c, {(c + 1) % 4, (c + 2) % 4, (c + 3) % 4}});
    row.lock_group = {0, 1, 2, 3};
    row.group_rect = {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}, {1, 0, 3, 0}};
    r = pack_cells(row);
    EXPECT_EQ(r.clusters, (std::vector<std::vector<int>>{{0, 1, 3}, {2}}));
}

// The clusters given first keep their places and take the free cells most
// connected to them, whatever the order of those (first fit would give the
// first cluster 2 and 3, which 1 drives); then the room left fills as any
// cluster's does, with the next cells in seed order, and the cells beyond
// it are packed after them.
TEST(HostPack, GivenClustersTakeTheFreeCellsConnectedToThem)
{
    PACK_PROBLEM p;
    p.lab_capacity = 3;
    p.kinds.assign(8, PACK_KIND::COMB);
    p.nets = {{1, {2}}, {1, {3}}, {0, {4}}, {0, {5}}, {6, {7}}};
    PACK_RESULT r = pack_cells_around(p, {{0}, {1}});
    EXPECT_EQ(r.clusters, (std::vector<std::vector<int>>{{0, 4, 5}, {1, 2, 3}, {6, 7}}));
    for (size_t k = 0; k < r.clusters.size(); ++k)
        for (int c : r.clusters[k]) EXPECT_EQ(r.cluster_of[static_cast<size_t>(c)], static_cast<int>(k)) << c;
    p.lab_capacity = 4;
    r = pack_cells_around(p, {{0}, {1}});
    EXPECT_EQ(r.clusters, (std::vector<std::vector<int>>{{0, 4, 5, 6}, {1, 2, 3, 7}}));
}

// Packing some cells apart walks their own nets only and makes what the
// problem of those cells with every net among them makes, found by walking
// all the nets: the same nets in the same order, each once, two-pin nets
// and the first cell's among them; the clusters given come first.
TEST(HostPack, PackingCellsApartSeesEveryNetAmongThem)
{
    PACK_PROBLEM p = random_pack_problem(300, 11, 4);
    p.kinds[0] = p.kinds[1] = PACK_KIND::COMB;
    for (int k = 0; k < 3; ++k) {  // two-pin nets of the first given cell, as driver and as sink
        p.nets.push_back({1, {3}});
        p.nets.push_back({6, {1}});
    }
    const std::vector<std::vector<int>> given = {{1, 4}, {7}};
    std::vector<int> cells;
    for (int c = 0; c < 300; c += 3) cells.push_back(c);

    PACK_PROBLEM alone;
    alone.lab_capacity = p.lab_capacity;
    std::map<int, int> local;
    std::vector<int> global;
    auto take = [&](int c) {
        local[c] = static_cast<int>(global.size());
        global.push_back(c);
        alone.kinds.push_back(p.kinds[static_cast<size_t>(c)]);
        return local[c];
    };
    std::vector<std::vector<int>> local_given(given.size());
    for (size_t k = 0; k < given.size(); ++k)
        for (int c : given[k]) local_given[k].push_back(take(c));
    for (int c : cells) take(c);
    for (const PACK_NET& net : p.nets) {
        PACK_NET among{local.count(net.driver) != 0 ? local[net.driver] : -1, {}};
        for (int sink : net.sinks)
            if (local.count(sink) != 0) among.sinks.push_back(local[sink]);
        if (among.sinks.size() + (among.driver >= 0 ? 1 : 0) >= 2) alone.nets.push_back(among);
    }
    std::vector<std::vector<int>> expected = pack_cells_around(alone, local_given).clusters;
    for (auto& members : expected)
        for (int& m : members) m = global[static_cast<size_t>(m)];
    EXPECT_EQ(PACK_APART(p).pack(cells, given), expected);
}

// Each cell goes to the first cluster with room for its kind, a new one
// while there may be more: LABs of two, the first with two logic elements,
// the second with a register.
TEST(HostPack, FirstFitTakesTheFirstClusterWithRoomForTheCellsKind)
{
    PACK_PROBLEM p;
    p.lab_capacity = 2;
    using K = PACK_KIND;
    p.kinds = {K::COMB, K::COMB, K::REG, K::COMB, K::REG, K::COMB, K::REG, K::LCELL, K::LCELL};
    std::vector<std::vector<int>> clusters = {{0, 1}, {2}};
    EXPECT_EQ(pack_first_fit(p, {3, 4, 5, 6, 7, 8}, 3, clusters), (std::vector<int>{}));
    EXPECT_EQ(clusters, (std::vector<std::vector<int>>{{0, 1, 4, 6}, {2, 3, 5}, {7, 8}}));
    clusters = {{0, 1}};
    EXPECT_EQ(pack_first_fit(p, {7, 2, 8}, 1, clusters), (std::vector<int>{7, 8}));
    EXPECT_EQ(clusters, (std::vector<std::vector<int>>{{0, 1, 2}}));
    // A LAB full of registers still takes a logic element after a cell of
    // both went on; what a LAB held before counts, in each LAB.
    clusters = {{2, 4}, {6}};
    EXPECT_EQ(pack_first_fit(p, {7, 3, 8}, 2, clusters), (std::vector<int>{8}));
    EXPECT_EQ(clusters, (std::vector<std::vector<int>>{{2, 4, 3}, {6, 7}}));
}

// Cells left over take the cluster with room they connect to most, by the
// nets they drive or read (cells that only read one net with a clustered
// cell are not connected to it), the first on a tie, a full cluster never;
// a cell placed counts for those after it. LABs of three: 4 reads 0 and
// drives 3 twice; 5 reads the full cluster and drives 0; 6 reads a net
// with 0 and drives into the full cluster; 7 drives 0, 5 and 6 and reads
// 3 twice, a tie only once 5 went with 0.
TEST(HostPack, CellsLeftOverTakeTheClusterWithRoomMostConnectedToThem)
{
    PACK_PROBLEM p;
    p.lab_capacity = 3;
    p.kinds.assign(10, PACK_KIND::COMB);
    p.nets = {{0, {4}}, {4, {3}}, {4, {3}}, {1, {5}}, {5, {0}}, {7, {6, 0, 5}}, {6, {2}}, {3, {7}}, {3, {7}}};
    std::vector<std::vector<int>> clusters = {{0}, {1, 2, 9}, {3}};
    EXPECT_EQ(PACK_APART(p).fill_connected({4, 5, 6, 7}, clusters), (std::vector<int>{6}));
    EXPECT_EQ(clusters, (std::vector<std::vector<int>>{{0, 5, 7}, {1, 2, 9}, {3, 4}}));
    // A register goes where registers have room, whatever the logic elements.
    p.kinds[8] = PACK_KIND::REG;
    p.nets = {{8, {0}}, {8, {0}}, {8, {3}}};
    clusters = {{0, 1, 2}, {3}};
    EXPECT_EQ(PACK_APART(p).fill_connected({8}, clusters), (std::vector<int>{}));
    EXPECT_EQ(clusters, (std::vector<std::vector<int>>{{0, 1, 2, 8}, {3}}));
}

PLACE_PROBLEM grid_problem(int nx, int ny, int labs, int ios, uint32_t seed)
{
    PLACE_PROBLEM p;
    p.nx = nx;
    p.ny = ny;
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            bool border = x == 0 || y == 0 || x == nx - 1 || y == ny - 1;
            p.sites.push_back({x, y, border ? 1 : 0, border ? 4 : 1});
        }
    std::mt19937 rng(99);
    for (int i = 0; i < labs; ++i) p.block_class.push_back(0);
    for (int i = 0; i < ios; ++i) p.block_class.push_back(1);
    int n = labs + ios;
    for (int i = 0; i < n; ++i) {
        std::vector<int> net{i};
        for (int k = 0; k < 3; ++k) net.push_back(static_cast<int>(rng() % n));
        std::sort(net.begin(), net.end());
        net.erase(std::unique(net.begin(), net.end()), net.end());
        p.nets.push_back(net);
        for (size_t k = 1; k < net.size(); ++k)
            p.conns.push_back({net[0], net[k], static_cast<float>((rng() % 100) / 100.0)});
    }
    p.delay_ps = [](int x1, int y1, int x2, int y2) { return 100 + 50 * (std::abs(x1 - x2) + std::abs(y1 - y2)); };
    p.seed = seed;
    return p;
}

long long hpwl(const PLACE_PROBLEM& p, const PLACE_RESULT& r)
{
    long long total = 0;
    for (const auto& net : p.nets) {
        int xmin = 1 << 30, xmax = -1, ymin = 1 << 30, ymax = -1;
        for (int b : net) {
            const PLACE_SITE& s = p.sites[r.site[b]];
            xmin = std::min(xmin, s.x);
            xmax = std::max(xmax, s.x);
            ymin = std::min(ymin, s.y);
            ymax = std::max(ymax, s.y);
        }
        total += (xmax - xmin + 1) + (ymax - ymin + 1);
    }
    return total;
}

TEST(HostPlace, LegalDeterministicAndBetterThanRandom)
{
    PLACE_PROBLEM p = grid_problem(12, 12, 90, 30, 5);
    PLACE_RESULT a = place_blocks(p);
    ASSERT_TRUE(a.ok) << a.error;
    std::set<std::pair<int, int>> used;
    for (size_t b = 0; b < p.block_class.size(); ++b) {
        ASSERT_GE(a.site[b], 0);
        const PLACE_SITE& s = p.sites[a.site[b]];
        EXPECT_EQ(s.block_class, p.block_class[b]) << "block " << b << " on a site of another class";
        ASSERT_LT(a.slot[b], s.slots);
        EXPECT_TRUE(used.insert({a.site[b], a.slot[b]}).second) << "two blocks share a slot";
    }
    // The reported wirelength is the placement's real wirelength.
    EXPECT_EQ(a.wirelength, hpwl(p, a));

    PLACE_RESULT again = place_blocks(p);
    EXPECT_EQ(again.site, a.site);
    EXPECT_EQ(again.slot, a.slot);

    PLACE_PROBLEM other = p;
    other.seed = 6;
    EXPECT_NE(place_blocks(other).site, a.site);

    // Annealing must beat a placement that never moved.
    PLACE_PROBLEM frozen = p;
    frozen.inner_num = 0;  // one move per temperature: effectively the start
    PLACE_RESULT start = place_blocks(frozen);
    EXPECT_LT(a.wirelength, start.wirelength * 9 / 10);
}

TEST(HostPlace, ReportsDesignsThatDoNotFit)
{
    PLACE_PROBLEM p = grid_problem(4, 4, 5, 2, 1);  // 4 interior LAB sites
    PLACE_RESULT r = place_blocks(p);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("5 LABs needed"), std::string::npos) << r.error;
}

TEST(HostPlace, CriticalConnectionsEndUpShort)
{
    // A ring of blocks where one pair is critical: timing-driven placement
    // keeps it adjacent.
    PLACE_PROBLEM p = grid_problem(10, 10, 40, 0, 3);
    for (auto& c : p.conns) c.criticality = 0.1f;
    p.conns.push_back({0, 39, 1.0f});
    p.timing_tradeoff = 0.9;
    PLACE_RESULT r = place_blocks(p);
    ASSERT_TRUE(r.ok);
    const PLACE_SITE& a = p.sites[r.site[0]];
    const PLACE_SITE& b = p.sites[r.site[39]];
    EXPECT_LE(std::abs(a.x - b.x) + std::abs(a.y - b.y), 2);
}

// What the placer told the timing side at each criticality update.
struct UPDATE
{
    std::vector<int> site;   // per block
    std::vector<int> moved;  // blocks moved since the update before
};

// Criticalities that follow the placement: connections get more critical
// the longer they are, as a timing analysis would make them.
void follow_lengths(PLACE_PROBLEM& p, std::vector<UPDATE>* log)
{
    p.recompute_criticality = [&p, log](const std::vector<int>& site, const std::vector<int>& moved,
                                        std::vector<float>& crit) {
        if (log) log->push_back({site, moved});
        crit.assign(p.conns.size(), 0.0f);
        for (size_t c = 0; c < p.conns.size(); ++c) {
            const PLACE_SITE& a = p.sites[site[p.conns[c].from]];
            const PLACE_SITE& b = p.sites[site[p.conns[c].to]];
            crit[c] = std::min(1.0f, static_cast<float>(std::abs(a.x - b.x) + std::abs(a.y - b.y)) / 8.0f);
        }
    };
    p.recompute_every = 2;
}

TEST(HostPlace, RunningCostsMatchAFullRecomputationEveryTemperature)
{
    PLACE_PROBLEM p = grid_problem(10, 10, 60, 20, 4);
    // Repeated pins and a wide net with per-column counts.
    p.nets.push_back({1, 1, 2, 3, 3, 3});
    std::vector<int> wide;
    for (int b = 0; b < 80; b += 3) wide.push_back(b);
    p.nets.push_back(wide);
    // Connections repeated and reversed between the same two blocks are
    // costed together; each must still count.
    for (size_t c = 0; c < 40; c += 2) {
        const PLACE_CONN k = p.conns[c];
        p.conns.push_back({k.to, k.from, k.criticality});
        p.conns.push_back(k);
    }
    p.check_costs = true;
    follow_lengths(p, nullptr);
    PLACE_RESULT r = place_blocks(p);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_GE(r.cost_checks, r.temperatures);
    EXPECT_GT(r.criticality_updates, 1);
    EXPECT_EQ(r.cost_mismatches, 0);
    EXPECT_EQ(r.wirelength, hpwl(p, r));
}

TEST(HostPlace, SameSeedSamePlacementAndEveryMovedBlockReportedOnce)
{
    PLACE_PROBLEM p = grid_problem(9, 9, 45, 16, 8);
    std::vector<UPDATE> updates;
    follow_lengths(p, &updates);
    PLACE_RESULT a = place_blocks(p);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_GT(updates.size(), 2u);
    // The first update places every block for the caller; later ones list
    // each moved block once, and every block whose site changed since the
    // update before (the timing side re-times only those).
    const int blocks = static_cast<int>(p.block_class.size());
    EXPECT_EQ(static_cast<int>(updates.front().moved.size()), blocks);
    for (size_t k = 0; k < updates.size(); ++k) {
        const std::vector<int>& list = updates[k].moved;
        std::set<int> unique(list.begin(), list.end());
        EXPECT_EQ(unique.size(), list.size());
        EXPECT_TRUE(unique.empty() || (*unique.begin() >= 0 && *unique.rbegin() < blocks));
        for (int blk = 0; k > 0 && blk < blocks; ++blk) {
            if (updates[k].site[blk] != updates[k - 1].site[blk]) {
                EXPECT_TRUE(unique.count(blk)) << "block " << blk << " moved unreported before update " << k;
            }
        }
    }
    updates.clear();
    PLACE_RESULT b = place_blocks(p);
    EXPECT_EQ(a.site, b.site);
    EXPECT_EQ(a.slot, b.slot);
    EXPECT_EQ(a.moves, b.moves);
    EXPECT_EQ(a.timing_cost, b.timing_cost);
    // Starts that share the problem's tables leave nothing in them for the
    // next: a start after another with a different seed places as one alone.
    const PLACE_TABLES tables(p);
    PLACE_PROBLEM other = p;
    other.seed = p.seed + 1;
    PLACE_RESULT first = place_blocks(other, tables);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_NE(first.site, a.site);
    PLACE_RESULT c = place_blocks(p, tables);
    EXPECT_EQ(a.site, c.site);
    EXPECT_EQ(a.slot, c.slot);
    EXPECT_EQ(a.timing_cost, c.timing_cost);
}

TEST(HostPlace, MalformedProblemsAreRefused)
{
    PLACE_PROBLEM p = grid_problem(6, 6, 10, 4, 1);
    PLACE_PROBLEM self = p;
    self.conns.push_back({3, 3, 1.0f});
    EXPECT_FALSE(place_blocks(self).ok);
    PLACE_PROBLEM stray = p;
    stray.nets.push_back({0, 99});
    EXPECT_FALSE(place_blocks(stray).ok);
    PLACE_PROBLEM outside = p;
    outside.sites.push_back({6, 0, 0, 1});
    EXPECT_EQ(place_blocks(outside).error, "site outside the grid");
}

// A mesh netlist (each block joined to its right and lower neighbour) has a
// known best wirelength: every net between neighbours costs 3. A working
// schedule gets close to it on a grid with room to spare, which takes moves
// into empty sites as well as swaps.
TEST(HostPlace, MeshComesOutNearItsBestWirelength)
{
    const int side = 6, blocks = side * side;
    PLACE_PROBLEM p;
    p.nx = p.ny = 10;
    for (int x = 0; x < p.nx; ++x)
        for (int y = 0; y < p.ny; ++y) p.sites.push_back({x, y, 0, 1});
    p.block_class.assign(blocks, 0);
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            if (c + 1 < side) p.nets.push_back({r * side + c, r * side + c + 1});
            if (r + 1 < side) p.nets.push_back({r * side + c, (r + 1) * side + c});
        }
    const long long best = 3 * static_cast<long long>(p.nets.size());
    p.timing_tradeoff = 0;
    for (uint32_t seed : {1u, 2u}) {
        p.seed = seed;
        PLACE_RESULT r = place_blocks(p);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_LE(r.wirelength, best * 5 / 4) << "seed " << seed;
        // The budget is spent as announced: one round per temperature and the quench.
        EXPECT_GT(r.temperatures, 10);
        EXPECT_EQ(r.moves, place_moves_per_temperature(blocks, p.inner_num) * (r.temperatures + 1));
    }
}

TEST(HostPlace, BlockClassWithoutSitesIsReported)
{
    PLACE_PROBLEM p = grid_problem(6, 6, 4, 2, 1);
    p.block_class.push_back(3);  // no site of class 3
    PLACE_RESULT r = place_blocks(p);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("1 blocks needed but the device has 0"), std::string::npos) << r.error;
}

// The annealer's lookup of a class's site at a place against a scan of the
// sites: the last one there the class owns or is a guest of.
void expect_lookups_as_scanned(const PLACE_PROBLEM& p, const PLACE_TABLES& tables)
{
    ASSERT_EQ(tables.error, "");
    int classes = 0;
    for (const PLACE_SITE& s : p.sites) classes = std::max({classes, s.block_class + 1, s.guest_class + 1});
    std::vector<int> scanned(static_cast<size_t>(p.nx) * p.ny);
    for (int c = 0; c < classes; ++c) {
        std::fill(scanned.begin(), scanned.end(), -1);
        for (size_t s = 0; s < p.sites.size(); ++s)
            if (p.sites[s].block_class == c || p.sites[s].guest_class == c)
                scanned[static_cast<size_t>(p.sites[s].x * p.ny + p.sites[s].y)] = static_cast<int>(s);
        for (int x = 0; x < p.nx; ++x)
            for (int y = 0; y < p.ny; ++y)
                ASSERT_EQ(tables.site_at(c, x, y), scanned[static_cast<size_t>(x * p.ny + y)])
                    << "class " << c << " at " << x << ", " << y;
    }
}

// A class that hosts another (a locked rectangle's sites, whose kind's free
// blocks are its guests) keeps its own blocks on its sites through every
// swap, and its guests take the slots its blocks leave: twelve LAB blocks
// on the eight LAB sites outside it and five of its eight, which its three
// blocks leave free. Fourteen are one too many.
TEST(HostPlace, GuestBlocksTakeWhatTheHostsOwnBlocksLeave)
{
    for (const uint32_t seed : {1u, 2u, 3u}) {
        PLACE_PROBLEM p = grid_problem(6, 6, 15, 4, seed);
        for (PLACE_SITE& s : p.sites)
            if (s.block_class == 0 && s.x <= 2) {
                s.block_class = 2;
                s.guest_class = 0;
            }
        for (int b = 0; b < 3; ++b) p.block_class[static_cast<size_t>(b)] = 2;
        p.check_costs = true;
        const PLACE_RESULT r = place_blocks(p);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.cost_mismatches, 0);
        std::set<std::pair<int, int>> used;
        int guests = 0;
        for (size_t b = 0; b < p.block_class.size(); ++b) {
            const PLACE_SITE& s = p.sites[static_cast<size_t>(r.site[b])];
            EXPECT_TRUE(s.block_class == p.block_class[b] || s.guest_class == p.block_class[b]) << b;
            EXPECT_TRUE(used.insert({r.site[b], r.slot[b]}).second) << "two blocks share a slot";
            guests += s.guest_class == p.block_class[b] ? 1 : 0;
        }
        EXPECT_GE(guests, 4) << seed;
        expect_lookups_as_scanned(p, PLACE_TABLES(p));
        // A host that is a guest too would place its blocks after guests took its sites.
        PLACE_PROBLEM both = p;
        both.sites.front().guest_class = 2;
        EXPECT_EQ(place_blocks(both).error, "class both the host and the guest of sites");
        p.block_class.insert(p.block_class.end(), {0, 0});
        std::string error;
        EXPECT_FALSE(place_problem_fits(p, error));
        EXPECT_EQ(error, "17 LABs needed (3 of them by the locked regions' blocks) but the device has 16");
    }
}

// Blocks pinned to one site each (a rectangle of one LAB holding one
// block) never move, so the anneal draws its moves from the others and
// sizes its budget and its starting temperature by them: a design with 300
// such blocks in front of its own, on sites beside its own and joined to
// nothing, places its own blocks exactly as the design alone does, move for
// move. Drawn among all, nearly every move would fail, and the schedule,
// taking that for a cold anneal, would quench.
TEST(HostPlace, BlocksPinnedToOneSiteAreNeverProposed)
{
    const int pinned = 300;
    for (const uint32_t seed : {1u, 2u}) {
        // The design's LABs in columns 1 .. 6 of a grid of 45 by 8, I/O
        // cells in column 0; the pinned blocks' sites in columns 7 .. 44.
        PLACE_PROBLEM alone = grid_problem(8, 8, 30, 8, seed);
        alone.nx = 45;
        std::erase_if(alone.sites, [](const PLACE_SITE& s) { return s.x == 7 || (s.block_class == 1 && s.x > 0); });
        PLACE_PROBLEM with = alone;
        with.block_class.clear();
        for (int b = 0; b < pinned; ++b) {
            with.sites.push_back({7 + b / 8, b % 8, 2 + b, 1});
            with.block_class.push_back(2 + b);
        }
        with.block_class.insert(with.block_class.end(), alone.block_class.begin(), alone.block_class.end());
        for (std::vector<int>& net : with.nets)
            for (int& b : net) b += pinned;
        for (PLACE_CONN& c : with.conns) {
            c.from += pinned;
            c.to += pinned;
        }
        const PLACE_RESULT a = place_blocks(alone), w = place_blocks(with);
        ASSERT_TRUE(a.ok) << a.error;
        ASSERT_TRUE(w.ok) << w.error;
        EXPECT_EQ(std::vector<int>(w.site.begin() + pinned, w.site.end()), a.site) << seed;
        EXPECT_EQ(w.moves, a.moves) << seed;
        EXPECT_EQ(w.temperatures, a.temperatures) << seed;
        EXPECT_EQ(w.wirelength, a.wirelength) << seed;
        EXPECT_GT(a.temperatures, 10) << seed;
        for (int b = 0; b < pinned; ++b)
            EXPECT_EQ(w.site[static_cast<size_t>(b)], static_cast<int>(alone.sites.size()) + b);
        // Each pinned block's class (a rectangle of one LAB) adds a few
        // cells to the tables, not a table of the grid's 360.
        const PLACE_TABLES tables_alone(alone), tables_with(with);
        EXPECT_LE(tables_with.cells() - tables_alone.cells(), 10u * pinned) << seed;
        expect_lookups_as_scanned(with, tables_with);
        // The same classes on the sites of the design's own LABs: each
        // class still finds its own site where several stand.
        PLACE_PROBLEM stacked = with;
        for (int b = 0; b < pinned; ++b) {
            PLACE_SITE& s = stacked.sites[alone.sites.size() + static_cast<size_t>(b)];
            s.x = 1 + b % 6;
            s.y = b / 6 % 8;
        }
        expect_lookups_as_scanned(stacked, PLACE_TABLES(stacked));
    }
}

// A small design on a large chip: its few I/O cells on a long ring must
// end on the part of the ring nearest the logic they feed, whatever side of
// the chip the hot phase left them on.
TEST(HostPlace, FewIoCellsOnALargeRingFindTheirLogic)
{
    PLACE_PROBLEM p;
    p.nx = p.ny = 40;
    for (int x = 0; x < p.nx; ++x)
        for (int y = 0; y < p.ny; ++y) {
            const bool border = x == 0 || y == 0 || x == p.nx - 1 || y == p.ny - 1;
            p.sites.push_back({x, y, border ? 1 : 0, border ? 4 : 1});
        }
    const int labs = 6, ios = 6;
    p.block_class.assign(labs, 0);
    p.block_class.resize(labs + ios, 1);
    for (int i = 0; i + 1 < labs; ++i)
        for (int k = 0; k < 3; ++k) p.nets.push_back({i, i + 1});  // a tight chain of LABs
    for (int i = 0; i < ios; ++i) p.nets.push_back({labs + i, i});
    p.timing_tradeoff = 0;
    int worst = 0;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        p.seed = seed;
        PLACE_RESULT r = place_blocks(p);
        ASSERT_TRUE(r.ok) << r.error;
        for (int i = 0; i < ios; ++i) {
            const PLACE_SITE& io = p.sites[r.site[labs + i]];
            const PLACE_SITE& lab = p.sites[r.site[i]];
            const int to_ring = std::min({lab.x, lab.y, p.nx - 1 - lab.x, p.ny - 1 - lab.y});
            const int excess = std::abs(io.x - lab.x) + std::abs(io.y - lab.y) - to_ring;
            worst = std::max(worst, excess);
        }
    }
    // How much farther each I/O cell is from its LAB than the nearest ring site.
    EXPECT_LE(worst, 6);
}

TEST(HostOptions, ParsesEveryOption)
{
    const char* argv[] = {"morv-fit",
                          "--family",
                          "tev",
                          "--device=dev.txt",
                          "--clock-period",
                          "2500",
                          "--effort",
                          "extra",
                          "--test-string",
                          "LIR(NP=1)",
                          "--settings",
                          "s.txt",
                          "--set",
                          "fsyn_debug_msg=on",
                          "--set",
                          "566=3",
                          "--seed",
                          "42",
                          "-q",
                          "-o",
                          "out.blif",
                          "--native",
                          "out.txt",
                          "in.blif"};
    FIT_OPTIONS o;
    std::string error;
    ASSERT_TRUE(parse_fit_options(static_cast<int>(std::size(argv)), argv, o, error)) << error;
    EXPECT_EQ(o.family, "TEV");
    EXPECT_EQ(o.device_file, "dev.txt");
    EXPECT_EQ(o.clock_period_ps, 2500);
    EXPECT_EQ(o.effort, FIT_EFFORT::EXTRA);
    EXPECT_EQ(effort_setting_value(o.effort), 152);
    EXPECT_TRUE(o.has_test_string);
    EXPECT_EQ(o.test_string, "LIR(NP=1)");
    ASSERT_EQ(o.sets.size(), 2u);
    EXPECT_EQ(o.sets[0].first, "fsyn_debug_msg");
    EXPECT_EQ(o.sets[1].second, "3");
    EXPECT_EQ(o.seed, 42u);
    EXPECT_EQ(o.verbosity, 0);
    EXPECT_EQ(o.output_blif, "out.blif");
    EXPECT_EQ(o.output_native, "out.txt");
    EXPECT_EQ(o.design, "in.blif");
}

TEST(HostOptions, RejectsBadInputWithTheReason)
{
    struct CASE
    {
        std::vector<const char*> args;
        const char* expect;
    };
    const CASE cases[] = {
        {{"--bogus", "a.blif"}, "unknown option '--bogus'"},
        {{"--seed", "12x", "a.blif"}, "--seed: '12x' is not a number"},
        {{"--seed", "99999999999999999999999", "a.blif"}, "is not a number"},
        {{"--clock-period", "0", "a.blif"}, "--clock-period"},
        {{"--clock-period", "-5", "a.blif"}, "--clock-period"},
        {{"--effort", "max", "a.blif"}, "--effort: 'max'"},
        {{"--family", "XYZ", "a.blif"}, "unknown family 'XYZ'"},
        {{"--set", "novalue", "a.blif"}, "not KEY=VALUE"},
        {{"--set", "=v", "a.blif"}, "not KEY=VALUE"},
        {{"a.blif", "b.blif"}, "more than one design"},
        {{"-o"}, "-o needs a value"},
        {{"--help=yes"}, "takes no value"},
        {{}, "no design file"},
    };
    for (const CASE& c : cases) {
        std::vector<const char*> argv{"morv-fit"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        FIT_OPTIONS o;
        std::string error;
        EXPECT_FALSE(parse_fit_options(static_cast<int>(argv.size()), argv.data(), o, error)) << c.expect;
        EXPECT_NE(error.find(c.expect), std::string::npos) << "got: " << error;
    }
    // Help needs no design; "--" ends the options.
    const char* help[] = {"morv-fit", "--help"};
    FIT_OPTIONS o;
    std::string error;
    EXPECT_TRUE(parse_fit_options(2, help, o, error));
    const char* dash[] = {"morv-fit", "--", "-odd.blif"};
    FIT_OPTIONS d;
    EXPECT_TRUE(parse_fit_options(3, dash, d, error));
    EXPECT_EQ(d.design, "-odd.blif");
}

// Four LABs in a row, (0, 0) to (3, 0), and an I/O site of four slots at (4, 0).
std::vector<PLACE_SITE> row_of_sites()
{
    return {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}, {4, 0, 1, 4}};
}

HOST_REGION lab_region(int x1, int x2)
{
    return {0, HOST_LOCK{x1, 0, x2, 0}};
}

// A rectangle inside another: the shared LAB serves the outer one, which
// came first, until the inner one claims it; a later, larger claim of the
// outer one does not take it back, and a region holds sites of its kind
// only.
TEST(HostRegionRoom, ASharedSiteGoesToTheFirstRegionUntilAnotherClaimsIt)
{
    const std::vector<PLACE_SITE> sites = row_of_sites();
    HOST_REGION_ROOM room(sites, {lab_region(0, 4), lab_region(3, 3)});
    EXPECT_EQ(room.slots(0), 4);
    EXPECT_EQ(room.slots(1), 0);
    EXPECT_EQ(room.held(1), 1);
    EXPECT_EQ(room.owner(3), 0);
    EXPECT_EQ(room.owner(4), -1);
    room.claim({3, 1});
    EXPECT_EQ(room.slots(0), 3);
    EXPECT_EQ(room.slots(1), 1);
    EXPECT_EQ(room.owner(3), 1);
    room.claim({4, 1});
    EXPECT_EQ(room.slots(0), 3);
    EXPECT_EQ(room.slots(1), 1);
    EXPECT_EQ(room.held(0), 4);

    // Claimed together from the start, the first region keeps what it holds.
    HOST_REGION_ROOM first_come(sites, {lab_region(0, 4), lab_region(3, 3)});
    first_come.claim({4, 1});
    EXPECT_EQ(first_come.slots(0), 4);
    EXPECT_EQ(first_come.slots(1), 0);

    HOST_REGION_ROOM io(sites, {{1, HOST_LOCK{0, 0, 4, 0}}});
    io.claim({3});
    EXPECT_EQ(io.slots(0), 4);
    EXPECT_EQ(io.owner(4), 0);
    EXPECT_EQ(io.owner(0), -1);
}

// X holds (0, 0) and (1, 0), Y (1, 0) and (2, 0), Z (2, 0): Z's one LAB
// went to Y, which takes (1, 0) from X in turn. X, wanting both of its
// LABs back, finds no region on the way that can spare one.
TEST(HostRegionRoom, AShortRegionTakesASiteThroughAChainOfRegions)
{
    const std::vector<PLACE_SITE> sites = row_of_sites();
    HOST_REGION_ROOM room(sites, {lab_region(0, 1), lab_region(1, 2), lab_region(2, 2)});
    room.claim({1, 1, 1});
    EXPECT_EQ((std::vector<int>{room.owner(0), room.owner(1), room.owner(2), room.owner(3)}),
              (std::vector<int>{0, 1, 2, -1}));
    EXPECT_EQ((std::vector<int>{room.slots(0), room.slots(1), room.slots(2)}), (std::vector<int>{1, 1, 1}));
    room.claim({2, 1, 1});
    EXPECT_EQ((std::vector<int>{room.slots(0), room.slots(1), room.slots(2)}), (std::vector<int>{1, 1, 1}));
}

// LAB sites (kind 0) on a grid of `columns` by `rows`.
std::vector<PLACE_SITE> lab_grid(int columns, int rows)
{
    std::vector<PLACE_SITE> sites;
    for (int x = 0; x < columns; ++x)
        for (int y = 0; y < rows; ++y) sites.push_back({x, y, 0, 1});
    return sites;
}

// The rectangles of a chain of two LABs each, each sharing one LAB with the
// next, turning: up column 0 of a grid `rows` high, across to column 1 at
// the top, down column 1, across to column 2 at the bottom, and so on, as
// the chains drawn around a placement go.
std::vector<HOST_LOCK> turning_rectangles(int rectangles, int rows)
{
    std::vector<std::pair<int, int>> walk;
    for (int x = 0; static_cast<int>(walk.size()) <= rectangles; ++x)
        for (int k = 0; k < rows; ++k) walk.emplace_back(x, x % 2 == 0 ? k : rows - 1 - k);
    std::vector<HOST_LOCK> rects;
    for (int i = 0; i < rectangles; ++i) {
        const auto [x1, y1] = walk[static_cast<size_t>(i)];
        const auto [x2, y2] = walk[static_cast<size_t>(i) + 1];
        rects.push_back({std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)});
    }
    return rects;
}

// Their LABs as packing leaves them apart: the even rectangles with 21
// locked LUTs and registers in two LABs (a full one and one of a LUT and a
// register), the odd ones with `odd_luts` LUTs in one.
std::vector<HOST_LOCKED_LAB> labs_of_chain(const std::vector<HOST_LOCK>& rects, int odd_luts = 5)
{
    std::vector<HOST_LOCKED_LAB> labs;
    for (size_t i = 0; i < rects.size(); ++i) {
        if (i % 2 == 1) {
            labs.push_back({rects[i], std::vector<PACK_KIND>(static_cast<size_t>(odd_luts), PACK_KIND::COMB), {}, {}});
            continue;
        }
        std::vector<PACK_KIND> full(20, PACK_KIND::COMB);
        full.insert(full.end(), 20, PACK_KIND::REG);
        labs.push_back({rects[i], full, {}, {}});
        labs.push_back({rects[i], {PACK_KIND::COMB, PACK_KIND::REG}, {}, {}});
    }
    return labs;
}

// The same up column `at` (or along row `at`).
std::vector<HOST_LOCKED_LAB> chain_of_labs(int rectangles, int at, bool up_a_column, int odd_luts = 5)
{
    std::vector<HOST_LOCK> rects;
    for (int i = 0; i < rectangles; ++i)
        rects.push_back(up_a_column ? HOST_LOCK{at, i, at, i + 1} : HOST_LOCK{i, at, i + 1, at});
    return labs_of_chain(rects, odd_luts);
}

HOST_LOCK own_lock(const HOST_LOCKED_LAB& lab, size_t cell)
{
    return lab.locks.empty() ? lab.lock : lab.locks[cell];
}

bool comes_later(const HOST_LOCKED_LAB& lab, size_t cell)
{
    return !lab.later.empty() && lab.later[cell];
}

// Every cell placed inside its own rectangle (but those that come later,
// which may find no site), each new LAB on a site of its own and within
// the capacity.
void expect_shared_within_rectangles(const std::vector<PLACE_SITE>& sites, const std::vector<HOST_LOCKED_LAB>& labs,
                                     const HOST_SHARED_LABS& shared, int capacity)
{
    ASSERT_TRUE(shared.complete);
    ASSERT_EQ(shared.lab_of.size(), labs.size());
    std::vector<int> combs(shared.site.size(), 0), regs(shared.site.size(), 0), solos(shared.site.size(), 0);
    for (size_t k = 0; k < labs.size(); ++k) {
        ASSERT_EQ(shared.lab_of[k].size(), labs[k].cells.size());
        for (size_t i = 0; i < labs[k].cells.size(); ++i) {
            const int lab = shared.lab_of[k][i];
            if (lab < 0 && comes_later(labs[k], i)) continue;
            ASSERT_GE(lab, 0);
            const PLACE_SITE& site = sites[shared.site[static_cast<size_t>(lab)]];
            EXPECT_TRUE(own_lock(labs[k], i).contains(site.x, site.y))
                << k << " at (" << site.x << ", " << site.y << ")";
            combs[static_cast<size_t>(lab)] += pack_comb_use(labs[k].cells[i]);
            regs[static_cast<size_t>(lab)] += pack_reg_use(labs[k].cells[i]);
            solos[static_cast<size_t>(lab)] += labs[k].cells[i] == PACK_KIND::SOLO ? 1 : 0;
        }
    }
    for (size_t lab = 0; lab < shared.site.size(); ++lab) {
        EXPECT_LE(combs[lab], capacity) << lab;
        EXPECT_LE(regs[lab], capacity) << lab;
        EXPECT_TRUE(solos[lab] == 0 || (solos[lab] == 1 && combs[lab] + regs[lab] == 0)) << lab;
    }
    std::vector<size_t> distinct = shared.site;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
}

// Whether the sites hold the cells (but those that come later), by Hall's
// condition on each kind of slot (logic elements and registers fill apart):
// no set of rectangles has more cells of a kind than the sites inside them
// have room for. Every set, so for a few rectangles only.
bool sites_hold(const std::vector<PLACE_SITE>& sites, const std::vector<HOST_LOCKED_LAB>& labs, int capacity)
{
    std::vector<HOST_LOCK> rects;
    std::vector<std::array<int, 2>> cells;  // per rectangle: logic elements, registers
    for (const HOST_LOCKED_LAB& lab : labs)
        for (size_t i = 0; i < lab.cells.size(); ++i) {
            if (comes_later(lab, i)) continue;
            const HOST_LOCK rect = own_lock(lab, i);
            auto at = std::find(rects.begin(), rects.end(), rect);
            if (at == rects.end()) {
                rects.push_back(rect);
                cells.push_back({0, 0});
                at = rects.end() - 1;
            }
            std::array<int, 2>& count = cells[static_cast<size_t>(at - rects.begin())];
            count[0] += pack_comb_use(lab.cells[i]);
            count[1] += pack_reg_use(lab.cells[i]);
        }
    for (uint32_t set = 1; set < (1u << rects.size()); ++set) {
        std::array<int, 2> needed{0, 0};
        for (size_t r = 0; r < rects.size(); ++r)
            if ((set >> r) & 1) needed = {needed[0] + cells[r][0], needed[1] + cells[r][1]};
        const int room =
            capacity * static_cast<int>(std::count_if(sites.begin(), sites.end(), [&](const PLACE_SITE& s) {
                for (size_t r = 0; r < rects.size(); ++r)
                    if (((set >> r) & 1) && rects[r].contains(s.x, s.y)) return true;
                return false;
            }));
        if (needed[0] > room || needed[1] > room) return false;
    }
    return true;
}

// A chain of overlapping rectangles holds its atoms only where the LABs the
// rectangles share take atoms of both: the odd rectangles' LUTs go into the
// LAB each even one fills least, so that no rectangle is left without a
// LAB. Along a row as up a column, in several columns at once, turning from
// one column to the next at its ends, and on chains of 100, 200 and 400
// rectangles, where the work grows as the rectangles do. Odd rectangles of
// 30 LUTs, more than the chain's LABs hold, leave as many cells without a
// site as the LABs lack room for.
TEST(HostRegionRoom, LabsOfAChainOfOverlappingRectanglesAreSharedWhereTheyMeet)
{
    const std::vector<PLACE_SITE> column = lab_grid(1, 21);
    const std::vector<HOST_LOCKED_LAB> up = chain_of_labs(20, 0, true);
    expect_shared_within_rectangles(column, up, host_share_labs(column, 0, 20, up), 20);

    const std::vector<PLACE_SITE> row = lab_grid(21, 1);
    const std::vector<HOST_LOCKED_LAB> along = chain_of_labs(20, 0, false);
    expect_shared_within_rectangles(row, along, host_share_labs(row, 0, 20, along), 20);

    const std::vector<PLACE_SITE> columns = lab_grid(10, 11);
    std::vector<HOST_LOCKED_LAB> ten;
    for (int x = 9; x >= 0; --x)
        for (const HOST_LOCKED_LAB& lab : chain_of_labs(10, x, true)) ten.push_back(lab);
    expect_shared_within_rectangles(columns, ten, host_share_labs(columns, 0, 20, ten), 20);

    // Up column 0 of three columns of two LABs, across to column 1 at the
    // top, down it, across to column 2 at the bottom and up it: LABs of 5,
    // 5, 25 (as 20 and 5), 25 and 5 LUTs. Column 1 and the bottom row from
    // it each have 25, which (1, 0), (1, 1) and (2, 0) hold only with
    // column 1's 20 at the top: taking its bottom LAB first, as along a
    // column, leaves the bottom row 5 short.
    const std::vector<PLACE_SITE> three = lab_grid(3, 2);
    const std::vector<HOST_LOCK> turns = turning_rectangles(5, 2);
    ASSERT_EQ(turns[3], (HOST_LOCK{1, 0, 2, 0}));
    std::vector<HOST_LOCKED_LAB> turning;
    for (const auto& [k, luts] :
         std::vector<std::pair<size_t, int>>{{0, 5}, {1, 5}, {2, 20}, {2, 5}, {3, 20}, {3, 5}, {4, 5}})
        turning.push_back({turns[k], std::vector<PACK_KIND>(static_cast<size_t>(luts), PACK_KIND::COMB), {}, {}});
    expect_shared_within_rectangles(three, turning, host_share_labs(three, 0, 20, turning), 20);

    std::vector<size_t> steps;
    for (int rectangles : {100, 200, 400}) {
        const std::vector<PLACE_SITE> tall = lab_grid(1, rectangles + 1);
        const std::vector<HOST_LOCKED_LAB> long_chain = chain_of_labs(rectangles, 0, true);
        const HOST_SHARED_LABS long_shared = host_share_labs(tall, 0, 20, long_chain);
        expect_shared_within_rectangles(tall, long_chain, long_shared, 20);
        const std::vector<PLACE_SITE> wide = lab_grid(rectangles / 10 + 1, 11);
        const std::vector<HOST_LOCKED_LAB> long_turning = labs_of_chain(turning_rectangles(rectangles, 11));
        const HOST_SHARED_LABS turned = host_share_labs(wide, 0, 20, long_turning);
        expect_shared_within_rectangles(wide, long_turning, turned, 20);
        steps.push_back(long_shared.steps + turned.steps);
    }
    EXPECT_LE(steps[1], 2 * steps[0] + 100);
    EXPECT_LE(steps[2], 2 * steps[1] + 100);

    // 10 rectangles of 21 and 10 of 30 LUTs, 510, where the column's LABs
    // hold 420: 90 find no site, and every register does.
    const std::vector<HOST_LOCKED_LAB> too_many = chain_of_labs(20, 0, true, 30);
    const HOST_SHARED_LABS crowded = host_share_labs(column, 0, 20, too_many);
    EXPECT_FALSE(crowded.complete);
    int left = 0;
    for (size_t k = 0; k < too_many.size(); ++k)
        for (size_t i = 0; i < too_many[k].cells.size(); ++i)
            if (crowded.lab_of[k][i] < 0) {
                EXPECT_EQ(too_many[k].cells[i], PACK_KIND::COMB);
                ++left;
            }
    EXPECT_EQ(left, 90);
}

// On a grid of three by three LABs of four logic elements and four
// registers, LABs of cells of random rectangles (a few of them holding
// cells of two rectangles that meet, some cells coming later) are shared
// out whenever Hall's condition says the sites hold the cells that do not
// come later, each cell inside its own rectangle; LABs of one cell: a
// column and a row that cross, whichever comes first.
TEST(HostRegionRoom, LabsAreSharedWheneverTheSitesHoldTheirCells)
{
    const std::vector<PLACE_SITE> grid = lab_grid(3, 3);
    std::mt19937 rng(5);
    auto random_rect = [&rng]() {
        const int x1 = static_cast<int>(rng() % 3), y1 = static_cast<int>(rng() % 3);
        return HOST_LOCK{x1, y1, x1 + static_cast<int>(rng() % static_cast<uint32_t>(3 - x1)),
                         y1 + static_cast<int>(rng() % static_cast<uint32_t>(3 - y1))};
    };
    int held = 0, not_held = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<HOST_LOCK> rects(2 + rng() % 5);
        for (HOST_LOCK& r : rects) r = random_rect();
        std::vector<HOST_LOCKED_LAB> labs(2 + rng() % 7);
        for (HOST_LOCKED_LAB& lab : labs) {
            lab.lock = rects[rng() % rects.size()];
            const HOST_LOCK other = rects[rng() % rects.size()];
            const bool two = rng() % 4 == 0 && std::max(lab.lock.x1, other.x1) <= std::min(lab.lock.x2, other.x2) &&
                             std::max(lab.lock.y1, other.y1) <= std::min(lab.lock.y2, other.y2);
            for (int c = 0; c < 1 + static_cast<int>(rng() % 8); ++c) {
                const PACK_KIND kind = rng() % 2 == 0 ? PACK_KIND::COMB : PACK_KIND::REG;
                PACK_FILL fill;
                for (PACK_KIND k : lab.cells) fill.add(k);
                if (!fill.takes(kind, 4)) continue;
                lab.cells.push_back(kind);
                lab.locks.push_back(two && c % 2 == 1 ? other : lab.lock);
                lab.later.push_back(rng() % 4 == 0);
            }
            if (two)
                lab.lock = {std::max(lab.lock.x1, other.x1), std::max(lab.lock.y1, other.y1),
                            std::min(lab.lock.x2, other.x2), std::min(lab.lock.y2, other.y2)};
        }
        const HOST_SHARED_LABS shared = host_share_labs(grid, 0, 4, labs);
        const bool hold = sites_hold(grid, labs, 4);
        ASSERT_EQ(shared.complete, hold) << round;
        if (hold) expect_shared_within_rectangles(grid, labs, shared, 4);
        ++(hold ? held : not_held);
    }
    EXPECT_GT(held, 100);
    EXPECT_GT(not_held, 20);

    const std::vector<PLACE_SITE> square = lab_grid(2, 2);
    for (const bool column_first : {true, false}) {
        const HOST_LOCK column_lock{0, 0, 0, 1}, row_lock{0, 0, 1, 0};
        std::vector<HOST_LOCKED_LAB> cross = {{column_lock, {PACK_KIND::COMB}, {}, {}},
                                              {row_lock, {PACK_KIND::COMB, PACK_KIND::COMB}, {}, {}}};
        if (!column_first) std::swap(cross[0], cross[1]);
        expect_shared_within_rectangles(square, cross, host_share_labs(square, 0, 1, cross), 1);
    }

    // A block that fills a LAB alone takes an empty site and keeps it, and
    // a rectangle reaching past the grid (or lying beside it) holds only the
    // sites on it.
    const std::vector<PLACE_SITE> two = lab_grid(2, 2);
    for (const std::vector<HOST_LOCKED_LAB>& block :
         {std::vector<HOST_LOCKED_LAB>{{HOST_LOCK{0, 0, 0, 1}, {PACK_KIND::REG}, {}, {}},
                                       {HOST_LOCK{0, 0, 0, 1}, {PACK_KIND::SOLO}, {}, {}}},
          std::vector<HOST_LOCKED_LAB>{{HOST_LOCK{0, 0, 0, 1}, {PACK_KIND::SOLO}, {}, {}},
                                       {HOST_LOCK{0, 0, 0, 1}, {PACK_KIND::REG}, {}, {}}}}) {
        const HOST_SHARED_LABS apart = host_share_labs(two, 0, 2, block);
        expect_shared_within_rectangles(two, block, apart, 2);
        EXPECT_NE(apart.lab_of[0][0], apart.lab_of[1][0]);
    }
    for (const HOST_LOCK& past : {HOST_LOCK{0, 0, 0, 3}, HOST_LOCK{1, 1, 4, 1}}) {
        const HOST_SHARED_LABS shared_past =
            host_share_labs(two, 0, 1, {{past, std::vector<PACK_KIND>(3, PACK_KIND::COMB), {}, {}}});
        EXPECT_FALSE(shared_past.complete);
        EXPECT_EQ(std::count(shared_past.lab_of[0].begin(), shared_past.lab_of[0].end(), -1), past.x1 == 0 ? 1 : 2);
    }
    for (const HOST_LOCK& beside : {HOST_LOCK{5, 5, 6, 6}, HOST_LOCK{5, 0, 6, 1}, HOST_LOCK{0, 5, 1, 6}})
        EXPECT_FALSE(host_share_labs(two, 0, 1, {{beside, {PACK_KIND::COMB}, {}, {}}}).complete);
}

// Up a column of rectangles of two LABs each, sharing one LAB with the
// next, where the even ones want both of theirs: each search for a chain
// that fails stops at the regions an earlier one found no chain through,
// so that the work grows as the regions do, not as their square.
TEST(HostRegionRoom, SearchesThatFindNoChainDoNotWalkTheSameRegionsAgain)
{
    std::vector<size_t> steps;
    for (int rectangles : {100, 200, 400}) {
        const std::vector<PLACE_SITE> sites = lab_grid(1, rectangles + 1);
        std::vector<HOST_REGION> regions;
        std::vector<int> needed;
        for (int i = 0; i < rectangles; ++i) {
            regions.push_back({0, HOST_LOCK{0, i, 0, i + 1}});
            needed.push_back(i % 2 == 0 ? 2 : 1);
        }
        HOST_REGION_ROOM room(sites, regions);
        room.claim(needed);
        int held = 0;
        for (size_t k = 0; k < room.size(); ++k) held += room.slots(k);
        EXPECT_EQ(held, rectangles + 1);
        steps.push_back(room.steps());
    }
    EXPECT_LE(steps[1], 2 * steps[0] + 8);
    EXPECT_LE(steps[2], 2 * steps[1] + 8);
}

}  // namespace

}  // namespace host_pack_place_test
