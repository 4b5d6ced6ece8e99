#!/usr/bin/env bash
# Vellamo's installer under Wine, each scenario in a fresh Wine prefix of its own:
#   install    A silent install puts the program (the build's, byte for byte), the README and the
#              uninstaller in Program Files, the Start menu shortcut to the program, the start at
#              sign-in (the current user's Run value) and the uninstall entry with the program's
#              version, and asks netsh for the firewall rule. The program started as the Run value
#              says comes up listening and ends with status 0 on its menu's Quit.
#   upgrade    With the installed program running and a paired iPad seeded in the Credential
#              Manager, a silent install of a newer build with /NOAUTOSTART asks the program to
#              quit (it ends with status 0), replaces it, drops the start at sign-in, looks the
#              firewall rule up and leaves it alone when netsh finds it (Wine's stub always ends
#              with status 0, so adding a missing rule only a real Windows shows), and shows the
#              new version; the paired iPad and the key stay. Installed again while a copy
#              without the tray's mutex holds the program for 3 s more, it waits for the file.
#              Installed again into another folder, it empties the old one and replaces the rule.
#   uninstall  With the program running and an iPad seeded, a silent uninstall asks it to quit and
#              leaves no file, folder, shortcut, Run value or uninstall entry, asks netsh to
#              delete the rule, and keeps the credentials; a silent uninstall with /FORGET after a
#              second install removes them.
# Wine's netsh is a stub: it only reports its arguments (a "fixme:netsh" line when WINEDEBUG asks
# for it). So the tests check that the rule was asked for, exactly; that it takes effect only a
# real Windows can show.
# Usage: installer_under_wine.sh SCENARIO WINE_RUN INSTALLER NEXT_INSTALLER NEXT_VERSION
#        PROGRAM.exe CREDENTIAL_PROBE.exe TRAY_REMOTE.exe WORK_DIR
set -euo pipefail
usage="usage: installer_under_wine.sh install|upgrade|uninstall WINE_RUN INSTALLER NEXT_INSTALLER"
usage+=" NEXT_VERSION PROGRAM.exe CREDENTIAL_PROBE.exe TRAY_REMOTE.exe WORK_DIR"
scenario=${1:?$usage}
wine_run=${2:?$usage}
installer=${3:?$usage}
next_installer=${4:?$usage}
next_version=${5:?$usage}
program=${6:?$usage}
probe_exe=${7:?$usage}
remote_exe=${8:?$usage}
work_root=${9:?$usage}
source "$(dirname "$0")/wine_prefix.sh"

port=47282
pad_name="Studio iPad"
install_dir='C:\Program Files\Vellamo'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vellamo'
rule='Vellamo iPad link (UDP 47282)'
# The netsh requests for the rule, as Wine's stub reports the arguments it got (backslashes
# doubled): the rule for the program in FOLDER replacing any earlier one, and its deletion.
replace_rule() {
  local program="${1//\\/\\\\}\\\\tamrin-connector.exe"
  echo "L\"advfirewall\" L\"firewall\" L\"delete\" L\"rule\" L\"name=$rule\""
  echo "L\"advfirewall\" L\"firewall\" L\"add\" L\"rule\" L\"name=$rule\" L\"dir=in\"" \
    "L\"action=allow\" L\"program=$program\" L\"protocol=UDP\" L\"localport=$port\"" \
    "L\"profile=private,domain\" L\"enable=yes\""
}
delete_rule="L\"advfirewall\" L\"firewall\" L\"delete\" L\"rule\" L\"name=$rule\""
show_rule="L\"advfirewall\" L\"firewall\" L\"show\" L\"rule\" L\"name=$rule\""

work=$work_root/$scenario
mkdir -p "$work"
rm -f "$work"/*.out "$work"/*.err
export TAMRIN_WINEPREFIX=$work/prefix
prefix=$TAMRIN_WINEPREFIX
fresh_wine_prefix "$wine_run" "$work_root/template" "$prefix"
installed=$prefix/drive_c/Program\ Files/Vellamo
shortcut=$prefix/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Vellamo.lnk

failed=0
fail() {
  echo "installer_under_wine $scenario: $*" >&2
  failed=1
}
# What the runs printed and the program logged, after a failure.
show_outputs() {
  for file in "$work"/*.out "$work"/*.err; do
    [ -s "$file" ] || continue
    echo "== $file" >&2
    tr -d '\r' <"$file" >&2
  done
  [ -n "$(log_file)" ] && { echo "== connector.log" >&2; tr -d '\r' <"$(log_file)" >&2; }
  return 0
}
# A failure after which the scenario cannot go on.
give_up() {
  fail "$*"
  show_outputs
  exit 1
}
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

wine_text() { "$wine_run" "$@" | tr -d '\r'; }
probe() { wine_text "$probe_exe" "$@"; }
# A registry value's data, or nothing with status 1 when it is not there.
reg_value() {
  local data
  data=$("$wine_run" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r') || return 1
  sed -n "s/^ *$2 *REG_[A-Z_]* *//p" <<<"$data"
}

