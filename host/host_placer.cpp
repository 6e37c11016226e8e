#include "host_placer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <tuple>

#include "host_place_boxes.h"

namespace morv_host {

namespace {

std::string place_misfit_text(int block_class, int needed, size_t slots, size_t locked)
{
    const char* what = block_class == 0 ? " LABs" : block_class == 1 ? " I/O cells" : " blocks";
    std::string text = std::to_string(needed) + what + " needed";
    if (locked > 0) text += " (" + std::to_string(locked) + " of them by the locked regions' blocks)";
    return text + " but the device has " + std::to_string(slots);
}

// Connections lighter than this (criticality below about 0.18) weigh less
// than a millionth of a critical one: moves do not re-cost them. Their sum
// still scales the timing cost against wirelength.
constexpr double WEIGHT_CUTOFF = 1e-6;
constexpr double CRITICALITY_EXPONENT = 8.0;
// Designs up to this many blocks get the classic n^(4/3) moves per temperature.
constexpr double LINEAR_FROM = 1000;

class ANNEALER
{
public:
    ANNEALER(const PLACE_PROBLEM& p, const PLACE_TABLES& t)
        : m_p(p), m_t(t), m_rng(p.seed), m_nb(static_cast<int>(p.block_class.size())),
          m_nm(static_cast<int>(t.movable.size()))
    {}

    PLACE_RESULT run();

private:
    // The weighed connections between two blocks, in either direction, move
    // together: one pair stands for them all with the sum of their weights.
    struct PAIR
    {
        int a, b;
        double weight;
    };
    struct PAIR_REF
    {
        int pair;
        int other;  // the block at the other end
        double weight;
    };

    uint32_t rand_below(uint32_t n) { return n <= 1 ? 0 : static_cast<uint32_t>(m_rng() % n); }
    template <typename T>
    void shuffle(std::vector<T>& v)
    {
        for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[rand_below(static_cast<uint32_t>(i))]);
    }
    double rand_unit() { return (m_rng() >> 8) * (1.0 / 16777216.0); }

    void initial_placement();
    int max_window() const { return std::max(m_p.nx, m_p.ny); }  // the chip
    double delay(int b, int other) const
    {
        return m_t.delay[std::abs(m_pos[b].x - m_pos[other].x) * m_p.ny + std::abs(m_pos[b].y - m_pos[other].y)];
    }
    // A connection weighs in the moves from the cut-off up; the lighter ones
    // only count in the running sum's normalisation.
    bool weighs(size_t c) const { return !(m_weight[c] < WEIGHT_CUTOFF); }
    bool is_light(size_t c) const { return m_weight[c] < WEIGHT_CUTOFF && m_weight[c] != 0.0; }
    double conn_cost(int c) const { return weighs(c) ? m_weight[c] * delay(m_p.conns[c].from, m_p.conns[c].to) : 0.0; }
    void set_weights();
    void make_pairs();
    void recompute_timing_cost();
    void normalise();
    int pick_target(int b, int rlim, int& tk);
    bool try_move(double temperature, int rlim, double& delta_out, bool apply_always);
    void accept(int b, int b2, int ts, int tk);
    double starting_temperature();
    void end_of_temperature(PLACE_RESULT& r);
    void update_criticality(PLACE_RESULT& r);
    void check_costs(PLACE_RESULT& r);
    void anneal(PLACE_RESULT& r);
    long long moves_per_temperature() const;

