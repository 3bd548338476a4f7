# Build helpers shared by every folder: one library per folder, one test
# executable per library.

set(ZORVANE_ROOT ${CMAKE_SOURCE_DIR})

if(ZORVANE_SANITIZE)
  string(REPLACE ";" "," _zv_san "${ZORVANE_SANITIZE}")
  # A sanitizer's report needs functions, files and lines: the line tables
  # (-g1) give them. Full debug information would cost a seventh of the
  # build and make every test program's link slower; a build to step
  # through in a debugger is a plain Debug build.
  add_compile_options(-fsanitize=${_zv_san} -fno-omit-frame-pointer -fno-sanitize-recover=all -g1)
  add_link_options(-fsanitize=${_zv_san})
endif()

if(ZORVANE_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ZORVANE_UNITY_BATCH})
  # A file of a batch is an included file: GCC would report every type of an
  # unnamed namespace used by a type with linkage (a test fixture under its
  # tests, for one), which is only meaningful in headers.
  add_compile_options(-Wno-subobject-linkage)
endif()

# Options of the test programs' own files. The check of dynamic types
# (UBSan's vptr) instruments every use of a polymorphic object, and the
# test framework's assertion macros use its polymorphic streams in every
# line: in the test files it costs a third of their compile time and
# checks the framework. The libraries under test keep it.
set(ZORVANE_TEST_COMPILE_OPTIONS "")
if("undefined" IN_LIST ZORVANE_SANITIZE)
  list(APPEND ZORVANE_TEST_COMPILE_OPTIONS -fno-sanitize=vptr)
endif()

