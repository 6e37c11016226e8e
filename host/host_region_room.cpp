#include "host_region_room.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "host_max_flow.h"

namespace morv_host {

namespace {

// The grid the sites span, its cells numbered column by column.
struct GRID_SPAN
{
    int nx = 0, ny = 0;

    explicit GRID_SPAN(const std::vector<PLACE_SITE>& sites)
    {
        for (const PLACE_SITE& s : sites) {
            nx = std::max(nx, s.x + 1);
            ny = std::max(ny, s.y + 1);
        }
    }
    size_t cells() const { return static_cast<size_t>(nx) * static_cast<size_t>(ny); }
    size_t cell(int x, int y) const
    {
        return static_cast<size_t>(x) * static_cast<size_t>(ny) + static_cast<size_t>(y);
    }
};

// The sites of each cell of the grid the sites span: cell c holds
// site[start[c]] .. site[start[c + 1] - 1], in the caller's order.
struct CELL_SITES : GRID_SPAN
{
    std::vector<size_t> start, site;

    explicit CELL_SITES(const std::vector<PLACE_SITE>& sites) : GRID_SPAN(sites)
    {
        start.assign(cells() + 1, 0);
        for (const PLACE_SITE& s : sites) ++start[cell(s.x, s.y) + 1];
        for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
        site.resize(sites.size());
        std::vector<size_t> fill(start.begin(), start.end() - 1);
        for (size_t s = 0; s < sites.size(); ++s) site[fill[cell(sites[s].x, sites[s].y)]++] = s;
    }
};

}  // namespace

HOST_REGION_ROOM::HOST_REGION_ROOM(const std::vector<PLACE_SITE>& sites, std::vector<HOST_REGION> regions)
    : m_sites(sites), m_regions(std::move(regions)), m_inside(m_regions.size()), m_owner(sites.size(), -1),
      m_slots(m_regions.size(), 0), m_held(m_regions.size(), 0), m_needed(m_regions.size(), 0),
      m_reached(m_regions.size(), 0), m_taker(m_regions.size(), 0), m_given(m_regions.size(), 0),
      m_dead(m_regions.size(), 0)
{
    const CELL_SITES cells(sites);
    for (size_t k = 0; k < m_regions.size(); ++k) {
        const HOST_LOCK& lock = m_regions[k].lock;
        for (int x = std::max(lock.x1, 0); x <= std::min(lock.x2, cells.nx - 1); ++x)
            for (int y = std::max(lock.y1, 0); y <= std::min(lock.y2, cells.ny - 1); ++y)
                for (size_t i = cells.start[cells.cell(x, y)]; i < cells.start[cells.cell(x, y) + 1]; ++i)
                    if (sites[cells.site[i]].block_class == m_regions[k].kind) m_inside[k].push_back(cells.site[i]);
        // In the caller's order, so that the chains do not hang on the grid's.
        std::sort(m_inside[k].begin(), m_inside[k].end());
    }
    for (size_t k = 0; k < m_regions.size(); ++k)
        for (size_t s : m_inside[k]) {
            m_held[k] += sites[s].slots;
            if (m_owner[s] >= 0) continue;
            m_owner[s] = static_cast<int>(k);
            m_slots[k] += sites[s].slots;
        }
}

void HOST_REGION_ROOM::claim(const std::vector<int>& needed)
{
    m_needed = needed;
    m_since_chain = m_search + 1;  // what failed under other needs may end a chain now
    for (size_t k = 0; k < m_regions.size(); ++k)
        while (m_slots[k] < m_needed[k] && take_shared_site(k)) {}
}

// Breadth first from the short region over the regions whose sites it
// holds too: the first that can spare the site it was reached by gives it,
// and each region on the way gives the one before it a site in turn. Sites
// of a kind hold alike, so the others on the chain keep what they had. A
// region a search reached without finding a chain reaches none until a
// chain moves sites, so later searches pass it by.
bool HOST_REGION_ROOM::take_shared_site(size_t short_region)
{
    const size_t search = ++m_search;
    auto dead = [&](size_t r) { return m_dead[r] >= m_since_chain; };
    std::vector<size_t> queue{short_region};
    m_reached[short_region] = search;
    for (size_t next = 0; next < queue.size(); ++next) {
        const size_t a = queue[next];
        for (size_t s : m_inside[a]) {
            ++m_steps;
            const int owner = m_owner[s];
            if (owner < 0 || m_reached[static_cast<size_t>(owner)] == search || dead(static_cast<size_t>(owner)))
                continue;
            const size_t b = static_cast<size_t>(owner);
            m_reached[b] = search;
            m_taker[b] = a;
            m_given[b] = s;
            if (m_slots[b] - m_sites[s].slots < m_needed[b]) {
                queue.push_back(b);
                continue;
            }
            for (size_t r = b; r != short_region; r = m_taker[r]) {
                const size_t site = m_given[r];
                m_slots[r] -= m_sites[site].slots;
                m_slots[m_taker[r]] += m_sites[site].slots;
                m_owner[site] = static_cast<int>(m_taker[r]);
            }
            m_since_chain = m_search + 1;
            return true;
        }
    }
    for (size_t r : queue) m_dead[r] = search;
    return false;
}

namespace {

// The sites of one kind by their place on the grid.
class SITE_GRID
{
public:
    SITE_GRID(const std::vector<PLACE_SITE>& sites, int kind) : m_span(sites), m_at(m_span.cells(), -1)
    {
        for (size_t s = 0; s < sites.size(); ++s)
            if (sites[s].block_class == kind) m_at[m_span.cell(sites[s].x, sites[s].y)] = static_cast<int>(s);
    }
    // The rectangle cut to the grid; empty (x1 > x2) when it lies outside.
    HOST_LOCK clip(const HOST_LOCK& r) const
    {
        return {std::max(r.x1, 0), std::max(r.y1, 0), std::min(r.x2, m_span.nx - 1), std::min(r.y2, m_span.ny - 1)};
    }
    int at(int x, int y) const { return m_at[m_span.cell(x, y)]; }

private:
    const GRID_SPAN m_span;
    std::vector<int> m_at;
};

// The cells a site holds so far, by kind.
struct SITE_LOAD
{
    std::array<int, 5> cells{};  // per PACK_KIND
    int& operator[](PACK_KIND k) { return cells[static_cast<size_t>(k)]; }
    int operator[](PACK_KIND k) const { return cells[static_cast<size_t>(k)]; }
    bool empty() const { return cells == std::array<int, 5>{}; }
    int combs() const { return (*this)[PACK_KIND::COMB] + (*this)[PACK_KIND::LCELL]; }
    int regs() const { return (*this)[PACK_KIND::REG] + (*this)[PACK_KIND::LCELL]; }
    // The cells of kind k the site takes besides those of the other kinds.
    int room_for(PACK_KIND k, int capacity) const
    {
        if ((*this)[PACK_KIND::SOLO] > 0) return 0;
        const int combs_else = combs() - pack_comb_use(k) * (*this)[k];
        const int regs_else = regs() - pack_reg_use(k) * (*this)[k];
        int room = capacity;
        if (pack_comb_use(k) > 0) room = std::min(room, capacity - combs_else);
        if (pack_reg_use(k) > 0) room = std::min(room, capacity - regs_else);
        return std::max(room, 0);
    }
};

// A locked cell being shared out: its kind, its rectangle, whether it comes
// later and the site it has, -1 for none yet.
struct SHARED_CELL
{
    PACK_KIND kind;
    size_t rect;
    bool later = false;
    int site = -1;
};

HOST_LOCK meet(const HOST_LOCK& a, const HOST_LOCK& b)
{
    return {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

class LAB_SHARING
{
public:
    LAB_SHARING(const std::vector<PLACE_SITE>& sites, int kind, int capacity)
        : m_grid(sites, kind), m_load(sites.size()), m_local(sites.size(), -1), m_capacity(std::max(1, capacity))
    {}

    HOST_SHARED_LABS share(const std::vector<HOST_LOCKED_LAB>& labs)
    {
        take_cells(labs);
        const std::vector<size_t> order = in_corner_order(labs);
        for (const bool later : {false, true}) {
            for (size_t k : order)
                for (size_t c = m_first[k]; c < m_first[k + 1]; ++c)
                    if (m_cells[c].kind == PACK_KIND::SOLO && m_cells[c].later == later) place_alone(c);
            if (!later)
                for (size_t k : order) place_whole(k);
            for (PACK_KIND kind : {PACK_KIND::LCELL, PACK_KIND::COMB, PACK_KIND::REG}) share_by_flow(kind, later);
        }
        return number_labs(labs);
    }

private:
    HOST_LOCK rect_of(const HOST_LOCKED_LAB& lab, size_t i) const
    {
        return lab.locks.empty() ? lab.lock : lab.locks[i];
    }

    // The cells in one list, each LAB's in a run, and the rectangles apart.
    void take_cells(const std::vector<HOST_LOCKED_LAB>& labs)
    {
        std::map<HOST_LOCK, size_t> number;
        m_first.push_back(0);
        for (const HOST_LOCKED_LAB& lab : labs) {
            for (size_t i = 0; i < lab.cells.size(); ++i) {
                const HOST_LOCK rect = rect_of(lab, i);
                const auto [at, added] = number.emplace(rect, m_rects.size());
                if (added) m_rects.push_back(rect);
                m_cells.push_back({lab.cells[i], at->second, !lab.later.empty() && lab.later[i]});
            }
            m_first.push_back(m_cells.size());
        }
    }

    // Far corner first, by column then row, the near one breaking ties: up a
    // column of rectangles each LAB goes where the next leaves it room.
    std::vector<size_t> in_corner_order(const std::vector<HOST_LOCKED_LAB>& labs) const
    {
        std::vector<size_t> order(labs.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        auto key = [&](size_t k) {
            const HOST_LOCK& r = labs[k].lock;
            return std::array<int, 4>{r.x2, r.y2, r.x1, r.y1};
        };
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
        return order;
    }

    // The first empty site of a rectangle, by column then row, -1 for none:
    // sites only fill, so a cursor per rectangle keeps the walk linear.
    int first_empty(const HOST_LOCK& lock)
    {
        const HOST_LOCK r = m_grid.clip(lock);
        if (r.x1 > r.x2 || r.y1 > r.y2) return -1;
        const size_t h = static_cast<size_t>(r.y2 - r.y1 + 1);
        const size_t area = static_cast<size_t>(r.x2 - r.x1 + 1) * h;
        size_t& q = m_empty_cursor[r];
        for (; q < area; ++q, ++m_out.steps) {
            const int s = m_grid.at(r.x1 + static_cast<int>(q / h), r.y1 + static_cast<int>(q % h));
            if (s >= 0 && m_load[static_cast<size_t>(s)].empty()) return s;
        }
        return -1;
    }

    void put(size_t c, int site)
    {
        m_cells[c].site = site;
        ++m_load[static_cast<size_t>(site)][m_cells[c].kind];
        ++m_out.steps;
    }

    void place_alone(size_t c)
    {
        const int s = first_empty(m_rects[m_cells[c].rect]);
        if (s >= 0) put(c, s);
    }

    // A LAB packing made goes whole where all its cells may go, to an empty
    // site, while there is one and it holds them; but the cells that come
    // later.
    void place_whole(size_t k)
    {
        HOST_LOCK where;
        PACK_FILL fill;
        for (size_t c = m_first[k]; c < m_first[k + 1]; ++c) {
            if (m_cells[c].kind == PACK_KIND::SOLO || m_cells[c].later) continue;
            const HOST_LOCK& rect = m_rects[m_cells[c].rect];
            where = fill.combs + fill.regs == 0 ? rect : meet(where, rect);
            fill.add(m_cells[c].kind);
        }
        if (fill.combs + fill.regs == 0 || fill.combs > m_capacity || fill.regs > m_capacity) return;
        if (where.x1 > where.x2 || where.y1 > where.y2) return;
        const int s = first_empty(where);
        if (s < 0) return;
        for (size_t c = m_first[k]; c < m_first[k + 1]; ++c)
            if (m_cells[c].kind != PACK_KIND::SOLO && !m_cells[c].later) put(c, s);
    }

    // The cells of one kind, those that come later or the others, by a
    // maximum flow from their rectangles (as much as each has such cells) to
    // the sites inside (as many as each takes besides the cells already
    // there that do not move), from the sites they have.
    void share_by_flow(PACK_KIND kind, bool later)
    {
        std::vector<std::vector<size_t>> cells_of(m_rects.size());
        for (size_t c = 0; c < m_cells.size(); ++c)
            if (m_cells[c].kind == kind && m_cells[c].later == later) cells_of[m_cells[c].rect].push_back(c);
        std::vector<size_t> sites;  // by their number in the flow
        std::vector<std::vector<size_t>> inside(m_rects.size());
        for (size_t r = 0; r < m_rects.size(); ++r)
            if (!cells_of[r].empty()) inside[r] = number_sites(m_rects[r], sites);
        // Nodes: the source, the sink, the rectangles, the sites.
        const size_t source = 0, sink = 1, first_rect = 2, first_site = first_rect + m_rects.size();
        HOST_MAX_FLOW flow(first_site + sites.size());
        std::vector<std::vector<size_t>> edge(m_rects.size());
        std::vector<int> there(sites.size(), 0), moving(sites.size(), 0);  // the rectangle's, all rectangles'
        for (size_t r = 0; r < m_rects.size(); ++r) {
            const int demand = static_cast<int>(cells_of[r].size());
            if (demand == 0) continue;
            for (size_t c : cells_of[r])
                if (m_cells[c].site >= 0) ++there[local(m_cells[c].site)];
            int placed = 0;
            for (size_t l : inside[r]) {
                edge[r].push_back(flow.add_edge(first_rect + r, first_site + l, demand, there[l]));
                placed += there[l];
                moving[l] += there[l];
                there[l] = 0;
            }
            flow.add_edge(source, first_rect + r, demand, placed);
        }
        for (size_t l = 0; l < sites.size(); ++l) {
            const SITE_LOAD& load = m_load[sites[l]];
            const int staying = load[kind] - moving[l];
            flow.add_edge(first_site + l, sink, load.room_for(kind, m_capacity) - staying, moving[l]);
        }
        flow.augment(source, sink);
        m_out.steps += flow.steps();
        std::vector<int> wanted(sites.size(), 0);
        for (size_t r = 0; r < m_rects.size(); ++r) follow_flow(cells_of[r], sites, inside[r], edge[r], flow, wanted);
        for (size_t site : sites) m_local[site] = -1;
    }

    // The sites of the kind inside a rectangle, by their number in the flow
    // being built (`sites` numbers those it meets first).
    std::vector<size_t> number_sites(const HOST_LOCK& rect, std::vector<size_t>& sites)
    {
        std::vector<size_t> inside;
        const HOST_LOCK c = m_grid.clip(rect);
        for (int x = c.x1; x <= c.x2; ++x)
            for (int y = c.y1; y <= c.y2; ++y) {
                ++m_out.steps;
                const int s = m_grid.at(x, y);
                if (s < 0) continue;
                int& number = m_local[static_cast<size_t>(s)];
                if (number < 0) {
                    number = static_cast<int>(sites.size());
                    sites.push_back(static_cast<size_t>(s));
                }
                inside.push_back(static_cast<size_t>(number));
            }
        return inside;
    }
    size_t local(int site) const { return static_cast<size_t>(m_local[static_cast<size_t>(site)]); }

    // The cells of one rectangle keep their sites while the flow leaves it
    // cells there; the others go where the flow sends it more. `wanted`,
    // per site, is left as it came (all 0).
    void follow_flow(const std::vector<size_t>& cells, const std::vector<size_t>& sites,
                     const std::vector<size_t>& inside, const std::vector<size_t>& edge, const HOST_MAX_FLOW& flow,
                     std::vector<int>& wanted)
    {
        if (cells.empty()) return;
        for (size_t i = 0; i < inside.size(); ++i) wanted[inside[i]] = flow.flow(edge[i]);
        std::vector<size_t> moving;
        for (size_t c : cells) {
            SHARED_CELL& cell = m_cells[c];
            if (cell.site >= 0) {
                if (wanted[local(cell.site)] > 0) {
                    --wanted[local(cell.site)];
                    continue;
                }
                --m_load[static_cast<size_t>(cell.site)][cell.kind];
                cell.site = -1;
            }
            moving.push_back(c);
        }
        size_t next = 0;
        for (size_t l : inside) {
            for (; wanted[l] > 0 && next < moving.size(); --wanted[l]) put(moving[next++], static_cast<int>(sites[l]));
            wanted[l] = 0;
        }
    }

    HOST_SHARED_LABS number_labs(const std::vector<HOST_LOCKED_LAB>& labs)
    {
        m_out.complete = true;
        m_out.lab_of.resize(labs.size());
        std::vector<int> lab_at(m_load.size(), -1);  // per site
        for (size_t k = 0; k < labs.size(); ++k)
            for (size_t c = m_first[k]; c < m_first[k + 1]; ++c) {
                const int s = m_cells[c].site;
                if (s < 0) {
                    m_out.complete = m_out.complete && m_cells[c].later;
                    m_out.lab_of[k].push_back(-1);
                    continue;
                }
                int& lab = lab_at[static_cast<size_t>(s)];
                if (lab < 0) {
                    lab = static_cast<int>(m_out.site.size());
                    m_out.site.push_back(static_cast<size_t>(s));
                }
                m_out.lab_of[k].push_back(lab);
            }
        return std::move(m_out);
    }

    const SITE_GRID m_grid;
    std::vector<SITE_LOAD> m_load;  // per site
    std::vector<int> m_local;       // per site, its number in the flow being built, -1 outside it
    const int m_capacity;
    std::vector<SHARED_CELL> m_cells;
    std::vector<size_t> m_first;  // LAB k's cells: m_cells[m_first[k] .. m_first[k + 1])
    std::vector<HOST_LOCK> m_rects;
    std::map<HOST_LOCK, size_t> m_empty_cursor;
    HOST_SHARED_LABS m_out;
};

}  // namespace

HOST_SHARED_LABS host_share_labs(const std::vector<PLACE_SITE>& sites, int kind, int capacity,
                                 const std::vector<HOST_LOCKED_LAB>& labs)
{
    return LAB_SHARING(sites, kind, capacity).share(labs);
}

}  // namespace morv_host
