#include "host_region_room.h"

#include <algorithm>
#include <utility>

namespace morv_host {

namespace {

// The sites of each cell of the grid the sites span: cell c holds
// site[start[c]] .. site[start[c + 1] - 1], in the caller's order.
struct CELL_SITES
{
    int nx = 0, ny = 0;
    std::vector<size_t> start, site;

    explicit CELL_SITES(const std::vector<PLACE_SITE>& sites)
    {
        for (const PLACE_SITE& s : sites) {
            nx = std::max(nx, s.x + 1);
            ny = std::max(ny, s.y + 1);
        }
        start.assign(static_cast<size_t>(nx) * static_cast<size_t>(ny) + 1, 0);
        for (const PLACE_SITE& s : sites) ++start[cell(s.x, s.y) + 1];
        for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
        site.resize(sites.size());
        std::vector<size_t> fill(start.begin(), start.end() - 1);
        for (size_t s = 0; s < sites.size(); ++s) site[fill[cell(sites[s].x, sites[s].y)]++] = s;
    }
    size_t cell(int x, int y) const
    {
        return static_cast<size_t>(x) * static_cast<size_t>(ny) + static_cast<size_t>(y);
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

}  // namespace morv_host
