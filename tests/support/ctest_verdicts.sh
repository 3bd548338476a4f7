#!/bin/sh
# scripts/ctest-verdicts over small CTest folders written here: a run whose
# selected tests all pass passes; one test skipped (by CTest's skip code or
# its skip pattern), disabled, left unrun by a failed fixture or missing its
# program fails the run and is named; so do a failed test and a run that
# selects no test. Plain CTest passes the skipped and disabled ones and the
# empty selection, which is why the test command runs its steps through
# the script.
#
# Usage: ctest_verdicts.sh <scripts/ctest-verdicts>
verdicts=$1
d=$(mktemp -d) || exit 1
trap 'rm -rf "$d"' EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# folder NAME TEST-LINES: a CTest folder holding one passing test `pass`
# and the given lines.
folder() {
  mkdir -p "$d/$1" || exit 1
  {
    echo 'add_test(pass "sh" "-c" "exit 0")'
    printf '%s\n' "$2"
  } > "$d/$1/CTestTestfile.cmake"
}

# expect NAME CODE [NAMED] [CTest arguments...]: the script over folder NAME
# exits CODE (0, or anything else for 1), and its standard error names the
# test NAMED (when not empty).
expect() {
  name=$1
  code=$2
  named=$3
  shift 3
  rc=0
  "$verdicts" "$d/$name" "$@" > "$d/$name.out" 2> "$d/$name.err" || rc=$?
  if [ "$code" -eq 0 ] && [ "$rc" -ne 0 ]; then
    cat "$d/$name.out" "$d/$name.err"
    fail "$name: exit $rc over tests that all passed"
  elif [ "$code" -ne 0 ] && [ "$rc" -eq 0 ]; then
    cat "$d/$name.out" "$d/$name.err"
    fail "$name: exit 0"
  fi
  if [ -n "$named" ] && ! grep -q "Test *#[0-9]*: $named " "$d/$name.err"; then
    cat "$d/$name.err"
    fail "$name: the test $named is not named"
  fi
  test -s "$d/$name/Testing/test-command.log" || fail "$name: no log kept"
}

folder passing 'add_test(pass_too "sh" "-c" "exit 0")'
expect passing 0 ""

folder skip_code 'add_test(skipper "sh" "-c" "exit 77")
set_tests_properties(skipper PROPERTIES SKIP_RETURN_CODE 77)'
expect skip_code 1 skipper
# What the script mends: CTest alone counts the skipped test as no failure.
ctest --test-dir "$d/skip_code" > /dev/null 2>&1 || fail "plain CTest failed the skipped test: the check lost its reason"
# A selection without the skipping test passes.
expect skip_code 0 "" -R '^pass$'

folder skip_pattern 'add_test(gskip "sh" "-c" "echo \"[  SKIPPED ] Suite.Case\"")
set_tests_properties(gskip PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")'
expect skip_pattern 1 gskip

folder disabled 'add_test(off "sh" "-c" "exit 0")
set_tests_properties(off PROPERTIES DISABLED ON)'
expect disabled 1 off

folder fixture 'add_test(setup "sh" "-c" "exit 1")
set_tests_properties(setup PROPERTIES FIXTURES_SETUP fx)
add_test(user "sh" "-c" "exit 0")
set_tests_properties(user PROPERTIES FIXTURES_REQUIRED fx)'
expect fixture 1 user

folder missing 'add_test(gone "/nonexistent/zorvane-test-program")'
expect missing 1 gone

folder failing 'add_test(broken "sh" "-c" "exit 1")'
expect failing 1 ""

expect passing 1 "" -R '^no such test$'
grep -q "no test was selected" "$d/passing.err" || fail "an empty selection is not named"

[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
