// The texturing-pass model the texture probes share: the scene's cameras
// (NAME.camera files in name order, read as `model-calc` reads them) as a
// camera set in the model frame with the depth range of the mesh box, an
// unwrapped model's page writer, part loader and one-pass block split, and
// the part iterator that fills the batches within a memory limit.
#pragma once

#include "applications/mesh/groups/model_frame.h"
#include "applications/mvs/colour/image_depth_ranges.h"
#include "applications/texturing/inputs/block_split.h"
#include "applications/texturing/inputs/texture_page_set.h"
#include "applications/texturing/inputs/texturing_pass_context.h"
#include "applications/texturing/records/part_camera_scores.h"
#include "applications/texturing/records/texturing_part.h"
#include "applications/texturing/records/work_record.h"
#include "tools/vmprobe/probe_camera_file.h"
#include "tools/vmprobe/probe_texturing_model.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vmprobe {

// The scene's cameras as the block planner sees them: descriptions in the
// model frame (principal point from the top-left corner), divided by the
// query's downscale, with one pixel model code and a depth range each.
class FrameCameras final : public vm::ComObject<FrameCameras, vm::IImageDepthRanges> {
public:
    std::uint32_t GetCount() override;
    HRESULT GetCameraDescription(std::int32_t index, const vm::Vector3*, std::uint32_t downscale,
                                 vm::CameraDescription* out) override;
    HRESULT GetCameraUsage(std::int32_t index, vm::CameraUsage* out) override;
    vm::CameraModelCode GetPixelModelCode() override { return code; }
    HRESULT getDepthRange(std::uint32_t image, float* nearDepth, float* farDepth) override;

    vm::CameraModelCode code = 0x100;
    std::vector<vm::CameraDescription> cameras;
    std::vector<std::pair<float, float>> ranges;
};

// One camera file of the scene: its path and its numbers.
struct SceneCameraFile {
    std::string path;
    std::array<double, kCameraNumbers> numbers{};
};

// The NAME.camera files of the folder in name order, and their world
// descriptions (k1 = `k1`); false with a message.
bool loadSceneCameras(const char* command, const char* folder, double k1, std::vector<SceneCameraFile>& files,
                      std::vector<vm::CameraDescription>& out);

// The options of the pass model: the block triangle limit, the batch
// memory and the lens.
struct TexturePassOptions {
    std::uint64_t maxTriangles = 0;
    std::uint64_t batchBytes = std::uint64_t{1} << 30;
    bool division = false;
    double k1 = 0;
};

// Takes --max-triangles, --batch and --division from argv[4] on into
// `options`, the rest into `rest`; false with a message.
bool takeTexturePassOptions(const char* command, int argc, char** argv, std::vector<char*>& rest,
                            TexturePassOptions& options);

struct TexturePassModel {
    vm::Holder<vm::IImageDepthRanges> held; // the FrameCameras
    FrameCameras* scene = nullptr;
    std::vector<SceneCameraFile> files;
    vm::ModelFrame frame{};
    double rotation[9] = {};
    vm::Holder<vm::ITexturePageSet> pages;
    vm::Holder<vm::IPartLabelMapLoader> loader;
    vm::Holder<vm::IBlockSplitJobObject> jobObject;
    vm::TexturingPassContext context{};
    std::map<std::uint32_t, vm::Holder<vm::ITexturingPart>> opened;
    vm::TexturingPartIterator iterator;

    TexturePassModel() = default;
    TexturePassModel(const TexturePassModel&) = delete;
    TexturePassModel& operator=(const TexturePassModel&) = delete;
    ~TexturePassModel() { close(); }
    // Releases the parts, the pass context's references, the block split,
    // the loader and the pages (before the model's cache is closed).
    void close();
};

// The scene's cameras with the lens of the options; false with a message.
bool loadTexturePassCameras(const char* command, const char* sceneFolder, const TexturePassOptions& options,
                            TexturePassModel& model);

// The cameras of `world` (world coordinates) at the read level as the
// scaled camera set describes them, as pass camera records.
HRESULT worldTexturingCameras(FrameCameras& world, std::uint32_t readLevel, vm::TexturingCameraArray& out);

// The model's vertices (world coordinates) as observed points: a camera
// observes a vertex in front of it, inside its image (through K) and
// facing it (vertex normal); nothing is tested for occlusion.
HRESULT observeModelVertices(vm::IReconstruction* model, const vm::TexturingCameraArray& cameras,
                             vm::ICameraObservationSource** out);

// Fills the pass context's camera records (world coordinates, read level)
// and observations (observeModelVertices), writes the part files and
// OUT/origin.txt, moves the cameras into the model frame, makes the page writer of `layerCount` layers, the part
// loader and the block split, fills the pass context (depth downscale
// `depthDownscale`, reserved bytes = the batch memory, pass limit
// `passLimit`) and starts the part iterator. With a read level above 1 the
// block split and the context see the cameras through the scaled camera
// set of that factor.
HRESULT openTexturePassModel(const std::string& out, const TexturePassOptions& options, UnwrappedModel& built,
                             std::uint32_t layerCount, std::int32_t depthDownscale, std::uint32_t passLimit,
                             TexturePassModel& model, std::uint32_t readLevel = 1);

// The next batch with the part and block of each batch-wide block number.
struct TexturePassBatch {
    vm::Holder<vm::ITexturingPartBatch> batch;
    std::vector<std::uint32_t> owner; // model part index
    std::vector<std::uint32_t> firstBlock; // batch block number of the part's block 0
};
HRESULT fillTexturePassBatch(TexturePassModel& model, TexturePassBatch& out);

// "t X Y Z NORMAL AX AY MASK" per texel point of the record in layout
// order.
HRESULT appendRecordTexels(vm::TexturingWorkRecord& record, std::string& text);

} // namespace vmprobe
