// The project file's inputs applied to the alignment front end: rigs from
// their files beside the images, priors, calibration and groups.
#include "applications/app/project/project_file.h"
#include "applications/app/project/rig_setup_file.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/matrix.h"
#include "applications/core/text/guid_text.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "platform/file_io.h"
#include "platform/file_system.h"

#include <cmath>
#include <cstring>
#include <new>

namespace vm {

namespace {

// The rig file an input's rig is read from: its rig file beside the image.
std::u16string rigFilePath(const std::u16string& image, const GUID& rig)
{
    // An empty string stands for a path that could not be built; addRigFromFile answers it with
    // E_FAIL before it opens a file.
    std::u16string path;
    return SUCCEEDED(rigFilePathBeside(image, rig, path)) ? path : std::u16string();
}

// A rig of the poses of the rig file at `path`, added to the front end.
// E_FAIL for a file without poses.
HRESULT addRigFromFile(ISfmPipeline* frontEnd, const std::u16string& path, const GUID& rig)
{
    if (path.empty())
        return E_FAIL;
    std::vector<RigCamera> poses;
    VM_RETURN_IF_FAILED(readRigSetupFilePath(path.c_str(), poses));
    if (poses.empty())
        return E_FAIL;
    Holder<IRigDefinition> definition;
    // The definition is sized by the number of poses in the file, and it reaches the front end
    // after every pose has been set, so a failure on the way adds no half-filled rig.
    VM_RETURN_IF_FAILED(createRigDefinitionFromId(rig, static_cast<std::uint32_t>(poses.size()), definition.put()));
    VM_RETURN_IF_FAILED(applyRigSetupPoses(definition.get(), poses));
    return frontEnd->addRigDefinition(definition.get());
}

} // namespace

// Makes sure the front end has both the rig definition and the rig instance an input refers to. A
// definition that cannot be loaded is noted in missingRigFiles and does not fail the call; a
// failure to create or add the instance does.
HRESULT resolveInputRig(ISfmPipeline* frontEnd, const std::u16string& image, const GUID& rig, const GUID& instance,
                        ICoordinateSystem* projectSystem, std::vector<std::u16string>& missingRigFiles)
{
    if (!frontEnd)
        return E_INVALIDARG;
    Holder<IRigDefinition> definition;
    // A failed lookup and a successful one that yields no object both count as not found.
    if (FAILED(frontEnd->findRigDefinition(&rig, definition.put())) || !definition) {
        // The rig comes from its file beside the image; a file that cannot
        // be read is reported as missing once, and the membership stays as
        // the project gave it.
        std::u16string path = rigFilePath(image, rig);
        if (FAILED(addRigFromFile(frontEnd, path, rig))) {
            bool known = false;
            // Each input of an unreadable rig tries the file again, since no definition was added.
            // The search keeps one entry per path: 100 images in one folder with the same missing
            // rig give one message, not 100.
            for (const auto& missing : missingRigFiles)
                known = known || missing == path;
            if (!known)
                missingRigFiles.push_back(std::move(path));
        }
    }
    // Images taken by the same rig instance share it. The first of them creates it below, and the
    // later ones return here without touching its priors.
    Holder<IRigInstance> placed;
    if (SUCCEEDED(frontEnd->findRigInstance(&instance, placed.put())) && placed)
        return S_OK;
    Holder<IRigInstance> created;
    VM_RETURN_IF_FAILED(createRigInstance(rig, instance, created.put()));
    VM_RETURN_IF_FAILED(created->setPriorA(0, nullptr));
    // projectSystem may be null, when the project names no system or the map does not know its
    // index.
    VM_RETURN_IF_FAILED(created->setPriorB(0, projectSystem));
    return frontEnd->addRigInstance(created.get());
}

void renderRigMissingFileMessages(const std::vector<std::u16string>& missingRigFiles, IProgressReportCallback* progress)
{
    if (!progress)
        return;
    // The results are dropped on purpose: a missing rig file is a message to the user and does not
    // change the outcome of the load.
    for (const auto& path : missingRigFiles)
        (void)progress->ReportError(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), textArgument(u"Missing rig file"),
                                    path.c_str());
}

