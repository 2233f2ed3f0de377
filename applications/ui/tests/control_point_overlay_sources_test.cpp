/*
 * Checks that the sources built from the application's services hand an overlay the project's
 * control point store, the length of a distance and its unit text. The fixture fills a store,
 * hangs it on a stub project and puts that project into AppServices, from which the sources are
 * made. The test first asks the sources directly, then draws through an overlay built on them and
 * looks at the recorded text and at one pixel. A last part covers the failure path when no camera
 * can be had.
 */
#include "applications/ui/control_point_overlay_sources.h"

#include "applications/app/context/testing/app_service_stubs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// The store is empty until the fixture fills it through the public holder; before that the plain
// getter gives null and the other one fails.
class ProjectWithPoints final : public testing::ProjectStoresStub<ProjectWithPoints> {
public:
    // Lends the pointer without adding a reference, unlike the getter below.
    IControlPointStore* controlPointStore() override { return store.get(); }
    // The temporary holder takes a reference and detach passes it to the caller, who must release
    // it. With no store the caller gets null and E_FAIL.
    HRESULT getControlPointStore(IControlPointStore** out) override
    {
        *out = Holder<IControlPointStore>(store.get()).detach();
        return store ? S_OK : E_FAIL;
    }
    Holder<IControlPointStoreData> store;
};

// The common frame itself, in metres.
class CommonFrame final : public ComObject<CommonFrame, ICoordinateSystem> {
public:
    HRESULT transformPoints(std::uint32_t, double*) override { return S_OK; }
    HRESULT transformPointWithFrame(double*, double* rotation) override
    {
        // Entries 0, 4 and 8 are the diagonal of the 3 by 3 matrix, so this writes the identity.
        for (int i = 0; i < 9; ++i)
            rotation[i] = (i % 4 == 0) ? 1.0 : 0.0;
        return S_OK;
    }
    // The comma expression stores the out value first and then yields the result code; the methods
    // below use the same form.
    HRESULT isLocalSystem(bool* out) override { return *out = true, S_OK; }
    // A factor of 1 leaves lengths unscaled, which the expected length of exactly 5 needs.
    HRESULT getUnitsToMeter(double* factor) override { return *factor = 1.0, S_OK; }
    HRESULT transformPointsFromCommon(std::uint32_t, double*) override { return S_OK; }
    HRESULT isGeographic(bool* out) override { return *out = false, S_OK; }
    HRESULT getName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getProjectionName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getPrimeMeridianName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getUnitsShortName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getUnitsLongName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
};

class NoComponent final : public testing::ComponentStoreStub<NoComponent> {};

class TextRecorder final : public ViewTextPainter {
public:
    // Fixed metrics make the layout independent of installed fonts: "5.0 unit" has 8 characters
    // and measures 48 by 12.
    bool measureText(const char16_t* text, ViewTextLayout, const ViewRect&, std::int32_t* width,
                     std::int32_t* height) override
    {
        *width = 6 * static_cast<std::int32_t>(std::u16string(text).size());
        *height = 12;
        return true;
    }
    bool drawText(const char16_t* text, ViewTextLayout, const ViewRect&, std::uint32_t) override
    {
        // Copies the characters, so the test can compare them after the draw call has returned.
        texts.emplace_back(text);
        return true;
    }
    std::vector<std::u16string> texts;
};

