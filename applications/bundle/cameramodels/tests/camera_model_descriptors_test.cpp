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
// 0x01000400 0x200's cost kernels and 0x400's own from the point blocks
// on; a rig-mounted code all but the camera blocks, which every rig code
// has of its own, and 0x01000102, on its own lens, none; 0x401 all, with
// 0x201's in every group but the camera blocks).
TEST(CameraModelDescriptors, ObservationKernelSlotsFollowTheSharingTable)
{
    constexpr CameraModelCode kNone = 0xFFFFFFFFu;
    constexpr CameraModelCode kRigOwn = 0xFFFFFFFEu; // the rig code's own kernel
    // The lenses whose rig-mounted codes have camera blocks of their own:
    // all eighteen.
    auto rigOwnBlocks = [](CameraModelCode low) {
        for (CameraModelCode c : {0x000u, 0x300u, 0x200u, 0x001u, 0x301u, 0x201u, 0x100u, 0x101u, 0x401u, 0x102u,
                                  0x103u, 0x104u, 0x105u, 0x400u, 0x402u, 0x403u, 0x404u, 0x405u})
            if (c == low)
                return true;
        return false;
    };
    // The free code whose kernel a slot holds, or kNone for a null slot.
    auto owner = [&](CameraModelCode code, int slot) -> CameraModelCode {
        const CameraModelCode low = code & 0x00FFFFFFu;
        const bool rig = (code >> 24) == 0x01;
        if ((code >> 24) >= 0x02)
            return kNone;
        const bool rigBlocks = slot >= 46 && slot <= 59;
        if (rig && ((rigBlocks && rigOwnBlocks(low)) || low == 0x102))
            return kRigOwn;
        if (rig && rigBlocks)
            return kNone;
        if (low == 0x400 && slot <= 17)
            return 0x200;
        if (low == 0x401 && !(slot >= 46 && slot <= 59))
            return 0x201;
        return low;
    };
    for (CameraModelCode code : allCodes()) {
        const void* const* w = words(getCameraModelType(code));
        if ((code >> 24) >= 0x02)
            continue; // the depth models, below
        for (int slot = 4; slot < 67; ++slot) {
            const CameraModelCode from = owner(code, slot);
            if (from == kRigOwn) {
                EXPECT_NE(w[6 + slot], nullptr) << std::hex << code << " slot " << std::dec << slot;
                EXPECT_NE(w[6 + slot], words(getCameraModelType(code & 0x00FFFFFFu))[6 + slot])
                    << std::hex << code << " slot " << std::dec << slot;
            } else if (from != kNone) {
                EXPECT_NE(w[6 + slot], nullptr) << std::hex << code << " slot " << std::dec << slot;
                EXPECT_EQ(w[6 + slot], words(getCameraModelType(from))[6 + slot])
                    << std::hex << code << " slot " << std::dec << slot;
            } else {
                EXPECT_EQ(w[6 + slot], nullptr) << std::hex << code << " slot " << std::dec << slot;
            }
        }
    }
    // The depth models fill every slot; they share all but the camera blocks
    // with each other and none with a lens of their own.
    const void* const* depth = words(getCameraModelType(0x02000300));
    const void* const* rigDepth = words(getCameraModelType(0x03000300));
    for (int slot = 4; slot < 67; ++slot) {
        EXPECT_NE(depth[6 + slot], nullptr) << slot;
        EXPECT_NE(rigDepth[6 + slot], nullptr) << slot;
        EXPECT_EQ(depth[6 + slot] == rigDepth[6 + slot], slot < 46 || slot > 59) << slot;
        for (CameraModelCode lens : kCameraModelCodes)
            EXPECT_NE(depth[6 + slot], words(getCameraModelType(lens))[6 + slot]) << std::hex << lens;
    }
    // The held-focal models share every slot with their lens's focal model
    // but the camera blocks; the full-K pinholes share only the cost
    // kernels; different lenses share nothing.
    auto shares = [](CameraModelCode a, CameraModelCode b, int slot) {
        if ((a == 0x000 && b == 0x300) || (a == 0x001 && b == 0x301) || (a == 0x201 && b == 0x401))
            return slot < 46 || slot > 59;
        if (a == 0x200 && b == 0x400)
            return slot <= 17;
        return false;
    };
    const CameraModelCode lenses[18] = {0x000, 0x300, 0x001, 0x301, 0x200, 0x201, 0x100, 0x101, 0x102,
                                        0x103, 0x104, 0x105, 0x400, 0x401, 0x402, 0x403, 0x404, 0x405};
    for (int i = 0; i < 18; ++i)
        for (int j = i + 1; j < 18; ++j)
            for (int slot = 4; slot < 67; ++slot) {
                const void* a = words(getCameraModelType(lenses[i]))[6 + slot];
                const void* b = words(getCameraModelType(lenses[j]))[6 + slot];
                if (shares(lenses[i], lenses[j], slot))
                    EXPECT_EQ(a, b) << std::hex << lenses[i] << " " << lenses[j] << " slot " << std::dec << slot;
                else
                    EXPECT_NE(a, b) << std::hex << lenses[i] << " " << lenses[j] << " slot " << std::dec << slot;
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