# lld links the large test programs several times faster than the default
# linker; without it the default one is used.
find_program(ZORVANE_LLD NAMES ld.lld)
if(ZORVANE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(ZORVANE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The test programs share one precompiled header (the test framework and
# the standard library) in unoptimised builds, where most of a test file's
# compile time would go to parsing them. Optimised builds do without: GCC 12
# then reports warnings from inside the standard headers when they come
# through a precompiled header, which it keeps quiet otherwise.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR CMAKE_BUILD_TYPE STREQUAL "")
  set(ZORVANE_TEST_PCH ON)
else()
  set(ZORVANE_TEST_PCH OFF)
endif()

# Warnings are errors in our own code.
function(zorvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
    # GCC 12 at -O3 reports overlapping copies inside the standard library's
    # own string concatenation (std::string operator+ inlined); the warning
    # is wrong there and names no line of ours, so it is off for that
    # compiler only.
    if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
  endif()
endfunction()

# zorvane_library(<name> SOURCES ... [DEPS ...])
# A static library for one source folder, included as "<folder>/<file>.h"
# from the repository root.
function(zorvane_library name)
  cmake_parse_arguments(ZL "" "" "SOURCES;DEPS" ${ARGN})
  if(ZL_SOURCES)
    add_library(${name} STATIC ${ZL_SOURCES})
    target_include_directories(${name} PUBLIC ${ZORVANE_ROOT})
    target_compile_definitions(${name} PUBLIC
      ZORVANE_BUILD_NUMBER=${PROJECT_VERSION_TWEAK})
    zorvane_warnings(${name})
    if(ZL_DEPS)
      target_link_libraries(${name} PUBLIC ${ZL_DEPS})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ZORVANE_ROOT})
    if(ZL_DEPS)
      target_link_libraries(${name} INTERFACE ${ZL_DEPS})
    endif()
  endif()
endfunction()

# zorvane_test(<name> LABELS <labels...> DEPS <libraries...> SOURCES <files...>
#              [GROUP <label> <files...>]... [THREADS <suites...>])
# The one test program of a library. Every test case becomes a CTest test
# carrying LABELS; the tests of the suites a GROUP's files define carry that
# group's label as well, so an area of the library runs alone
# (`ctest -L <label>`) without a program of its own.
#
# THREADS names the suites whose code runs on several threads. Their tests
# carry the label `threads`, and they run again under ThreadSanitizer: a
# thread-sanitizer build (ZORVANE_TSAN_ONLY) builds the program from the
# files that define those suites and the program's helper files (those not
# named *_test.cpp) only, and leaves out programs without such suites.
function(zorvane_test name)
  set(_mode "")
  set(_sources "")
  set(_deps "")
  set(_labels "")
  set(_groups "")
  set(_threads "")
  foreach(_a IN LISTS ARGN)
    if(_a STREQUAL "SOURCES" OR _a STREQUAL "DEPS" OR _a STREQUAL "LABELS" OR _a STREQUAL "THREADS")
      set(_mode ${_a})
    elseif(_a STREQUAL "GROUP")
      set(_mode GROUP_LABEL)
    elseif(_mode STREQUAL "SOURCES")
      list(APPEND _sources ${_a})
    elseif(_mode STREQUAL "DEPS")
      list(APPEND _deps ${_a})
    elseif(_mode STREQUAL "LABELS")
      list(APPEND _labels ${_a})
    elseif(_mode STREQUAL "THREADS")
      list(APPEND _threads ${_a})
    elseif(_mode STREQUAL "GROUP_LABEL")
      set(_group ${_a})
      list(APPEND _groups ${_a})
      set(_mode GROUP_FILES)
    elseif(_mode STREQUAL "GROUP_FILES")
      list(APPEND _sources ${_a})
      list(APPEND _group_files_${_group} ${_a})
    else()
      message(FATAL_ERROR "zorvane_test(${name}): unexpected argument ${_a}")
    endif()
  endforeach()

  # The suites each file defines, read from its TEST lines. They give the
  # group labels, the `threads` label and the thread-sanitizer build's files.
  set(_suite_lines "")
  set(_threaded_files "")
  set(_threads_found "")
  foreach(_f IN LISTS _sources)
    get_filename_component(_path ${_f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT _f MATCHES "_test\\.cpp$")
      list(APPEND _threaded_files ${_f})
      continue()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_path})
    file(STRINGS ${_path} _lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([A-Za-z0-9_]+")
    set(_file_labels "")
    foreach(_g IN LISTS _groups)
      if(_f IN_LIST _group_files_${_g})
        list(APPEND _file_labels ${_g})
      endif()
    endforeach()
    foreach(_line IN LISTS _lines)
      string(REGEX REPLACE "^[A-Z_]+\\(([A-Za-z0-9_]+).*" "\\1" _suite "${_line}")
      set(_suite_labels ${_file_labels})
      if(_suite IN_LIST _threads)
        list(APPEND _suite_labels threads)
        list(APPEND _threaded_files ${_f})
        list(APPEND _threads_found ${_suite})
      endif()
      foreach(_l IN LISTS _suite_labels)
        string(APPEND _suite_lines "list(APPEND _zv_suite_${_suite} ${_l})\n")
      endforeach()
    endforeach()
  endforeach()
  foreach(_t IN LISTS _threads)
    if(NOT _t IN_LIST _threads_found)
      message(FATAL_ERROR "zorvane_test(${name}): no file defines the threaded suite ${_t}")
    endif()
  endforeach()

  # A thread-sanitizer build keeps the program as a target (its folder may
  # still set its properties) but builds and runs it only with threaded
  # suites.
  set(_exclude "")
  if(ZORVANE_TSAN_ONLY)
    if(_threads)
      list(REMOVE_DUPLICATES _threaded_files)
      set(_sources ${_threaded_files})
      set_property(GLOBAL APPEND PROPERTY ZORVANE_THREADED_TESTS ${name})
    else()
      set(_exclude EXCLUDE_FROM_ALL)
    endif()
  endif()

  add_executable(${name} ${_exclude} ${_sources})
  target_link_libraries(${name} PRIVATE ${_deps} zv_test_support GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE ${ZORVANE_TEST_COMPILE_OPTIONS})
  zorvane_warnings(${name})
  # Every test case runs in a process of its own, so the program's start
  # is paid once per test. A position-dependent program needs no start-up
  # relocation of its sanitizer data (tens of megabytes of it in a debug
  # build), which halves that cost.
  target_link_options(${name} PRIVATE -no-pie)
  if(ZORVANE_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM zv_test_support)
  endif()
  if(_exclude)
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300
      ENVIRONMENT "ZORVANE_CLOCK=virtual;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data;ASAN_OPTIONS=detect_leaks=1:allow_user_segv_handler=1;UBSAN_OPTIONS=print_stacktrace=1")

  # Discovery flattens list-valued properties, so the labels are set by a
  # script that ctest includes after the discovery script. A parameterised
  # test's name is "Prefix/Suite.Case/N"; its suite is the part between.
  set(_labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${_labels_script}
    "${_suite_lines}"
    "foreach(_t IN LISTS ${name}_TESTS)\n"
    "  string(REGEX REPLACE \"^([^./]*/)?([^./]*)\\\\..*\" \"\\\\2\" _s \"\${_t}\")\n"
    "  set(_l \"${_labels}\")\n"
    "  if(DEFINED _zv_suite_\${_s})\n"
    "    list(APPEND _l \${_zv_suite_\${_s}})\n"
    "    list(REMOVE_DUPLICATES _l)\n"
    "  endif()\n"
    "  set_tests_properties(\"\${_t}\" PROPERTIES LABELS \"\${_l}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_script})
endfunction()
