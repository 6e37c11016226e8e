#include "tdc/tdc_analysis.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

#include "msg/msg.h"

#define TDC_ASSERT(cond) MSG_ASSERT(cond, "TDC")

namespace {

constexpr int NO_ARRIVAL = INT_MIN;
constexpr int NO_REQUIRED = INT_MAX;
constexpr int NOT_COMPUTED = INT_MIN + 1;

inline int sat_add(int a, int b)
{
    long long s = (long long)a + b;
    if (s > INT_MAX - 1) return INT_MAX - 1;
    if (s < INT_MIN + 2) return INT_MIN + 2;
    return (int)s;
}

float clamp01(double v)
{
    if (!(v < 1.0)) return 1.0f;  // NaN too
    if (!(v > 0.0)) return 0.0f;
    return (float)v;
}

}  // namespace

double tdc_slack_weight(int s)
{
    if (s < 0) return s;
    double w = 0.5 * std::min(s, 250);
    if (s > 250) w += 0.25 * std::min(s - 250, 250);
    if (s > 500) w += 0.0625 * std::min(s - 500, 1500);
    if (s > 2000) w += 0.00390625 * (s - 2000.0);
    return w;
}

TDC_ANALYSIS::TDC_ANALYSIS(TDB_NETLIST* netlist)
    : m_netlist(netlist), m_node_base(netlist ? netlist->get_node_id_base() : 0),
      m_edge_base(netlist ? netlist->get_edge_id_base() : 0)
{
    TDC_ASSERT(netlist);
    netlist->set_listener(this);
}

TDC_ANALYSIS::~TDC_ANALYSIS()
{
    m_netlist->set_listener(nullptr);
}

void TDC_ANALYSIS::release_sub_domain_data()
{
    m_collected = false;
}

int TDC_ANALYSIS::get_clock_worst_slack(int c) const
{
    int w = TDB_NO_PATH;
    for (const TDC_SUB_DOMAIN_DATA& d : m_domains)
        if (d.m_capture_clock == c && d.m_type == TDC_DOMAIN_CLOCK) w = std::min(w, d.m_worst_slack);
    return w;
}

// Depth-first walk over the data edges between non-keeper nodes, roots in
// node-id order; the reverse post-order is a topological order. An edge that
// closes a cycle is cut.
void TDC_ANALYSIS::levelise()
{
    const std::vector<TDB_NODE*>& nodes = m_netlist->node_table();
    const std::vector<TDB_EDGE*>& edges = m_netlist->edge_table();
    size_t nn = nodes.size();
    m_cut.assign(edges.size(), 0);
    m_num_cut = 0;
    std::vector<char> state(nn, 0);  // 0 new, 1 on stack, 2 done
    std::vector<int> post;
    post.reserve(nn);
    std::vector<std::pair<int, int>> stack;  // node id, next fan-out position
    std::vector<int> cut_dst_nodes;
    for (size_t root = 0; root < nn; ++root) {
        const TDB_NODE* r = nodes[root];
        if (!r || r->is_keeper() || state[root]) continue;
        stack.emplace_back((int)root, 0);
        state[root] = 1;
        while (!stack.empty()) {
            auto& [id, pos] = stack.back();
            const TDB_NODE* n = nodes[id];
            if (pos < n->get_num_of_fanout()) {
                TDB_EDGE* e = n->fanout()[pos++];
                const TDB_NODE* d = e->get_dst_node();
                if (d->is_keeper()) continue;
                int did = (int)ni(d);
                if (state[did] == 1) {
                    m_cut[ei(e)] = 1;
                    ++m_num_cut;
                    cut_dst_nodes.push_back(did);
                } else if (state[did] == 0) {
                    state[did] = 1;
                    stack.emplace_back(did, 0);
                }
            } else {
                state[id] = 2;
                post.push_back(id);
                stack.pop_back();
            }
        }
    }
    m_topo.assign(post.rbegin(), post.rend());
    warn_about_loops(cut_dst_nodes);
    ++m_num_levelisations;
    m_levelised_version = m_netlist->get_structure_version();
}

