// A change log recorded on one family and replayed on the other, as a user
// migrates a design: the replay ends where the recording ended, computes
// the design's function (proved by ABC), and says so when the design was
// changed since the recording.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "abc_equiv.h"
#include "dsp_gen.h"
#include "logdb/logdb_fsyn_log_file.h"
#include "logdb/logdb_text.h"
#include "test_files.h"

namespace migration_replay_test {

namespace {

const std::string k_alu4 = std::string(MORV_SOURCE_DIR) + "/bench/mcnc_k4/alu4.blif";
const std::string k_counter = std::string(MORV_SOURCE_DIR) + "/designs/counter.blif";
constexpr int k_chain_length = 2000;

COMMAND_RUN fit(const std::filesystem::path& folder, const std::string& args)
{
    std::string cmd = "cd '";
    cmd.append(folder.string()).append("' && ").append(MORV_FIT_BINARY).append(" -q ").append(args).append(" 2>&1");
    return run_command(cmd);
}

// The LUT count of a row of the summary table; -1 when there is none.
int row_luts(const std::string& out, const std::string& step)
{
    const size_t at = out.find(std::string("\n").append(step).append(" "));
    if (at == std::string::npos) return -1;
    std::istringstream row(out.substr(at + 1, out.find('\n', at + 1) - at - 1));
    std::vector<std::string> words;
    for (std::string word; row >> word;) words.push_back(word);
    const size_t first = words.size() > 1 && words[1] == "(off)" ? 2 : 1;
    if (words.size() < first + 2) return -1;
    return std::stoi(words[first + 1]);
}

// A chain of inverters from input a to output y, tapped halfway by output
// z (both buffers); the cells named in `flipped` compute the other one.
void write_chain(const std::filesystem::path& file, const std::set<std::string>& flipped)
{
    std::ofstream out(file);
    const auto cell = [&](const std::string& from, const std::string& name, bool inverter) {
        out << ".names " << from << " " << name << "\n" << (inverter != (flipped.count(name) != 0) ? "0 1\n" : "1 1\n");
    };
    out << ".model chain\n.inputs a\n.outputs y z\n";
    std::string previous = "a";
    for (int i = 1; i <= k_chain_length; ++i) {
        const std::string name = "n" + std::to_string(i);
        cell(previous, name, true);
        previous = name;
    }
    cell(previous, "y", false);
    cell("n" + std::to_string(k_chain_length / 2), "z", false);
    out << ".end\n";
}

// Names of the nodes whose prior state the log stores (constant drivers aside).
std::vector<std::string> stored_nodes(const std::string& log_name)
{
    LOGDB_FSYN_LOG_FILE log;
    log.set_file_name(log_name);
    std::vector<std::string> names;
    while (LOGDB_FSYN_LOG_ENTRY_OWNER record = log.read_fsyn_log_entry()) {
        if (record->m_type != LOGDB_FSYN_LOG_OPERATION_STORE_NODE_INFO) continue;
        const auto* state = static_cast<const LOGDB_FSYN_LOG_ENTRY_STORE_NODE_INFO*>(record.get());
        if (!state->m_is_constant_driver) names.push_back(state->m_node_name);
    }
    return names;
}

// How many records of the kind the log holds.
int records_of_kind(const std::string& log_name, uint32_t kind)
{
    LOGDB_FSYN_LOG_FILE log;
    log.set_file_name(log_name);
    int n = 0;
    while (LOGDB_FSYN_LOG_ENTRY_OWNER record = log.read_fsyn_log_entry()) n += record->m_type == kind ? 1 : 0;
    return n;
}

// The observable output terms (one per bit of a packed operand register)
// that a netlist in the native text form holds.
int observable_terms(const std::string& native)
{
    int n = 0;
    std::istringstream in(native);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string keyword;
        int index = -1, type = -1;
        if (words >> keyword >> index >> type && keyword == "out")
            n += type == DB_MAC_OBSERVABLE_DATAA || type == DB_MAC_OBSERVABLE_DATAB ? 1 : 0;
    }
    return n;
}

// Where the first record of the kind about the node starts in the log.
uint64_t record_offset(const std::string& log_name, uint32_t kind, const std::string& node)
{
    LOGDB_FSYN_LOG_FILE log;
    log.set_file_name(log_name);
    for (;;) {
        const uint64_t offset = log.get_read_offset();
        LOGDB_FSYN_LOG_ENTRY_OWNER record = log.read_fsyn_log_entry();
        if (!record) return 0;
        const auto* about = dynamic_cast<const LOGDB_FSYN_LOG_ENTRY_NODE_BASE*>(record.get());
        if (record->m_type == kind && about != nullptr && about->m_node_name == node) return offset;
    }
}

// What the log's insert record of `node` says it is: "copy", "register"
// or "cell", and what it was made from.
std::string insert_record_of(const std::string& log_name, const std::string& node)
{
    LOGDB_FSYN_LOG_FILE log;
    log.set_file_name(log_name);
    while (LOGDB_FSYN_LOG_ENTRY_OWNER record = log.read_fsyn_log_entry()) {
        const auto* insert = dynamic_cast<const LOGDB_FSYN_LOG_ENTRY_INSERT_ATOM*>(record.get());
        if (insert == nullptr || insert->m_node_name != node) continue;
        return std::string(insert->m_is_kind3  ? "copy"
                           : insert->m_is_comb ? "cell"
                                               : "register") +
               " of " + insert->m_made_from_name;
    }
    return "none";
}

std::vector<std::string> atom_block(const std::string& native, const std::string& atom)
{
    return atom_block_lines(slurp(native), atom, true);
}

std::filesystem::path fresh_folder(const std::string& name)
{
    const std::filesystem::path folder = std::filesystem::absolute(name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "rec");
    std::filesystem::create_directories(folder / "rep");
    return folder;
}

}  // namespace

