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

# The optimisation of the libraries and programs in an AddressSanitizer
# Debug build. Unoptimised, every local lives in memory and every access of
# it is checked, and small functions (vector arithmetic, a structure's
# copy) stay calls: the test programs spend nearly all their time in the
# libraries under test. The sanitizers check the same accesses at -O1;
# frame pointers stay and no call becomes a jump, so every report has its
# whole stack. The test programs' own files stay unoptimised (their compile
# time is the test framework's templates, which optimising only adds to).
# Empty: everything unoptimised, as a plain Debug build. The
# thread-sanitizer build, whose few tests are quick, keeps -O0.
set(ZORVANE_SANITIZE_OPT "-O1" CACHE STRING
  "Optimisation of the libraries and programs in a Debug build with AddressSanitizer (empty: none)")
set(_zv_san_opt "")
if("address" IN_LIST ZORVANE_SANITIZE AND ZORVANE_SANITIZE_OPT
   AND (CMAKE_BUILD_TYPE STREQUAL "Debug" OR CMAKE_BUILD_TYPE STREQUAL ""))
  set(_zv_san_opt ${ZORVANE_SANITIZE_OPT})
  add_compile_options(${_zv_san_opt} -fno-optimize-sibling-calls)
endif()

if(ZORVANE_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ZORVANE_UNITY_BATCH})
  # A file of a batch is an included file: GCC would report every type of an
  # unnamed namespace used by a type with linkage (a test fixture under its
  # tests, for one), which is only meaningful in headers.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-subobject-linkage)
  endif()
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
# The test files stay unoptimised where the libraries are optimised (see
# ZORVANE_SANITIZE_OPT above).
if(_zv_san_opt)
  list(APPEND ZORVANE_TEST_COMPILE_OPTIONS -O0)
endif()

