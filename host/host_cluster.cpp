#include "host_cluster.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <numeric>

namespace morv_host {

namespace {

// Filling looks a bounded distance ahead so that packing stays linear when
// the remaining cells are all of the kind that is already full.
constexpr size_t FILL_LOOK_AHEAD = 512;
// The group of a free cell.
constexpr int FREE = -1;

class PACKER
{
public:
    explicit PACKER(const PACK_PROBLEM& p) : m_p(p), m_n(static_cast<int>(p.kinds.size())), m_gain(m_n, 0)
    {
        m_r.cluster_of.assign(m_n, -1);
        count_pins();
        m_order.resize(m_n);
        std::iota(m_order.begin(), m_order.end(), 0);
        // Seeds in order of falling connectivity, ties by index: deterministic.
        std::stable_sort(m_order.begin(), m_order.end(), [&](int a, int b) { return m_pins[a] > m_pins[b]; });
        m_pins.clear();
        m_pins.shrink_to_fit();
    }

    // The clusters given first: each takes the cells most connected to it,
    // then each is filled as any cluster is; then the rest is packed.
    PACK_RESULT run(const std::vector<std::vector<int>>& given = {})
    {
        for (const std::vector<int>& members : given) {
            for (int c : members) m_r.cluster_of[c] = static_cast<int>(m_r.clusters.size());
            m_r.clusters.push_back(members);
        }
        for (GROWTH growth : {CONNECTED, FILLED})
            for (size_t k = 0; k < given.size(); ++k) {
                reopen(static_cast<int>(k));
                if (!solo()) grow(growth);
                close();
            }
        for (;;) {
            const int seed = next_unclustered(m_order, m_next_seed, true);
            if (seed < 0) break;
            open(seed);
            if (!solo()) grow(FILLED);
            close();
        }
        return std::move(m_r);
    }

private:
    // How far a cluster grows: with connected cells only, or filled.
    enum GROWTH
    {
        CONNECTED,
        FILLED
    };

    int group(int c) const
    {
        if (static_cast<size_t>(c) >= m_p.lock_group.size()) return FREE;
        const PACK_KIND k = m_p.kinds[c];
        return k == PACK_KIND::IO || k == PACK_KIND::SOLO || m_p.lock_group[c] < 0 ? FREE : m_p.lock_group[c];
    }
    bool fits(int c) const { return m_fill.takes(m_p.kinds[c], m_cap); }
    bool full() const { return m_fill.full(m_cap); }
    bool solo() const { return m_p.kinds[m_r.clusters[m_cid].front()] == PACK_KIND::SOLO; }
    // A cell the open cluster may take: a free one, or one locked where
    // the cluster's locked cells may all go, as a LAB sits in one place:
    // inside a LAB site of every rectangle (of its one rectangle without
    // their corners; of any while it holds no locked cell).
    bool joins(int c) const
    {
        const int g = group(c);
        if (g == FREE || m_group == FREE || g == m_group) return true;
        if (m_p.group_rect.empty()) return false;
        return m_p.lab_sites.holds_lab(m_rect.meet(m_p.group_rect[static_cast<size_t>(g)]));
    }

    // Nets of each cell (as attraction sources); pins counted for seeding.
    void count_pins()
    {
        m_nets_of.resize(m_n);
        m_pins.assign(m_n, 0);
        for (int ni = 0; ni < static_cast<int>(m_p.nets.size()); ++ni) {
            const PACK_NET& net = m_p.nets[ni];
            auto touch = [&](int c) {
                if (c < 0 || c >= m_n) return;
                ++m_pins[c];
                if (static_cast<int>(net.sinks.size()) + 1 <= m_p.max_attracting_pins) m_nets_of[c].push_back(ni);
            };
            touch(net.driver);
            for (int s : net.sinks) touch(s);
        }
    }

