/*
 * Builds and keeps the placement regions of a flow and counts the LUTs and registers each one
 * holds. initialize makes one locked region for each distinct rectangle named by the netlist's
 * nodes, and one floating region for each distinct floating id, but only when that region has LAB
 * capacity. add_region files each region's 1-based id both in a segment tree over the plane and in
 * an index keyed by rectangle. get_node_regions chooses its candidates by the node's grid position
 * after placement, or by the node's own rectangle before it, and then filters them with each
 * region's contains. The node_added, node_deleted and recount_region_contents calls keep the
 * per-region counts in step with netlist edits.
 */
#include "morv/netlist/morv_region_map.h"

#include <algorithm>
#include <climits>
#include <set>

#include "cdb/cdb_atom_netlist.h"
#include "dev/dev_device.h"
#include "gen/gen.h"

#include "morv/core/family/morv_family_traits.h"
#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_debug_stream.h"
#include "morv/core/morv_env.h"
#include "morv/core/morv_expert.h"
#include "morv/netlist/morv_chip_map.h"

namespace {

// Floating regions have no rectangle: they are filed under the whole plane.
const MORV_REGION_COORDINATES WHOLE_PLANE = {0, 0, INT_MAX, INT_MAX};

// Any of the four LAB block types counts toward a locked region's capacity; other block types add
// nothing.
bool is_region_lab_block(int block_type)
{
    return block_type == DEV_BLOCK_LAB || block_type == DEV_BLOCK_LAB_499 || block_type == DEV_BLOCK_LAB_589 ||
           block_type == DEV_BLOCK_LAB_590;
}

// The late flow is the one that runs after placement; without an expert it counts as not running.
bool is_expert_in_late_flow(MORV_API* api)
{
    MORV_EXPERT* expert = api->get_fsyn_expert();
    return expert != nullptr && expert->is_fsyn_running(LATE_FSYN_FLOW);
}

}  // namespace

// ------------------------------------------------------------------ regions

MORV_REGION::MORV_REGION(MORV_ENV* env, MORV_API* fsyn_api)
    : m_env(env), m_fsyn_api(fsyn_api),
      m_elements_per_lab(morv_family_traits(fsyn_api->get_base_family_code()).m_region_elements_per_lab)
{}

MORV_REGION::~MORV_REGION() = default;

// Example: with a family that counts every atom as a LUT, a register node added with sign 1 raises
// m_lut_count, not m_ff_count.
void MORV_REGION::count_node(CDB_ATOM_NODE* node, int sign)
{
    const bool every_atom_a_lut =
        morv_family_traits(m_fsyn_api->get_base_family_code()).m_lab_lut_count == MORV_LAB_LUTS_EVERY_ATOM;
    if (every_atom_a_lut || node->is_lcell_comb()) m_lut_count += sign;
    else m_ff_count += sign;
}

void MORV_REGION::print_contents()
{
    // A capacity of -1 means it has not been computed since set_corners, so it is filled lazily
    // here before the fractions divide by it.
    if (m_lut_capacity == -1) m_lut_capacity = m_ff_capacity = get_capacity();
    MORV_DEBUG_STREAM::print(100, "Contains %d  luts and %d registers out of a possible %d elements", m_lut_count,
                             m_ff_count, m_ff_capacity + m_lut_capacity);
    MORV_DEBUG_STREAM::print(100, "Fraction of luts used is %g",
                             static_cast<double>(static_cast<float>(m_lut_count) / static_cast<float>(m_lut_capacity)));
    MORV_DEBUG_STREAM::print(100, "Fraction of ffs used is %g",
                             static_cast<double>(static_cast<float>(m_ff_count) / static_cast<float>(m_ff_capacity)));
    MORV_DEBUG_STREAM::print(100, "\n\n");
}

// Capacities go back to -1 and counts to zero, so compute_capacity must follow before the
// capacities are read.
void MORV_REGION_LOCKED::set_corners(int xmin, int xmax, int ymin, int ymax)
{
    MORV_ASSERT(xmin != MORV_OPEN && xmax != MORV_OPEN && ymin != MORV_OPEN && ymax != MORV_OPEN);
    m_xmin = xmin;
    m_xmax = xmax;
    m_ymin = ymin;
    m_ymax = ymax;
    m_lut_capacity = m_ff_capacity = -1;
    reset_counts();
}

