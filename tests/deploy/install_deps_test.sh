#!/usr/bin/env bash
# install-deps.sh names each package by the Debian release the system is or is built on,
# and changes nothing on a system it does not know. Run by CTest (label deploy).
set -uo pipefail

script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Stand-ins for everything that could change the machine: each call is written down,
# none does anything. dpkg answers what the script asks of it before it installs.
mkdir "$work/bin"
for tool in apt-get sudo update-binfmts mount tee; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
done
cat >"$work/bin/dpkg" <<EOF
#!/bin/sh
echo "dpkg \$*" >>"$work/calls"
case "\$1" in --print-architecture) echo amd64 ;; esac
EOF
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"  # nothing is installed
chmod +x "$work/bin"/*

# name | /etc/os-release | the release whose names it gets ("unknown": none)
cases=(
  "Debian 12|ID=debian\nVERSION_CODENAME=bookworm|bookworm"
  "Debian 13|ID=debian\nVERSION_CODENAME=trixie|trixie"
  "Debian 14, testing today|ID=debian\nVERSION_CODENAME=forky\nPRETTY_NAME=\"Debian GNU/Linux forky/sid\"|forky"
  "Raspberry Pi OS, 32-bit|ID=raspbian\nID_LIKE=debian\nVERSION_CODENAME=bookworm|bookworm"
  "Raspberry Pi OS, 64-bit|ID=debian\nVERSION_CODENAME=trixie|trixie"
  "a derivative with a codename of its own|ID=linuxmint\nID_LIKE=debian\nVERSION_CODENAME=faye\nDEBIAN_CODENAME=bookworm|bookworm"
  "Ubuntu|ID=ubuntu\nID_LIKE=debian\nVERSION_CODENAME=noble|unknown"
  "Debian unstable|ID=debian\nPRETTY_NAME=\"Debian GNU/Linux trixie/sid\"|unknown"
  "a trixie that is not Debian's|ID=other\nVERSION_CODENAME=trixie|unknown"
)
# What tells the releases apart in the build list.
declare -A boost_package=([bookworm]=libboost1.81-dev [trixie]=libboost1.83-dev [forky]=libboost1.92-dev)

for c in "${cases[@]}"; do
  IFS='|' read -r name text expected <<<"$c"
  printf '%b\n' "$text" >"$work/os-release"
  rm -f "$work/calls"
  listed=$(TAVLO_OS_RELEASE=$work/os-release PATH=$work/bin:$PATH "$script" list build 2>"$work/err")
  listed_status=$?
  TAVLO_OS_RELEASE=$work/os-release PATH=$work/bin:$PATH "$script" build armhf >/dev/null 2>"$work/install-err"
  install_status=$?
  if [[ $expected == unknown ]]; then
    [[ $listed_status -ne 0 && -z $listed ]] || fail "$name: listed packages of a release it is not: $listed"
    [[ $install_status -ne 0 ]] || fail "$name: installing succeeded"
    grep -q 'Nothing was installed' "$work/install-err" && grep -q 'libcurl4-openssl-dev:armhf' "$work/install-err" ||
      fail "$name: the message does not name what to install: $(cat "$work/install-err")"
    if grep -qvE '^dpkg --print-architecture$' "$work/calls"; then
      fail "$name: changed the machine: $(grep -vE '^dpkg --print-architecture$' "$work/calls")"
    fi
  else
    [[ $listed_status -eq 0 ]] || fail "$name: listing failed: $(cat "$work/err")"
    grep -qx "${boost_package[$expected]}" <<<"$listed" || fail "$name: not $expected's names: $listed"
    grep -q '^apt-get install' "$work/calls" || fail "$name: installed nothing: $(cat "$work/install-err")"
  fi
done

# Every list is well formed for each release (an entry names one package, or one for each).
for release in "${!boost_package[@]}"; do
  for mode in build binary image runtime bench docs deb; do
    TAVLO_RELEASE=$release "$script" list "$mode" >/dev/null || fail "$release: list $mode"
  done
done
# The release asked for explicitly wins over the running one; none installs nothing.
# (The list is read whole first: grep -q ends at the first match, and the script writing
# the rest would die of SIGPIPE, which pipefail takes for a failure now and then.)
listed=$(TAVLO_RELEASE=bookworm "$script" list runtime)
grep -qx libcurl4 <<<"$listed" || fail "TAVLO_RELEASE=bookworm ignored"
rm -f "$work/calls"
TAVLO_RELEASE=none PATH=$work/bin:$PATH "$script" build 2>/dev/null || fail "TAVLO_RELEASE=none failed"
[[ ! -e $work/calls || -z $(grep -v '^dpkg --print-architecture$' "$work/calls") ]] || fail "TAVLO_RELEASE=none changed the machine"

# Everything there already: nothing but dpkg-query is asked, no package manager runs.
printf '#!/bin/sh\necho "dpkg-query" >>"%s/calls"\necho "amd64 install ok installed"\n' "$work" >"$work/bin/dpkg-query"
printf 'ID=debian\nVERSION_CODENAME=bookworm\n' >"$work/os-release"
rm -f "$work/calls"
TAVLO_OS_RELEASE=$work/os-release PATH=$work/bin:$PATH "$script" build >"$work/out" 2>&1 || fail "all installed: failed: $(cat "$work/out")"
[[ ! -s $work/out ]] || fail "all installed: said something: $(cat "$work/out")"
grep -q '^dpkg-query' "$work/calls" || fail "all installed: never asked dpkg-query"
if grep -qvE '^dpkg(-query$| )' "$work/calls"; then
  fail "all installed: ran more than dpkg-query: $(grep -vE '^dpkg(-query$| )' "$work/calls")"
fi

[[ $failures -eq 0 ]] && echo "install-deps.sh: every case holds" || echo "$failures failed"
exit $((failures > 0))
