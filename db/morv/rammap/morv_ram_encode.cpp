/*
 * Turns a legal cluster into RAM contents. The cluster's true inputs, followed by its state bits,
 * form the address. Its outputs, plus any state bits that are not already outputs, form the data
 * columns. Each data bit is built as a BDD by walking back through combinational cells and
 * registers. There are three depth modes, each with its own cache: depth 0 gives a register's next
 * value, depth 1 reads state registers as variables, and depth -1 gives power-up values. encode
 * resets all state, collects inputs, outputs, the boundary mode and states in that order, then
 * expands each data BDD into one column holding every address.
 */
#include "morv/rammap/morv_ram_encode.h"

#include <cstdio>
#include <unordered_set>

#include "cdb/cdb_atom_node.h"
#include "cdb/cdb_atom_terms.h"
#include "cdb/cdb_types.h"

#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_global.h"
#include "morv/netlist/morv_cluster.h"
#include "morv/netlist/morv_net_util.h"
#include "morv/rammap/morv_ram_cluster_cost.h"
#include "morv/rammap/morv_ram_cluster_legalizer.h"
#include "morv/rammap/morv_ram_map_util.h"

namespace {

// Column lengths stay far below this: the cluster limits allow fewer than
// 20 address bits.
constexpr size_t k_max_address_bits = 24;

// Atom id of the node that drives the term; used only in debug text.
int node_id(const CDB_ATOM_OTERM* oterm)
{
    return static_cast<int>(oterm->get_my_node()->get_atom_id());
}

const char* output_port_name(const CDB_ATOM_OTERM* oterm)
{
    return cdb_output_port_name(oterm->get_usage());
}

// A true input is a term outside the cluster that still feeds logic buried inside it; the inputs
// the cluster iterator yields that fail this test become state bits in collect_states.
bool is_true_input(const MORV_CLUSTER_NODE_INFO& info)
{
    return !info.is_included() && info.get_buried_fanout_count() > 0;
}

// The cluster gives no input count, so the input iterator is walked; the result depends on the
// boundary mode in force.
int count_inputs(const MORV_CLUSTER* cluster)
{
    int count = 0;
    for (auto it = cluster->begin_inputs(); it != cluster->end_inputs(); ++it) ++count;
    return count;
}

}  // namespace

// Both the BDD manager and the net utility come from the mapping utility and must be non-null,
// since every BDD and truth table below uses them.
MORV_CLUSTER_RAM_STATE_ENCODING::MORV_CLUSTER_RAM_STATE_ENCODING(MORV_RAM_MAP_UTIL* util)
{
    MORV_ASSERT(util);
    m_bdd_mgr = util->get_bdd_manager();
    m_net_util = util->get_net_util();
    MORV_ASSERT(m_bdd_mgr);
    MORV_ASSERT(m_net_util);
    reset();
}

MORV_CLUSTER_RAM_STATE_ENCODING::~MORV_CLUSTER_RAM_STATE_ENCODING()
{
    reset();
}

// Clears every per-encoding container and all three depth caches, so one object can encode several
// clusters in turn.
void MORV_CLUSTER_RAM_STATE_ENCODING::reset()
{
    m_inputs.clear();
    m_outputs.clear();
    m_states.clear();
    m_address_oterms.clear();
    m_data_oterms.clear();
    m_data_bdds.clear();
    m_contents.clear();
    m_power_up_values.clear();
    m_input_index.clear();
    m_state_index.clear();
    for (auto& cache : m_bdd_cache) cache.clear();
}

// ---------------------------------------------------------------- encode

