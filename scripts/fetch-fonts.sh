#!/usr/bin/env bash
# The page's web fonts come from pinned packages of the npm registry and are kept, with their
# licence texts, in src/app/fonts (the build embeds them from there and never goes to the network).
# This fetches the pinned packages again and checks that the files taken from them match the
# SHA-256 sums in src/app/fonts/SHA256SUMS, and that the kept files do too.
#   bash scripts/fetch-fonts.sh            check only
#   bash scripts/fetch-fonts.sh --update   after changing a pin below: write the fetched files and
#                                          their sums into src/app/fonts, to review and commit
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fonts="$root/src/app/fonts"

update=false
case "${1:-}" in
  "") ;;
  --update) update=true ;;
  *) echo "usage: $0 [--update]" >&2; exit 2 ;;
esac

# One line per package: the package pinned to a version, the folder under src/app/fonts, then the
# files taken from its files/ folder (the latin subset of each face the page declares). The
# package's LICENSE goes beside them.
pins=(
  "@fontsource/familjen-grotesk@5.3.0 familjen-grotesk familjen-grotesk-latin-500-normal.woff2 familjen-grotesk-latin-600-normal.woff2"
)

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/out"
for pin in "${pins[@]}"; do
  read -r package dir files <<<"$pin"
  mkdir -p "$tmp/pack/$dir" "$tmp/out/$dir"
  tarball="$(cd "$tmp/pack/$dir" && npm pack --silent "$package")"
  tar -xzf "$tmp/pack/$dir/$tarball" -C "$tmp/pack/$dir"
  for file in $files; do cp "$tmp/pack/$dir/package/files/$file" "$tmp/out/$dir/$file"; done
  cp "$tmp/pack/$dir/package/LICENSE" "$tmp/out/$dir/LICENSE"
done

if $update; then
  (cd "$tmp/out" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum) >"$tmp/SHA256SUMS"
  cp -r "$tmp/out/." "$fonts/"
  cp "$tmp/SHA256SUMS" "$fonts/SHA256SUMS"
  echo "updated $fonts; review with git diff --stat, then commit"
fi
(cd "$tmp/out" && sha256sum --check --strict --quiet "$fonts/SHA256SUMS")
(cd "$fonts" && sha256sum --check --strict --quiet SHA256SUMS)
echo "fonts match their pinned packages"
