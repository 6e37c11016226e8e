// Locked regions that nest or overlap, built from where a plain compile
// placed the atoms, so that a legal placement is known to exist: every atom
// is locked to a rectangle holding the block the plain compile put it in,
// and the rectangles share sites. The shapes of scripts/lib/locked_regions.py,
// which builds the same cases for scripts; header only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cdb/cdb_atom_netlist.h"
#include "hdb/hdb_instance_name.h"

struct LOCKED_REGION_CASE
{
    std::string atom;
    int x1, y1, x2, y2;
};

enum class LOCKED_REGION_SHAPE
{
    // Each rectangle the box of a longer run of the chosen LABs, so that
    // each holds the one before; an atom goes to the smallest holding its LAB.
    NESTED,
    // Each rectangle the box of its share of the run and of the next share's
    // first LAB, whose atoms go to the next rectangle.
    OVERLAPPING,
};

namespace locked_region_cases_detail {

using LAB = std::pair<int, int>;
using RECT = std::vector<int>;  // x1, y1, x2, y2

inline RECT box(const std::vector<LAB>& labs)
{
    RECT r{labs.front().first, labs.front().second, labs.front().first, labs.front().second};
    for (const LAB& l : labs)
        r = {std::min(r[0], l.first), std::min(r[1], l.second), std::max(r[2], l.first), std::max(r[3], l.second)};
    return r;
}

inline bool inside(const RECT& r, const LAB& l)
{
    return l.first >= r[0] && l.first <= r[2] && l.second >= r[1] && l.second <= r[3];
}

// The LABs in use, nearest the fullest first (ties by position), the first
// `labs` of them (all with 0).
inline std::vector<LAB> labs_by_distance(const std::vector<std::pair<std::string, LAB>>& atoms, int labs)
{
    std::map<LAB, int> count;
    for (const auto& a : atoms) ++count[a.second];
    LAB centre = count.begin()->first;
    for (const auto& [lab, n] : count)
        if (n > count[centre]) centre = lab;
    auto distance = [&centre](const LAB& l) {
        return std::max(std::abs(l.first - centre.first), std::abs(l.second - centre.second));
    };
    std::vector<LAB> order;
    for (const auto& entry : count) order.push_back(entry.first);
    std::stable_sort(order.begin(), order.end(), [&](const LAB& a, const LAB& b) { return distance(a) < distance(b); });
    if (labs > 0 && static_cast<size_t>(labs) < order.size()) order.resize(static_cast<size_t>(labs));
    return order;
}

// The run cut into k consecutive shares, none empty (rounding as Python's round).
inline std::vector<std::vector<LAB>> shares(const std::vector<LAB>& order, int k)
{
    k = std::max(1, std::min(k, static_cast<int>(order.size())));
    std::vector<std::vector<LAB>> out;
    auto bound = [&](int i) { return static_cast<size_t>(std::nearbyint(double(i) * double(order.size()) / k)); };
    for (int i = 0; i < k; ++i) out.emplace_back(order.begin() + bound(i), order.begin() + bound(i + 1));
    return out;
}

// The placed atoms of a netlist but the pins, and atoms without a name or
// with a blank in it, or whose name the compile made (on MRL the
// legaliser's halves of a LUT it splits), which the design it read does
// not have: their names, where each lies.
inline std::vector<std::pair<std::string, LAB>> placed_atoms(const CDB_ATOM_NETLIST& placed)
{
    std::vector<std::pair<std::string, LAB>> atoms;
    for (const CDB_ATOM_NODE* n : placed) {
        if (n->is_pin() || n->is_clkbuf() || n->get_lab_x() < 0 || n->get_instance_name() == nullptr) continue;
        if (n->get_instance_name()->has_flag(HDB_INAME_FLAG_SYNTHESIZED | HDB_INAME_FLAG_PROTECTED)) continue;
        const std::string name = n->get_instance_name()->get_short_hpath();
        if (!name.empty() && name.find_first_of(" \t") == std::string::npos)
            atoms.emplace_back(name, LAB{n->get_lab_x(), n->get_lab_y()});
    }
    return atoms;
}

}  // namespace locked_region_cases_detail