void MORV_CLUSTER_RAM_STATE_ENCODING::encode(MORV_CLUSTER* cluster)
{
    // The cluster must be legal when encoding starts. If it is dirty, its distances are refreshed
    // before the legality assertion.
    MORV_ASSERT(cluster);
    reset();
    m_cluster_manager = cluster->get_cluster_manager();
    MORV_ASSERT_TEXT(m_cluster_manager, "m_cluster_manager");
    cluster->set_encoding(this);
    if (cluster->is_dirty()) cluster->update_distances();
    MORV_ASSERT_TEXT(m_cluster_manager->get_legalizer()->is_legal(cluster),
                     "m_cluster_manager->get_legalizer()->is_legal(cluster)");
    // Order matters here: states are the inputs that are not true inputs under the boundary mode,
    // so choose_state_mode must run before collect_states.
    collect_inputs(cluster);
    collect_outputs(cluster);
    choose_state_mode(cluster);
    collect_states(cluster);
    for (auto& cache : m_bdd_cache) cache.clear();

    // The first m_outputs.size() entries are output BDDs, and the state BDDs follow in m_states
    // order. The next-state BDD for state j is therefore at index m_outputs.size() + j.
    std::vector<BDD_JBDD> bdds;
    for (size_t i = 0; i < m_outputs.size(); ++i) {
        MORV_DEBUG_STREAM::print(100, "Getting BDD for output[%d] %d", static_cast<int>(i), node_id(m_outputs[i]));
        bdds.push_back(get_oterm_bdd(cluster, m_outputs[i], 0));
    }
    for (size_t j = 0; j < m_states.size(); ++j) {
        MORV_DEBUG_STREAM::print(100, "Getting BDD for states[%d] %d", static_cast<int>(j), node_id(m_states[j]));
        bdds.push_back(get_oterm_bdd(cluster, m_states[j], 0));
    }
    std::vector<int> order;
    // Address bit k reads BDD variable k. Inputs are variables 0 to n_in-1 and states follow,
    // which is also the m_address_oterms order.
    for (size_t k = 0; k < m_inputs.size() + m_states.size(); ++k) order.push_back(static_cast<int>(k));

    m_data_oterms = m_outputs;
    m_data_bdds.assign(bdds.begin(), bdds.begin() + static_cast<long>(m_outputs.size()));
    const std::unordered_set<const CDB_ATOM_OTERM*> outputs(m_outputs.begin(), m_outputs.end());
    for (size_t j = 0; j < m_states.size(); ++j) {
        // A state that is also an output already has a column, so it is skipped to avoid a
        // duplicate.
        if (outputs.count(m_states[j])) continue;
        m_data_oterms.push_back(m_states[j]);
        m_data_bdds.push_back(bdds[m_outputs.size() + j]);
    }
    m_address_oterms = m_inputs;
    m_address_oterms.insert(m_address_oterms.end(), m_states.begin(), m_states.end());

    // Sized from the address bits themselves: a length taken from another
    // count would let the writes below leave the column.
    MORV_ASSERT(m_address_oterms.size() <= k_max_address_bits);
    const MORV_OWNER<MORV_CLUSTER_COST_BY_SIZE::TOKEN_BY_SIZE> token =
        m_cluster_manager->get_cost_function()->as_cost_by_size()->compute_size(cluster);
    // The cost function's input count must match the address width. The RAM's depth comes from the
    // address width, for example 3 inputs plus 2 states give 1 << 5 = 32 words.
    MORV_ASSERT(token->m_inputs == static_cast<int>(m_address_oterms.size()));
    const size_t length = size_t{1} << m_address_oterms.size();

    // This needs m_data_oterms to be filled already, and it yields one power-up value per data bit
    // in that same order.
    compute_power_up_values(cluster);
    for (size_t k = 0; k < m_data_oterms.size(); ++k) {
        MORV_RAM_COLUMN column(length, false);
        // Each column starts all false, so fill_contents only writes the addresses where the
        // function is true.
        fill_contents(m_data_oterms[k]->get_my_node(), m_data_bdds[k], order, 0, column, 0);
        m_contents.push_back(std::move(column));
    }
    if (s_morv_ram_map_debug) dump_bdds(bdds);
}

