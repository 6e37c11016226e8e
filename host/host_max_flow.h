#pragma once
// A maximum flow through a network of integer capacities (Dinic's levelled
// augmenting paths), from a flow the caller may already have: the sharing
// of sites among rectangles starts from the sites packing gave, and moves
// only what the rest needs.

#include <cstddef>
#include <vector>

namespace morv_host {

class HOST_MAX_FLOW
{
public:
    explicit HOST_MAX_FLOW(size_t nodes) : m_out(nodes), m_level(nodes), m_next(nodes) {}

    // An edge of the capacity carrying `flow` already (at most the
    // capacity; each node's flow in and out must balance but at the ends);
    // answers its number.
    size_t add_edge(size_t from, size_t to, int capacity, int flow = 0);
    int flow(size_t edge) const { return m_edges[2 * edge].flow; }

    // Augments the flow from `source` to `sink` until it is a maximum one;
    // answers what it added.
    long long augment(size_t source, size_t sink);
    // The edges looked at: the work done.
    size_t steps() const { return m_steps; }

private:
    struct EDGE
    {
        size_t to;
        int capacity, flow;  // the reverse of edge e is e ^ 1, of capacity 0
    };
    int residual(size_t e) const { return m_edges[e].capacity - m_edges[e].flow; }
    bool level(size_t source, size_t sink);
    long long blocking_flow(size_t source, size_t sink);

    std::vector<EDGE> m_edges;
    std::vector<std::vector<size_t>> m_out;  // per node, its edges and the reverses of those into it
    std::vector<int> m_level;
    std::vector<size_t> m_next;  // per node, the first of its edges not yet found blocked in this level
    size_t m_steps = 0;
};

}  // namespace morv_host
