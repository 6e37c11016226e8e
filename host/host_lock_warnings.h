#pragma once
// The texts of the two lock warnings: which locks physical synthesis gave
// up (WHOST_LOCK_GIVEN_UP) and which atoms it made went outside their
// rectangle (WHOST_LOCK_RELEASED). Each says on its first line how many
// atoms and what the user can do; then one line (wrapped at about 100
// columns onto lines of four spaces) per step of the compile, naming the
// atoms in single quotes, and nothing else there is quoted so, so that a
// script can read the names however many there are.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace morv_host {

// The atoms the user locked (by their settings words) whose locks one step
// of the compile gave up.
struct LOCK_GROUP
{
    std::string where;
    std::vector<std::string> names;
};

std::string lock_given_up_text(const std::vector<LOCK_GROUP>& groups);

// The atoms one step released from one rectangle, and the atoms the user
// locked that they were made from.
struct LEFT_REGION
{
    std::string step;
    std::array<int, 4> rect;
    int atoms = 0;
    std::vector<uint32_t> user_ids;
    std::vector<std::string> users;
};

std::string lock_released_text(const std::vector<LEFT_REGION>& left);

}  // namespace morv_host
