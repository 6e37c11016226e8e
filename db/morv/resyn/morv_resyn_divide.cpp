// Boolean division of a collapsed cone: the remaining function is divided
// by LUT-sized divisors, one new variable each, until it fits the root.
// Divisors are chosen to take critical variables out of them, so that the
// critical signals reach the root's own LUT directly.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/resyn/morv_resyn.h"

namespace {

// The candidates a variable x offers, in the order they are tried.
std::vector<BDD_JBDD> divisor_candidates(const BDD_JBDD& g, const BDD_JBDD& x)
{
    // Constrain by a single literal gives the cofactor at x = 1 or x = 0, so none of the four
    // candidates reads x. Their OR and AND are x quantified out existentially and universally.
    const BDD_JBDD c1 = g.Constrain(x);
    const BDD_JBDD c0 = g.Constrain(!x);
    return {c1, c0, c0 | c1, c0 & c1};
}

}  // namespace

double MORV_RESYN::get_min_support_slack_ratio(const BDD_JBDD& f)
{
    // Starting at 1.0 caps the result, so a constant function, with no support, reads as 1.0.
    double result = 1.0;
    for (int v : f.build_support()) result = std::min(result, m_vars[static_cast<size_t>(v)]->sr);
    return result;
}

// The interval of the remaining function once y stands for d.
void MORV_RESYN::divided_interval(const BDD_JBDD& d, BDD_JBDD& lower, BDD_JBDD& upper)
{
    // y is the index the next divisor variable will get, since append_divisor_var numbers it
    // m_vars.size(). The lower bound keeps only points where y equals d, because nithvar(y) ^ d is
    // true exactly there. The upper bound admits every point where y differs from d. So wherever y
    // disagrees with d, the remaining function is free.
    const int y = static_cast<int>(m_vars.size());
    lower = m_div_data->lower & (m_bdd_mgr->nithvar(y) ^ d);
    upper = m_div_data->upper | (m_bdd_mgr->ithvar(y) ^ d);
}

// Returns the literal count of the cover that compute_cover finds once y stands for d. When asked,
// it also gives that cover's support size, which counts y if the cover reads it.
int MORV_RESYN::measure_divisor(const BDD_JBDD& d, int* support_size)
{
    BDD_JBDD lower;
    BDD_JBDD upper;
    divided_interval(d, lower, upper);
    int cubes = 0;
    int literals = 0;
    const BDD_JBDD cover = compute_cover(lower, upper, cubes, literals);
    if (support_size != nullptr) *support_size = cover.support_size();
    return literals;
}

RESYN_DIVISOR_CACHE& MORV_RESYN::get_divisor_cache_entry(const BDD_JBDD& d)
{
    // Distinct states can land in one slot, so a hit must still pass is_evaluation_of_state.
    // Mixing in m_vars.size() separates states that differ only in the number y.
    uint64_t key = static_cast<uint64_t>(d.node_index()) * 0x9E3779B97F4A7C15ull;
    key ^= static_cast<uint64_t>(m_div_data->lower.node_index()) * 0xC2B2AE3D27D4EB4Full;
    key ^= static_cast<uint64_t>(m_div_data->upper.node_index()) * 0x165667B19E3779F9ull ^ m_vars.size();
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9ull;
    key ^= key >> 32;
    return m_divisor_cache.at(static_cast<size_t>(key & (s_DIVISOR_CACHE_SIZE - 1)));
}

// The entry holds its functions, so a node index it compares is never that
// of another function.
bool MORV_RESYN::is_evaluation_of_state(const RESYN_DIVISOR_CACHE& entry, const BDD_JBDD& d) const
{
    // y must match as well: once a divisor variable is appended, the same d and interval describe
    // a division by a different variable.
    return entry.y == static_cast<int>(m_vars.size()) && entry.divisor == d && entry.lower == m_div_data->lower &&
           entry.upper == m_div_data->upper;
}