// Every rebuild and every structural edit levelises again and finds the same
// loops: only a loop entering an atom no earlier warning covered is news.
void TDC_ANALYSIS::warn_about_loops(const std::vector<int>& cut_dst_nodes)
{
    TDC_LOOP_REPORTS* reports = m_loop_reports ? m_loop_reports() : &m_own_loop_reports;
    const std::vector<TDB_NODE*>& nodes = m_netlist->node_table();
    int first_new = -1;
    for (int id : cut_dst_nodes)
        if (!reports->is_reported(nodes[(size_t)id]->get_atom_id())) {
            first_new = id;
            break;
        }
    if (first_new < 0) return;
    for (int id : cut_dst_nodes) reports->add(nodes[(size_t)id]->get_atom_id());
    MSG_W warning;
    warning.fill_args(
        "Timing analysis found combinational loops and ignored %1!d! timing edge(s) to cut them; the first "
        "loop runs through timing node %2!d! (atom %3!d!)/WTDC_COMBINATIONAL_LOOP",
        m_num_cut, m_node_base + first_new, nodes[(size_t)first_new]->get_atom_id());
    warning.post();
}

// The root of a register's clock path: back from its clock input through
// the first uncut fan-in of each non-keeper node (bounded by the node count
// so that a loop in the clock path cannot hang the walk). Registers share a
// few clock nets, so the root is remembered by where the walk starts.
int TDC_ANALYSIS::clock_root(const TDB_NODE* start, std::vector<int>& root_of_start) const
{
    int& root = root_of_start[ni(start)];
    if (root >= 0) return root;
    const size_t nn = m_netlist->node_table().size();
    const TDB_NODE* r = start;
    for (size_t steps = 0; steps < nn && !r->is_keeper(); ++steps) {
        const TDB_EDGE* f = nullptr;
        for (const TDB_EDGE* e : r->fanin())
            if (!m_cut[ei(e)]) {
                f = e;
                break;
            }
        if (!f) break;
        r = f->get_src_node();
    }
    root = (int)ni(r);
    return root;
}

void TDC_ANALYSIS::find_clocks(const TDC_ANALYSIS_SETTINGS& settings)
{
    const std::vector<TDB_NODE*>& nodes = m_netlist->node_table();
    size_t nn = nodes.size();
    m_clocks.clear();
    m_launch_class.assign(nn, -1);
    m_capture_class.assign(nn, -1);
    std::vector<int> root_of_start(nn, -1);
    std::vector<int> root_clock(nn, -1);  // clock index by root position
    for (size_t i = 0; i < nn; ++i) {
        const TDB_NODE* n = nodes[i];
        if (!n || !n->is_keeper()) continue;
        if (n->get_num_of_clkin() == 0) continue;
        const int root = clock_root(n->clkin()[0]->get_src_node(), root_of_start);
        int& c = root_clock[(size_t)root];
        if (c < 0) {
            c = (int)m_clocks.size();
            TDC_CLOCK_INFO info;
            info.m_root_node_id = m_node_base + root;
            info.m_name = m_namer ? m_namer(nodes[(size_t)root]) : "clock_" + std::to_string(info.m_root_node_id);
            m_clocks.push_back(info);
        }
        m_clocks[c].m_num_registers++;
        m_launch_class[i] = m_capture_class[i] = c;
    }
    // Clocks in a stable order: by root node id.
    std::vector<int> order(m_clocks.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return m_clocks[a].m_root_node_id < m_clocks[b].m_root_node_id; });
    std::vector<int> rank(order.size());
    std::vector<TDC_CLOCK_INFO> sorted;
    for (size_t k = 0; k < order.size(); ++k) {
        rank[order[k]] = (int)k;
        sorted.push_back(m_clocks[order[k]]);
    }
    m_clocks.swap(sorted);
    int io = (int)m_clocks.size();
    for (size_t i = 0; i < nn; ++i) {
        if (!nodes[i] || !nodes[i]->is_keeper()) continue;
        const TDB_NODE* n = nodes[i];
        if (m_launch_class[i] >= 0) {
            m_launch_class[i] = m_capture_class[i] = rank[m_launch_class[i]];
        } else if (n->is_input_pin()) {
            m_launch_class[i] = io;
        } else if (n->is_output_pin()) {
            m_capture_class[i] = io;
        } else {
            // A keeper without a clock acts as an unclocked pin both ways.
            m_launch_class[i] = io;
            m_capture_class[i] = io;
        }
        if (settings.is_cut_source && settings.is_cut_source(n)) m_launch_class[i] = -1;
    }
    for (TDC_CLOCK_INFO& c : m_clocks) c.m_period_ps = std::max(1, settings.clock_period_ps(c.m_name));
}