void MORV_REGION_LOCKED::compute_capacity()
{
    MORV_ASSERT(m_xmin != MORV_OPEN && m_xmax != MORV_OPEN && m_ymin != MORV_OPEN && m_ymax != MORV_OPEN);
    m_lut_capacity = m_ff_capacity = get_capacity();
}

// The kind is checked first, and that check is what makes the static_cast valid.
bool MORV_REGION_LOCKED::is_same_region(const MORV_REGION* other) const
{
    if (other->get_kind() != MORV_REGION_KIND_LOCKED) return false;
    return static_cast<const MORV_REGION_LOCKED*>(other)->get_corners() == get_corners();
}

// Positions beyond the grid hold no block: only the part of the rectangle
// on the grid is visited, however far the user's corners reach.
int MORV_REGION_LOCKED::get_capacity() const
{
    if (m_xmin > m_xmax) return 0;
    const int x_last = std::min(m_xmax, m_env->get_grid_nx() - 1);
    const int y_last = std::min(m_ymax, m_env->get_grid_ny() - 1);
    int labs = 0;
    for (int x = std::max(m_xmin, 0); x <= x_last; ++x)
        for (int y = std::max(m_ymin, 0); y <= y_last; ++y)
            if (is_region_lab_block(m_env->get_block_type(x, y, 0))) ++labs;
    return m_elements_per_lab * labs;
}

// A node with no locked rectangle of its own is never contained, whatever its position.
bool MORV_REGION_LOCKED::contains(CDB_ATOM_NODE* node) const
{
    int x1 = -1, y1 = -1, x2 = -1, y2 = -1;
    if (!m_env->get_node_locked_region(node, &x1, &y1, &x2, &y2)) return false;
    // After placement, membership is position inside the inclusive rectangle; without a chip map
    // the position stays (-1,-1).
    if (is_expert_in_late_flow(m_fsyn_api)) {
        MORV_CHIP_MAP* chip_map = m_fsyn_api->get_fsyn_chip_map();
        int x = -1, y = -1;
        if (chip_map != nullptr) chip_map->get_node_xy(static_cast<int>(node->get_id()), &x, &y);
        return x >= m_xmin && x <= m_xmax && y >= m_ymin && y <= m_ymax;
    }
    // Before placement only the pre-placement flow may ask, and a node belongs only to the region
    // whose corners equal its own rectangle, even if another rectangle overlaps it.
    MORV_EXPERT* expert = m_fsyn_api->get_fsyn_expert();
    MORV_ASSERT_TEXT(expert != nullptr && expert->is_fsyn_running_pre_placement_fsyn(),
                     "m_fsyn_api->get_fsyn_expert()->is_fsyn_running_pre_placement_fsyn()");
    return x1 == m_xmin && y1 == m_ymin && x2 == m_xmax && y2 == m_ymax;
}

void MORV_REGION_LOCKED::print()
{
    MORV_DEBUG_STREAM::print(100, "/////////LOCKED REGION/////////");
    MORV_DEBUG_STREAM::print(100, "Opposite corners at (%d,%d) - (%d,%d)", m_xmin, m_ymin, m_xmax, m_ymax);
    print_contents();
}

MORV_REGION_FLOATING::MORV_REGION_FLOATING(MORV_ENV* env, MORV_API* fsyn_api, int region_id)
    : MORV_REGION(env, fsyn_api), m_region_id(region_id)
{}

bool MORV_REGION_FLOATING::is_same_region(const MORV_REGION* other) const
{
    if (other->get_kind() != MORV_REGION_KIND_FLOATING) return false;
    return static_cast<const MORV_REGION_FLOATING*>(other)->get_region_id() == m_region_id;
}

int MORV_REGION_FLOATING::get_capacity() const
{
    return m_elements_per_lab * m_env->get_floating_region_lab_count(m_region_id);
}

bool MORV_REGION_FLOATING::contains(CDB_ATOM_NODE* node) const
{
    // Membership is the node's kardel region id alone; position plays no part.
    return m_env->get_node_kardel_region(node) == m_region_id;
}

void MORV_REGION_FLOATING::print()
{
    MORV_DEBUG_STREAM::print(100, "/////////Floating REGION/////////");
    MORV_DEBUG_STREAM::print(100, "Floating Region with id %d", m_region_id);
    print_contents();
}

// ------------------------------------------------------------------ the map

