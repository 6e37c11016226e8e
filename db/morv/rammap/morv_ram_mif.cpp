/*
 * Names, numbers and writes the memory-initialisation files of mapped RAMs. Names take the form
 * "db/<project>.<N>.rmp.mif", where N comes from a process-wide counter that is raised to a floor
 * past every such file in the db folder and every RAM of the netlist. Each word's bits come from
 * per-bit columns and are printed as an unsigned decimal, using long division over 32-bit limbs.
 * Text goes out either through a ".partial" file that is renamed into place, or to
 * fio_hold_new_file after a folder check.
 */
#include "morv/rammap/morv_ram_mif.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cdb/cdb_atom_netlist.h"
#include "cmp/cmp_facade.h"
#include "fio/fio.h"
#include "hdb/hdb_action_pt_instance.h"

#include "morv/core/morv_api.h"
#include "morv/core/morv_assert.h"
#include "morv/core/morv_env.h"
#include "morv/core/morv_msgs.h"
#include "morv/rammap/morv_ram_map_util.h"

namespace {

// Only morv_next_mif_file_name advances it, and it outlives each utility, so a later utility
// continues past numbers an earlier one handed out.
long long s_ram_counter = 0;

// Source-file kind of a memory-initialisation file registered with the host.
constexpr int k_mif_source_file_kind = 12;

// Little-endian 32-bit limbs of the word at an address.
std::vector<uint32_t> word_limbs(const std::vector<MORV_RAM_COLUMN>& columns, int address)
{
    // Column k is bit k of the word: with 40 columns there are 2 limbs, and bit 35 lands in
    // limbs[1] bit 3. Trailing zero limbs are dropped, so an all-zero word gives an empty vector.
    std::vector<uint32_t> limbs((columns.size() + 31) / 32, 0u);
    for (size_t k = 0; k < columns.size(); ++k)
        if (columns[k][static_cast<size_t>(address)]) limbs[k / 32] |= uint32_t{1} << (k % 32);
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    return limbs;
}

// Divides the limbs by `divisor` in place and answers the remainder.
uint32_t divide(std::vector<uint32_t>& limbs, uint32_t divisor)
{
    uint64_t rest = 0;
    // Works from the most significant limb down; rest stays below divisor, so (rest << 32) | limb
    // fits in 64 bits and each quotient fits in 32.
    for (size_t i = limbs.size(); i-- > 0;) {
        const uint64_t value = (rest << 32) | limbs[i];
        limbs[i] = static_cast<uint32_t>(value / divisor);
        rest = value % divisor;
    }
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    return static_cast<uint32_t>(rest);
}

// N of "<project>.<N>.rmp.mif..."; -1 for another name. Any number of
// digits is read, so that no file, however long its number, is passed
// over: one of MORV_MIF_NUMBER_END or more answers that.
long long leaf_number(const std::string& project, const std::string& leaf)
{
    constexpr std::string_view k_suffix = ".rmp.mif";
    const size_t first = project.size() + 1;
    // The leaf must begin with the project name and a dot and have something after it: for project
    // "top", "top.7.rmp.mif" gives 7, while "top.rmp.mif" has no digits and gives -1.
    if (leaf.size() <= first || leaf.compare(0, project.size(), project) != 0 || leaf[project.size()] != '.') return -1;
    size_t end = first;
    long long number = 0;
    // The number stops at MORV_MIF_NUMBER_END, so a very long digit string cannot overflow long
    // long.
    for (; end < leaf.size() && leaf[end] >= '0' && leaf[end] <= '9'; ++end)
        number = number >= MORV_MIF_NUMBER_END / 10 ? MORV_MIF_NUMBER_END
                                                    : std::min(number * 10 + (leaf[end] - '0'), MORV_MIF_NUMBER_END);
    // The suffix is matched only as a prefix of the rest, so "top.7.rmp.mif.partial" also counts
    // as 7.
    if (end == first || leaf.compare(end, k_suffix.size(), k_suffix) != 0) return -1;
    return number;
}

// The width must equal the number of columns and every column must hold depth bits; each address
// becomes one line such as "    0  :  5;" for bits 1,0,1.
std::string mif_text(int width, int depth, const std::vector<MORV_RAM_COLUMN>& columns)
{
    MORV_ASSERT(static_cast<size_t>(width) == columns.size());
    for (const MORV_RAM_COLUMN& column : columns) MORV_ASSERT(column.size() == static_cast<size_t>(depth));
    std::string text("-- [PROTO] RAM Mapping Generated Memory Initialization File\nWIDTH=");
    text.append(std::to_string(width)).append(";\nDEPTH=").append(std::to_string(depth));
    text.append(";\n\nADDRESS_RADIX=UNS;\nDATA_RADIX=UNS;\n\nCONTENT BEGIN\n");
    for (int a = 0; a < depth; ++a)
        text.append("    ").append(std::to_string(a)).append("  :  ").append(morv_mif_word(columns, a)).append(";\n");
    return text.append("END;\n");
}

}  // namespace

