#pragma once

// The netlist and hierarchy segments of the state the netlist was last
// saved to or restored from, kept under names of their own, with what
// proves that the live netlist and names still write those very bytes.
// A save of an unchanged netlist gives its state second names of the kept
// files instead of writing the whole netlist again: a run that ends no
// better gives the netlist back, and the next run saves it again, and a
// pass judged worse restores its best netlist only to save it at once.

#include <cstdint>
#include <string>

class CDB_ATOM_NETLIST;
class HDB_ACTION_PT_INSTANCE;
class HDB_NAME_MGR;

class MORV_LAST_SAVE
{
public:
    // What the two segments are written from: the netlist's content, the
    // action point's name manager and the names of the process.
    struct STAMP
    {
        uint64_t netlist_version = 0;
        const HDB_NAME_MGR* names = nullptr;
        uint64_t name_changes = 0;
        bool operator==(const STAMP&) const = default;
    };
    static STAMP stamp_of(const CDB_ATOM_NETLIST& netlist, const HDB_ACTION_PT_INSTANCE& cap);

    MORV_LAST_SAVE();
    // The kept files go with it.
    ~MORV_LAST_SAVE();
    MORV_LAST_SAVE(const MORV_LAST_SAVE&) = delete;
    MORV_LAST_SAVE& operator=(const MORV_LAST_SAVE&) = delete;

    // When `now` is the stamp the kept segments were written with, makes
    // the two archives' segments second names of them and answers true;
    // else, or when the file system makes no second name, false, and the
    // caller writes them.
    bool share(const STAMP& now, const std::string& netlist_archive, const std::string& hierarchy_archive);
    // Keeps the archives' segments as written from the netlist of `stamp`
    // (a failure to keep them only loses the next share).
    void keep(const STAMP& stamp, const std::string& netlist_archive, const std::string& hierarchy_archive);
    // Nothing is kept any more.
    void forget();
    bool holds() const { return m_holds; }

private:
    std::string kept_archive(const char* what) const;

    STAMP m_stamp;
    bool m_holds = false;
    int m_serial;
};