namespace {

// The first failure of steps that all run whatever the others gave.
struct FirstFailure {
    HRESULT result = S_OK;
    // Success codes such as S_FALSE are not kept. After E_FAIL and then E_INVALIDARG the result is
    // still E_FAIL.
    void keep(HRESULT hr)
    {
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
};

// The kind of the relative prior. An image input keeps no system with its
// relative prior: a prior that names one is refused, and the result is not
// checked. `pose` is the work buffer the pose steps share.
void applyRelativePrior(const ProjectInputRecord& r, IImageInput* input, const CoordinateIndexMap& map,
                        double (&pose)[12], FirstFailure& failure)
{
    if (r.relativeSystemIndex == kNoCoordinateIndex && !r.relativePriorPresent)
        return;
    std::uint32_t flags = 0;
    GUID component{};
    std::uint64_t reserved = 0;
    // The current flags are read first, because the write below replaces them as a whole and has
    // to carry over the bits outside the kind.
    HRESULT hr = input->getSidecarPose(pose, &flags, &component, &reserved);
    // An index the map does not know counts as no system. With a known system the else branch
    // keeps a successful hr, so nothing is written and no failure is recorded.
    if (SUCCEEDED(hr) && !map.systemAt(r.relativeSystemIndex) && r.relativePriorPresent) {
        flags = (flags & ~kRelativePriorKindMask) | (r.relativePrior & kRelativePriorKindMask) | kPriorKindSet;
        failure.keep(input->setSidecarPoseFlags(flags, 0));
    } else
        failure.keep(hr);
}

// The absolute prior: position, orientation (from degrees), its system and
// kind, each where the record gives it.
void applyAbsolutePrior(const ProjectInputRecord& r, IImageInput* input, const CoordinateIndexMap& map,
                        double (&pose)[12], FirstFailure& failure)
{
    // A mask of 7 (1 + 2 + 4) means that all three components were given. A partial one such as 5
    // counts as no position or no angles, so a prior is not built from a mix of given and default
    // values.
    if (r.positionMask != 7 && r.anglesMask != 7 && !r.absolutePriorPresent &&
        r.absoluteSystemIndex == kNoCoordinateIndex)
        return;
    std::uint32_t flags = 0;
    Holder<ICoordinateSystem> system;
    // Everything starts from the input's current prior, so the parts the record leaves out are
    // written back as they were read.
    HRESULT hr = input->getPosePrior(pose, &flags, system.put());
    if (SUCCEEDED(hr)) {
        if (r.positionMask == 7) {
            flags |= kPriorHasPosition;
            // The 12 doubles hold the rotation matrix in elements 0 to 8 and the position from
            // element 9 on.
            std::memcpy(pose + 9, r.position, sizeof r.position);
        }
        if (r.anglesMask == 7) {
            flags |= kPriorHasOrientation;
            Matrix3 rotation{};
            // The angles are stored in degrees and converted to radians here: 90 becomes about
            // 1.5708.
            eulerToRotation(rotation, r.anglesDegrees[0] / kProjectDegreesPerRadian,
                            r.anglesDegrees[1] / kProjectDegreesPerRadian,
                            r.anglesDegrees[2] / kProjectDegreesPerRadian);
            std::memcpy(pose, rotation.m, sizeof rotation.m);
        }
        // An index without a known system leaves the system that getPosePrior returned and does
        // not set the flag.
        if (ICoordinateSystem* known = map.systemAt(r.absoluteSystemIndex)) {
            flags |= kPriorHasSystem;
            system = Holder<ICoordinateSystem>(known);
        }
        // The old kind bits are cleared before the record's are merged in, and the mask keeps
        // other bits of the record's value out of the flags.
        if (r.absolutePriorPresent)
            flags = (flags & ~kAbsolutePriorKindMask) | (r.absolutePrior & kAbsolutePriorKindMask) | kPriorKindSet;
        hr = input->setPosePrior(pose, flags, system.get());
    }
    failure.keep(hr);
}

// The calibration and distortion groups and the calibration prior, through
// the input's editing interface when it has one.
void applyCalibrationPrior(const ProjectInputRecord& r, IImageInput* input, FirstFailure& failure)
{
    Holder<IImageInputEdit> edit;
    // An input without the editing interface is passed over without recording a failure.
    if (FAILED(input->QueryInterface(IImageInputEdit::IID_, reinterpret_cast<void**>(edit.put()))) || !edit)
        return;
    // The distortion group takes the high 32 bits, the calibration group the low ones. The casts
    // to 32 bits stop a negative group from sign-extending over the other half: distortion 2 with
    // calibration -1 gives 0x00000002FFFFFFFF.
    const std::uint64_t groups = static_cast<std::uint64_t>(static_cast<std::uint32_t>(r.distortionGroup)) << 32 |
                                 static_cast<std::uint32_t>(r.calibrationGroup);
    failure.keep(edit->setCalibrationGroups(&groups));
    // Element 0 is the focal length, 1 and 2 the principal point, 3 the aspect ratio, 4 the skew,
    // and the distortion coefficients start at 5.
    double values[11] = {};
    std::uint32_t flags = 0;
    std::int32_t model = 0;
    HRESULT hr = input->getCalibrationPrior(values, &flags, &model);
    if (SUCCEEDED(hr)) {
        // For a group the record has, replaces that group's exact and initial bits and marks it
        // present. For one it lacks, returns false, and both its flags and its values stay as
        // getCalibrationPrior gave them.
        auto take = [&](const IntrinsicsPriorGroup& group) {
            if (!(r.intrinsicsFlags & group.present))
                return false;
            flags = (flags & ~(group.exact | group.initial)) | (r.intrinsicsFlags & (group.exact | group.initial)) |
                    group.present;
            return true;
        };
        // The focal length is kept relative to a width of 35, so a focal35 of 70 becomes 2.0.
        if (take(kFocalPriorGroup))
            values[0] = r.focal35 / 35.0;
        if (take(kPrincipalPriorGroup)) {
            values[1] = r.principalU;
            values[2] = r.principalV;
        }
        if (take(kAspectPriorGroup))
            values[3] = r.aspect;
        if (take(kSkewPriorGroup))
            values[4] = r.skew;
        if (take(kDistortionPriorGroup)) {
            // The model is taken together with the coefficients, which have a meaning only under
            // the model they were made for.
            model = r.distortionModel;
            std::memcpy(values + 5, r.distortion, sizeof r.distortion);
        }
        hr = edit->setCalibrationPrior(values, flags, model);
    }
    failure.keep(hr);
}

// Applies one record to an input already in the front end. The steps do not stop at a failure: a
// refused weight still lets the priors, rig and flags be set, and the caller gets the first
// failure.
HRESULT applyInputRecord(const ProjectInputRecord& r, IImageInput* input, const CoordinateIndexMap& map,
                         ISfmPipeline* frontEnd, ICoordinateSystem* projectSystem,
                         std::vector<std::u16string>& missingRigFiles)
{
    FirstFailure failure;
    // The two weights and the downscale are written when they differ from 1; otherwise the input
    // keeps the value it has.
    if (r.colorsWeight != 1.0f)
        failure.keep(input->setTexturingWeight(r.colorsWeight));
    if (r.depthsWeight != 1.0f)
        failure.keep(input->setMeshingWeight(r.depthsWeight));
    if (r.depthMapDownscale != 1)
        failure.keep(input->setDepthMapDownscale(r.depthMapDownscale));

    // Both pose steps refill this buffer through their own getter before they use it, so nothing
    // passes from one to the other.
    double pose[12] = {};
    applyRelativePrior(r, input, map, pose, failure);
    failure.keep(input->setLabel(r.hasRelativeGroup ? r.relativeGroup.c_str() : nullptr));
    applyAbsolutePrior(r, input, map, pose, failure);

    // The rig is set when the mask is exactly 7. Its definition and instance are resolved after
    // the input has accepted the membership, so a refused one adds no rig for this input.
    if (r.rigMask == 7) {
        const HRESULT hr = input->setRig(r.rigId, r.rigInstance, r.rigCameraIndex);
        failure.keep(hr);
        if (SUCCEEDED(hr))
            failure.keep(resolveInputRig(frontEnd, r.fileName, r.rigId, r.rigInstance, projectSystem, missingRigFiles));
    }

    applyCalibrationPrior(r, input, failure);
    failure.keep(input->setInputFlags(r.flags));
    return failure.result;
}

} // namespace

HRESULT applyProjectInputs(const ProjectContent& content, ISfmPipeline* frontEnd, ICoordinateSystemTable* table,
                           IProgressReportCallback* progress)
{
    return applyProjectInputs(content, frontEnd, table, progress, nullptr, nullptr);
}

HRESULT applyProjectInputs(const ProjectContent& content, ISfmPipeline* frontEnd, ICoordinateSystemTable* table,
                           IProgressReportCallback* progress, MissingImageResolver* resolver, std::uint32_t* status)
{
    // Cleared before the first return, so a caller reads 0 even after an invalid argument.
    if (status)
        *status = 0;
    if (!frontEnd)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        CoordinateIndexMap map;
        VM_RETURN_IF_FAILED(map.reset(table));
        // Without a table no system is resolved, and the inputs are added with the map as reset
        // left it. With one, a system that fails to resolve ends the call before the first input
        // is added.
        for (const auto& record : content.coordinateSystems) {
            if (!table)
                break;
            Holder<ICoordinateSystem> system;
            VM_RETURN_IF_FAILED(
                table->GetCoordinateSystem(record.name.c_str(), record.definition.c_str(), system.put()));
            map.add(record.index, system.get());
        }
        ICoordinateSystem* projectSystem = content.projectSystemIndex != -1 ? map.systemAt(content.projectSystemIndex)
                                                                            : nullptr;
        std::vector<std::u16string> missingRigFiles;
        const auto count = static_cast<std::uint32_t>(content.inputs.size());
        for (std::uint32_t i = 0; i < count; ++i) {
            const ProjectInputRecord& record = content.inputs[i];
            StringHolder path;
            VM_RETURN_IF_FAILED(setString(path, record.fileName.c_str()));
            // The resolver may change path, while record.fileName stays as the project gave it and
            // is the name shown in the messages.
            if (resolver && !record.fileName.empty()) {
                const HRESULT resolved = resolver->resolveMissingImage(path);
                if (FAILED(resolved))
                    return resolved;
                // S_FALSE is a success code, so it passes the check above; here it marks an image
                // that was found in another place.
                if (resolved == S_FALSE && status)
                    *status |= kOpenInputRelocated;
            }
            Holder<ISfmInput> input;
            HRESULT hr = frontEnd->addInput(path ? stringText(path) : u"", nullptr, 0, input.put());
            // Success without an object is turned into a failure, because applyInputRecord uses
            // the input without a null check.
            if (SUCCEEDED(hr) && !input)
                hr = E_FAIL;
            if (FAILED(hr)) {
                if (progress)
                    (void)progress->ReportError(hr, textArgument(u"Failed to add image"), record.fileName.c_str());
                return hr;
            }
            hr = applyInputRecord(record, input.get(), map, frontEnd, projectSystem, missingRigFiles);
            // Unlike a failure to add the image, a failure in its priors is reported and the loop
            // goes on with the next input.
            if (FAILED(hr) && progress)
                (void)progress->ReportError(hr, textArgument(u"Failed to apply the priors of image"),
                                            record.fileName.c_str());
            // Progress runs from 1 to count, so three inputs report 1, 2 and 3 of 3. On E_ABORT
            // the inputs added so far stay in the front end, and the caller has to discard them.
            if (progress && progress->ReportProgress(i + 1, count) == E_ABORT)
                return E_ABORT;
        }
        if (resolver && resolver->alwaysPlaceholder() && status)
            *status |= kOpenViewerMode;
        renderRigMissingFileMessages(missingRigFiles, progress);
        return S_OK;
    });
}

} // namespace vm