// The user's migration with every physical-synthesis setting on, then the
// LUT-input remapping that follows a replay: nodes made in one batch of the
// log and rebuilt in a later one are whole nodes of the compile. Each source
// of a rebuilt cell is found around the cell it replaces: the replay's trace
// names no source it had to look up by name alone.
TEST(MorvFitMigrationReplay, ABrennockLogWithTheUsersSettingsReplaysOnMorlinWithSourcesFoundAroundEachCell)
{
    const std::filesystem::path folder = fresh_folder("replay_alu4");
    std::ofstream(folder / "rec" / "brk-mrl.txt") << "family 6\nmigratable_part 2400\n";
    const std::string settings = "--set 659=on --set 660=on --set 662=on --set 663=on --set 664=on --set 665=on ";
    const COMMAND_RUN rec =
        fit(folder / "rec", "--family BRK --device brk-mrl.txt " + settings + "-o rec.blif " + k_alu4);
    ASSERT_EQ(rec.status, 0) << rec.out;
    const std::string log = (folder / "rec" / "db" / "morv_fit.cmp.psl").string();
    ASSERT_FALSE(stored_nodes(log).empty()) << "the recording changed nothing";
    const COMMAND_RUN rep =
        fit(folder / "rep",
            "--family MRL " + settings + "--set fsyn_debug_msg_full=on --set 661=" + log + " -o rep.blif " + k_alu4);
    ASSERT_EQ(rep.status, 0) << rep.out;
    // The design is the one recorded from: no node differs from its state.
    EXPECT_EQ(count_of(rep.out, "WMORV_FSYN_LOG_NODE_CHANGED_SINCE_RECORDING"), 0) << rep.out;
    const std::string trace = slurp((folder / "rep" / "fsyn_debug_dump.txt").string());
    EXPECT_GT(count_of(trace, "Reproducing store node info "), 0) << "the replay rebuilt no cell";
    EXPECT_EQ(count_of(trace, "could not be found through a traversal"), 0);
    if (abc_is_available()) {
        for (const char* written : {"rec/rec.blif", "rep/rep.blif"}) {
            const ABC_RESULT proof = abc_check_equivalence((folder / written).string(), k_alu4, true);
            EXPECT_TRUE(proof.is_equivalent()) << proof.m_command << "\n" << proof.m_output;
        }
    }
    std::filesystem::remove_all(folder);
}

