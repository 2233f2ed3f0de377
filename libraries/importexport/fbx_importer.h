// The model import of the FBX scene layer: the first mesh of a layer scene
// turned into the shared import result.
#pragma once

#include "libraries/importexport/fbx/fbx_scene.h"
#include "libraries/importexport/import_result.h"

namespace vm::importexport {

// Fills `result` from the first mesh met by a depth-first walk of `scene`
// (the last child of a node is visited next). Every index the mesh's
// polygons and elements hold is checked before use.
HRESULT importFbxScene(const fbx::Scene& scene, ImportResult& result);

// What a failed layer import gives: E_FAIL, also when the file asks for a
// password (none is ever read, nor is standard input).
HRESULT importFailure(fbx::ImportStatus status);

} // namespace vm::importexport