int MORV_RESYN::evaluate_divisor(const BDD_JBDD& d, int* support_size)
{
    RESYN_DIVISOR_CACHE& entry = get_divisor_cache_entry(d);
    // The entry is measured again on a miss, or when a support size is asked for but the stored
    // one is negative, as left by an evaluation that only counted literals.
    if (!is_evaluation_of_state(entry, d) || (support_size != nullptr && entry.support_size < 0)) {
        RESYN_DIVISOR_CACHE value;
        value.literals = measure_divisor(d, support_size != nullptr ? &value.support_size : nullptr);
        value.divisor = d;
        value.lower = m_div_data->lower;
        value.upper = m_div_data->upper;
        value.y = static_cast<int>(m_vars.size());
        value.nodes = d.size() + m_div_data->interval_nodes;
        m_divisor_cache.store(entry, std::move(value), get_cache_node_budget());
    }
    if (support_size != nullptr) *support_size = entry.support_size;
    // The gain is the literal count now minus the count after dividing by d. For example, 12
    // literals falling to 9 gives 3, and a negative gain means d makes the cover larger.
    return m_div_data->literals - entry.literals;
}

void MORV_RESYN::apply_divisor(const BDD_JBDD& d)
{
    RESYN_DIV_DATA& div = *m_div_data;
    BDD_JBDD lower;
    BDD_JBDD upper;
    divided_interval(d, lower, upper);
    // A variable the interval admits a function without is dropped.
    for (int v : div.support) {
        // Raising the lower bound by Exist and lowering the upper bound by ForAll narrows the
        // interval to the functions that ignore v. This is kept only if it stays non-empty. Each
        // drop narrows the interval for the variables after it, so the order of div.support
        // matters. y is not in the old support, so it is never dropped here.
        const BDD_JBDD e = lower.Exist(v);
        const BDD_JBDD f = upper.ForAll(v);
        if (e.Implies(f)) {
            lower = e;
            upper = f;
        }
    }
    int cubes = 0;
    // div.literals is updated through the reference, and it becomes the baseline for the next
    // gains.
    div.cover = compute_cover(lower, upper, cubes, div.literals);
    div.support = div.cover.build_support();
    div.cover_nodes = div.cover.size();
    const long long lower_nodes = lower.size();
    const long long upper_nodes = upper.size();
    // Don't cares are kept only while both bounds stay under the node limit. Otherwise the
    // interval collapses to the cover itself, which gives up freedom but bounds BDD growth.
    if (lower_nodes < s_DONT_CARE_NODE_LIMIT && upper_nodes < s_DONT_CARE_NODE_LIMIT) {
        div.lower = lower;
        div.upper = upper;
        div.interval_nodes = lower_nodes + upper_nodes;
        return;
    }
    MORV_DEBUG_STREAM::print(100, "div. resetting don't cares.");
    div.lower = div.cover;
    div.upper = div.cover;
    div.interval_nodes = 2 * div.cover_nodes;
}

// The weight of removing variable v from a divisor: critical variables
// weigh more, so divisors are built from the others.
int MORV_RESYN::get_knock_weight(int v) const
{
    // When s is zero, every variable gets the base weight, which also keeps the division below
    // away from zero. Example: with base 1, mult1 10 and s 0.2, a variable at m_root_sr weighs 11.
    // One 0.1 above it weighs 6, and one at least 0.2 above weighs 1.
    const double s = m_knock_var_mult0 * m_stage_sr;
    if (s == 0.0) return m_knock_var_base;
    const double dv = std::clamp(m_vars[static_cast<size_t>(v)]->sr - m_root_sr, 0.0, s);
    return m_knock_var_base + static_cast<int>((s - dv) * m_knock_var_mult1 / s);
}

bool MORV_RESYN::get_search_support_key(std::vector<int>& key) const
{
    // For each support variable the key holds its weight and its rank among the capped ratios. For
    // example, ratios 0.3, 0.1, 0.3 give ranks 1, 0, 1. A NaN ratio yields no key, and
    // find_divisor then searches without the cache.
    const std::vector<int> support = m_div_data->cover.build_support();
    std::vector<double> ratios;
    for (int v : support) {
        const double sr = m_vars[static_cast<size_t>(v)]->sr;
        if (std::isnan(sr)) return false;
        ratios.push_back(std::min(sr, 1.0));
    }
    key.clear();
    for (size_t i = 0; i < ratios.size(); ++i) {
        key.push_back(get_knock_weight(support[i]));
        key.push_back(
            static_cast<int>(std::count_if(ratios.begin(), ratios.end(), [&](double r) { return r < ratios[i]; })));
    }
    return true;
}