void MORV_CLUSTER_RAM_STATE_ENCODING::collect_inputs(MORV_CLUSTER* cluster)
{
    for (auto it = cluster->begin_inputs(); it != cluster->end_inputs(); ++it) {
        CDB_ATOM_OTERM* oterm = *it;
        // Terms that fail the test are left for collect_states. m_input_index gives each true
        // input its BDD variable number.
        if (!is_true_input(cluster->get_node_info(oterm))) continue;
        MORV_DEBUG_STREAM::print(100, "Input is oterm ID %d (%s)", node_id(oterm), output_port_name(oterm));
        m_input_index[oterm] = static_cast<int>(m_inputs.size());
        m_inputs.push_back(oterm);
    }
    MORV_DEBUG_STREAM::print(100, "CLUSTER_STATE_ENCODING: got %d inputs", static_cast<int>(m_inputs.size()));
}

bool MORV_CLUSTER_RAM_STATE_ENCODING::is_output(MORV_CLUSTER* cluster, CDB_ATOM_OTERM* oterm) const
{
    // Registers fed from cluster inputs are never outputs, so a state can be counted as unique
    // only when this returns false.
    return cluster->get_node_info(oterm).is_true_output() && !cluster->is_input_fed_output_register(oterm);
}

void MORV_CLUSTER_RAM_STATE_ENCODING::collect_outputs(MORV_CLUSTER* cluster)
{
    for (auto it = cluster->begin_outputs(); it != cluster->end_outputs(); ++it) {
        CDB_ATOM_OTERM* oterm = *it;
        if (!cluster->get_node_info(oterm).is_true_output()) continue;
        if (cluster->is_input_fed_output_register(oterm)) {
            MORV_DEBUG_STREAM::print(100, "AVOIDED MAKING %d an output!", node_id(oterm));
            continue;
        }
        m_outputs.push_back(oterm);
    }
    MORV_DEBUG_STREAM::print(100, "CLUSTER_STATE_ENCODING: got %d outputs", static_cast<int>(m_outputs.size()));
}

// The state mode that makes the input iterator yield fewer entries wins; a
// tie relaxes it. Without relaxation the strict mode stays.
void MORV_CLUSTER_RAM_STATE_ENCODING::choose_state_mode(MORV_CLUSTER* cluster)
{
    // The strict mode is measured first and is kept unconditionally when the cluster is not free
    // of state candidates. For example, strict 4 and relaxed 4 end in the relaxed mode, while
    // strict 3 and relaxed 4 switch back to strict.
    cluster->set_boundary_mode(true);
    const int strict = count_inputs(cluster);
    if (!cluster->is_state_candidate_free()) return;
    cluster->set_boundary_mode(false);
    const int relaxed = count_inputs(cluster);
    if (strict < relaxed) cluster->set_boundary_mode(true);
}

void MORV_CLUSTER_RAM_STATE_ENCODING::collect_states(MORV_CLUSTER* cluster)
{
    // Counts states that are not also outputs, reported only in the debug line; the state list
    // itself keeps every non-true input.
    int unique = 0;
    for (auto it = cluster->begin_inputs(); it != cluster->end_inputs(); ++it) {
        CDB_ATOM_OTERM* oterm = *it;
        if (is_true_input(cluster->get_node_info(oterm))) continue;
        MORV_DEBUG_STREAM::print(100, "State is oterm ID %d (%s)", node_id(oterm), output_port_name(oterm));
        m_state_index[oterm] = static_cast<int>(m_states.size());
        m_states.push_back(oterm);
        if (!is_output(cluster, oterm)) ++unique;
    }
    MORV_DEBUG_STREAM::print(100, "CLUSTER_STATE_ENCODING: %d state bits required, of which %d are unique",
                             static_cast<int>(m_states.size()), unique);
}

void MORV_CLUSTER_RAM_STATE_ENCODING::compute_power_up_values(MORV_CLUSTER* cluster)
{
    for (CDB_ATOM_OTERM* oterm : m_data_oterms) {
        MORV_DEBUG_STREAM::print(100, "calculating oterm state");
        const BDD_JBDD p = get_oterm_bdd(cluster, oterm, -1);
        const bool imp_true = p == m_bdd_mgr->true_bdd();
        const bool imp_false = p == m_bdd_mgr->false_bdd();
        if (!imp_true && !imp_false) {
            if (std::FILE* fp = std::fopen("broken_bdd.dot", "w")) {
                m_bdd_mgr->fprint_bdds_as_dot(fp, {p});
                std::fclose(fp);
            }
            MORV_DEBUG_STREAM::print(100, "imp_true = %d, imp_false = %d", imp_true, imp_false);
            MORV_ASSERT_TEXT(false, "Cannot determine power-up condition of oterm!");
        }
        MORV_DEBUG_STREAM::print(100, "Power-up condition is %d", imp_true);
        m_power_up_values.push_back(imp_true);
    }
}

