// The RAM flow of logic-to-RAM mapping: candidate clusters per register
// type, a lazy greedy choice by gain, and the RAMs built for the chosen
// clusters within the free RAM budget.

#include <algorithm>
#include <queue>
#include <set>
#include <string>
#include <vector>

#include "cdb/cdb_atom_netlist.h"
#include "cdb/cdb_atom_node.h"
#include "dev/dev_device.h"
#include "msg/msg.h"

#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_global.h"
#include "morv/core/morv_msgs.h"
#include "morv/netlist/morv_cluster.h"
#include "morv/netlist/morv_deterministic.h"
#include "morv/rammap/morv_ram_build.h"
#include "morv/rammap/morv_ram_cluster_cost.h"
#include "morv/rammap/morv_ram_cluster_growth.h"
#include "morv/rammap/morv_ram_cluster_legalizer.h"
#include "morv/rammap/morv_ram_cluster_manager.h"
#include "morv/rammap/morv_ram_encode.h"
#include "morv/rammap/morv_ram_flow.h"
#include "morv/rammap/morv_ram_map_util.h"
#include "morv/rammap/morv_ram_mif.h"
#include "morv/rammap/morv_register_type.h"
#include "cut/cut_block_util.h"

namespace {

using NODE_SET = std::set<CDB_ATOM_NODE*, DETERMINISTIC_LESS<CDB_ATOM_NODE*>>;
using TOKEN = MORV_CLUSTER_COST_BY_SIZE::TOKEN_BY_SIZE;

// Candidates must have fewer address inputs than this, and morv_ram_needs_medium treats reaching
// it as needing a medium RAM.
constexpr int k_max_inputs = 20;
constexpr long long k_small_ram_bits = 512;
// Upper bound on bits handed to the manager while clusters are grown for each register type.
constexpr int k_growth_max_bits = 16384;

// One run of the flow: its working state and its phases.
class RAM_FLOW_RUN
{
public:
    // Constructed once per flow run; the manager, legalizer, utility and netlist are all reached
    // through the flow and the utility instance.
    explicit RAM_FLOW_RUN(MORV_CLUSTER_RAM_FLOW* flow);
    ~RAM_FLOW_RUN();
    // Copying is disabled because the destructor deletes every candidate cluster, and two copies
    // would delete the same clusters.
    RAM_FLOW_RUN(const RAM_FLOW_RUN&) = delete;
    RAM_FLOW_RUN& operator=(const RAM_FLOW_RUN&) = delete;
    // Runs the phases in a fixed order and returns the number of RAMs built.
    int run();

private:
    void set_up();
    void find_candidates();
    // False when the free RAMs ran out.
    bool scan_register_type(const MORV_REGISTER_TYPE& type);
    bool is_seed(CDB_ATOM_NODE* node) const;
    void try_seed(CDB_ATOM_NODE* node);
    bool rams_exhausted();
    bool reads_new_logic(MORV_CLUSTER* cluster) const;
    bool has_ram_for(const TOKEN& token) const;
    void choose();
    bool selection_step();
    void take(int index, const TOKEN& token);
    int evaluate_gain(MORV_CLUSTER* cluster);
    void map_chosen();
    void map_candidate(int index);
    void consume_ram(bool medium);
    void post_memory_message() const;
    void fix_enables() const;
    void fix_vcc_data_ins() const;
    void report_score() const;
    MORV_OWNER<TOKEN> token_of(int index);