// A chain the morlin recording sweeps down to a few cells, deleting each
// cell after its sink stopped reading it: the brennock replay deletes the
// same cells, and a replay onto a design edited since says which node it
// overwrote.
TEST(MorvFitMigrationReplay, AMorlinChainReplaysOnBrennockToWhereTheRecordingEnded)
{
    const std::filesystem::path folder = fresh_folder("replay_chain");
    write_chain(folder / "chain.blif", {});
    std::ofstream(folder / "rec" / "mrl-brk.txt") << "family 24\nmigratable_part 600\n";
    const std::string design = (folder / "chain.blif").string();
    const COMMAND_RUN rec =
        fit(folder / "rec", "--family MRL --device mrl-brk.txt --set fsyn_netlist_sweeper=on -o rec.blif " + design);
    ASSERT_EQ(rec.status, 0) << rec.out;
    const int recorded = row_luts(rec.out, "LATE");
    ASSERT_GT(recorded, 0) << rec.out;
    ASSERT_LT(recorded, 10) << "the recording no longer sweeps the chain\n" << rec.out;

    const std::string log = (folder / "rec" / "db" / "morv_fit.cmp.psl").string();
    const COMMAND_RUN rep = fit(folder / "rep", "--family BRK --set 661=" + log + " -o rep.blif " + design);
    ASSERT_EQ(rep.status, 0) << rep.out;
    EXPECT_LE(row_luts(rep.out, "FIT_EARLY"), recorded) << rep.out;
    EXPECT_EQ(count_of(rep.out, "WMORV_FSYN_LOG_NODE_STILL_HAS_FANOUT"), 0) << rep.out;
    EXPECT_EQ(count_of(rep.out, "WMORV_FSYN_LOG_NODE_CHANGED_SINCE_RECORDING"), 0) << rep.out;
    if (abc_is_available()) {
        const ABC_RESULT proof = abc_check_equivalence((folder / "rep" / "rep.blif").string(), design, false);
        EXPECT_TRUE(proof.is_equivalent()) << proof.m_command << "\n" << proof.m_output;
    }

    // One cover edited since the recording, in a node the log rebuilds: the
    // replay still succeeds, and one warning names that node.
    const std::vector<std::string> stored = stored_nodes(log);
    ASSERT_FALSE(stored.empty());
    const std::string edited = stored.front();
    write_chain(folder / "edited.blif", {edited});
    const COMMAND_RUN changed =
        fit(folder / "rep", "--family BRK --set 661=" + log + " -o edited.blif " + (folder / "edited.blif").string());
    EXPECT_EQ(changed.status, 0) << changed.out;
    EXPECT_EQ(count_of(changed.out, "WMORV_FSYN_LOG_NODE_CHANGED_SINCE_RECORDING"), 1) << changed.out;
    EXPECT_NE(changed.out.find("Node " + edited + " differs"), std::string::npos) << changed.out;
    std::filesystem::remove_all(folder);
}

