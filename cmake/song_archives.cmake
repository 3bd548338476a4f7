# Archives of short songs for the program tests: the demo archive's
# descriptions with the generated content (models, cues, scenes) and the
# music of the songs a test plays, each cut after its first bars, so that a
# whole song plays to its end in seconds under the sanitizers. The game
# keeps its own charts: a cut song ends when its stems end.
#
#   zorvane_song_archive(<name> [BARS <n>] [LEVELS <level>[:<bars>]...]
#                        [TRACKS <track>[:<bars>]...])
#
# builds ${ZORVANE_ARCHIVES}/<name>/zorva.wad with the default build (target
# zv_archive_<name>): the songs of LEVELS (0-9, by the level that plays
# them) and the TRACKS (intro, menu, credits, concept), each cut after its
# first BARS bars (default 8; 0 keeps the pieces whole) or after its own
# (`5:40`: level 5's song, its first 40 bars). Rendering and packing cost
# about a twentieth of a processor second per bar and piece in the
# sanitizer build, whose tools render; a bar of a song is about a fifth of
# a megabyte.
#
#   zorvane_archive_tests(<name> <test>...)
#
# runs the tests' program beside that archive: the tests' environment names
# its folder (ZORVANE_TEST_ARCHIVE), and tests/game/run_common.sh's `run`
# places a hard link to the program there (the program reads the archive
# beside itself). A test that plays a song over its archive must name one
# with that song's music: a run whose song cannot play for want of its
# music fails the test (`needs_music`).
set(ZORVANE_ARCHIVES ${CMAKE_BINARY_DIR}/archives)

function(zorvane_song_archive name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "BARS" "LEVELS;TRACKS")
  if(NOT TARGET zv-content OR NOT TARGET zv-adb OR NOT TARGET zorvane_demo_archive)
    return()
  endif()
  if(NOT DEFINED ARG_BARS)
    set(ARG_BARS 8)
  endif()
  set(_dir ${ZORVANE_ARCHIVES}/${name})
  set(_game ${CMAKE_BINARY_DIR}/game)
  set(_args)
  if(NOT "${ARG_LEVELS}" STREQUAL "")
    list(JOIN ARG_LEVELS "," _levels)
    list(APPEND _args --levels ${_levels})
  endif()
  # The tracks' pieces follow the ten songs (tools/content/score.h).
  set(_pieces)
  set(_tracks intro menu credits concept)
  foreach(_track ${ARG_TRACKS})
    string(REPLACE ":" ";" _parts ${_track})
    list(GET _parts 0 _track_name)
    list(FIND _tracks "${_track_name}" _index)
    if(_index LESS 0)
      message(FATAL_ERROR "zorvane_song_archive(${name}): no track ${_track_name}")
    endif()
    math(EXPR _piece "10 + ${_index}")
    string(REPLACE "${_track_name}" "${_piece}" _item ${_track})
    list(APPEND _pieces ${_item})
  endforeach()
  if(NOT "${_pieces}" STREQUAL "")
    list(JOIN _pieces "," _pieces)
    list(APPEND _args --pieces ${_pieces})
  endif()
  if(NOT ARG_BARS EQUAL 0)
    list(APPEND _args --bars ${ARG_BARS})
  endif()
  set(_descs ${ZORVANE_ROOT}/game/play/demo_content.desc ${_game}/strings/strings.desc ${_game}/fonts/fonts.desc
    ${_game}/ledmaps/ledmaps.desc)
  set(_desc_args)
  foreach(_d ${_descs})
    list(APPEND _desc_args --desc ${_d})
  endforeach()
  add_custom_command(
    OUTPUT ${_dir}/zorva.wad
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND zv-content build -o ${_dir}/content ${_args} --threads 2 --archive
    COMMAND zv-adb ${_desc_args} --desc ${_dir}/content/archive/content.desc
      --texnames ${ZORVANE_ROOT}/engine/gfx/texture_names.manifest -o ${_dir}/zorva.wad
    # The rendered files are all in the archive now.
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_dir}/content
    DEPENDS zv-content zv-adb ${_descs} ${ZORVANE_ROOT}/engine/gfx/texture_names.manifest
    COMMENT "Building the song archive ${name}")
  add_custom_target(zv_archive_${name} ALL DEPENDS ${_dir}/zorva.wad)
  # The descriptions the game's build writes (strings, fonts, LED maps).
  add_dependencies(zv_archive_${name} zorvane_demo_archive)
endfunction()

function(zorvane_archive_tests name)
  if(NOT TARGET zv_archive_${name})
    return()
  endif()
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "ZORVANE_TEST_ARCHIVE=${ZORVANE_ARCHIVES}/${name}")
endfunction()
