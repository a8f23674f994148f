#!/usr/bin/env bash
# Runs ctest, and when it fails ends with the checks that failed in each failed suite, so
# the last lines of a long log (all a CI summary may keep) say which check it was.
#   scripts/ctest_failures.sh BUILD_DIR [CTEST ARGUMENTS...]
set -uo pipefail
dir=${1:?build directory}
shift
ctest --test-dir "$dir" "$@"
rc=$?
((rc == 0)) && exit 0

log=$dir/Testing/Temporary/LastTest.log
failed=$dir/Testing/Temporary/LastTestsFailed.log
[[ -f $log && -f $failed ]] || exit "$rc"
echo "--- the checks that failed"
while IFS=: read -r _ name; do
  [[ -n $name ]] || continue
  echo "$name:"
  # The suite's own output, from its "Test:" line to the end of its output: the lines that
  # report a failed check, at most a dozen, or else the suite's last words.
  awk -v name="$name" '
    $0 ~ "^[0-9]+/[0-9]+ Test: " && $3 == name { inside = 1; next }
    !inside { next }
    /^<end of output>/ { exit }
    NF && !/^-+$/ { last[++n % 3] = $0 }
    /listed below|FAILED TESTS?$/ { next }
    (/^FAIL - / || /: Failure$/ || /\[  FAILED  \]/ || /^ *(✘|×) / || /^ *FAIL / ||
     /Timeout/) && !seen[$0]++ && found < 12 { print "  " $0; found++ }
    END { if (!found) for (i = n - 2; i <= n; i++) if (i > 0) print "  " last[i % 3] }
  ' "$log"
done <"$failed"
exit "$rc"
