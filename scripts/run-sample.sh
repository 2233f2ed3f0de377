#!/usr/bin/env bash
# Runs the whole pipeline on the generated sample scene: photographs to a
# textured model file in one command.
#
#   bash scripts/run-sample.sh
#
# Makes build/sample/images with build/bin/vmsample when it is missing,
# writes build/sample/export.xml (a model-export settings file with only its
# header: the export's defaults, textures on), then runs Veldmark on the
# images into build/sample/out (emptied first) with its temporary folder,
# and so its Veldmark.log, in build/sample/out/temp. Prints
# "Result: OBJ (project PROJECT, log LOG)" and exits with Veldmark's status.
# VELDMARK_BIN names another folder holding Veldmark and vmsample,
# VELDMARK_SAMPLE_DIR another folder than build/sample.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${VELDMARK_BIN:-$root/build/bin}"
sample="${VELDMARK_SAMPLE_DIR:-$root/build/sample}"
images="$sample/images"
out="$sample/out"
if [ ! -d "$images" ] || [ ! -f "$images/truth/relief.obj" ]; then
    rm -rf "$images"
    "$bin/vmsample" "$images" || exit 1
fi
printf '<ModelExport><Header magic="5786949" version="1"/></ModelExport>\n' >"$sample/export.xml"
rm -rf "$out"
mkdir -p "$out/temp"
export VELDMARK_TEMP_DIR="$out/temp"
"$bin/Veldmark" -set AppForceEqualCalibration=true -addFolder "$images" -align -mvs -mvsTexture \
    -exportModel "Model 1" "$out/sample.obj" "$sample/export.xml" -save "$out/p.vmproj" -quit
status=$?
echo "Result: $out/sample.obj (project $out/p.vmproj, log $out/temp/Veldmark.log)"
exit $status
