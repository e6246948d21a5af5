# SPDX-License-Identifier: MIT
# Writes the manual page OUT from IN (cmake -P, at build time): @PROJECT_VERSION@
# as given, and @VARIABLE@ as the program TOOL prints it, its last line end
# dropped.  A TOOL that fails or prints nothing fails the build.
execute_process(COMMAND ${TOOL} OUTPUT_VARIABLE text RESULT_VARIABLE status
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "${TOOL} (for ${OUT}): status ${status}, printed '${text}'")
endif()
set(${VARIABLE} "${text}")
configure_file(${IN} ${OUT} @ONLY)
