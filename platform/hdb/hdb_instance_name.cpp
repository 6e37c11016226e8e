/*
 * Keeps a tree of hierarchical instance names, each stored by its short path (its path below the
 * root, joined with HDB_HPATH_SEPARATOR) and identified by its index in the manager's name list.
 * HDB_NAME_MGR makes the root in its constructor; every other name is made through create_name,
 * which builds the path, rejects an empty leaf or a taken path, makes the name with make_name and
 * enters it in an open-addressing table that find_path searches. A name that gets its first child
 * also becomes an HDB_HIERARCHY level, linked under its parent's level. The manager owns the names
 * and levels and frees them in its destructor.
 */
#include "hdb/hdb_instance_name.h"

#include <algorithm>
#include <new>

#include "msg/msg.h"

HDB_INSTANCE_NAME::HDB_INSTANCE_NAME(HDB_NAME_MGR* mgr, HDB_INSTANCE_NAME* parent, std::string short_path,
                                     uint32_t flags, uint32_t id)
    : m_mgr(mgr), m_parent(parent), m_short_path(std::move(short_path)), m_flags(flags), m_id(id)
{}

std::string_view HDB_INSTANCE_NAME::get_leaf() const
{
    // A child's short path holds its parent's short path and one separator before the leaf, so
    // those are cut off: parent "a/b", child "a/b/c" gives "c". A name under the root, or the root
    // itself, has no such prefix.
    std::string_view p(m_short_path);
    if (m_parent == nullptr || m_parent->is_root()) return p;
    return p.substr(m_parent->m_short_path.size() + 1);
}

std::string HDB_INSTANCE_NAME::get_hpath_to_root() const
{
    // Short paths leave out the root's name, so it is put back in front: root "top" and short path
    // "a/b" give "top/a/b".
    if (is_root()) return m_short_path;
    const std::string& root = m_mgr->get_root()->get_short_hpath();
    std::string out;
    out.reserve(root.size() + 1 + m_short_path.size());
    out += root;
    out += HDB_HPATH_SEPARATOR;
    out += m_short_path;
    return out;
}

std::vector<HDB_HIERARCHY*> HDB_HIERARCHY::get_hierarchy_subtree_list() const
{
    // Preorder, depth first, without this level itself: children are pushed in reverse, so the
    // first child comes off the stack first and its whole subtree is listed before its next
    // sibling.
    std::vector<HDB_HIERARCHY*> below;
    std::vector<HDB_HIERARCHY*> pending(m_children.rbegin(), m_children.rend());
    while (!pending.empty()) {
        HDB_HIERARCHY* level = pending.back();
        pending.pop_back();
        below.push_back(level);
        pending.insert(pending.end(), level->m_children.rbegin(), level->m_children.rend());
    }
    return below;
}

namespace {

// leaf under parent, or the first free "leaf_<n>" with the manager's counter.
HDB_INSTANCE_NAME* create_numbered_name(HDB_NAME_MGR& mgr, HDB_INSTANCE_NAME* parent, std::string_view leaf,
                                        uint32_t flags)
{
    // The leaf is used as it is when free; otherwise counter values are appended until create_name
    // accepts one, so the loop returns only with a new name. With "u" taken and the counter at 7,
    // the result is "u_7".
    if (HDB_INSTANCE_NAME* n = mgr.create_name(parent, leaf, flags)) return n;
    for (;;) {
        std::string candidate(leaf);
        candidate += '_';
        candidate += std::to_string(mgr.next_unique_counter());
        if (HDB_INSTANCE_NAME* n = mgr.create_name(parent, candidate, flags)) return n;
    }
}

}  // namespace

HDB_INSTANCE_NAME* HDB_INSTANCE_NAME::create_synthesized_name(HDB_INSTANCE_NAME* base, const char* suffix,
                                                              bool make_unique)
{
    if (base == nullptr) return nullptr;
    HDB_NAME_MGR* mgr = base->m_mgr;
    // A root base has no parent; null makes create_name put the new name under the root, and the
    // root's leaf is its whole name, so the new name is the root's name plus the suffix.
    HDB_INSTANCE_NAME* parent = base->is_root() ? nullptr : base->m_parent;
    std::string leaf(base->get_leaf());
    leaf += suffix ? suffix : "";
    // Without make_unique a taken name gives null instead of a numbered one.
    if (!make_unique) return mgr->create_name(parent, leaf, HDB_INAME_FLAG_SYNTHESIZED);
    return create_numbered_name(*mgr, parent, leaf, HDB_INAME_FLAG_SYNTHESIZED);
}

