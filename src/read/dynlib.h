// SPDX-License-Identifier: MIT
// Shared libraries loaded when first needed, not at start: talread reads a
// file in a few system calls, and the picture and archive libraries (with
// some fifty objects behind them) would cost it more than the reading.
//
// Rules: a library is named by its soname (the runtime package provides it)
// and its functions by a table of names and slots; the slots are filled all
// at once or not at all, and the library stays loaded until the process
// ends.
#pragma once

#include <cstddef>

#include "base/failure.h"

struct Symbol {
    const char* name;
    void** slot;
};

// Loads `soname` and fills every slot of `symbols`.  Fails with dlerror()'s
// text, prefix "talread".
Failure load_library(const char* soname, const Symbol* symbols, std::size_t count);

// The slot of function pointer `fn`, for a table of Symbol.
template <typename Fn>
void** slot_of(Fn*& fn) {
    return reinterpret_cast<void**>(&fn);
}
