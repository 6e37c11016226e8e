/*
 * Builds the texts of the two lock warnings. Each has a first sentence whose count and wording
 * depend on whether one atom or several are involved, then a fixed piece of advice, then one line
 * per group or region written by append_line. Names pass through quoted so each one sits in single
 * quotes, and append_line breaks lines only between names.
 */
#include "host_lock_warnings.h"

namespace morv_host {

namespace {

// Wrap width in characters. A line goes past it only when it holds a single name too long to share
// a line.
constexpr size_t k_width = 100;

// One line of items after its head, wrapped onto lines of four spaces: a
// name is never cut, so two long names cut alike cannot read as one.
void append_line(std::string& text, const std::string& head, const std::vector<std::string>& items)
{
    std::string line = "  " + head;
    bool holds_one = false;
    for (size_t k = 0; k < items.size(); ++k) {
        const std::string item = items[k] + (k + 1 < items.size() ? "," : "");
        // holds_one keeps at least one item on each line, so a name longer than the width stands
        // alone rather than leaving an empty line behind.
        if (line.size() + 1 + item.size() > k_width && holds_one) {
            text.append("\n").append(line);
            // These three spaces, plus the separating space appended below, make the four-space
            // indent of continuation lines.
            line = "   ";
        }
        line.append(" ").append(item);
        holds_one = true;
    }
    // Each line, the first one included, is preceded by a newline, so the list starts below the
    // sentence it follows.
    text.append("\n").append(line);
}

std::vector<std::string> quoted(const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& name : names) out.push_back('\'' + name + '\'');
    return out;
}

std::string rectangle_text(const std::array<int, 4>& r)
{
    // Appended piece by piece: GCC 12 at -O3 takes a chain of `+` starting
    // from a literal for overlapping copies and fails the build.
    std::string text = "(";
    text.append(std::to_string(r[0])).append(", ").append(std::to_string(r[1])).append(") - (");
    text.append(std::to_string(r[2])).append(", ").append(std::to_string(r[3])).append(")");
    return text;
}

}  // namespace

std::string lock_given_up_text(const std::vector<LOCK_GROUP>& groups)
{
    size_t atoms = 0;
    for (const LOCK_GROUP& group : groups) atoms += group.names.size();
    // The count is of names across all groups, so two groups of one name each read as "2 atoms".
    const bool one = atoms == 1;
    std::string text = one ? "the lock of 1 atom was given up: physical synthesis moved its logic into atoms that "
                             "carry neither its region nor one inside it, or removed it."
                           : "the locks of " + std::to_string(atoms) +
                                 " atoms were given up: physical synthesis moved their logic into atoms that carry "
                                 "neither their regions nor one inside them, or removed it.";
    text += " To keep a lock, keep its atom (`dont_touch=<atom>` leaves it as it is, where its region says; "
            "`must_keep=<atom>` keeps it, locked, under its name), or leave out the algorithm that moved its logic "
            "(`--test-string`, or the switch that enables it). By where the lock went:";
    for (const LOCK_GROUP& group : groups) append_line(text, group.where + ":", quoted(group.names));
    return text;
}

std::string lock_released_text(const std::vector<LEFT_REGION>& left)
{
    int atoms = 0;
    for (const LEFT_REGION& r : left) atoms += r.atoms;
    const bool one = atoms == 1;
    std::string text = std::to_string(atoms) +
                       (one ? " atom physical synthesis made from locked atoms has no room in the locked region it "
                              "took over, and is placed outside it."
                            : " atoms physical synthesis made from locked atoms have no room in the locked regions "
                              "they took over, and are placed outside them.");
    text += one ? " A larger region holds it; `dont_touch=<atom>` on the atoms it was made from, or leaving out the "
                  "algorithm that made it, makes none. By step and region, with the locked atoms it was made from:"
                : " A larger region holds them; `dont_touch=<atom>` on the atoms they were made from, or leaving out "
                  "the algorithm that made them, makes none. By step and region, with the locked atoms they were made "
                  "from:";
    for (const LEFT_REGION& r : left) {
        // A comma closes the head only when user names follow it; with none, append_line writes
        // the head alone.
        const std::string count = std::to_string(r.atoms) + (r.atoms == 1 ? " atom" : " atoms");
        append_line(text, r.step + ", " + rectangle_text(r.rect) + ": " + count + (r.users.empty() ? "" : ","),
                    quoted(r.users));
    }
    return text;
}

}  // namespace morv_host
