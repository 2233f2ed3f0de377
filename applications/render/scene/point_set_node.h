// Point sets and mesh parts: the bulk geometry of the scene. Both answer
// picks through octrees that the object cache keeps per content key.
#pragma once

#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>

namespace vm {

// One point of a point set; the colour's bytes are red, green, blue and
// alpha in memory (the value 0xAABBGGRR).
struct ScenePoint {
    float x, y, z;
    std::uint32_t colour;
};
static_assert(sizeof(ScenePoint) == 16);

// The part's number within its model, in front of the model-part kinds.
struct IPartIndex : IUnknown {
    static constexpr IID IID_ = makeGuid("E57E6FD7-61DE-4C5D-A6A8-E1AB411F4225");
    virtual HRESULT setPartIndex(std::uint32_t index) = 0;
    virtual std::uint32_t getPartIndex() = 0;
};

// Not "IPointSet": the selection sets have an interface of that name, and
// two types of one name make their identifiers one symbol at link time.
struct IScenePointSet : IUnknown {
    static constexpr IID IID_ = kPointSetKind;
    // Reallocates when the count differs (contents not kept) and hands out
    // the buffer to fill.
    virtual HRESULT resizePoints(std::uint32_t count, ScenePoint** out) = 0;
    // Recomputes the bounds over the points and notifies a geometry change.
    virtual HRESULT commitPoints() = 0;
    virtual HRESULT resizePointValues(std::uint32_t count, std::uint32_t** out) = 0;
    virtual HRESULT reservedPointOperation() = 0;
    virtual HRESULT getPoints(std::uint32_t* count, const ScenePoint** out) = 0;
    virtual HRESULT getPointValues(std::uint32_t* count, const std::uint32_t** out) = 0;
};

HRESULT createPointSetNode(IScenePointSet** out, const char16_t* name);
// A point set with IPartIndex in front (part index 0).
HRESULT createPartPointSetNode(IScenePointSet** out, const char16_t* name);

} // namespace vm