// A constant with two sinks: the sweeper folds it into each sink's mask
// before it takes the sink's input away. The log stores each sink as the
// design has it, so a replay onto the unchanged design finds nothing
// changed, in either direction.
TEST(MorvFitMigrationReplay, ASinkWhoseMaskAConstantChangesReplaysAsUnchanged)
{
    const std::filesystem::path folder = fresh_folder("replay_constant");
    const std::string design = (folder / "constant.blif").string();
    std::ofstream(design) << ".model constant\n.inputs a b\n.outputs y z\n.names k\n1\n"
                          << ".names a b k y\n11- 1\n-11 1\n.names a b k z\n1-1 1\n-1- 1\n.end\n";
    struct DIRECTION
    {
        const char* recorded;
        const char* device;
        const char* replayed;
    };
    for (const DIRECTION& d : {DIRECTION{"BRK", "family 6\nmigratable_part 2400\n", "MRL"},
                               DIRECTION{"MRL", "family 24\nmigratable_part 600\n", "BRK"}}) {
        const std::filesystem::path rec_folder = folder / "rec" / d.recorded;
        const std::filesystem::path rep_folder = folder / "rep" / d.replayed;
        std::filesystem::create_directories(rec_folder);
        std::filesystem::create_directories(rep_folder);
        std::ofstream(rec_folder / "device.txt") << d.device;
        const COMMAND_RUN rec =
            fit(rec_folder, std::string("--family ") + d.recorded +
                                " --device device.txt --set fsyn_netlist_sweeper=on -o rec.blif " + design);
        ASSERT_EQ(rec.status, 0) << rec.out;
        const std::string log = (rec_folder / "db" / "morv_fit.cmp.psl").string();
        ASSERT_EQ(stored_nodes(log), (std::vector<std::string>{"y", "z"})) << d.recorded;
        const COMMAND_RUN rep =
            fit(rep_folder, std::string("--family ") + d.replayed + " --set 661=" + log + " -o rep.blif " + design);
        ASSERT_EQ(rep.status, 0) << rep.out;
        EXPECT_EQ(count_of(rep.out, "WMORV_FSYN_LOG_NODE_CHANGED_SINCE_RECORDING"), 0) << d.recorded << rep.out;
        if (abc_is_available()) {
            const ABC_RESULT proof = abc_check_equivalence((rep_folder / "rep.blif").string(), design, false);
            EXPECT_TRUE(proof.is_equivalent()) << proof.m_command << "\n" << proof.m_output;
        }
    }
    std::filesystem::remove_all(folder);
}

// A morlin recording that retimes the counter makes registers: the brennock
// replay makes them too and computes the design's function. The log with one
// new register's connection record dropped and sealed again reads as whole,
// so the replay refuses the register it leaves without inputs, naming the
// file and the record that made it.
TEST(MorvFitMigrationReplay, RetimedRegistersReplayAndOneLeftWithoutInputsIsRefused)
{
    const std::filesystem::path folder = fresh_folder("replay_retimed");
    std::ofstream(folder / "rec" / "mrl-brk.txt") << "family 24\nmigratable_part 600\n";
    const COMMAND_RUN rec =
        fit(folder / "rec", "--family MRL --device mrl-brk.txt --optimize -o rec.blif " + k_counter);
    ASSERT_EQ(rec.status, 0) << rec.out;
    const std::string log = (folder / "rec" / "db" / "morv_fit.cmp.psl").string();
    std::vector<LOGDB_FSYN_LOG_ENTRY_OWNER> kept;
    std::string dropped;
    LOGDB_FSYN_LOG_FILE in;
    in.set_file_name(log);
    while (LOGDB_FSYN_LOG_ENTRY_OWNER record = in.read_fsyn_log_entry()) {
        const auto* connection = dynamic_cast<const LOGDB_FSYN_LOG_ENTRY_ADD_REMOVE_CONNECTION*>(record.get());
        if (dropped.empty() && connection != nullptr && connection->m_node_name.find("_NEW_REG") != std::string::npos)
            dropped = connection->m_node_name;
        else kept.push_back(std::move(record));
    }
    ASSERT_FALSE(dropped.empty()) << "the recording made no register";

    const COMMAND_RUN rep = fit(folder / "rep", "--family BRK --set 661=" + log + " -o rep.blif " + k_counter);
    ASSERT_EQ(rep.status, 0) << rep.out;
    if (abc_is_available()) {
        const ABC_RESULT proof = abc_check_equivalence((folder / "rep" / "rep.blif").string(), k_counter, true);
        EXPECT_TRUE(proof.is_equivalent()) << proof.m_command << "\n" << proof.m_output;
    }

    LOGDB_FSYN_LOG_FILE out;
    out.set_file_name((folder / "edited.psl").string());
    out.init(true);
    for (const LOGDB_FSYN_LOG_ENTRY_OWNER& record : kept) ASSERT_TRUE(out.write_fsyn_log_entry(record.get()));
    out.close();
    const COMMAND_RUN edited = fit(folder / "rep", "--family BRK --set 661=../edited.psl -o edited.blif " + k_counter);
    EXPECT_EQ(edited.status, 1) << edited.out;
    EXPECT_NE(edited.out.find("EMORV_FSYN_LOG_ENTRY_NOT_REPRODUCED"), std::string::npos) << edited.out;
    EXPECT_NE(edited.out.find("edited.psl: offset "), std::string::npos) << edited.out;
    EXPECT_NE(edited.out.find("INSERT_ATOM record of node " + dropped + ": it makes register " + dropped),
              std::string::npos)
        << edited.out;
    EXPECT_FALSE(std::filesystem::exists(folder / "rep" / "edited.blif"));
    std::filesystem::remove_all(folder);
}