void MORV_CLUSTER_RAM_STATE_ENCODING::dump_bdds(const std::vector<BDD_JBDD>& bdds) const
{
    char name[32];
    // The counter is printed with at least five digits, so each call writes its own numbered dot
    // file.
    std::snprintf(name, sizeof name, "bdds.%05lld.dot", morv_ram_counter());
    MORV_DEBUG_STREAM::print(100, "dumping BDDs to %s", name);
    if (std::FILE* fp = std::fopen(name, "w")) {
        m_bdd_mgr->fprint_bdds_as_dot(fp, bdds);
        std::fclose(fp);
    }
}

// ---------------------------------------------------------------- functions

BDD_JBDD MORV_CLUSTER_RAM_STATE_ENCODING::get_oterm_bdd(MORV_CLUSTER* cluster, CDB_ATOM_OTERM* oterm, int depth)
{
    // Depth selects the cache, with -1, 0 and 1 mapping to slots 0, 1 and 2. The same term can
    // have a different BDD per depth, so the caches must not be shared.
    MORV_ASSERT_TEXT(depth == 0 || depth == 1 || depth == -1, "depth == 0 || depth == 1 || depth == -1");
    MORV_ASSERT(oterm);
    std::map<const CDB_ATOM_OTERM*, BDD_JBDD>& cache = m_bdd_cache[depth + 1];
    if (auto found = cache.find(oterm); found != cache.end()) return found->second;
    MORV_DEBUG_STREAM::print(100, "Getting BDD for oterm ID %d (%s) [%d]", node_id(oterm), output_port_name(oterm),
                             depth);
    MORV_ASSERT_TEXT(cluster->has_node_info(oterm), "cluster->has_node_info(oterm)");
    const MORV_CLUSTER_NODE_INFO& node_info = cluster->get_node_info(oterm);
    BDD_JBDD result;
    // At depths 0 and 1 a true input becomes its own variable. At depth -1 it is reached only
    // through the register branch below.
    if (depth >= 0 && is_true_input(node_info) && m_input_index.count(oterm)) {
        result = m_bdd_mgr->ithvar(m_input_index[oterm]);
    } else if (depth == -1 && is_true_input(node_info) && oterm->get_usage() == DB_REG_OUT) {
        // A cluster whose register stage is the registers feeding it powers
        // up as those registers do.
        result = register_power_up(oterm);
    } else if (depth == 1 && node_info.is_state(cluster->get_boundary_mode()) && m_state_index.count(oterm)) {
        // Only at depth 1 does a state become a variable, numbered after all inputs. At depth 0
        // the same register falls through and is expanded into its next-state function.
        result = m_bdd_mgr->ithvar(static_cast<int>(m_inputs.size()) + m_state_index[oterm]);
    } else {
        MORV_ASSERT(node_info.is_included());
        const int usage = oterm->get_usage();
        if (usage == DB_REG_OUT) {
            if (depth == -1) {
                result = register_power_up(oterm);
            } else {
                // A register's data inputs are evaluated one level deeper: from depth 0 they reach
                // depth 1, where states read as variables and the expansion stops.
                result = get_register_bdd(cluster, oterm, depth + 1);
            }
        } else if (usage == DB_CARRY_OUT || usage == DB_SUM_OUT || usage == DB_COMB_OUT || usage == DB_SHARE_OUT) {
            result = get_comb_bdd(cluster, oterm, depth);
        } else {
            MORV_ASSERT_TEXT(false, "unsupported oterm type");
        }
    }
    // The result is cached under this depth even when it is a constant, so a later request for the
    // same term returns immediately.
    cache.emplace(oterm, result);
    return result;
}

