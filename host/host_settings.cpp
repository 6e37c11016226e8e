#include "host_settings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "bpm/bpm_boundary_port_manager.h"
#include "cdb/cdb_atom_netlist.h"
#include "cdb/cdb_native_checks.h"
#include "cdb/cdb_native_terms.h"
#include "cfg/cfg.h"
#include "cfg/cfg_file.h"
#include "cfg/cfg_known_keys.h"
#include "dev/dev_device.h"
#include "hdb/hdb_instance_name.h"
#include "hdb/hdb_options.h"
#include "msg/msg.h"
#include "host_env.h"
#include "host_grid.h"
#include "host_options.h"
#include "host_setting_names.h"
#include "morv/core/morv_setting_ids.h"
#include "tdc/tdc_accessories.h"

namespace morv_host {

namespace {

bool is_assignment_key(const std::string& k)
{
    return k == "dont_touch" || k == "must_keep" || k == "back_annotated" || k == "locked_region" ||
           k == "kardel_region" || k == "partition" || k == "floating_region" || k == "partition_name" ||
           k == "boundary_port" || k == "instance_option";
}

enum class SETTING_KIND
{
    BOOL,
    INT,
    EFFORT,
    TEXT
};

// The kind of a project setting's value, as the component reads it; nothing
// for an id that nothing reads. A setting id added without a kind here fails
// the build (every id must have its case).
std::optional<SETTING_KIND> setting_kind(int id)
{
    switch (static_cast<MORV_SETTING_ID>(id)) {
    case MORV_SETTING_MIGRATION_TARGET_DEVICE:
    case MORV_SETTING_TEST_STRING:
    case MORV_SETTING_READ_LOG: return SETTING_KIND::TEXT;
    case MORV_SETTING_PLACER_SEED:
    case MORV_SETTING_PIPELINING:
    case MORV_SETTING_PIPELINE_REGISTERS: return SETTING_KIND::INT;
    case MORV_SETTING_COMB_LOGIC_FOR_FITTING:
    case MORV_SETTING_COMB_LOGIC:
    case MORV_SETTING_REGISTER_DUPLICATION:
    case MORV_SETTING_LOGIC_TO_MEMORY:
    case MORV_SETTING_REGISTER_RETIMING:
    case MORV_SETTING_ASYNC_PIPELINING:
    case MORV_SETTING_PIPELINING_NO_DST_CHECK:
    case MORV_SETTING_RETIMING_NO_DEMUX: return SETTING_KIND::BOOL;
    case MORV_SETTING_EFFORT: return SETTING_KIND::EFFORT;
    }
    return std::nullopt;
}

// The setting id `text` names; what is wrong with it names `where`.
int setting_id(const std::string& text, const std::string& where)
{
    int64_t id = 0;
    if (!parse_int_strict(text, 0, 1000000, id) || !setting_kind(static_cast<int>(id)))
        throw HOST_INPUT_ERROR(where + ": no project setting has the id '" + msg_cut_word(text) + "'");
    return static_cast<int>(id);
}

// The readers of project settings take a value that is not of the setting's
// kind for an absent setting, so such a value is refused here.
void check_setting_value(int id, const std::string& value, const std::string& where)
{
    const std::string setting = where + ": setting " + std::to_string(id);
    switch (*setting_kind(id)) {
    case SETTING_KIND::BOOL:
        if (!cfg_parse_switch(value))
            throw HOST_INPUT_ERROR(setting + " takes on or off, found '" + msg_cut_word(value) + "'");
        break;
    case SETTING_KIND::INT:
        if (!cfg_parse_int(value))
            throw HOST_INPUT_ERROR(setting + " takes a whole number, found '" + msg_cut_word(value) + "'");
        break;
    case SETTING_KIND::EFFORT: {
        const std::optional<int> v = cfg_parse_int(value);
        if (v && (*v == MORV_EFFORT_FAST || *v == MORV_EFFORT_NORMAL || *v == MORV_EFFORT_EXTRA)) break;
        throw HOST_INPUT_ERROR(setting + " takes " + std::to_string(MORV_EFFORT_FAST) + " (fast), " +
                               std::to_string(MORV_EFFORT_NORMAL) + " (normal) or " +
                               std::to_string(MORV_EFFORT_EXTRA) + " (extra), found '" + msg_cut_word(value) + "'");
    }
    case SETTING_KIND::TEXT: break;
    }
}

// A switch nothing reads is a misspelling that would change nothing; a
// value its reader cannot take would silently read as the default.
void check_switch(const std::string& key, const std::string& value, const std::string& where)
{
    const CFG_KNOWN_KEY* known = cfg_find_known_key(key);
    if (known == nullptr)
        throw HOST_INPUT_ERROR(where + ": unknown switch '" + msg_cut_word(key) + "' (is it misspelt?)");
    const std::string fault = cfg_check_value(*known, value);
    if (!fault.empty()) throw HOST_INPUT_ERROR(where + ": switch '" + msg_cut_word(key) + "' " + fault);
}

}  // namespace

void HOST_SETTINGS::load_file(const std::string& path)
{
    // Only spaces and tabs are blanks in the host's file.
    std::string error;
    const bool opened = cfg_read_settings_file(
        path,
        [this](const CFG_FILE_LINE& line) {
            if (!line.has_equals)
                throw HOST_INPUT_ERROR(line.where + ": expected KEY=VALUE, found '" + msg_cut_word(line.text) + "'");
            add(line.key, line.value, line.where);
        },
        " \t", &error);
    if (!opened) throw HOST_INPUT_ERROR(path + ": cannot read the settings file: " + error);
}

void HOST_SETTINGS::add(const std::string& key, const std::string& value, const std::string& where)
{
    if (key.empty()) throw HOST_INPUT_ERROR(where + ": empty key");
    const int named_id = host_setting_id_of_name(key);
    if (named_id >= 0 || key.find_first_not_of("0123456789") == std::string::npos) {
        const int id = named_id >= 0 ? named_id : setting_id(key, where);
        check_setting_value(id, value, where);
        m_options.push_back({id, value, where});
    } else if (is_assignment_key(key)) {
        m_assignments.push_back({key, value, where});
    } else {
        check_switch(key, value, where);
        m_switches.push_back({key, value, where});
    }
}

bool HOST_SETTINGS::has_option(int id) const
{
    return option_value(id) != nullptr;
}

const std::string* HOST_SETTINGS::option_value(int id) const
{
    const std::string* value = nullptr;
    for (const OPTION& o : m_options)
        if (o.id == id) value = &o.value;
    return value;
}

const std::string* HOST_SETTINGS::option_origin(int id) const
{
    const std::string* where = nullptr;
    for (const OPTION& o : m_options)
        if (o.id == id) where = &o.where;
    return where;
}

void HOST_SETTINGS::apply_options_and_switches(HDB_OPTION_SET& options) const
{
    for (const OPTION& o : m_options) options.set_string(o.id, o.value);
    for (const LINE& l : m_switches) cfg_set_value(l.key.c_str(), l.value.c_str());
}

void HOST_SETTINGS::check_clock_periods(HOST_ENV& env) const
{
    const std::string prefix = "tdc_clock_period_ps.";
    std::vector<std::string> clocks;
    bool analysed = false;
    for (const LINE& l : m_switches) {
        if (l.key.rfind(prefix, 0) != 0) continue;
        if (!analysed) {
            env.analyse_timing();
            for (const TDC_CLOCK_INFO& c : env.accessories()->get_analysis()->get_clocks()) clocks.push_back(c.m_name);
            analysed = true;
        }
        const std::string name = l.key.substr(prefix.size());
        if (std::find(clocks.begin(), clocks.end(), name) != clocks.end()) continue;
        std::string known;
        for (const std::string& c : clocks) known += (known.empty() ? "" : ", ") + c;
        throw HOST_INPUT_ERROR(l.where + ": the design has no clock '" + msg_cut_word(name) + "' (" +
                               (known.empty() ? "it has no clock" : "its clocks: " + known) + ")");
    }
}

namespace {

// The atom's name in quotes, cut to a readable length. Appended rather than
// added to a literal: GCC 12 at -O3 warns falsely on "'" + std::string.
std::string quoted_atom(const std::string& name)
{
    std::string q(1, '\'');
    q += msg_cut_word(name);
    q += '\'';
    return q;
}

// A line's value: its first word and the words after it.
struct WORDS
{
    WORDS(const std::string& line_key, const std::string& value, const std::string& line_where)
        : key(line_key), where(line_where)
    {
        std::istringstream in(value);
        in >> first;
        if (first.empty()) throw HOST_INPUT_ERROR(where + ": " + key + " needs a value");
        std::string w;
        while (in >> w) rest.push_back(w);
    }
    // The words after the first as count numbers.
    std::vector<int64_t> numbers(size_t count) const
    {
        if (rest.size() != count)
            throw HOST_INPUT_ERROR(where + ": " + key + " takes " + std::to_string(count) +
                                   " number(s) after its first word");
        std::vector<int64_t> out;
        for (const std::string& w : rest) {
            int64_t v = 0;
            if (!parse_int_strict(w, -1, 1000000, v))
                throw HOST_INPUT_ERROR(where + ": '" + msg_cut_word(w) + "' is not a number");
            out.push_back(v);
        }
        return out;
    }
    int first_as_id(const char* what) const
    {
        int64_t id = 0;
        if (!parse_int_strict(first, 0, 1000000, id))
            throw HOST_INPUT_ERROR(where + ": '" + msg_cut_word(first) + "' is not " + what);
        return static_cast<int>(id);
    }
    std::string key, where, first;
    std::vector<std::string> rest;
};

// Atoms by the words settings lines name them with: a word names the atom
// whose own name it is, else the atom one of whose outputs bears it (BLIF
// net names). A native netlist may give a cell the name of a pin, and an
// output the name of another atom or of another atom's output; such a word
// is never taken for one of its atoms by the order of the file.
class NAMED_ATOMS
{
public:
    NAMED_ATOMS(CDB_ATOM_NETLIST& netlist, const HOST_NETLIST_LOCKS& netlist_file) : m_file(netlist_file)
    {
        for (CDB_ATOM_NODE* n : netlist)
            if (n->get_instance_name()) add_distinct(m_words[n->get_instance_name()->get_short_hpath()].own, n);
        // Once every own name is known, an output of an atom that bears its
        // own name takes nothing from it.
        for (CDB_ATOM_NODE* n : netlist)
            for (auto ot = n->begin_oterm(); ot != n->end_oterm(); ++ot) {
                if ((*ot)->get_instance_name() == nullptr) continue;
                ENTRY& e = m_words[(*ot)->get_instance_name()->get_short_hpath()];
                if (e.outputs[0] == nullptr) e.outputs[0] = *ot;
                else if (e.outputs[1] == nullptr && e.outputs[0]->get_my_node() != n) e.outputs[1] = *ot;
                if (e.own[0] != n && e.own[1] != n) add_distinct(e.net, n);
            }
    }