RESYN_SEARCH_CACHE& MORV_RESYN::get_search_cache_entry(const std::vector<int>& support_key)
{
    const RESYN_DIV_DATA& div = *m_div_data;
    uint64_t key = static_cast<uint64_t>(div.lower.node_index()) * 0x9E3779B97F4A7C15ull;
    key ^= static_cast<uint64_t>(div.upper.node_index()) * 0xC2B2AE3D27D4EB4Full;
    key ^= static_cast<uint64_t>(div.cover.node_index()) * 0x165667B19E3779F9ull ^ m_vars.size();
    for (int k : support_key) key = (key ^ static_cast<uint32_t>(k)) * 0x100000001B3ull;
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9ull;
    key ^= key >> 32;
    return m_search_cache.at(static_cast<size_t>(key & (s_SEARCH_CACHE_SIZE - 1)));
}

// The search reads the interval, the cover and its literals, the next
// variable's number, the input budget, the weights of the cover's support
// variables and how their ratios compare; an entry that agrees on all of
// them holds the divisor the search would find.
BDD_JBDD MORV_RESYN::find_divisor(int& cost)
{
    const RESYN_DIV_DATA& div = *m_div_data;
    std::vector<int> support_key;
    // With no key, the result is neither looked up nor stored.
    if (!get_search_support_key(support_key)) return search_divisor(cost);
    RESYN_SEARCH_CACHE& entry = get_search_cache_entry(support_key);
    if (is_search_of_state(entry, support_key)) {
        cost = entry.cost;
        return entry.divisor;
    }
    const BDD_JBDD d = search_divisor(cost);
    const int y = static_cast<int>(m_vars.size());
    const long long nodes = div.interval_nodes + div.cover_nodes + d.size();
    m_search_cache.store(entry,
                         RESYN_SEARCH_CACHE{div.lower, div.upper, div.cover, div.literals, y, div.available_inputs,
                                            support_key, d, cost, nodes},
                         get_cache_node_budget());
    return d;
}

long long MORV_RESYN::get_cache_node_budget() const
{
    // The budget is the larger of a fixed floor and a share of the BDD manager's capacity.
    return std::max(m_cache_node_floor, m_bdd_mgr->get_stats().capacity / s_CACHE_STORE_SHARE);
}

bool MORV_RESYN::is_search_of_state(const RESYN_SEARCH_CACHE& entry, const std::vector<int>& support_key) const
{
    const RESYN_DIV_DATA& div = *m_div_data;
    return entry.y == static_cast<int>(m_vars.size()) && entry.cover == div.cover && entry.lower == div.lower &&
           entry.upper == div.upper && entry.literals == div.literals &&
           entry.available_inputs == div.available_inputs && entry.support_key == support_key;
}

BDD_JBDD MORV_RESYN::search_divisor(int& cost)
{
    m_divisor_searches += 1;
    cost = 0;
    // Each round replaces g by a candidate without one of its variables, so the support shrinks
    // and the loop ends within |support| rounds. Scores weight each gain, so removing critical
    // variables counts more. best_score starts at 0, so only a positive score is taken, and the
    // first of equal scores wins. If nothing scores, g returns with cost still 0, which divide
    // reads as no divisor.
    BDD_JBDD g = m_div_data->cover;
    for (;;) {
        const std::vector<int> support = g.build_support();
        if (static_cast<int>(support.size()) <= m_num_data_ports && is_lut_function_legal(g, support))
            return refine_divisor(g, cost);
        int best_score = 0;
        BDD_JBDD best;
        for (int v : support) {
            const int weight = get_knock_weight(v);
            for (const BDD_JBDD& c : divisor_candidates(g, m_bdd_mgr->ithvar(v))) {
                const int score = evaluate_divisor(c, nullptr) * weight;
                if (score <= best_score) continue;
                best_score = score;
                best = c;
            }
        }
        if (best_score < 1) return g;
        g = best;
    }
}

