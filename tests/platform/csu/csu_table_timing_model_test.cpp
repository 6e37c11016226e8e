// The host's table timing model: look-ups by the ports of a connection, the
// answers for keys the tables lack, and the model's own interconnect copy.

#include <gtest/gtest.h>

#include <vector>

#include "cdb/cdb_atom_netlist.h"
#include "dev/dev_device.h"
#include "msg/msg.h"
#include "../timing_test_circuit.h"
#include "../timing_test_tables.h"

namespace csu_table_timing_model_test {

namespace {

using MODEL = CSU_TABLE_TIMING_MODEL<CSU_ATOM_NETLIST_TYPES>;

// Fixture: each test runs on the Brennock family with messages silenced, and the current device is
// cleared afterwards so no device leaks into later tests.
class CsuTableTimingModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        msg_set_quiet(true);
        DMGR_UTILITY::set_current_family(DEV_FAMILY_BRENNOCK);
    }
    void TearDown() override { DMGR_UTILITY::set_current_device(nullptr); }
    // Expected values taken from here follow the current device's own timing model rather than
    // fixed numbers.
    const DEV_TIMING_MODEL& device() { return DMGR_UTILITY::get_current_device()->get_timing_model(); }
};

}  // namespace

TEST_F(CsuTableTimingModel, ConnectionsAreLookedUpByTheirPortsAndMissingKeysGetTheConstant)
{
    TEST_TIMING_TABLES_INSTALLED source;
    CIRCUIT c;
    CDB_ATOM_OTERM* clk = c.input_pin();
    // The register's data input is given no driver, which the look-up on its DATAIN below relies
    // on.
    CDB_ATOM_OTERM* q = c.reg(nullptr, clk);
    // The same output q feeds ports A, B and C, so the three look-ups differ only by port, showing
    // the key is built from the ports.
    CDB_ATOM_OTERM* y = c.lut({q, q, q});
    CDB_ATOM_OTERM* z = c.lut({y});
    CDB_ATOM_NODE* lut = y->get_my_node();
    MODEL model;
    // The third argument is false here; the second test passes true and then expects a name
    // pattern.
    ASSERT_TRUE(model.initialize(DEV_FAMILY_BRENNOCK, 0, false, true, false));
    EXPECT_EQ(model.get_ic_delay(lut->get_input_term_by_type(DB_DATA_A)), 310);
    EXPECT_EQ(model.get_ic_delay(lut->get_input_term_by_type(DB_DATA_B)), 320);
    EXPECT_EQ(model.get_ic_delay(lut->get_input_term_by_type(DB_DATA_C)), 435);  // no row: the constant
    EXPECT_EQ(model.get_ic_delay(z->get_my_node()->get_input_term_by_type(DB_DATA_A)), 250);
    EXPECT_EQ(model.get_ic_delay(q->get_my_node()->get_input_term_by_type(DB_DATAIN)), 0);  // undriven
    EXPECT_EQ(model.get_ic_delay(nullptr), 0);

    // Cells and registers: the row, else the device's own numbers.
    EXPECT_EQ(model.get_cell_delay(lut, DB_DATA_A, DB_MAX_OUTPUT_PORT_TYPE, DB_COMB_OUT, true), 777);
    EXPECT_EQ(model.get_cell_delay(lut, DB_DATA_B, DB_MAX_OUTPUT_PORT_TYPE, DB_COMB_OUT, true), device().lut_input[1]);
    // The overload taking terms instead of port types must give the same answer as the port-type
    // call for DATA_A.
    EXPECT_EQ(model.get_cell_delay(lut, lut->get_input_term_by_type(DB_DATA_A), nullptr, y, true), 777);
    EXPECT_EQ(model.get_cell_delay(lut, DB_DATA_C, DB_MAX_OUTPUT_PORT_TYPE, DB_COMB_OUT, true), 999);
    EXPECT_EQ(model.get_reg_micro_tco_delay(q, true), 66);
    EXPECT_EQ(model.get_reg_micro_tsu_delay(q, true), 55);
    // This overload takes the node and a port type, and gets the device's tco rather than the
    // row's 66.
    EXPECT_EQ(model.get_reg_micro_tco_delay(q->get_my_node(), DB_COMB_OUT, true), device().tco);
    // A pin's buffer is the device's.
    CDB_ATOM_NODE* pin = clk->get_my_node();
    EXPECT_EQ(model.get_cell_delay(pin, DB_MAX_INPUT_PORT_TYPE, DB_MAX_OUTPUT_PORT_TYPE, DB_DATA_OUT, true),
              device().io_in);
}

