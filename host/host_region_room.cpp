#include "host_region_room.h"

#include <algorithm>
#include <array>
#include <utility>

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

// What a site holds so far, and the new LAB standing on it.
struct SITE_FILL
{
    PACK_FILL slots;
    bool solo = false;
    int lab = -1;
    bool takes(PACK_KIND k, int capacity) const
    {
        if (solo) return false;
        if (k == PACK_KIND::SOLO) return slots.combs == 0 && slots.regs == 0;
        return slots.takes(k, capacity);
    }
    void add(PACK_KIND k)
    {
        slots.add(k);
        solo = solo || k == PACK_KIND::SOLO;
    }
};

// One way of sharing the sites out: by columns (the rectangles by their far
// column, then row, and the sites of each by column, then row) or by rows.
class LAB_SHARING
{
public:
    LAB_SHARING(const std::vector<PLACE_SITE>& sites, int kind, int capacity, bool by_columns)
        : m_grid(sites, kind), m_fill(sites.size()), m_capacity(std::max(1, capacity)), m_by_columns(by_columns)
    {}

    HOST_SHARED_LABS share(const std::vector<HOST_LOCKED_LAB>& labs)
    {
        m_out.lab_of.resize(labs.size());
        m_out.complete = true;
        std::vector<size_t> order(labs.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return key(labs[a].lock) < key(labs[b].lock); });
        for (size_t k = 0; k < order.size(); ++k) {
            const HOST_LOCKED_LAB& lab = labs[order[k]];
            if (k == 0 || !(labs[order[k - 1]].lock == lab.lock)) start_rectangle(lab.lock);
            for (PACK_KIND cell : lab.cells) m_out.lab_of[order[k]].push_back(place(cell));
        }
        return std::move(m_out);
    }

private:
    // The far corner first, the near one breaking ties; by rows, rows lead.
    std::array<int, 4> key(const HOST_LOCK& r) const
    {
        return m_by_columns ? std::array<int, 4>{r.x2, r.y2, r.x1, r.y1} : std::array<int, 4>{r.y2, r.x2, r.y1, r.x1};
    }

    void start_rectangle(const HOST_LOCK& lock)
    {
        m_rect = m_grid.clip(lock);
        m_cursor.fill(0);
    }
    size_t area() const
    {
        if (m_rect.x1 > m_rect.x2 || m_rect.y1 > m_rect.y2) return 0;
        return static_cast<size_t>(m_rect.x2 - m_rect.x1 + 1) * static_cast<size_t>(m_rect.y2 - m_rect.y1 + 1);
    }
    // The site at a place of the rectangle's walk, -1 where there is none.
    int site_at(size_t q) const
    {
        const int w = m_rect.x2 - m_rect.x1 + 1, h = m_rect.y2 - m_rect.y1 + 1;
        const int i = static_cast<int>(q);
        return m_by_columns ? m_grid.at(m_rect.x1 + i / h, m_rect.y1 + i % h)
                            : m_grid.at(m_rect.x1 + i % w, m_rect.y1 + i / w);
    }

    // Room only shrinks, so the first site with room for a kind of cell
    // only moves on: a cursor per kind keeps the walk linear.
    int place(PACK_KIND cell)
    {
        size_t& q = m_cursor[static_cast<size_t>(cell)];
        for (; q < area(); ++q, ++m_out.steps) {
            const int s = site_at(q);
            if (s >= 0 && m_fill[static_cast<size_t>(s)].takes(cell, m_capacity)) break;
        }
        if (q >= area()) {
            m_out.complete = false;
            return -1;
        }
        ++m_out.steps;
        SITE_FILL& fill = m_fill[static_cast<size_t>(site_at(q))];
        fill.add(cell);
        if (fill.lab < 0) {
            fill.lab = static_cast<int>(m_out.site.size());
            m_out.site.push_back(static_cast<size_t>(site_at(q)));
        }
        return fill.lab;
    }

    const SITE_GRID m_grid;
    std::vector<SITE_FILL> m_fill;  // per site
    const int m_capacity;
    const bool m_by_columns;
    HOST_LOCK m_rect;
    std::array<size_t, 5> m_cursor{};  // per kind of cell
    HOST_SHARED_LABS m_out;
};

}  // namespace

HOST_SHARED_LABS host_share_labs(const std::vector<PLACE_SITE>& sites, int kind, int capacity,
                                 const std::vector<HOST_LOCKED_LAB>& labs)
{
    HOST_SHARED_LABS shared = LAB_SHARING(sites, kind, capacity, true).share(labs);
    if (shared.complete) return shared;
    HOST_SHARED_LABS by_rows = LAB_SHARING(sites, kind, capacity, false).share(labs);
    by_rows.steps += shared.steps;
    return by_rows;
}

}  // namespace morv_host