BDD_JBDD MORV_RESYN::refine_divisor(BDD_JBDD d, int& cost)
{
    // cost stays the gain of the first d. Refinement removes variables, each time taking the first
    // passing candidate of a variable whose ratio is below the best so far. A later variable
    // replaces it only with a smaller ratio. When the divided cover would be too wide for the
    // root, a candidate must keep the gain; otherwise the cover's support must fit the inputs.
    // Each round shrinks the support, so the loop ends.
    int first_support = 0;
    cost = evaluate_divisor(d, &first_support);
    const bool too_wide = m_div_data->available_inputs < first_support;
    for (;;) {
        BDD_JBDD best = d;
        double best_sr = 1.01;
        for (int v : d.build_support()) {
            const double sr_v = std::min(m_vars[static_cast<size_t>(v)]->sr, 1.0);
            if (!(sr_v < best_sr)) continue;
            for (const BDD_JBDD& c : divisor_candidates(d, m_bdd_mgr->ithvar(v))) {
                int support_size = 0;
                const int gain = evaluate_divisor(c, &support_size);
                const bool passes = too_wide ? gain >= cost : support_size <= m_div_data->available_inputs;
                if (!passes) continue;
                best = c;
                best_sr = sr_v;
                break;
            }
        }
        if (best == d) return d;
        d = best;
    }
}

// The LUTs the network will still need besides the root, at iteration i.
int MORV_RESYN::estimate_divisor_luts(int iteration) const
{
    const int lut = m_num_data_ports;
    // Each further LUT takes lut inputs and adds its own output, so it cuts the support by lut -
    // 1. Example: lut 4, support 10 and 4 available inputs give an excess of 3. That makes k = 1 +
    // (3 + 0) / 3 = 2, and at iteration 1 the estimate is 2.
    const int excess = static_cast<int>(m_div_data->support.size()) - m_div_data->available_inputs - lut + 1;
    int k = 1;
    if (excess > 0) k = 1 + (excess + excess % (lut - 1)) / (lut - 1);
    return k - 1 + iteration;
}

// The network can still beat the root's logic with est more LUTs only when
// they would pass acceptance at the slack ratio reached so far.
bool MORV_RESYN::can_still_improve(int est, double min_sr) const
{
    return is_improvement(est, min_sr, false);
}

bool MORV_RESYN::divide()
{
    MORV_ASSERT_TEXT(m_soln, "m_soln");
    RESYN_DIV_DATA& div = *m_div_data;
    int cubes = 0;
    // The first cover comes from the interval that resynthesize_root set up.
    div.cover = compute_cover(div.lower, div.upper, cubes, div.literals);
    div.support = div.cover.build_support();
    div.cover_nodes = div.cover.size();
    // min_sr then falls with each divisor variable's ratio, for the early cutoff.
    double min_sr = get_min_support_slack_ratio(div.cover);
    for (int i = 1;; ++i) {
        MORV_DEBUG_STREAM::print(100, "div. iteration %d, literals %d, vars %d.", i, div.literals,
                                 static_cast<int>(div.support.size()));
        // Success leaves the final cover in div.cover, in the root's reach.
        if (static_cast<int>(div.support.size()) <= div.available_inputs &&
            is_lut_function_legal(div.cover, div.support))
            return true;
        if (!can_still_improve(estimate_divisor_luts(i), min_sr)) {
            MORV_DEBUG_STREAM::print(100, "div. early cutoff.");
            return false;
        }
        int cost = 0;
        const BDD_JBDD d = find_divisor(cost);
        if (cost == 0) {
            MORV_DEBUG_STREAM::print(100, "div. cannot find divisor.");
            return false;
        }
        MORV_DEBUG_STREAM::print(100, "div. divisor cost %d.", cost);
        apply_divisor(d);
        // apply_divisor must run before the append. It builds the interval with y = m_vars.size(),
        // and appending gives the new variable exactly that index.
        min_sr = std::min(min_sr, append_divisor_var(d)->sr);
    }
}

RESYN_VAR* MORV_RESYN::append_divisor_var(const BDD_JBDD& d)
{
    MORV_OWNER<RESYN_VAR> var = MORV_MAKE_OWNER(RESYN_VAR);
    var->var_index = static_cast<int>(m_vars.size());
    var->bdd = d;
    // A divisor sits one LUT further from the root, so its ratio is its least support ratio less
    // one stage.
    var->sr = get_min_support_slack_ratio(d) - m_stage_sr;
    var->refs = 0;
    var->is_input = false;
    var->in_support = false;
    RESYN_VAR* result = var.get();
    m_vars.push_back(std::move(var));
    return result;
}
