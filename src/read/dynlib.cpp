// SPDX-License-Identifier: MIT
#include "read/dynlib.h"

#include <dlfcn.h>

#include <string>

Failure load_library(const char* soname, const Symbol* symbols, std::size_t count) {
    void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = dlerror();
        return Failure("talread", why != nullptr ? why : std::string("cannot load ") + soname);
    }
    for (std::size_t i = 0; i < count; ++i) {
        void* fn = dlsym(lib, symbols[i].name);
        if (fn == nullptr) {
            for (std::size_t k = 0; k < i; ++k) *symbols[k].slot = nullptr;
            dlclose(lib);
            return Failure("talread", std::string(soname) + " has no " + symbols[i].name);
        }
        *symbols[i].slot = fn;
    }
    return {};
}