    MORV_CLUSTER_RAM_FLOW* m_flow;
    MORV_RAM_MAP_AREA_CLUSTER_MANAGER* m_manager;
    MORV_CLUSTER_RAM_LEGALIZER* m_legalizer;
    MORV_RAM_MAP_UTIL* m_util;
    CDB_ATOM_NETLIST* m_netlist;
    // Bits in one RAM block; no cluster with more bits is kept or mapped.
    long long m_capacity = 0;
    std::set<MORV_REGISTER_TYPE> m_register_types;
    // Used only in the final score report.
    int m_lut_count = 0;
    // Each cluster is paired with the register type it was grown for, because the manager's
    // register type must be set back to it before every evaluation or build.
    std::vector<MORV_CLUSTER_REGISTER_PAIR> m_candidates;
    // Holds gain and candidate index; the stored gains may be stale, and selection_step refreshes
    // them.
    std::priority_queue<MORV_PRIORITY_CLUSTER> m_queue;
    std::vector<int> m_chosen;
    // Nodes in the clusters chosen so far. Each chosen LUT lowers the gain of later candidates
    // that share it.
    NODE_SET m_chosen_nodes;
    int m_evaluations = 0;
    int m_total_outputs = 0;
    int m_total_gain = 0;
    double m_total_bits = 0.0;
    // Nodes from this id on were made by this run.
    uint32_t m_first_new_id = 0;
    std::vector<std::string> m_memory_names;
    int m_mapped = 0;
};

// The legalizer, the size cost function and the atom netlist must all exist.
RAM_FLOW_RUN::RAM_FLOW_RUN(MORV_CLUSTER_RAM_FLOW* flow)
    : m_flow(flow), m_manager(flow->m_cluster_manager->as_area_cluster_manager()),
      m_legalizer(m_manager->get_ram_legalizer()), m_util(MORV_RAM_MAP_UTIL::get_instance()),
      m_netlist(m_util->get_api()->get_atom_netlist())
{
    MORV_ASSERT_TEXT(m_legalizer, "m_legalizer");
    MORV_ASSERT_TEXT(m_manager->get_cost_by_size(), "m_cost_function");
    MORV_ASSERT_TEXT(m_netlist, "atom_netlist");
}

RAM_FLOW_RUN::~RAM_FLOW_RUN()
{
    // Every candidate is deleted here, whether chosen, built or not. Clusters rejected in try_seed
    // were already deleted there.
    for (MORV_CLUSTER_REGISTER_PAIR& candidate : m_candidates) m_manager->delete_cluster(candidate.m_cluster);
}

int RAM_FLOW_RUN::run()
{
    set_up();
    find_candidates();
    choose();
    map_chosen();
    post_memory_message();
    fix_enables();
    fix_vcc_data_ins();
    report_score();
    return m_mapped;
}

void RAM_FLOW_RUN::set_up()
{
    // Records the highest node id plus one, collects one entry per distinct register type and
    // counts LUTs. For example, nodes with ids 0 to 41 give m_first_new_id = 42.
    m_capacity = m_util->get_ram_block_bits();
    for (CDB_ATOM_NODE* node : *m_netlist) {
        m_first_new_id = std::max(m_first_new_id, static_cast<uint32_t>(node->get_id()) + 1);
        if (m_util->is_ff(node)) m_register_types.insert(MORV_REGISTER_TYPE(node));
        else if (m_util->is_lut(node)) ++m_lut_count;
    }
}

// ---------------------------------------------------------------- phase 1

void RAM_FLOW_RUN::find_candidates()
{
    // Scanning stops at the first type that runs out of free RAMs, so later types are never
    // seeded.
    for (const MORV_REGISTER_TYPE& type : m_register_types) {
        MORV_DEBUG_STREAM::print(100, "NEW REGISTER TYPE");
        type.print();
        MORV_DEBUG_STREAM::print(100, "%s", "");
        if (!scan_register_type(type) || rams_exhausted()) return;
    }
}

bool RAM_FLOW_RUN::scan_register_type(const MORV_REGISTER_TYPE& type)
{
    // The RAM's address register cannot load a value asynchronously: an
    // aload without a driver must read as inactive (an inverted ground).
    if (type.m_aload.m_oterm != nullptr || !type.m_aload.m_inverted) {
        MORV_DEBUG_STREAM::print(100, "Cannot pack this register type, it has weird ALOADs!");
        // This type is skipped, but scanning continues with the next type.
        return true;
    }
    m_manager->m_register_type = type;
    // The manager and the legalizer are primed for this type before any node is grown.
    m_legalizer->pre_cache(type, m_netlist);
    m_manager->m_max_bits = k_growth_max_bits;
    MORV_DEBUG_STREAM::print(100, "Doing real work");
    // The loop walks a copy of the node list taken before any seeding, so it visits the nodes
    // present when the scan began.
    std::vector<CDB_ATOM_NODE*> nodes(m_netlist->begin(), m_netlist->end());
    for (CDB_ATOM_NODE* node : nodes) {
        if (m_manager->can_pack(node)) {
            if (s_morv_ram_map_debug) MORV_DEBUG_STREAM::print(100, "seed id is %d", static_cast<int>(node->get_id()));
            if (is_seed(node)) try_seed(node);
        }
        if (rams_exhausted()) return false;
    }
    return true;
}

bool RAM_FLOW_RUN::is_seed(CDB_ATOM_NODE* node) const
{
    if (m_util->is_ff(node)) {
        const CDB_ATOM_ITERM* port1 = node->get_input_term_by_type(1);
        // A register seeds only clusters of the current type, and only when its port-1 term is
        // absent or unconnected.
        return MORV_REGISTER_TYPE(node) == m_manager->m_register_type && (port1 == nullptr || !port1->is_connected());
    }
    MORV_ASSERT_TEXT(m_util->is_lut(node), "shouldn't be here");
    for (auto it = node->begin_oterm(); it != node->end_oterm(); ++it) {
        CDB_ATOM_OTERM* oterm = *it;
        if (!MORV_CLUSTER::is_data_oterm(node, oterm) || !oterm->has_fanout()) continue;
        // Every data output of a LUT that has fanout must be legalizable as an input or as an
        // output.
        if (!m_legalizer->is_input_legalizable(oterm) && !m_legalizer->is_output_legalizable(oterm)) return false;
    }
    return true;
}

void RAM_FLOW_RUN::try_seed(CDB_ATOM_NODE* node)
{
    // A null result means no cluster could be grown from this seed.
    MORV_CLUSTER* cluster = m_flow->grow_cluster(node);
    if (cluster == nullptr) return;
    bool kept = false;
    if (m_legalizer->is_legal(cluster)) {
        const MORV_OWNER<TOKEN> token = m_manager->get_cost_by_size()->compute_size(cluster);
        const int gain = token->get_score(m_util->counts_outputs_in_gain());
        if (gain > 0) MORV_DEBUG_STREAM::print(2, "POSITIVE CLUSTER GAIN %d", gain);
        // To be kept, a cluster needs 1 to 19 inputs, must fit in one RAM block and must read no
        // logic built by this run. Otherwise it is deleted at once.
        if (token->m_inputs >= 1 && token->m_inputs < k_max_inputs && m_capacity >= token->get_bits() &&
            !reads_new_logic(cluster)) {
            m_candidates.push_back({cluster, m_manager->m_register_type});
            kept = true;
        }
    }
    MORV_DEBUG_STREAM::print(100, "\n********");
    if (!kept) m_manager->delete_cluster(cluster);
}

bool RAM_FLOW_RUN::rams_exhausted()
{
    const auto none = [&] {
        return m_util->get_ram_count(MORV_RAM_COUNT_SMALL) < 1 && m_util->get_ram_count(MORV_RAM_COUNT_MEDIUM) < 1;
    };
    // A zero count is refreshed once before it is trusted, so RAMs freed since the last count are
    // seen.
    if (!none()) return false;
    m_util->count_free_rams();
    return none();
}

// The contents of a cluster are computed from the registers at its inputs;
// a RAM, or a cell made around one, that an earlier build put there has no
// register the encoding can read its power-up value from.
bool RAM_FLOW_RUN::reads_new_logic(MORV_CLUSTER* cluster) const
{
    for (auto it = cluster->begin_inputs(); it != cluster->end_inputs(); ++it) {
        const CDB_ATOM_NODE* node = (*it)->get_my_node();
        // Nodes with ids at or above m_first_new_id did not exist when set_up ran.
        if (node->is_ram() || node->get_id() >= m_first_new_id) return true;
    }
    return false;
}

// ---------------------------------------------------------------- phase 2

bool RAM_FLOW_RUN::has_ram_for(const TOKEN& token) const
{
    // A cluster that needs a medium RAM can use only a medium one, while a small cluster can use
    // either kind.
    if (morv_ram_needs_medium(token.m_inputs, token.get_bits()))
        return m_util->get_ram_count(MORV_RAM_COUNT_MEDIUM) > 0;
    return m_util->get_ram_count(MORV_RAM_COUNT_SMALL) > 0 || m_util->get_ram_count(MORV_RAM_COUNT_MEDIUM) > 0;
}

MORV_OWNER<TOKEN> RAM_FLOW_RUN::token_of(int index)
{
    return m_manager->get_cost_by_size()->compute_size(m_candidates[static_cast<size_t>(index)].m_cluster);
}

int RAM_FLOW_RUN::evaluate_gain(MORV_CLUSTER* cluster)
{
    if (!m_legalizer->is_legal(cluster)) return 0;
    const MORV_OWNER<TOKEN> token = m_manager->get_cost_by_size()->compute_size(cluster);
    // For example, 10 combinational nodes, 1 carry-out, 1 carry-in, 2 LUTs already chosen and 3
    // counted outputs give 10 - 1 - 1 - 2 - 3 = 3. An illegal cluster scores 0 and can never be
    // chosen.
    int gain = token->m_comb_nodes - token->m_carryout_nodes - token->m_carryin_nodes;
    NODE_SET counted;
    for (auto it = cluster->begin_included(); it != cluster->end_included(); ++it) {
        CDB_ATOM_NODE* node = (*it)->get_my_node();
        // Each node counts once, even if several of its terms are included.
        if (!counted.insert(node).second) continue;
        if (m_util->is_lut(node) && m_chosen_nodes.count(node) != 0) --gain;
    }
    if (m_util->counts_outputs_in_gain()) gain -= token->m_outputs;
    return gain;
}

void RAM_FLOW_RUN::choose()
{
    MORV_DEBUG_STREAM::print(1, "Selecting from %d candidate clusters.", static_cast<int>(m_candidates.size()));
    for (size_t i = 0; i < m_candidates.size(); ++i) {
        m_manager->m_register_type = m_candidates[i].m_register_type;
        // Every candidate starts with a fresh gain. The queue is then drained one choice at a time
        // until a step chooses nothing.
        m_queue.push({evaluate_gain(m_candidates[i].m_cluster), static_cast<int>(i)});
        ++m_evaluations;
    }
    while (!m_queue.empty() && selection_step()) {}
    MORV_DEBUG_STREAM::print(1, "Total of %d evaluations required to find %d clusters.", m_evaluations,
                             static_cast<int>(m_chosen.size()));
}

// True when the step chose a cluster.
bool RAM_FLOW_RUN::selection_step()
{
    MORV_PRIORITY_CLUSTER best{0, -1};
    while (!m_queue.empty()) {
        const MORV_PRIORITY_CLUSTER top = m_queue.top();
        m_queue.pop();
        // Stored gains are treated as bounds: once the top's stored gain is no more than the best
        // fresh gain, the search stops and the top goes back. For example, with (7,a) and (5,b)
        // queued, a re-evaluates to 4 and becomes best, then b re-evaluates to 5 and replaces it.
        if (top.m_gain <= best.m_gain) {
            m_queue.push(top);
            break;
        }
        MORV_CLUSTER_REGISTER_PAIR& candidate = m_candidates[static_cast<size_t>(top.m_index)];
        m_manager->m_register_type = candidate.m_register_type;
        const int gain = evaluate_gain(candidate.m_cluster);
        ++m_evaluations;
        if (s_morv_ram_map_debug)
            MORV_DEBUG_STREAM::print(100, "gain of cluster %p is %d", static_cast<void*>(candidate.m_cluster), gain);
        // An overtaken best stays out of the queue.
        if (gain <= best.m_gain) m_queue.push({gain, top.m_index});
        else best = {gain, top.m_index};
    }
    // Choosing ends when no candidate gains at least 1 or when no RAM of the needed kind is left.
    // The chosen index is not pushed back, so it cannot be picked twice.
    if (best.m_gain < 1) return false;
    if (s_morv_ram_map_debug) MORV_DEBUG_STREAM::print(100, "best gain is %d, mapping", best.m_gain);
    m_manager->m_register_type = m_candidates[static_cast<size_t>(best.m_index)].m_register_type;
    const MORV_OWNER<TOKEN> token = token_of(best.m_index);
    if (!has_ram_for(*token)) return false;
    take(best.m_index, *token);
    m_total_gain += best.m_gain;
    return true;
}

void RAM_FLOW_RUN::take(int index, const TOKEN& token)
{
    m_chosen.push_back(index);
    MORV_CLUSTER* cluster = m_candidates[static_cast<size_t>(index)].m_cluster;
    for (auto it = cluster->begin_included(); it != cluster->end_included(); ++it)
        m_chosen_nodes.insert((*it)->get_my_node());
    // The totals feed only report_score.
    if (m_util->counts_outputs_in_gain()) m_total_outputs += token.m_outputs;
    m_total_bits += static_cast<double>(token.get_bits());
}

// ---------------------------------------------------------------- phase 3

void RAM_FLOW_RUN::map_chosen()
{
    for (int index : m_chosen) {
        // The chosen clusters are built in the order they were chosen until free RAMs run out.
        if (rams_exhausted()) return;
        map_candidate(index);
    }
}

void RAM_FLOW_RUN::map_candidate(int index)
{
    MORV_CLUSTER_REGISTER_PAIR& candidate = m_candidates[static_cast<size_t>(index)];
    m_manager->m_register_type = candidate.m_register_type;
    MORV_CLUSTER* cluster = candidate.m_cluster;
    // Earlier RAMs may have changed the netlist around it.
    cluster->reset_topology();
    // Legality and the new-logic test are checked again, because RAMs built earlier in this loop
    // add nodes with new ids.
    if (!m_legalizer->is_legal(cluster) || reads_new_logic(cluster)) return;
    const MORV_OWNER<TOKEN> token = token_of(index);
    const bool medium = morv_ram_needs_medium(token->m_inputs, token->get_bits());
    // The RAM count is checked now, since earlier builds in this loop have consumed RAMs.
    if (!has_ram_for(*token) || token->m_inputs >= k_max_inputs || m_capacity < token->get_bits()) return;
    cluster->print();
    MORV_DEBUG_STREAM::print(100, "I AM MAPPING THE FOLLOWING TOKEN:");
    token->print();
    // The encoding is local and encode registers it on the cluster, so every path after encode
    // clears that registration before the encoding is destroyed.
    MORV_CLUSTER_RAM_STATE_ENCODING encoding(m_util);
    encoding.m_cluster_manager = m_manager;
    encoding.encode(cluster);
    MORV_DEBUG_STREAM::print(2, "CC: %05d", m_manager->get_cluster_count());
    // The file goes first: a cluster whose contents cannot be stored stays
    // logic, untouched. A compile that stores no file needs none: the RAM's
    // slices carry their contents.
    if (m_util->stores_mif_files()) {
        const std::string file_name = morv_write_cluster_mif(m_util, encoding);
        if (file_name.empty()) {
            cluster->set_encoding(nullptr);
            return;
        }
        // The manager reads the file name while building and it is cleared right after, so one
        // cluster's file never reaches the next build.
        m_manager->m_mif_file_name = file_name;
    }
    std::string name;
    const bool built = m_manager->create_simple_ram(cluster, name);
    m_manager->m_mif_file_name.clear();
    cluster->set_encoding(nullptr);
    // A failed build consumes no RAM and is not counted.
    if (!built) return;
    m_legalizer->invalidate(cluster);
    m_memory_names.push_back(name);
    m_manager->m_built_memories.push_back({name});
    consume_ram(medium);
    m_util->get_api()->debug_checkpoint(__FILE__, __LINE__);
    ++m_mapped;
}

void RAM_FLOW_RUN::consume_ram(bool medium)
{
    // Passes 1 for a medium RAM and 0 for a small one.
    m_util->consume_ram(medium ? 1 : 0);
}

// ---------------------------------------------------------------- after the phases

void RAM_FLOW_RUN::post_memory_message() const
{
    MSG_POST* msg = new_msg_fsyn_logic_to_memory_mapping_memory_count(static_cast<int>(m_memory_names.size()));
    // Nothing is sent when the count message cannot be created.
    if (msg == nullptr) return;
    for (const std::string& name : m_memory_names)
        msg->attach_sub_msg(new_msg_fsyn_logic_to_memory_mapping_memory_name(name.c_str()));
    morv_send_msg(msg);
}

void RAM_FLOW_RUN::fix_enables() const
{
    DEV_DEVICE* device = DMGR_UTILITY::get_current_device();
    MORV_ASSERT_TEXT(device, "device != NULL");
    DEV_BASIC_INFO* basic_info = device->get_basic_info();
    MORV_ASSERT_TEXT(basic_info, "basic_info != NULL");
    // The stand-in host's RAMs never take the extra clock enable.
    const bool tv3_ram_allows_extra_ce = false;
    bool needs_fix = false;
    // Rewiring happens only when the device's flag query succeeds and reports true; it then
    // applies to every RAM node in the netlist.
    if (tv3_ram_allows_extra_ce || !basic_info->get_bool(125, &needs_fix) || !needs_fix) return;
    MORV_DEBUG_STREAM::print(2, "Fixing enables required on RAM nodes!");
    for (CDB_ATOM_NODE* node : *m_netlist) {
        if (!node->is_ram()) continue;
        MORV_DEBUG_STREAM::print(2, "  -- fixing enables on RAM node %d", static_cast<int>(node->get_id()));
        cut_rewire_enable_for_tv3_rams(node);
    }
}

void RAM_FLOW_RUN::fix_vcc_data_ins() const
{
    if (!m_util->needs_vcc_data_in_fix()) return;
    MORV_DEBUG_STREAM::print(2, "Fixing up VCC DATA_INs...");
    // The loop walks a copy taken before any LUT is created, so nodes made inside it are not
    // visited.
    const std::vector<CDB_ATOM_NODE*> nodes(m_netlist->begin(), m_netlist->end());
    CDB_ATOM_OTERM* shared = nullptr;
    int fixed = 0;
    for (CDB_ATOM_NODE* node : nodes) {
        if (!m_util->is_ff(node) || !m_util->is_packable_node(node)) continue;
        const CDB_ATOM_ITERM* data = node->get_input_term_by_type(DB_DATAIN);
        if (data == nullptr || !data->is_vcc()) continue;
        // Each call receives the term returned by the previous one, starting from null, and its
        // result is threaded into the next call.
        shared = m_util->create_vcc_lut(node, shared);
        ++fixed;
    }
    MORV_DEBUG_STREAM::print(2, "   Total of %d VCC DATA_INs fixed.", fixed);
}

void RAM_FLOW_RUN::report_score() const
{
    const int chosen = static_cast<int>(m_chosen_nodes.size());
    MORV_DEBUG_STREAM::print(2, "%s", "");
    // The score is the number of chosen nodes minus the outputs counted, with the summed selection
    // gain shown in parentheses.
    MORV_DEBUG_STREAM::print(2, "TOTAL CLUSTER SCORE: %d = %d - %d (%d) of %d nodes in %f bits",
                             chosen - m_total_outputs, chosen, m_total_outputs, m_total_gain, m_lut_count,
                             m_total_bits);
    MORV_DEBUG_STREAM::print(2, "%s", "");
}

}  // namespace

