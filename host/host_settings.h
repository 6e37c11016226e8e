#pragma once
// Project settings for a compile, from a settings file and --set options:
//   <number>=<value>            project setting by id (the ids of morv/core/morv_setting_ids.h)
//   <name>=<value>              the same by its name (host_setting_names.h)
//   dont_touch=<atom>           per-atom assignments; <atom> is an atom's own
//   must_keep=<atom>            name, else the name of one of its outputs
//   back_annotated=<atom>
//   locked_region=<atom> X1 Y1 X2 Y2
//   kardel_region=<atom> ID
//   partition=<atom> ID         incremental partition of the atom
//   partition_name=ID NAME      a partition's name (the rest of the line)
//   boundary_port=<output> PORT the output (or an atom's first output) is
//                               the boundary port PORT, bound and assigned
//   instance_option=<instance> ID VALUE
//                               per-instance setting of an atom or output name
//   floating_region=ID LABS     LABs of a floating region
//   <anything else>=<value>     developer switch (fsyn_* and the like)
// Blank lines and lines starting with '#' are ignored. A setting id nothing
// reads, a switch no reader knows (cfg/cfg_known_keys.h) and a value that is
// not of its setting's or switch's kind are errors naming the line.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class HDB_OPTION_SET;

namespace morv_host {

class HOST_ENV;

// Bad input: the text names the file and line (or the option) and the fault.
class HOST_INPUT_ERROR : public std::runtime_error
{
public:
    explicit HOST_INPUT_ERROR(const std::string& text) : std::runtime_error(text) {}
};

// The locks a netlist in the native text form gave its atoms: the file and
// the atoms with an asgn region, each with the number of that line, in the
// order they were read. Settings lines are held to them as to lines before
// them. The atoms whose asgn line keeps them as they are (dont_touch) or in
// place (must_keep) the same way, to name the line where one cannot be kept; and every atom's
// node line, to name the atoms a settings word could mean.
struct HOST_NETLIST_LOCKS
{
    std::string file;
    std::vector<std::pair<uint32_t, int>> lines;
    std::vector<std::pair<uint32_t, int>> dont_touch_lines;
    std::vector<std::pair<uint32_t, int>> must_keep_lines;
    std::vector<std::pair<uint32_t, int>> node_lines;
};

class HOST_SETTINGS
{
public:
    // Throws HOST_INPUT_ERROR "<path>:<line>: ..." or "<path>: cannot read".
    void load_file(const std::string& path);
    // One KEY=VALUE; where names its origin in messages. Throws
    // HOST_INPUT_ERROR "<where>: ..." for an unknown key or a bad value.
    void add(const std::string& key, const std::string& value, const std::string& where);

    // Project settings go to the options, switches to the configuration service.
    void apply_options_and_switches(HDB_OPTION_SET& options) const;
    // Per-atom assignments need the netlist: applied once it is read. A
    // locked_region line with another rectangle than the netlist's own lock
    // of the atom is refused naming both lines. The lines are applied once
    // and let go: from then on the atoms and the environment hold what they
    // say, and a design locked atom by atom would otherwise keep its whole
    // settings file through the compile.
    void apply_assignments(HOST_ENV& env, const HOST_NETLIST_LOCKS& netlist_locks = {});
    // Partitions or ports given: the compile needs a boundary-port manager,
    // installed before the environment is made.
    bool needs_boundary_port_manager() const;

    bool has_option(int id) const;
    // A period given to a clock the design does not have would constrain
    // nothing: HOST_INPUT_ERROR naming the setting and the design's clocks.
    void check_clock_periods(HOST_ENV& env) const;
    // The value given last for a project setting, and where it was given
    // ("FILE:LINE", "--set NAME", "--optimize"); nullptr when none was.
    const std::string* option_value(int id) const;
    const std::string* option_origin(int id) const;

private:
    struct LINE
    {
        std::string key, value, where;
    };
    void reserve_lock_words(HOST_ENV& env) const;

    struct OPTION
    {
        int id;
        std::string value, where;
    };
    std::vector<OPTION> m_options;
    std::vector<LINE> m_switches;
    std::vector<LINE> m_assignments;
};

}  // namespace morv_host
