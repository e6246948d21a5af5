// SPDX-License-Identifier: MIT
// The roles by name, for tests: each the number of the role whose form it is,
// looked up in ROLES, so a test names the role it means whatever the order;
// and the keys that choose one on the menu.
#pragma once

#include <cstddef>
#include <vector>

#include "kit/forms.h"
#include "console/keys.h"

inline int role_number(const Form& form) {
    for (std::size_t i = 0; i < ROLES.size(); ++i) {
        if (ROLES[i].form == &form) return static_cast<int>(i + 1);
    }
    return 0;
}

inline const int ROLE_MUSIC = role_number(FORM_MUSIC);
inline const int ROLE_CODE = role_number(FORM_CODE);
inline const int ROLE_ARTIST = role_number(FORM_ARTIST);
inline const int ROLE_DIST = role_number(FORM_DIST);

// The key codes (as getch gives them) that choose role number `role` on the
// menu: Down from the first entry as often as it takes, then Enter.
inline std::vector<int> choose(int role) {
    std::vector<int> codes;
    for (int i = 1; i < role; ++i) {
        codes.push_back(0);  // an extended key: its scan code follows
        codes.push_back(SCAN_DOWN);
    }
    codes.push_back(13);
    return codes;
}
