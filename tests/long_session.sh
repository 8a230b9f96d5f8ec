#!/usr/bin/env bash
# A long session of every kind of operation, saves and loads included, run under valgrind's
# memcheck: any invalid access, use of an uninitialised value or lost block fails it.
# Usage: long_session.sh VALGRIND VORNEL
set -euo pipefail
valgrind=$1
vornel=$2
# The program's texts, from the tests' home of them: the value of `inline const std::string
# NAME = "...";` in harness.h, its line feed cut.
text_of() {
  local value
  value=$(sed -n "s/^inline const std::string $1 = \"\(.*\)\";\$/\1/p" "$(dirname "$0")/harness.h")
  [ -n "$value" ] || { echo "harness.h holds no text $1" >&2; exit 1; }
  printf '%s' "${value%\\n}"
}
saved=$(text_of kSaved)
bye=$(text_of kBye)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir folder
# A full device to save to: a node of the session's own, never the machine's, which a faulty
# save could replace. Where none can be made (any user but root), a save into a missing folder
# fails instead.
if [ "$(id -u)" -eq 0 ] && mknod full c 1 7 && { : >full; } 2>probe.log; then
  full=$scratch/full
else
  rm -f full
  full=$scratch/missing-folder/full
fi

saves=0
{
  for i in $(seq 1 120); do
    printf '1\nзавдання %d|частина [%d]\n' "$i" "$i"
    if (( i % 7 == 0 )); then printf '3\n%d\n' $(( i / 2 )); fi
    if (( i % 10 == 0 )); then printf '2\n'; fi
    if (( i % 11 == 0 )); then printf '4\nlist-%d.txt\n' $(( i % 3 )); saves=$(( saves + 1 )); fi
    if (( i % 30 == 0 )); then printf '5\nlist-%d.txt\n' $(( (i + 1) % 3 )); fi
    if (( i % 13 == 0 )); then printf 'abc\n0\n\n-5\n99999999999\n3\nxyz\n3\n-1\n3 0\n'; fi
  done
  printf '4\n%s\n4\nmissing/list.txt\n5\nfolder\n5\nmissing.txt\n4\nlast.txt\n5 last.txt\n2\n6\n' "$full"
} > input
saves=$(( saves + 1 ))

status=0
"$valgrind" --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
  "$vornel" < input > output || status=$?
# The saves to the full device and the missing folder and the loads that cannot open fail.
if [ "$status" -ne 1 ]; then
  echo "vornel under valgrind exited with $status, not 1" >&2
  exit 1
fi
if [ "$(tail -n 1 output)" != "$bye" ]; then
  echo "the session did not end with the goodbye line" >&2
  exit 1
fi
confirmed=$(grep -cF "$saved" output || true)
if [ "$confirmed" -ne "$saves" ]; then
  echo "expected $saves saves to be confirmed, saw $confirmed" >&2
  exit 1
fi
echo "long session: $(wc -l < input) input lines, $saves saves, clean under memcheck"
