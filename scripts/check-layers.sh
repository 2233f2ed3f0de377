#!/usr/bin/env bash
# Checks every `#include "..."` line of the sources (tests and fuzz targets
# included) against the include arrows of docs/ARCHITECTURE.md: the arrows
# between groups, and inside the groups built from folders the order of
# their folders.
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
# "codecs"), the folder under libraries/ (the libraries' floors:
# devodedozovore, importexport, laserscan), "platform" for platform/ and
# "tools" for tools/ (programs only). The upper groups are stacked: each may
# include every group listed before it. Another group reaches a library
# only through its boundary header (libraries/<name>/include/) and its test
# fixtures (libraries/<name>/testing/).
arrows() {
    cat <<'EOF'
platform:
core: platform
coordsys: core platform
numerics: core platform
codecs: core platform
devodedozovore: codecs core platform
imaging: devodedozovore codecs coordsys numerics core platform
document: imaging devodedozovore codecs coordsys numerics core platform
mesh: document imaging devodedozovore codecs coordsys numerics core platform
bundle: imaging coordsys numerics core platform
alignment: bundle document imaging devodedozovore codecs coordsys numerics core platform
mvs: mesh alignment bundle document imaging devodedozovore codecs coordsys numerics core platform
texturing: mesh mvs alignment bundle document imaging devodedozovore codecs coordsys numerics core platform
importexport: document imaging devodedozovore codecs coordsys numerics core platform
ortho: importexport texturing mesh mvs alignment bundle document imaging devodedozovore codecs coordsys numerics core platform
render: ortho importexport texturing mesh mvs alignment bundle document imaging devodedozovore codecs coordsys numerics core platform
io: render ortho importexport texturing mesh mvs alignment bundle document imaging devodedozovore codecs coordsys numerics core platform
laserscan: alignment bundle document imaging devodedozovore codecs coordsys numerics core platform
app: laserscan io render ortho importexport texturing mesh mvs alignment bundle document imaging devodedozovore codecs coordsys numerics core platform
ui: app laserscan io render ortho importexport texturing mesh mvs alignment bundle document imaging devodedozovore codecs coordsys numerics core platform
frame: ui app laserscan io render ortho importexport texturing mesh mvs alignment bundle document imaging devodedozovore codecs coordsys numerics core platform
tools: *
EOF
}

# The folder order inside a group, bottom level first: `<` separates the
# levels, folders on one level are separated by spaces. A folder may include
# the folders of its own level and of the levels below it; tests, fuzz,
# testing and benchmarks subfolders count as the folder that holds them.
# "." stands for the files directly in the group folder. Every folder of a
# group listed here must have a level. A group without a
# line is not checked inside; adding its line is enough to check it.
folder_orders() {
    cat <<'EOF'
bundle: records < cameramodels < priors < pairs < solver
mvs: gpu < depthmaps < records < samples < fusion < partition < tetra < surface < partmesh < model < colour
alignment: detector ground twoview < absolute engine extent < features pairs tracks < adjustment controlpoints matching standalone < constraints guided < inputs output registration < seeds < growth < finalisation frontend preparation
app: context < members < settings < folders help < project < exports < jobs < online tools < services < batch crash update < program
core: base resources < containers image < cache math tasks < geometry streams < net pools selection text < files properties raster < xml < entities json localisation search < templates
document: component controlpoints modelstore < model < ortho
mesh: processor structures < blocks join smoothing topology < seams < groups < checks selection < measures region < holes < recut simplify < clean < operations
texturing: atlas texels tilecache < charts < inputs unwrap < records < passes setup < task
imaging: diskcache frames lens sensors < scans < image < input < camera < import markers
codecs: . < metadata < factory
platform: . < cuda gl secret ui video
ui: views2d < loader < . < tree < settings hints < notices < panels < imagelist < qt
devodedozovore: include < .
importexport: include < files < fbx < .
render: . animation scene < gl < tools
laserscan: grammar < . include
EOF
}

