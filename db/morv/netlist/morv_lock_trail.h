#pragma once

// Where the lock of an atom goes when the atom does. Every removal of an
// atom comes through the facade; for a locked one the trail finds the atoms
// that took its logic and hands them its rectangle, or tells the host that
// the lock was given up. No algorithm need know about locks for that.
//
// By the time an atom is removed its readers are usually gone or rewired,
// so the trail keeps, while locked atoms are in the netlist, each
// connection broken during the flow, as it is broken: the reader's id and
// the input it read at. (Only a locked atom's own connections would miss
// its reader's, broken before it: a resynthesised cone is rewired at its
// root before the sweep removes its atoms from the root down.) The
// atoms that took a removed atom's logic are then its readers that still
// read at that input (through atoms removed too), or, where a new atom now
// drives that input, the new atom: it took the removed atom's place. A
// reader that dropped the input takes nothing: the logic was not needed
// there. One such atom without the rectangle takes it (the collapser's rule:
// a LUT that takes a locked LUT's whole logic takes its lock); logic that
// went nowhere, or into several such atoms or one that cannot take it, gives
// the lock up.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cdb/cdb_atom_netlist.h"

class MORV_API;
class CDB_ATOM_NODE;

class MORV_LOCK_TRAIL : public CDB_UNLINK_WATCHER
{
public:
    MORV_LOCK_TRAIL(MORV_API* api, CDB_ATOM_NETLIST* netlist);
    ~MORV_LOCK_TRAIL() override;
    MORV_LOCK_TRAIL(const MORV_LOCK_TRAIL&) = delete;
    MORV_LOCK_TRAIL& operator=(const MORV_LOCK_TRAIL&) = delete;

    // True when some atom of the netlist is locked: only then is a trail kept.
    static bool netlist_has_locks(MORV_API* api, CDB_ATOM_NETLIST* netlist);

    void unlinked(const CDB_ATOM_OTERM* driver, const CDB_ATOM_ITERM* sink) override;
    // A flow's broken connections say nothing of the next flow's removals,
    // nor of a restored netlist's.
    void forget_connections();

    // made took its lock from from (a copy, a retimed register, the LUT a
    // locked LUT was merged into): it carries the locks from carries.
    void note_made(CDB_ATOM_NODE* made, CDB_ATOM_NODE* from);
    // carrier, locked to from's rectangle already, took from's logic.
    void note_shared(CDB_ATOM_NODE* carrier, CDB_ATOM_NODE* from);
    // carrier, locked inside from's rectangle by the algorithm that made it
    // (a register retiming made from locked ones, the cell it went into),
    // holds logic of from: it carries from's locks, whatever kind it is.
    void note_holds(CDB_ATOM_NODE* carrier, CDB_ATOM_NODE* from);
    // The atom is about to be removed: its lock goes to the atoms that took
    // its logic, or the host hears that it was given up.
    void settle(CDB_ATOM_NODE* gone);
    // The locks the atom carries go where its rectangle cannot follow: the
    // host hears of each atom the user locked whose lock no other atom
    // carries on, and of the atom itself where its logic (some of it, with
    // leaves) goes outside the rectangle.
    void give_up(CDB_ATOM_NODE* node, bool leaves);
    // The host took the lock of an atom made from locked atoms, which may
    // be gone since: the host hears which atoms the user locked it carried
    // locks for, and those that no other atom carries on are given up. An
    // atom locked there again carries them still.
    void released(uint32_t id, const int* rect);
    // Some atom of the netlist carries the lock of the atom the user locked:
    // the atom itself, or one made from it, locked inside its rectangle.
    bool carried_on(uint32_t owner) const;
    const std::string& owner_name(uint32_t owner) const;
    // How the host names the atom.
    static std::string name_of(const CDB_ATOM_NODE* node);

private:
    struct CUT
    {
        uint32_t reader;
        uint16_t port;
        uint16_t index;
    };
    bool is_locked(const CDB_ATOM_NODE* node) const;
    bool same_rectangle(CDB_ATOM_NODE* node, const int* rect) const;
    bool locked_inside(CDB_ATOM_NODE* node, const int* rect) const;
    bool fits(CDB_ATOM_NODE* atom, CDB_ATOM_NODE* from, const int* rect) const;
    // The atoms the user locked whose locks the atom carries: itself, if
    // the user locked it, and those of the atoms it was made from.
    std::vector<uint32_t> owners_of(uint32_t id) const;
    bool lives_on(uint32_t owner, uint32_t gone) const;
    void note_made_before(CDB_ATOM_NODE* node);
    void remember(CDB_ATOM_NODE* owner);
    void join(CDB_ATOM_NODE* carrier, CDB_ATOM_NODE* from);
    std::vector<CDB_ATOM_NODE*> takers_of(CDB_ATOM_NODE* gone) const;
    CDB_ATOM_NODE* taker_at(const CUT& cut) const;
    bool can_take(CDB_ATOM_NODE* taker, CDB_ATOM_NODE* gone, const int* rect) const;

    MORV_API* m_api;
    CDB_ATOM_NETLIST* m_netlist;
    // Atoms at or past this id were made by physical synthesis.
    uint32_t m_first_made_id;
    // The atoms the user locked: those locked when the trail began, but
    // for any the host knows physical synthesis made.
    std::unordered_set<uint32_t> m_users;
    // By driver: the connections broken from it since the flow began.
    std::unordered_map<uint32_t, std::vector<CUT>> m_cuts;
    // The locks an atom carries, by the atom the user locked, where that is
    // not the atom alone; the carriers of each such lock; and the names and
    // rectangles of those atoms, which outlive them.
    std::unordered_map<uint32_t, std::vector<uint32_t>> m_carried;
    std::unordered_map<uint32_t, std::vector<uint32_t>> m_carriers;
    struct OWNER
    {
        std::string name;
        int rect[4];
    };
    std::unordered_map<uint32_t, OWNER> m_owners;
};
