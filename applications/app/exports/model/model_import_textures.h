// The texture images of an imported mesh: the files its materials name,
// read beside the mesh file into square pages of one side, and the texture
// map of the imported part over them.
#pragma once

#include "applications/app/exports/model/model_import_layout.h"
#include "applications/core/image/image_source.h"
#include "applications/document/modelstore/part_texture_map.h"

#include <string>
#include <vector>

namespace vm {

// The page side when no named texture file exists.
inline constexpr std::uint32_t kImportDefaultTextureSide = 1024;

// `count` pages for the tiled coordinates of an import. The side is that of
// the first named file that exists (not square: 0x86000004), else `side`;
// page i is file i when there is a name for every page and file i exists
// (read as BGRA; another size: E_FAIL), else blank. Names are taken
// relative to `folder` (with its last separator). The pages must fit the
// import's texture budget (E_INVALIDARG); a file that exists but cannot
// be read gives the reader's code.
HRESULT loadImportedTextures(const std::u16string& folder, const std::vector<std::u16string>& names,
                             std::uint32_t count, std::uint32_t side, std::vector<Holder<IRasterImage>>& pages);

// The texture map of the tiled coordinates (u, v pairs) and their triangles
// over `pageCount` pages of `side`.
HRESULT createImportedTextureMap(const std::vector<double>& coordinates,
                                 const std::vector<ImportTexTriangle>& triangles, std::uint32_t side,
                                 std::uint32_t pageCount, IPartTextureMap** out);

} // namespace vm
