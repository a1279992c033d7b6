#!/usr/bin/env bash
# The Debian package, as a user gets it: built by CPack from a Release build without sanitizers (the
# test build's would make it depend on libasan), its files and control fields checked, then
# installed with apt-get, checked as installed (version, manual page, each shell's completion loaded
# by that shell's own loader, `derevu install` leaving ~/.bashrc alone) and removed again, also
# when a check fails. Installing needs root; without it that half is skipped, with a message.
#   scripts/test-package.sh          (run by scripts/test.sh; DEREVU_PACKAGE_BUILD names the build folder)
#   scripts/test-package.sh --build-only     only the Release build (the test command runs it early)
#   DEREVU_PACKAGE_BUILD_TYPE=None scripts/test-package.sh    an unoptimised build instead, which
#       compiles in less than half the time: the test command uses it, since what it checks is the
#       package (files, fields, installing, the shells' loaders), not the code's speed
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${DEREVU_PACKAGE_BUILD:-build-package}"
started=$(date +%s)

fail() {
  echo "test-package: FAIL: $*" >&2
  exit 1
}
# expect_eq WHAT ACTUAL EXPECTED
expect_eq() { [ "$2" == "$3" ] || fail "$1: expected \"$3\", got \"$2\""; }
# expect_in WHAT TEXT LINE: LINE is one of the lines of TEXT.
expect_in() { grep -qxF -- "$3" <<<"$2" || fail "$1: no line \"$3\" in:"$'\n'"$2"; }
# expect_engine_answers WHERE PROGRAM: a command of the engine runs (an import of a missing file,
# answered by the engine with its own error) rather than failing to find the engine.
expect_engine_answers() {
  local out status=0
  out=$("$2" import /nonexistent/parts.csv 2>&1) || status=$?
  expect_eq "exit status of derevu import of a missing file $1" "$status" 1
  [[ "$out" == ERROR:* && "$out" != *engine* ]] || fail "derevu import of a missing file $1: $out"
}

# Only the program, its manual-page writer and the generated files: no tests, no benchmarks.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${DEREVU_PACKAGE_BUILD_TYPE:-Release}" -DDEREVU_TESTS=OFF \
  -DDEREVU_BENCH=OFF -DDEREVU_INSTALL_STRIP=ON >/dev/null
ninja -C "$build" -j"$(nproc)" >/dev/null
[ "${1:-}" != "--build-only" ] || exit 0
rm -f "$build"/derevu_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(derevu VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb="$root/$build/derevu_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no package $deb"
echo "test-package: built $(basename "$deb") in $(($(date +%s) - started)) s"

# Files: exactly these, owned by root, with the usual modes.
expected_files="-rwxr-xr-x root/root ./usr/bin/derevu
-rwxr-xr-x root/root ./usr/libexec/derevu/derevu-engine
-rw-r--r-- root/root ./usr/share/bash-completion/completions/derevu
-rw-r--r-- root/root ./usr/share/doc/derevu/BUILD-SKILL.md
-rw-r--r-- root/root ./usr/share/doc/derevu/SKILL.md
-rw-r--r-- root/root ./usr/share/doc/derevu/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/derevu/copyright
-rw-r--r-- root/root ./usr/share/fish/vendor_completions.d/derevu.fish
-rw-r--r-- root/root ./usr/share/man/man1/derevu.1.gz
-rw-r--r-- root/root ./usr/share/zsh/vendor-completions/_derevu"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | LC_ALL=C sort -k3)
expect_eq "package files" "$files" "$expected_files"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
expect_eq Package "$(field Package)" derevu
expect_eq Version "$(field Version)" "$version"
expect_eq Architecture "$(field Architecture)" "$arch"
expect_eq Section "$(field Section)" electronics
expect_eq Priority "$(field Priority)" optional
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] || fail "Maintainer is not \"name <address>\": $(field Maintainer)"
description=$(field Description)
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "Description has no long description: $description"
long_lines=$(awk 'length > 80' <<<"$description")
expect_eq "Description lines over 80 columns" "$long_lines" ""
[ "$(head -1 <<<"$description")" == "JLCPCB electronic-parts catalogue search from the shell" ] ||
  fail "Description's summary: $(head -1 <<<"$description")"
# Depends comes from dpkg-shlibdeps: the libraries the binaries link, and no sanitizer runtime.
depends=$(field Depends)
for lib in libc6 libcurl4 libmicrohttpd12 libsqlite3-0; do
  [[ ", $depends," == *", $lib "* ]] || fail "Depends lacks $lib: $depends"