# lld links the large test programs several times faster than the default
# linker; without it the default one is used.
find_program(ZORVANE_LLD NAMES ld.lld)
if(ZORVANE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Any sanitizer report stops a fuzz target and keeps its input: a report
# that let the target run on would count as a pass and leave nothing to
# replay.
if(ZORVANE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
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
#              [GROUP <label> <files...>]... [THREADS <suites...>]
#              [ALONE <suites...>])
# The one test program of a library. Its test suites carry LABELS; the
# suites a GROUP's files define carry that group's label as well, so an
# area of the library runs alone (`ctest -L <label>`) without a program of
# its own.
#
# A test process pays the sanitizers' start (a few tenths of a second), so
# the program's suites are run in as few processes as their labels allow:
# one CTest test per set of labels, named <name>.<group labels> (or
# <name>.main for the suites with the program's labels only), each running
# the program once with a filter of its suites. The test of the program's
# own labels takes its filter the other way round: every test that no other
# test of the program selects. So a case whose suite the file scan below
# does not see (a test defined through a macro, say) still runs there.
# ALONE names slow suites that run in a process of their own, each started
# before the rest so that on two processors they do not end the run alone.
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
  set(_alone "")
  foreach(_a IN LISTS ARGN)
    if(_a STREQUAL "SOURCES" OR _a STREQUAL "DEPS" OR _a STREQUAL "LABELS" OR _a STREQUAL "THREADS"
       OR _a STREQUAL "ALONE")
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
    elseif(_mode STREQUAL "ALONE")
      list(APPEND _alone ${_a})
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

  # The suites each file defines, read from its TEST lines, with the number
  # of cases of each. They give the labels, the processes the tests run in
  # and the thread-sanitizer build's files.
  set(_suites "")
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
      if(NOT DEFINED _cases_${_suite})
        set(_cases_${_suite} 0)
        set(_labels_${_suite} ${_labels})
        list(APPEND _suites ${_suite})
      endif()
      math(EXPR _cases_${_suite} "${_cases_${_suite}} + 1")
      list(APPEND _labels_${_suite} ${_file_labels})
      if(_suite IN_LIST _threads)
        list(APPEND _labels_${_suite} threads)
        list(APPEND _threaded_files ${_f})
        list(APPEND _threads_found ${_suite})
      endif()
    endforeach()
  endforeach()
  foreach(_t IN LISTS _threads)
    if(NOT _t IN_LIST _threads_found)
      message(FATAL_ERROR "zorvane_test(${name}): no file defines the threaded suite ${_t}")
    endif()
  endforeach()
  foreach(_t IN LISTS _alone)
    if(NOT _t IN_LIST _suites)
      message(FATAL_ERROR "zorvane_test(${name}): no file defines the suite ${_t} named ALONE")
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
  if(ZORVANE_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${ZORVANE_UNITY_TEST_BATCH})
  endif()
  target_link_libraries(${name} PRIVATE ${_deps} zv_test_support GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE ${ZORVANE_TEST_COMPILE_OPTIONS})
  zorvane_warnings(${name})
  # The program's start is paid once per process it runs in. A
  # position-dependent program needs no start-up
  # relocation of its sanitizer data (tens of megabytes of it in a debug
  # build), which halves that cost.
  target_link_options(${name} PRIVATE -no-pie)
  if(ZORVANE_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM zv_test_support)
  endif()
  if(_exclude)
    return()
  endif()
  # The suites by the processes they run in: the key of a process is its
  # suites' labels, or the suite's own name for an ALONE suite.
  set(_keys "")
  foreach(_s IN LISTS _suites)
    list(REMOVE_DUPLICATES _labels_${_s})
    if(_s IN_LIST _alone)
      set(_key ${_s})
    else()
      set(_own ${_labels_${_s}})
      list(REMOVE_ITEM _own ${_labels})
      list(SORT _own)
      list(JOIN _own "+" _key)
      if(_key STREQUAL "")
        set(_key main)
      endif()
    endif()
    if(NOT _key IN_LIST _keys)
      list(APPEND _keys ${_key})
      set(_key_suites_${_key} "")
      set(_key_labels_${_key} "")
      set(_key_cases_${_key} 0)
    endif()
    list(APPEND _key_suites_${_key} ${_s})
    list(APPEND _key_labels_${_key} ${_labels_${_s}})
    math(EXPR _key_cases_${_key} "${_key_cases_${_key}} + ${_cases_${_s}}")
  endforeach()
  # The test that runs what no other test selects: the one of the program's
  # own labels, else the first.
  if(NOT "main" IN_LIST _keys)
    list(APPEND _keys main)
    set(_key_suites_main "")
    set(_key_labels_main ${_labels})
    set(_key_cases_main 0)
  endif()

  # A suite's cases are "Suite.Case", "Suite/0.Case" (typed) or
  # "Prefix/Suite.Case/0" and "Prefix/Suite/0.Case" (parameterised).
  foreach(_key IN LISTS _keys)
    set(_patterns_${_key} "")
    foreach(_s IN LISTS _key_suites_${_key})
      list(APPEND _patterns_${_key} "${_s}.*" "${_s}/*" "*/${_s}.*" "*/${_s}/*")
    endforeach()
  endforeach()

  foreach(_key IN LISTS _keys)
    if(_key STREQUAL "main")
      set(_others "")
      foreach(_k IN LISTS _keys)
        if(NOT _k STREQUAL "main")
          list(APPEND _others ${_patterns_${_k}})
        endif()
      endforeach()
      list(JOIN _others ":" _filter)
      set(_filter "-${_filter}")
    else()
      list(JOIN _patterns_${_key} ":" _filter)
    endif()
    list(REMOVE_DUPLICATES _key_labels_${_key})
    if(_key IN_LIST _alone)
      # Started first: CTest starts the tests of the highest cost first
      # while it has no times of its own yet.
      set(_cost 100000)
    else()
      set(_cost ${_key_cases_${_key}})
    endif()
    add_test(NAME ${name}.${_key} COMMAND ${name} --gtest_filter=${_filter} --gtest_brief=1)
    set_tests_properties(${name}.${_key} PROPERTIES
      LABELS "${_key_labels_${_key}}"
      COST ${_cost}
      TIMEOUT 900
      ENVIRONMENT "ZORVANE_CLOCK=virtual;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data;ASAN_OPTIONS=detect_leaks=1:allow_user_segv_handler=1;UBSAN_OPTIONS=print_stacktrace=1")
  endforeach()
endfunction()
