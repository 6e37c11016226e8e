#include "host_max_flow.h"

#include <algorithm>
#include <limits>

namespace morv_host {

size_t HOST_MAX_FLOW::add_edge(size_t from, size_t to, int capacity, int flow)
{
    const size_t e = m_edges.size();
    m_edges.push_back({to, capacity, flow});
    m_edges.push_back({from, 0, -flow});
    m_out[from].push_back(e);
    m_out[to].push_back(e + 1);
    return e / 2;
}

// Breadth first over the edges with room left: whether the sink is reached.
bool HOST_MAX_FLOW::level(size_t source, size_t sink)
{
    std::fill(m_level.begin(), m_level.end(), -1);
    std::vector<size_t> queue{source};
    m_level[source] = 0;
    for (size_t k = 0; k < queue.size(); ++k) {
        const size_t v = queue[k];
        for (size_t e : m_out[v]) {
            ++m_steps;
            const size_t w = m_edges[e].to;
            if (m_level[w] >= 0 || residual(e) <= 0) continue;
            m_level[w] = m_level[v] + 1;
            queue.push_back(w);
        }
    }
    return m_level[sink] >= 0;
}

// Paths one level deeper at each step, walked without recursion (a chain of
// rectangles makes paths as long as it is): each path found takes what its
// narrowest edge has left, and the walk goes back to before that edge; a
// node whose edges lead nowhere is left for the rest of the level.
long long HOST_MAX_FLOW::blocking_flow(size_t source, size_t sink)
{
    std::fill(m_next.begin(), m_next.end(), 0);
    long long total = 0;
    std::vector<size_t> path;
    size_t v = source;
    for (;;) {
        if (v == sink) {
            int pushed = std::numeric_limits<int>::max();
            for (size_t e : path) pushed = std::min(pushed, residual(e));
            size_t keep = path.size();
            for (size_t k = 0; k < path.size(); ++k) {
                m_edges[path[k]].flow += pushed;
                m_edges[path[k] ^ 1].flow -= pushed;
                if (keep == path.size() && residual(path[k]) == 0) keep = k;
            }
            total += pushed;
            path.resize(keep);
            v = path.empty() ? source : m_edges[path.back()].to;
            continue;
        }
        bool advanced = false;
        for (; m_next[v] < m_out[v].size(); ++m_next[v]) {
            ++m_steps;
            const size_t e = m_out[v][m_next[v]];
            if (residual(e) > 0 && m_level[m_edges[e].to] == m_level[v] + 1) {
                path.push_back(e);
                v = m_edges[e].to;
                advanced = true;
                break;
            }
        }
        if (advanced) continue;
        if (path.empty()) return total;
        m_level[v] = -1;
        const size_t back = path.back();
        path.pop_back();
        v = m_edges[back ^ 1].to;
        ++m_next[v];
    }
}

long long HOST_MAX_FLOW::augment(size_t source, size_t sink)
{
    long long total = 0;
    while (level(source, sink)) total += blocking_flow(source, sink);
    return total;
}

}  // namespace morv_host