MORV_REGION_MAP::MORV_REGION_MAP(MORV_ENV* env, MORV_API* fsyn_api) : m_env(env), m_fsyn_api(fsyn_api)
{
    MORV_ASSERT(m_env);
    MORV_ASSERT(m_fsyn_api);
}

MORV_REGION_MAP::~MORV_REGION_MAP()
{
    clear();
}

bool MORV_REGION_MAP::is_late_flow() const
{
    return is_expert_in_late_flow(m_fsyn_api);
}

// Each stored region must be non-null. Resetting the root lets initialize run again, since
// initialize asserts the root is empty.
void MORV_REGION_MAP::clear()
{
    for (const auto& region : m_regions) MORV_ASSERT_TEXT(region, "region");
    m_regions.clear();
    m_rectangle_index.clear();
    m_root_segment.reset();
}

// Requires initialize to have made the root segment. The id equals the size after the push, so the
// first region gets id 1; get_node_regions turns it back into a 0-based position.
void MORV_REGION_MAP::add_region(MORV_OWNER<MORV_REGION> region, int xmin, int ymin, int xmax, int ymax)
{
    MORV_ASSERT(region);
    MORV_ASSERT(m_root_segment);
    m_regions.push_back(std::move(region));
    const int id = static_cast<int>(m_regions.size());
    const MORV_REGION_COORDINATES rectangle = {xmin, ymin, xmax, ymax};
    m_root_segment->insert(rectangle, id);
    m_rectangle_index[rectangle].push_back(id);
}

// A linear scan over all regions; a match needs the same kind and is_same_region.
bool MORV_REGION_MAP::has_same_region(const MORV_REGION* candidate) const
{
    for (const auto& region : m_regions)
        if (region->get_kind() == candidate->get_kind() && candidate->is_same_region(region.get())) return true;
    return false;
}

// The root segment is made even for families without placement regions, so the lookups in
// get_node_regions always have a tree; the map then stays empty.
void MORV_REGION_MAP::initialize(CDB_ATOM_NETLIST* netlist)
{
    GEN_PROFILER profile("MORV_REGION_MAP::initialize");
    MORV_ASSERT(m_root_segment == NULL);
    m_root_segment = MORV_MAKE_OWNER(MORV_REGION_SEGMENT, WHOLE_PLANE, 0);
    m_regions.clear();
    if (!morv_family_traits(m_fsyn_api->get_base_family_code()).m_placement_regions) return;
    MORV_ASSERT(netlist);

    // Rectangles and ids met before, made into a region or not: each is
    // judged once, however many nodes name it.
    std::set<MORV_REGION_COORDINATES> rectangles_seen;
    std::set<int> floating_ids_seen;
    for (CDB_ATOM_NODE* node : *netlist) {
        if (node == nullptr) continue;
        MORV_REGION_COORDINATES corners;
        // A node with a locked rectangle is never also filed under a floating id.
        if (m_env->get_node_locked_region(node, &corners.xmin, &corners.ymin, &corners.xmax, &corners.ymax)) {
            MORV_ASSERT_TEXT(corners.xmin != MORV_OPEN && corners.xmax != MORV_OPEN && corners.ymin != MORV_OPEN &&
                                 corners.ymax != MORV_OPEN,
                             "xmin != MORV_OPEN && xmax != MORV_OPEN && ymin != MORV_OPEN && ymax != MORV_OPEN");
            // The rectangle is recorded even when add_locked_region rejects it, so a rectangle
            // without LABs is judged only once.
            if (rectangles_seen.insert(corners).second) add_locked_region(corners);
            continue;
        }
        const int region_id = m_env->get_node_kardel_region(node);
        // MORV_OPEN marks a node that has no floating region.
        if (region_id == MORV_OPEN) continue;
        if (floating_ids_seen.insert(region_id).second) add_floating_region(region_id);
    }
}

// A rectangle without LAB blocks makes no region.
void MORV_REGION_MAP::add_locked_region(const MORV_REGION_COORDINATES& corners)
{
    MORV_OWNER<MORV_REGION_LOCKED> region = MORV_MAKE_OWNER(MORV_REGION_LOCKED, m_env, m_fsyn_api);
    region->set_corners(corners.xmin, corners.xmax, corners.ymin, corners.ymax);
    region->compute_capacity();
    // Returning here drops the region and frees it through its owner; no id is used up.
    if (region->get_lut_capacity() + region->get_ff_capacity() == 0) return;
    add_region(std::move(region), corners.xmin, corners.ymin, corners.xmax, corners.ymax);
}

