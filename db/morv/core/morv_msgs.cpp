/*
 * Turns the shared message list into a lookup table and builds message objects from it. Table rows
 * follow the enum's order, so morv_msg_def indexes by id while morv_find_msg_def scans by name.
 * Messages come from morv_alloc_msg and morv_new_msg or from the typed factories, which go through
 * build and alloc. Every path gives null instead of throwing when memory runs out, and
 * morv_send_msg or morv_delete_msg ends each message's life.
 */
#include "morv/core/morv_msgs.h"

#include <cstring>
#include <new>

#include "morv/core/morv_assert.h"

namespace {

// Expands the same list as MORV_MSG_ID, so row N describes enumerator N:
// MORV_MSG_EMORV_FSYN_READ_LOG_IS_UNSUCCESSFUL (0) is the first row and
// MORV_MSG_IMORV_PHYSICAL_SYNTHESIS_START (7) the eighth. #id turns the bare token into the id
// string, without the MORV_MSG_ prefix.
const MORV_MSG_DEF s_msg_defs[MORV_MSG_COUNT] = {
#define MORV_MSG_DEF_ROW(kind, id, text) {MSG_KIND::kind, #id, text},
    MORV_MSG_LIST(MORV_MSG_DEF_ROW)
#undef MORV_MSG_DEF_ROW
};

// A message on the default report; null when the allocation fails.
template <typename MSG_T>
MSG_T* alloc()
{
    // Only std::bad_alloc becomes a null result; any other exception passes through to the caller.
    try {
        return MORV_NEW(MSG_T, nullptr);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Allocates a message of the factory's kind and fills it; null when the
// allocation fails.
template <typename MSG_T, typename... ARGS>
MSG_T* build(MORV_MSG_ID msg_id, const ARGS&... args)
{
    MSG_T* msg = alloc<MSG_T>();
    // fill_args runs only on a real object; the arguments go to %1, %2, and so on in the order
    // given.
    if (msg) msg->fill_args(morv_msg_text(msg_id), args...);
    return msg;
}

}  // namespace

const MORV_MSG_DEF& morv_msg_def(MORV_MSG_ID msg_id)
{
    // Valid ids run from 0 to MORV_MSG_COUNT - 1, that is 0 to 52 for the 53 rows of the list;
    // MORV_MSG_COUNT itself fails the check.
    MORV_ASSERT(msg_id >= 0 && msg_id < MORV_MSG_COUNT);
    return s_msg_defs[msg_id];
}

const char* morv_msg_text(MORV_MSG_ID msg_id)
{
    // The string keeps its '/id' suffix, e.g. "Starting physical synthesis optimizations for
    // %1!s!/IMORV_PHYSICAL_SYNTHESIS_START", and points at a string literal that lives for the
    // whole program.
    return morv_msg_def(msg_id).text_and_id;
}

const MORV_MSG_DEF* morv_find_msg_def(const char* id)
{
    // Checked first because strcmp on a null pointer is undefined.
    if (!id) return nullptr;
    // Linear, case-sensitive scan. Ids are unique, since each also names an enumerator, so at most
    // one row matches. "IMORV_PHYSICAL_SYNTHESIS_START" is found;
    // "MORV_MSG_IMORV_PHYSICAL_SYNTHESIS_START" is not.
    for (const MORV_MSG_DEF& def : s_msg_defs)
        if (std::strcmp(def.id, id) == 0) return &def;
    return nullptr;
}

MSG_POST* morv_alloc_msg(MSG_KIND kind)
{
    // Each of the three kinds maps to its own class; a MSG_KIND value outside them falls through
    // to the null return.
    switch (kind) {
    case MSG_KIND::INFO: return alloc<MSG_I>();
    case MSG_KIND::WARNING: return alloc<MSG_W>();
    case MSG_KIND::ERROR: return alloc<MSG_E>();
    }
    return nullptr;
}

void morv_send_msg(MSG_POST* msg, bool suppressed)
{
    if (!msg) return;
    // Posting is skipped when suppressed, but the message is deleted either way, so the caller's
    // pointer is dead after this call.
    if (!suppressed) msg->post(nullptr);
    MORV_DELETE(msg);
}

void morv_delete_msg(MSG_POST* msg)
{
    MORV_DELETE(msg);
}

MSG_I* new_msg_physical_synthesis_start(const char* flow_name)
{
    return build<MSG_I>(MORV_MSG_IMORV_PHYSICAL_SYNTHESIS_START, flow_name);
}

MSG_I* new_msg_physical_synthesis_end(const char* flow_name, const char* elapsed_time)
{
    return build<MSG_I>(MORV_MSG_IMORV_PHYSICAL_SYNTHESIS_END, flow_name, elapsed_time);
}

MSG_I* new_msg_physical_synthesis_algo_start(const char* description)
{
    return build<MSG_I>(MORV_MSG_IMORV_PHYSICAL_SYNTHESIS_ALGO_START, description);
}

MSG_I* new_msg_physical_synthesis_algo_end_slack(const char* description, int improvement_ps)
{
    return build<MSG_I>(MORV_MSG_IMORV_PHYSICAL_SYNTHESIS_ALGO_END_SLACK, description, improvement_ps);
}

MSG_I* new_msg_physical_synthesis_algo_end_area(const char* description, int le_reduction, int register_reduction)
{
    return build<MSG_I>(MORV_MSG_IMORV_PHYSICAL_SYNTHESIS_ALGO_END_AREA, description, le_reduction, register_reduction);
}

MSG_I* new_msg_physical_synthesis_algo_end_short(const char* description)
{
    return build<MSG_I>(MORV_MSG_IMORV_PHYSICAL_SYNTHESIS_ALGO_END_SHORT, description);
}

MSG_I* new_msg_physical_synthesis_algo_progress(const char* description, int pass, int num_passes, int iteration,
                                                int num_iterations)
{
    return build<MSG_I>(MORV_MSG_IMORV_PHYSICAL_SYNTHESIS_ALGO_PROGRESS, description, pass, num_passes, iteration,
                        num_iterations);
}

MSG_I* new_msg_fsyn_early_fsyn_async_pipelining_checking_signal(const char* signal_name)
{
    return build<MSG_I>(MORV_MSG_IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_CHECKING_SIGNAL, signal_name);
}

MSG_I* new_msg_fsyn_early_fsyn_async_pipelining_illegal_fanout_signal(const char* node_name)
{
    return build<MSG_I>(MORV_MSG_IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_ILLEGAL_FANOUT_SIGNAL, node_name);
}

MSG_I* new_msg_fsyn_early_fsyn_async_pipelining_dont_touch()
{
    return build<MSG_I>(MORV_MSG_IMORV_FSYN_EARLY_FSYN_ASYNC_PIPELINING_DONT_TOUCH);
}

MSG_I* new_msg_fsyn_late_fsyn_async_pipelining_current_signal(const char* signal_name)
{
    return build<MSG_I>(MORV_MSG_IMORV_FSYN_LATE_FSYN_ASYNC_PIPELINING_CURRENT_SIGNAL, signal_name);
}

MSG_I* new_msg_fsyn_late_fsyn_async_pipelining_register_reach(int reach)
{
    return build<MSG_I>(MORV_MSG_IMORV_FSYN_LATE_FSYN_ASYNC_PIPELINING_REGISTER_REACH, reach);
}

MSG_I* new_msg_fsyn_late_fsyn_async_pipelining_overridden_register_reach(int computed_reach, int assigned_reach)
{
    return build<MSG_I>(MORV_MSG_IMORV_FSYN_LATE_FSYN_ASYNC_PIPELINING_OVERRIDDEN_REGISTER_REACH, computed_reach,
                        assigned_reach);
}

MSG_I* new_msg_fsyn_late_fsyn_async_pipelining_registers_and_stages(int registers, int stages)
{
    return build<MSG_I>(MORV_MSG_IMORV_FSYN_LATE_FSYN_ASYNC_PIPELINING_REGISTERS_AND_STAGES, registers, stages);
}

MSG_I* new_msg_fsyn_logic_to_memory_mapping_memory_count(int count)
{
    return build<MSG_I>(MORV_MSG_IMORV_FSYN_LOGIC_TO_MEMORY_MAPPING_MEMORY_COUNT, count);
}

MSG_I* new_msg_fsyn_logic_to_memory_mapping_memory_name(const char* memory_name)
{
    MSG_I* msg = build<MSG_I>(MORV_MSG_IMORV_FSYN_LOGIC_TO_MEMORY_MAPPING_MEMORY_NAME, memory_name);
    // Level 1 is set after filling and only when the allocation succeeded; the other factories set
    // no level here.
    if (msg) msg->set_severity_level(1);
    return msg;
}

MSG_I* new_msg_fsyn_logic_to_memory_mapping_memory_undone_count(int undone, int created)
{
    return build<MSG_I>(MORV_MSG_IMORV_FSYN_LOGIC_TO_MEMORY_MAPPING_MEMORY_UNDONE_COUNT, undone, created);
}

MSG_I* new_msg_fsyn_logic_to_memory_mapping_memory_undone_name(const char* memory_name)
{
    MSG_I* msg = build<MSG_I>(MORV_MSG_IMORV_FSYN_LOGIC_TO_MEMORY_MAPPING_MEMORY_UNDONE_NAME, memory_name);
    if (msg) msg->set_severity_level(1);
    return msg;
}

MSG_W* new_msg_fsyn_cannot_run_too_many_ba_nodes(int percentage)
{
    // The limit is not a parameter: %2 is always the constant, so a call with 92 reads "Design has
    // 92 percent ... more than 80 percent".
    return build<MSG_W>(MORV_MSG_WMORV_FSYN_CANNOT_RUN_TOO_MANY_BA_NODES, percentage, MORV_MAX_BACK_ANNOTATED_PERCENT);
}

MSG_W* new_msg_fsyn_demoting_global_signal(const char* signal_name)
{
    return build<MSG_W>(MORV_MSG_WMORV_FSYN_DEMOTING_GLOBAL_SIGNAL, signal_name);
}

MSG_W* new_msg_fsyn_async_pipelining_disable_destination_check(const char* signal_name)
{
    return build<MSG_W>(MORV_MSG_WMORV_FSYN_ASYNC_PIPELINING_DISABLE_DESTINATION_CHECK, signal_name);
}
