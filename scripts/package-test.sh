#!/usr/bin/env bash
# Builds the .deb and checks it as a station would meet it: what it declares
# and holds, then the programs run from a scratch root it is unpacked into
# (--version, bash completion, and a push from the installed moravel-cli to
# cameras played by the installed moravel-devsim on loopback).
#   bash scripts/package-test.sh [BUILD_DIR]      (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" --target moravel moravel-cli moravel-devsim moravel_man_pages

work=$(mktemp -d "${TMPDIR:-/tmp}/moravel-package.XXXXXX")
devsim_pid=
cleanup() {
  if [ -n "$devsim_pid" ]; then
    kill "$devsim_pid" 2>/dev/null || true
    wait "$devsim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "cpack made no single .deb" >&2
  exit 1
fi
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB" >&2

# Every library an installed program loads itself comes from a package that
# Depends names, so installing the .deb on a bare station pulls it in.
root=$work/root
dpkg-deb -x "$deb" "$root"
depends=" $(dpkg-deb -f "$deb" Depends | sed -e 's/([^)]*)//g' -e 's/[,|]/ /g' | tr -s ' ') "
for name in $depends; do
  dpkg-query -W "$name" >/dev/null 2>&1 || apt-cache show "$name" >/dev/null 2>&1 ||
    fail "Depends names $name, which is no Debian package"
done
for program in moravel moravel-cli moravel-devsim; do
  binary=$root/usr/bin/$program
  [ -x "$binary" ] || { fail "usr/bin/$program is missing"; continue; }
  if readelf -d "$binary" | grep -qE 'RPATH|RUNPATH'; then
    fail "$program carries a library search path: $(readelf -d "$binary" | grep -E 'RPATH|RUNPATH')"
  fi
  for soname in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    owners=$({ dpkg -S "*/$soname" 2>/dev/null || echo "no package"; } | cut -d: -f1 |
      tr ',' '\n' | sed 's/^ *//' | sort -u)
    found=
    # A package also answers for the names it provides (libspdlog1.10 for
    # libspdlog1.10-fmt9).
    for owner in $owners $(for o in $owners; do
      dpkg-query -W -f='${Provides}\n' "$o" 2>/dev/null | sed -e 's/([^)]*)//g' -e 's/,/ /g'
    done); do
      if [[ $depends == *" $owner "* ]]; then
        found=$owner
      fi
    done
    [ -n "$found" ] ||
      fail "$program needs $soname (from ${owners//$'\n'/ or }), which Depends does not name"
  done
done

# The files a station expects, where Debian keeps them.
for path in usr/share/applications/moravel.desktop \
  usr/share/icons/hicolor/48x48/apps/moravel.png usr/share/icons/hicolor/256x256/apps/moravel.png \
  usr/share/bash-completion/completions/moravel-cli \
  usr/share/man/man1/moravel.1.gz usr/share/man/man1/moravel-cli.1.gz \
  usr/share/man/man1/moravel-devsim.1.gz; do
  [ -s "$root/$path" ] || fail "$path is missing"
done
for program in moravel moravel-cli moravel-devsim; do
  page=$root/usr/share/man/man1/$program.1.gz
  [ -s "$page" ] || continue
  title=$(zcat "$page" | sed -n 's/^\.TH "\{0,1\}\([^" ]*\).*/\1/p')
  [ "$title" = "${program^^}" ] || fail "the man page of $program is titled '$title'"
done
if [ -s "$root/usr/share/man/man1/moravel-cli.1.gz" ]; then
  for command in discover push history inspect pack; do
    zcat "$root/usr/share/man/man1/moravel-cli.1.gz" | grep -q "^\.SS \"moravel-cli $command\"" ||
      fail "the man page of moravel-cli lacks the help of $command"
  done
fi
desktop=$root/usr/share/applications/moravel.desktop
if [ -s "$desktop" ]; then
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "moravel.desktop does not validate"
  fi
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  icon_name=$(sed -n 's/^Icon=//p' "$desktop")
  [ -x "$root/usr/bin/$exec_name" ] || fail "moravel.desktop starts '$exec_name', which the package lacks"
  compgen -G "$root/usr/share/icons/hicolor/*/apps/$icon_name.png" >/dev/null ||
    fail "moravel.desktop shows icon '$icon_name', which the package lacks"
fi

# The installed programs, run from the scratch root. HOME is the scratch
# folder so that nothing is written to the caller's journal or log.
export HOME=$work MORAVEL_LOG_FILE='' MORAVEL_JOURNAL=off LC_ALL=C.UTF-8
cli=$root/usr/bin/moravel-cli
got=$("$cli" --version) || fail "moravel-cli --version failed"
[ "$got" = "moravel-cli $version" ] || fail "moravel-cli --version says '$got', the package is $version"
got=$("$root/usr/bin/moravel" --version) || fail "moravel --version failed"
[ "$got" = "moravel $version" ] || fail "moravel --version says '$got', the package is $version"

# Bash completion, as bash calls it: the words of the line, the last one
# being completed; the candidates sorted. Run in a bash of its own (compopt
# complains outside a real completion, and this shell stops on errors).
fixture=$work/completion
mkdir -p "$fixture/sub"
touch "$fixture/a.fac" "$fixture/B.FAC" "$fixture/notes.txt" "$fixture/run.csv" "$fixture/two *.fac"
cases=(
  "moravel-cli ''|discover,history,inspect,pack,push,watch"
  "moravel-cli -|--help,--version"
  "moravel-cli pu|push"
  "moravel-cli push --pro|--product-type,--profile,--profile-sha256"
  "moravel-cli push --s|--skip-done"
  "moravel-cli watch --re|--retries"
  "moravel-cli history --|--csv,--failed,--help,--journal,--json,--limit,--mac,--run,--since"
  "moravel-cli inspect --|--help,--json"
  "moravel-cli pack --|--customer,--customer-config,--help,--image,--output,--product-type"
  "moravel-cli push --journal ''|off,postgresql://,sqlite:"
  "moravel-cli push --product-type ''|auto"
  "moravel-cli history --run ''|last"
  "moravel-cli push --user ''|"
  "moravel-cli push --profile ''|B.FAC,a.fac,sub,two *.fac"
  "moravel-cli push --profile = ''|B.FAC,a.fac,sub,two *.fac"
  "moravel-cli push --profile t|two *.fac"
  "moravel-cli inspect ''|B.FAC,a.fac,sub,two *.fac"
  "moravel-cli push --report ''|run.csv,sub"
  "moravel-cli push --password-file ''|-,B.FAC,a.fac,notes.txt,run.csv,sub,two *.fac"
  "moravel-cli pack --image ''|B.FAC,TabletLogo=,a.fac,loginLogo=,notes.txt,run.csv,start=,sub,titleLogo=,two *.fac,wallpaper="
  "moravel-cli pack --image login|loginLogo="
  "moravel-cli pack --image loginLogo = n|notes.txt"
  "moravel-cli pack --product-type IPC2124 = n|notes.txt"
  "moravel-cli pack --product-type IPC|"
)
for case in "${cases[@]}"; do
  line=${case%%|*}
  want=${case#*|}
  got=$(cd "$fixture" && bash -c '
    source "$1"
    eval "COMP_WORDS=($2)"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _moravel_cli 2>/dev/null
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd,' _ \
    "$root/usr/share/bash-completion/completions/moravel-cli" "$line")
  [ "$got" = "$want" ] || fail "completing \"$line\" offers \"$got\", not \"$want\""
done

# A push from the installed moravel-cli to three cameras (v3 and v4) played by
# the installed moravel-devsim; every address and port is chosen free.
"$cli" pack --customer PACKAGE-TEST --customer-config demo/customer.cfg \
  --product-type IPC2124=demo/IPC2124.cfg --output "$work/test.fac" 2>"$work/pack.log" ||
  { cat "$work/pack.log" >&2; fail "moravel-cli pack failed"; }
"$root/usr/bin/moravel-devsim" --count 3 --v3 1 --first-ip 127.0.0.10 --port 0 \
  --search 127.0.0.1:0 --record "$work/recorded" >"$work/devsim.out" 2>"$work/devsim.log" &
devsim_pid=$!
for _ in $(seq 200); do
  grep -q '^ready' "$work/devsim.out" && break
  kill -0 "$devsim_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^ready 3' "$work/devsim.out"; then
  cat "$work/devsim.log" >&2
  fail "the installed moravel-devsim did not get ready"
else
  search=$(python3 -c '
import json, sys
for line in open(sys.argv[1]):
    event = json.loads(line)
    if event.get("event") == "search":
        print(event["search"])
        break' "$work/recorded/events.jsonl")
  status=0
  "$cli" push --profile "$work/test.fac" --all --expect 3 --wait 3 --target "$search" --json \
    >"$work/push.json" 2>"$work/push.log" || status=$?
  results=$(python3 -c '
import json, sys
print(" ".join(sorted(row["result"] for row in json.load(open(sys.argv[1])))))' "$work/push.json" ||
    true)
  payloads=$(find "$work/recorded" -name '*.payload' | wc -l)
  if [ "$status" -ne 0 ] || [ "$results" != "Success! Success! Success!" ] || [ "$payloads" -ne 3 ]; then
    cat "$work/push.log" >&2
    fail "push from the installed moravel-cli: exit $status, results '$results', $payloads payloads received"
  else
    echo "push from the installed programs: 3 cameras, every one Success!" >&2
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "package test: $failures failures" >&2
  exit 1
fi
echo "package test: $(basename "$deb") passed" >&2
