#!/usr/bin/env bash
# Measures what showing every key costs in the terminal renderer: runs menu
# entry 1 in a tmux pane with display off and then on, and prints the wall
# time and the program's processor time (user + system, which other load on
# the machine does not inflate) from entering the record count to the final
# "keys & records" line.
#   demo/tools/measure_display_cost.sh [path/to/tq9wdemo] [records]
set -euo pipefail
program="$(realpath "${1:-build/demo/tq9wdemo}")"
records="${2:-1000000}"
work="$(mktemp -d)"
tmux=(tmux -L "tq9wdemo-measure-$$" -f /dev/null)
trap '"${tmux[@]}" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

"${tmux[@]}" new-session -d -x 100 -y 40 -c "$work" "$program"
wait_for() {
  until "${tmux[@]}" capture-pane -p | grep -qF -- "$1"; do sleep 0.02; done
}
now() { date +%s.%N; }
pid="$("${tmux[@]}" display -p '#{pane_pid}')"
ticks="$(getconf CLK_TCK)"
cpu() { awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$pid/stat"; }

for display in n y; do
  wait_for "Selection:"
  "${tmux[@]}" send-keys 1 Enter
  wait_for "(y/N)"
  "${tmux[@]}" send-keys "$display" Enter
  wait_for "How many records"
  start="$(now)"
  cpu_start="$(cpu)"
  "${tmux[@]}" send-keys "$records" Enter
  wait_for "for $records keys & records"
  end="$(now)"
  cpu_end="$(cpu)"
  awk -v s="$start" -v e="$end" -v cs="$cpu_start" -v ce="$cpu_end" -v d="$display" \
    -v n="$records" 'BEGIN { printf "display %s, %d records: %.2f s wall, %.2f s processor\n",
      d, n, e - s, ce - cs }'
  "${tmux[@]}" capture-pane -p | grep -E "took" | sed 's/^/    /'
  "${tmux[@]}" send-keys Enter
done
wait_for "Selection:"
"${tmux[@]}" send-keys 0 Enter