long long morv_ram_counter()
{
    return s_ram_counter;
}

std::string morv_next_mif_file_name(const std::string& project, long long floor)
{
    // The floor raises the counter: a counter of 3 with floor 7 gives N=7 and leaves 8. At
    // MORV_MIF_NUMBER_END the counter is left unchanged, so every later call is refused too.
    const long long number = std::max(s_ram_counter, floor);
    if (number >= MORV_MIF_NUMBER_END) return std::string();
    s_ram_counter = number + 1;
    std::string name("db/");
    name.append(project).append(".").append(std::to_string(number)).append(".rmp.mif");
    return name;
}

long long morv_mif_file_number(const std::string& project, const std::string& name)
{
    // Normalising lets "./db/x" and "db/./x" count; absolute paths or other folders give -1.
    const std::filesystem::path path = std::filesystem::path(name).lexically_normal();
    return path.parent_path() == "db" ? leaf_number(project, path.filename().string()) : -1;
}

long long morv_first_free_mif_number(const std::string& project, const CDB_ATOM_NETLIST& netlist)
{
    long long last = -1;
    std::error_code ec;
    // A missing or unreadable folder only ends the scan through ec; nothing is thrown.
    for (std::filesystem::directory_iterator it("db", ec), end; !ec && it != end; it.increment(ec))
        last = std::max(last, leaf_number(project, it->path().filename().string()));
    for (const CDB_ATOM_NODE* node : netlist)
        if (node->is_ram())
            last = std::max(last,
                            morv_mif_file_number(
                                project, static_cast<const CDB_ATOM_RAM*>(node)->get_reconfig_info().m_mif_file_name));
    // With no files and no numbered RAMs, last stays -1 and the answer is 0.
    return std::min(last + 1, MORV_MIF_NUMBER_END);
}

std::string morv_mif_word(const std::vector<MORV_RAM_COLUMN>& columns, int address)
{
    // An all-zero word prints as "0".
    std::vector<uint32_t> limbs = word_limbs(columns, address);
    if (limbs.empty()) return "0";
    // Nine decimal digits at a time, least significant group first.
    std::vector<uint32_t> groups;
    while (!limbs.empty()) groups.push_back(divide(limbs, 1000000000u));
    // Groups come least significant first, so the top one is printed unpadded and the others
    // padded to nine digits: 1000000005 gives groups 5 and 1, printed "1" then "000000005".
    std::string text = std::to_string(groups.back());
    for (size_t i = groups.size() - 1; i-- > 0;) {
        const std::string group = std::to_string(groups[i]);
        text.append(9 - group.size(), '0').append(group);
    }
    return text;
}

bool morv_write_mif(std::FILE* fp, int width, int depth, const std::vector<MORV_RAM_COLUMN>& columns)
{
    MORV_ASSERT(fp);
    const std::string text = mif_text(width, depth, columns);
    // Success needs the write, the flush and the stream's error flag all to come out clean.
    return std::fputs(text.c_str(), fp) >= 0 && std::fflush(fp) == 0 && !std::ferror(fp);
}

