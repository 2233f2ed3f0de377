// A pair of two hand-made cameras with features and match lists, and a
// pair-geometry context on the default settings.
#pragma once

#include "applications/alignment/engine/alignment_settings.h"
#include "applications/alignment/pairs/pair_geometry.h"
#include "applications/core/properties/property_set.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace vm::testing {

// Holds all its objects by value and wires them by address: cameras point at the fixture's own
// components and features, features back at their camera, and the pair at both cameras. SetUp
// assigns new values to them, so a test may call it again between cases.
struct PairFixture : ::testing::Test {
    static constexpr std::uint32_t kFeatures = 96;

    void SetUp() override
    {
        Holder<IPropertySet> store;
        ASSERT_EQ(S_OK, createPropertySet(store.put()));
        ASSERT_EQ(S_OK, readAlignmentSettings(store.get(), nullptr, &settings, &detector));
        ASSERT_EQ(S_OK, setUpPairGeometryContext(context, settings, kFeatures));
        for (std::uint32_t c = 0; c < 2; ++c) {
            cameras[c] = SfmCamera{};
            cameras[c].cameraIndex = c;
            cameras[c].component = &components[c];
            cameras[c].features = features[c];
            cameras[c].featureCount = kFeatures;
            cameras[c].calibration.focal = 1.0;
            cameras[c].calibration.aspect = 1.0;
            components[c] = SfmComponent{};
            components[c].state = kSlotSingleCamera;
            for (std::uint32_t i = 0; i < kFeatures; ++i) {
                features[c][i] = SfmFeature{};
                features[c][i].camera = &cameras[c];
                features[c][i].index = i;
                // The largest possible value, so that no real distance can lie above it.
                features[c][i].minDistance = 0xFFFFFFFFu;
            }
        }
        // Also empties the three match lists and their counts; nodes of an earlier case stay in
        // the deque but are no longer linked.
        pair = SfmCameraPair{};
        pair.cameras[0] = &cameras[0];
        pair.cameras[1] = &cameras[1];
        pair.origin = &pair;
        pair.expectedFraction = 0.95f;
        pair.keptFraction = 0.95f;
        pair.weight = 1.0f;
        pair.inlierRatio = kNeverEstimatedRatio;
        pair.requiredInliers = settings.requiredInliers;
    }

    // Appends a node at the tail of list l (0 forward, 1 reverse, 2 control).
    FeatureMatch* add(int l, std::uint32_t first, std::uint32_t second, std::uint32_t distance)
    {
        FeatureMatch& node = nodes.emplace_back(FeatureMatch{nullptr, first, second, 0, distance});
        // Walks the links themselves instead of the nodes, so an empty list and the end of a long
        // one are handled alike.
        FeatureMatch** link = &pair.matches[l];
        while (*link)
            link = &(*link)->next;
        *link = &node;
        // l selects both the list and its count and must be 0, 1 or 2; going through add keeps the
        // two in step.
        std::uint32_t* counts[3] = {&pair.forwardCount, &pair.reverseCount, &pair.controlCount};
        ++*counts[l];
        return &node;
    }

    // (first, second) of the nodes of list l in list order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> listed(int l) const
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const FeatureMatch* n = pair.matches[l]; n; n = n->next)
            out.emplace_back(n->first, n->second);
        return out;
    }

    AlignmentSettings settings{};
    DetectorSettings detector{};
    PairGeometryContext context;
    SfmComponent components[2];
    SfmCamera cameras[2];
    SfmFeature features[2][kFeatures];
    SfmCameraPair pair{};
    // A deque, because appending to it leaves existing elements where they are, and the match
    // lists hold pointers to them.
    std::deque<FeatureMatch> nodes;
};

} // namespace vm::testing
