# Sourced once `program` is set. The program reads the archive beside
# itself (its own path, links followed). A test over an archive of its own
# (ZORVANE_TEST_ARCHIVE, cmake/song_archives.cmake) runs it from a folder
# of the archive's with a hard link to the program (a copy where the file
# system refuses one) and the archive: `program` then names that link and
# `place` the folder, which the caller removes at exit. Without one the
# program runs over its own archive.
place=""
if [ -n "${ZORVANE_TEST_ARCHIVE:-}" ]; then
  test -f "$ZORVANE_TEST_ARCHIVE/zorva.wad" || { echo "FAILED: no archive in $ZORVANE_TEST_ARCHIVE"; exit 1; }
  place=$(mktemp -d "$ZORVANE_TEST_ARCHIVE/run.XXXXXX") || exit 1
  ln "$program" "$place/zorvane" 2> /dev/null || cp "$program" "$place/zorvane" || exit 1
  ln -s "$ZORVANE_TEST_ARCHIVE/zorva.wad" "$place/zorva.wad" || exit 1
  program="$place/zorvane"
fi
