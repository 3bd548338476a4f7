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
function(zorvane_test name)
  cmake_parse_arguments(ZT "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ZT_SOURCES})
  target_link_libraries(${name} PRIVATE ${ZT_DEPS} zv_test_support GTest::gtest GTest::gmock)
  zorvane_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300
      ENVIRONMENT "ZORVANE_CLOCK=virtual;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data;ASAN_OPTIONS=detect_leaks=1:allow_user_segv_handler=1;UBSAN_OPTIONS=print_stacktrace=1")
  # Discovery flattens list-valued properties, so the labels are set by a
  # script that ctest includes after the discovery script.
  set(_labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${_labels_script}
    "foreach(_t IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${_t}\" PROPERTIES LABELS \"${ZT_LABELS}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_script})
endfunction()
