#include "applications/ui/image_info_panel_facts.h"

#include "applications/coordsys/coordinate_system.h"
// The stand-in input uses the coordinate system interface it does not include.
#include "applications/alignment/engine/testing/feature_input.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

class NamedSystem final : public ComObject<NamedSystem, ICoordinateSystem> {
public:
    std::u16string name = u"WGS 84";
    bool geographic = true;

    HRESULT transformPoints(std::uint32_t, double*) override { return S_OK; }
    HRESULT transformPointWithFrame(double*, double*) override { return E_NOTIMPL; }
    HRESULT isLocalSystem(bool* out) override { return *out = false, S_OK; }
    HRESULT getUnitsToMeter(double* factor) override { return *factor = 1, S_OK; }
    HRESULT transformPointsFromCommon(std::uint32_t, double*) override { return E_NOTIMPL; }
    HRESULT isGeographic(bool* out) override { return *out = geographic, S_OK; }
    HRESULT getName(IString** out) override
    {
        StringHolder text;
        VM_RETURN_IF_FAILED(setString(text, name.c_str()));
        *out = text.detach();
        return S_OK;
    }
    HRESULT getProjectionName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getPrimeMeridianName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getUnitsShortName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getUnitsLongName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
};

// A geographic position prior shows latitude, longitude and altitude under
// the default system's name when the input names none; without any system
// the plain X, Y and Z lines follow.
TEST(ImageInfoPanelFactsTest, PositionPriorUnderTheDefaultSystem)
{
    Holder<testing::FeatureInput> input;
    ASSERT_EQ(S_OK, (createObject<testing::FeatureInput, testing::FeatureInput>(input.put(), 3072, 2048, 4)));
    input->poseResult = S_OK;
    input->posePriorFlags = kPanelPositionSet;
    input->posePrior[9] = 0.2;
    input->posePrior[10] = 0.8;
    input->posePrior[11] = 12.5;
    input->priorFlags = 0x1;
    input->prior[0] = 0.5;
    Holder<NamedSystem> wgs;
    ASSERT_EQ(S_OK, (createObject<NamedSystem, NamedSystem>(wgs.put())));

    PanelInputFacts facts;
    StringHolder name;
    ASSERT_EQ(S_OK, readPanelInputFacts(input.get(), wgs.get(), facts, name));
    EXPECT_EQ(u"image4.jpg", std::u16string(facts.path));
    PanelText text;
    ASSERT_EQ(S_OK,
              buildPanelText(kPanelImageSize | kPanelCalibrationPrior | kPanelPositionPrior, &facts, nullptr, text));
    const std::u16string left(text.left);
    EXPECT_EQ(0u, left.find(u"3072x2048\nfocal: 17.50mm\ncoordinates : WGS 84\nlat: N45,50,"));
    EXPECT_NE(std::u16string::npos, left.find(u"\nlon: E11,27,"));
    EXPECT_EQ(left.size() - 13, left.find(u"\nalt : 12.50\n"));

    ASSERT_EQ(S_OK, readPanelInputFacts(input.get(), nullptr, facts, name));
    ASSERT_EQ(S_OK, buildPanelText(kPanelPositionPrior, &facts, nullptr, text));
    EXPECT_EQ(u"X: 0.20\nY: 0.80\nZ: 12.50\n", std::u16string(text.left));

    // An unreadable size and no prior: "invalid image" and nothing else.
    input->sizeResult = E_FAIL;
    input->priorResult = E_FAIL;
    input->poseResult = E_FAIL;
    ASSERT_EQ(S_OK, readPanelInputFacts(input.get(), wgs.get(), facts, name));
    EXPECT_EQ(0u, facts.width);
    ASSERT_EQ(S_OK,
              buildPanelText(kPanelImageSize | kPanelCalibrationPrior | kPanelPositionPrior, &facts, nullptr, text));
    EXPECT_EQ(u"invalid image\n", std::u16string(text.left));
    EXPECT_EQ(E_POINTER, readPanelInputFacts(nullptr, wgs.get(), facts, name));
}

} // namespace
} // namespace vm
