// SPDX-License-Identifier: MIT
// The second kit of the tests (tests/support/kit: BITFROST, two roles),
// loaded once for the tests that run or read by it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/load.h"

inline const Kit& second_kit() {
    static const Kit KIT = [] {
        Kit kit = builtin_kit();
        EXPECT_EQ(load_kit(SECOND_KIT, kit), std::vector<std::string>{});
        return kit;
    }();
    return KIT;
}
