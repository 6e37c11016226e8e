/*
 * Helpers the command-line tests share for files, child processes and native netlist text. Files
 * are read and written whole in binary mode, so line ends pass unchanged. run_command keeps only a
 * shell command's standard output and its exit code. canonical_ids and atom_block_lines parse the
 * text of native_text line by line, keyed on each line's first word, so that texts from different
 * runs compare without atom ids, placement or name numbering.
 */
#include "test_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "cdb/cdb_atom_netlist.h"
#include "cdb/cdb_native_format.h"

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // An unopened file yields no characters, so a missing path reads as an empty string.
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

testing::AssertionResult sample_design_is_current(const std::string& path, const std::string& text)
{
    // The rewrite comes before the read, so a successful write is what the comparison below then
    // checks.
    if (std::getenv("MORV_WRITE_DESIGNS") != nullptr) write_file(path, text);
    if (slurp(path) == text) return testing::AssertionSuccess();
    return testing::AssertionFailure() << path << " is stale: rerun with MORV_WRITE_DESIGNS=1";
}

int count_of(const std::string& text, const std::string& what)
{
    int count = 0;
    // Resuming past the whole match keeps matches apart: "aa" counts 2 in "aaaa", not 3.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

COMMAND_RUN run_command(const std::string& command)
{
    COMMAND_RUN run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
    const int rc = pclose(pipe);
    // A command ended by a signal, or a failed pclose, gives -1 instead of an exit code.
    run.status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return run;
}

std::string native_text(const CDB_ATOM_NETLIST& netlist)
{
    std::ostringstream out;
    cdb_write_native_netlist(netlist, out);
    return out.str();
}

// The native text with its atom ids numbered from 1 in file order: ids
// come from the process's counter, the design's contents do not.
std::string canonical_ids(const std::string& text)
{
    std::map<std::string, std::string> ids;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string head, id;
        // emplace keeps the first number an id gets; e.g. node lines for 42 then 57 map them to 1
        // and 2.
        if (words >> head >> id && head == "node") ids.emplace(id, std::to_string(ids.size() + 1));
    }
    auto mapped = [&ids](const std::string& id) {
        auto found = ids.find(id);
        return found == ids.end() ? id : found->second;
    };
    std::ostringstream out;
    std::istringstream again(text);
    while (std::getline(again, line)) {
        std::istringstream words(line);
        std::string head;
        words >> head;
        if (head == "node" || head == "fanout") {
            std::string id, rest;
            words >> id;
            std::getline(words, rest);
            std::string rewritten = head;
            rewritten += ' ';
            // Ids no node line declared stay as written, and the words are rejoined with single
            // spaces.
            rewritten += mapped(id);
            // Fanout sinks are "<id>.<slot>".
            std::istringstream sinks(rest);
            std::string word;
            while (sinks >> word) {
                const size_t dot = word.find('.');
                rewritten += ' ';
                // With that map, "fanout 42 0 : 57.2" becomes "fanout 1 0 : 2.2"; words without a
                // dot pass unchanged.
                rewritten += head == "fanout" && dot != std::string::npos
                                 ? mapped(word.substr(0, dot)) + word.substr(dot)
                                 : word;
            }
            out << rewritten << "\n";
            continue;
        }
        out << line << "\n";
    }
    return out.str();
}

std::vector<std::string> atom_block_lines(const std::string& text, const std::string& atom, bool with_node_line)
{
    std::istringstream in(text);
    std::map<std::string, std::string> names;
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string keyword, index, field;
        words >> keyword >> index;
        if (keyword == "name") {
            // Stores the rest of the line after the index and one more word, quotes included, as
            // that index's text.
            words >> field >> std::ws;
            std::getline(words, names[index]);
        } else if (keyword == "node") {
            // Leaves the node line's last word, its name index, in field.
            while (words >> field) {}
            // A name index with no earlier name line maps to an empty text and never matches.
            inside = names[field] == "\"" + atom + "\"";
            if (inside && with_node_line) lines.push_back("node " + index);
        } else if (inside && keyword == "out") {
            // Swaps the trailing name index for its text, so the line does not depend on how names
            // were numbered.
            lines.push_back(line.substr(0, line.find_last_of(' ') + 1) +
                            names[line.substr(line.find_last_of(' ') + 1)]);
        } else if (inside && line.rfind("  ", 0) == 0 && keyword != "loc" && keyword != "asgn") {
            lines.push_back(line);
        } else if (line.rfind("  ", 0) != 0) {
            inside = false;
        }
    }
    return lines;
}
