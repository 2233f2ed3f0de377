// The shared steps of `vmprobe sfm-register` for synthetic image sets and
// for photographs, and of `vmprobe sfm-georef`, which registers a synthetic
// set with ground control and priors.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/engine/testing/feature_input.h"
#include "applications/core/properties/property_set.h"
#include "platform/hresult.h"
#include "tools/vmprobe/probe_sfm_register_input.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vmprobe {

// Prints "vmprobe sfm-register: WHAT: 0xCODE" on standard error; returns 1.
int registerFailure(const char* what, HRESULT hr);
// The same for another command.
int commandFailure(const char* command, const char* what, HRESULT hr);

// An engine over a synthetic scene and the inputs it was given.
struct SceneEngine {
    vm::Holder<vm::ISfmPipeline> frontEnd;
    vm::Holder<vm::IPropertySet> settings;
    vm::Holder<vm::ISfmEngine> holder;
    std::vector<vm::Holder<vm::testing::FeatureInput>> inputs; // by image; null for one without features
    std::uint32_t fed = 0;

    vm::SfmEngine& engine() const { return *static_cast<vm::SfmEngine*>(holder.get()); }
};

// Makes the engine (reporting to `progress`, which may be null), gives each
// image with features an input (the scene's features, its exact focal, no
// distortion), lets `prepare` (when given) see the input, feeds it and
// loads the inputs. 0, or 1 with a message naming `command`.
int loadSyntheticScene(const char* command, const RegisterScene& scene, vm::IProgressReportCallback* progress,
                       SceneEngine& out,
                       const std::function<HRESULT(std::uint32_t, vm::testing::FeatureInput&)>& prepare = {});

// The live components (single cameras included, clones left out): their
// number and the one with most cameras (the lowest index among equals).
const vm::SfmComponent* largestComponent(const vm::SfmEngine& engine, std::uint32_t& liveCount);

// The component's cameras (clones left out) in input-id order.
std::vector<const vm::SfmCamera*> componentCameras(const vm::SfmEngine& engine, const vm::SfmComponent* component);

// The camera centre of a block in its component's coordinates.
vm::Vector3 blockCentre(const vm::AdjustedCamera& block);

// After loading: every camera its own component, the matching pass, the
// registration loop and the closing passes; prints "components C" (of n
// images, `fed` of them loaded), "merges M" and "centre I CX CY CZ" for the
// images of the largest component. 0, or 1 with a message.
int registerAndPrint(vm::SfmEngine& engine, std::uint32_t n, std::uint32_t fed);

// `sfm-register --images IMAGE...`: the photographs' features detected.
int runSfmRegisterImages(int argc, char** argv);

// Reads a scene file of at most 1 GiB into `text`; 0, or 1 with a message
// naming `command`.
int readSceneFile(const char* command, const char* path, std::string& text);

} // namespace vmprobe