#if defined(__SANITIZE_ADDRESS__)
// HDB_NAME_POOL is 0 under AddressSanitizer (GCC's macro or Clang's feature test) and 1 otherwise;
// it chooses how make_name allocates names and how the destructor frees them.
#define HDB_NAME_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HDB_NAME_POOL 0
#endif
#endif
#ifndef HDB_NAME_POOL
#define HDB_NAME_POOL 1
#endif

namespace {
// Marks an empty slot of m_by_path; find_path stops at one, so ids must stay below it.
constexpr uint32_t NO_NAME = UINT32_MAX;
constexpr size_t NAMES_PER_BLOCK = 1024;
}  // namespace

HDB_NAME_MGR::HDB_NAME_MGR(const std::string& root_name)
{
    // The root is name 0, has no parent and is never entered in m_by_path; find_name matches it by
    // its name.
    make_name(nullptr, root_name, 0);
}

HDB_NAME_MGR::~HDB_NAME_MGR()
{
    for (HDB_HIERARCHY* h : m_hierarchies) delete h;
    for (HDB_INSTANCE_NAME* n : m_names) {
#if HDB_NAME_POOL
        // Pooled names were built with placement new in raw blocks, so each is destroyed
        // explicitly and the blocks are freed after all of them.
        n->~HDB_INSTANCE_NAME();
#else
        delete n;
#endif
    }
    for (void* b : m_blocks) ::operator delete(b);
}

// Outside sanitizer builds names come from blocks (no allocator header per
// name); sanitizer builds allocate each on its own.
HDB_INSTANCE_NAME* HDB_NAME_MGR::make_name(HDB_INSTANCE_NAME* parent, std::string path, uint32_t flags)
{
    // The id is the index the name takes in m_names, which leads from a table slot back to the
    // name.
    const auto id = static_cast<uint32_t>(m_names.size());
#if HDB_NAME_POOL
    if (m_names_left == 0) {
        m_next_name = static_cast<char*>(::operator new(sizeof(HDB_INSTANCE_NAME) * NAMES_PER_BLOCK));
        m_blocks.push_back(m_next_name);
        m_names_left = NAMES_PER_BLOCK;
    }
    auto* n = ::new (m_next_name) HDB_INSTANCE_NAME(this, parent, std::move(path), flags, id);
    m_next_name += sizeof(HDB_INSTANCE_NAME);
    --m_names_left;
#else
    auto* n = new HDB_INSTANCE_NAME(this, parent, std::move(path), flags, id);
#endif
    m_names.push_back(n);
    ++HDB_INSTANCE_NAME::s_changes;
    // The parent becomes a level the first time a name is made under it; the root gets its level
    // with its first child.
    if (parent != nullptr) make_level(parent);
    return n;
}

// A level's parent name has a name below it, this level's: it is a level
// already, made when this level's name was.
void HDB_NAME_MGR::make_level(HDB_INSTANCE_NAME* parent)
{
    if (parent->m_hierarchy != nullptr) return;
    HDB_HIERARCHY* above = parent->m_parent ? parent->m_parent->m_hierarchy : nullptr;
    auto* level = new HDB_HIERARCHY(parent, above);
    m_hierarchies.push_back(level);
    parent->m_hierarchy = level;
    // Levels are listed under the level above in the order their names got a first child.
    if (above != nullptr) above->m_children.push_back(level);
}

HDB_INSTANCE_NAME* HDB_NAME_MGR::find_path(std::string_view path) const
{
    if (m_by_path.empty()) return nullptr;
    // Probes slot after slot from slot_of, wrapping with the mask, which works because the table
    // size is always a power of two (64, then doubled).
    for (size_t i = slot_of(path);; i = (i + 1) & (m_by_path.size() - 1)) {
        if (m_by_path[i] == NO_NAME) return nullptr;
        HDB_INSTANCE_NAME* n = m_names[m_by_path[i]];
        if (n->get_short_hpath() == path) return n;
    }
}

void HDB_NAME_MGR::index(const HDB_INSTANCE_NAME* name)
{
    // At most half full, so that searches stay short and always end.
    const size_t indexed = m_names.size() - 1;  // the root is not
    // indexed already counts the new name, which make_name pushed last. With 64 slots, the 33rd
    // name gives 66 > 64 and the table grows to 128, so 64 slots never hold more than 32.
    if (indexed * 2 > m_by_path.size()) {
        m_by_path.assign(std::max<size_t>(64, m_by_path.size() * 2), NO_NAME);
        // Rebuilding skips id 0 (the root) and the last id, the new name, which is entered below;
        // so index must directly follow the make_name of that name.
        for (size_t id = 1; id + 1 < m_names.size(); ++id) {
            size_t i = slot_of(m_names[id]->get_short_hpath());
            while (m_by_path[i] != NO_NAME) i = (i + 1) & (m_by_path.size() - 1);
            m_by_path[i] = static_cast<uint32_t>(id);
        }
    }
    size_t i = slot_of(name->get_short_hpath());
    while (m_by_path[i] != NO_NAME) i = (i + 1) & (m_by_path.size() - 1);
    m_by_path[i] = name->get_id();
}