int TDC_ANALYSIS::clock_path_delay(const TDB_NODE* node, int which)
{
    if (node->is_keeper() || node->get_num_of_fanin() == 0) return 0;
    // The tables keep their size while the recursion runs.
    int& memo = m_clock_memo[which][ni(node)];
    if (memo != NOT_COMPUTED) return memo;
    char& visiting = m_clock_visiting[ni(node)];
    if (visiting) return 0;  // loop in the clock path: already reported
    visiting = 1;
    int best = 0;  // the largest over the fan-ins, starting from 0, for TDB_MIN as well
    for (const TDB_EDGE* f : node->fanin()) {
        if (m_cut[ei(f)]) continue;
        best = std::max(best, sat_add(f->get_clock_delay(which), clock_path_delay(f->get_src_node(), which)));
    }
    visiting = 0;
    memo = best;
    return best;
}

int TDC_ANALYSIS::register_clock_delay(const TDB_NODE* node, int which)
{
    if (node->get_num_of_clkin() == 0) return 0;
    const TDB_EDGE* c = node->clkin()[0];
    return sat_add(c->get_clock_delay(which), clock_path_delay(c->get_src_node(), which));
}

// Launch (TDB_MAX) or capture (TDB_MIN) clock arrival of a clocked keeper.
int TDC_ANALYSIS::keeper_clock(const TDB_NODE* node, int which, const TDC_ANALYSIS_SETTINGS& settings)
{
    int arrival = register_clock_delay(node, which);
    if (settings.clock_offset) arrival = sat_add(arrival, settings.clock_offset(node, which == TDB_MAX));
    return arrival;
}

int TDC_ANALYSIS::requirement(int launch, int capture, const TDC_ANALYSIS_SETTINGS& s) const
{
    int io = (int)m_clocks.size();
    if (launch < io && capture < io) return std::gcd(m_clocks[launch].m_period_ps, m_clocks[capture].m_period_ps);
    if (launch == io && capture < io) return m_clocks[capture].m_period_ps - s.input_delay_ps;
    if (launch < io && capture == io) return m_clocks[launch].m_period_ps - s.output_delay_ps;
    return s.tpd_requirement_ps;
}

// A keeper of a class with a path out of it, or into it.
static bool launches_data(const TDB_NODE* n, int launch_class)
{
    return n != nullptr && n->is_keeper() && launch_class >= 0 && n->get_num_of_fanout() > 0;
}

static bool captures_data(const TDB_NODE* n, int capture_class)
{
    return n != nullptr && n->is_keeper() && capture_class >= 0 && n->get_num_of_fanin() > 0;
}

