#!/usr/bin/env bash
# Writes photoadjust-cli's manual page from its --help, gzipped as Debian packages carry it.
# Usage: scripts/make-manpage.sh CLI_BINARY VERSION INCLUDE_FILE OUTPUT.1.gz
# Needs help2man (scripts/install-deps.sh installs it).
set -euo pipefail

[[ $# -eq 4 ]] || { echo "usage: $0 CLI_BINARY VERSION INCLUDE_FILE OUTPUT.1.gz" >&2; exit 2; }
cli=$1 version=$2 include=$3 out=$4

page=$(mktemp)
trap 'rm -f "$page"' EXIT
# help2man runs the program in the C locale unless told otherwise, which turns every Chinese
# character into "?". A sanitizer build's leak report at exit must not fail the page.
ASAN_OPTIONS=detect_leaks=0 help2man --locale=C.UTF-8 --no-info --version-string="$version" \
  --include="$include" --output="$page" "$cli"

# --help is laid out line by line, each Chinese line above its English one; help2man would fill
# them into one paragraph. A break wherever Chinese text meets a line, and before each command
# line of the usage and the examples, keeps that layout; English lines still fill. The first
# line after .TP is the option's tag and stays as it is.
LC_ALL=C awk '
  /^[.'\'']/ { print; text = 0; tag = ($0 ~ /^\.TP/); next }
  tag       { print; tag = 0; text = 0; next }
  { wide = ($0 ~ /[\200-\377]/) }
  text && (wide || prevWide || /^photoadjust\\-cli /) { print ".br" }
  { print; text = 1; prevWide = wide }
' "$page" | gzip -9n >"$out.tmp"
mv "$out.tmp" "$out"
