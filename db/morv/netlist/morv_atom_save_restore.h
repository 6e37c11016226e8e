#pragma once

// Writes the chip's atom netlist and the design hierarchy to archive files,
// reads them back in place of the live netlist, and deletes the files when
// the saved state is dropped.

#include <cstdint>
#include <string>
#include <vector>

class MORV_ENV;
class MORV_LAST_SAVE;

class MORV_ATOM_SAVE_RESTORE
{
public:
    MORV_ATOM_SAVE_RESTORE(MORV_ENV* env, int netlist_id, int partition_id);
    ~MORV_ATOM_SAVE_RESTORE();
    MORV_ATOM_SAVE_RESTORE(const MORV_ATOM_SAVE_RESTORE&) = delete;
    MORV_ATOM_SAVE_RESTORE& operator=(const MORV_ATOM_SAVE_RESTORE&) = delete;

    // With `last`, the segments of a netlist unchanged since it was last
    // saved or restored are second names of the files it kept, and what is
    // written or restored here is kept in their place.
    bool save(int netlist_id, MORV_LAST_SAVE* last = nullptr);
    bool restore(int file_type, MORV_LAST_SAVE* last = nullptr);

    int get_netlist_id() const { return m_netlist_id; }
    std::string get_netlist_archive_name() const;
    std::string get_hierarchy_archive_name() const;
    // File of the boundary-port manager's own data.
    std::string get_boundary_port_file_name() const;
    // Every file a save writes.
    std::vector<std::string> get_saved_files() const;

private:
    void write_segments(MORV_LAST_SAVE* last);
    // Keeps the restored segments when the live netlist writes them again.
    void keep_restored(MORV_LAST_SAVE& last, uint64_t name_changes_at_read) const;

    MORV_ENV* m_env;
    int m_netlist_id;
    int m_partition_id;
    // What the netlist segment holds of the netlist object itself, which a
    // restore keeps instead of reading.
    int m_saved_family = -1;
    std::string m_saved_root;
};