# Runs an installer or uninstaller silently, with the netsh stub's reports in LABEL.err.
run_silently() {
  local label=$1 status=0
  shift
  TAMRIN_WINEDEBUG=-all,fixme+netsh "$wine_run" "$@" >"$work/$label.out" 2>"$work/$label.err" ||
    status=$?
  [ "$status" -eq 0 ] || fail "$label ended with status $status"
}
# The uninstaller returns at once and goes on in a copy of itself: done when Wine has nothing left
# to run (the program, when it ran, was ended before).
uninstall_silently() {
  run_silently "$@"
  timeout 60 env WINEPREFIX="$prefix" wineserver -w || fail "$1: Wine did not settle"
}
netsh_requests() { tr -d '\r' <"$work/$1.err" | sed -n 's/^.*fixme:netsh:wmain stub: L"[^"]*" //p'; }

# The log under %LOCALAPPDATA%\Vellamo.
log_file() { find "$prefix/drive_c/users" -path '*/AppData/Local/Vellamo/connector.log' 2>/dev/null; }
# Waits until the log has a line matching PATTERN, as long as process PID runs.
wait_for_log() {
  local pattern=$1 pid=$2
  for _ in $(seq 600); do
    [ -n "$(log_file)" ] && tr -d '\r' <"$(log_file)" | grep -q "$pattern" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The installed program started as the start at sign-in starts it, on the test's recording pen
# (Wine has no synthetic pen); its status is in $tray_pid's.
start_installed() {
  local command
  command=$(reg_value "$run_key" Vellamo) || give_up "no Run value to start the program by"
  command=${command#\"}
  command=${command%\"}
  TAMRIN_TEST_RECORDING_PEN='C:\tamrin-record' "$wine_run" "$command" >"$work/tray.out" \
    2>"$work/tray.err" &
  tray_pid=$!
  pids+=("$tray_pid")
  # The tray's fixed port is shared with the other tray tests of this machine.
  wait_for_log "^info listening on UDP $port as " "$tray_pid" ||
    give_up "the installed program did not start listening"
}
expect_tray_ended() {
  local why=$1 status=0
  for _ in $(seq 300); do
    kill -0 "$tray_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$tray_pid" 2>/dev/null; then
    fail "$why did not end the program"
    return
  fi
  wait "$tray_pid" || status=$?
  [ "$status" -eq 0 ] || fail "$why ended the program with status $status, not 0"
}

# Everything a silent install of VERSION leaves, with the start at sign-in or not.
expect_installed() {
  local version=$1 sign_in=$2
  cmp -s "$installed/tamrin-connector.exe" "$program" ||
    fail "the installed program is not the build's"
  [ -f "$installed/README.txt" ] || fail "no README.txt"
  [ -f "$installed/uninstall.exe" ] || fail "no uninstall.exe"
  strings -a "$shortcut" 2>/dev/null | grep -qxF "$install_dir\\tamrin-connector.exe" ||
    fail "no Start menu shortcut to the program"
  local run
  if [ "$sign_in" = yes ]; then
    run=$(reg_value "$run_key" Vellamo) || fail "no Run value"
    [ "${run:-}" = "\"$install_dir\\tamrin-connector.exe\"" ] || fail "the Run value is '${run:-}'"
  elif reg_value "$run_key" Vellamo >/dev/null; then
    fail "the Run value is still there"
  fi
  [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] ||
    fail "the uninstall entry does not show version $version"
  [ "$(reg_value "$uninstall_key" QuietUninstallString)" = "\"$install_dir\\uninstall.exe\" /S" ] ||
    fail "the uninstall entry has no silent uninstall command"
}

# The seeded iPad and the key the program made, as the probe shows them.
credentials() { probe show | grep -E '^(identity|book|entry)='; }

case "$scenario" in
  install)
    run_silently install "$installer" /S
    # The version shown is the program's, from its version resource as Windows reads it.
    file_version=$(wine_text "$remote_exe" resources "$install_dir\\tamrin-connector.exe" |
      sed -n 's/^FileVersion=//p')
    expect_installed "$file_version" yes
    [ "$(netsh_requests install)" = "$(replace_rule "$install_dir")" ] ||
      fail "netsh was asked: $(netsh_requests install)"
    start_installed
    wine_text "$remote_exe" quit 30 || fail "no tray window to quit"
    expect_tray_ended "Quit from the menu"
    ;;
  upgrade)
    run_silently first "$installer" /S
    probe seed-book "$pad_name"
    start_installed
    before=$(credentials)
    run_silently upgrade "$next_installer" /S /NOAUTOSTART
    expect_tray_ended "the upgrade"
    expect_installed "$next_version" no
    # The rule is looked up, found, and stays as the user may have changed it.
    [ "$(netsh_requests upgrade)" = "$show_rule" ] ||
      fail "netsh was asked: $(netsh_requests upgrade)"
    after=$(credentials)
    [ "$after" = "$before" ] || fail "the credentials changed: '$before' became '$after'"
    grep -qx "entry=$pad_name" <<<"$after" || fail "the seeded iPad is gone: $after"
    # A process that outlives the tray's mutex holds the file a moment longer: here a headless
    # copy (no mutex, nothing asks it to quit) running 3 s more. The install waits for the file.
    "$wine_run" "$install_dir\\tamrin-connector.exe" --headless --loopback --port 0 --seconds 3 \
      >"$work/lingering.out" 2>"$work/lingering.err" &
    lingering_pid=$!
    pids+=("$lingering_pid")
    for _ in $(seq 300); do
      grep -q '^port=' "$work/lingering.out" && break
      kill -0 "$lingering_pid" 2>/dev/null || give_up "the headless copy ended before it listened"
      sleep 0.1
    done
    run_silently linger "$next_installer" /S /NOAUTOSTART
    kill -0 "$lingering_pid" 2>/dev/null && fail "the install ended while the file was held"
    # Moved to another folder: the old one is emptied and the rule follows the program.
    moved_dir='C:\Tools\Vellamo'
    run_silently move "$next_installer" /S /NOAUTOSTART "/D=$moved_dir"
    [ ! -e "$installed" ] || fail "the old folder is left: $(find "$installed" -printf "%f ")"
    cmp -s "$prefix/drive_c/Tools/Vellamo/tamrin-connector.exe" "$program" ||
      fail "the program is not in $moved_dir"
    [ "$(reg_value "$uninstall_key" InstallLocation)" = "$moved_dir" ] ||
      fail "the uninstall entry does not name $moved_dir"
    [ "$(netsh_requests move)" = "$(replace_rule "$moved_dir")" ] ||
      fail "netsh was asked: $(netsh_requests move)"
    ;;
  uninstall)
    run_silently install "$installer" /S
    probe seed-book "$pad_name"
    start_installed
    before=$(credentials)
    uninstall_silently uninstall "$installed/uninstall.exe" /S
    expect_tray_ended "the uninstall"
    [ ! -e "$installed" ] || fail "left behind: $(find "$installed" -mindepth 1 -printf "%f ")"
    [ ! -e "$shortcut" ] || fail "the Start menu shortcut is still there"
    ! reg_value "$run_key" Vellamo >/dev/null || fail "the Run value is still there"
    ! "$wine_run" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall entry is left"
    [ "$(netsh_requests uninstall)" = "$delete_rule" ] ||
      fail "netsh was asked: $(netsh_requests uninstall)"
    after=$(credentials)
    [ "$after" = "$before" ] || fail "a silent uninstall changed the credentials: '$after'"
    grep -qx "entry=$pad_name" <<<"$after" || fail "the seeded iPad is gone: $after"
    # Asked to, it forgets them.
    run_silently again "$installer" /S
    uninstall_silently forget "$installed/uninstall.exe" /S /FORGET
    [ "$(credentials)" = $'identity=none\nbook=none' ] ||
      fail "/FORGET left the credentials: $(credentials | tr '\n' ' ')"
    ;;
  *)
    echo "$usage" >&2
    exit 2
    ;;
esac

if [ "$failed" -ne 0 ]; then
  show_outputs
  exit 1
fi
# Passed: the prefix (about 700 MB) is not kept.
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
rm -rf "$prefix"
echo "installer_under_wine $scenario: passed"
