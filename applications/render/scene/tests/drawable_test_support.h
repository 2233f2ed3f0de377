// Shared pieces of the drawable node tests: a listener that records the
// change bits a node tells, and pick records for a view looking along +z
// from the origin, in perspective and in parallel projection.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>
#include <vector>

namespace vm::testing {

class ChangeRecorder final : public CountOnlyObject<ChangeRecorder, ISceneNodeListener> {
public:
    HRESULT onNodeChanged(ISceneNode*, std::int32_t, std::uint32_t bits) override
    {
        changes.push_back(bits);
        return S_OK;
    }
    HRESULT onNodeEvent(ISceneNode*, std::uint32_t, std::uintptr_t) override { return S_OK; }

    std::vector<std::uint32_t> changes;
};

// The start values a caller prepares a pick with.
inline void preparePick(PickRecord& record)
{
    record.bestDepth = kPickStartDepth;
    record.bestDistanceSquared = kPickStartDepth;
    record.maxDistanceSquared = kPickMaxDistanceSquared;
    record.pickCategories = PickCategories::All;
    record.depthPenalty = 0.0f;
    record.hitNode = nullptr;
    record.hitFlags = 0;
}

// A perspective view of `focal` pixels at the origin looking along +z,
// picking the pixel (px, py) from the centre: z and w are both the view
// depth.
inline PickRecord perspectivePick(float focal, float px, float py)
{
    PickRecord record{};
    const float m[16] = {focal, 0, 0, 0, 0, focal, 0, 0, -px, -py, 1, 1, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        record.pickMatrix[i] = m[i];
    const float origin[4] = {0, 0, 0, 1};
    const float direction[4] = {px / focal, py / focal, 1, 0};
    for (int i = 0; i < 4; ++i) {
        record.rayOrigin[i] = origin[i];
        record.rayDirection[i] = direction[i];
    }
    preparePick(record);
    return record;
}

// A parallel view of `scale` pixels per unit looking along +z, picking the
// pixel (px, py) from the centre: z is the view depth, w is 1.
inline PickRecord orthographicPick(float scale, float px, float py)
{
    PickRecord record{};
    const float m[16] = {scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1, 0, -px, -py, 0, 1};
    for (int i = 0; i < 16; ++i)
        record.pickMatrix[i] = m[i];
    const float origin[4] = {px / scale, py / scale, 0, 1};
    const float direction[4] = {0, 0, 1, 0};
    for (int i = 0; i < 4; ++i) {
        record.rayOrigin[i] = origin[i];
        record.rayDirection[i] = direction[i];
    }
    preparePick(record);
    return record;
}

} // namespace vm::testing
