#!/usr/bin/env bash
# Checks that no production function of applications/, platform/ or
# libraries/ is over 100 lines (tests, fuzzers, benchmarks and test support
# are not production code). A function may stay longer only when the
# "Function size" section of docs/ARCHITECTURE.md lists it, with why, in a
# bullet that starts with its file and its name:
#
#   - `libraries/some/file.cpp` `functionName`: why it stays whole.
#
# The lengths come from universal-ctags (scripts/install-deps.sh installs
# it), from a function's first line to its closing brace.
#
#   bash scripts/check-function-length.sh [ROOT]    check the tree at ROOT
#                                                   (default: the repository
#                                                   holding this script)
#   bash scripts/check-function-length.sh --self-test
#                                                   plant long functions in a
#                                                   temporary tree and confirm
#                                                   each is reported
#
# Exits 0 when every long function is listed; otherwise prints one
# "file:line: ..." message per unlisted function (and per listed one that is
# no longer long, so the list only names what needs it) and exits 1.
set -euo pipefail

limit=100
doc=docs/ARCHITECTURE.md

find_ctags() {
    local c
    for c in ctags-universal universal-ctags ctags; do
        if command -v "$c" >/dev/null && "$c" --version 2>/dev/null | grep -q 'Universal Ctags'; then
            echo "$c"
            return 0
        fi
    done
    echo "check-function-length: universal-ctags not found (run scripts/install-deps.sh)" >&2
    return 2
}

# The "file name" pairs the doc's "Function size" section lists, one a line.
listed() {
    local root=$1
    [[ -f $root/$doc ]] || return 0
    awk '
        /^## / { inside = ($0 ~ /^## Function size/); next }
        inside && /^- `[^`]+` `[^`]+`/ {
            split($0, parts, "`")
            print parts[2] " " parts[4]
        }' "$root/$doc"
}

check_tree() {
    local root=$1 ctags
    ctags=$(find_ctags) || return 2
    local files tags
    files=$(mktemp)
    tags=$(mktemp)
    (
        cd "$root"
        local dirs=()
        for d in applications platform libraries; do
            [[ -d $d ]] && dirs+=("$d")
        done
        ((${#dirs[@]})) || exit 0
        find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) |
            grep -v '/tests/\|/fuzz/\|/benchmarks/\|/testing/' | LC_ALL=C sort || true
    ) >"$files"
    if [[ -s $files ]]; then
        (cd "$root" && "$ctags" --languages=C++ --c++-kinds=f --fields=+ne -o - -L -) <"$files" >"$tags"
    fi
    local status=0
    awk -F'\t' -v limit="$limit" -v doc="$doc" -v allowedText="$(listed "$root")" '
        BEGIN {
            n = split(allowedText, lines, "\n")
            for (i = 1; i <= n; i++) if (lines[i] != "") allowed[lines[i]] = 1
        }
        /^!/ { next }
        {
            line = ""; end = ""
            for (i = 4; i <= NF; i++) {
                if ($i ~ /^line:/) line = substr($i, 6)
                if ($i ~ /^end:/) end = substr($i, 5)
            }
            if (line == "" || end == "") next
            key = $2 " " $1
            length_ = end - line + 1
            if (length_ <= limit) next
            if (key in allowed) { seen[key] = 1; next }
            printf "%s:%s: %s is %d lines, over %d; split it along its sections into named helpers, or list it with why under \"Function size\" in %s\n", $2, line, $1, length_, limit, doc
            bad = 1
        }
        END {
            for (key in allowed)
                if (!(key in seen)) {
                    split(key, parts, " ")
                    printf "%s: %s is listed under \"Function size\" in %s but is not over %d lines (or is gone); take it off the list\n", parts[1], parts[2], doc, limit
                    bad = 1
                }
            exit bad
        }' "$tags" || status=$?
    rm -f "$files" "$tags"
    return $status
}

source "$(dirname "${BASH_SOURCE[0]}")/self-test-support.sh"

# long_function HEAD LINES: a function whose first line is HEAD and which
# spans LINES lines with its closing brace.
long_function() {
    local i
    printf '%s\n' "$1"
    for ((i = 2; i < $2; i++)); do
        printf '    total += %d;\n' "$i"
    done
    printf '}\n'
}

self_test() {
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    local failures=0
    local good=$tmp/good
    plant "$good" "$doc" $'# Architecture\n\n## Function size\n\n- `libraries/tables/table.cpp` `buildTable`: one table literal.\n\n## Next\n\n- `applications/mesh/other.cpp` `notListed`: outside the section.'
    plant "$good" libraries/tables/table.cpp "$(long_function 'int buildTable() {' 130)"
    plant "$good" applications/mesh/exact.cpp "$(long_function 'void exactlyAtTheLimit(int& total) {' "$limit")"
    plant "$good" applications/mesh/tests/long_test.cpp "$(long_function 'void aLongTest(int& total) {' 150)"
    plant "$good" libraries/laserscan/fuzz/long_fuzz.cpp "$(long_function 'void aLongFuzzer(int& total) {' 150)"
    plant "$good" tools/vmprobe/long_tool.cpp "$(long_function 'void aLongTool(int& total) {' 150)"
    local out
    if ! out=$(check_tree "$good"); then
        echo "self-test: the clean tree was refused:"
        echo "$out"
        failures=$((failures + 1))
    fi

    # A listed function that is no longer long is refused, so the list only
    # shrinks with the code.
    rm -rf "$tmp/stale"
    cp -r "$good" "$tmp/stale"
    plant "$tmp/stale" libraries/tables/table.cpp $'int buildTable() {\n    return 1;\n}'
    if check_tree "$tmp/stale" >/dev/null; then
        echo "self-test: a listed function that is short was not refused"
        failures=$((failures + 1))
    fi

    local cases=(
        "applications/mesh/clean/clean.cpp|void cleanEverything(int& total) {|$((limit + 1))"
        "platform/crash_inline.h|inline void writeAll(int& total) {|140"
        "libraries/importexport/fbx/scene.cpp|void Scene::build(int& total) const {|120"
        "applications/mesh/other.cpp|void notListed(int& total) {|110"
    )
    local entry file head lines status
    for entry in "${cases[@]}"; do
        IFS='|' read -r file head lines <<<"$entry"
        rm -rf "$tmp/bad"
        cp -r "$good" "$tmp/bad"
        plant "$tmp/bad" "$file" "// planted"$'\n'"$(long_function "$head" "$lines")"
        status=0
        out=$(check_tree "$tmp/bad") || status=$?
        refused_once "$status" "$out" "$file" "a $lines-line function in $file" || failures=$((failures + 1))
    done
    finish_self_test "$failures" "${#cases[@]} planted long functions refused, the clean tree accepted"
}

if [[ ${1:-} == --self-test ]]; then
    self_test
    exit $?
fi

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
status=0
out=$(check_tree "$root") || status=$?
if ((status == 0)); then
    echo "function length: ok"
else
    echo "$out"
    ((status == 2)) || echo "function length: $(grep -c . <<<"$out") function(s) to split or list"
    exit 1
fi
