#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh left in a directory (default build/):
#   - zelo-mqtt's control area holds conffiles and the maintainer scripts, executable;
#   - zelo-mqtt installs, installs again (an upgrade) and purges on this machine with
#     dpkg, systemd running or not, and after the purge nothing of it is left; installed,
#     its unit passes systemd-analyze verify;
#   - lintian finds no error in any package (its warnings are shown).
# The install step needs root or password-less sudo, and is skipped without them or
# when zelo-mqtt is already installed here (the check would purge it).
# Usage: scripts/check-package.sh [DIR]
set -euo pipefail
dir=${1:-build}

failures=0
fail() {
  echo "check-package: FAIL: $*" >&2
  failures=$((failures + 1))
}
say() { echo "check-package: $*"; }

shopt -s nullglob
debs=("$dir"/*.deb)
mqtt_debs=("$dir"/zelo-mqtt_*.deb)
if [ ${#debs[@]} -eq 0 ] || [ ${#mqtt_debs[@]} -ne 1 ]; then
  echo "check-package: want the .deb files with exactly one zelo-mqtt_*.deb in $dir" >&2
  exit 1
fi
mqtt_deb=${mqtt_debs[0]}
settings=/etc/default/zelo-mqtt
unit=zelo-mqtt.service

work=$(mktemp -d)
installed_here=""
as_root=()
# package_state: zelo-mqtt's state in dpkg's database, empty when it has none.
package_state() {
  dpkg-query -W -f='${db:Status-Status}' zelo-mqtt 2>/dev/null | grep -v '^not-installed$' || true
}
cleanup() {
  # A check that stopped half-way leaves no package behind, or says so.
  if [ -n "$installed_here" ] && [ -n "$(package_state)" ]; then
    "${as_root[@]}" dpkg --purge zelo-mqtt >/dev/null 2>&1 || true
    if [ -n "$(package_state)" ]; then
      echo "check-package: zelo-mqtt is left $(package_state) on this machine: remove it with dpkg --purge zelo-mqtt" >&2
    fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- The control area and the modes of what matters in it.
dpkg-deb --control "$mqtt_deb" "$work/control"
for script in postinst prerm postrm; do
  if [ ! -f "$work/control/$script" ]; then
    fail "$mqtt_deb has no $script"
  elif [ "$(stat -c %a "$work/control/$script")" != 755 ]; then
    fail "$script has mode $(stat -c %a "$work/control/$script"), not 755"
  elif ! sh -n "$work/control/$script"; then
    fail "$script is not valid sh"
  fi
done
grep -qx "$settings" "$work/control/conffiles" 2>/dev/null || fail "$settings is not a conffile"
settings_mode=$(dpkg-deb --fsys-tarfile "$mqtt_deb" | tar -tvf - ".$settings" | awk '{ print $1, $2 }')
[ "$settings_mode" = "-rw------- root/root" ] || fail "$settings is '$settings_mode', not -rw------- root/root"
say "control area: postinst, prerm, postrm (0755) and conffiles checked"

# --- Install, upgrade and purge on this machine.
# unit_traces: what deb-systemd-helper and systemctl keep of the unit in /etc and /var/lib.
unit_traces() {
  # find fails on the directories that do not exist (yet).
  { find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled \
    /var/lib/systemd/deb-systemd-helper-masked -name "$unit*" 2>/dev/null || true; } | sort
}
install_check() {
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      as_root=(sudo -n)
    else
      say "SKIPPED the install and purge of zelo-mqtt: not root and no password-less sudo"
      return 0
    fi
  fi
  if [ -n "$(package_state)" ]; then
    say "SKIPPED the install and purge of zelo-mqtt: it is $(package_state) on this machine and the check would purge it"
    return 0
  fi
  local depends unmet
  depends=$(dpkg-deb --field "$mqtt_deb" Depends)
  if ! unmet=$(dpkg-checkbuilddeps -d "$depends" /dev/null 2>&1); then
    fail "zelo-mqtt depends on what is not installed here: ${unmet##*: }; install that with apt-get and run the check again"
    return 0
  fi
  local before_traces
  before_traces=$(unit_traces)

  installed_here=yes
  if ! "${as_root[@]}" dpkg -i "$mqtt_deb" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "dpkg -i $mqtt_deb failed"
    return 0
  fi
  # A first install with no key in the settings says how to start the bridge.
  grep -q "set ZELO_API_KEY in $settings" "$work/install.log" || fail "the first install did not say how to start the bridge"
  [ "$("${as_root[@]}" stat -c %a "$settings")" = 600 ] || fail "$settings is not mode 0600 once installed"
  [ -L "/etc/systemd/system/multi-user.target.wants/$unit" ] || fail "the install did not enable $unit"
  dpkg-query -L zelo-mqtt >"$work/files"
  # Installed, the unit's program and manual page are there for systemd to check too;
  # an unknown or bad setting is only a message, so any message fails.
  local unit_file verify
  unit_file=$(grep "/systemd/system/$unit\$" "$work/files" || true)
  if [ -z "$unit_file" ]; then
    fail "the package installs no $unit"
  elif command -v systemd-analyze >/dev/null; then
    verify=$(systemd-analyze verify "$unit_file" 2>&1) || true
    [ -z "$verify" ] || fail "systemd-analyze verify $unit_file: $verify"
  else
    say "systemd-analyze is not installed: the unit is not verified"
  fi

  # The same version again runs postinst as for an upgrade.
  if ! "${as_root[@]}" dpkg -i "$mqtt_deb" >"$work/upgrade.log" 2>&1; then
    cat "$work/upgrade.log" >&2
    fail "dpkg -i of $mqtt_deb over itself failed"
  fi

  # Copies of the settings that dpkg leaves beside a conffile go with the purge too.
  "${as_root[@]}" touch "$settings.dpkg-old" "$settings.dpkg-dist"
  if ! "${as_root[@]}" dpkg --purge zelo-mqtt >"$work/purge.log" 2>&1; then
    cat "$work/purge.log" >&2
    fail "dpkg --purge zelo-mqtt failed"
    return 0
  fi
  installed_here=""

  local path left=()
  while IFS= read -r path; do
    if [ -L "$path" ] || { [ -e "$path" ] && [ ! -d "$path" ]; }; then
      left+=("$path")
    elif [ -d "$path" ] && [ -z "$(ls -A "$path")" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
      left+=("$path/")  # an empty directory no package owns
    fi
  done <"$work/files"
  for path in "$settings" "$settings".dpkg-*; do
    [ -e "$path" ] && left+=("$path")
  done
  [ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
  [ "$(unit_traces)" = "$before_traces" ] || fail "the purge left traces of $unit: $(unit_traces)"
  local systemd="no systemd running"
  [ -d /run/systemd/system ] && systemd="systemd running"
  say "dpkg -i, dpkg -i again and dpkg --purge of zelo-mqtt succeeded ($systemd); nothing of it is left"
}
install_check

# --- lintian on every package: errors fail, warnings are shown.
if ! command -v lintian >/dev/null; then
  fail "lintian is not installed (scripts/install-deps.sh package installs it)"
else
  for deb in "${debs[@]}"; do
    # lintian warns on stderr that it runs as root; its findings go to stdout.
    lintian --fail-on none "$deb" >"$work/lintian.log" 2>/dev/null || fail "lintian could not check $deb"
    if [ -s "$work/lintian.log" ]; then
      say "lintian $(basename "$deb"):"
      sed 's/^/  /' "$work/lintian.log"
    else
      say "lintian $(basename "$deb"): clean"
    fi
    if grep -q '^E: ' "$work/lintian.log"; then
      fail "lintian finds errors in $deb"
    fi
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "check-package: $failures check(s) failed" >&2
  exit 1
fi
say "all checks passed"
