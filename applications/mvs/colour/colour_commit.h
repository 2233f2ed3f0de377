// Putting a colouring's new vertex colours into the model's parts, all or
// nothing: every part's old colour entry first moves to a backup object,
// then the new entries move in; any failure moves the backups back, and
// success deletes them.
#pragma once

#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

// A model object in `store` with the part index, box and origin of `like`
// and nothing stored yet.
HRESULT createEmptyPartLike(IModelObject* like, IFileDiskCache* store, IModelObject** out);

// `targets` holds one model object per part of `model` (same store), in
// part order. On failure every part holds the colours it had before (or
// none, as before) and the failure is answered; the new entries are then
// removed from the targets that still hold them.
HRESULT commitPartColours(IReconstruction* model, IModelObject* const* targets, std::uint32_t targetCount);

// removeColours on every target in order; the first failure stops and is
// answered.
HRESULT discardPartColours(IModelObject* const* targets, std::uint32_t targetCount);

// Part batches for a budget: walking the parts in order, a part not yet done
// is taken while the running total plus its cost stays below the budget;
// when none fits, the first part not yet done alone. `done` and `batch` have
// one slot per part; answers the batch size (0 once every part is done).
std::uint32_t pickPartBatch(const std::uint64_t* costs, std::uint32_t partCount, std::uint64_t budget,
                            std::uint8_t* done, std::uint32_t* batch);

// The colouring cost of a part: preview vertexCount x 48 + mesh bytes,
// otherwise vertexCount x 64.
std::uint64_t partColourCost(bool preview, const ModelPartInfo& info);

} // namespace vm
