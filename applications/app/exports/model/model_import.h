// A mesh file read back into a stored model of one part: the exchange
// library's importer (".obj"/".OBJ" the OBJ one, anything else FBX), every
// index checked, texture coordinates beyond 1 laid out as tiles, the
// vertices placed back through the file's sidecar, the colours of the file
// or shading from its normals, and a textured file's images beside it as
// the model's texture pages (layer 0) with the part's texture map over them.
#pragma once

#include "applications/app/exports/model/model_import_finish.h"
#include "applications/app/exports/model/model_sidecar.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/imaging/diskcache/disk_cache.h"

namespace vm {

// `similarity`: the 13 values of the component's similarity. Nothing is
// handed out on failure.
HRESULT importModelFile(const char16_t* path, IFileDiskCache* cache, const GUID& componentId,
                        const double similarity[13], IReconstruction** out);
// The same into a georeferenced component's frame: `origin` and
// `frameRotation` (row by row) place its points at G p + o in the common
// frame; null for a component whose frame is the common one. The sidecar's
// block (kind 0) comes back through the inverse of `similarity`; kinds 1
// and 2 through the block's output system into the common frame, then
// into the component's frame.
// A file without colours is shaded from its normals under `shading` (the
// default lights when null); `placement` (may be null) says whether the
// sidecar placed the vertices (a failed placement keeps them as read, and
// the caller warns). `withoutSidecar` (may be null) is the block that
// places a file that has no sidecar; without it such a file's vertices
// stay as read.
HRESULT importModelFile(const char16_t* path, IFileDiskCache* cache, const GUID& componentId,
                        const double similarity[13], const double origin[3], const double frameRotation[9],
                        IReconstruction** out, const ImportShading* shading = nullptr,
                        PlacementOutcome* placement = nullptr, const ModelBlockValues* withoutSidecar = nullptr);

// The warning of a sidecar that could not place the imported vertices.
inline constexpr std::uint32_t kImportPlacementFailedString = 7161;

} // namespace vm