// A brennock recording whose retiming moves the multipliers' packed operand
// registers forward into their product registers removes the operands'
// observable outputs; the log says so, one record a bit, and the morlin
// replay removes them too. Both netlists compute the design's function.
TEST(MorvFitMigrationReplay, PackedOperandRegistersMovedOnBrennockLeaveNoObservableOutputsOnMorlin)
{
    const std::filesystem::path folder = fresh_folder("replay_dsp");
    DSP_GEN_OPTIONS o = dsp_sample_options(CDB_FAMILY_BRK);
    o.m_external_inputs = false;
    o.m_packed_inputs = true;
    o.m_packed_output = false;
    const std::string brk = (folder / "dsp_brk.txt").string();
    const std::string design = native_text(*dsp_generate(o));
    write_file(brk, design);
    o.m_family = CDB_FAMILY_MRL;
    const std::string mrl = (folder / "dsp_mrl.txt").string();
    write_file(mrl, native_text(*dsp_generate(o)));
    const int bits = o.m_mults * (o.m_width_a + o.m_width_b);
    ASSERT_EQ(observable_terms(design), bits);

    std::ofstream(folder / "rec" / "brk-mrl.txt") << "family 6\nmigratable_part 2400\n";
    const COMMAND_RUN rec = fit(folder / "rec", "--family BRK --device brk-mrl.txt --test-string 'RTM()|RTM()' "
                                                "--native rec.txt -o rec.blif " +
                                                    brk);
    ASSERT_EQ(rec.status, 0) << rec.out;
    ASSERT_EQ(observable_terms(slurp((folder / "rec" / "rec.txt").string())), 0)
        << "the recording no longer moves the packed operand registers";
    const std::string log = (folder / "rec" / "db" / "morv_fit.cmp.psl").string();
    EXPECT_EQ(records_of_kind(log, LOGDB_FSYN_LOG_OPERATION_REMOVE_UNORDERED_FANOUT_TERM), bits);

    const COMMAND_RUN rep =
        fit(folder / "rep", "--family MRL --set 661=" + log + " --native rep.txt -o rep.blif " + mrl);
    ASSERT_EQ(rep.status, 0) << rep.out;
    EXPECT_EQ(observable_terms(slurp((folder / "rep" / "rep.txt").string())), 0);
    const COMMAND_RUN plain = fit(folder, "--family BRK -o plain.blif " + brk);
    ASSERT_EQ(plain.status, 0) << plain.out;
    if (abc_is_available()) {
        for (const char* written : {"rec/rec.blif", "rep/rep.blif"}) {
            const ABC_RESULT proof =
                abc_check_equivalence((folder / written).string(), (folder / "plain.blif").string(), true);
            EXPECT_TRUE(proof.is_equivalent()) << written << "\n" << proof.m_command << "\n" << proof.m_output;
        }
    }
    std::filesystem::remove_all(folder);
}

