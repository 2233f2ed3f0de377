#include "applications/bundle/cameramodels/camera_parameter_blocks.h"
#include "applications/bundle/records/camera_model_type.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vm {
namespace {

std::vector<CameraModelCode> allCodes()
{
    std::vector<CameraModelCode> codes;
    for (CameraModelCode c : kCameraModelCodes) {
        codes.push_back(c);
        codes.push_back(0x01000000u | c);
    }
    codes.push_back(0x02000300u);
    codes.push_back(0x03000300u);
    return codes;
}

const void* const* words(const CameraModelType* d) { return reinterpret_cast<const void* const*>(d); }

TEST(CameraModelDescriptors, EveryCodeHasItsOwnDescriptorThatNamesIt)
{
    const auto codes = allCodes();
    ASSERT_EQ(codes.size(), 38u);
    std::vector<const CameraModelType*> seen;
    for (CameraModelCode code : codes) {
        const CameraModelType* d = getCameraModelType(code);
        ASSERT_NE(d, nullptr) << std::hex << code;
        EXPECT_EQ(d->getModelCode(), code);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d) % 16, 0u);
        for (const CameraModelType* other : seen)
            EXPECT_NE(d, other);
        seen.push_back(d);
        // Header words 4 and 6 are empty; the basics and the shared header
        // operations are there.
        EXPECT_EQ(words(d)[3], nullptr);
        EXPECT_EQ(words(d)[5], nullptr);
        EXPECT_EQ(d->getRigLink, getCameraModelType(0x000)->getRigLink);
        EXPECT_NE(d->listParameterBlocks, nullptr);
        EXPECT_NE(d->updateFromStep, nullptr);
        EXPECT_NE(d->backProjectObservation, nullptr);
        EXPECT_NE(d->observationCameraRay, nullptr);
        EXPECT_NE(d->projectPoint, nullptr);
        EXPECT_NE(d->squaredReprojectionError, nullptr);
    }
}

TEST(CameraModelDescriptors, LookupByCode)
{
    struct Case {
        CameraModelCode code;
        CameraModelCode finds; // 0xFFFFFFFF: nothing
    };
    const CameraModelCode none = 0xFFFFFFFFu;
    const Case cases[] = {
        {0x00000200, 0x200},        {0x04000200, 0x200},   {0xFF000405, 0x405},       {0x02000200, none},
        {0x00010200, none},         {0x00010000, none},    {0x02000301, none},        {0x03000300, 0x03000300},
        {0x02000300, 0x02000300},   {0x03000000, none},    {0x01000105, 0x01000105},  {0x01010105, none},
        {0x00000106, none},         {0x00000500, none},    {0x01000301, 0x01000301},  {0x00000000, 0x000},
    };
    for (const Case& c : cases) {
        const CameraModelType* d = getCameraModelType(c.code);
        if (c.finds == none)
            EXPECT_EQ(d, nullptr) << std::hex << c.code;
        else
            EXPECT_EQ(d, getCameraModelType(c.finds)) << std::hex << c.code;
    }
}

TEST(CameraModelDescriptors, SharedKernelsArePointerEqual)
{
    auto d = [](CameraModelCode c) { return getCameraModelType(c); };
    auto sameBasics = [](const CameraModelType* a, const CameraModelType* b) {
        return a->backProjectObservation == b->backProjectObservation &&
               a->observationCameraRay == b->observationCameraRay && a->projectPoint == b->projectPoint &&
               a->squaredReprojectionError == b->squaredReprojectionError;
    };
    EXPECT_TRUE(sameBasics(d(0x000), d(0x300)));
    EXPECT_TRUE(sameBasics(d(0x001), d(0x301)));
    EXPECT_TRUE(sameBasics(d(0x200), d(0x400)));
    EXPECT_TRUE(sameBasics(d(0x201), d(0x401)));
    EXPECT_FALSE(sameBasics(d(0x102), d(0x402)));
    EXPECT_FALSE(sameBasics(d(0x100), d(0x200)));
    for (CameraModelCode c : kCameraModelCodes)
        EXPECT_EQ(sameBasics(d(c), d(0x01000000u | c)), c != 0x102) << std::hex << c;
    // The depth models: slots 0 to 2 of 0x300, their own error; the rig
    // depth model takes the free depth model's.
    EXPECT_EQ(d(0x02000300)->projectPoint, d(0x300)->projectPoint);
    EXPECT_EQ(d(0x02000300)->backProjectObservation, d(0x300)->backProjectObservation);
    EXPECT_NE(d(0x02000300)->squaredReprojectionError, d(0x300)->squaredReprojectionError);
    EXPECT_TRUE(sameBasics(d(0x02000300), d(0x03000300)));
    // Header operations differ where the parameters differ.
    EXPECT_NE(d(0x000)->listParameterBlocks, d(0x300)->listParameterBlocks);
    EXPECT_NE(d(0x300)->listParameterBlocks, d(0x02000300)->listParameterBlocks);
    EXPECT_EQ(d(0x300)->updateFromStep, d(0x02000300)->updateFromStep);
    EXPECT_EQ(d(0x01000300)->updateFromStep, d(0x03000300)->updateFromStep);
}

