// SPDX-License-Identifier: MIT
// Writing a kit out as files: a group's starting point.
//
// The directory gets kit.json (talapply-kit(5)) and each screen as one .bin
// file of binary text with a SAUCE record, which every ANSI editor opens:
// main.bin, end.bin and FORM.bin for each form, named after the form.
// Loading what was written (kit/load.h) gives the same kit.
#pragma once

#include <string>

#include "base/failure.h"
#include "kit/kit.h"

// Writes `kit` into `dir`, made when missing; no file there is replaced.
// `date` dates the screens' SAUCE.  The failure names the file.
Failure export_kit(const Kit& kit, const std::string& dir, const std::string& date);
