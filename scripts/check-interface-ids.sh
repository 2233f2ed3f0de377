#!/usr/bin/env bash
# Checks that no two interface declarations of the sources carry the same
# interface id. An interface declaration is a `static constexpr IID IID_`
# member (its id written with makeGuid or named by a GUID constant) or a
# named `constexpr IID` constant. Class ids (CLSID and GUID constants) are
# not interface declarations: a class id may equal an interface's id.
#
#   bash scripts/check-interface-ids.sh [ROOT]   check the tree at ROOT
#   bash scripts/check-interface-ids.sh --self-test
#
# Exits 0 when every id is declared once; otherwise prints each id declared
# more than once with every file, line and name that declares it, and
# exits 1.
set -euo pipefail

check_tree() {
    local root=$1
    (
        cd "$root"
        local dirs=()
        for d in platform applications tools; do
            [[ -d $d ]] && dirs+=("$d")
        done
        [[ ${#dirs[@]} -eq 0 ]] && exit 0
        # One awk reads every file: the constants of one file resolve the
        # members of another, so the list is never split between runs.
        local list status
        list=$(mktemp)
        find "${dirs[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) |
            LC_ALL=C sort >"$list"
        [[ -s $list ]] || { rm -f "$list"; exit 0; }
        awk -v list="$list" '
                BEGIN { while ((getline file < list) > 0) ARGV[ARGC++] = file; close(list) }
                FNR == 1 { owner = "" }
                # The type the next IID_ member belongs to.
                match($0, /(struct|class)[ \t]+[A-Za-z_][A-Za-z0-9_]*/) {
                    decl = substr($0, RSTART, RLENGTH)
                    sub(/^(struct|class)[ \t]+/, "", decl)
                    if ($0 !~ /;[ \t]*$/) owner = decl
                }
                # Named GUID constants, for IID_ members that name one.
                match($0, /constexpr[ \t]+(GUID|IID|CLSID)[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*=[ \t]*makeGuid\("[^"]*"\)/) {
                    text = substr($0, RSTART, RLENGTH)
                    name = text; sub(/^constexpr[ \t]+(GUID|IID|CLSID)[ \t]+/, "", name); sub(/[ \t]*=.*/, "", name)
                    id = text; sub(/^[^"]*"/, "", id); sub(/".*/, "", id)
                    if (name != "IID_") {
                        constant[name] = toupper(id)
                        if (text ~ /^constexpr[ \t]+IID[ \t]/) declare(toupper(id), FILENAME ":" FNR, name)
                        next
                    }
                }
                /static[ \t]+constexpr[ \t]+IID[ \t]+IID_[ \t]*=/ {
                    value = $0
                    sub(/.*IID_[ \t]*=[ \t]*/, "", value); sub(/[ \t]*;.*/, "", value)
                    if (value ~ /^makeGuid\("/) {
                        id = value; sub(/^makeGuid\("/, "", id); sub(/".*/, "", id)
                        declare(toupper(id), FILENAME ":" FNR, owner)
                    } else {
                        pending[++npending] = value SUBSEP FILENAME ":" FNR SUBSEP owner
                    }
                }
                function declare(id, where, name) {
                    count[id]++
                    sites[id] = sites[id] "\n    " where " (" name ")"
                }
                END {
                    for (i = 1; i <= npending; i++) {
                        split(pending[i], p, SUBSEP)
                        if (p[1] in constant) declare(constant[p[1]], p[2], p[3])
                        else declare("unresolved " p[1], p[2], p[3])
                    }
                    bad = 0
                    for (id in count) {
                        if (count[id] > 1 || id ~ /^unresolved /) {
                            printf "interface id {%s} is declared %d times:%s\n", id, count[id], sites[id]
                            bad = 1
                        }
                    }
                    exit bad
                }' || status=$?
        rm -f "$list"
        exit "${status:-0}"
    )
}

source "$(dirname "${BASH_SOURCE[0]}")/self-test-support.sh"

self_test() {
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    local failures=0

    local good=$tmp/good
    plant "$good" applications/core/a.h $'struct IAlpha : IUnknown {\n    static constexpr IID IID_ = makeGuid("11111111-1111-1111-1111-111111111111");\n};'
    plant "$good" applications/core/b.h $'inline constexpr GUID kBetaTypeId = makeGuid("22222222-2222-2222-2222-222222222222");\nstruct IBeta : IUnknown {\n    static constexpr IID IID_ = kBetaTypeId;\n};'
    # A class id equal to an interface id is allowed.
    plant "$good" applications/document/c.h $'inline constexpr CLSID kAlphaClassId = makeGuid("11111111-1111-1111-1111-111111111111");'
    if ! out=$(check_tree "$good"); then
        echo "self-test: a tree with one declaration per id was refused:"
        echo "$out"
        failures=$((failures + 1))
    fi

    # Each case: file and text planted into a copy of the good tree; the
    # refusal must name both that file and the earlier declaration's.
    local cases=(
        "applications/imaging/d.h|applications/core/a.h|"$'struct IOther : IUnknown {\n    static constexpr IID IID_ = makeGuid("11111111-1111-1111-1111-111111111111");\n};'
        "tools/probe/e.cpp|applications/core/a.h|"$'inline constexpr IID kAlphaAlias = makeGuid("11111111-1111-1111-1111-111111111111");'
        "applications/app/f.h|applications/core/b.h|"$'struct IGamma : IUnknown {\n    static constexpr IID IID_ = makeGuid("22222222-2222-2222-2222-222222222222");\n};'
        "platform/g.h|applications/core/a.h|"$'struct ILower : IUnknown {\n    static constexpr IID IID_ = makeGuid("11111111-1111-1111-1111-111111111111");\n};'
    )
    local entry file other text
    for entry in "${cases[@]}"; do
        file=${entry%%|*}
        other=${entry#*|}; other=${other%%|*}
        text=${entry#*|*|}
        rm -rf "$tmp/bad"
        cp -r "$good" "$tmp/bad"
        plant "$tmp/bad" "$file" "$text"
        if out=$(check_tree "$tmp/bad"); then
            echo "self-test: the id planted in $file was not refused"
            failures=$((failures + 1))
        elif [[ $out != *"$file:"* || $out != *"$other:"* ]]; then
            echo "self-test: the refusal of $file does not name both $file and $other:"
            echo "$out"
            failures=$((failures + 1))
        fi
    done
    finish_self_test "$failures" "${#cases[@]} repeated ids refused, the clean tree accepted"
}

if [[ ${1:-} == --self-test ]]; then
    self_test
    exit $?
fi

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
if out=$(check_tree "$root"); then
    echo "interface ids: ok"
else
    echo "$out"
    exit 1
fi