    const PLACE_PROBLEM& m_p;
    const PLACE_TABLES& m_t;
    std::mt19937 m_rng;
    const int m_nb;
    const int m_nm;  // the blocks that can move, m_t.movable
    std::vector<PLACE_XY> m_pos;
    std::vector<int> m_bsite, m_bslot;
    std::vector<int> m_occupant;  // per slot: block or -1
    std::unique_ptr<PLACE_NET_BOXES> m_boxes;
    // Timing: the weighed connections of each block, as pairs of blocks.
    std::vector<float> m_crit;
    std::vector<double> m_weight;  // per connection, the light ones too
    double m_tc_light = 0;
    std::vector<PAIR> m_pairs;
    std::vector<double> m_pair_cost;
    std::vector<int> m_pair_start;  // pairs of block b: m_pair_refs[m_pair_start[b] .. m_pair_start[b + 1])
    std::vector<PAIR_REF> m_pair_refs;
    double m_tc = 0;
    double m_wl_norm = 1, m_tc_norm = 1;
    // Blocks moved since the last criticality update.
    std::vector<char> m_moved_flag;
    std::vector<int> m_moved;
    // Scratch of the move being evaluated.
    std::vector<std::pair<int, double>> m_new_ccost;
};

// Whether a block of the class may sit on the site: its own, or one whose
// own blocks leave it free for guests of the class.
bool takes(const PLACE_SITE& site, int block_class)
{
    return site.block_class == block_class || site.guest_class == block_class;
}

// A class spread thinly over the chip (the I/O ring: its sites fill little
// of the box around them) with room to spare: once the window has shrunk, a
// block left on the far side of the chip from its partners could never come
// back, and the anneal's outcome would hang on where the hot phase happened
// to leave it. Crowded, its far moves would be swaps that are hardly ever
// taken, so it keeps the window then; so does a compact class (a locked
// rectangle), which the window covers anyway.
bool class_roams(const PLACE_PROBLEM& p, const std::vector<int>& sites, int blocks, size_t slots)
{
    if (blocks == 0 || slots < 2 * static_cast<size_t>(blocks)) return false;
    int x1 = p.nx, y1 = p.ny, x2 = -1, y2 = -1;
    for (int s : sites) {
        x1 = std::min(x1, p.sites[s].x);
        x2 = std::max(x2, p.sites[s].x);
        y1 = std::min(y1, p.sites[s].y);
        y2 = std::max(y2, p.sites[s].y);
    }
    return 4 * sites.size() < static_cast<size_t>(x2 - x1 + 1) * static_cast<size_t>(y2 - y1 + 1);
}

std::string grid_error(const PLACE_PROBLEM& p)
{
    if (p.nx <= 0 || p.ny <= 0) return "empty grid";
    for (const PLACE_SITE& s : p.sites)
        if (s.x < 0 || s.x >= p.nx || s.y < 0 || s.y >= p.ny || s.slots < 1 || s.block_class < 0)
            return "site outside the grid";
    // A host places its blocks before its guests take what is left, so no
    // class is both.
    std::vector<char> hosts, guests;
    for (const PLACE_SITE& s : p.sites) {
        if (s.guest_class < 0) continue;
        const size_t most = static_cast<size_t>(std::max(s.block_class, s.guest_class)) + 1;
        if (hosts.size() < most) {
            hosts.resize(most, 0);
            guests.resize(most, 0);
        }
        hosts[static_cast<size_t>(s.block_class)] = 1;
        guests[static_cast<size_t>(s.guest_class)] = 1;
    }
    for (size_t c = 0; c < hosts.size(); ++c)
        if (hosts[c] && guests[c]) return "class both the host and the guest of sites";
    for (int c : p.block_class)
        if (c < 0) return "block without a class";
    return "";
}

// Each start shuffles its own copy of the free slots; the blocks take them in
// that order, class by class. The classes that are guests somewhere come
// last and pass over what the hosts' own blocks took.
void ANNEALER::initial_placement()
{
    const int classes = static_cast<int>(m_t.free_slots.size());
    std::vector<std::vector<std::pair<int, int>>> free_slots = m_t.free_slots;
    for (int c = 0; c < classes; ++c) shuffle(free_slots[c]);
    m_occupant.assign(m_t.slot_start.back(), -1);
    std::vector<size_t> next(classes, 0);
    m_pos.resize(m_nb);
    m_bsite.resize(m_nb);
    m_bslot.resize(m_nb);
    for (const char guests : {0, 1})
        for (int b = 0; b < m_nb; ++b) {
            const int c = m_p.block_class[b];
            if (m_t.guest[c] != guests) continue;
            int s = -1, k = 0;
            do std::tie(s, k) = free_slots[c][next[c]++];
            while (m_occupant[m_t.slot_start[s] + k] >= 0);
            m_bsite[b] = s;
            m_bslot[b] = k;
            m_occupant[m_t.slot_start[s] + k] = b;
            m_pos[b] = {m_p.sites[s].x, m_p.sites[s].y};
        }
}

// Weights from criticalities; only the connections that weigh are listed at
// their blocks, so a move re-costs a handful of block pairs instead of every
// connection.
void ANNEALER::set_weights()
{
    const size_t n = m_p.conns.size();
    m_weight.resize(n);
    // A sharp exponent keeps the few critical connections short without
    // letting the many slack ones distort the wirelength.
    for (size_t c = 0; c < n; ++c)
        m_weight[c] = std::pow(std::clamp<double>(m_crit[c], 0.0, 1.0), CRITICALITY_EXPONENT);
    make_pairs();
    recompute_timing_cost();
}

// Pairs numbered by their lower block, then by the first connection between
// them; every pair is listed at both of its blocks.
void ANNEALER::make_pairs()
{
    std::vector<int> start(m_nb + 1, 0);
    for (size_t c = 0; c < m_p.conns.size(); ++c)
        if (weighs(c)) ++start[std::min(m_p.conns[c].from, m_p.conns[c].to) + 1];
    for (int b = 0; b < m_nb; ++b) start[b + 1] += start[b];
    std::vector<int> by_lower(start.back());
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (size_t c = 0; c < m_p.conns.size(); ++c)
        if (weighs(c)) by_lower[fill[std::min(m_p.conns[c].from, m_p.conns[c].to)]++] = static_cast<int>(c);
    m_pairs.clear();
    std::vector<int> pair_of(m_nb, -1);  // higher block -> pair, valid when made for the current lower block
    std::vector<int> degree(m_nb + 1, 0);
    for (int a = 0; a < m_nb; ++a) {
        const int first = static_cast<int>(m_pairs.size());
        for (int k = start[a]; k < start[a + 1]; ++k) {
            const int c = by_lower[k];
            const int b = std::max(m_p.conns[c].from, m_p.conns[c].to);
            if (pair_of[b] < first) {
                pair_of[b] = static_cast<int>(m_pairs.size());
                m_pairs.push_back({a, b, 0.0});
                ++degree[a];
                ++degree[b];
            }
            m_pairs[pair_of[b]].weight += m_weight[c];
        }
    }
    m_pair_start.assign(m_nb + 1, 0);
    for (int b = 0; b < m_nb; ++b) m_pair_start[b + 1] = m_pair_start[b] + degree[b];
    m_pair_refs.resize(m_pair_start.back());
    fill.assign(m_pair_start.begin(), m_pair_start.end() - 1);
    for (int i = 0; i < static_cast<int>(m_pairs.size()); ++i) {
        const PAIR& pr = m_pairs[i];
        m_pair_refs[fill[pr.a]++] = {i, pr.b, pr.weight};
        m_pair_refs[fill[pr.b]++] = {i, pr.a, pr.weight};
    }
}

// The running sum covers the weighed connections; the light ones are summed
// here too, so that timing is normalised against the whole design's delay
// and the cut-off does not shift the balance against wirelength.
void ANNEALER::recompute_timing_cost()
{
    m_pair_cost.resize(m_pairs.size());
    m_tc = 0;
    for (size_t i = 0; i < m_pairs.size(); ++i) {
        m_pair_cost[i] = m_pairs[i].weight * delay(m_pairs[i].a, m_pairs[i].b);
        m_tc += m_pair_cost[i];
    }
    m_tc_light = 0;
    for (size_t c = 0; c < m_p.conns.size(); ++c)
        if (is_light(c)) m_tc_light += m_weight[c] * delay(m_p.conns[c].from, m_p.conns[c].to);
}

void ANNEALER::normalise()
{
    m_wl_norm = 1.0 / std::max<double>(1.0, static_cast<double>(m_boxes->total_cost()));
    m_tc_norm = 1.0 / std::max(1e-9, m_tc + m_tc_light);
}

// A target slot inside the window around block b: first by sampling the
// window (dense classes), then by sampling the class's sites (sparse
// classes such as the I/O ring, where most window cells hold no site of the
// class). -1 when none was found.
int ANNEALER::pick_target(int b, int rlim, int& tk)
{
    const int cls = m_p.block_class[b];
    const PLACE_XY at = m_pos[b];
    if (m_t.roams[cls]) rlim = max_window();
    int ts = -1;
    for (int attempt = 0; attempt < 16 && ts < 0; ++attempt) {
        if (attempt < 8) {
            const int tx = at.x + static_cast<int>(rand_below(2 * rlim + 1)) - rlim;
            const int ty = at.y + static_cast<int>(rand_below(2 * rlim + 1)) - rlim;
            // The class's span lies inside the grid: its check is the grid's.
            ts = m_t.site_at(cls, tx, ty);
        } else {
            const std::vector<int>& list = m_t.sites_of[cls];
            const int s = list[rand_below(static_cast<uint32_t>(list.size()))];
            if (std::abs(m_p.sites[s].x - at.x) <= rlim && std::abs(m_p.sites[s].y - at.y) <= rlim) ts = s;
        }
    }
    if (ts >= 0) tk = static_cast<int>(rand_below(static_cast<uint32_t>(m_p.sites[ts].slots)));
    return ts;
}

// Proposes moving a random block to a random slot within rlim of it (swapping
// with the slot's occupant), evaluates the cost change and keeps or undoes it.
// Only blocks that can move are drawn: where most are pinned, drawing the
// pinned ones would fail most moves, and the schedule, reading that as a
// cold anneal, would shrink the window and quench. Where every block can
// move the draw is the block itself, as it always was.
bool ANNEALER::try_move(double temperature, int rlim, double& delta_out, bool apply_always)
{
    const int b = m_t.movable[rand_below(static_cast<uint32_t>(m_nm))];
    int tk = 0;
    const int ts = pick_target(b, rlim, tk);
    if (ts < 0) return false;
    const int b2 = m_occupant[m_t.slot_start[ts] + tk];
    if (b2 == b || (ts == m_bsite[b] && b2 < 0)) return false;
    // A swap never sends a host's block to a site it does not own.
    if (b2 >= 0 && !takes(m_p.sites[m_bsite[b]], m_p.block_class[b2])) return false;

    const PLACE_XY from = m_pos[b];
    const PLACE_XY to{m_p.sites[ts].x, m_p.sites[ts].y};
    m_pos[b] = to;
    if (b2 >= 0) m_pos[b2] = from;
    const double dwl = static_cast<double>(m_boxes->propose(m_pos, b, from, to, b2));

    // A connection between the two swapped blocks keeps its length.
    m_new_ccost.clear();
    double dtc = 0;
    for (int blk : {b, b2}) {
        if (blk < 0) continue;
        const int partner = blk == b ? b2 : b;
        for (int r = m_pair_start[blk]; r < m_pair_start[blk + 1]; ++r) {
            const PAIR_REF& ref = m_pair_refs[r];
            if (ref.other == partner) continue;
            const double nc = ref.weight * delay(blk, ref.other);
            m_new_ccost.emplace_back(ref.pair, nc);
            dtc += nc - m_pair_cost[ref.pair];
        }
    }

    const double lambda = m_p.timing_tradeoff;
    const double delta = (1.0 - lambda) * dwl * m_wl_norm + lambda * dtc * m_tc_norm;
    delta_out = delta;
    const bool take = apply_always || delta <= 0 || (temperature > 0 && rand_unit() < std::exp(-delta / temperature));
    if (!take) {
        m_pos[b] = from;
        if (b2 >= 0) m_pos[b2] = to;
        return false;
    }
    accept(b, b2, ts, tk);
    return true;
}

void ANNEALER::accept(int b, int b2, int ts, int tk)
{
    const int os = m_bsite[b], ok = m_bslot[b];
    m_occupant[m_t.slot_start[os] + ok] = b2;
    m_occupant[m_t.slot_start[ts] + tk] = b;
    m_bsite[b] = ts;
    m_bslot[b] = tk;
    if (b2 >= 0) {
        m_bsite[b2] = os;
        m_bslot[b2] = ok;
    }
    m_boxes->commit();
    for (const auto& [pair, cost] : m_new_ccost) {
        m_tc += cost - m_pair_cost[pair];
        m_pair_cost[pair] = cost;
    }
    for (int blk : {b, b2})
        if (blk >= 0 && !m_moved_flag[blk]) {
            m_moved_flag[blk] = 1;
            m_moved.push_back(blk);
        }
}

// From the spread of the costs of random moves, all taken: hot enough that
// nearly every move is accepted at first.
double ANNEALER::starting_temperature()
{
    const int rmax = max_window();
    double sum = 0, sum2 = 0;
    int count = 0;
    for (int i = 0; i < m_nm; ++i) {
        double d = 0;
        if (try_move(0, rmax, d, true)) {
            sum += d;
            sum2 += d * d;
            ++count;
        }
    }
    recompute_timing_cost();
    normalise();
    const double var = count > 1 ? (sum2 - sum * sum / count) / (count - 1) : 0;
    const double t = 20.0 * std::sqrt(std::max(0.0, var));
    // Every sampled move cost the same: start warm enough to move anyway.
    return t > 0 ? t : 1.0;
}

void ANNEALER::check_costs(PLACE_RESULT& r)
{
    ++r.cost_checks;
    bool same = true;
    long long wl = 0;
    for (int n = 0; n < m_boxes->net_count(); ++n) {
        const PLACE_BOX b = m_boxes->scan(m_pos, n);
        same = same && b == m_boxes->box(n);
        wl += place_box_cost(b);
    }
    same = same && wl == m_boxes->total_cost();
    double tc = 0;
    for (size_t c = 0; c < m_p.conns.size(); ++c)
        if (weighs(c)) tc += conn_cost(static_cast<int>(c));
    same = same && std::abs(tc - m_tc) <= 1e-9 * std::max(1.0, std::abs(tc));
    if (!same) ++r.cost_mismatches;
}

void ANNEALER::update_criticality(PLACE_RESULT& r)
{
    m_p.recompute_criticality(m_bsite, m_moved, m_crit);
    m_crit.resize(m_p.conns.size(), 0.0f);
    for (int b : m_moved) m_moved_flag[b] = 0;
    m_moved.clear();
    set_weights();
    ++r.criticality_updates;
}

void ANNEALER::end_of_temperature(PLACE_RESULT& r)
{
    if (m_p.check_costs) check_costs(r);
    if (m_p.recompute_criticality && m_p.recompute_every > 0 && r.temperatures % m_p.recompute_every == 0)
        update_criticality(r);
    else recompute_timing_cost();  // bounds the floating drift of the running sum
    normalise();
}

// The classic budget, inner_num * n^(4/3) moves per temperature, up to a
// design of LINEAR_FROM blocks; beyond, every block is tried the same number
// of times per temperature as there, so that the anneal grows with the design
// instead of faster than it. The blocks that cannot move do not count.
long long ANNEALER::moves_per_temperature() const
{
    return place_moves_per_temperature(m_nm, m_p.inner_num);
}

void ANNEALER::anneal(PLACE_RESULT& r)
{
    const int rmax = max_window();
    double temperature = starting_temperature();
    const long long per_temp = moves_per_temperature();
    double rlim = rmax;
    const double t_exit = 0.005 / std::max<size_t>(1, m_p.nets.size() + m_p.conns.size());
    while (temperature > t_exit && r.temperatures < 400) {
        long long accepted = 0;
        const int ir = std::max(1, static_cast<int>(rlim));
        for (long long m = 0; m < per_temp; ++m) {
            double d;
            if (try_move(temperature, ir, d, false)) ++accepted;
        }
        r.moves += per_temp;
        ++r.temperatures;
        const double rate = static_cast<double>(accepted) / static_cast<double>(per_temp);
        // The window keeps the acceptance rate near 0.44, where annealing
        // makes the most progress per move.
        rlim = std::clamp(rlim * (1.0 - 0.44 + rate), 1.0, static_cast<double>(rmax));
        if (rate > 0.96) temperature *= 0.5;
        else if (rate > 0.8) temperature *= 0.9;
        else if (rate > 0.15 || rlim > 1.0) temperature *= 0.95;
        else temperature *= 0.8;
        end_of_temperature(r);
    }
    // Greedy quench.
    for (long long m = 0; m < per_temp; ++m) {
        double d;
        try_move(0, 1, d, false);
    }
    r.moves += per_temp;
    if (m_p.check_costs) check_costs(r);
}

PLACE_RESULT ANNEALER::run()
{
    PLACE_RESULT r;
    initial_placement();
    m_boxes = std::make_unique<PLACE_NET_BOXES>(m_p.nets, m_nb, m_p.nx, m_p.ny);
    m_boxes->reset(m_pos);
    m_crit.resize(m_p.conns.size());
    for (size_t c = 0; c < m_p.conns.size(); ++c) m_crit[c] = m_p.conns[c].criticality;
    // Nothing is placed for the caller yet: the first update takes every block.
    m_moved_flag.assign(m_nb, 1);
    m_moved.resize(m_nb);
    for (int b = 0; b < m_nb; ++b) m_moved[b] = b;
    set_weights();
    normalise();
    if (m_nb > 1 && m_nm > 0) anneal(r);
    recompute_timing_cost();
    r.ok = true;
    r.site = m_bsite;
    r.slot = m_bslot;
    r.wirelength = m_boxes->total_cost();
    r.timing_cost = m_tc;
    return r;
}

}  // namespace