    bool has(const std::string& word) const { return m_words.count(word) != 0; }

    // The atom the line's first word names, null for none. A word that is
    // the own name of two atoms, or names outputs of two atoms and no atom
    // by its own name, is refused; an atom's own name wins over another
    // atom's output of that name, with a warning naming that atom.
    CDB_ATOM_NODE* atom(const WORDS& w) const
    {
        const auto it = m_words.find(w.first);
        if (it == m_words.end()) return nullptr;
        const ENTRY& e = it->second;
        if (e.own[1] != nullptr) refuse(w, e.own, "the name of two atoms");
        if (e.own[0] == nullptr && e.net[1] != nullptr) refuse(w, e.net, "the name of outputs of two atoms");
        if (e.own[0] != nullptr && e.net[0] != nullptr) warn_own_name_wins(w, e.own[0], e.net[0]);
        return e.own[0] != nullptr ? e.own[0] : e.net[0];
    }

    // The output the line's first word names, else the first output of the
    // atom it names; null for none.
    CDB_ATOM_OTERM* output(const WORDS& w) const
    {
        const auto it = m_words.find(w.first);
        if (it == m_words.end()) return nullptr;
        const std::array<CDB_ATOM_OTERM*, 2>& o = it->second.outputs;
        if (o[1] != nullptr) refuse(w, {o[0]->get_my_node(), o[1]->get_my_node()}, "the name of outputs of two atoms");
        if (o[0] != nullptr) return o[0];
        CDB_ATOM_NODE* n = atom(w);
        return n != nullptr && n->begin_oterm() != n->end_oterm() ? *n->begin_oterm() : nullptr;
    }

private:
    struct ENTRY
    {
        std::array<CDB_ATOM_NODE*, 2> own{};       // atoms whose own name the word is
        std::array<CDB_ATOM_NODE*, 2> net{};       // other atoms with an output of that name
        std::array<CDB_ATOM_OTERM*, 2> outputs{};  // the first such outputs of two atoms
    };
    static void add_distinct(std::array<CDB_ATOM_NODE*, 2>& atoms, CDB_ATOM_NODE* n)
    {
        if (atoms[0] == nullptr) atoms[0] = n;
        else if (atoms[1] == nullptr && atoms[0] != n) atoms[1] = n;
    }