// The target path is replaced only by the final rename; any failure removes the partial file and
// returns false.
bool morv_write_mif_file(const std::string& path, int width, int depth, const std::vector<MORV_RAM_COLUMN>& columns)
{
    std::string partial(path);
    partial.append(".partial");
    std::FILE* fp = std::fopen(partial.c_str(), "w");
    if (fp == nullptr) return false;
    const bool written = morv_write_mif(fp, width, depth, columns);
    // The file is closed even after a failed write, and a failed close also counts as failure.
    const bool closed = std::fclose(fp) == 0;
    if (written && closed && std::rename(partial.c_str(), path.c_str()) == 0) return true;
    std::remove(partial.c_str());
    return false;
}

bool morv_hold_mif_file(const std::string& path, int width, int depth, const std::vector<MORV_RAM_COLUMN>& columns)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const std::string folder = (parent.empty() ? std::filesystem::path(".") : parent).string();
    std::error_code ec;
    // An empty parent means the current folder, which must exist and allow writing and searching
    // before the text is handed over.
    if (!std::filesystem::is_directory(folder, ec) || ::access(folder.c_str(), W_OK | X_OK) != 0) return false;
    fio_hold_new_file(path, mif_text(width, depth, columns));
    return true;
}

bool MORV_RAM_MAP_UTIL::stores_mif_files() const
{
    MORV_ENV* env = m_fsyn_api->get_morv_env();
    const CMP_FACADE* cmp = env != nullptr ? env->get_cmp() : nullptr;
    // Without an environment or compiler facade, files count as stored.
    return cmp == nullptr || cmp->stores_generated_files();
}

// The folder and the netlist are looked at once per mapping utility, for
// its first file: the counter is past both from then on. A cluster refused
// a name stays logic.
std::string MORV_RAM_MAP_UTIL::make_mif_file_name()
{
    const std::string project = m_fsyn_api->get_project_name();
    // Only the first call scans; the numbers left take the counter into account, since an earlier
    // utility may already have passed the floor.
    if (m_first_free_mif_number < 0) {
        m_first_free_mif_number = morv_first_free_mif_number(project, *m_fsyn_api->get_atom_netlist());
        m_mif_numbers_left = MORV_MIF_NUMBER_END - std::max(m_first_free_mif_number, morv_ram_counter());
    }
    ++m_mif_names_asked;
    const std::string name = morv_next_mif_file_name(project, m_first_free_mif_number);
    // A refused name registers no source file; it only counts toward say_mif_numbers_ran_out.
    if (name.empty()) {
        ++m_mif_names_refused;
        return name;
    }
    MORV_ENV* env = m_fsyn_api->get_morv_env();
    MORV_ASSERT(env);
    CMP_FACADE* cmp = env->get_cmp();
    MORV_ASSERT(cmp);
    HDB_ACTION_PT_INSTANCE* action_point = cmp->get_action_point_instance();
    MORV_ASSERT(action_point);
    // Every granted name is registered with the host before it is returned.
    HDB_SOURCE_FILE* source_file = action_point->create_source_file(name, k_mif_source_file_kind);
    MORV_ASSERT_TEXT(source_file != nullptr, "source_file != NULL");
    return name;
}

bool MORV_RAM_MAP_UTIL::say_mif_numbers_ran_out() const
{
    if (m_mif_names_refused == 0) return false;
    // The error gives the names asked for, the numbers left at the first request, the highest
    // allowed number and the refusals.
    morv_send_msg(morv_new_msg(MORV_MSG_EMORV_FSYN_LOGIC_TO_MEMORY_MAPPING_MIF_NUMBERS_RAN_OUT,
                               m_fsyn_api->get_project_name(), m_mif_names_asked, std::to_string(m_mif_numbers_left),
                               std::to_string(MORV_MIF_NUMBER_END - 1), m_mif_names_refused));
    return true;
}