long long place_moves_per_temperature(int blocks, double inner_num)
{
    const double n = static_cast<double>(std::max(blocks, 0));
    const double per_block = std::cbrt(std::min(n, LINEAR_FROM));
    return std::max<long long>(1, static_cast<long long>(inner_num * per_block * n));
}

bool place_problem_fits(const PLACE_PROBLEM& problem, std::string& error)
{
    std::vector<int> needed, guest_of;
    std::vector<size_t> slots, spare, taken;
    auto grow = [&](int cls) {
        if (cls >= static_cast<int>(needed.size())) {
            needed.resize(static_cast<size_t>(cls) + 1, 0);
            guest_of.resize(static_cast<size_t>(cls) + 1, -1);
            slots.resize(static_cast<size_t>(cls) + 1, 0);
            spare.resize(static_cast<size_t>(cls) + 1, 0);
            taken.resize(static_cast<size_t>(cls) + 1, 0);
        }
    };
    for (int c : problem.block_class) {
        if (c < 0) continue;
        grow(c);
        ++needed[static_cast<size_t>(c)];
    }
    for (const PLACE_SITE& s : problem.sites) {
        if (s.block_class < 0 || s.slots < 1) continue;
        grow(std::max(s.block_class, s.guest_class));
        slots[static_cast<size_t>(s.block_class)] += static_cast<size_t>(s.slots);
        // A host's sites all take guests of one class (a rectangle's sites are of one kind).
        if (s.guest_class >= 0) guest_of[static_cast<size_t>(s.block_class)] = s.guest_class;
    }
    for (size_t c = 0; c < needed.size(); ++c) {
        if (guest_of[c] < 0) continue;
        const size_t own = std::min(slots[c], static_cast<size_t>(needed[c]));
        spare[static_cast<size_t>(guest_of[c])] += slots[c] - own;
        taken[static_cast<size_t>(guest_of[c])] += own;
    }
    // The sites the regions' own blocks take are counted on both sides, so
    // that the numbers are the device's and the design's.
    for (size_t c = 0; c < needed.size(); ++c)
        if (static_cast<size_t>(needed[c]) > slots[c] + spare[c]) {
            error = place_misfit_text(static_cast<int>(c), static_cast<int>(needed[c] + taken[c]),
                                      slots[c] + spare[c] + taken[c], taken[c]);
            return false;
        }
    return true;
}