    // The atom a word names where it names one atom alone, else null.
    const CDB_ATOM_NODE* alone(const std::string& word) const
    {
        const auto it = m_words.find(word);
        if (it == m_words.end() || it->second.own[1] != nullptr) return nullptr;
        const ENTRY& e = it->second;
        return e.own[0] != nullptr ? e.own[0] : e.net[1] == nullptr ? e.net[0] : nullptr;
    }
    // A word that names the atom and no other, its own name first; empty
    // where none does.
    std::string word_of(const CDB_ATOM_NODE* n) const
    {
        if (n->get_instance_name() && alone(n->get_instance_name()->get_short_hpath()) == n)
            return n->get_instance_name()->get_short_hpath();
        for (auto ot = n->begin_oterm(); ot != n->end_oterm(); ++ot)
            if ((*ot)->get_instance_name() && alone((*ot)->get_instance_name()->get_short_hpath()) == n)
                return (*ot)->get_instance_name()->get_short_hpath();
        return {};
    }
    // "atom ID 'name' (a KIND) on FILE:LINE", the line where it is known.
    std::string atom_text(const CDB_ATOM_NODE* n) const
    {
        std::string text = cdb_native_atom_text(n);
        for (const auto& [id, line] : m_file.node_lines)
            if (id == n->get_id()) return text + " on " + m_file.file + ":" + std::to_string(line);
        return text;
    }
    // How to name each of two atoms with a word of its own.
    std::string advice(const std::array<CDB_ATOM_NODE*, 2>& atoms) const
    {
        std::string text, lacking;
        for (const CDB_ATOM_NODE* n : atoms) {
            const std::string word = word_of(n);
            const std::string which = "atom " + std::to_string(n->get_id());
            if (word.empty()) lacking += (lacking.empty() ? "" : " and ") + which;
            else text += (text.empty() ? "" : ", ") + quoted_atom(word) + " names " + which + " alone";
        }
        if (lacking.empty()) return text;
        return (text.empty() ? "" : text + "; ") + "give " + lacking + " a name no other atom bears in the netlist";
    }
    [[noreturn]] void refuse(const WORDS& w, const std::array<CDB_ATOM_NODE*, 2>& atoms, const char* what) const
    {
        throw HOST_INPUT_ERROR(w.where + ": " + w.key + " " + quoted_atom(w.first) + " is " + what + ", " +
                               atom_text(atoms[0]) + " and " + atom_text(atoms[1]) + ": " + advice(atoms));
    }
    void warn_own_name_wins(const WORDS& w, const CDB_ATOM_NODE* own, const CDB_ATOM_NODE* net) const
    {
        const std::string word = word_of(net);
        MSG_W warning;
        warning.fill_args("%1!s!/WHOST_SETTING_NAMES_OWN_ATOM",
                          w.where + ": " + w.key + " " + quoted_atom(w.first) + " names " + atom_text(own) +
                              ", whose own name it is, not " + atom_text(net) + ", an output of which bears it: " +
                              (word.empty() ? "give that atom a name no other atom bears in the netlist"
                                            : "name that atom " + quoted_atom(word)));
        warning.set_always_shown(true);
        warning.post();
    }

