#!/usr/bin/env bash
# Checks every `#include "..."` line of the sources (tests and fuzz targets
# included) against the include arrows of docs/ARCHITECTURE.md.
#
#   bash scripts/check-layers.sh [ROOT]     check the tree at ROOT (default:
#                                           the repository holding this script)
#   bash scripts/check-layers.sh --self-test
#                                           plant bad includes in a temporary
#                                           tree and confirm each is reported
#
# Exits 0 when every include follows the arrows; otherwise prints one
# "file:line: ..." message per offending include and exits 1.
set -euo pipefail

# The groups each group may include besides itself. A group is the folder
# under applications/ (applications/imaging/codecs counts as the group
# "codecs"), "platform" for platform/ and "tools" for tools/. The upper
# groups are stacked: each may include every group listed before it.
arrows() {
    cat <<'EOF'
platform:
core: platform
coordsys: core platform
numerics: core platform
codecs: core platform
imaging: codecs coordsys numerics core platform
document: imaging codecs coordsys numerics core platform
bundle: imaging coordsys numerics core platform
alignment: bundle document imaging codecs coordsys numerics core platform
mvs: alignment bundle document imaging codecs coordsys numerics core platform
mesh: mvs alignment bundle document imaging codecs coordsys numerics core platform
texturing: mesh mvs alignment bundle document imaging codecs coordsys numerics core platform
ortho: texturing mesh mvs alignment bundle document imaging codecs coordsys numerics core platform
render: ortho texturing mesh mvs alignment bundle document imaging codecs coordsys numerics core platform
ui: render ortho texturing mesh mvs alignment bundle document imaging codecs coordsys numerics core platform
io: ui render ortho texturing mesh mvs alignment bundle document imaging codecs coordsys numerics core platform
app: io ui render ortho texturing mesh mvs alignment bundle document imaging codecs coordsys numerics core platform
tools: *
EOF
}