PLACE_TABLES::PLACE_TABLES(const PLACE_PROBLEM& p)
{
    error = grid_error(p);
    if (!error.empty() || !place_problem_fits(p, error)) return;
    // The problem fits: every block's class has sites.
    int classes = 0;
    for (const PLACE_SITE& s : p.sites) classes = std::max({classes, s.block_class + 1, s.guest_class + 1});
    sites_of.assign(classes, {});
    free_slots.resize(classes);
    guest.assign(classes, 0);
    slot_start.assign(p.sites.size() + 1, 0);
    for (int s = 0; s < static_cast<int>(p.sites.size()); ++s) {
        const PLACE_SITE& site = p.sites[s];
        slot_start[s + 1] = slot_start[s] + site.slots;
        for (const int c : {site.block_class, site.guest_class}) {
            if (c < 0) continue;
            sites_of[c].push_back(s);
            for (int k = 0; k < site.slots; ++k) free_slots[c].emplace_back(s, k);
        }
        if (site.guest_class >= 0) guest[site.guest_class] = 1;
    }
    index_sites(p);
    std::vector<int> needed(classes, 0);
    for (int c : p.block_class) ++needed[c];
    roams.assign(classes, 0);
    for (int c = 0; c < classes; ++c) roams[c] = class_roams(p, sites_of[c], needed[c], free_slots[c].size());
    for (int b = 0; b < static_cast<int>(p.block_class.size()); ++b)
        if (free_slots[p.block_class[b]].size() > 1) movable.push_back(b);
    delay.assign(static_cast<size_t>(p.nx) * p.ny, 0);
    for (int dx = 0; dx < p.nx; ++dx)
        for (int dy = 0; dy < p.ny; ++dy) delay[dx * p.ny + dy] = p.delay_ps ? p.delay_ps(0, 0, dx, dy) : dx + dy;
}