    const HOST_NETLIST_LOCKS& m_file;
    // Keyed by the names themselves, which the netlist keeps while the
    // lines are applied: copies would take as much again for a design
    // whose every atom a line names.
    std::unordered_map<std::string_view, ENTRY> m_words;
};

void apply_atom_assignment(const WORDS& w, CDB_ATOM_NODE* node)
{
    CDB_ATOM_ASSIGNMENTS a = node->get_assignments();
    if (w.key == "dont_touch") {
        w.numbers(0);
        a.dont_touch = true;
    } else if (w.key == "must_keep") {
        w.numbers(0);
        a.must_keep = true;
    } else if (w.key == "back_annotated") {
        w.numbers(0);
        a.back_annotated = true;
    } else if (w.key == "kardel_region") {
        a.kardel_region = static_cast<int>(w.numbers(1)[0]);
    } else if (w.key == "partition") {
        a.partition_id = static_cast<int>(w.numbers(1)[0]);
    } else if (w.key == "locked_region") {
        const std::vector<int64_t> n = w.numbers(4);
        a.locked_x1 = static_cast<int>(n[0]);
        a.locked_y1 = static_cast<int>(n[1]);
        a.locked_x2 = static_cast<int>(n[2]);
        a.locked_y2 = static_cast<int>(n[3]);
        const std::string wrong = cdb_check_locked_corners(a, quoted_atom(w.first));
        if (!wrong.empty()) throw HOST_INPUT_ERROR(w.where + ": " + wrong);
    }
    node->set_assignments(a);
}

// The port is bound and assigned to the named output, or to the named
// atom's first output.
void apply_boundary_port(const WORDS& w, const NAMED_ATOMS& named, BPM_BOUNDARY_PORT_MANAGER& bpm)
{
    if (w.rest.size() != 1) throw HOST_INPUT_ERROR(w.where + ": boundary_port takes an output and a port name");
    CDB_ATOM_OTERM* oterm = named.output(w);
    if (oterm == nullptr) throw HOST_INPUT_ERROR(w.where + ": no output named '" + msg_cut_word(w.first) + "'");
    const int port = bpm.create_port(w.rest[0]);
    if (port < 0 || !bpm.bind_port_id(oterm, port) || !bpm.assign_port_id(oterm, port))
        throw HOST_INPUT_ERROR(w.where + ": cannot make the boundary port '" + msg_cut_word(w.rest[0]) + "'");
}

// Options of an instance are kept under its name, which must be an atom's or
// an output's.
void apply_instance_option(const WORDS& w, const NAMED_ATOMS& named, HDB_ACTION_PT_INSTANCE& ap)
{
    if (w.rest.size() != 2)
        throw HOST_INPUT_ERROR(w.where + ": instance_option takes an instance, a setting id and a value");
    if (!named.has(w.first))
        throw HOST_INPUT_ERROR(w.where + ": no atom or output named '" + msg_cut_word(w.first) + "'");
    const int id = setting_id(w.rest[0], w.where);
    check_setting_value(id, w.rest[1], w.where);
    ap.edit_instance_options(w.first).set_string(id, w.rest[1]);
}

// The first locked_region line of each atom, or the netlist's own lock of
// it: a second line with another rectangle would leave one of the two
// unkept, whichever won. Each atom's entry points at its line rather than
// copying its words: a design locked atom by atom has an entry per atom,
// and copies of the lines would take as much again as the settings.
class FIRST_LOCKS
{
public:
    explicit FIRST_LOCKS(size_t lines) { m_first.reserve(lines); }
    // The netlist's locks come first, each named by its asgn line.
    void take_netlists(HOST_ENV& env, const HOST_NETLIST_LOCKS& locks)
    {
        m_netlist_file = &locks.file;
        for (const auto& [id, line] : locks.lines) {
            CDB_ATOM_NODE* node = env.get_node(static_cast<int>(id));
            if (node == nullptr || node->get_assignments().locked_x1 < 0) continue;
            const CDB_ATOM_ASSIGNMENTS& a = node->get_assignments();
            // The last asgn line of an atom is the one its lock comes from.
            const std::string where = locks.file + ":" + std::to_string(line);
            m_first[node] = FIRST{{a.locked_x1, a.locked_y1, a.locked_x2, a.locked_y2}, nullptr, nullptr, line};
            env.note_locked_region_origin(a.locked_x1, a.locked_y1, a.locked_x2, a.locked_y2, where);
            if (const HDB_INSTANCE_NAME* name = node->get_instance_name())
                env.note_lock_word(*node, name->get_short_hpath(), where);
        }
    }
    // Throws when the atom was locked to another rectangle before; false
    // when to the same one (which is one lock). The value and where of the
    // line outlive this.
    bool is_new(const WORDS& w, const std::string& value, const std::string& where, const CDB_ATOM_NODE* node)
    {
        const std::vector<int64_t> n = w.numbers(4);
        // numbers() took them from -1 to a million.
        const RECT rect{static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]), static_cast<int>(n[3])};
        const auto [at, added] = m_first.try_emplace(node, FIRST{rect, &value, &where, 0});
        if (added) return true;
        const FIRST& f = at->second;
        if (f.rect == rect) return false;
        std::string name, first_where;
        if (f.value != nullptr) {
            std::istringstream(*f.value) >> name;
            first_where = *f.where;
        } else {
            const HDB_INSTANCE_NAME* own = node->get_instance_name();
            name = own != nullptr ? own->get_short_hpath() : "atom " + std::to_string(node->get_id());
            first_where = *m_netlist_file + ":" + std::to_string(f.netlist_line);
        }
        std::string same = f.value == nullptr ? "the netlist's lock of " : "";
        same += quoted_atom(name);
        if (name != w.first) same += ", the same atom";
        throw HOST_INPUT_ERROR(w.where + ": locked_region of " + quoted_atom(w.first) +
                               " is given again with another rectangle, " + rect_text(rect) + " after " +
                               rect_text(f.rect) + " on " + first_where + " (" + same +
                               "): an atom is locked to one rectangle");
    }

private:
    using RECT = std::array<int, 4>;
    struct FIRST
    {
        RECT rect;
        // The settings line's value and where it is; null for the
        // netlist's lock, which its asgn line names.
        const std::string* value;
        const std::string* where;
        int netlist_line;
    };
    static std::string rect_text(const RECT& r)
    {
        char text[128];
        std::snprintf(text, sizeof text, "(%d, %d) - (%d, %d)", r[0], r[1], r[2], r[3]);
        return text;
    }
    const std::string* m_netlist_file = nullptr;
    std::unordered_map<const CDB_ATOM_NODE*, FIRST> m_first;
};

}  // namespace