    // The next cell of `order` from the cursor that is not taken (the cursor
    // skips those at its front): any cell when seeding, else one the open
    // cluster may take that fits it, looking a bounded distance ahead; -1
    // when there is none.
    int next_unclustered(const std::vector<int>& order, size_t& cursor, bool seeding)
    {
        const size_t limit = seeding ? order.size() : std::min(order.size(), cursor + FILL_LOOK_AHEAD);
        for (size_t k = cursor; k < limit; ++k) {
            const int c = order[k];
            if (m_r.cluster_of[c] >= 0 || m_p.kinds[c] == PACK_KIND::IO) {
                if (k == cursor) ++cursor;
                continue;
            }
            if (seeding) return c;
            if (m_p.kinds[c] == PACK_KIND::SOLO || !joins(c)) continue;
            if (fits(c)) return c;
        }
        return -1;
    }

    void open(int seed)
    {
        m_cid = static_cast<int>(m_r.clusters.size());
        m_r.clusters.emplace_back();
        m_fill = PACK_FILL();
        m_group = FREE;
        add(seed);
    }
    // Opens cluster k again, its cells' connections counted anew.
    void reopen(int k)
    {
        m_cid = k;
        m_fill = PACK_FILL();
        m_group = FREE;
        std::vector<int> members;
        members.swap(m_r.clusters[k]);
        for (int c : members) add(c);
    }
    void close()
    {
        for (int c : m_touched) m_gain[c] = 0;
        m_touched.clear();
    }

    void add(int c)
    {
        m_r.cluster_of[c] = m_cid;
        m_r.clusters[m_cid].push_back(c);
        m_fill.add(m_p.kinds[c]);
        if (const int g = group(c); g != FREE) {
            if (!m_p.group_rect.empty()) {
                const PACK_RECT& rect = m_p.group_rect[static_cast<size_t>(g)];
                m_rect = m_group == FREE ? rect : m_rect.meet(rect);
            }
            if (m_group == FREE) m_group = g;
        }
        for (int ni : m_nets_of[c]) {
            const PACK_NET& net = m_p.nets[ni];
            auto attract = [&](int o) {
                if (o < 0 || o >= m_n || m_r.cluster_of[o] >= 0 || m_p.kinds[o] == PACK_KIND::IO ||
                    m_p.kinds[o] == PACK_KIND::SOLO)
                    return;
                if (m_gain[o] == 0) m_touched.push_back(o);
                ++m_gain[o];
            };
            attract(net.driver);
            for (int s : net.sinks) attract(s);
        }
    }

    // The cell most connected to the open cluster that fits and may join it.
    int best_connected() const
    {
        int best = -1;
        for (int c : m_touched) {
            if (m_r.cluster_of[c] >= 0 || !joins(c) || !fits(c)) continue;
            if (best < 0 || m_gain[c] > m_gain[best] || (m_gain[c] == m_gain[best] && c < best)) best = c;
        }
        return best;
    }

    // Adds cells to the open cluster while they fit: the most connected
    // first, then (FILLED, nothing connected fitting) the next in seed
    // order, so that the design uses as few LABs as it can. Locked cells
    // are packed as free ones are, so that a LAB holding them fills with
    // the cells they connect to; a LAB holds cells of rectangles that meet.
    void grow(GROWTH growth)
    {
        while (!full()) {
            int best = best_connected();
            if (best < 0) {
                if (growth == CONNECTED) return;
                size_t cursor = m_next_seed;
                best = next_unclustered(m_order, cursor, false);
                if (best < 0) return;
            }
            add(best);
        }
    }