// Each class's table spans the bounding box of its sites, in site order so
// that the last site at a place stands for it.
void PLACE_TABLES::index_sites(const PLACE_PROBLEM& p)
{
    m_span.assign(sites_of.size(), CLASS_SPAN());
    size_t entries = 0;
    for (size_t c = 0; c < sites_of.size(); ++c) {
        if (sites_of[c].empty()) continue;
        int x1 = p.nx, y1 = p.ny, x2 = -1, y2 = -1;
        for (int s : sites_of[c]) {
            const PLACE_SITE& site = p.sites[static_cast<size_t>(s)];
            x1 = std::min(x1, site.x), y1 = std::min(y1, site.y), x2 = std::max(x2, site.x), y2 = std::max(y2, site.y);
        }
        CLASS_SPAN& span = m_span[c];
        span = {x1, y1, static_cast<unsigned>(x2 - x1 + 1), static_cast<unsigned>(y2 - y1 + 1), entries};
        entries += static_cast<size_t>(span.width) * span.height;
    }
    m_at.assign(entries, -1);
    for (size_t c = 0; c < sites_of.size(); ++c)
        for (int s : sites_of[c]) {
            const PLACE_SITE& site = p.sites[static_cast<size_t>(s)];
            const CLASS_SPAN& span = m_span[c];
            m_at[span.first + static_cast<size_t>(site.x - span.x) * span.height +
                 static_cast<size_t>(site.y - span.y)] = s;
        }
}