# include_lines ROOT START: the "file:line:text" lines of every source under
# ROOT's platform, applications, libraries and tools whose include target
# starts with the extended expression START.
include_lines() {
    (
        cd "$1"
        local dirs=()
        for d in platform applications libraries tools; do
            [[ -d $d ]] && dirs+=("$d")
        done
        [[ ${#dirs[@]} -eq 0 ]] && exit 0
        grep -rnE \
            --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.inl' \
            "^[[:space:]]*#[[:space:]]*include[[:space:]]*$2" "${dirs[@]}" || true
    )
}

# check_tree ROOT [FOLDER_ORDERS]: the folder orders default to the table
# above; the self-test hands its own.
check_tree() {
    local root=$1
    local ordersText=${2-$(folder_orders)}
    include_lines "$root" '"' | awk -v arrowsText="$(arrows)" -v ordersText="$ordersText" '
        function groupOf(path,    parts, n) {
            n = split(path, parts, "/")
            if (parts[1] == "platform") return "platform"
            if (parts[1] == "libraries" && n >= 3) return parts[2]
            if (parts[1] == "tools") return "tools"
            if (parts[1] == "applications" && n >= 3) {
                if (parts[2] == "imaging" && parts[3] == "codecs" && n >= 4) return "codecs"
                return parts[2]
            }
            return ""
        }
        # The folder of path inside its group, "" for a file directly in
        # the group folder.
        function folderOf(path,    parts, n, at) {
            n = split(path, parts, "/")
            if (parts[1] == "platform" || parts[1] == "tools") at = 2
            else if (parts[1] == "libraries") at = 3
            else if (parts[2] == "imaging" && parts[3] == "codecs") at = 4
            else at = 3
            if (n <= at) return ""
            # The tests, fuzz targets, fixtures and benchmarks of the group
            # folder itself count as its own files.
            if (parts[at] ~ /^(tests|fuzz|testing|benchmarks)$/) return ""
            return parts[at]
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
            n = split(ordersText, lines, "\n")
            for (i = 1; i <= n; i++) {
                if (lines[i] ~ /^[[:space:]]*$/) continue
                split(lines[i], kv, ":")
                g = kv[1]
                ordered[g] = 1
                m = split(kv[2], levels, "<")
                for (k = 1; k <= m; k++) {
                    c = split(levels[k], folders, " ")
                    for (j = 1; j <= c; j++) {
                        # "." is the group folder itself: its files outside
                        # any subfolder.
                        if (folders[j] == ".") folders[j] = ""
                        if ((g, folders[j]) in level) {
                            printf "folder orders: folder %s of group %s has two levels\n", folders[j], g
                            bad = 1
                        }
                        level[g, folders[j]] = k
                    }
                }
            }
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
            if (from in ordered) {
                fromFolder = folderOf(file)
                if (!((from, fromFolder) in level)) {
                    if (!((from, fromFolder) in unplaced))
                        printf "%s:%s: folder \"%s\" of group %s has no level in the folder order; add it to the folder orders\n", file, line, fromFolder, from
                    unplaced[from, fromFolder] = 1
                    bad = 1
                    next
                }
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
                next
            }
            # A library is reached from outside through its boundary
            # header and its test fixtures only.
            if (from != to && target ~ /^libraries\// && target !~ /^libraries\/[^\/]+\/(include|testing)\//) {
                printf "%s:%s: \"%s\" is inside library %s; include its boundary header (libraries/%s/include/)\n", file, line, target, to, to
                bad = 1
                next
            }
            if (from != to || !(from in ordered)) next
            toFolder = folderOf(target)
            if (toFolder == fromFolder) next
            if (!((to, toFolder) in level)) {
                printf "%s:%s: \"%s\" is in folder \"%s\", which has no level in the folder order of group %s\n", file, line, target, toFolder, to
                bad = 1
                next
            }
            if (level[to, toFolder] > level[from, fromFolder]) {
                printf "%s:%s: folder %s of group %s may not include \"%s\" (folder %s sits above it)\n", file, line, fromFolder, from, target, toFolder
                bad = 1
            }
        }
        END { exit bad }
    '
}

# check_toolkits ROOT: the window's toolkits stay in their corners. Qt's
# headers (<Q...>) are included only by the Qt forms (applications/ui/qt),
# the frame and vmwin, and the Qt forms' own headers only from those; the
# GL, EGL and KHR headers only by the GL layer (platform/gl) and the GL
# renderer (applications/render/gl). Everything else builds and tests
# without a display.
check_toolkits() {
    local root=$1
    include_lines "$root" '(<(Q|GL/|EGL/|KHR/)|"applications/ui/qt/)' | awk '
        {
            file = $0; sub(/:.*/, "", file)
            rest = substr($0, length(file) + 2)
            line = rest; sub(/:.*/, "", line)
            text = substr(rest, length(line) + 2)
            qtCorner = file ~ /^(applications\/ui\/qt|applications\/frame|tools\/vmwin)\//
            glCorner = file ~ /^(platform\/gl|applications\/render\/gl)\//
            if (text ~ /<Q/ && !qtCorner) {
                printf "%s:%s: Qt headers belong to applications/ui/qt, applications/frame and tools/vmwin\n", file, line
                bad = 1
            } else if (text ~ /"applications\/ui\/qt\// && !qtCorner) {
                printf "%s:%s: the Qt forms are included only by applications/ui/qt, applications/frame and tools/vmwin\n", file, line
                bad = 1
            } else if (text ~ /<(GL|EGL|KHR)\// && !glCorner) {
                printf "%s:%s: GL headers belong to platform/gl and applications/render/gl\n", file, line
                bad = 1
            }
        }
        END { exit bad }
    '
}

# Writes `text` as the content of ROOT/path, making the folders.
source "$(dirname "${BASH_SOURCE[0]}")/self-test-support.sh"

self_test() {
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    local failures=0
    # Folder orders of the planted tree, one for each group checked inside.
    local orders=$'alignment: engine < matching\napp: context < jobs < batch program\nbundle: records < priors pairs < solver\nmvs: gpu < depthmaps < model'
    orders+=$'\ncore: base < math < tasks\ndocument: modelstore < model < ortho'
    orders+=$'\nmesh: processor structures < topology < seams < groups < region < holes'
    orders+=$'\ntexturing: atlas texels < charts < inputs'
    orders+=$'\nimaging: frames lens < scans < image < input < camera'
    orders+=$'\ncodecs: . < metadata < factory'
    orders+=$'\nplatform: . < cuda'

    # A tree that keeps every arrow and every folder order.
    local good=$tmp/good
    plant "$good" platform/hresult.h '#pragma once'
    plant "$good" platform/tests/hresult_test.cpp '#include "platform/hresult.h"'
    plant "$good" platform/cuda/cuda_runtime.h '#include "platform/hresult.h"'
    plant "$good" applications/core/base/object_model.h $'#pragma once\n#include "platform/hresult.h"'
    plant "$good" applications/coordsys/coordinate_system.h '#include "applications/core/base/object_model.h"'
    plant "$good" applications/numerics/solver.h '#include "applications/core/base/object_model.h"'
    plant "$good" applications/imaging/codecs/codec.h '#include "applications/core/base/object_model.h"'
    plant "$good" applications/imaging/image/image.h '#include "applications/imaging/codecs/codec.h"'
    plant "$good" applications/imaging/codecs/metadata/reader.h '#include "applications/imaging/codecs/codec.h"'
    plant "$good" applications/imaging/codecs/factory/objects.h $'#include "applications/imaging/codecs/metadata/reader.h"\n#include "applications/imaging/codecs/codec.h"'
    plant "$good" applications/imaging/frames/frame_decoding.h '#include "applications/imaging/codecs/codec.h"'
    plant "$good" applications/imaging/lens/lens_projection.h '#include "applications/core/math/matrix.h"'
    plant "$good" applications/imaging/scans/laser_scan_file.cpp '#include "applications/imaging/frames/frame_decoding.h"'
    plant "$good" applications/imaging/image/imaging_helper.cpp $'#include "applications/imaging/frames/frame_decoding.h"\n#include "applications/imaging/scans/laser_scan_file.h"'
    plant "$good" applications/imaging/input/image_metadata.h '#include "applications/imaging/lens/lens_projection.h"'
    plant "$good" applications/imaging/camera/camera_image_source.h $'#include "applications/imaging/input/image_metadata.h"\n#include "applications/imaging/image/image.h"'
    plant "$good" applications/core/math/matrix.h '#include "applications/core/base/object_model.h"'
    plant "$good" applications/core/tasks/task.h $'#include "applications/core/base/object_model.h"\n#include "applications/core/math/matrix.h"'
    plant "$good" applications/core/tasks/testing/fake_context.h '#include "applications/core/tasks/task.h"'
    plant "$good" applications/document/modelstore/store.h '#include "applications/numerics/solver.h"'
    plant "$good" applications/document/model/doc.h '#include "applications/document/modelstore/store.h"'
    plant "$good" applications/document/ortho/ortho_document.h $'#include "applications/document/model/doc.h"\n#include "applications/document/modelstore/store.h"'
    plant "$good" applications/bundle/records/records.h '#include "applications/numerics/solver.h"'
    plant "$good" applications/bundle/priors/prior.h '#include "applications/bundle/records/records.h"'
    plant "$good" applications/bundle/pairs/pair.h $'#include "applications/bundle/priors/prior.h"\n#include "applications/bundle/records/records.h"'
    plant "$good" applications/bundle/priors/tests/prior_test.cpp '#include "applications/bundle/pairs/pair.h"'
    plant "$good" applications/bundle/solver/adjuster.h $'#include "applications/bundle/pairs/pair.h"\n#include "applications/bundle/solver/block.h"'
    plant "$good" applications/alignment/engine/engine.h '#include "applications/bundle/solver/adjuster.h"'
    plant "$good" applications/alignment/matching/run.h $'#include "applications/alignment/engine/engine.h"\n#include "applications/bundle/records/records.h"'
    plant "$good" applications/mvs/gpu/device.h '#include "applications/alignment/matching/run.h"'
    plant "$good" applications/mvs/depthmaps/depth.h '#include "applications/mvs/gpu/device.h"'
    plant "$good" applications/mvs/model/tests/model_test.cpp $'#include "applications/mvs/depthmaps/depth.h"\n#include "applications/mvs/model/model.h"'
    plant "$good" applications/app/context/context.h $'#include "applications/alignment/matching/run.h"\n#include "applications/mvs/gpu/device.h"'
    plant "$good" applications/app/jobs/ortho/export_job.h '#include "applications/app/context/context.h"'
    plant "$good" applications/app/program/program.h $'#include "applications/app/jobs/ortho/export_job.h"\n#include "applications/app/batch/batch.h"'
    plant "$good" tools/probe/probe.cpp $'#include "applications/app/program/program.h"\n#include "libraries/laserscan/reader.h"'
    # The libraries' floors: each reached from outside through its boundary
    # header (and, from tests, its fixtures); inside a floor anything goes.
    plant "$good" libraries/devodedozovore/include/codec_library.h '#include "applications/imaging/codecs/codec.h"'
    plant "$good" libraries/devodedozovore/exr.cpp $'#include "libraries/devodedozovore/include/codec_library.h"\n#include "libraries/devodedozovore/exr.h"'
    plant "$good" applications/imaging/image/reader.cpp '#include "libraries/devodedozovore/include/codec_library.h"'
    plant "$good" libraries/importexport/include/exports.h '#include "applications/core/base/object_model.h"'
    plant "$good" libraries/importexport/writer.cpp $'#include "libraries/importexport/include/exports.h"\n#include "applications/document/doc.h"'
    plant "$good" applications/ortho/export.cpp '#include "libraries/importexport/include/exports.h"'
    plant "$good" libraries/laserscan/include/laserscan.h $'#include "libraries/laserscan/reader.h"\n#include "applications/alignment/matching/run.h"'
    plant "$good" libraries/laserscan/testing/room.h '#include "libraries/laserscan/reader.h"'
    plant "$good" applications/app/jobs/scan_job.cpp '#include "libraries/laserscan/include/laserscan.h"'
    plant "$good" applications/app/jobs/tests/scan_job_test.cpp '#include "libraries/laserscan/testing/room.h"'
    plant "$good" applications/mesh/processor/model_processor.h '#include "applications/document/modelstore/store.h"'
    plant "$good" applications/mesh/structures/mesh_description.h '#include "applications/document/model/doc.h"'
    plant "$good" applications/mesh/topology/mesh_topology.h '#include "applications/mesh/structures/mesh_description.h"'
    plant "$good" applications/mesh/seams/repair_edge_collector.cpp $'#include "applications/mesh/topology/mesh_topology.h"\n#include "applications/mesh/processor/model_processor.h"'
    plant "$good" applications/mesh/groups/part_group_job.cpp $'#include "applications/mesh/processor/model_processor.h"\n#include "applications/mesh/seams/seam_registry.h"'
    plant "$good" applications/mesh/region/post_step.cpp '#include "applications/mesh/groups/model_operation_steps.h"'
    plant "$good" applications/mesh/holes/close_holes.cpp $'#include "applications/mesh/region/merge_back.h"\n#include "applications/mesh/groups/part_group_job.h"'
    plant "$good" applications/texturing/texels/texel.h '#include "applications/mesh/structures/mesh_description.h"'
    plant "$good" applications/texturing/charts/chart.h '#include "applications/texturing/texels/texel.h"'
    plant "$good" applications/texturing/inputs/inputs.h $'#include "applications/texturing/charts/chart.h"\n#include "applications/texturing/atlas/atlas.h"'
    if ! out=$(check_tree "$good" "$orders"); then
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
        "applications/numerics/tests/solver_test.cpp|applications/document/model/doc.h"
        "applications/bundle/priors/residuals.cpp|applications/alignment/matching/run.h"
        "applications/alignment/matching/tests/run_test.cpp|applications/mvs/gpu/device.h"
        "applications/mvs/gpu/kernels.cpp|applications/app/context/context.h"
        "applications/texturing/atlas/atlas.cpp|libraries/importexport/include/exports.h"
        "applications/app/program/main.cpp|libraries/importexport/exporter_objects.h"
        "libraries/importexport/include/exports.h|applications/ortho/ortho.h"
        # A library floor including a group above it, a group below a
        # floor including it, and a library's inside reached from outside.
        "libraries/devodedozovore/exr.cpp|applications/imaging/image/image.h"
        "libraries/devodedozovore/include/codec_library.h|libraries/importexport/include/exports.h"
        "applications/imaging/codecs/codec_bmp.cpp|libraries/devodedozovore/include/codec_library.h"
        "applications/imaging/image/reader.cpp|libraries/devodedozovore/exr.h"
        "libraries/importexport/writer.cpp|applications/mvs/gpu/device.h"
        "libraries/laserscan/reader.cpp|applications/app/app.h"
        "libraries/laserscan/tests/reader_test.cpp|applications/ortho/export.cpp"
        "applications/ortho/scans.cpp|libraries/laserscan/include/laserscan.h"
        "applications/app/jobs/scan_job.cpp|libraries/laserscan/reader.h"
        "libraries/unknown/thing.cpp|libraries/unknown/thing.h"
        "applications/imaging/codecs/codec_png.cpp|applications/imaging/image/image.h"
        "applications/imaging/image/pyramid.cpp|applications/document/model/doc.h"
        "applications/unknown/thing.cpp|applications/unknown/thing.h"
        "applications/core/base/memory.cpp|applications/core/../imaging/image/image.h"
        # A folder including a higher folder of its group; tests, fuzz,
        # testing and benchmarks count as their folder.
        "applications/alignment/engine/engine.cpp|applications/alignment/matching/run.h"
        "applications/bundle/records/fuzz/records_fuzz.cpp|applications/bundle/priors/prior.h"
        "applications/bundle/priors/tests/prior_test.cpp|applications/bundle/solver/adjuster.h"
        "applications/mvs/depthmaps/testing/scene.h|applications/mvs/model/model.h"
        "applications/mvs/gpu/benchmarks/device_benchmark.cpp|applications/mvs/depthmaps/depth.h"
        # In app the folders of jobs count as jobs.
        "applications/app/context/context.cpp|applications/app/jobs/ortho/export_job.h"
        "applications/app/jobs/imports/tests/file_drop_test.cpp|applications/app/batch/command_file.h"
        # The orders of core, document, mesh and texturing.
        "applications/core/base/testing/fake_context.h|applications/core/tasks/task.h"
        "applications/core/math/tests/matrix_test.cpp|applications/core/tasks/task.h"
        "applications/document/model/doc.cpp|applications/document/ortho/ortho_calculation.h"
        "applications/document/modelstore/tests/store_test.cpp|applications/document/model/doc.h"
        "applications/mesh/processor/model_processor.h|applications/mesh/groups/part_group_list.h"
        "applications/mesh/topology/mesh_topology.h|applications/mesh/seams/mesh_description.h"
        "applications/mesh/region/post_step.cpp|applications/mesh/holes/close_holes.h"
        "applications/texturing/texels/tests/texel_test.cpp|applications/texturing/charts/chart.h"
        "applications/texturing/charts/chart.cpp|applications/texturing/inputs/inputs.h"
        # The imaging order: the scans decode below the image helper, the
        # lens math sits below the inputs that record it.
        "applications/imaging/scans/laser_scan_file.cpp|applications/imaging/image/imaging_helper.h"
        "applications/imaging/lens/tests/lens_projection_test.cpp|applications/imaging/camera/camera_image_source.h"
        # The codecs order: the group's own files sit below the metadata
        # readers, the codec objects above both.
        "applications/imaging/codecs/codec_png.cpp|applications/imaging/codecs/metadata/reader.h"
        "applications/imaging/codecs/metadata/tests/reader_test.cpp|applications/imaging/codecs/factory/objects.h"
        # The tests of a group folder itself sit on its own files' level.
        "platform/tests/hresult_test.cpp|platform/cuda/cuda_runtime.h"
        # A folder, or an included folder, that the order does not place.
        "applications/mvs/meshing/mesh.cpp|applications/mvs/gpu/device.h"
        "applications/bundle/solver/adjuster.cpp|applications/bundle/unplaced/thing.h"
    )
    local entry file target out status
    for entry in "${cases[@]}"; do
        file=${entry%%|*}
        target=${entry#*|}
        rm -rf "$tmp/bad"
        cp -r "$good" "$tmp/bad"
        plant "$tmp/bad" "$file" $'// planted\n#include "'"$target"$'"\n#include "platform/hresult.h"'
        status=0
        out=$(check_tree "$tmp/bad" "$orders") || status=$?
        refused_once "$status" "$out" "$file" "$file including $target" || failures=$((failures + 1))
    done

    # The toolkits' corners: the good tree uses each where it may.
    plant "$good" applications/ui/qt/qt_text.h $'#pragma once\n#include <QString>'
    plant "$good" applications/frame/main_frame.cpp $'#include <QMainWindow>\n#include "applications/ui/qt/qt_text.h"'
    plant "$good" tools/vmwin/vmwin_main.cpp $'#include <QApplication>\n#include "applications/ui/qt/qt_text.h"'
    plant "$good" platform/gl/gl_device.cpp $'#include <EGL/egl.h>\n#include <GL/gl.h>\n#include <KHR/khrplatform.h>'
    plant "$good" applications/render/gl/renderer.cpp '#include <GL/gl.h>'
    if ! out=$(check_toolkits "$good"); then
        echo "self-test: toolkits used in their corners were refused:"
        echo "$out"
        failures=$((failures + 1))
    fi
    local toolkitCases=(
        "applications/ui/command_registry.cpp|<QObject>"
        "applications/app/program/main.cpp|<QApplication>"
        "platform/ui/timer_host.cpp|<QTimer>"
        "applications/render/scene/scene.cpp|<GL/gl.h>"
        "applications/ui/qt/view.cpp|<EGL/egl.h>"
        "applications/frame/frame.cpp|<KHR/khrplatform.h>"
        "applications/ui/tests/registry_test.cpp|\"applications/ui/qt/qt_text.h\""
        "tools/vmprobe/probe.cpp|<QString>"
    )
    for entry in "${toolkitCases[@]}"; do
        file=${entry%%|*}
        target=${entry#*|}
        rm -rf "$tmp/bad"
        cp -r "$good" "$tmp/bad"
        plant "$tmp/bad" "$file" $'// planted\n#include '"$target"
        status=0
        out=$(check_toolkits "$tmp/bad") || status=$?
        refused_once "$status" "$out" "$file" "$file including $target" || failures=$((failures + 1))
    done
    finish_self_test "$failures" "$((${#cases[@]} + ${#toolkitCases[@]})) planted includes refused, the clean tree accepted"
}

if [[ ${1:-} == --self-test ]]; then
    self_test
    exit $?
fi

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
status=0
out=$(check_tree "$root") || status=$?
toolkitOut=$(check_toolkits "$root") || status=$?
if ((status == 0)); then
    echo "include arrows: ok"
else
    out=$(printf '%s\n%s' "$out" "$toolkitOut" | sed '/^$/d')
    echo "$out"
    echo "include arrows: $(wc -l <<<"$out") include(s) against docs/ARCHITECTURE.md"
    exit 1
fi
