/*
 * Keeps the netlist and hierarchy segments of the last save under per-instance names, with a stamp
 * of what they were written from. keep gives the just-written segments second names under those
 * kept names and records the stamp. share gives the kept files second names under a new archive's
 * segment names, but only while the stamp still matches. forget, also run by the destructor,
 * deletes the kept files and drops their interrupt cleanup, so share answers true only after a
 * successful keep.
 */
#include "morv/netlist/morv_last_save.h"

#include "cdb/cdb_atom_netlist.h"
#include "fio/fio.h"
#include "hdb/hdb_action_pt_instance.h"
#include "hdb/hdb_instance_name.h"
#include "pdb/pdb_archive.h"

#include "morv/core/morv_debug_stream.h"

namespace {

// Environments of one process may live side by side: each keeps its own files.
int s_next_serial = 0;

bool link_both(const std::string& netlist_from, const std::string& hierarchy_from, const std::string& netlist_to,
               const std::string& hierarchy_to)
{
    // Short-circuits: the hierarchy is not linked when the netlist link fails, and true needs
    // both.
    return pdb_link_segment(PDB_ARCHIVE(netlist_from), PDB_ARCHIVE(netlist_to), PDB_SEGMENT_NETLIST) &&
           pdb_link_segment(PDB_ARCHIVE(hierarchy_from), PDB_ARCHIVE(hierarchy_to), PDB_SEGMENT_HIERARCHY);
}

}  // namespace

MORV_LAST_SAVE::STAMP MORV_LAST_SAVE::stamp_of(const CDB_ATOM_NETLIST& netlist, const HDB_ACTION_PT_INSTANCE& cap)
{
    return {netlist.get_content_version(), cap.get_name_mgr(), HDB_INSTANCE_NAME::get_change_count()};
}

MORV_LAST_SAVE::MORV_LAST_SAVE() : m_serial(s_next_serial++) {}

MORV_LAST_SAVE::~MORV_LAST_SAVE()
{
    forget();
}

std::string MORV_LAST_SAVE::kept_archive(const char* what) const
{
    // For example, "netlist" with serial 3 gives "morv_atom_save_restore_netlist_kept_3".
    return morv_sprintf("morv_atom_save_restore_%s_kept_%d", what, m_serial);
}

bool MORV_LAST_SAVE::share(const STAMP& now, const std::string& netlist_archive, const std::string& hierarchy_archive)
{
    // Either nothing is kept or the netlist version, the name manager or the process-wide name
    // change count has moved; no file is touched, so the caller writes the segments itself.
    if (!m_holds || !(now == m_stamp)) return false;
    if (link_both(kept_archive("netlist"), kept_archive("hdb"), netlist_archive, hierarchy_archive)) return true;
    // A failed link drops the kept files, so every later share answers false until keep succeeds
    // again.
    forget();
    return false;
}

void MORV_LAST_SAVE::keep(const STAMP& stamp, const std::string& netlist_archive, const std::string& hierarchy_archive)
{
    // Cleanup is registered only when nothing is held, because forget has deregistered it or it
    // was never registered.
    if (!m_holds) {
        fio_remove_on_interrupt(PDB_ARCHIVE(kept_archive("netlist")).get_segment_file_name(PDB_SEGMENT_NETLIST));
        fio_remove_on_interrupt(PDB_ARCHIVE(kept_archive("hdb")).get_segment_file_name(PDB_SEGMENT_HIERARCHY));
    }
    m_holds = link_both(netlist_archive, hierarchy_archive, kept_archive("netlist"), kept_archive("hdb"));
    m_stamp = stamp;
    // On failure, forget removes whichever kept file was made and clears the stamp's use.
    if (!m_holds) forget();
}

void MORV_LAST_SAVE::forget()
{
    m_holds = false;
    for (const auto& [what, kind] :
         {std::pair{"netlist", PDB_SEGMENT_NETLIST}, std::pair{"hdb", PDB_SEGMENT_HIERARCHY}}) {
        const std::string file = PDB_ARCHIVE(kept_archive(what)).get_segment_file_name(kind);
        FIO_FILE_SYSTEM::remove_if_exists(FIO_PATH(file));
        fio_forget_on_interrupt(file);
    }
}
