# Shared build settings and helpers for every folder.

add_library(lumaro_options INTERFACE)
target_compile_options(lumaro_options INTERFACE -Wall -Wextra)
if(LUMARO_WERROR)
  target_compile_options(lumaro_options INTERFACE -Werror)
endif()
if(LUMARO_SANITIZE)
  target_compile_options(lumaro_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=undefined)
  target_link_options(lumaro_options INTERFACE -fsanitize=address,undefined)
endif()

if(LUMARO_TSAN)
  target_compile_options(lumaro_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(lumaro_options INTERFACE -fsanitize=thread)
endif()

# The heavy headers nearly every file includes, parsed once per target instead of once per file,
# in the clang builds (the two sanitizer builds, most of CI's time). Not with GCC 12: its
# array-bounds and string-overflow warnings misfire on library code coming from a precompiled
# header, which would cost those warnings in the -Werror build.
option(LUMARO_PCH "Precompile the common heavy headers (clang builds)" ON)
if(LUMARO_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(LUMARO_USE_PCH ON)
  target_precompile_headers(lumaro_options INTERFACE
    "$<$<COMPILE_LANGUAGE:CXX>:<nlohmann/json.hpp$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<fmt/format.h$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<filesystem$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<functional$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<map$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<memory$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<string$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<vector$<ANGLE-R>>")
endif()

include(GoogleTest)

# lumaro_tests(<folder label> SOURCES ... LIBS ...)
# One test executable per folder, labelled by folder in CTest.
function(lumaro_tests label)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(label MATCHES "^integration" AND NOT LUMARO_INTEGRATION_TESTS)
    return()
  endif()
  set(target lumaro_${label}_tests)
  if(NOT label MATCHES "^integration")
    set_property(GLOBAL APPEND PROPERTY LUMARO_UNIT_TEST_TARGETS ${target})
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main lumaro_options)
  if(LUMARO_USE_PCH)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  gtest_discover_tests(${target}
    PROPERTIES LABELS "${label}"
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${label}.")
endfunction()

# lumaro_fuzzer(<name> SOURCES ... LIBS ... [RUNS n] [SEEDS dir] [SECONDS s]): a libFuzzer target,
# built only with LUMARO_FUZZ. CTest runs each for a fixed number of iterations, or with a seed
# corpus for a few seconds (new inputs go to a corpus folder in the build tree, never the seeds).
function(lumaro_fuzzer name)
  cmake_parse_arguments(ARG "" "RUNS;SEEDS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT LUMARO_FUZZ)
    return()
  endif()
  if(NOT ARG_RUNS)
    set(ARG_RUNS 20000)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY LUMARO_UNIT_TEST_TARGETS ${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumaro_options)
  if(ARG_SEEDS)
    if(NOT ARG_SECONDS)
      set(ARG_SECONDS 6)
    endif()
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    file(MAKE_DIRECTORY ${corpus})
    add_test(NAME fuzz.${name}
             COMMAND ${name} -max_total_time=${ARG_SECONDS} -seed=1 -timeout=10 ${corpus} ${ARG_SEEDS})
  else()
    add_test(NAME fuzz.${name} COMMAND ${name} -runs=${ARG_RUNS} -seed=1)
  endif()
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz")
endfunction()

# Install layout: executables in bin/, packaged files in share/lumaro/. An executable finds them
# from its own location at run time, so every folder's install rules use these two names.
include(GNUInstallDirs)
set(LUMARO_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/lumaro)
file(RELATIVE_PATH LUMARO_BIN_TO_DATA_DIR /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${LUMARO_INSTALL_DATADIR})
# Directories made by the install get the usual mode whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)

# lumaro_display_test(<name> LABELS <labels> TIMEOUT <seconds> [ENVIRONMENT <var=value>...]
#                     [NO_LEAK_CHECK] COMMAND <command> [<arg>...])
# A test under a virtual display and a private session bus. Each test looks for a free display
# number from a base of its own (spread by the shell's pid): xvfb-run -a can give the same number
# to two runs that start together, and then one of them fails for nothing. NO_LEAK_CHECK turns
# leak reports off under the sanitizers, for tests whose own process runs GTK, Mesa and WebKit:
# they keep one-time allocations to the end. Our code is still checked for every other fault
# there, and for leaks in the unit tests.
find_program(XVFB_RUN xvfb-run)
find_program(DBUS_RUN_SESSION dbus-run-session)
function(lumaro_display_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_LEAK_CHECK" "TIMEOUT" "LABELS;ENVIRONMENT;COMMAND")
  if(NOT arg_COMMAND OR NOT arg_TIMEOUT OR NOT arg_LABELS)
    message(FATAL_ERROR "lumaro_display_test(${name}): LABELS, TIMEOUT and COMMAND are needed")
  endif()
  get_property(count GLOBAL PROPERTY LUMARO_DISPLAY_TESTS)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR base "100 + ${count} * 400")
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY LUMARO_DISPLAY_TESTS ${count})
  add_test(NAME ${name}
           COMMAND sh -c "x=\"$1\" d=\"$2\"; shift 2; exec \"$x\" -a -n $(( $$ % 400 + ${base} )) -s '-screen 0 1280x1024x24' \"$d\" -- \"$@\""
                   ${name} ${XVFB_RUN} ${DBUS_RUN_SESSION} ${arg_COMMAND})
  set(environment ${arg_ENVIRONMENT})
  if(LUMARO_SANITIZE AND arg_NO_LEAK_CHECK)
    list(APPEND environment "ASAN_OPTIONS=detect_leaks=0")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}" TIMEOUT ${arg_TIMEOUT}
                       ENVIRONMENT "${environment}")
endfunction()
