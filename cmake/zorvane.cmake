# Build helpers shared by every folder: one library per folder, one test
# executable per library.

set(ZORVANE_ROOT ${CMAKE_SOURCE_DIR})

if(ZORVANE_SANITIZE)
  string(REPLACE ";" "," _zv_san "${ZORVANE_SANITIZE}")
  add_compile_options(-fsanitize=${_zv_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_zv_san})
endif()

if(ZORVANE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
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

# zorvane_test(<name> LABELS ... SOURCES ... DEPS ...)
# One GoogleTest executable per library. Every test case becomes a CTest
# test carrying the given labels.
# zorvane_test(<name> LABELS <labels...> DEPS <libraries...> SOURCES <files...>
#              [GROUP <label> <files...>]...)
# The one test program of a library. Every test carries LABELS; the tests of
# the suites a GROUP's files define carry that group's label as well, so an
# area of the library runs alone (`ctest -L <label>`) without a program of
# its own.
function(zorvane_test name)
  set(_mode "")
  set(_sources "")
  set(_deps "")
  set(_labels "")
  set(_groups "")
  foreach(_a IN LISTS ARGN)
    if(_a STREQUAL "SOURCES" OR _a STREQUAL "DEPS" OR _a STREQUAL "LABELS")
      set(_mode ${_a})
    elseif(_a STREQUAL "GROUP")
      set(_mode GROUP_LABEL)
    elseif(_mode STREQUAL "SOURCES")
      list(APPEND _sources ${_a})
    elseif(_mode STREQUAL "DEPS")
      list(APPEND _deps ${_a})
    elseif(_mode STREQUAL "LABELS")
      list(APPEND _labels ${_a})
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

  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${_deps} zv_test_support GTest::gtest GTest::gmock)
  zorvane_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300
      ENVIRONMENT "ZORVANE_CLOCK=virtual;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data;ASAN_OPTIONS=detect_leaks=1:allow_user_segv_handler=1;UBSAN_OPTIONS=print_stacktrace=1")

  # The suites each group's files define, read from their TEST lines.
  set(_suite_lines "")
  list(REMOVE_DUPLICATES _groups)
  foreach(_g IN LISTS _groups)
    foreach(_f IN LISTS _group_files_${_g})
      get_filename_component(_path ${_f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_path})
      file(STRINGS ${_path} _lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([A-Za-z0-9_]+")
      foreach(_line IN LISTS _lines)
        string(REGEX REPLACE "^[A-Z_]+\\(([A-Za-z0-9_]+).*" "\\1" _suite "${_line}")
        string(APPEND _suite_lines "list(APPEND _zv_suite_${_suite} ${_g})\n")
      endforeach()
    endforeach()
  endforeach()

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
