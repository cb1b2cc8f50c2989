#!/usr/bin/env bash
# One step of the Linux test kernel's build, its output in a log file and quiet on success:
#
#   kernel_step.sh STEP LOG [--fragment FRAGMENT CONFIG] -- COMMAND [ARGUMENT...]
#
# A failure names the step and its log file after the log's last lines. With --fragment, each
# setting of FRAGMENT must stand in CONFIG after the command: Kconfig drops a setting whose
# dependencies are unmet without failing.
set -uo pipefail
step=$1 log=$2
shift 2
fragment="" config=""
if [ "$1" = "--fragment" ]; then
  fragment=$2 config=$3
  shift 3
fi
shift  # --

fail() {
  tail -n 30 "$log" >&2
  echo "Linux test kernel: step '$step' $1; its log is $log" >&2
  exit 1
}

"$@" >"$log" 2>&1 || fail "failed (exit status $?)"
if [ -n "$fragment" ]; then
  [ -f "$config" ] || fail "made no $config"
  missing=$(grep -E '^(CONFIG_[A-Z0-9_]+=|# CONFIG_[A-Z0-9_]+ is not set)' "$fragment" |
            grep -Fxv -f "$config")
  if [ -n "$missing" ]; then
    printf 'settings of %s not in %s:\n%s\n' "$fragment" "$config" "$missing" >>"$log"
    fail "left out settings of the fragment"
  fi
fi
