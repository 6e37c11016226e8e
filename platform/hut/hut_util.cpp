/*
 * Saves a name manager's names into the hierarchy segment of a PDB archive, rebuilds a manager
 * from that segment, and installs restored managers on action points. The segment holds a version,
 * the name count, the root's name and flags, and then, for each later name in id order, its
 * parent's id, its leaf and its flags. A process-wide list owns every restored manager. An action
 * point only points at its manager, so a release call must not drop a manager that is still in
 * use.
 */
#include "hut/hut_util.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "hdb/hdb_action_pt_instance.h"
#include "hdb/hdb_instance_name.h"

namespace {
constexpr uint32_t HIERARCHY_SEGMENT_VERSION = 1;

// A restored manager and the action point it was installed on.
struct RESTORED_MGR
{
    // Used only to match entries in release_superseded_name_mgrs.
    const HDB_ACTION_PT_INSTANCE* cap;
    // Erasing an entry destroys the manager and every name it owns.
    std::unique_ptr<HDB_NAME_MGR> mgr;
};

std::vector<RESTORED_MGR>& restored_mgrs()
{
    static std::vector<RESTORED_MGR> s_mgrs;
    return s_mgrs;
}
}  // namespace

bool HUT_UTIL::save_name_mgr_to_pdb(const HDB_NAME_MGR* mgr, const std::string& base_name, std::string* error)
{
    if (mgr == nullptr) {
        if (error) *error = "no name manager to save";
        return false;
    }
    try {
        PDB_ARCHIVE archive(gen_generate_pdb_filename(base_name, ""));
        PDB_SEGMENT_WRITER w(archive, PDB_SEGMENT_HIERARCHY);
        w.write_u32(HIERARCHY_SEGMENT_VERSION);
        const auto& names = mgr->get_names();
        w.write_u64(names.size());
        // The root is stored by its own name, which restore passes to the HDB_NAME_MGR
        // constructor.
        w.write_string(mgr->get_root()->get_short_hpath());
        w.write_u32(mgr->get_root()->get_flags());
        // Parents always come before their children (ids grow), so each
        // name is its parent's id plus its leaf.
        for (size_t i = 1; i < names.size(); ++i) {
            const HDB_INSTANCE_NAME* n = names[i];
            w.write_u32(n->get_parent() ? n->get_parent()->get_id() : 0);
            w.write_string(n->get_leaf());
            w.write_u32(n->get_flags());
        }
        w.commit();
        return true;
    } catch (const PDB_DATABASE_EXCEPTION& e) {
        if (error) *error = e.what();
        return false;
    }
}

HDB_NAME_MGR* HUT_UTIL::restore_name_mgr_from_pdb(const std::string& base_name, std::string* error)
{
    try {
        PDB_ARCHIVE archive(gen_generate_pdb_filename(base_name, ""));
        PDB_SEGMENT_READER r(archive, PDB_SEGMENT_HIERARCHY);
        // A segment written with any other version is refused rather than misread.
        if (r.read_u32() != HIERARCHY_SEGMENT_VERSION)
            throw PDB_DATABASE_EXCEPTION("\"" + r.get_file_name() + "\": unknown hierarchy segment version");
        uint64_t count = r.read_u64();
        std::string root = r.read_string();
        // Until the release below, a throw frees the partly built manager through the unique_ptr.
        auto mgr = std::make_unique<HDB_NAME_MGR>(root);
        mgr->get_root()->set_flags(r.read_u32());
        for (uint64_t i = 1; i < count; ++i) {
            uint32_t parent = r.read_u32();
            std::string leaf = r.read_string();
            uint32_t flags = r.read_u32();
            HDB_INSTANCE_NAME* p = mgr->get_iname(parent);
            // A parent must be a name already read. For example, the name at index 3 may name
            // parent 0, 1 or 2.
            if (p == nullptr || parent >= i)
                throw PDB_DATABASE_EXCEPTION("\"" + r.get_file_name() + "\": name with an unknown parent");
            HDB_INSTANCE_NAME* n = mgr->create_name(p, leaf, flags);
            // create_name answers null for a short path that already exists. The id check keeps
            // restored ids equal to the saved ones, so ids kept elsewhere still find the same
            // names.
            if (n == nullptr || n->get_id() != i)
                throw PDB_DATABASE_EXCEPTION("\"" + r.get_file_name() + "\": duplicate or empty name \"" + leaf + "\"");
        }
        r.expect_end();
        // On success the caller takes ownership of the manager.
        return mgr.release();
    } catch (const PDB_DATABASE_EXCEPTION& e) {
        if (error) *error = e.what();
        return nullptr;
    }
}

bool HUT_UTIL::save_cap_inst_to_pdb(const HDB_ACTION_PT_INSTANCE* cap, const std::string& base_name, std::string* error)
{
    if (cap == nullptr) {
        if (error) *error = "no action point";
        return false;
    }
    std::string reason;
    if (!save_name_mgr_to_pdb(cap->get_name_mgr(), base_name, &reason)) {
        if (error) *error = reason;
        else PDB_DATABASE_EXCEPTION(reason).report();
        return false;
    }
    return true;
}

bool HUT_UTIL::restore_cap_inst_from_pdb(HDB_ACTION_PT_INSTANCE* cap, const std::string& base_name, PDB_FILE_TYPE)
{
    if (cap == nullptr) return false;
    std::string error;
    HDB_NAME_MGR* mgr = restore_name_mgr_from_pdb(base_name, &error);
    if (mgr == nullptr) {
        PDB_DATABASE_EXCEPTION(error).report();
        return false;
    }
    // The list owns the manager before the action point is pointed at it.
    restored_mgrs().push_back({cap, std::unique_ptr<HDB_NAME_MGR>(mgr)});
    cap->set_name_mgr(mgr);
    return true;
}

void HUT_UTIL::release_restored_name_mgrs(const HDB_NAME_MGR* keep)
{
    auto& v = restored_mgrs();
    // Drops every restored manager except keep. A null keep drops all of them.
    v.erase(std::remove_if(v.begin(), v.end(), [&](const RESTORED_MGR& m) { return m.mgr.get() != keep; }), v.end());
}

void HUT_UTIL::release_superseded_name_mgrs(const HDB_ACTION_PT_INSTANCE* cap)
{
    if (cap == nullptr) return;
    auto& v = restored_mgrs();
    // Drops only the managers restored for cap that cap no longer uses.
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const RESTORED_MGR& m) { return m.cap == cap && m.mgr.get() != cap->get_name_mgr(); }),
            v.end());
}

int HUT_UTIL::count_restored_name_mgrs()
{
    return static_cast<int>(restored_mgrs().size());
}
