/*
 * Tests the component's message catalogue and the path that posts its messages. A table of
 * expected kind letters, ids and texts is checked against each definition found by id, and every
 * catalogue index must map back to a unique id in that table. Messages are then built, either by
 * index through morv_new_msg or by the named factories, and sent through morv_send_msg. Each test
 * inspects the host's record of posted messages for id, kind, expanded text and severity level.
 * The fixture silences output, empties that record and takes a baseline of live objects under the
 * "MORV" memory tag, so a leak from any build, delete or suppressed send shows up in TearDown.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mem/mem.h"
#include "morv/core/morv_msgs.h"
#include "msg/msg.h"

namespace test_morv_msgs {

namespace {

// One catalogue entry as users see it; the table below holds the 53 entries the catalogue must
// match exactly.
struct EXPECTED_MSG
{
    // 'I', 'W' or 'E'; it must also equal the first character of the id, which the first test
    // checks.
    char kind;
    // The full message id, used both to look the definition up and to match what the host records.
    const char* id;
    const char* text;  // before the '/'
};

// The component's messages as users and filters know them.
const EXPECTED_MSG s_expected[] = {
    {'E', "EMORV_FSYN_READ_LOG_IS_UNSUCCESSFUL",
     "Physical Synthesis was unable to reproduce operations performed on the %1!s! device, and then on the %2!s! "
     "device after the design has been migrated.  Please recompile this circuit for the %1!s! device with all Physical "
     "Synthesis options turned off."},
    {'E', "EMORV_FSYN_LOG_FILE_NOT_PRESENT",
     "Physical Synthesis was unable to find the log file required to perform Physical Synthesis on %1!s!.  Please "
     "recompile this circuit for the %2!s! device.  Then migrate to the %1!s! device."},
    {'E', "EMORV_FSYN_LOG_CREATED_FROM_WRONG_VELMORA_REVISION",
     "The Physical Synthesis Log file was created using a different Velmora II revision from the one currently "
     "running.  Please recompile the original revision using the current Velmora II revision."},
    {'E', "EMORV_FSYN_LOG_FILE_DAMAGED", "Physical Synthesis cannot replay the log file %1!s!: %2!s!"},
    {'W', "WMORV_FSYN_LOG_NODE_STILL_HAS_FANOUT",
     "The replayed log deletes node %1!s!, which still drives other nodes here: the node is kept"},
    {'W', "WMORV_FSYN_LOG_NODE_CHANGED_SINCE_RECORDING",
     "Node %1!s! differs from the node the replayed log was recorded from: the replay rebuilds the recorded logic and "
     "the change made to the design since then is lost"},
    {'E', "EMORV_FSYN_INVALID_OPTIMIZATION_SIGNATURE_CIRCUIT_MATCH",
     "The supplied Physical Synthesis optimization signature is not valid for this circuit."},
    {'I', "IMORV_PHYSICAL_SYNTHESIS_START", "Starting physical synthesis optimizations for %1!s!"},
    {'I', "IMORV_PHYSICAL_SYNTHESIS_END",
     "Physical synthesis optimizations for %1!s! complete: elapsed CPU time is %2!s!"},
    {'I', "IMORV_PHYSICAL_SYNTHESIS_ALGO_START", "Starting physical synthesis algorithm %1!s!"},
    {'I', "IMORV_PHYSICAL_SYNTHESIS_ALGO_END_SLACK",
     "Physical synthesis algorithm %1!s! complete: estimated slack improvement of %2!d! ps"},
    {'I', "IMORV_PHYSICAL_SYNTHESIS_ALGO_END_AREA",
     "Physical synthesis algorithm %1!s! complete: estimated area improvement of %2!d! combinational logic elements "
     "and %3!d! registers"},
    {'I', "IMORV_PHYSICAL_SYNTHESIS_ALGO_END_SHORT", "Physical synthesis algorithm %1!s! complete"},
    {'I', "IMORV_PHYSICAL_SYNTHESIS_ALGO_PROGRESS",
     "Algorithm %1!s! is on pass %2!d! of %3!d! and iteration %4!d! of %5!d!"},
    {'I', "IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_INFO", "Automatic asynchronous signal pipelining - Evaluation Phase"},
    {'I', "IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_CHECKING_SIGNAL", "Asynchronous signal %1!s!"},
    {'I', "IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_FOUND_SIGNALS",
     "Found %1!d! asynchronous signals of which %2!d! will be pipelined"},
    {'I', "IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_NON_CRITICAL_SIGNAL", "Signal not critical. No action is required"},
    {'I', "IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_CRITICAL_SIGNAL", "Signal is critical"},
    {'I', "IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_USER_REQUESTED",
     "Pipelining requested by user assignment. No timing check will be performed"},
    {'I', "IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_ILLEGAL_FANOUT_SIGNAL",
     "Signal fans out to non asynchronous inputs at node %1!s!. No action will be taken"},
    {'I', "IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_DONT_TOUCH",
     "Netlist optimizations are not allowed on this signal (either by user assignment or because of partition "
     "boundaries). No action will be taken"},
    {'I', "IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_NOT_GCLK",
     "Synchronization register's clock is not a global signal. No action will be taken"},
    {'I', "IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_NO_SYNC_REGISTER",
     "No synchronization register generates this signal. No action will be taken."},
    {'I', "IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_SIGNAL_WILL_BE_PIPELINED",
     "The signal will be pipelined in the Execution Phase"},
    {'I', "IMORV_FSYN_LATE_FSYN_ASYNC_PIPELINING_INFO", "Automatic asynchronous signal pipelining - Execution Phase"},
    {'I', "IMORV_FSYN_LATE_FSYN_ASYNC_PIPELINING_CURRENT_SIGNAL", "Pipelining signal %1!s!"},
    {'I', "IMORV_FSYN_LATE_FSYN_ASYNC_PIPELINING_REGISTER_REACH", "Register reach: %1!d!"},
    {'I', "IMORV_FSYN_LATE_FSYN_ASYNC_PIPELINING_OVERRIDDEN_REGISTER_REACH",
     "Computed register reach of %1!d! overridden to %2!d! by user assignment"},
    {'I', "IMORV_FSYN_LATE_FSYN_ASYNC_PIPELINING_REGISTERS_AND_STAGES", "Inserted %1!d! registers on %2!d! stages"},
    {'I', "IMORV_FSYN_LOGIC_TO_MEMORY_MAPPING_MEMORY_COUNT", "Logic to memory mapping created %1!d! memory blocks"},
    {'I', "IMORV_FSYN_LOGIC_TO_MEMORY_MAPPING_MEMORY_NAME", "Created memory %1!s!"},
    {'E', "EMORV_FSYN_LOGIC_TO_MEMORY_MAPPING_MIF_NOT_WRITTEN",
     "Logic to memory mapping cannot write the memory initialization file %1!s!, so the compile is refused"},
    {'E', "EMORV_FSYN_LOGIC_TO_MEMORY_MAPPING_MIF_NUMBERS_RAN_OUT",
     "Logic to memory mapping ran out of numbers N for new memory initialization files db/%1!s!.N.rmp.mif: it needed "
     "%2!d!, with %3!s! left (N runs up to %4!s!, past every such file in db/ and every one the netlist names or the "
     "compile named); %5!d! of them could not be named, so the compile is refused"},
    {'I', "IMORV_FSYN_LOGIC_TO_MEMORY_MAPPING_MEMORY_UNDONE_COUNT",
     "Logic to memory mapping undid %1!d! of the %2!d! memory blocks it created: the netlist it kept does not have "
     "them"},
    {'I', "IMORV_FSYN_LOGIC_TO_MEMORY_MAPPING_MEMORY_UNDONE_NAME", "Undid memory %1!s!"},
    {'I', "IMORV_MORV_TURN_OFF_FIT_FSYN_FOR_IWAP",
     "Turning off physical synthesis to increase netlist reuse for \"Rebrisk\"."},
    {'W', "WMORV_CANNOT_RUN_FSYN_WHEN_TDC_IS_OFF",
     "Can't perform netlist optimizations when timing-driven compilation is turned off"},
    {'W', "WMORV_CANNOT_RUN_FSYN_WHEN_USING_POST_FITTING_NETLISTS",
     "Can't perform netlist optimizations during compilations that start from post-fitting results"},
    {'W', "WMORV_CANNOT_RUN_FSYN_WHEN_FAST_FIT_IS_ON",
     "Can't perform fitting netlist optimizations during fast fit compilation"},
    {'W', "WMORV_FSYN_CANNOT_RUN_TOO_MANY_BA_NODES",
     "Design has %1!d! percent of logic elements back-annotated -- can't perform fitter netlist optimizations when "
     "more than %2!d! percent of LEs are back-annotated"},
    {'W', "WMORV_FSYN_CANNOT_RUN_NO_AREA_FSYN_FOR_MIGRATION_FLOW",
     "Can't perform physical synthesis for fitting when a Fermlock II migration device is selected"},
    {'W', "WMORV_PHYSICAL_SYNTHESIS_SKIPPED_DUE_TO_TIMING_NETLIST",
     "Physical synthesis is skipping optimizations because it could not initialize the timing netlist"},
    {'W', "WMORV_FSYN_DEMOTING_GLOBAL_SIGNAL",
     "Automatic asynchronous signal pipelining is demoting global signal %1!s!"},
    {'W', "WMORV_FSYN_ASYNC_PIPELINING_DISABLE_DESTINATION_CHECK",
     "Checks on destinations of asynchronous signal %1!s! have been disabled by user assignment. The design may not "
     "behave as expected."},
    {'W', "WMORV_FSYN_MALFORMED_DELAY_FILE", "Ignoring delay file %1!s!: %2!s!"},
    {'W', "WMORV_FSYN_LOG_FILE_NOT_CHECKED",
     "The log file %1!s! is of an earlier form that cannot be checked for dropped, repeated or moved records; it is "
     "replayed as it is"},
    {'W', "WMORV_FSYN_DELAY_FILE_NOT_WRITTEN", "The delay file was not written and is left as it was: %1!s!"},
    {'E', "EMORV_FSYN_LOG_FILE_NOT_FOUND", "Physical Synthesis cannot find the log file to replay: %1!s!"},
    {'I', "IMORV_FSYN_LOG_FILE_LOOKED_FOR", "The log file to replay was looked for: %1!s!"},
    {'E', "EMORV_FSYN_LOG_FILE_OF_THIS_FAMILY",
     "Physical Synthesis cannot replay the log file %1!s!: it was recorded on a device of this family, and a log "
     "replays only on the migration device of the other family"},
    {'E', "EMORV_FSYN_LOG_ENTRY_NOT_REPRODUCED", "Physical Synthesis cannot reproduce the log file %1!s!: %2!s!"},
    {'W', "WMORV_FSYN_DELAY_FILE_DELAY_BOUNDED",
     "Delay file %1!s!: the delay of %2!d! ps is longer than the device's longest connection and is read as %3!d! "
     "ps%4!s!"},
};

// Any letter other than 'I' or 'W' maps to ERROR, so a mistyped letter in the table becomes an
// error kind; the id-prefix check in the first test still fails on it.
MSG_KIND kind_of(char letter)
{
    return letter == 'I' ? MSG_KIND::INFO : letter == 'W' ? MSG_KIND::WARNING : MSG_KIND::ERROR;
}

// Live count of objects allocated under the "MORV" tag; factory-built messages count here until
// they are posted or deleted.
long long live_morv_objects()
{
    return mem_get_tag_stats("MORV").live_objects;
}

class MsgsTest : public ::testing::Test
{
protected:
    // Runs before each test, so posted-message indexes start from zero and leak checks are per
    // test.
    void SetUp() override
    {
        // Quiet mode keeps posted messages off the output while the host still records them.
        msg_set_quiet(true);
        msg_clear_posted_messages();
        // The baseline is taken after clearing, so objects left by earlier tests or static state
        // are not counted against this one.
        m_live_before = live_morv_objects();
    }
    void TearDown() override
    {
        // Every built message was deleted again.
        EXPECT_EQ(live_morv_objects(), m_live_before);
        // Cleared only after the leak check, so the next test also starts from an empty record.
        msg_clear_posted_messages();
    }

    // Posts through the component's path and returns what the host recorded.
    MSG_POSTED_MESSAGE post(MSG_POST* msg)
    {
        // A null message posts nothing (see the suppression test), so a null here also fails the
        // size check that follows.
        EXPECT_NE(msg, nullptr);
        size_t before = msg_posted_messages().size();
        morv_send_msg(msg);
        // Each send must add exactly one record; for example 3 records before gives 4 after.
        EXPECT_EQ(msg_posted_messages().size(), before + 1);
        // Returns the newest record by value, so later posts do not change what the test compares.
        return msg_posted_messages().back();
    }

    long long m_live_before = 0;
};

TEST_F(MsgsTest, EveryMessageHasItsTextIdAndKind)
{
    // The catalogue size and the table length are both pinned to 53, so a message added to one
    // side only fails here.
    ASSERT_EQ(int(MORV_MSG_COUNT), 53);
    ASSERT_EQ(sizeof(s_expected) / sizeof(s_expected[0]), 53u);
    std::set<std::string> ids;
    for (const EXPECTED_MSG& expected : s_expected) {
        SCOPED_TRACE(expected.id);
        // Looks the definition up by its id string; a null result means the id is absent from the
        // catalogue.
        const MORV_MSG_DEF* def = morv_find_msg_def(expected.id);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->kind, kind_of(expected.kind));
        EXPECT_EQ(def->id[0], expected.kind);
        // The stored text is the message text, a '/', then the id, e.g. "Signal is
        // critical/IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_CRITICAL_SIGNAL".
        EXPECT_EQ(std::string(def->text_and_id), std::string(expected.text) + "/" + expected.id);
        // insert returns false for a repeated id, so two table entries resolving to the same
        // definition fail here.
        EXPECT_TRUE(ids.insert(def->id).second);
    }
    // The reverse direction: every catalogue index must name an id from the table. With equal
    // counts and unique ids, the mapping is one-to-one.
    for (int i = 0; i < MORV_MSG_COUNT; ++i)
        EXPECT_TRUE(ids.count(morv_msg_def(MORV_MSG_ID(i)).id)) << morv_msg_def(MORV_MSG_ID(i)).id;
    // An unknown id yields null rather than some other definition.
    EXPECT_EQ(morv_find_msg_def("IMORV_NO_SUCH_MESSAGE"), nullptr);
}

TEST_F(MsgsTest, EveryMessagePostsUnderItsIdAndKind)
{
    // Five arguments cover the highest placeholder any text uses, %5 in the progress and
    // MIF-numbering messages; messages with fewer placeholders get the same five.
    for (int i = 0; i < MORV_MSG_COUNT; ++i) {
        const MORV_MSG_DEF& def = morv_msg_def(MORV_MSG_ID(i));
        MSG_POSTED_MESSAGE posted = post(morv_new_msg(MORV_MSG_ID(i), "A", "B", "C", "D", "E"));
        EXPECT_EQ(posted.id, def.id);
        EXPECT_EQ(posted.kind, def.kind);
        // No catalogue text contains '!' outside a %n!x! placeholder, so any '!' left in the
        // posted text is an unexpanded placeholder.
        EXPECT_EQ(posted.text.find('!'), std::string::npos) << def.id;  // no placeholder left
    }
}

// %1 occurs twice in this text and %2 once; both %1 sites must receive the first argument.
TEST_F(MsgsTest, RepeatedArgumentIsExpandedEachTime)
{
    MSG_POSTED_MESSAGE posted =
        post(morv_new_msg(MORV_MSG_EMORV_FSYN_READ_LOG_IS_UNSUCCESSFUL, "Fermlock II", "Talvane II"));
    EXPECT_EQ(posted.kind, MSG_KIND::ERROR);
    EXPECT_EQ(posted.text,
              "Physical Synthesis was unable to reproduce operations performed on the Fermlock II device, and then on "
              "the Talvane II device after the design has been migrated.  Please recompile this circuit for the "
              "Fermlock II device with all Physical Synthesis options turned off.");
}

// Each factory takes typed arguments and fills %1, %2 and so on in the order given. For example,
// progress("retiming", 2, 3, 7, 10) gives pass 2 of 3 and iteration 7 of 10.
TEST_F(MsgsTest, FactoriesFillArgumentsInPlaceholderOrder)
{
    EXPECT_EQ(post(new_msg_physical_synthesis_start("LATE")).text,
              "Starting physical synthesis optimizations for LATE");
    EXPECT_EQ(post(new_msg_physical_synthesis_end("LATE", "00:00:05")).text,
              "Physical synthesis optimizations for LATE complete: elapsed CPU time is 00:00:05");
    EXPECT_EQ(post(new_msg_physical_synthesis_algo_progress("retiming", 2, 3, 7, 10)).text,
              "Algorithm retiming is on pass 2 of 3 and iteration 7 of 10");
    // A negative slack improvement is printed as given, sign included.
    EXPECT_EQ(post(new_msg_physical_synthesis_algo_end_slack("rewiring", -12)).text,
              "Physical synthesis algorithm rewiring complete: estimated slack improvement of -12 ps");
    EXPECT_EQ(post(new_msg_physical_synthesis_algo_end_area("sweep", 4, 9)).text,
              "Physical synthesis algorithm sweep complete: estimated area improvement of 4 combinational logic "
              "elements and 9 registers");
    EXPECT_EQ(post(new_msg_fsyn_late_fsyn_async_pipelining_overridden_register_reach(3, 5)).text,
              "Computed register reach of 3 overridden to 5 by user assignment");
    EXPECT_EQ(post(new_msg_fsyn_late_fsyn_async_pipelining_registers_and_stages(6, 2)).text,
              "Inserted 6 registers on 2 stages");
    MSG_POSTED_MESSAGE warning = post(new_msg_fsyn_demoting_global_signal("rst_n"));
    EXPECT_EQ(warning.kind, MSG_KIND::WARNING);
    EXPECT_EQ(warning.id, "WMORV_FSYN_DEMOTING_GLOBAL_SIGNAL");
    EXPECT_EQ(warning.text, "Automatic asynchronous signal pipelining is demoting global signal rst_n");
    // This factory takes no arguments; only the id is checked.
    EXPECT_EQ(post(new_msg_fsyn_early_fsyn_async_pipelining_dont_touch()).id,
              "IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_DONT_TOUCH");
}

// The factory takes only the percentage, 81 here; the limit printed as %2 is always 80, supplied
// by the factory itself.
TEST_F(MsgsTest, BackAnnotationWarningAlwaysNamesTheLimitOfEighty)
{
    MSG_POSTED_MESSAGE posted = post(new_msg_fsyn_cannot_run_too_many_ba_nodes(81));
    EXPECT_EQ(posted.kind, MSG_KIND::WARNING);
    EXPECT_EQ(posted.text,
              "Design has 81 percent of logic elements back-annotated -- can't perform fitter netlist optimizations "
              "when more than 80 percent of LEs are back-annotated");
}

// Per-memory name lines post at severity level 1, one level below the level-0 count lines.
TEST_F(MsgsTest, MemoryNameMessageCarriesSeverityOne)
{
    MSG_POSTED_MESSAGE named = post(new_msg_fsyn_logic_to_memory_mapping_memory_name("ram_0"));
    EXPECT_EQ(named.severity_level, 1);
    EXPECT_EQ(named.text, "Created memory ram_0");
    EXPECT_EQ(post(new_msg_fsyn_logic_to_memory_mapping_memory_count(2)).severity_level, 0);
    // The line that undoes a memory stands where the one that created it did.
    MSG_POSTED_MESSAGE undone = post(new_msg_fsyn_logic_to_memory_mapping_memory_undone_name("ram_0"));
    EXPECT_EQ(undone.severity_level, 1);
    EXPECT_EQ(undone.text, "Undid memory ram_0");
    // The undo count line takes the undone blocks first and the created total second, e.g. 1 of 2.
    MSG_POSTED_MESSAGE count = post(new_msg_fsyn_logic_to_memory_mapping_memory_undone_count(1, 2));
    EXPECT_EQ(count.severity_level, 0);
    EXPECT_EQ(
        count.text,
        "Logic to memory mapping undid 1 of the 2 memory blocks it created: the netlist it kept does not have them");
}

// Building a message through a factory adds exactly one live object under the component tag, and
// morv_delete_msg removes it.
TEST_F(MsgsTest, FactoriesAllocateUnderTheComponentTag)
{
    MSG_I* msg = new_msg_physical_synthesis_algo_start("test algorithm");
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(live_morv_objects(), m_live_before + 1);
    morv_delete_msg(msg);
    EXPECT_EQ(live_morv_objects(), m_live_before);
    // Deleting a built message never posts it.
    EXPECT_TRUE(msg_posted_messages().empty());
}

// Passing true as the second argument suppresses posting: the message is still built and then
// freed, which the TearDown leak check confirms.
TEST_F(MsgsTest, SuppressedMessagesAreBuiltAndDeletedWithoutPosting)
{
    morv_send_msg(new_msg_physical_synthesis_algo_start("test algorithm"), true);
    morv_send_msg(new_msg_physical_synthesis_algo_progress("test algorithm", 1, 1, 1, 10), true);
    morv_send_msg(new_msg_physical_synthesis_algo_end_short("test algorithm"), true);
    EXPECT_TRUE(msg_posted_messages().empty());
    // A null message is accepted and adds nothing to the posted record.
    morv_send_msg(nullptr);
    // With false the message posts normally, so exactly one record exists afterwards.
    morv_send_msg(new_msg_physical_synthesis_algo_end_short("test algorithm"), false);
    ASSERT_EQ(msg_posted_messages().size(), 1u);
    EXPECT_EQ(msg_posted_messages()[0].text, "Physical synthesis algorithm test algorithm complete");
}

}  // namespace

}  // namespace test_morv_msgs