// A register powers up high only when it has an asynchronous-load term with a driver; in every
// other case it powers up low.
BDD_JBDD MORV_CLUSTER_RAM_STATE_ENCODING::register_power_up(CDB_ATOM_OTERM* regout)
{
    CDB_ATOM_NODE* node = regout->get_my_node();
    CDB_ATOM_ITERM* aload = node->implements(DB_ASYNCH_LOAD) ? node->get_input_term_by_type(DB_ASYNCH_LOAD) : nullptr;
    return aload != nullptr && aload->get_source() != nullptr ? m_bdd_mgr->true_bdd() : m_bdd_mgr->false_bdd();
}

BDD_JBDD MORV_CLUSTER_RAM_STATE_ENCODING::get_register_bdd(MORV_CLUSTER* cluster, CDB_ATOM_OTERM* regout, int depth)
{
    MORV_ASSERT_TEXT(regout->get_any_usage_as() == ::DB_REG_OUT, "oterm->get_any_usage_as() == ::DB_REG_OUT");
    CDB_ATOM_NODE* node = regout->get_my_node();
    MORV_ASSERT(node);
    const BDD_JBDD d = get_input_port_bdd(cluster, node, DB_DATAIN, depth);
    const BDD_JBDD sdata = get_input_port_bdd(cluster, node, DB_SYNCH_DATA, depth);
    const BDD_JBDD sload = get_input_port_bdd(cluster, node, DB_SYNCH_LOAD, depth);
    const BDD_JBDD sclr = get_input_port_bdd(cluster, node, DB_SYNCH_CLEAR, depth);
    // A synchronous load picks the synchronous data over the data input, and a synchronous clear
    // forces 0. For example, sclr = 1 gives 0 whatever sload is.
    const BDD_JBDD loaded = sload.Ite(sdata, d);
    return (!sclr) & loaded;
}

BDD_JBDD MORV_CLUSTER_RAM_STATE_ENCODING::get_input_port_bdd(MORV_CLUSTER* cluster, CDB_ATOM_NODE* node, int port_type,
                                                             int depth)
{
    return get_iterm_bdd(cluster, node->get_input_term_by_type(port_type), port_type, depth);
}

// A tie reads as the host reads it: the physical constant through the
// term's inversion and the port's polarity, as a driven term does.
BDD_JBDD MORV_CLUSTER_RAM_STATE_ENCODING::get_iterm_bdd(MORV_CLUSTER* cluster, CDB_ATOM_ITERM* iterm, int, int depth)
{
    // A missing or unconnected term reads as constant 0. A term with no source must be tied to VCC
    // or GND.
    if (iterm == nullptr || !iterm->is_connected()) return m_bdd_mgr->false_bdd();
    if (iterm->get_source() == nullptr) {
        MORV_ASSERT_TEXT(iterm->is_vcc() || iterm->is_gnd(), "iterm->is_gnd()");
        return iterm->is_logical_vcc() ? m_bdd_mgr->true_bdd() : m_bdd_mgr->false_bdd();
    }
    const BDD_JBDD source = get_oterm_bdd(cluster, iterm->get_source(), depth);
    // An inverted read complements the source's BDD, so the cached source BDD is shared between
    // inverted and plain readers.
    return iterm->reads_complemented() ? !source : source;
}