// A log recorded without the keeps of the replay copies, retimes or removes
// an atom the replay keeps: the replay is refused before anything is
// replayed (exit 1, no output), at the line that keeps each such atom (a
// --set, a settings file's line, the native netlist's asgn line), naming
// the record and its offset, as the log's reader finds them, and saying
// what to do. Before, each replay exited 0 with the atom gone, replaced by
// the recording's copies (r), or rebuilt and retimed ([168] of s1423). A
// log recorded with the same keeps replays, ABC proving it, and leaves the
// kept LUT the very atom it was, its lines as read, where before the
// replay rebuilt it as a new atom; a kept clock buffer nothing reads stays,
// where before the replay removed it after the log.
TEST(MorvFitMigrationReplay, AnAtomTheReplayKeepsIsNeverChangedAndALogThatWouldIsRefusedAtTheKeep)
{
    const std::filesystem::path folder = fresh_folder("replay_kept");
    const std::string luts = (folder / "kept_luts.blif").string();
    std::ofstream(luts) << ".model kept_luts\n.inputs i0 i1 i2 i3 i4 i5 a b c d e f clk\n.outputs y z w r\n"
                           ".names i0 i1 i2 i3 i4 i5 y\n--1--- 1\n1--1-- 1\n1----1 1\n-0-10- 1\n-0--01 1\n"
                           ".names a b c d e f z\n1----- 1\n-1---- 1\n--1--- 1\n---1-- 1\n----1- 1\n-----1 1\n"
                           ".names a b c w\n1-1 1\n.latch w r re clk 0\n.end\n";
    const std::string s1423 = std::string(MORV_BENCH_DIR) + "/iscas89_k6/s1423.blif";
    std::ofstream(folder / "rec" / "brk-mrl.txt") << "family 6\nmigratable_part 2400\n";
    // Each recording's log under a name of its own: the next recording replaces the compile's.
    const auto record = [&](const std::string& design, const std::string& keeps, const std::string& name) {
        const COMMAND_RUN rec =
            fit(folder / "rec", "--family BRK --device brk-mrl.txt -O " + keeps + " -o rec.blif " + design);
        EXPECT_EQ(rec.status, 0) << rec.out;
        std::filesystem::copy_file(folder / "rec" / "db" / "morv_fit.cmp.psl", folder / name,
                                   std::filesystem::copy_options::overwrite_existing);
        return (folder / name).string();
    };
    const std::string luts_log = record(luts, "--set dont_touch=z", "luts.psl");
    const std::string plain_log = record(s1423, "", "s1423.psl");
    const std::string kept_log = record(s1423, "--set dont_touch=[168]", "s1423_kept.psl");

    // The native netlist keeps r in place by its asgn line.
    const COMMAND_RUN raw = fit(folder, "--family MRL --set fsyn_disable_lir_in_flat_flow=on --set must_keep=r "
                                        "--native kept_r.native -o raw.blif " +
                                            luts);
    ASSERT_EQ(raw.status, 0) << raw.out;
    std::istringstream native(slurp((folder / "kept_r.native").string()));
    int asgn_line = 0;
    std::string line;
    for (int number = 1; asgn_line == 0 && std::getline(native, line); ++number)
        if (line.rfind("  asgn", 0) == 0) asgn_line = number;
    ASSERT_GT(asgn_line, 0);
    std::ofstream(folder / "keep.settings") << "# the register\nmust_keep=r\n";

    const auto at = [](const std::string& log, uint32_t kind, const std::string& node) {
        return "at offset " + std::to_string(record_offset(log, kind, node)) + ", the " +
               logdb_fsyn_log_entry_kind_name(kind) + " record of node " + node + " ";
    };
    const std::string copied = at(luts_log, LOGDB_FSYN_LOG_OPERATION_INSERT_ATOM, "r~dup");
    const std::string removed = at(luts_log, LOGDB_FSYN_LOG_OPERATION_DELETE_ATOM, "r") + "removes it";
    const std::string retimed = at(plain_log, LOGDB_FSYN_LOG_OPERATION_INSERT_ATOM, "[168]_NEW_REG0");
    // The refusals say what these records are, whichever keep they meet.
    EXPECT_EQ(insert_record_of(luts_log, "r~dup"), "copy of r");
    EXPECT_EQ(insert_record_of(plain_log, "[168]_NEW_REG0"), "register of [168]");
    const std::string one = "; replay a log recorded with the same dont_touch and must_keep lines, or drop the keep "
                            "(nothing was replayed)";
    struct REFUSED
    {
        std::string args;
        std::string said;
    };
    const std::vector<REFUSED> refused = {
        {"--set 661=" + luts_log + " --set dont_touch=r " + luts,
         "--set dont_touch: 'r' is kept as it is (dont_touch), but the change log " + luts_log +
             " changes it: " + copied + "copies it, making 'r~dup'" + one},
        {"--set 661=" + luts_log + " --settings ../keep.settings " + luts,
         "../keep.settings:2: 'r' is kept (must_keep), but the change log " + luts_log + " changes it: " + removed +
             one},
        {"--set 661=" + luts_log + " ../kept_r.native", "../kept_r.native:" + std::to_string(asgn_line) +
                                                            ": 'r' is kept (must_keep), but the change log " +
                                                            luts_log + " changes it: " + removed + one},
        {"--set 661=" + plain_log + " --set dont_touch=[168] " + s1423,
         "--set dont_touch: '[168]' is kept as it is (dont_touch), but the change log " + plain_log +
             " changes it: " + retimed + "makes the register '[168]_NEW_REG0' from it" + one},
        {"--set 661=" + plain_log + " --set must_keep=[168] --set dont_touch=ng69 " + s1423,
         "--set must_keep: '[168]' is kept (must_keep), but the change log " + plain_log + " changes it: " + retimed +
             "makes the register '[168]_NEW_REG0' from it; nor can the replay keep 'ng69', kept as it is "
             "(dont_touch) by --set dont_touch: " +
             at(plain_log, LOGDB_FSYN_LOG_OPERATION_ADD_REMOVE_CONNECTION_LCELL_FF, "ng69") +
             "disconnects its input that read 'pclk'; replay a log recorded with the "
             "same dont_touch and must_keep lines, or drop those keeps (nothing was replayed)"},
    };
    for (const REFUSED& r : refused) {
        std::filesystem::remove(folder / "rep" / "rep.blif");
        const COMMAND_RUN rep = fit(folder / "rep", "--family MRL " + r.args + " -o rep.blif");
        EXPECT_EQ(rep.status, 1) << r.args << "\n" << rep.out;
        EXPECT_NE(rep.out.find("morv-fit: error: " + r.said), std::string::npos) << r.said << "\n" << rep.out;
        EXPECT_FALSE(std::filesystem::exists(folder / "rep" / "rep.blif")) << r.args;
    }

    // The log recorded with the keep: [168] stays the atom it was, as read.
    const COMMAND_RUN plain = fit(folder, "--family MRL --set fsyn_disable_lir_in_flat_flow=on --native s1423.native "
                                          "-o s1423.raw.blif " +
                                              s1423);
    ASSERT_EQ(plain.status, 0) << plain.out;
    const COMMAND_RUN same =
        fit(folder / "rep",
            "--family MRL --set 661=" + kept_log + " --set dont_touch=[168] --native rep.native -o rep.blif " + s1423);
    ASSERT_EQ(same.status, 0) << same.out;
    std::vector<std::string> as_read = atom_block((folder / "s1423.native").string(), "[168]");
    ASSERT_FALSE(as_read.empty());
    EXPECT_EQ(atom_block((folder / "rep" / "rep.native").string(), "[168]"), as_read);

    // That log with [168]'s input moved from a copy of ng85 to the register
    // ng31, which nothing made from ng85: refused at that record.
    const std::string rewired_log = (folder / "rewired.psl").string();
    {
        LOGDB_FSYN_LOG_FILE in, out;
        in.set_file_name(kept_log);
        out.init(true);
        out.set_file_name(rewired_log);
        while (LOGDB_FSYN_LOG_ENTRY_OWNER entry = in.read_fsyn_log_entry()) {
            std::string text = logdb_record_to_text(*entry), error;
            const size_t copy = text.find("\"ng85~dup");
            const auto* about = dynamic_cast<const LOGDB_FSYN_LOG_ENTRY_NODE_BASE*>(entry.get());
            if (entry->m_type == LOGDB_FSYN_LOG_OPERATION_ADD_REMOVE_CONNECTION_LCELL_COMB && about != nullptr &&
                about->m_node_name == "[168]" && copy != std::string::npos)
                entry =
                    logdb_record_from_text(text.replace(copy, text.find('"', copy + 1) - copy + 1, "\"ng31\""), error);
            ASSERT_TRUE(entry && out.write_fsyn_log_entry(entry.get())) << text << error;
        }
    }
    const COMMAND_RUN moved =
        fit(folder / "rep", "--family MRL --set 661=" + rewired_log + " --set dont_touch=[168] -o moved.blif " + s1423);
    EXPECT_EQ(moved.status, 1) << moved.out;
    EXPECT_NE(moved.out.find("the change log " + rewired_log + " changes it: " +
                             at(rewired_log, LOGDB_FSYN_LOG_OPERATION_ADD_REMOVE_CONNECTION_LCELL_COMB, "[168]") +
                             "connects its input that read 'ng85' to the register 'ng31'"),
              std::string::npos)
        << moved.out;

    // A clock buffer the netlist keeps that nothing reads stays, where before
    // the replay took every unread clock buffer away after the log.
    const COMMAND_RUN bare = fit(folder, "--family MRL --set fsyn_disable_lir_in_flat_flow=on --native bare.native "
                                         "-o bare.blif " +
                                             luts);
    ASSERT_EQ(bare.status, 0) << bare.out;
    std::istringstream bare_text(slurp((folder / "bare.native").string()));
    std::string with_buffer, clk_name, clk_node;
    int names = 0;
    bool placed = false;
    for (std::string text; std::getline(bare_text, text);) {
        std::istringstream words(text);
        std::string keyword, first, field;
        words >> keyword >> first;
        if (keyword == "name") ++names;
        if (keyword == "name" && text.ends_with(" \"clk\"")) clk_name = first;
        if (keyword == "node") {
            while (words >> field) {}
            if (field == clk_name) clk_node = first;
        }
        if (keyword == "fanout" && !placed) {
            with_buffer += "name " + std::to_string(names) + " 2 \"spare_clk\"\n";
            with_buffer += "node 900 24 287 " + std::to_string(names) + "\n  in 0 67 0 0 1 -1\n  out 0 21 0 -1 " +
                           std::to_string(names) + "\n";
            placed = true;
        }
        if (keyword == "fanout" && first == clk_node) text += " 900.0";
        with_buffer += text + "\n";
    }
    write_file((folder / "buffered.native").string(), with_buffer);
    const COMMAND_RUN buffered = fit(folder / "rep", "--family MRL --set 661=" + luts_log +
                                                         " --set dont_touch=spare_clk --native buffered.native "
                                                         "-o buffered.blif ../buffered.native");
    ASSERT_EQ(buffered.status, 0) << buffered.out;
    EXPECT_EQ(atom_block((folder / "rep" / "buffered.native").string(), "spare_clk"),
              atom_block((folder / "buffered.native").string(), "spare_clk"));
    if (abc_is_available()) {
        for (const auto& [written, source] : {std::pair<const char*, std::string>{"rep/rep.blif", s1423},
                                              std::pair<const char*, std::string>{"rep/buffered.blif", luts}}) {
            const ABC_RESULT proof = abc_check_equivalence((folder / written).string(), source, true);
            EXPECT_TRUE(proof.is_equivalent()) << written << "\n" << proof.m_command << "\n" << proof.m_output;
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace migration_replay_test
