// A component for the selection tests: `cameras` cameras, camera c
// standing for input cameraInputs[c] where the list names one, and point j
// observed by the cameras seenBy[j] (which may name cameras beyond the
// camera count).
#pragma once

#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vm::testing {

inline Holder<IComponent> componentSeenBy(std::uint32_t cameras, const std::vector<std::vector<std::uint32_t>>& seenBy,
                                          const GUID& id, const std::vector<std::uint32_t>& cameraInputs = {})
{
    std::uint64_t observationCount = 0;
    for (const auto& p : seenBy)
        observationCount += p.size();
    Holder<IInputRecordTable> table;
    EXPECT_EQ(createInputRecordTable(table.put()), S_OK);
    Holder<IComponent> component;
    EXPECT_EQ(
        createComponent(GUID_NULL, 0x100, cameras, seenBy.size(), 0, observationCount, table.get(), component.put()),
        S_OK);
    component->setId(id);
    for (std::uint32_t c = 0; c < cameraInputs.size() && c < cameras; ++c) {
        CameraRecord camera{};
        camera.inputIndex = cameraInputs[c];
        EXPECT_EQ(component->setCamera(c, camera), S_OK);
    }
    TrackPoint* points = nullptr;
    PointObservation* observations = nullptr;
    std::int32_t n = 0;
    EXPECT_EQ(component->getPoints(&points, &n), S_OK);
    EXPECT_EQ(component->getObservations(&observations, &n), S_OK);
    std::size_t next = 0;
    for (std::size_t i = 0; i < seenBy.size(); ++i) {
        points[i] = TrackPoint{};
        points[i].observationCount = static_cast<std::uint32_t>(seenBy[i].size());
        points[i].observations = seenBy[i].empty() ? nullptr : observations + next;
        for (std::uint32_t camera : seenBy[i])
            observations[next++] = PointObservation{camera, 0, 0.0f, 0.0f};
    }
    return component;
}

} // namespace vm::testing