// Two points placed 5 apart, measured in two images each, with a distance
// between them; the project has no current component.
struct SourcesFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<ProjectWithPoints, ProjectWithPoints>(project.put())));
        // The project must exist by now, since the new store is written straight into its holder.
        ASSERT_EQ(S_OK, createControlPointStore(project->store.put()));
        ASSERT_EQ(S_OK, (createObject<NoComponent, NoComponent>(components.put())));
        services.stores = Holder<IProjectStores>(project.get());
        services.components = Holder<IComponentStore>(components.get());
        IControlPointStore* store = project->store.get();
        // Homogeneous coordinates with a last entry of 1. The offset (3, 4, 0) gives the length 5.
        const double positions[2][4] = {{0, 0, 0, 1}, {3, 4, 0, 1}};
        for (int j = 0; j < 2; ++j) {
            ControlPoint record{};
            std::uint32_t index = 0;
            ASSERT_EQ(S_OK, store->insertControlPoint(&record, 0xFFFFFFFFu, &index, nullptr));
            for (std::uint32_t image = 0; image < 2; ++image) {
                // The first point lands at x = -0.25 and the second at x = 0.25, both at y = 0 and
                // the same in both images.
                ImageMeasurement m{j * 0.5f - 0.25f, 0.0f, {1.0f, 1.0f}, 0, static_cast<std::int32_t>(index), 0};
                ASSERT_EQ(S_OK, store->addMeasurement(image, &m, nullptr, false, -1));
            }
            ControlPoint* point = store->controlPointAt(index);
            for (int k = 0; k < 4; ++k)
                point->measurements->position[k] = positions[j][k];
            point->triangulated = 1;
            // The store holds the point's system with a reference of its own.
            Holder<CommonFrame> frame;
            ASSERT_EQ(S_OK, (createObject<CommonFrame, CommonFrame>(frame.put())));
            point->coordinateSystem = frame.detach();
        }
        DistanceConstraint distance{};
        // The endpoints are the literals 0 and 1, so this relies on a fresh store numbering its
        // points from 0. The two unused entries are set to -1.
        distance.endpoints[0] = 0;
        distance.endpoints[1] = 1;
        distance.endpoints[2] = distance.endpoints[3] = -1;
        DistanceConstraint* added = nullptr;
        ASSERT_EQ(S_OK, store->addDistanceConstraint(&distance, &added));
        // The id is read from the record the store returned, not from the local one passed in.
        id = added->id;
    }
    Holder<ProjectWithPoints> project;
    Holder<NoComponent> components;
    AppServices services;
    std::int32_t id = -1;
};

// The store and the lengths come from the project; without a georeferenced
// component the units are "unit", and the overlay writes the label.
TEST_F(SourcesFixture, LengthsAndUnitsOfTheProject)
{
    const ControlPointOverlaySources sources = applicationControlPointOverlaySources(services);
    Holder<IControlPointStore> store;
    ASSERT_EQ(S_OK, sources.store(store.put()));
    EXPECT_EQ(project->store.get(), store.get());
    ImageViewContext view;
    view.viewKind = ControlPointViewKind::Photograph;
    view.imageIndex = 0;
    view.imageKey = 7;
    // Maps x to 100x + 100 and y to 100y + 50, so the first point's (-0.25, 0) falls on pixel (75,
    // 50).
    const double m[6] = {100.0, 0.0, 0.0, 100.0, 100.0, 50.0};
    std::copy(std::begin(m), std::end(m), view.matrix);
    double length = 0.0;
    ASSERT_EQ(S_OK, sources.distance(view, id, &length));
    EXPECT_DOUBLE_EQ(5.0, length);
    Holder<IString> units;
    ASSERT_EQ(S_OK, sources.units(view, units.put()));
    EXPECT_EQ(u"unit", std::u16string(stringText(units)));

    ControlPointOverlay overlay(sources);
    // Starts all zero, so a nonzero pixel can only come from the drawing.
    std::vector<std::uint32_t> pixels(200 * 100, 0u);
    TextRecorder text;
    ASSERT_EQ(S_OK, overlay.drawOverlay(view, {{pixels.data(), 200, 100}, &text}));
    EXPECT_NE(std::find(text.texts.begin(), text.texts.end(), u"5.0 unit"), text.texts.end());
    // Row 50 times the width of 200, plus column 75.
    EXPECT_EQ(0xFF000000u, pixels[50 * 200 + 75]); // the first point's centre

    // Without a front end and a current component there is no camera.
    ImageCameraProjection camera;
    EXPECT_EQ(E_FAIL, sources.camera(view, &camera));
    std::vector<MeasurementDisplayItem> projected;
    EXPECT_EQ(E_FAIL, overlay.projectedPointsToScreen(view, &projected));
    EXPECT_TRUE(projected.empty());
}

} // namespace
} // namespace vm
