#!/usr/bin/env bash
# Checks C++ sources against the root .clang-format.
#
#   bash scripts/check-format.sh [--base REF]   check the files below
#   bash scripts/check-format.sh --fix [--base REF]
#                                               format them in place instead
#   bash scripts/check-format.sh --self-test    confirm a misformatted file is
#                                               reported and a formatted one
#                                               passes
#
# Which files. The tree is brought to the format one file at a time, when a
# change touches the file anyway: formatting everything at once would collide
# with every change in flight. A fresh clone (as CI makes) has no record of
# "the previous landing" to diff against, so "changed" is kept in the tree:
#   - every file listed in scripts/formatted-files.txt (one path a line, from
#     the repository root; '#' starts a comment). A change that touches a
#     source file formats it and adds it there; a file once listed stays
#     formatted.
#   - with --base REF (or VELDMARK_FORMAT_BASE=REF), also every .cpp and .h
#     file added or changed between REF and the working tree: run it with the
#     branch you started from (e.g. --base main) before landing. --landing
#     takes REF from scripts/landing-base.txt, the landing the work started
#     from; CI checks with it, so no changed file lands out of format.
# Exits 0 when every such file is formatted, 1 listing the files clang-format
# would change, 2 when clang-format is missing (scripts/install-deps.sh
# installs it).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
list="$root/scripts/formatted-files.txt"

# Debian 12's clang-format is version 14; other versions break lines
# differently, so the versioned name wins when both are installed.
formatter=""
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null 2>&1; then
        formatter=$candidate
        break
    fi
done
if [ -z "$formatter" ]; then
    echo "check-format: clang-format not found (run scripts/install-deps.sh)" >&2
    exit 2
fi

# check_files ROOT FILE...: prints each file that formatting would change;
# returns 1 when there is one.
check_files() {
    local base=$1 status=0 f
    shift
    for f in "$@"; do
        if ! "$formatter" --style=file "$base/$f" | cmp -s - "$base/$f"; then
            echo "$f: not formatted (run: $formatter -i $f)"
            status=1
        fi
    done
    return $status
}

if [ "${1:-}" = "--self-test" ]; then
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    cp "$root/.clang-format" "$tmp/"
    printf 'int f(int a) { return a + 1; }\n' >"$tmp/good.cpp"
    printf 'int f(int a) {\nreturn a+1;\n}\n' >"$tmp/bad.cpp"
    check_files "$tmp" good.cpp >/dev/null || {
        echo "check-format self-test: a formatted file was reported" >&2
        exit 1
    }
    if out=$(check_files "$tmp" bad.cpp); then
        echo "check-format self-test: a misformatted file passed" >&2
        exit 1
    fi
    case "$out" in
    bad.cpp:*) echo "check-format self-test: ok" ;;
    *)
        echo "check-format self-test: unexpected report: $out" >&2
        exit 1
        ;;
    esac
    exit 0
fi

fix=0
base="${VELDMARK_FORMAT_BASE:-}"
while [ $# -gt 0 ]; do
    case "$1" in
    --fix) fix=1 ;;
    --base)
        base=${2:?--base needs a revision}
        shift
        ;;
    --landing)
        # The landing recorded in scripts/landing-base.txt (what CI uses).
        base=$(grep -v '^#' "$root/scripts/landing-base.txt" | head -n 1)
        ;;
    *)
        echo "check-format: unknown argument $1" >&2
        exit 2
        ;;
    esac
    shift
done

files=()
while IFS= read -r line; do
    line=${line%%#*}
    line=${line//[[:space:]]/}
    [ -n "$line" ] && files+=("$line")
done <"$list"
if [ -n "$base" ]; then
    if ! git -C "$root" cat-file -e "$base^{commit}" 2>/dev/null; then
        echo "check-format: $base is no commit of this repository" >&2
        exit 2
    fi
    while IFS= read -r f; do
        files+=("$f")
    done < <(git -C "$root" diff --name-only --diff-filter=AMR "$base" -- '*.cpp' '*.h')
fi
mapfile -t files < <(printf '%s\n' "${files[@]}" | sort -u)

missing=0
present=()
for f in "${files[@]}"; do
    if [ -f "$root/$f" ]; then
        present+=("$f")
    else
        echo "check-format: $f is listed but missing" >&2
        missing=1
    fi
done

if [ $fix -eq 1 ]; then
    for f in "${present[@]}"; do
        "$formatter" --style=file -i "$root/$f"
    done
    exit $missing
fi
status=0
check_files "$root" "${present[@]}" || status=1
if [ $status -eq 0 ] && [ $missing -eq 0 ]; then
    echo "check-format: ${#present[@]} files formatted"
fi
[ $missing -eq 0 ] || status=1
exit $status
