/*
 * Checks whether the pending cameras of a component are adjusted in a window or together with the
 * whole component. The fixture builds an engine with one component whose cameras form a chain, and
 * each case rewrites the pair flags, queues cameras 11 and 10 and calls partitionPendingCameras.
 * An answer of 0 comes with a window list to compare, an answer of 1 means the whole component.
 * All cases share one engine, so each relies on the call before it having emptied the pending
 * list.
 */
#include "applications/alignment/registration/pending_adjustment.h"
#include "applications/alignment/adjustment/adjustment_problem.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/core/properties/property_set.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace vm::testing {
namespace {

// 24 cameras of one component joined in a chain of accepted pairs.
struct PendingPartition : ::testing::Test {
    static constexpr std::uint32_t kCameras = 24;

    void SetUp() override
    {
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ(S_OK, (createObject<ISfmPipeline, FakeSfmPipeline>(frontEnd.put())));
        ASSERT_EQ(S_OK, createPropertySet(settings.put()));
        ASSERT_EQ(S_OK, createSfmEngine(engineHolder.put(), kCameras, frontEnd.get(), settings.get(), nullptr));
        engine = static_cast<SfmEngine*>(engineHolder.get());
        ASSERT_EQ(S_OK, engine->componentSlots.createComponentSlots(1));
        component = &engine->componentSlots[0];
        component->cameraCountInComponent = kCameras;
        for (std::uint32_t i = 0; i < kCameras; ++i) {
            SfmCamera& c = engine->inputs.cameras[i];
            c.component = component;
            if (i + 1 < kCameras)
                c.nextInComponent = &engine->inputs.cameras[i + 1];
        }
        component->firstCamera = &engine->inputs.cameras[0];
        // pairs[i] joins cameras i and i + 1, giving 23 pairs; the cut lists of the test rely on
        // this numbering.
        for (std::uint32_t i = 0; i + 1 < kCameras; ++i) {
            SfmCameraPair* pair = nullptr;
            ASSERT_EQ(S_OK, engine->pairGraph.createPair(&engine->inputs.cameras[i], &engine->inputs.cameras[i + 1], &pair));
            engine->pairGraph.linkPairToCameras(pair);
            pair->flags = kPairSameComponent | kPairAccepted;
            pairs.push_back(pair);
        }
        ASSERT_EQ(S_OK, initBundleAdjustmentWorkspace(workspace, engine));
    }

    // Puts the camera at the head of the component's pending list, so queueing 11 and then 10
    // gives the order 10, 11. A camera already at the head must not be queued again, as its link
    // would then point to itself.
    void makePending(std::uint32_t i, std::uint32_t bits)
    {
        SfmCamera& c = engine->inputs.cameras[i];
        c.flags |= kCameraPending;
        c.requestBits = bits;
        c.pendingNext = component->pendingCameras;
        component->pendingCameras = &c;
    }

    Holder<ISfmPipeline> frontEnd;
    Holder<IPropertySet> settings;
    Holder<ISfmEngine> engineHolder;
    SfmEngine* engine = nullptr;
    SfmComponent* component = nullptr;
    std::vector<SfmCameraPair*> pairs;
    // Declared last and so destroyed first, while the engine it was initialised with is still held
    // by engineHolder.
    BundleAdjustmentWorkspace workspace;
};

TEST_F(PendingPartition, WindowsOrTheWholeComponent)
{
    struct Case {
        const char* name;
        // Request of camera 10 only; camera 11 asks for a window in every case.
        std::uint32_t bitsOf10;
        std::vector<std::uint32_t> cut; // pairs i-(i+1) no longer accepted
        // Share of the component a window may reach: 0.5 of 24 cameras is 12, so the 7 cameras
        // from 8 to 14 fit but the full chain does not.
        float windowLimitShare;
        HRESULT answer;
        std::set<std::uint32_t> window;
    };
    const Case cases[] = {
        // Neighbours reach the whole chain, more than half the component:
        // the window keeps its own cameras (pending 10, 11 and the cameras
        // their accepted pairs reach: 9 and 12).
        {"own cameras", kRequestWindow, {}, 0.5f, 0, {9, 10, 11, 12}},
        // A chain cut at 7-8 and 14-15: the neighbours make the window.
        {"with neighbours", kRequestWindow, {7, 14}, 0.5f, 0, {8, 9, 10, 11, 12, 13, 14}},
        // A pending camera asking for the whole of a small component.
        {"asked", 0, {}, 0.5f, 1, {}},
        // Windows would cover every camera.
        {"covering", kRequestWindow, {}, 1.0f, 1, {}},
    };
    for (const Case& k : cases) {
        // The flags are assigned afresh rather than cleared bit by bit, so a pair cut in one case
        // is accepted again in the next.
        for (std::uint32_t i = 0; i < pairs.size(); ++i)
            pairs[i]->flags = kPairSameComponent |
                              (std::find(k.cut.begin(), k.cut.end(), i) == k.cut.end() ? kPairAccepted : 0);
        engine->settings.windowLimitShare = k.windowLimitShare;
        makePending(11, kRequestWindow);
        makePending(10, k.bitsOf10);
        AdjustmentWindow* windows = nullptr;
        ASSERT_EQ(k.answer, partitionPendingCameras(workspace, component, &windows)) << k.name;
        // The list is emptied and the flag cleared whichever answer is given.
        EXPECT_EQ(nullptr, component->pendingCameras);
        EXPECT_FALSE(engine->inputs.cameras[10].flags & kCameraPending);
        if (k.answer == 0) {
            ASSERT_NE(nullptr, windows) << k.name;
            // Cameras 10 and 11 are neighbours and must share a single window.
            EXPECT_EQ(nullptr, windows->next);
            EXPECT_EQ(kRequestWindow, windows->kind);
            std::set<std::uint32_t> got;
            // A window chains its cameras through windowLink; collecting the indices in a set
            // makes their order irrelevant.
            for (SfmCamera* c = windows->cameras; c; c = c->windowLink)
                got.insert(c->cameraIndex);
            EXPECT_EQ(k.window, got) << k.name;
        }
        releaseWindows(workspace, windows);
    }
}

} // namespace
} // namespace vm::testing
