#pragma once

// What one sweep of the netlist leaves for the next. Every step of a sweep
// (the collapser, the node and RAM removers, the constant propagator, the
// dangling-input remover, the MRL legaliser's removal of ignored inputs)
// runs until nothing is left for it to do: when it
// ends, no atom of the netlist offers it work. The next sweep comes after an
// edit step that touched a few atoms, so the first pass of a step need not
// ask every atom again: only the atoms the netlist's edit journal names
// since the step last ended, and those whose questions read them, can offer
// work now. The rest answer as they did. A step falls back to the walk of
// the whole netlist when it has nothing to build on: the first sweep, a
// journal overrun by a restored netlist, a step that ended unfinished (a
// debug stop, its pass limit), or a change of what the answers rest on
// besides the atoms (the flow's phase, the change logs, the port bindings).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <queue>
#include <unordered_set>
#include <utility>
#include <vector>

class CDB_ATOM_NETLIST;
class CDB_ATOM_NODE;
class CDB_EDIT_JOURNAL;

// The atoms' places in the netlist's list, as one walk found them.
class MORV_NETLIST_ORDER
{
public:
    explicit MORV_NETLIST_ORDER(const CDB_ATOM_NETLIST* netlist);

    // The place of the atom; -1 for one the walk did not meet.
    int rank(uint32_t id) const;
    // The atoms of the ids that are in the netlist, in list order.
    std::vector<CDB_ATOM_NODE*> in_order(const std::vector<uint32_t>& ids) const;

private:
    const CDB_ATOM_NETLIST* m_netlist;
    uint32_t m_base = 0;
    std::vector<int> m_rank;
};

// The atoms one pass visits, in order: a list given up front, or the atoms
// of some ids in netlist order, to which the pass adds atoms as it goes.
// An atom added ahead of the one the pass stands on is visited in this pass,
// as a pass over the whole list would reach it; one behind is not.
class MORV_SWEEP_WALK
{
public:
    explicit MORV_SWEEP_WALK(std::vector<CDB_ATOM_NODE*> nodes);
    MORV_SWEEP_WALK(const CDB_ATOM_NETLIST* netlist, const MORV_NETLIST_ORDER* order, const std::vector<uint32_t>& ids);

    // The next atom; null at the end.
    CDB_ATOM_NODE* next();
    // No effect on a walk given as a list.
    void add(uint32_t id);
    void add(const std::vector<uint32_t>& ids, size_t from);
    // Atoms handed out so far.
    long get_visited() const { return m_visited; }

private:
    typedef std::pair<int, uint32_t> RANKED;

    std::vector<CDB_ATOM_NODE*> m_nodes;
    size_t m_next = 0;
    const CDB_ATOM_NETLIST* m_netlist = nullptr;
    const MORV_NETLIST_ORDER* m_order = nullptr;
    std::priority_queue<RANKED, std::vector<RANKED>, std::greater<RANKED>> m_ahead;
    std::unordered_set<uint32_t> m_queued;
    int m_current = -1;
    long m_visited = 0;
};

class MORV_SWEEP_MEMORY
{
public:
    enum STEP
    {
        COLLAPSE,
        REMOVE,
        RAMS,
        CONSTANTS,
        DANGLING,
        // The MRL legaliser's removal of the LUT inputs a mask ignores.
        USELESS_INPUTS,
        STEP_COUNT
    };
    // What the answers of the steps rest on besides the atoms.
    struct CONTEXT
    {
        bool pre_placement = false;
        bool read_log = false;
        bool write_log = false;
        int bindings = 0;
        bool operator==(const CONTEXT&) const = default;
    };

    MORV_SWEEP_MEMORY();
    ~MORV_SWEEP_MEMORY();
    MORV_SWEEP_MEMORY(const MORV_SWEEP_MEMORY&) = delete;
    MORV_SWEEP_MEMORY& operator=(const MORV_SWEEP_MEMORY&) = delete;

    // A sweep starts on the netlist: every step forgets its end when the
    // context is not the one it ended in, and the order is walked anew.
    void enter(CDB_ATOM_NETLIST* netlist, const CONTEXT& context);
    // The sweep is over: its order of the netlist goes, as the next sweep
    // walks the netlist anew.
    void leave() { m_order.reset(); }
    // The atoms edited since the step last ended, by id (an id may name an
    // atom deleted since); false when the step must walk the whole netlist.
    bool edited_since_end(STEP step, std::vector<uint32_t>* ids);
    // The step ended with nothing left to do.
    void end(STEP step);
    // The step ended unfinished: its next run walks the whole netlist.
    void abandon(STEP step);
    // Every step walks the whole netlist next time.
    void forget();
    // The netlist's order as of this sweep; walked again when an id of an
    // atom in the netlist has no place (a cell made since).
    const MORV_NETLIST_ORDER& order(const std::vector<uint32_t>& ids);
    const MORV_NETLIST_ORDER& order();

    // Collapse sources whose last question read beyond their own and their
    // sinks' atoms (a LAB's inputs, an ALE partner, a sink's carry chain):
    // what they read moves without an edit of theirs, so they are asked in
    // every collapser run.
    std::unordered_set<uint32_t>& far_sources() { return m_far_sources; }

private:
    // Moves the journal's ids onto the log the ended steps read.
    void drain();
    // Drops the part of the log no ended step reads any more.
    void trim_log();

    CDB_ATOM_NETLIST* m_netlist = nullptr;
    std::unique_ptr<CDB_EDIT_JOURNAL> m_journal;
    CONTEXT m_context;
    bool m_ended[STEP_COUNT] = {};
    // The ids journaled since the earliest end of an ended step, shared by
    // the steps: each reads from where it ended on.
    std::vector<uint32_t> m_log;
    size_t m_from[STEP_COUNT] = {};
    std::unique_ptr<MORV_NETLIST_ORDER> m_order;
    std::unordered_set<uint32_t> m_far_sources;
};