size_t PLACE_TABLES::cells() const
{
    size_t n = sites_of.size() + free_slots.size() + slot_start.size() + guest.size() + roams.size() + delay.size() +
               movable.size() + m_span.size() + m_at.size();
    for (const std::vector<int>& list : sites_of) n += list.size();
    for (const std::vector<std::pair<int, int>>& list : free_slots) n += list.size();
    return n;
}

PLACE_RESULT place_blocks(const PLACE_PROBLEM& problem)
{
    return place_blocks(problem, PLACE_TABLES(problem));
}

PLACE_RESULT place_blocks(const PLACE_PROBLEM& problem, const PLACE_TABLES& tables)
{
    const int n = static_cast<int>(problem.block_class.size());
    auto bad_block = [n](int b) { return b < 0 || b >= n; };
    PLACE_RESULT r;
    for (const PLACE_CONN& c : problem.conns)
        if (bad_block(c.from) || bad_block(c.to) || c.from == c.to) {
            r.error = "connection names a block that does not exist or joins a block to itself";
            return r;
        }
    for (const std::vector<int>& net : problem.nets)
        for (int b : net)
            if (bad_block(b)) {
                r.error = "net names a block that does not exist";
                return r;
            }
    if (!tables.error.empty()) {
        r.error = tables.error;
        return r;
    }
    ANNEALER a(problem, tables);
    return a.run();
}

}  // namespace morv_host