// The classes that launch and capture, and each keeper's launch and capture
// time in its class's slot of the arrival and required tables (the other
// slots, and every slot of the other nodes, start empty).
void TDC_ANALYSIS::compute_keeper_times(const TDC_ANALYSIS_SETTINGS& settings)
{
    const std::vector<TDB_NODE*>& nodes = m_netlist->node_table();
    const size_t nn = nodes.size();
    const int nclk = (int)m_clocks.size();
    const int nclass = nclk + 1;  // clocks, then the I/O class
    for (int w = 0; w < 2; ++w) m_clock_memo[w].assign(nn, NOT_COMPUTED);
    m_clock_visiting.assign(nn, 0);
    // The classes in use first, then the tables and the keepers' times in
    // them: no table as large as the graph beside them.
    std::vector<int> launch_slot(nclass, -1), capture_slot(nclass, -1);
    for (size_t i = 0; i < nn; ++i) {
        if (launches_data(nodes[i], m_launch_class[i])) launch_slot[m_launch_class[i]] = 0;
        if (captures_data(nodes[i], m_capture_class[i])) capture_slot[m_capture_class[i]] = 0;
    }
    m_launches.clear();
    m_captures.clear();
    for (int c = 0; c < nclass; ++c) {
        if (launch_slot[c] == 0) {
            launch_slot[c] = (int)m_launches.size();
            m_launches.push_back(c);
        }
        if (capture_slot[c] == 0) {
            capture_slot[c] = (int)m_captures.size();
            m_captures.push_back(c);
        }
    }
    const size_t nl = m_launches.size(), nc = m_captures.size();
    m_arrival.assign(nn * nl, NO_ARRIVAL);
    m_required.assign(nn * nc, NO_REQUIRED);
    for (size_t i = 0; i < nn; ++i) {
        const TDB_NODE* n = nodes[i];
        if (launches_data(n, m_launch_class[i]))
            m_arrival[i * nl + (size_t)launch_slot[m_launch_class[i]]] =
                m_launch_class[i] < nclk ? sat_add(n->get_tco(), keeper_clock(n, TDB_MAX, settings)) : 0;
        if (captures_data(n, m_capture_class[i]))
            m_required[i * nc + (size_t)capture_slot[m_capture_class[i]]] =
                m_capture_class[i] < nclk ? sat_add(-n->get_tsu(), keeper_clock(n, TDB_MIN, settings)) : 0;
    }
}

// Arrival per launch class at the outputs of non-keeper nodes, all classes
// in one walk of the graph.
void TDC_ANALYSIS::propagate_arrivals()
{
    const std::vector<TDB_NODE*>& nodes = m_netlist->node_table();
    const size_t nl = m_launches.size();
    if (nl == 0) return;
    for (int id : m_topo) {
        int* best = m_arrival.data() + (size_t)id * nl;
        for (const TDB_EDGE* e : nodes[(size_t)id]->fanin()) {
            if (m_cut[ei(e)]) continue;
            const int d = e->get_data_delay();
            const int* a = m_arrival.data() + ni(e->get_src_node()) * nl;
            for (size_t li = 0; li < nl; ++li)
                if (a[li] != NO_ARRIVAL) best[li] = std::max(best[li], sat_add(a[li], d));
        }
    }
}

// Requirement-free required times per capture class at the outputs of
// non-keeper nodes.
void TDC_ANALYSIS::propagate_required_times()
{
    const std::vector<TDB_NODE*>& nodes = m_netlist->node_table();
    const size_t nc = m_captures.size();
    if (nc == 0) return;
    for (auto it = m_topo.rbegin(); it != m_topo.rend(); ++it) {
        int* best = m_required.data() + (size_t)*it * nc;
        for (const TDB_EDGE* e : nodes[(size_t)*it]->fanout()) {
            if (m_cut[ei(e)] || e->is_clock()) continue;
            const int d = e->get_data_delay();
            const int* r = m_required.data() + ni(e->get_dst_node()) * nc;
            for (size_t ci = 0; ci < nc; ++ci)
                if (r[ci] != NO_REQUIRED) best[ci] = std::min(best[ci], sat_add(r[ci], -d));
        }
    }
}

// Domains in the published order: per capture clock the core domain,
// the other launch clocks, the inputs; then the outputs group.
void TDC_ANALYSIS::build_domains(const TDC_ANALYSIS_SETTINGS& settings)
{
    const int nclk = (int)m_clocks.size();
    const size_t nl = m_launches.size(), nc = m_captures.size();
    m_domains.clear();
    m_pair_domain.assign(nl * nc, -1);
    for (size_t ci = 0; ci < nc; ++ci) {
        const int c = m_captures[ci];
        std::vector<size_t> order;
        for (size_t li = 0; li < nl; ++li)
            if (m_launches[li] == c && c < nclk) order.push_back(li);
        for (size_t li = 0; li < nl; ++li)
            if (m_launches[li] != c || c == nclk) order.push_back(li);
        for (size_t li : order) {
            const int a = m_launches[li];
            TDC_SUB_DOMAIN_DATA d;
            d.m_launch_clock = a < nclk ? a : -1;
            d.m_capture_clock = c < nclk ? c : -1;
            d.m_type = a < nclk && c < nclk ? TDC_DOMAIN_CLOCK
                       : c < nclk           ? TDC_DOMAIN_TSU
                       : a < nclk           ? TDC_DOMAIN_TCO
                                            : TDC_DOMAIN_TPD;
            d.m_not_core_1 = d.m_type != TDC_DOMAIN_CLOCK;
            d.m_not_core_2 = d.m_type == TDC_DOMAIN_CLOCK && a != c;
            d.m_group_key = c;
            d.m_requirement = requirement(a, c, settings);
            m_pair_domain[li * nc + ci] = (int)m_domains.size();
            m_domains.push_back(std::move(d));
        }
    }
}

