#!/usr/bin/env bash
# The time of each stage of the whole pipeline (a benchmark, not a test).
#
#   bash scripts/bench-pipeline.sh                 the sample scene (run-sample.sh)
#   bash scripts/bench-pipeline.sh FOLDER          the photographs of FOLDER
#   bash scripts/bench-pipeline.sh --log FILE      a finished run's Veldmark.log
#
# A run on FOLDER uses the sample's command (equal calibration, alignment,
# model, texturing, export with the default settings, save) into
# build/bench/out. From the log's timing lines ("... completed in S
# seconds.") it prints one line each:
#   align S     feature detection plus reconstruction
#   model S     the model calculation
#   texture S   unwrap and texturing (one job)
#   export S    the model export
#   save S      saving the project
#   total S     the sum of the five
# The alignment's two lines add up. A stage writes one line for itself
# (its nested sections of the same title write none); the texturing job
# writes one for its unwrap and one for itself, and logs of older runs
# hold a line per nested section, so the other stages count their longest
# line, the whole stage. A stage without a line counts 0. Exits 1 when the
# run fails or the log cannot be read.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${VELDMARK_BIN:-$root/build/bin}"

usage() {
    echo "usage: bench-pipeline.sh [--log FILE | FOLDER]" >&2
    exit 2
}

log=""
if [ $# -eq 0 ]; then
    bash "$root/scripts/run-sample.sh" >&2 || { echo "bench-pipeline: the sample run failed" >&2; exit 1; }
    log="${VELDMARK_SAMPLE_DIR:-$root/build/sample}/out/temp/Veldmark.log"
elif [ "$1" = "--log" ]; then
    [ $# -eq 2 ] || usage
    log="$2"
elif [ $# -eq 1 ] && [ "${1#-}" = "$1" ]; then
    [ -d "$1" ] || { echo "bench-pipeline: no folder '$1'" >&2; exit 1; }
    out="$root/build/bench/out"
    rm -rf "$out"
    mkdir -p "$out/temp"
    printf '<ModelExport><Header magic="5786949" version="1"/></ModelExport>\n' >"$out/export.xml"
    VELDMARK_TEMP_DIR="$out/temp" "$bin/Veldmark" -set AppForceEqualCalibration=true -addFolder "$1" -align \
        -mvs -mvsTexture -exportModel "Model 1" "$out/model.obj" "$out/export.xml" -save "$out/p.vmproj" \
        -quit >&2 || { echo "bench-pipeline: the run failed" >&2; exit 1; }
    log="$out/temp/Veldmark.log"
else
    usage
fi
[ -r "$log" ] || { echo "bench-pipeline: cannot read '$log'" >&2; exit 1; }

awk '
    function seconds(line,    n, words) {
        n = split(line, words, " ")
        return words[n - 1] + 0
    }
    function longest(current, s) { return s > current ? s : current }
    / completed in [0-9.]+ seconds\.$/ {
        s = seconds($0)
        if ($0 ~ /^(Feature detection|Reconstruction|Draft reconstruction) completed in/) align += s
        else if ($0 ~ /^Reconstruction in /) model = longest(model, s)
        else if ($0 ~ /^(Texturing|Unwrapping)/) texture = longest(texture, s)
        else if ($0 ~ /^Exporting /) export_ = longest(export_, s)
        else if ($0 ~ /^Saving Project /) save = longest(save, s)
    }
    END {
        printf "align %.3f\nmodel %.3f\ntexture %.3f\nexport %.3f\nsave %.3f\n", align, model, texture, export_, save
        printf "total %.3f\n", align + model + texture + export_ + save
    }
' "$log"
