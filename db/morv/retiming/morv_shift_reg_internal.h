#pragma once

// What the shift-register manager's files share: the clock and clear a
// group's registers agree on.

#include "cdb/cdb_atom_netlist.h"
#include "morv/rammap/morv_signal.h"
#include "morv/retiming/morv_shift_reg_manager.h"

// The RAM's clear input a signal drives, clear 0 before clear 1; null when
// neither is driven. A clear term left open with only its property bits
// drives nothing, and the other clear may still carry the counter.
inline CDB_ATOM_ITERM* morv_driven_ram_clear(CDB_ATOM_NODE* ram)
{
    for (int port : {DB_RAM_CLR0, DB_RAM_CLR1}) {
        CDB_ATOM_ITERM* clear = ram->get_input_term_by_type(port);
        if (clear != nullptr && clear->get_source() != nullptr) return clear;
    }
    return nullptr;
}

struct MORV_SHIFT_REG_MANAGER::SIGNALS
{
    MORV_SIGNAL clock;
    MORV_SIGNAL clear;
    bool has_clock = false;  // the first clock found sets it
    bool has_clear = false;
};