// Calls f(edge, domain, slack) for every timed (edge, domain) pair, edge by
// edge in id order, and done(edge) after each edge, timed or not.
template <typename F, typename DONE>
void TDC_ANALYSIS::visit_slacks(F&& f, DONE&& done) const
{
    const size_t nl = m_launches.size(), nc = m_captures.size();
    for (TDB_EDGE* e : m_netlist->edge_table()) {
        if (!e) continue;
        if (!e->is_clock() && !m_cut[ei(e)]) {
            const int* a = m_arrival.data() + ni(e->get_src_node()) * nl;
            const int* r = m_required.data() + ni(e->get_dst_node()) * nc;
            const int d = e->get_data_delay();
            for (size_t li = 0; li < nl; ++li) {
                if (a[li] == NO_ARRIVAL) continue;
                const int arrival = -sat_add(a[li], d);
                for (size_t ci = 0; ci < nc; ++ci) {
                    if (r[ci] == NO_REQUIRED) continue;
                    const int dom = m_pair_domain[li * nc + ci];
                    f(e, dom, sat_add(sat_add(m_domains[(size_t)dom].m_requirement, r[ci]), arrival));
                }
            }
        }
        done(e);
    }
}

// Each domain's worst slack and, when collecting, its edges; the domains
// no edge reaches go, the others are renumbered.
void TDC_ANALYSIS::measure_domains(bool collect)
{
    std::vector<size_t> count(m_domains.size(), 0);
    visit_slacks(
        [&](const TDB_EDGE* e, int dom, int slack) {
            TDC_SUB_DOMAIN_DATA& d = m_domains[(size_t)dom];
            d.m_worst_slack = std::min(d.m_worst_slack, slack);
            ++count[(size_t)dom];
            if (collect) d.m_edges.push_back({e->get_id(), slack, 0.0f});
        },
        [](const TDB_EDGE*) {});
    std::vector<TDC_SUB_DOMAIN_DATA> kept;
    std::vector<int> renumbered(m_domains.size(), -1);
    for (size_t i = 0; i < m_domains.size(); ++i)
        if (count[i] > 0) {
            renumbered[i] = m_domains[i].m_sub_domain_id = (int)kept.size();
            kept.push_back(std::move(m_domains[i]));
        }
    m_domains.swap(kept);
    for (int& dom : m_pair_domain) dom = dom >= 0 ? renumbered[(size_t)dom] : -1;
}

// Least slack and least tightened ratio over the domains of each edge;
// edges in no domain get no path and 1.
void TDC_ANALYSIS::annotate_edges(const std::vector<double>& least_ratio, double g)
{
    const bool tighten = g > 0.0 && g < 1.0;
    int slack_min = TDB_NO_PATH;
    float ratio_min = 1.0f;
    visit_slacks(
        [&](const TDB_EDGE*, int dom, int slack) {
            const double div = std::max(m_domains[(size_t)dom].m_requirement, 1), r = least_ratio[(size_t)dom];
            const float ratio = clamp01((slack / div - r) / (1.0 - r));
            const float t = tighten ? clamp01((ratio - g) / (1.0 - g)) : ratio;
            slack_min = std::min(slack_min, slack);
            ratio_min = std::min(ratio_min, t);
        },
        [&](TDB_EDGE* e) {
            e->set_slack(slack_min);
            e->set_slack_ratio(ratio_min);
            slack_min = TDB_NO_PATH;
            ratio_min = 1.0f;
        });
}