bool morv_ram_needs_medium(int inputs, long long bits)
{
    // For example, 8 inputs with 512 bits fit a small RAM because 512 is not above the limit,
    // while 8 inputs with 513 bits, or any count of 20 inputs or more, need a medium one.
    return inputs >= k_max_inputs || bits > k_small_ram_bits;
}

std::string morv_write_cluster_mif(MORV_RAM_MAP_UTIL* util, const MORV_CLUSTER_RAM_STATE_ENCODING& encoding)
{
    // An empty name means no file can be made, and that empty name is returned as is.
    const std::string file_name = util->make_mif_file_name();
    if (file_name.empty()) return file_name;  // the numbers ran out, said once the mapping is done
    const std::vector<MORV_RAM_COLUMN> columns = morv_ram_stored_columns(encoding, util->counts_outputs_in_gain());
    const int width = static_cast<int>(encoding.get_data_oterms().size());
    // The width is one bit per data term and the depth is 2 to the address width. For example, 2
    // data bits over 3 address bits give width 2 and depth 8.
    const int depth = 1 << encoding.get_address_oterms().size();
    if (morv_hold_mif_file(file_name, width, depth, columns)) return file_name;
    morv_send_msg(morv_new_msg(MORV_MSG_EMORV_FSYN_LOGIC_TO_MEMORY_MAPPING_MIF_NOT_WRITTEN, file_name));
    // An empty result tells map_candidate to leave the cluster as logic.
    return std::string();
}

int MORV_CLUSTER_RAM_FLOW::run()
{
    // A fresh run per call; when it goes out of scope, all of its candidate clusters are deleted.
    RAM_FLOW_RUN run(this);
    return run.run();
}
