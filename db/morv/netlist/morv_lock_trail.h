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
// there. One such atom without a lock takes the rectangle (the collapser's
// rule: a LUT that takes a locked LUT's whole logic takes its lock).
//
// The rule the host's warning follows: an atom the user locked is named
// exactly when some of its logic lies in an atom that carries neither its
// rectangle nor one inside it, or went nowhere with no atom holding the
// rest. So the trail keeps, for each atom the user locked, the atoms that
// hold its logic (made from it, retimed from what was made, or taking its
// logic), whether they carry its rectangle or not, and tells the host when
// one does not; the host asks at the end whether the lock is kept, which a
// restored netlist or a later flow may have made true again.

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
    // What the trail knows of where the logic went is kept with each saved
    // netlist and put back with it: an edit a restore undid (a register
    // removed and brought back) moved no logic anywhere. A restore of a
    // netlist saved before the trail began finds what the trail began with.
    void save(int save_id);
    void restore(int save_id);
    void drop(int save_id) { m_saved.erase(save_id); }

    // made, new, copied from's assignments (a copy, the LUT a locked LUT was
    // merged into): it holds from's logic, and carries its lock where it can.
    void note_made(CDB_ATOM_NODE* made, CDB_ATOM_NODE* from);
    // holder, an atom of the netlist, took from's logic (from goes): it
    // holds the logic of from's owners, carrying their rectangles or not.
    void note_taken(CDB_ATOM_NODE* holder, CDB_ATOM_NODE* from);
    // holder computes from's logic again, from staying: it holds the logic
    // of from's owners as well.
    void note_copied(CDB_ATOM_NODE* holder, CDB_ATOM_NODE* from);
    // A register retiming made (fresh) or put into a cell (!fresh) is made
    // from the registers `from` (which go, from_goes, when it replaces them)
    // and the cell `across` it is pushed across (null for none), which
    // stays: it holds their owners' logic. A fresh one carries where the
    // rectangles of across and those registers meet, across's first; a
    // rectangle that meets none before it is left out, and the owners whose
    // logic it holds that it carries no rectangle inside of are named; after placement it
    // moves inside (the facade's lock_new_node_to_region). A cell keeps a
    // lock of its own; one without a lock takes that rectangle where it
    // lies inside it.
    void note_retimed(CDB_ATOM_NODE* reg, CDB_ATOM_NODE* across, const std::vector<CDB_ATOM_NODE*>& from, bool fresh,
                      bool from_goes);
    // The atom is about to be removed: its lock goes to the atoms that took
    // its logic, or the host hears that it was given up.
    void settle(CDB_ATOM_NODE* gone);
    // The host took the lock of an atom made from locked atoms (`where` says
    // which step of the compile): the host hears of the atoms the user
    // locked it carried locks for, and of those whose rectangle it lies
    // outside, as given up.
    void released(uint32_t id, const int* rect, const std::string& where);
    // Every atom of the netlist holding logic of the atom the user locked
    // carries its rectangle or one inside it (or the host released it
    // where it lies inside), and one at least does.
    bool kept(uint32_t owner) const;
    const std::string& owner_name(uint32_t owner) const;
    bool is_locked(const CDB_ATOM_NODE* node) const;
    // The atom is locked to the rectangle or one inside it.
    bool locked_inside(CDB_ATOM_NODE* node, const int* rect) const;
    // How the host names the atom.
    static std::string name_of(const CDB_ATOM_NODE* node);

private:
    struct CUT
    {
        uint32_t reader;
        uint16_t port;
        uint16_t index;
    };
    bool same_rectangle(CDB_ATOM_NODE* node, const int* rect) const;
    // holder holds the logic of from's owners (from's own, if the user
    // locked it).
    void hold_from(CDB_ATOM_NODE* holder, CDB_ATOM_NODE* from);
    bool fits(CDB_ATOM_NODE* atom, CDB_ATOM_NODE* from, const int* rect) const;
    // The atoms the user locked whose locks the atom carries: itself, if
    // the user locked it, and those of the atoms it was made from.
    std::vector<uint32_t> owners_of(uint32_t id) const;
    // Some atom of the netlist but `gone` holds the owner's logic.
    bool held_elsewhere(uint32_t owner, uint32_t gone) const;
    void note_made_before(CDB_ATOM_NODE* node);
    void remember(CDB_ATOM_NODE* owner);
    // holder holds the logic of the owners (itself, if the user locked it,
    // first); each owner whose rectangle it carries none inside is given up.
    void hold(CDB_ATOM_NODE* holder, const std::vector<uint32_t>& owners);
    void forget_owners(CDB_ATOM_NODE* node);
    void give_up(uint32_t owner, const std::string& where);
    // The flow point and algorithm now running, as the warning says them.
    std::string where() const;
    void relock(CDB_ATOM_NODE* node, const int* rect);
    // The atoms that took the logic of gone, whose owners are given.
    std::vector<CDB_ATOM_NODE*> takers_of(CDB_ATOM_NODE* gone, const std::vector<uint32_t>& owners) const;
    CDB_ATOM_NODE* taker_at(const CUT& cut, const std::vector<uint32_t>& owners) const;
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
    // Where the logic of the atoms the user locked lies, saved and put back
    // with the netlist: the owners (atoms the user locked) whose logic an
    // atom holds, where that is not the atom alone, and the holders of each
    // owner's logic; atoms whose logic already went where it was recorded
    // (registers a retiming replaced, LUTs merged into another), whose
    // removal hands on nothing more; and atoms the host released, which then
    // hold their owners' logic where they lie.
    struct HELD
    {
        std::unordered_map<uint32_t, std::vector<uint32_t>> carried, carriers;
        std::unordered_set<uint32_t> settled, released;
    };
    HELD m_held;
    // What the trail began with, and the holdings of each saved netlist.
    HELD m_begun;
    std::unordered_map<int, HELD> m_saved;
    // The names and rectangles of the owners, which outlive them.
    struct OWNER
    {
        std::string name;
        int rect[4];
    };
    std::unordered_map<uint32_t, OWNER> m_owners;
};