BDD_JBDD MORV_CLUSTER_RAM_STATE_ENCODING::get_comb_bdd(MORV_CLUSTER* cluster, CDB_ATOM_OTERM* oterm, int depth)
{
    CDB_ATOM_NODE* node = oterm->get_my_node();
    MORV_ASSERT(node);
    const int usage = oterm->get_usage();
    // Bit k is set when port k is implemented and has a term; only those bits vary in the truth
    // table.
    unsigned present = 0;
    BDD_JBDD inputs[MORV_EVALUATE_INPUT_COUNT];
    for (int k = 0; k < MORV_EVALUATE_INPUT_COUNT; ++k) {
        const bool implemented = node->implements(CDB_ATOM_NODE::EVALUATE_INPUT_PORTS[k]);
        if (implemented && node->get_input_term_by_type(CDB_ATOM_NODE::EVALUATE_INPUT_PORTS[k]) != nullptr)
            present |= 1u << k;
        inputs[k] = implemented ? get_input_port_bdd(cluster, node, CDB_ATOM_NODE::EVALUATE_INPUT_PORTS[k], depth)
                                : m_bdd_mgr->false_bdd();
    }
    // The cell's truth table over the inputs it has; absent inputs read 0.
    std::vector<bool> truth(1u << MORV_EVALUATE_INPUT_COUNT, false);
    for (unsigned m = 0; m < truth.size(); ++m) {
        // A minterm that sets an absent input is skipped and stays 0. For example, with present =
        // 0b01, only minterms 0 and 1 are evaluated.
        if ((m & ~present) != 0) continue;
        unsigned values[MORV_EVALUATE_INPUT_COUNT];
        for (int k = 0; k < MORV_EVALUATE_INPUT_COUNT; ++k) values[k] = (m >> k) & 1u;
        unsigned v = 0;
        switch (usage) {
        case DB_CARRY_OUT: v = m_net_util->evaluate_carry_out(node, values); break;
        case DB_SUM_OUT: v = m_net_util->evaluate_sum_out(node, values); break;
        case DB_COMB_OUT: v = m_net_util->evaluate_comb_out(node, values); break;
        case DB_SHARE_OUT: v = m_net_util->evaluate_share_out(node, values); break;
        default: MORV_ASSERT_TEXT(false, "Shouldn't get here");
        }
        // The net utility must give a definite value for every minterm that is tried.
        MORV_ASSERT(v != MORV_NO_LUT_VALUE);
        truth[m] = v != 0;
    }
    // The OR of the table's minterms, built by splitting on one present
    // input at a time rather than minterm by minterm.
    std::vector<BDD_JBDD> level;
    for (unsigned m = 0; m < truth.size(); ++m)
        level.push_back(truth[m] ? m_bdd_mgr->true_bdd() : m_bdd_mgr->false_bdd());
    for (int k = MORV_EVALUATE_INPUT_COUNT - 1; k >= 0; --k) {
        std::vector<BDD_JBDD> next;
        const unsigned half = 1u << k;
        for (unsigned m = 0; m < half; ++m)
            next.push_back((present >> k) & 1u ? inputs[k].Ite(level[m | half], level[m]) : level[m]);
        level = std::move(next);
    }
    return level[0];
}

void MORV_CLUSTER_RAM_STATE_ENCODING::fill_contents(CDB_ATOM_NODE* node, const BDD_JBDD& bdd,
                                                    const std::vector<int>& order, int level, MORV_RAM_COLUMN& column,
                                                    size_t address)
{
    // Past the last level every address bit is fixed, so only a true leaf writes anything.
    if (static_cast<size_t>(level) >= order.size()) {
        if (bdd == m_bdd_mgr->true_bdd()) column.at(address) = true;
        return;
    }
    if (bdd.variable() < 0) {
        // A constant below this level: every address that agrees on the
        // lower bits takes it, without a walk down to each of them.
        if (bdd != m_bdd_mgr->true_bdd()) return;
        const size_t below = order.size() - static_cast<size_t>(level);
        // For example, with 3 levels, level 1 and address 1, below is 2, so addresses 1, 3, 5 and
        // 7 are set.
        for (size_t j = 0; j < (size_t{1} << below); ++j) column.at(address + (j << level)) = true;
        return;
    }
    // Level k is address bit k and reads variable order[k]. When the BDD's top variable is not
    // this level's, both halves get the same BDD, since the function does not split on this bit
    // here.
    const bool splits = bdd.variable() == order[static_cast<size_t>(level)];
    const BDD_JBDD low = splits ? bdd.low_child() : bdd;
    const BDD_JBDD high = splits ? bdd.high_child() : bdd;
    fill_contents(node, low, order, level + 1, column, address);
    fill_contents(node, high, order, level + 1, column, address + (size_t{1} << level));
}
