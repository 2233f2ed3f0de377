/*
 * Checks how the objects in the editor's tool slots are reduced to a row of numbers, with -1 for
 * nothing to show. Small helpers build real image and measurement sets, and a table of slot
 * fillings is compared with the expected rows.
 */
#include "applications/ui/editor_tool_summary.h"

#include "applications/core/selection/id_set.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

Holder<ICameraSet> images(std::vector<std::uint32_t> ids)
{
    Holder<ICameraSet> set;
    EXPECT_EQ(S_OK, createCameraSet(set.put()));
    EXPECT_EQ(S_OK, fillIdSet(set.get(), static_cast<std::uint32_t>(ids.size()), ids.data(), ICameraSet::IID_));
    return set;
}

// The two vectors run in parallel and only the length of ids is passed on, so values needs at
// least as many entries.
Holder<IMeasurementSet> measurements(std::vector<std::uint32_t> ids, std::vector<MeasurementValues> values)
{
    Holder<IMeasurementSet> set;
    EXPECT_EQ(S_OK, createMeasurementSet(set.put()));
    EXPECT_EQ(S_OK, fillIdMap(set.get(), static_cast<std::uint32_t>(ids.size()), ids.data(), values.data()));
    return set;
}

TEST(EditorToolSummary, OneEntryPerSlot)
{
    Holder<ICameraSet> one = images({17});
    Holder<ICameraSet> two = images({3, 4});
    Holder<IMeasurementSet> measurement = measurements({9}, {{21, 42}});
    Holder<IMeasurementSet> twoMeasurements = measurements({9, 10}, {{1, 2}, {3, 4}});

    struct Case {
        const char* name;
        std::array<IUnknown*, kEditorToolSlotCount> tools;
        EditorToolSummary expected;
    };
    // Slot i writes entry i, and a measurement also writes entry i + 4. In the last row slot 1
    // holds {21, 42}, which gives 21 at index 1 and 42 at index 5, while the two images in slot 2
    // leave -1.
    const Case cases[] = {
        {"empty", {}, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {"one image in slot 2", {nullptr, nullptr, one.get(), nullptr}, {-1, -1, 17, -1, -1, -1, -1, -1}},
        {"two images", {two.get(), nullptr, nullptr, nullptr}, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {"one measurement", {nullptr, measurement.get(), nullptr, nullptr}, {-1, 21, -1, -1, -1, 42, -1, -1}},
        {"two measurements", {twoMeasurements.get(), nullptr, nullptr, nullptr}, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {"all slots", {one.get(), measurement.get(), two.get(), one.get()}, {17, 21, -1, 17, -1, 42, -1, -1}},
    };
    for (const Case& c : cases) {
        EditorToolSummary summary;
        // 99 appears in no expected row, so an entry left unwritten would show.
        summary.fill(99);
        summariseEditorTools(c.tools, summary);
        EXPECT_EQ(c.expected, summary) << c.name;
    }
}

TEST(EditorToolSummary, WithoutViewsEverySlotIsEmpty)
{
    EditorToolSummary summary;
    summary.fill(5);
    getCameraToolInfo(nullptr, summary);
    EXPECT_EQ((EditorToolSummary{-1, -1, -1, -1, -1, -1, -1, -1}), summary);
}

} // namespace
} // namespace vm
