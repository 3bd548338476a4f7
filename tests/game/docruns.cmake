# The documented runs (tests/fixtures/docruns.tsv, scripts/docruns), each a
# CTest test labelled `docruns`: `DocRun.<name>` makes the run and compares
# every line, frame and digest docs/ states of it. The documents state the
# runs over the generated content, every song whole, as a release build's
# archive holds it: here they run over the test build's archive `songs`.
# A documented run that a program test also makes is made once: the
# program test keeps its standard error (run_common.sh's keep_log, behind
# its settings, which scripts/docruns checks against the row's) and the
# check reads it, once the test has passed (a fixture).
if(TARGET zorvane AND TARGET zv-save AND TARGET zv_archive_songs)
  set(_zv_docrun_logs ${CMAKE_CURRENT_BINARY_DIR}/docruns)
  file(MAKE_DIRECTORY ${_zv_docrun_logs})
  # Row, program test.
  set(_zv_docruns_kept
    "autopilot Program.TheDefaultSongRun.autopilot0"
    "credits Program.TheClosingCreditsRunToTheirEndUnderFire"
    "opening Program.TheOpeningPlaysRewindsAndStartsTheLevel")
  set(_zv_docruns_from_tests)
  foreach(_zv_pair ${_zv_docruns_kept})
    string(REPLACE " " ";" _zv_pair ${_zv_pair})
    list(GET _zv_pair 0 _zv_row)
    list(GET _zv_pair 1 _zv_test)
    list(APPEND _zv_docruns_from_tests ${_zv_row})
    set_property(TEST ${_zv_test} APPEND PROPERTY ENVIRONMENT "ZORVANE_KEEP_LOG=${_zv_docrun_logs}/${_zv_row}.log")
    set_property(TEST ${_zv_test} APPEND PROPERTY FIXTURES_SETUP zv_docrun_${_zv_row})
  endforeach()
  # The rewards run's first run is autopilot0's too (run_common.sh's
  # reuse_or_run).
  if(TEST Program.TheDefaultSongRun.rewards)
    set_property(TEST Program.TheDefaultSongRun.rewards APPEND PROPERTY ENVIRONMENT
      "ZORVANE_REUSE_LOG=${_zv_docrun_logs}/autopilot.log")
    set_property(TEST Program.TheDefaultSongRun.rewards APPEND PROPERTY FIXTURES_REQUIRED zv_docrun_autopilot)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZORVANE_ROOT}/tests/fixtures/docruns.tsv)
  file(STRINGS ${ZORVANE_ROOT}/tests/fixtures/docruns.tsv _zv_docrun_lines REGEX "^run\t")
  foreach(_zv_line ${_zv_docrun_lines})
    string(REGEX REPLACE "^run\t([^\t]+).*" "\\1" _zv_row "${_zv_line}")
    set(_zv_args --only ${_zv_row} --archive ${ZORVANE_ARCHIVES}/songs)
    if(_zv_row IN_LIST _zv_docruns_from_tests)
      list(APPEND _zv_args --log ${_zv_row}=${_zv_docrun_logs}/${_zv_row}.log)
    endif()
    add_test(NAME DocRun.${_zv_row} COMMAND bash ${ZORVANE_ROOT}/scripts/docruns ${_zv_args} $<TARGET_FILE_DIR:zorvane>)
    # The longest runs start first.
    set(_zv_frames 600)
    if(_zv_line MATCHES "ZORVANE_FRAMES=([0-9]+)")
      set(_zv_frames ${CMAKE_MATCH_1})
    endif()
    set_tests_properties(DocRun.${_zv_row}
      PROPERTIES LABELS "game;docruns" ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;DOCRUNS_JOBS=1" TIMEOUT 900
      COST ${_zv_frames})
    if(_zv_row IN_LIST _zv_docruns_from_tests)
      set_tests_properties(DocRun.${_zv_row} PROPERTIES FIXTURES_REQUIRED zv_docrun_${_zv_row})
    endif()
  endforeach()
endif()