// The placed atoms of a netlist the compile read, each locked to its rectangle.
inline std::vector<LOCKED_REGION_CASE> locked_region_cases(const CDB_ATOM_NETLIST& placed, LOCKED_REGION_SHAPE shape,
                                                           int labs, int rectangles)
{
    using namespace locked_region_cases_detail;
    const std::vector<std::pair<std::string, LAB>> atoms = placed_atoms(placed);
    if (atoms.empty()) return {};
    const std::vector<LAB> order = labs_by_distance(atoms, labs);
    const std::vector<std::vector<LAB>> parts = shares(order, rectangles);
    std::vector<RECT> rects;
    std::map<LAB, size_t> share_of;
    std::vector<LAB> run;
    for (size_t i = 0; i < parts.size(); ++i) {
        for (const LAB& l : parts[i]) share_of[l] = i;
        run.insert(run.end(), parts[i].begin(), parts[i].end());
        std::vector<LAB> own = parts[i];
        if (i + 1 < parts.size()) own.push_back(parts[i + 1].front());
        rects.push_back(box(shape == LOCKED_REGION_SHAPE::NESTED ? run : own));
    }
    std::vector<LOCKED_REGION_CASE> out;
    for (const auto& [name, lab] : atoms) {
        const auto share = share_of.find(lab);
        if (share == share_of.end()) continue;
        const RECT& r = shape == LOCKED_REGION_SHAPE::OVERLAPPING
                            ? rects[share->second]
                            : *std::find_if(rects.begin(), rects.end(), [&](const RECT& c) { return inside(c, lab); });
        out.push_back({name, r[0], r[1], r[2], r[3]});
    }
    return out;
}

// The chain shapes: rectangles of two LABs along a walk up `rows` LABs of
// the column of (x, y) from it, down the next column in use, up the next,
// ...; `rectangles` of them, those from one column to the next at the turns
// left out unless `turning` (the columns then each a chain of their own).
// The atoms of each LAB of the chain go to the rectangles holding it in
// turn, in the netlist's order.
inline std::vector<LOCKED_REGION_CASE> locked_region_chain(const CDB_ATOM_NETLIST& placed, int rectangles, int rows,
                                                           int x, int y, bool turning)
{
    using namespace locked_region_cases_detail;
    const std::vector<std::pair<std::string, LAB>> atoms = placed_atoms(placed);
    std::set<int> columns;
    for (const auto& atom : atoms)
        if (atom.second.first >= x) columns.insert(atom.second.first);
    std::vector<LAB> walk;
    bool up = true;
    for (int column : columns) {
        for (int i = 0; i < rows; ++i) walk.emplace_back(column, up ? y + i : y + rows - 1 - i);
        up = !up;
    }
    std::vector<RECT> rects;
    for (size_t i = 1; i < walk.size() && i <= static_cast<size_t>(rectangles); ++i)
        if (turning || walk[i].first == walk[i - 1].first) rects.push_back(box({walk[i - 1], walk[i]}));
    std::map<LAB, size_t> seen;
    std::vector<LOCKED_REGION_CASE> out;
    for (const auto& [name, lab] : atoms) {
        std::vector<const RECT*> holding;
        for (const RECT& r : rects)
            if (inside(r, lab)) holding.push_back(&r);
        if (holding.empty()) continue;
        const RECT& r = *holding[seen[lab]++ % holding.size()];
        out.push_back({name, r[0], r[1], r[2], r[3]});
    }
    return out;
}

// Their settings lines: locked_region=ATOM X1 Y1 X2 Y2.
inline std::string locked_region_lines(const std::vector<LOCKED_REGION_CASE>& cases)
{
    std::string out;
    for (const LOCKED_REGION_CASE& c : cases)
        out += "locked_region=" + c.atom + " " + std::to_string(c.x1) + " " + std::to_string(c.y1) + " " +
               std::to_string(c.x2) + " " + std::to_string(c.y2) + "\n";
    return out;
}
