/*
 * Holds a truth table of up to six inputs as a 64-bit word, one bit per row, where input k is bit
 * k of the row number. set_value clamps the input count and masks off bits past the last row. The
 * edits below rebuild the word row by row through get_bit, so none sets a bit beyond the rows.
 */
#include "cdb/cdb_lutmask.h"

#include <utility>

uint64_t CDB_LUTMASK::full_mask(int n)
{
    if (n >= 6) return ~uint64_t(0);
    if (n <= 0) return 1;
    // For n = 3 there are 8 rows, so (1 << 8) - 1 = 0xff; n of 6 is caught above because a 64-bit
    // shift is undefined.
    return (uint64_t(1) << (1 << n)) - 1;
}

void CDB_LUTMASK::set_value(int num_inputs, uint64_t value)
{
    m_num_inputs = num_inputs < 0 ? 0 : (num_inputs > 6 ? 6 : num_inputs);
    m_value = value & full_mask(m_num_inputs);
}

void CDB_LUTMASK::set_bit(int row, bool value)
{
    if (row < 0 || row >= get_num_rows()) return;
    if (value) m_value |= uint64_t(1) << row;
    else m_value &= ~(uint64_t(1) << row);
}

void CDB_LUTMASK::mirror_mask()
{
    const int rows = get_num_rows();
    uint64_t out = 0;
    // Row k moves to row rows-1-k, which complements every input; with 4 rows, bit 0 goes to bit
    // 3.
    for (int k = 0; k < rows; ++k)
        if (get_bit(k)) out |= uint64_t(1) << (rows - 1 - k);
    m_value = out;
}

void CDB_LUTMASK::invert_input(int k)
{
    if (k < 0 || k >= m_num_inputs) return;
    const int rows = get_num_rows();
    uint64_t out = 0;
    // Row r reads the row with input k flipped; for k = 1, row 0 reads row 2.
    for (int r = 0; r < rows; ++r)
        if (get_bit(r ^ (1 << k))) out |= uint64_t(1) << r;
    m_value = out;
}

void CDB_LUTMASK::switch_inputs(int i, int j)
{
    if (i == j || i < 0 || j < 0 || i >= m_num_inputs || j >= m_num_inputs) return;
    const int rows = get_num_rows();
    uint64_t out = 0;
    for (int r = 0; r < rows; ++r) {
        int bi = (r >> i) & 1, bj = (r >> j) & 1;
        // With i = 0 and j = 2, row 0b001 reads row 0b100.
        int src = (r & ~((1 << i) | (1 << j))) | (bj << i) | (bi << j);
        if (get_bit(src)) out |= uint64_t(1) << r;
    }
    m_value = out;
}

CDB_LUTMASK CDB_LUTMASK::operator~() const
{
    CDB_LUTMASK r = *this;
    r.complement();
    return r;
}

CDB_LUTMASK CDB_LUTMASK::cofactor(int k, bool value) const
{
    if (k < 0 || k >= m_num_inputs) return *this;
    CDB_LUTMASK out = *this;
    const int bit = 1 << k;
    for (int r = 0; r < get_num_rows(); ++r) out.set_bit(r, get_bit(value ? (r | bit) : (r & ~bit)));
    return out;
}

// Every row with input k at 0 against its partner with k at 1, all rows at
// once: the sweeper asks this of every LUT input each time it runs.
bool CDB_LUTMASK::is_independent_of(int k) const
{
    if (k < 0 || k >= m_num_inputs) return true;
    static constexpr uint64_t ROWS_WITH_INPUT_LOW[6] = {0x5555555555555555u, 0x3333333333333333u, 0x0f0f0f0f0f0f0f0fu,
                                                        0x00ff00ff00ff00ffu, 0x0000ffff0000ffffu, 0x00000000ffffffffu};
    // Shifting by 2^k lines up each row with its partner; for k = 0, bit 1 lands on bit 0.
    const uint64_t partners = m_value >> (1 << k);
    return ((partners ^ m_value) & ROWS_WITH_INPUT_LOW[k] & full_mask(m_num_inputs)) == 0;
}

bool CDB_LUTMASK::is_wire(int* input) const
{
    for (int k = 0; k < m_num_inputs; ++k) {
        bool ok = true;
        // Input k is a wire when every row's bit equals bit k of its row number; the lowest such k
        // is reported.
        for (int r = 0; r < get_num_rows() && ok; ++r) ok = get_bit(r) == (((r >> k) & 1) != 0);
        if (ok) {
            if (input) *input = k;
            return true;
        }
    }
    return false;
}