// A floating region the host gives no LABs makes no region.
void MORV_REGION_MAP::add_floating_region(int region_id)
{
    MORV_OWNER<MORV_REGION_FLOATING> region = MORV_MAKE_OWNER(MORV_REGION_FLOATING, m_env, m_fsyn_api, region_id);
    const int capacity = region->get_capacity();
    if (capacity == 0) return;
    region->set_capacities(capacity);
    // Every floating region is filed under WHOLE_PLANE, so all of them share one rectangle-index
    // key and one span of the segment tree.
    add_region(std::move(region), WHOLE_PLANE.xmin, WHOLE_PLANE.ymin, WHOLE_PLANE.xmax, WHOLE_PLANE.ymax);
}

void MORV_REGION_MAP::get_node_regions(CDB_ATOM_NODE* node, std::vector<int>* out) const
{
    if (m_regions.empty()) return;
    std::vector<int> candidates;
    // The segment tree returns the ids of rectangles covering the node's position; contains then
    // narrows them down.
    if (is_late_flow()) {
        int x = -1, y = -1;
        MORV_CHIP_MAP* chip_map = m_fsyn_api->get_fsyn_chip_map();
        if (chip_map != nullptr) chip_map->get_node_xy(static_cast<int>(node->get_id()), &x, &y);
        m_root_segment->lookup(x, y, &candidates);
    } else {
        MORV_REGION_COORDINATES corners;
        // Before placement a node without its own rectangle gets no regions, and only regions
        // filed under exactly that rectangle are candidates.
        if (!m_env->get_node_locked_region(node, &corners.xmin, &corners.ymin, &corners.xmax, &corners.ymax)) return;
        auto found = m_rectangle_index.find(corners);
        if (found == m_rectangle_index.end()) return;
        candidates = found->second;
    }
    for (int id : candidates)
        if (m_regions[static_cast<size_t>(id - 1)]->contains(node)) out->push_back(id - 1);
}

// Counts are reset even when there are no regions, then rebuilt node by node through
// get_node_regions, so overlapping regions can each count the same node.
void MORV_REGION_MAP::recount_region_contents(CDB_ATOM_NETLIST* netlist)
{
    for (const auto& region : m_regions) region->reset_counts();
    if (m_regions.empty()) return;
    MORV_ASSERT(netlist);
    std::vector<int> positions;
    for (CDB_ATOM_NODE* node : *netlist) {
        if (node == nullptr) continue;
        positions.clear();
        get_node_regions(node, &positions);
        for (int position : positions) m_regions[static_cast<size_t>(position)]->count_node(node, 1);
    }
}

void MORV_REGION_MAP::node_added(CDB_ATOM_NODE* node)
{
    MORV_ASSERT(node);
    if (m_regions.empty()) return;
    // After placement a locked region holds what lies in its rectangle, and
    // a node is announced before its maker gives it a place: until then it
    // lies in none, and asking each rectangle where it lies would only find,
    // once per region, that it lies nowhere yet.
    const bool unplaced = is_late_flow() && !has_place(node);
    // This scans every region rather than the indexes; floating regions are still checked for an
    // unplaced node.
    for (const auto& region : m_regions)
        if (!(unplaced && region->get_kind() == MORV_REGION_KIND_LOCKED) && region->contains(node))
            region->count_node(node, 1);
}

bool MORV_REGION_MAP::has_place(const CDB_ATOM_NODE* node) const
{
    const MORV_CHIP_MAP* chip_map = m_fsyn_api->get_fsyn_chip_map();
    MORV_LOC location;
    return chip_map != nullptr && chip_map->get_node_location(static_cast<int>(node->get_id()), &location);
}

// Counts stay balanced only if contains answers as it did when the node was counted, so this must
// run before the node loses its region or place.
void MORV_REGION_MAP::node_deleted(CDB_ATOM_NODE* node)
{
    MORV_ASSERT(node);
    for (const auto& region : m_regions)
        if (region->contains(node)) region->count_node(node, -1);
}

// Returns false for every node; the node is only asserted non-null.
bool MORV_REGION_MAP::is_node_locked_by_region(CDB_ATOM_NODE* node) const
{
    MORV_ASSERT(node);
    return false;
}