check_tree() {
    local root=$1
    (
        cd "$root"
        local dirs=()
        for d in platform applications tools; do
            [[ -d $d ]] && dirs+=("$d")
        done
        [[ ${#dirs[@]} -eq 0 ]] && exit 0
        grep -rnE \
            --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.inl' \
            '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${dirs[@]}" || true
    ) | awk -v arrowsText="$(arrows)" '
        function groupOf(path,    parts, n) {
            n = split(path, parts, "/")
            if (parts[1] == "platform") return "platform"
            if (parts[1] == "tools") return "tools"
            if (parts[1] == "applications" && n >= 3) {
                if (parts[2] == "imaging" && parts[3] == "codecs" && n >= 4) return "codecs"
                return parts[2]
            }
            return ""
        }
        BEGIN {
            n = split(arrowsText, lines, "\n")
            for (i = 1; i <= n; i++) {
                if (lines[i] == "") continue
                split(lines[i], kv, ":")
                known[kv[1]] = 1
                allowed[kv[1], kv[1]] = 1
                m = split(kv[2], targets, " ")
                for (j = 1; j <= m; j++) allowed[kv[1], targets[j]] = 1
            }
            bad = 0
        }
        {
            # file:line:text
            file = $0; sub(/:.*/, "", file)
            rest = substr($0, length(file) + 2)
            line = rest; sub(/:.*/, "", line)
            text = substr(rest, length(line) + 2)
            target = text
            sub(/^[^"]*"/, "", target); sub(/".*/, "", target)

            from = groupOf(file)
            if (from == "" || !(from in known)) {
                if (!(file in reported))
                    printf "%s:%s: the folder is in no known group; add its group to the arrows\n", file, line
                reported[file] = 1
                bad = 1
                next
            }
            if (target ~ /(^|\/)\.\.(\/|$)/) {
                printf "%s:%s: \"%s\" climbs out with ..; write includes from the repository root\n", file, line, target
                bad = 1
                next
            }
            to = groupOf(target)
            if (to == "") next                     # not one of our folders
            if (allowed[from, "*"]) next
            if (!(to in known)) {
                printf "%s:%s: \"%s\" is in no known group\n", file, line, target
                bad = 1
                next
            }
            if (!allowed[from, to]) {
                printf "%s:%s: group %s may not include \"%s\" (group %s)\n", file, line, from, target, to
                bad = 1
            }
        }
        END { exit bad }
    '
}

# Writes `text` as the content of ROOT/path, making the folders.
plant() {
    mkdir -p "$(dirname "$1/$2")"
    printf '%s\n' "$3" >"$1/$2"
}

self_test() {
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    local failures=0

    # A tree that keeps every arrow.
    local good=$tmp/good
    plant "$good" platform/hresult.h '#pragma once'
    plant "$good" platform/tests/hresult_test.cpp '#include "platform/hresult.h"'
    plant "$good" applications/core/base/object_model.h $'#pragma once\n#include "platform/hresult.h"'
    plant "$good" applications/coordsys/coordinate_system.h '#include "applications/core/base/object_model.h"'
    plant "$good" applications/numerics/solver.h '#include "applications/core/base/object_model.h"'
    plant "$good" applications/imaging/codecs/codec.h '#include "applications/core/base/object_model.h"'
    plant "$good" applications/imaging/image/image.h '#include "applications/imaging/codecs/codec.h"'
    plant "$good" applications/document/doc.h '#include "applications/numerics/solver.h"'
    plant "$good" applications/bundle/adjuster.h '#include "applications/numerics/solver.h"'
    plant "$good" applications/alignment/run.h '#include "applications/bundle/adjuster.h"'
    plant "$good" applications/mvs/gpu/device.h '#include "applications/alignment/run.h"'
    plant "$good" applications/app/app.h $'#include "applications/alignment/run.h"\n#include "applications/mvs/gpu/device.h"'
    plant "$good" tools/probe/probe.cpp '#include "applications/app/app.h"'
    if ! out=$(check_tree "$good"); then
        echo "self-test: a tree that keeps the arrows was refused:"
        echo "$out"
        failures=$((failures + 1))
    fi

    # Each case: the file to plant, the bad include, and the message part
    # that must name it. The bad include is on line 2 of the file.
    local cases=(
        "platform/file_io.cpp|applications/core/base/object_model.h"
        "platform/tests/file_io_test.cpp|applications/core/base/object_model.h"
        "applications/core/math/matrix.cpp|applications/imaging/image/image.h"
        "applications/core/base/string.h|applications/coordsys/coordinate_system.h"
        "applications/coordsys/fuzz/database_fuzz.cpp|applications/imaging/codecs/codec.h"
        "applications/numerics/tests/solver_test.cpp|applications/document/doc.h"
        "applications/bundle/residuals.cpp|applications/alignment/run.h"
        "applications/alignment/tests/run_test.cpp|applications/mvs/gpu/device.h"
        "applications/mvs/gpu/kernels.cpp|applications/app/app.h"
        "applications/imaging/codecs/codec_png.cpp|applications/imaging/image/image.h"
        "applications/imaging/image/pyramid.cpp|applications/document/doc.h"
        "applications/unknown/thing.cpp|applications/unknown/thing.h"
        "applications/core/base/memory.cpp|applications/core/../imaging/image/image.h"
    )
    local entry file target
    for entry in "${cases[@]}"; do
        file=${entry%%|*}
        target=${entry#*|}
        rm -rf "$tmp/bad"
        cp -r "$good" "$tmp/bad"
        plant "$tmp/bad" "$file" $'// planted\n#include "'"$target"$'"\n#include "platform/hresult.h"'
        if out=$(check_tree "$tmp/bad"); then
            echo "self-test: $file including $target was not refused"
            failures=$((failures + 1))
        elif [[ $out != *"$file:2:"* ]]; then
            echo "self-test: the refusal of $file including $target does not name $file:2:"
            echo "$out"
            failures=$((failures + 1))
        elif [[ $(wc -l <<<"$out") -ne 1 ]]; then
            echo "self-test: more than the planted include was refused:"
            echo "$out"
            failures=$((failures + 1))
        fi
    done

    if ((failures)); then
        echo "self-test: $failures failure(s)"
        return 1
    fi
    echo "self-test: ${#cases[@]} planted includes refused, the clean tree accepted"
}

if [[ ${1:-} == --self-test ]]; then
    self_test
    exit $?
fi

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
if out=$(check_tree "$root"); then
    echo "include arrows: ok"
else
    echo "$out"
    echo "include arrows: $(wc -l <<<"$out") include(s) against docs/ARCHITECTURE.md"
    exit 1
fi
