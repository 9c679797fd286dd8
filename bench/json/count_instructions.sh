#!/usr/bin/env bash
# Instructions that one host round trip executes, for each corpus file:
# callgrind counts for N + 1 rounds and for 1 round, the difference divided
# by N. Unlike wall-clock figures, these do not depend on the machine's load.
# Needs valgrind and the bench build (./dev bench builds it).
#   bench/json/count_instructions.sh [FILE...]
set -euo pipefail
cd "$(dirname "$0")/../.."
program=build/bench/bench/json/json_roundtrip_count
command -v valgrind >/dev/null || { echo "count_instructions: valgrind is not installed (apt-get install valgrind)" >&2; exit 2; }
[ -x "$program" ] || { echo "count_instructions: $program is missing; run ./dev bench first" >&2; exit 2; }

instructions() {  # FILE ROUNDS
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$program" "$1" "$2" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

files=("$@")
((${#files[@]})) || files=(message_100 message_2k page_context_500k objects_500k doubles_500k)
for file in "${files[@]}"; do
  case $file in
    message_100) n=2000 ;;
    message_2k) n=500 ;;
    *) n=10 ;;
  esac
  one=$(instructions "$file" 1)
  many=$(instructions "$file" $((n + 1)))
  printf '%-18s %12d instructions per round trip\n' "$file" $(((many - one) / n))
done
