/*
 * Gives each supported device family its RAM-mapping utility. One macro writes the same six
 * overrides for six classes: output gain counting, RAM atom creation, the flip-flop test, block
 * bits, and the LUT and register factories. The classes differ only in the macro's arguments;
 * KESTLIN and RZK, for example, share the RAM atom class and LUT factory and differ only in their
 * register factory. A single switch, util_maker, maps a base family code to a factory function,
 * and both exists_for_family and create_for_family go through it.
 */
#include "morv/rammap/morv_ram_map_util_family.h"

#include "cdb/cdb_atom_netlist.h"
#include "cut/cut_block_util.h"
#include "dev/dev_device.h"

#include "morv/core/morv_api.h"
#include "morv/netlist/morv_cdb_interface.h"
#include "morv/netlist/morv_net_util.h"

namespace {

// RAM is the family's RAM atom class. The atom is named and given its flags in mode index 0 before
// it is returned, so create_ram_atom's caller gets a named RAM whose file name is still unset,
// because the macro's create_ram_atom drops its file_name argument.
template <typename RAM>
CDB_ATOM_NODE* new_ram(HDB_INSTANCE_NAME* name, const CDB_RAM_FLAG_SET& flags)
{
    // The stand-in's atoms are plain objects until the facade takes them in.
    RAM* ram = new RAM();
    ram->set_instance_name(name);
    CUT_RAM_UTIL::set_ram_mode(ram, 0, flags);
    return ram;
}

}  // namespace

// The memory-initialisation file name is carried by the slice and
// reconfiguration information the builder sets afterwards.
#define MORV_RAM_MAP_UTIL_DEFINE(NAME, RAM, GAIN, FF_TEST, BITS, LUT_FACTORY, REG_FACTORY)                             \
    bool NAME::counts_outputs_in_gain() const                                                                          \
    {                                                                                                                  \
        return GAIN;                                                                                                   \
    }                                                                                                                  \
    CDB_ATOM_NODE* NAME::create_ram_atom(HDB_INSTANCE_NAME* name, const std::string&, const CDB_RAM_FLAG_SET& flags)   \
    {                                                                                                                  \
        return new_ram<RAM>(name, flags);                                                                              \
    }                                                                                                                  \
    bool NAME::is_ff(CDB_ATOM_NODE* node) const                                                                        \
    {                                                                                                                  \
        return node->FF_TEST();                                                                                        \
    }                                                                                                                  \
    int NAME::get_ram_block_bits() const                                                                               \
    {                                                                                                                  \
        return BITS;                                                                                                   \
    }                                                                                                                  \
    CDB_ATOM_NODE* NAME::create_lut_cell(MEM_SEGMENT* segment, HDB_INSTANCE_NAME* name)                                \
    {                                                                                                                  \
        return m_fsyn_cdb_interface->LUT_FACTORY(segment, name);                                                       \
    }                                                                                                                  \
    CDB_ATOM_NODE* NAME::create_register_cell(MEM_SEGMENT* segment, HDB_INSTANCE_NAME* name)                           \
    {                                                                                                                  \
        return m_fsyn_cdb_interface->REG_FACTORY(segment, name);                                                       \
    }

// clang-format off
MORV_RAM_MAP_UTIL_DEFINE(MORV_RAM_MAP_UTIL_TEV, CDB_ATOM_SORVEXII_EC, true, is_lcell_ff, 4096, create_lcell_comb_sorvexii, create_lcell_ff_sorvexii)
MORV_RAM_MAP_UTIL_DEFINE(MORV_RAM_MAP_UTIL_ZEP, CDB_ATOM_ZEPLA_EC, false, is_ff, 8192, create_lcell_comb_zepla, create_ff_zepla)
MORV_RAM_MAP_UTIL_DEFINE(MORV_RAM_MAP_UTIL_BRK, CDB_ATOM_BRK_EC, true, is_lcell_ff, 4096, create_lcell_comb_brk, create_lcell_ff_brk)
MORV_RAM_MAP_UTIL_DEFINE(MORV_RAM_MAP_UTIL_OBR, CDB_ATOM_OBRAN_EC, false, is_ff, 8192, create_lcell_comb_obran, create_ff_obran)
MORV_RAM_MAP_UTIL_DEFINE(MORV_RAM_MAP_UTIL_KESTLIN, CDB_ATOM_RZK_EC, false, is_ff, 8192, create_lcell_comb_rzk, create_ff_kestlin)
MORV_RAM_MAP_UTIL_DEFINE(MORV_RAM_MAP_UTIL_RZK, CDB_ATOM_RZK_EC, false, is_ff, 8192, create_lcell_comb_rzk, create_ff_rzk)
// clang-format on
#undef MORV_RAM_MAP_UTIL_DEFINE

namespace {

using MAKE_UTIL = MORV_OWNER<MORV_RAM_MAP_UTIL> (*)(MORV_API*, MORV_NET_UTIL*);

// One instance per utility class gives every case of util_maker a function pointer of the same
// MAKE_UTIL type, whatever the concrete class is.
template <class UTIL>
MORV_OWNER<MORV_RAM_MAP_UTIL> make_util(MORV_API* api, MORV_NET_UTIL* net_util)
{
    // The concrete utility is built and handed back as an owner of the base class; its constructor
    // is declared to make it the instance.
    return MORV_MAKE_OWNER(UTIL, api, net_util);
}

// The one list of the families with a utility: whether a family has one
// (which the algorithm table asks) and the utility made cannot disagree.
MAKE_UTIL util_maker(int base_family)
{
    // ZEPLA and ZEPLA_II both map to MORV_RAM_MAP_UTIL_ZEP; any code not listed gives null, which
    // callers read as "no utility".
    switch (base_family) {
    case DEV_FAMILY_TEV: return &make_util<MORV_RAM_MAP_UTIL_TEV>;
    case DEV_FAMILY_ZEPLA:
    case DEV_FAMILY_ZEPLA_II: return &make_util<MORV_RAM_MAP_UTIL_ZEP>;
    case DEV_FAMILY_BRENNOCK: return &make_util<MORV_RAM_MAP_UTIL_BRK>;
    case DEV_FAMILY_OBRAN: return &make_util<MORV_RAM_MAP_UTIL_OBR>;
    // KESTLIN gets its own class because its register factory is create_ff_kestlin, although its
    // RAM atom and LUT factory are RZK's.
    case DEV_FAMILY_KESTLIN: return &make_util<MORV_RAM_MAP_UTIL_KESTLIN>;
    case DEV_FAMILY_RZK: return &make_util<MORV_RAM_MAP_UTIL_RZK>;
    default: return nullptr;
    }
}

}  // namespace

bool MORV_RAM_MAP_UTIL::exists_for_family(int base_family)
{
    // Answers from the same switch as create_for_family, so the two cannot disagree for any family
    // code.
    return util_maker(base_family) != nullptr;
}

MORV_OWNER<MORV_RAM_MAP_UTIL> MORV_RAM_MAP_UTIL::create_for_family(MORV_API* api)
{
    const MAKE_UTIL make = util_maker(api->get_base_family_code());
    // The utility gets the API's net utility; an unlisted family yields an empty owner, which
    // create_ram_map_util answers with one message saying no RAM is built.
    return make != nullptr ? make(api, api->get_fsyn_net_util()) : MORV_OWNER<MORV_RAM_MAP_UTIL>();
}
