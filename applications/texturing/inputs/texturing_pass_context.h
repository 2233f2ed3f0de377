// What one texturing pass works on: copies of the parameter and budget
// records, references to the shared objects of the driver (part loader,
// block split job, camera set, model, progress, page writer, the two block
// caches) and one camera record per camera. The driver hands the context
// over zeroed, the launcher fills it, and after the pass (whatever its
// result) the driver frees the camera array and releases the references.
//
// Threads: written by the launcher before the pass task starts; every
// thread of the pass only reads it. The pass runs its loops on the
// context's team, and together they never use more threads than it.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/tasks/parallel.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/mvs/colour/colouring_params.h"
#include "applications/mvs/colour/image_depth_ranges.h"
#include "applications/texturing/tilecache/block_cache.h"

#include <cstdint>
#include <type_traits>

namespace vm {

// Bits of TexturingParams::flags.
enum TexturingFlags : std::uint32_t {
    kTexturingFillIn = 1u << 0, // "MvsGeometryTexturingDoFillIn"
    kTexturingRecolour = 1u << 1, // "MvsGeometryTexturingDoRecolor"
};

// The texturing job's parameter record. The colouring record carries the
// shared colouring settings; the texturing type and style
// ("MvsColoringTexturingType", default 1; "MvsColoringTexturingStyle",
// default 2: style 1 runs two passes, style 2 one) follow it.
struct TexturingParams {
    std::int32_t exportAtlasDownscale; // "MvsExportAtlasDownscale", default 1
    ColouringParams colouring;
    std::int32_t texturingType;
    std::int32_t texturingStyle;
    std::uint32_t memoryGiBCount; // whole GiB of physical memory minus 10, at least 5
    std::uint32_t flags; // TexturingFlags
};
static_assert(std::is_trivially_copyable_v<TexturingParams>);

// Memory budgets and work totals of one pass, computed by the driver's
// set-up.
struct TexturingBudget {
    std::uint64_t imageCacheBytes; // capacity of the colour image cache
    std::uint64_t depthCacheBytes; // capacity of the depth cache, also one camera group's depth-tile budget
    std::uint64_t totalBytes; // memory of one preparation wave
    std::uint64_t reservedBytes; // memory limit of one part batch
    std::uint64_t blockCount; // work total (denominator of the wave progress)
    std::uint64_t texelCount; // a second work total, not read by the passes
    std::uint64_t passLimit; // handed to every loaded part (low 32 bits)
};
static_assert(sizeof(TexturingBudget) == 56);

// One camera of a pass. A world point P lies at R P + t in the camera frame;
// K maps camera-frame points to homogeneous pixels of the undistorted image
// as the camera set describes it (principal point from the top-left
// corner, pixel centres at i + 0.5).
struct TexturingCamera {
    double projection[9]; // K, row-major
    double rotation[9]; // R, row-major
    double translation[3];
    CameraIntrinsics intrinsics; // in pixels of the camera image
    std::uint32_t width;
    std::uint32_t height;
    float weight; // multiplies every colour weight of the camera in the single pass
};
static_assert(std::is_trivially_copyable_v<TexturingCamera>);

using TexturingCameraArray = CountedBuffer<TexturingCamera>;

struct TexturingPassContext {
    std::int64_t statistics[8];
    TexturingParams params;
    std::int32_t depthDownscale; // image pixels per depth cell: 4 in style 1, 2 in style 2
    Holder<IUnknown> partLoader;
    Holder<IUnknown> blockJob;
    Holder<IImageDepthRanges> cameraSet;
    Holder<IUnknown> partInput;
    Holder<IModelData> modelData;
    Holder<IReconstruction> model;
    Holder<IProgressReportCallback> progress;
    Holder<IUnknown> atlas;
    std::uint32_t pixelKind; // always 0
    TexturingBudget budget;
    Holder<IBlockCache> imageCache;
    Holder<IBlockCache> depthCache; // empty in the second pass
    TexturingCameraArray cameras; // index = camera index
    // The points the cameras observe, which rank each block's cameras
    // (an ICameraObservationSource; empty: blocks are ranked by how
    // squarely and how near their cameras see their vertices).
    Holder<IUnknown> observations;
    // The team the pass was handed: its preparation loop, the parts it
    // opens and its part batches run on it.
    ParallelTeam team = ParallelTeam::one();
};

// n uninitialised records in place of the old ones. E_INVALIDARG when the
// byte size would not fit a signed 64-bit value (the array unchanged);
// E_OUTOFMEMORY with the array empty.
HRESULT resizeTexturingCameraArray(TexturingCameraArray& array, std::uint64_t n);

// Releases and clears the eleven references, the observations and the depth
// cache first and the part loader last; the camera array and the other
// fields stay as they are.
void releasePassContextReferences(TexturingPassContext& context);

// The record of the driver's post-texturing step.
struct PostTexturingState {
    Holder<IProgressReportCallback> progress;
    Holder<IReconstruction> model;
    Holder<IModelData> modelData;
    Holder<IUnknown> modelObject; // an object the model hands out
    Holder<IUnknown> atlas; // the new page set
    Holder<IUnknown> first;
    Holder<IUnknown> second;
    std::uint32_t counter;
    std::uint32_t partCount;
    std::uint64_t partReferenceCount;
    IUnknown** partReferences; // allocateBlock'ed, one reference each
    std::uint8_t flag;
};

// Empties the per-part array (count and pointer cleared before the
// elements are released, last to first), frees it, then releases the seven
// references in reverse order of the fields.
void destroyPostTexturingState(PostTexturingState& state);

} // namespace vm
