// SPDX-License-Identifier: MIT
// The roles by name, for tests: each the number of the role whose form it is,
// looked up in ROLES, so a test names the role it means whatever the order.
#pragma once

#include <cstddef>

#include "app/forms.h"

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
