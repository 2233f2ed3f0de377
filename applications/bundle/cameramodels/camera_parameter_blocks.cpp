/*
 * Follows the links from a rig-mounted camera to its master, collects the pose blocks such a
 * camera shares with the nodes above it, and turns a solver step into its new composed pose.
 * Listing and counting ask the master's model for its list, which in turn brings in that master's
 * own chain. Updating splits a composed pose into a part relative to the master, steps that part,
 * and recomposes it with the destination's master.
 */
#include "applications/bundle/cameramodels/camera_parameter_blocks.h"

namespace vm {

int getRigLink(const AdjustedCamera* camera, const AdjustedCamera** master)
{
    if (camera->rigLink == camera)
        return 0;
    *master = camera->rigLink;
    return camera->rigLink != nullptr;
}

const AdjustedCamera* rigChainParent(const AdjustedCamera& node)
{
    const std::uint32_t family = cameraModelFamily(node.modelType->getModelCode());
    const AdjustedCamera* master = nullptr;
    // A node of any other family ends the chain here even if its rigLink is set.
    if ((family != kFamilyRig && family != kFamilyDepthResidual3) || !getRigLink(&node, &master))
        return nullptr;
    return master;
}

bool rigChainIsCyclic(const AdjustedCamera& camera)
{
    // Two walkers, one twice as fast: they meet only on a cycle.
    const AdjustedCamera* slow = &camera;
    const AdjustedCamera* fast = &camera;
    for (;;) {
        for (int k = 0; k < 2; ++k) {
            fast = rigChainParent(*fast);
            if (!fast)
                return false;
        }
        slow = rigChainParent(*slow);
        if (slow == fast)
            return true;
    }
}

void composedRelativePose(const AdjustedCamera& node, const AdjustedCamera& master, Matrix3& rotation,
                          Vector3& translation)
{
    // From x_c = R_c X + t_c and x_m = R_m X + t_m, eliminating X gives this pose. With identity
    // rotations, t_c = (5,0,0) and t_m = (2,0,0) give t = (3,0,0).
    multiplyMatrix3Transposed(node.rotation, master.rotation, rotation);
    Vector3 moved;
    multiplyMatrix3Vector(rotation, master.translation, moved);
    translation = {node.translation.x - moved.x, node.translation.y - moved.y, node.translation.z - moved.z};
}

std::uint32_t countRigPoseBlocks(const AdjustedCamera* camera)
{
    const AdjustedCamera* master = nullptr;
    if (!getRigLink(camera, &master))
        return 0;
    ParameterBlockEntry list[kMaxCameraBlocks];
    const std::uint32_t n = master->modelType->listParameterBlocks(master, list, kMaxCameraBlocks);
    // A count above the array size means the list is not complete, so its entries must not be
    // read; the count goes up as the sign of an oversized list.
    if (n > kMaxCameraBlocks)
        return n;
    std::uint32_t poses = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        poses += list[i].type == kPoseBlockType;
    return poses;
}

namespace blocks_detail {

std::uint32_t listRigMounted(const AdjustedCamera& camera, std::uint32_t own, ParameterBlockEntry* entries,
                             std::uint32_t capacity)
{
    // The camera's own entries were not written at this capacity, so only the total is worked out.
    if (capacity < own)
        return countRigPoseBlocks(&camera) + own;
    // Read without a null check: the caller must have established the link with getRigLink.
    const AdjustedCamera* master = camera.rigLink;
    ParameterBlockEntry list[kMaxCameraBlocks];
    const std::uint32_t n = master->modelType->listParameterBlocks(master, list, kMaxCameraBlocks);
    if (n > kMaxCameraBlocks)
        return n;
    std::uint32_t written = own;
    std::uint32_t needed = own;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (list[i].type != kPoseBlockType)
            continue;
        // Keeps the output a gapless prefix while needed goes on counting. With own = 2, capacity
        // = 3 and two master poses, one entry lands at index 2 and 4 is returned.
        if (written < capacity && written == needed)
            entries[written++] = list[i];
        ++needed;
    }
    return needed;
}

std::uint32_t updateRigPose(const AdjustedCamera& source, AdjustedCamera& destination, const double* step,
                            const std::uint32_t* offsets, const std::uint32_t* serial)
{
    const std::uint32_t flags = source.fixFlags;
    const bool posed = (flags & (kFixRotation | kFixTranslation)) != (kFixRotation | kFixTranslation);
    // The relative pose of the sensor, M = R_c R_m^T, t = t_c - M t_m, from
    // the source camera and its master.
    auto relativePose = [&](Matrix3& rotation, Vector3& translation) {
        composedRelativePose(source, *source.rigLink, rotation, translation);
    };
    SensorPose local;
    SensorPose* sensor = source.sensorPose;
    std::uint32_t used = 0;
    if (!sensor) {
        // Nowhere to keep the sensor pose: derive it afresh for this camera.
        sensor = &local;
        Matrix3 rotation;
        Vector3 translation;
        relativePose(rotation, translation);
        if (posed)
            used = updateCameraFromStep(rotation, translation, local.rotation, local.translation, step, offsets,
                                        flags);
        else
            local.rotation = rotation, local.translation = translation;
    } else if (posed) {
        // The first camera of a sensor to arrive takes the step: stored 4 against update 5 steps
        // and stores 5, and the next camera finds 5 < 5 false and reuses the result.
        if (sensor->serial < *serial) {
            sensor->serial = *serial;
            Matrix3 rotation;
            Vector3 translation;
            relativePose(rotation, translation);
            used = updateCameraFromStep(rotation, translation, sensor->rotation, sensor->translation, step, offsets,
                                        flags);
        } else {
            // The pose block still occupies one offset, so the caller's intrinsics must start
            // after it.
            used = 1; // another camera of the sensor advanced it in this update
        }
    }
    // Inverse of composedRelativePose, but with the destination's master, so a camera with a fixed
    // sensor pose still follows its master's movement.
    const AdjustedCamera& master = *destination.rigLink;
    Vector3 moved;
    multiplyMatrix3Vector(sensor->rotation, master.translation, moved);
    destination.translation = {moved.x + sensor->translation.x, moved.y + sensor->translation.y,
                               moved.z + sensor->translation.z};
    multiplyMatrix3(sensor->rotation, master.rotation, destination.rotation);
    return used;
}

} // namespace blocks_detail
} // namespace vm
