// What a camera lets the adjuster change and how a step changes it: the
// parameter-block list of each model under the camera's fixFlags, and the
// update of a camera from a solver step. The list order (pose; focal, skew,
// aspect, principal point, distortion; for a rig-mounted camera the
// master's pose blocks last) is the order of the camera's parameters
// everywhere.
//
// Rig-mounted cameras list the pose of their sensor relative to the rig
// master and update it through the SensorPose they share with the other
// cameras of the sensor; the serial makes it advance once per update. A rig
// link that is null or the camera itself is no link: such a camera is
// listed and updated as the free code. A camera with a master but no
// SensorPose keeps the rig list; its update takes the relative pose from
// the source camera and its master instead of a stored one.
//
// Called on the one thread that drives the adjuster; no allocation.
#pragma once

#include "applications/bundle/cameramodels/intrinsics_step.h"
#include "applications/bundle/cameramodels/pose_jacobians.h"
#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/records/camera_model_type.h"

#include <cstdint>

namespace vm {

// 1 and *master = rigLink when the camera has a rig link other than
// itself; a self link returns 0 and leaves *master alone; a null link writes
// null and returns 0.
int getRigLink(const AdjustedCamera* camera, const AdjustedCamera** master);

// The next node up a mount chain: the master of a node of a rig family
// (0x01, 0x03) with a link other than itself, else null (the node is the
// top of its chain, listed and posed as a free camera).
const AdjustedCamera* rigChainParent(const AdjustedCamera& node);

// True when following rigChainParent from the camera returns to a node
// already passed: such a chain has no top, and listing it would not end.
bool rigChainIsCyclic(const AdjustedCamera& camera);

// The node's pose relative to its master from the two composed poses:
// R = R_node R_master^T, t = t_node - R t_master.
void composedRelativePose(const AdjustedCamera& node, const AdjustedCamera& master, Matrix3& rotation,
                          Vector3& translation);

// The number of pose blocks in the master's list: 0 without a master; the
// master's count itself when it lists more than 16 blocks.
std::uint32_t countRigPoseBlocks(const AdjustedCamera* camera);

namespace blocks_detail {

constexpr std::uint32_t posePartCount(std::uint32_t flags)
{
    return (flags & kFixRotation ? 0u : 3u) + (flags & kFixTranslation ? 0u : 3u);
}

// The camera's own entries: the pose block under `poseBlockId`, then the
// free intrinsic groups. Writes them when they fit in `capacity`; returns
// their number either way.
template <CameraModelCode Code>
std::uint32_t ownEntries(const AdjustedCamera& c, std::uint32_t poseBlockId, ParameterBlockEntry* out,
                         std::uint32_t capacity)
{
    constexpr std::uint32_t form = cameraModelForm(Code);
    constexpr std::uint32_t coefficients = distortionCoefficientCount(cameraModelDistortion(Code));
    const std::uint32_t flags = c.fixFlags;
    ParameterBlockEntry list[6];
    std::uint32_t n = 0;
    if (const std::uint32_t pose = posePartCount(flags))
        list[n++] = {kBlockKindPlain, pose, poseBlockId, kPoseBlockType};
    if (formHasFocal(form) && !(flags & kFixFocal))
        list[n++] = {kBlockKindPlain, 1, c.focalBlockId, kIntrinsicBlockType | kGroupFocal};
    if (formHasSkewAspect(form) && !(flags & kFixSkew))
        list[n++] = {kBlockKindPlain, 1, c.skewBlockId, kIntrinsicBlockType | kGroupSkew};
    if (formHasSkewAspect(form) && !(flags & kFixAspect))
        list[n++] = {kBlockKindPlain, 1, c.aspectBlockId, kIntrinsicBlockType | kGroupAspect};
    if (formHasCentre(form) && !(flags & kFixPrincipalPoint))
        list[n++] = {kBlockKindPlain, 2, c.principalPointBlockId, kIntrinsicBlockType | kGroupPrincipalPoint};
    if (coefficients > 0 && !(flags & kFixDistortion))
        list[n++] = {kBlockKindPlain, coefficients, c.distortionBlockId, kIntrinsicBlockType | kGroupDistortion};
    if (capacity >= n)
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = list[i];
    return n;
}

inline void markDepthKind(ParameterBlockEntry* entries, std::uint32_t count, std::uint32_t capacity)
{
    if (count <= capacity)
        for (std::uint32_t i = 0; i < count; ++i)
            entries[i].kind = kBlockKindDepth;
}

std::uint32_t listRigMounted(const AdjustedCamera& camera, std::uint32_t own, ParameterBlockEntry* entries,
                             std::uint32_t capacity);

// The sensor pose step and the composition with the destination master;
// returns the offsets used by the sensor block.
std::uint32_t updateRigPose(const AdjustedCamera& source, AdjustedCamera& destination, const double* step,
                            const std::uint32_t* offsets, const std::uint32_t* serial);

} // namespace blocks_detail

// The free list of a model (also a rig-mounted code's list without a link).
template <CameraModelCode Code>
std::uint32_t listFreeParameterBlocks(const AdjustedCamera* camera, ParameterBlockEntry* entries,
                                      std::uint32_t capacity)
{
    return blocks_detail::ownEntries<Code>(*camera, camera->poseBlockId, entries, capacity);
}

// The free list with kind 3 on every entry (the free depth model).
template <CameraModelCode Code>
std::uint32_t listDepthParameterBlocks(const AdjustedCamera* camera, ParameterBlockEntry* entries,
                                       std::uint32_t capacity)
{
    const std::uint32_t n = listFreeParameterBlocks<Code>(camera, entries, capacity);
    blocks_detail::markDepthKind(entries, n, capacity);
    return n;
}

// Sensor pose, intrinsic groups, then the master's pose blocks. A capacity
// below the camera's own entries writes nothing; one that cuts the master's
// pose entries keeps the prefix written. Either way the full count returns;
// a cyclic chain, which has no full list, returns more than any camera may
// list and writes nothing.
template <CameraModelCode FreeCode>
std::uint32_t listRigParameterBlocks(const AdjustedCamera* camera, ParameterBlockEntry* entries,
                                     std::uint32_t capacity)
{
    const AdjustedCamera* master = nullptr;
    if (!getRigLink(camera, &master))
        return listFreeParameterBlocks<FreeCode>(camera, entries, capacity);
    if (rigChainIsCyclic(*camera))
        return kMaxCameraBlocks + 1;
    const std::uint32_t own = blocks_detail::ownEntries<FreeCode>(*camera, camera->sensorBlockId, entries, capacity);
    return blocks_detail::listRigMounted(*camera, own, entries, capacity);
}

template <CameraModelCode FreeCode>
std::uint32_t listRigDepthParameterBlocks(const AdjustedCamera* camera, ParameterBlockEntry* entries,
                                          std::uint32_t capacity)
{
    const std::uint32_t n = listRigParameterBlocks<FreeCode>(camera, entries, capacity);
    blocks_detail::markDepthKind(entries, n, capacity);
    return n;
}

template <CameraModelCode Code>
std::uint32_t updateFreeCamera(const AdjustedCamera* source, AdjustedCamera* destination, const double* step,
                               const std::uint32_t* offsets, const std::uint32_t*)
{
    const std::uint32_t used = updateCameraFromStep(*source, *destination, step, offsets, source->fixFlags);
    updateIntrinsicsFromStep<Code>(source->intrinsics, destination->intrinsics, step, offsets + used,
                                   source->fixFlags);
    return 0;
}

// Masters must be updated before the cameras mounted on them: the pose is
// composed with the destination master.
template <CameraModelCode FreeCode>
std::uint32_t updateRigCamera(const AdjustedCamera* source, AdjustedCamera* destination, const double* step,
                              const std::uint32_t* offsets, const std::uint32_t* serial)
{
    const AdjustedCamera* master = nullptr;
    if (!getRigLink(source, &master) || !destination->rigLink || destination->rigLink == destination)
        return updateFreeCamera<FreeCode>(source, destination, step, offsets, serial);
    const std::uint32_t used = blocks_detail::updateRigPose(*source, *destination, step, offsets, serial);
    updateIntrinsicsFromStep<FreeCode>(source->intrinsics, destination->intrinsics, step, offsets + used,
                                       source->fixFlags);
    return 0;
}

} // namespace vm
