#pragma once

// The sinks of a driver where a backward push may find a register to reuse,
// in fanout order, kept between pushes.
//
// A backward push that puts a register on a cell input first looks along
// the input's driver for an equal register it can take instead of making a
// new one. On a wide net almost no sink leads to a register, and the
// register the last push made sits at the end of the fanout, so asking the
// whole fanout at every push costs the square of the net's width over a
// run. The index walks a wide driver once, keeps the sinks that pass the
// family's test (a cheap superset of "leads to a register") in fanout
// order, and brings them up to date from the netlist's edit journal: a
// connection made or broken moves a sink in or out at its place in the
// fanout, and a node the journal names has its sinks on indexed drivers,
// and those of the LUTs that feed it, tested again. The answer is always
// the same list a walk of the fanout would give.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class CDB_ATOM_NETLIST;
class CDB_ATOM_NODE;
class CDB_ATOM_ITERM;
class CDB_ATOM_OTERM;
class CDB_EDIT_JOURNAL;

class MORV_REUSE_SINK_INDEX
{
public:
    // Whether a sink may lead to a register. It may read only the sink's
    // term and node, and for a LUT the term its one fanout reaches and that
    // term's node: what the journal names when it changes.
    using SINK_TEST = std::function<bool(CDB_ATOM_ITERM*)>;
    // A narrower driver is walked at each ask: its walk costs less than its
    // index would.
    static constexpr int MIN_INDEXED_FANOUT = 32;

    explicit MORV_REUSE_SINK_INDEX(SINK_TEST test);
    ~MORV_REUSE_SINK_INDEX();
    MORV_REUSE_SINK_INDEX(const MORV_REUSE_SINK_INDEX&) = delete;
    MORV_REUSE_SINK_INDEX& operator=(const MORV_REUSE_SINK_INDEX&) = delete;

    // The sinks of the driver that pass the test, in fanout order; valid
    // until the next call or edit.
    const std::vector<CDB_ATOM_ITERM*>& sinks_of(CDB_ATOM_OTERM* driver);
    // Brings the index up to date now, so that the journal holds no more
    // than the edits since: called between rounds of edits that ask nothing.
    void catch_up_with_edits();

    // Fanout terms walked so far: by index builds, narrow drivers, and to
    // find the place of a sink that starts to pass (tests).
    int64_t get_sinks_walked() const { return m_sinks_walked; }
    size_t get_indexed_drivers() const { return m_drivers.size(); }

private:
    // An indexed driver: its passing sinks by a rank that grows toward the
    // end of the fanout. Ranks leave room between them, so that a sink that
    // starts to pass takes one between its neighbours.
    struct DRIVER
    {
        std::map<int64_t, CDB_ATOM_ITERM*> passing;
        std::unordered_map<const CDB_ATOM_ITERM*, int64_t> rank;  // of the passing sinks
        int64_t first = 0;
        int64_t last = 0;
        // Sinks linked since the last catch-up, at their end of the fanout.
        std::unordered_map<const CDB_ATOM_ITERM*, int64_t> linked;
    };
    static constexpr int64_t RANK_GAP = int64_t{1} << 20;

    void attach(CDB_ATOM_NETLIST* netlist);
    void catch_up();
    void follow_links();
    void revisit(CDB_ATOM_NODE* node);
    void mark_sinks_of(CDB_ATOM_NODE* node);
    void retest_linked();
    void retest_marked();
    void set_passing(DRIVER& indexed, CDB_ATOM_ITERM* sink, int64_t rank);
    void drop_passing(DRIVER& indexed, const CDB_ATOM_ITERM* sink);
    bool rank_in_place(DRIVER& indexed, CDB_ATOM_ITERM* sink, int64_t& rank);
    DRIVER& build(CDB_ATOM_OTERM* driver);

    SINK_TEST m_test;
    std::unique_ptr<CDB_EDIT_JOURNAL> m_journal;
    std::unordered_map<const CDB_ATOM_OTERM*, DRIVER> m_drivers;
    // Sinks of indexed drivers whose nodes changed, to test again once the
    // links are in.
    std::vector<std::pair<CDB_ATOM_OTERM*, CDB_ATOM_ITERM*>> m_marked;
    // The nodes whose sinks are on it, by id from the base.
    std::vector<bool> m_marked_nodes;
    uint32_t m_marked_base = 0;
    std::vector<DRIVER*> m_linked_drivers;
    std::vector<CDB_ATOM_ITERM*> m_answer;
    int64_t m_sinks_walked = 0;
};