done
[[ "$depends" != *libasan* && "$depends" != *libubsan* ]] || fail "Depends names a sanitizer runtime: $depends"

# `cmake --install --prefix` elsewhere: the same files, zsh's in site-functions (on zsh's own fpath
# and Debian's for /usr/local), the licence files beside the copyright file; the manual page and the
# bash completion found there by man and by bash-completion's loader. From the build as a user has it
# who built only the program (`ninja derevu`): without the manual-page writer and the generated files,
# which the install makes itself; the program and the engine installed stripped.
rm -rf "$build/share" "$build/derevu-man"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install from a build of the program alone"
for binary in bin/derevu libexec/derevu/derevu-engine; do
  [[ "$(file -b "$prefix/$binary")" == *", stripped"* ]] || fail "cmake --install left $binary unstripped"
done
# -DDEREVU_INSTALL_STRIP=OFF keeps them as built (a reconfigure: nothing is compiled again).
kept=$(mktemp -d)
trap 'rm -rf "$prefix" "$kept"' EXIT
cmake -DDEREVU_INSTALL_STRIP=OFF "$build" >/dev/null
cmake --install "$build" --prefix "$kept" >/dev/null
cmake -DDEREVU_INSTALL_STRIP=ON "$build" >/dev/null
for binary in bin/derevu libexec/derevu/derevu-engine; do
  [[ "$(file -b "$kept/$binary")" == *", not stripped"* ]] ||
    fail "cmake --install with DEREVU_INSTALL_STRIP=OFF stripped $binary"
done
rm -rf "$kept"
installed=$(cd "$prefix" && find . -type f | LC_ALL=C sort)
expect_eq "cmake --install --prefix files" "$installed" "./bin/derevu
./libexec/derevu/derevu-engine
./share/bash-completion/completions/derevu
./share/doc/derevu/BUILD-SKILL.md
./share/doc/derevu/LICENSE
./share/doc/derevu/LICENSE.familjen-grotesk
./share/doc/derevu/SKILL.md
./share/doc/derevu/changelog.gz
./share/doc/derevu/copyright
./share/fish/vendor_completions.d/derevu.fish
./share/man/man1/derevu.1.gz
./share/zsh/site-functions/_derevu"
expect_eq "man -w derevu under the prefix" "$(MANPATH="$prefix/share/man" man -w derevu)" \
  "$prefix/share/man/man1/derevu.1.gz"