HDB_INSTANCE_NAME* HDB_NAME_MGR::find_name(std::string_view path) const
{
    // A short path is tried first; failing that, the path may start with the root's name: for root
    // "top", "top" gives the root and "top/a/b" is looked up as "a/b".
    if (HDB_INSTANCE_NAME* n = find_path(path)) return n;
    const std::string& root = get_root()->get_short_hpath();
    if (path == root) return get_root();
    if (path.size() > root.size() + 1 && path.substr(0, root.size()) == root &&
        path[root.size()] == HDB_HPATH_SEPARATOR) {
        return find_path(path.substr(root.size() + 1));
    }
    return nullptr;
}

HDB_INSTANCE_NAME* HDB_NAME_MGR::create_name(HDB_INSTANCE_NAME* parent, std::string_view leaf, uint32_t flags)
{
    if (parent != nullptr && parent->get_name_mgr() != this)
        MSG_INTERNAL_ERROR::report("parent->get_name_mgr() == this", "HDB", __FILE__, __LINE__);
    if (leaf.empty()) return nullptr;
    std::string path;
    if (parent != nullptr && !parent->is_root()) {
        path = parent->get_short_hpath();
        path += HDB_HPATH_SEPARATOR;
    }
    path += leaf;
    // A taken path, like an empty leaf above, yields null, which the numbered helpers take as the
    // cue to try the next candidate.
    if (find_path(path)) return nullptr;
    HDB_INSTANCE_NAME* n = make_name(parent ? parent : get_root(), std::move(path), flags);
    index(n);
    return n;
}

HDB_INSTANCE_NAME* HDB_NAME_MGR::find_or_create_path(std::string_view short_path, uint32_t flags)
{
    if (short_path.empty()) return nullptr;
    if (HDB_INSTANCE_NAME* n = find_path(short_path)) return n;
    // Create missing ancestors first, from the top.
    HDB_INSTANCE_NAME* parent = get_root();
    size_t start = 0;
    for (;;) {
        // Each prefix before a separator becomes an ancestor with flags 0, and only the final name
        // gets `flags`: "a/b/c" with none made creates "a", "a/b", then "a/b/c". The walk stops
        // early at a separator that opens or ends the path, so "/x" is made flat under the root.
        size_t bar = short_path.find(HDB_HPATH_SEPARATOR, start);
        if (bar == std::string_view::npos || bar == 0 || bar + 1 >= short_path.size()) break;
        std::string_view prefix = short_path.substr(0, bar);
        HDB_INSTANCE_NAME* next = find_path(prefix);
        if (next == nullptr) next = create_name(parent, short_path.substr(start, bar - start), 0);
        if (next == nullptr) break;  // empty component: keep the rest flat
        parent = next;
        start = bar + 1;
    }
    HDB_INSTANCE_NAME* n = create_name(parent, short_path.substr(start), flags);
    if (n == nullptr) n = create_name(get_root(), short_path, flags);  // unusual separators: flat
    return n;
}

HDB_INSTANCE_NAME* HDB_NAME_MGR::create_unique_name(std::string_view base, uint32_t flags)
{
    return create_numbered_name(*this, nullptr, base, flags);
}

std::string HDB_HPATH_remove_ap_hpath(const std::string& full_path, const std::string& ap_hpath)
{
    // Strips ap_hpath when it is a whole leading component: for "top", "top/u1/r" gives "u1/r" and
    // "top" gives an empty string, while "topx/r" stays as it is; an ap_hpath ending with the
    // separator is cut off alone.
    if (ap_hpath.empty()) return full_path;
    if (full_path.compare(0, ap_hpath.size(), ap_hpath) != 0) return full_path;
    if (full_path.size() == ap_hpath.size()) return std::string();
    if (full_path[ap_hpath.size()] == HDB_HPATH_SEPARATOR) return full_path.substr(ap_hpath.size() + 1);
    if (ap_hpath.back() == HDB_HPATH_SEPARATOR) return full_path.substr(ap_hpath.size());
    return full_path;
}

#undef HDB_NAME_POOL
