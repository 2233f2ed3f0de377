// Meshes for the ortho calculation probes: a binary little-endian PLY with
// vertex colours (as `model-calc --ply` writes it) or an OBJ with texture
// coordinates and one texture page, read with every count, size and index
// checked, and the one-part stored model made of it.
#pragma once

#include "applications/document/modelstore/reconstruction_container.h"

#include <string>
#include <vector>

namespace vmprobe {

struct OrthoMeshFile {
    std::vector<vm::Float4> positions;
    std::vector<vm::Float4> colours; // one per vertex (0-255), PLY only
    std::vector<std::uint32_t> triangles;
    std::vector<vm::TextureUv> uvs; // OBJ only, v = 0 at the page's bottom row
    std::vector<std::uint32_t> triangleUvs; // three per triangle
};

// By the file's first bytes: "ply" or OBJ text. E_INVALIDARG for a file
// that does not read as either, an index out of range or no triangle.
HRESULT readOrthoMeshFile(const std::string& path, OrthoMeshFile& out);
// The same over bytes in memory.
HRESULT parseOrthoMeshBytes(const std::uint8_t* data, std::uint64_t size, OrthoMeshFile& out);

// A model of one part on `cache` holding the mesh about its box centre,
// with its colours or (with `page`, a square PNG) its texture map over that
// page; the header's component id and similarity (13 values: rotation row
// by row, translation, scale) as given.
HRESULT buildOrthoMeshModel(const OrthoMeshFile& mesh, const std::string& page, vm::IFileDiskCache* cache,
                            const GUID& componentId, const double similarity[13], vm::IReconstruction** out);

} // namespace vmprobe