prefix_bash=$(XDG_DATA_DIRS="$prefix/share" BASH_COMPLETION_USER_DIR=/nonexistent HOME=/nonexistent \
  bash --norc --noprofile -c '. /usr/share/bash-completion/bash_completion; _completion_loader derevu
  complete -p derevu' 2>&1) || fail "bash under the prefix: $prefix_bash"
expect_eq "bash completion under the prefix" "$prefix_bash" "complete -F _derevu derevu"
# The program hands the commands that need the engine to it, found from the program's own folder.
expect_engine_answers "under the prefix" "$prefix/bin/derevu"
rm -rf "$prefix"
trap - EXIT

# The files as packaged: a stripped binary, a manual page that renders without a warning, the
# changelog and the machine-readable copyright file.
unpacked=$(mktemp -d)
install_home=""
installed_by_us=0
cleanup() {
  rm -rf "$unpacked" ${install_home:+"$install_home"}
  if [ "$installed_by_us" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq derevu >/dev/null 2>&1 ||
      echo "test-package: could not remove the package again: apt-get purge derevu" >&2
  fi
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$unpacked"
for binary in usr/bin/derevu usr/libexec/derevu/derevu-engine; do
  [[ "$(file -b "$unpacked/$binary")" == *", stripped"* ]] || fail "$binary is not stripped"
done
# The program starts without the engine's libraries (`completions bash` runs at every bash start);
# the engine carries its own C++ runtime, so no library it loads may bring the shared one.
needed=$(objdump -p "$unpacked/usr/bin/derevu" | awk '$1 == "NEEDED" {print $2}')
[[ "$needed" != *libcurl* && "$needed" != *libarchive* && "$needed" != *libmicrohttpd* && "$needed" != *libsqlite* ]] ||
  fail "derevu links a library of the engine: $needed"
! ldd "$unpacked/usr/libexec/derevu/derevu-engine" | grep -q 'libstdc++' || fail "the engine loads libstdc++.so"
page="$unpacked/usr/share/man/man1/derevu.1.gz"
warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)
expect_eq "groff warnings" "$warnings" ""
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
expect_eq "man -l warnings" "$warnings" ""
zcat "$unpacked/usr/share/doc/derevu/changelog.gz" | cmp -s - CHANGELOG.md || fail "changelog.gz is not CHANGELOG.md"
copyright=$(cat "$unpacked/usr/share/doc/derevu/copyright")
for line in "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "Files: *" \
  "Copyright: 2026 the derevu authors" "Files: src/app/fonts/familjen-grotesk/*" \
  "Copyright: 2021 The Familjen Grotesk Project Authors" "License: MIT" "License: OFL-1.1"; do
  expect_in copyright "$copyright" "$line"
done
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error "$deb" || fail "lintian found errors"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "test-package: SKIP installing the package: apt-get install needs root (run as root, as CI does)"
  exit 0
fi
if [ "$(dpkg-query -W -f='${Status}' derevu 2>/dev/null || true)" == "install ok installed" ]; then
  echo "test-package: SKIP installing the package: a derevu package is already installed here, and is left as it is"
  exit 0
fi

# Images that keep no manual pages or documents (path-exclude in dpkg.cfg.d) get this package's
# anyway, so that what is checked is the package, not the image's choice.
installed_by_us=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Options::=--path-include=/usr/share/man/man1/derevu.1.gz \
  -o DPkg::Options::=--path-include='/usr/share/doc/derevu/*' "$deb" >/dev/null 2>&1 ||
  fail "apt-get install $deb"

# A fresh home: nothing of the user's (no ~/.local/share/bash-completion, no rc files) takes part.
install_home=$(mktemp -d)
export HOME="$install_home"
unset XDG_DATA_HOME XDG_DATA_DIRS BASH_COMPLETION_USER_DIR

expect_eq "derevu on PATH" "$(command -v derevu)" /usr/bin/derevu
expect_eq "derevu --version" "$(derevu --version)" "derevu $version"
expect_engine_answers "as installed" derevu
expect_eq "man -w derevu" "$(man -w derevu)" /usr/share/man/man1/derevu.1.gz

# bash: the completion is found by bash-completion's own dynamic loader, as in any new shell.
bash_out=$(bash --norc --noprofile -c '
  . /usr/share/bash-completion/bash_completion
  complete -p derevu >/dev/null 2>&1 && { echo "loaded before the loader ran"; exit 1; }
  _completion_loader derevu
  complete -p derevu
  COMP_WORDS=(derevu se); COMP_CWORD=1
  _derevu derevu se derevu
  printf "%s\n" "${COMPREPLY[@]}"
  COMP_WORDS=(derevu completions ""); COMP_CWORD=2
  _derevu derevu "" completions
  printf "%s\n" "${COMPREPLY[@]}"' 2>&1) || fail "bash: $bash_out"
expect_in "bash completion" "$bash_out" "complete -F _derevu derevu"
expect_in "bash completion of \"derevu se\"" "$bash_out" search
expect_in "bash completion of \"derevu completions \"" "$bash_out" zsh

# zsh: compinit finds _derevu on Debian's fpath; fish: its vendor completions directory.
zsh_out=$(zsh -fc 'autoload -Uz compinit && compinit -u -d "$HOME/.zcompdump" && print -r -- ${_comps[derevu]} ${^fpath}/_derevu(N)' 2>&1)
expect_eq "zsh completion" "$zsh_out" "_derevu /usr/share/zsh/vendor-completions/_derevu"
# (not --no-config: that empties fish's completion path too; HOME is the fresh one, with no config)
fish_out=$(fish -c 'complete -C "derevu se"' 2>&1 | cut -f1)
expect_in "fish completion of \"derevu se\"" "$fish_out" search

# `derevu install` sees the packaged completion and leaves ~/.bashrc as it is.
printf 'export A=1\n' >"$HOME/.bashrc"
install_out=$(derevu install)
expect_in "derevu install" "$install_out" \
  "OK: bash-completion loads the completion installed with the program (/usr/share/bash-completion/completions/derevu): ~/.bashrc left as it is"
expect_eq "~/.bashrc after derevu install" "$(cat "$HOME/.bashrc")" "export A=1"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq derevu >/dev/null 2>&1 || fail "apt-get purge derevu"
installed_by_us=0
[ ! -e /usr/bin/derevu ] || fail "/usr/bin/derevu is still there after purge"
echo "test-package: OK ($(basename "$deb") built, checked, installed, checked and removed in $(($(date +%s) - started)) s)"