// The kernels sit where the codes share them (0x200 all; 0x400 and
// 0x01000400 the cost kernels; a rig-mounted code all but its own
// camera-block kernels, 0x01000102 none; 0x401 all, with 0x201's in every
// group but the camera blocks); every other kernel slot is empty in this
// build.
TEST(CameraModelDescriptors, ObservationKernelSlotsFollowTheSharingTable)
{
    constexpr CameraModelCode kNone = 0xFFFFFFFFu;
    // The free code whose kernel a slot holds, or kNone for a null slot.
    auto owner = [](CameraModelCode code, int slot) -> CameraModelCode {
        const CameraModelCode low = code & 0x00FFFFFFu;
        const bool rig = (code >> 24) == 0x01;
        if ((code >> 24) >= 0x02)
            return kNone;
        switch (low) {
        case 0x400:
            return slot <= 17 ? 0x200 : kNone;
        case 0x401:
            if (rig && slot >= 46 && slot <= 59)
                return kNone;
            return slot >= 46 && slot <= 59 ? 0x401 : 0x201;
        case 0x102:
            return rig ? kNone : low;
        case 0x100:
        case 0x101:
        case 0x103:
        case 0x402:
        case 0x000:
        case 0x300:
        case 0x001:
        case 0x301:
        case 0x200:
        case 0x201:
            return rig && slot >= 46 && slot <= 59 ? kNone : low;
        default:
            return kNone;
        }
    };
    for (CameraModelCode code : allCodes()) {
        const void* const* w = words(getCameraModelType(code));
        for (int slot = 4; slot < 67; ++slot) {
            const CameraModelCode from = owner(code, slot);
            if (from != kNone) {
                EXPECT_NE(w[6 + slot], nullptr) << std::hex << code << " slot " << std::dec << slot;
                EXPECT_EQ(w[6 + slot], words(getCameraModelType(from))[6 + slot])
                    << std::hex << code << " slot " << std::dec << slot;
            } else {
                EXPECT_EQ(w[6 + slot], nullptr) << std::hex << code << " slot " << std::dec << slot;
            }
        }
    }
    // The held-focal models share every slot with their lens's focal model
    // but the camera blocks; different lenses share nothing.
    const CameraModelCode pairs[3][2] = {{0x000, 0x300}, {0x001, 0x301}, {0x201, 0x401}};
    for (const auto& pair : pairs) {
        const void* const* a = words(getCameraModelType(pair[0]));
        const void* const* b = words(getCameraModelType(pair[1]));
        for (int slot = 4; slot < 67; ++slot) {
            if (slot >= 46 && slot <= 59)
                EXPECT_NE(a[6 + slot], b[6 + slot]) << std::hex << pair[0] << " slot " << std::dec << slot;
            else
                EXPECT_EQ(a[6 + slot], b[6 + slot]) << std::hex << pair[0] << " slot " << std::dec << slot;
        }
    }
    const CameraModelCode lenses[10] = {0x000, 0x001, 0x200, 0x201, 0x100, 0x101, 0x102, 0x103, 0x401, 0x402};
    for (int i = 0; i < 10; ++i)
        for (int j = i + 1; j < 10; ++j) {
            if (lenses[i] == 0x201 && lenses[j] == 0x401)
                continue;
            for (int slot = 4; slot < 67; ++slot)
                EXPECT_NE(words(getCameraModelType(lenses[i]))[6 + slot], words(getCameraModelType(lenses[j]))[6 + slot])
                    << std::hex << lenses[i] << " " << lenses[j] << " slot " << std::dec << slot;
        }
}

TEST(CameraModelDescriptors, RigLink)
{
    AdjustedCamera master{}, camera{};
    const AdjustedCamera* out = &master;
    camera.rigLink = &camera;
    EXPECT_EQ(getRigLink(&camera, &out), 0);
    EXPECT_EQ(out, &master); // untouched
    camera.rigLink = nullptr;
    EXPECT_EQ(getRigLink(&camera, &out), 0);
    EXPECT_EQ(out, nullptr);
    camera.rigLink = &master;
    EXPECT_EQ(getRigLink(&camera, &out), 1);
    EXPECT_EQ(out, &master);
}

} // namespace
} // namespace vm