TEST_F(CsuTableTimingModel, TheModelChangesOnlyItsOwnCopyOfTheInterconnectRows)
{
    TEST_TIMING_TABLES_INSTALLED source;
    MODEL first, second;
    first.initialize(DEV_FAMILY_BRENNOCK, 0, true, true, false);
    EXPECT_TRUE(first.get_name_pattern());
    ASSERT_EQ(first.get_ic_timing_data_size(), 5);
    // Rows must be strictly ascending under operator<, so duplicate or unsorted keys fail here.
    for (int row = 1; row < first.get_ic_timing_data_size(); ++row)
        EXPECT_TRUE(first.get_ic_timing_data(row - 1) < first.get_ic_timing_data(row));
    const CSU_IC_TIMING_ELEMENT key = first.get_ic_timing_data(2);
    EXPECT_EQ(first.get_ic_delay(key).m_delay_2, key.m_delay_2);  // asked before the change
    first.modify_ic_timing_data(2, 1234);
    EXPECT_EQ(first.get_ic_delay(key).m_delay_2, 1234);
    EXPECT_EQ(first.get_ic_timing_data(2).m_delay, 1234);
    second.initialize(DEV_FAMILY_BRENNOCK, 0, false, true, false);
    EXPECT_EQ(second.get_ic_delay(key).m_delay_2, key.m_delay_2);
    // The installed source tables keep their values: only this model's copy of the rows changed.
    for (const CSU_IC_TIMING_ELEMENT& row : source.tables.ic) EXPECT_NE(row.m_delay, 1234);
    // With five rows the valid indices are 0 to 4, so 5 and -1 both throw.
    EXPECT_THROW(first.modify_ic_timing_data(5, 1), MSG_INTERNAL_ERROR_EXCEPTION);  // outside the table
    EXPECT_THROW(first.modify_ic_timing_data(-1, 1), MSG_INTERNAL_ERROR_EXCEPTION);
}

// The remembered answers against a walk of the rows: every row's key and
// keys no row has, more of them than the model remembers at once, asked in
// rounds and across changes of the rows.
TEST_F(CsuTableTimingModel, RememberedAnswersAreTheRowsAsTheyStand)
{
    TEST_TIMING_TABLES_INSTALLED source;
    MODEL model;
    ASSERT_TRUE(model.initialize(DEV_FAMILY_BRENNOCK, 0, false, true, false));
    auto scan = [&model](const CSU_IC_TIMING_ELEMENT& key) {
        for (int row = 0; row < model.get_ic_timing_data_size(); ++row)
            if (model.get_ic_timing_data(row) == key) return model.get_ic_timing_data(row).m_delay_2;
        // Keys with no matching row fall back on the model's constant, matching how get_ic_delay
        // answers them.
        return model.get_ic_constant_delay();
    };
    std::vector<CSU_IC_TIMING_ELEMENT> keys;
    for (int row = 0; row < model.get_ic_timing_data_size(); ++row) keys.push_back(model.get_ic_timing_data(row));
    // Synthetic keys built from residues repeat and collide with each other, and most match no
    // row.
    for (int i = 0; i < 3000; ++i) keys.push_back({i % 7, i % 13, i / 91, (i * 5) % 11, 0, 0});
    for (int round = 0; round < 3; ++round) {
        // Round 1 sets row 1 to 901 and round 2 sets row 2 to 902, so remembered answers must
        // follow the rows as changed.
        if (round > 0) model.modify_ic_timing_data(round, 900 + round);
        for (size_t k = 0; k < keys.size(); ++k) {
            // 7919 is prime and 3005 keys is 5 × 601, so the stride visits every key exactly once
            // per round, in a different order each round.
            const CSU_IC_TIMING_ELEMENT& key = keys[(k * 7919 + (size_t)round) % keys.size()];
            const CSU_IC_TIMING_ELEMENT answer = model.get_ic_delay(key);
            // The returned element must equal the asked key under the type's operator==.
            ASSERT_TRUE(answer == key);
            ASSERT_EQ(answer.m_delay_2, scan(key)) << "round " << round << ", key " << k;
        }
    }
}

TEST_F(CsuTableTimingModel, WithoutASourceOrTablesEveryConnectionGetsTheConstantDelay)
{
    CIRCUIT c;
    CDB_ATOM_OTERM* y = c.lut({c.input_pin()});
    MODEL bare;
    // With no source installed initialize fails, yet connections still get an answer, 500.
    EXPECT_FALSE(bare.initialize(DEV_FAMILY_BRENNOCK, 0, false, true, false));
    EXPECT_EQ(bare.get_ic_delay(y->get_my_node()->get_input_term_by_type(DB_DATA_A)), 500);
    TEST_TIMING_TABLES_INSTALLED source;
    MODEL other_family;
    // With tables installed but another family, initialize still fails and no rows are copied.
    EXPECT_FALSE(other_family.initialize(DEV_FAMILY_ZEPLA, 0, false, true, false));
    EXPECT_EQ(other_family.get_ic_timing_data_size(), 0);
}

}  // namespace csu_table_timing_model_test