bool HOST_SETTINGS::needs_boundary_port_manager() const
{
    for (const LINE& l : m_assignments)
        if (l.key == "partition" || l.key == "boundary_port" || l.key == "partition_name") return true;
    return false;
}

// Room for the word of every locked_region line at once: noted one by one,
// the words of a design locked atom by atom would take up to twice their
// room while it grows.
void HOST_SETTINGS::reserve_lock_words(HOST_ENV& env) const
{
    size_t words = 0, characters = 0;
    for (const LINE& l : m_assignments) {
        if (l.key != "locked_region") continue;
        ++words;
        std::istringstream in(l.value);
        std::string first;
        in >> first;
        characters += first.size();
    }
    env.reserve_lock_words(words, characters);
}

void HOST_SETTINGS::apply_assignments(HOST_ENV& env, const HOST_NETLIST_LOCKS& netlist_locks)
{
    FIRST_LOCKS first_locks(netlist_locks.lines.size() + m_assignments.size());
    first_locks.take_netlists(env, netlist_locks);
    for (const auto& [id, line] : netlist_locks.dont_touch_lines)
        env.note_dont_touch_origin(id, netlist_locks.file + ":" + std::to_string(line));
    for (const auto& [id, line] : netlist_locks.must_keep_lines)
        env.note_must_keep_origin(id, netlist_locks.file + ":" + std::to_string(line));
    if (m_assignments.empty()) return;
    reserve_lock_words(env);
    const NAMED_ATOMS named(*env.design().netlist(), netlist_locks);
    BPM_BOUNDARY_PORT_MANAGER* bpm = env.get_boundary_port_manager();
    for (const LINE& l : m_assignments) {
        const WORDS w(l.key, l.value, l.where);
        if (l.key == "floating_region") {
            env.set_floating_region_lab_count(w.first_as_id("a region id"), static_cast<int>(w.numbers(1)[0]));
        } else if (l.key == "partition_name") {
            if (w.rest.empty()) throw HOST_INPUT_ERROR(l.where + ": partition_name takes a partition id and a name");
            const int partition = w.first_as_id("a partition id");
            // The name is the rest of the line, blanks inside it kept.
            const size_t after_id = l.value.find(w.first) + w.first.size();
            if (bpm) bpm->set_partition_name(partition, l.value.substr(l.value.find_first_not_of(" \t", after_id)));
        } else if (l.key == "boundary_port") {
            if (bpm) apply_boundary_port(w, named, *bpm);
        } else if (l.key == "instance_option") {
            apply_instance_option(w, named, env.design().action_point());
        } else {
            CDB_ATOM_NODE* atom = named.atom(w);
            if (atom == nullptr) throw HOST_INPUT_ERROR(l.where + ": no atom named '" + msg_cut_word(w.first) + "'");
            if (l.key == "locked_region" && !first_locks.is_new(w, l.value, l.where, atom)) {
                env.note_lock_word(*atom, w.first, l.where);
                continue;
            }
            apply_atom_assignment(w, atom);
            if (l.key == "dont_touch") env.note_dont_touch_origin(atom->get_id(), l.where);
            if (l.key == "must_keep") env.note_must_keep_origin(atom->get_id(), l.where);
            if (l.key == "locked_region") {
                const std::string wrong =
                    host_check_region_on_device(*atom, quoted_atom(w.first), *env.design().device());
                if (!wrong.empty()) throw HOST_INPUT_ERROR(l.where + ": " + wrong);
                const CDB_ATOM_ASSIGNMENTS& a = atom->get_assignments();
                env.note_locked_region_origin(a.locked_x1, a.locked_y1, a.locked_x2, a.locked_y2, l.where);
                env.note_lock_word(*atom, w.first, l.where);
            }
            if (l.key == "partition" && bpm) bpm->add_partition(atom->get_assignments().partition_id);
        }
    }
    std::vector<LINE>().swap(m_assignments);
}

}  // namespace morv_host