double TDC_ANALYSIS::run(const TDC_ANALYSIS_SETTINGS& settings, bool collect)
{
    TDC_ASSERT(settings.clock_period_ps);
    ++m_num_runs;
    if (m_levelised_version != m_netlist->get_structure_version()) levelise();
    find_clocks(settings);
    compute_keeper_times(settings);
    propagate_arrivals();
    propagate_required_times();
    build_domains(settings);
    measure_domains(collect);

    // Ratios. The ratio grows with the slack, so a domain's least raw ratio
    // is the one of its worst slack (division rounds monotonically).
    std::vector<double> least_ratio;
    double g = 1.0;
    m_worst_slack = TDB_NO_PATH;
    for (TDC_SUB_DOMAIN_DATA& d : m_domains) {
        const double div = std::max(d.m_requirement, 1);
        const double r = std::min(0.0, d.m_worst_slack / div);
        least_ratio.push_back(r);
        m_worst_slack = std::min(m_worst_slack, d.m_worst_slack);
        for (TDC_SUB_DOMAIN_EDGE& x : d.m_edges) x.m_slack_ratio = clamp01((x.m_slack / div - r) / (1.0 - r));
        g = std::min(g, (double)clamp01((d.m_worst_slack / div - r) / (1.0 - r)));
    }
    m_worst_period_ps = 0;
    for (const TDC_SUB_DOMAIN_DATA& d : m_domains)
        if (d.m_worst_slack == m_worst_slack) {
            m_worst_period_ps = period_of(d, settings);
            break;
        }
    annotate_edges(least_ratio, g);
    release_run_tables();

    m_fom = compute_figure_of_merit();
    m_collected = collect;
    m_dirty = false;
    m_run_version = m_netlist->get_structure_version();
    return m_fom;
}

// The tables of a run are as large as the netlist and describe nothing
// once its edges are annotated: they go, so that they do not sit on the
// memory between analyses.
void TDC_ANALYSIS::release_run_tables()
{
    for (std::vector<int>& memo : m_clock_memo) std::vector<int>().swap(memo);
    std::vector<char>().swap(m_clock_visiting);
    std::vector<int>().swap(m_arrival);
    std::vector<int>().swap(m_required);
}

int TDC_ANALYSIS::period_of(const TDC_SUB_DOMAIN_DATA& d, const TDC_ANALYSIS_SETTINGS& s) const
{
    if (d.m_type == TDC_DOMAIN_CLOCK || d.m_type == TDC_DOMAIN_TSU)
        return m_clocks[(size_t)d.m_capture_clock].m_period_ps;
    if (d.m_type == TDC_DOMAIN_TCO) return m_clocks[(size_t)d.m_launch_clock].m_period_ps;
    return s.tpd_requirement_ps + s.input_delay_ps + s.output_delay_ps;
}

// Figure of merit: per clock group (capture clock) the weight of the worst
// slack of its clock domains, summed over the groups; plus, for each of the
// TSU, TCO and TPD types, the least weight among its domains (a type without
// domains adds nothing). The weight grows with the slack, so the least
// weight is the weight of the worst slack. No constrained path at all gives 0.
double TDC_ANALYSIS::compute_figure_of_merit() const
{
    // A kept domain has edges, and edge slacks stay below TDB_NO_PATH.
    std::vector<int> group_worst(m_clocks.size() + 1, TDB_NO_PATH);
    int io_worst[4] = {TDB_NO_PATH, TDB_NO_PATH, TDB_NO_PATH, TDB_NO_PATH};
    for (const TDC_SUB_DOMAIN_DATA& d : m_domains) {
        int& w = d.m_type == TDC_DOMAIN_CLOCK ? group_worst[d.m_group_key] : io_worst[d.m_type];
        w = std::min(w, d.m_worst_slack);
    }
    double fom = 0.0;
    for (int g : group_worst)
        if (g != TDB_NO_PATH) fom += tdc_slack_weight(g);
    for (int t = TDC_DOMAIN_TSU; t <= TDC_DOMAIN_TPD; ++t)
        if (io_worst[t] != TDB_NO_PATH) fom += tdc_slack_weight(io_worst[t]);
    return fom;
}

#undef TDC_ASSERT
