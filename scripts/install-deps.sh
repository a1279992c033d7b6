#!/usr/bin/env bash
# Installs the Debian packages derevu needs, only those missing. Idempotent and non-interactive.
#   scripts/install-deps.sh            build and run
#   scripts/install-deps.sh --test     also what the tests need (shells, Chromium, Node.js, clang and
#                                      libFuzzer for the fuzz smoke, the Debian packaging and
#                                      manual-page tools)
#   scripts/install-deps.sh --bench    also what the benchmarks need (wrk, sqlite3, curl, time,
#                                      hyperfine, valgrind)
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libcli11-dev libcurl4-openssl-dev nlohmann-json3-dev
          libmicrohttpd-dev libsqlite3-dev libarchive-dev libroaring-dev nettle-dev libacl1-dev liblzma-dev libzstd-dev
          liblz4-dev libbz2-dev zlib1g-dev libxml2-dev ca-certificates)
for arg in "$@"; do
  case "$arg" in
    --test) packages+=(libgtest-dev zip clang-format bash bash-completion zsh fish elvish chromium clang-16
                       libclang-rt-16-dev dpkg-dev file man-db groff-base)
            command -v node >/dev/null 2>&1 || packages+=(nodejs)
            command -v npm >/dev/null 2>&1 || packages+=(npm) ;;
    --bench) packages+=(wrk sqlite3 curl time hyperfine valgrind) ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