    const PACK_PROBLEM& m_p;
    const int m_n;
    const int m_cap = std::max(1, m_p.lab_capacity);
    PACK_RESULT m_r;
    std::vector<std::vector<int>> m_nets_of;
    std::vector<int> m_pins, m_order;
    std::vector<int> m_gain, m_touched;
    size_t m_next_seed = 0;
    int m_cid = -1;
    PACK_FILL m_fill;    // of the open cluster
    int m_group = FREE;  // the rectangle of the open cluster's first locked cell
    PACK_RECT m_rect;    // where all its locked cells may go, with group_rect
};

}  // namespace

PACK_LAB_SITES::PACK_LAB_SITES(int nx, int ny, const std::vector<std::pair<int, int>>& labs)
    : m_nx(std::max(nx, 0)), m_ny(std::max(ny, 0)),
      m_sum(static_cast<size_t>(m_nx + 1) * static_cast<size_t>(m_ny + 1), 0)
{
    auto at = [this](int x, int y) -> int& {
        return m_sum[static_cast<size_t>(x) * static_cast<size_t>(m_ny + 1) + static_cast<size_t>(y)];
    };
    for (const auto& [x, y] : labs)
        if (x >= 0 && x < m_nx && y >= 0 && y < m_ny) ++at(x + 1, y + 1);
    for (int x = 1; x <= m_nx; ++x)
        for (int y = 1; y <= m_ny; ++y) at(x, y) += at(x - 1, y) + at(x, y - 1) - at(x - 1, y - 1);
}

bool PACK_LAB_SITES::holds_lab(const PACK_RECT& r) const
{
    if (r.empty()) return false;
    if (m_sum.empty()) return true;
    const PACK_RECT on = r.meet({0, 0, m_nx - 1, m_ny - 1});
    if (on.empty()) return false;
    auto at = [this](int x, int y) {
        return m_sum[static_cast<size_t>(x) * static_cast<size_t>(m_ny + 1) + static_cast<size_t>(y)];
    };
    return at(on.x2 + 1, on.y2 + 1) - at(on.x1, on.y2 + 1) - at(on.x2 + 1, on.y1) + at(on.x1, on.y1) > 0;
}

PACK_RESULT pack_cells(const PACK_PROBLEM& problem)
{
    return PACKER(problem).run();
}

PACK_RESULT pack_cells_around(const PACK_PROBLEM& problem, const std::vector<std::vector<int>>& given)
{
    return PACKER(problem).run(given);
}

PACK_APART::PACK_APART(const PACK_PROBLEM& problem) : m_p(problem), m_start(problem.kinds.size() + 1, 0)
{
    auto each_cell = [](const PACK_NET& net, auto&& visit) {
        if (net.driver >= 0) visit(net.driver);
        for (int sink : net.sinks)
            if (sink >= 0) visit(sink);
    };
    for (const PACK_NET& net : m_p.nets) each_cell(net, [&](int c) { ++m_start[static_cast<size_t>(c) + 1]; });
    for (size_t c = 1; c < m_start.size(); ++c) m_start[c] += m_start[c - 1];
    m_nets.resize(m_start.back());
    std::vector<size_t> fill(m_start.begin(), m_start.end() - 1);
    for (size_t n = 0; n < m_p.nets.size(); ++n)
        each_cell(m_p.nets[n], [&](int c) { m_nets[fill[static_cast<size_t>(c)]++] = n; });
}

std::vector<std::vector<int>> PACK_APART::pack(const std::vector<int>& cells,
                                               const std::vector<std::vector<int>>& given) const
{
    std::map<int, int> local;
    PACK_PROBLEM apart;
    apart.lab_capacity = m_p.lab_capacity;
    apart.max_attracting_pins = m_p.max_attracting_pins;
    std::vector<int> global;
    std::vector<size_t> nets;  // theirs, in the problem's order
    auto take = [&](int c) {
        local.emplace(c, static_cast<int>(global.size()));
        apart.kinds.push_back(m_p.kinds[static_cast<size_t>(c)]);
        global.push_back(c);
        nets.insert(nets.end(), m_nets.begin() + static_cast<std::ptrdiff_t>(m_start[static_cast<size_t>(c)]),
                    m_nets.begin() + static_cast<std::ptrdiff_t>(m_start[static_cast<size_t>(c) + 1]));
        return static_cast<int>(global.size()) - 1;
    };
    std::vector<std::vector<int>> local_given(given.size());
    for (size_t k = 0; k < given.size(); ++k)
        for (int c : given[k]) local_given[k].push_back(take(c));
    for (int c : cells) take(c);
    std::sort(nets.begin(), nets.end());
    nets.erase(std::unique(nets.begin(), nets.end()), nets.end());
    auto local_of = [&local](int c) {
        const auto found = local.find(c);
        return found == local.end() ? -1 : found->second;
    };
    for (size_t n : nets) {
        const PACK_NET& net = m_p.nets[n];
        PACK_NET kept{local_of(net.driver), {}};
        for (int sink : net.sinks)
            if (const int l = local_of(sink); l >= 0) kept.sinks.push_back(l);
        if (kept.sinks.size() + (kept.driver >= 0 ? 1 : 0) >= 2) apart.nets.push_back(std::move(kept));
    }
    PACK_RESULT packed = pack_cells_around(apart, local_given);
    for (auto& members : packed.clusters)
        for (int& m : members) m = global[static_cast<size_t>(m)];
    return packed.clusters;
}

std::vector<int> PACK_APART::fill_connected(const std::vector<int>& cells,
                                            std::vector<std::vector<int>>& clusters) const
{
    const int cap = std::max(1, m_p.lab_capacity);
    std::vector<int> cluster_of;
    std::vector<PACK_FILL> fill;
    pack_locate(m_p, clusters, cluster_of, fill);
    std::vector<int> shared(clusters.size(), 0), touched, left;
    for (int c : cells) {
        const PACK_KIND kind = m_p.kinds[static_cast<size_t>(c)];
        each_neighbour(c, [&](int o) {
            const int k = cluster_of[static_cast<size_t>(o)];
            if (k < 0 || !fill[static_cast<size_t>(k)].takes(kind, cap)) return;
            if (shared[static_cast<size_t>(k)]++ == 0) touched.push_back(k);
        });
        int best = -1;
        for (int k : touched) {
            const int here = shared[static_cast<size_t>(k)], most = best < 0 ? 0 : shared[static_cast<size_t>(best)];
            if (here > most || (here == most && k < best)) best = k;
        }
        for (int k : touched) shared[static_cast<size_t>(k)] = 0;
        touched.clear();
        if (best < 0) {
            left.push_back(c);
            continue;
        }
        clusters[static_cast<size_t>(best)].push_back(c);
        fill[static_cast<size_t>(best)].add(kind);
        cluster_of[static_cast<size_t>(c)] = best;
    }
    return left;
}

void pack_locate(const PACK_PROBLEM& p, const std::vector<std::vector<int>>& clusters, std::vector<int>& cluster_of,
                 std::vector<PACK_FILL>& fill)
{
    cluster_of.assign(p.kinds.size(), -1);
    fill.assign(clusters.size(), PACK_FILL());
    for (size_t k = 0; k < clusters.size(); ++k)
        for (int c : clusters[k]) {
            cluster_of[static_cast<size_t>(c)] = static_cast<int>(k);
            fill[k].add(p.kinds[static_cast<size_t>(c)]);
        }
}

// Room only shrinks, so the first cluster with room for a kind of cell only
// moves on: a cursor per kind keeps the walk linear.
std::vector<int> pack_first_fit(const PACK_PROBLEM& p, const std::vector<int>& cells, std::size_t most,
                                std::vector<std::vector<int>>& clusters)
{
    const int cap = std::max(1, p.lab_capacity);
    std::vector<PACK_FILL> fill(clusters.size());
    for (size_t c = 0; c < clusters.size(); ++c)
        for (int m : clusters[c]) fill[c].add(p.kinds[m]);
    size_t first[3] = {0, 0, 0};
    std::vector<int> left;
    for (int m : cells) {
        const PACK_KIND kind = p.kinds[m];
        size_t& at = first[kind == PACK_KIND::COMB ? 0 : kind == PACK_KIND::REG ? 1 : 2];
        while (at < fill.size() && !fill[at].takes(kind, cap)) ++at;
        if (at == fill.size() && clusters.size() < most) {
            clusters.emplace_back();
            fill.emplace_back();
        }
        if (at == fill.size()) {
            left.push_back(m);
            continue;
        }
        fill[at].add(kind);
        clusters[at].push_back(m);
    }
    return left;
}

}  // namespace morv_host
