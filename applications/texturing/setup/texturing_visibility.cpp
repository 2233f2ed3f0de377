/*
 * Keeps one reduced camera per entry of a camera set and, on request, draws the whole model into
 * z-buffers to tell which cameras see which surface points. Initialisation sets the cameras up
 * first, because the optional mask work list is built over them, and opens the object for depth
 * requests last. Both kinds of request follow one path: draw the parts, mark undrawn pixels, then
 * add quality bytes in place. The vertex request repeats that path batch by batch, freeing one
 * batch's images before the next is drawn, and folds each image into lists that carry over between
 * batches.
 */
#include "applications/texturing/setup/texturing_visibility.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/mesh_normals.h"
#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/mvs/colour/colour_model.h"
#include "applications/mvs/colour/visibility_maps.h"
#include "applications/mvs/depthmaps/work_list_builders.h"
#include "applications/mvs/model/gpu_worker_groups.h"
#include "applications/mvs/records/calculation_records.h"
#include "platform/physical_memory.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace vm {

double depthImageCostMiB(std::uint32_t width, std::uint32_t height)
{
    // The factors become doubles before they are multiplied, so a large image cannot wrap a 32-bit
    // product. 4000 x 3000 pixels take 144,000,000 bytes, about 137.3 MiB.
    return double(width) * double(height) * 12.0 / 1048576.0;
}

// 16 GiB of physical memory is 16384 MiB and gives a limit of 6144 MiB.
double visibilityBatchLimitMiB(std::uint64_t physicalBytes) { return double(physicalBytes) / 1048576.0 * 0.75 * 0.5; }

// Costs 4, 4, 4, 4 with limit 6 give ends {2, 4}: the second image is still taken at sum 4 and
// brings the batch to 8. A batch can therefore exceed the limit by nearly the cost of its last
// image. No cameras give no ends.
void splitVisibilityBatches(const double* costs, std::uint32_t count, double limitMiB, std::vector<std::uint32_t>& ends)
{
    ends.clear();
    double sum = 0.0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The sum is tested before the camera's own cost is added, so an image dearer than the
        // whole limit still gets a batch. With a limit of 0 the test on i keeps an empty batch
        // from being closed in front of camera 0.
        if (sum >= limitMiB && i > 0) {
            ends.push_back(i);
            sum = 0.0;
        }
        sum += costs[i];
    }
    if (count > 0)
        ends.push_back(count);
}

namespace {

// Every part's mesh drawn into the images of the cameras, one image per
// iteration of a loop on the team.
HRESULT drawModelDepthImages(IReconstruction* model, const MvsCamera* const* cameras, std::uint32_t count,
                             CountedBuffer<VisibilityRecord>* images)
{
    // All images are sized and reset before the first part is drawn, because the parts then
    // accumulate in the same z-buffers and a nearer part has to hide one drawn earlier.
    for (std::uint32_t i = 0; i < count; ++i) {
        // The product is formed in 64 bits, so the pixel count is not cut off at 32.
        const std::uint64_t pixels = std::uint64_t(std::uint32_t(cameras[i]->windowWidth)) *
                                     std::uint32_t(cameras[i]->windowHeight);
        VM_RETURN_IF_FAILED(images[i].reallocate(pixels));
        std::fill(images[i].data(), images[i].data() + pixels, kInitialVisibilityRecord);
    }
    // Parts are taken one after another and each mesh holder ends with its iteration, so this loop
    // holds one part's mesh at a time. Parts without a mesh add nothing and are no error.
    for (std::uint32_t p = 0; p < model->getModelCount(); ++p) {
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(p, part.put()));
        if (!part || !part->hasMesh())
            continue;
        Holder<IPartMesh> mesh;
        VM_RETURN_IF_FAILED(part->loadMeshShape(mesh.put()));
        if (!mesh)
            continue;
        Float4* positions = nullptr;
        VertexRecord* records = nullptr;
        VertexLayout vertexLayout{};
        MeshTriangle* triangles = nullptr;
        TriangleLayout triangleLayout{};
        VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &vertexLayout));
        VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &triangleLayout));
        const double* origin = mesh->getOrigin();
        // The loop runs over images, not triangles: each iteration writes only images[i], so the
        // z-buffers need no locking. The call returns before the next part starts, which keeps two
        // parts from being drawn into one image at once.
        VM_RETURN_IF_FAILED(parallelFor(ParallelTeam::ofThisThread(), count, 1, [&](std::uint64_t i, int) {
            return drawPartDepth(*cameras[i], origin, positions, vertexLayout.words[0], triangles,
                                 triangleLayout.words[0], images[i].data());
        }));
    }
    // This has to wait for the last part, since until then a pixel still holding its initial value
    // may be drawn. Only the depth is replaced; the other bytes of the record stay as they are.
    for (std::uint32_t i = 0; i < count; ++i)
        for (std::uint64_t k = 0; k < images[i].size(); ++k)
            if (images[i][k].depth < 0.0f || images[i][k].depth > kVisibilityDrawnLimit)
                images[i][k].depth = -1.0f;
    return S_OK;
}

// A finished depth image handed out as a grid. It takes over the record buffer without copying it
// and never changes it after init.
class DepthImage final : public ComObject<DepthImage, IDepthGrid> {
public:
    HRESULT init(std::uint32_t width, std::uint32_t height, CountedBuffer<VisibilityRecord>&& records)
    {
        // Readers index the cells by width and height, so a buffer of any other length is refused
        // before anything is taken from the caller.
        if (records.size() != std::uint64_t{width} * height)
            return E_INVALIDARG;
        width_ = width;
        height_ = height;
        records_ = std::move(records);
        return S_OK;
    }
    std::uint32_t getWidth() override { return width_; }
    std::uint32_t getHeight() override { return height_; }
    // The cells are lent, not copied: the pointer leads into this object's buffer, so the caller
    // has to keep a reference to the grid while reading.
    HRESULT getCells(std::uint32_t* width, std::uint32_t* height, const DepthGridCell** cells) override
    {
        if (!width || !height || !cells)
            return E_POINTER;
        // The records are handed out as cells by a cast, so both types must have the same size or
        // every cell after the first would be read at the wrong offset.
        static_assert(sizeof(DepthGridCell) == sizeof(VisibilityRecord));
        *width = width_;
        *height = height_;
        *cells = reinterpret_cast<const DepthGridCell*>(records_.data());
        return S_OK;
    }

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    CountedBuffer<VisibilityRecord> records_;
};

// After init the cameras, the usable flags and the work-list entries no longer change; requests
// read them and keep their images in local buffers. All three are indexed by the camera's position
// in the camera set.
class TexturingVisibility final : public ComObject<TexturingVisibility, ITexturingVisibility> {
public:
    // The camera array is a raw allocation that nothing else in the class frees, so it is also
    // released here when init stopped halfway.
    ~TexturingVisibility() override { freeMvsCameras(cameras_); }

    // The depth source asks for the base interface.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // ComObject is given only the derived interface, so the base identifier is answered here,
        // with a reference added for the caller.
        if (iid == iidOf<IDepthGridSet>()) {
            IDepthGridSet* itf = static_cast<ITexturingVisibility*>(this);
            if (out) {
                *out = itf;
                itf->AddRef();
            }
            return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }

    HRESULT init(const ColouringParams& settings, IReconstruction* model, IImageDepthRanges* cameraSet,
                 ICameraImageProvider* images, IPointCameraLists* tiePoints, IProgressReportCallback* progress)
    {
        // The downscale is checked before it is stored, as it is later cast to unsigned and used
        // as a divisor step; 0 or a negative value never reaches those casts.
        if (!model || !cameraSet || settings.visibilityDownscale < 1)
            return E_INVALIDARG;
        const auto start = std::chrono::steady_clock::now();
        settings_ = settings;
        model_ = Holder<IReconstruction>(model);
        cameraSet_ = Holder<IImageDepthRanges>(cameraSet);
        images_ = Holder<ICameraImageProvider>(images);
        tiePoints_ = Holder<IPointCameraLists>(tiePoints);
        beginCalculationStage(progress, kTexturingVisibilityPrepareStage, 0.01f);
        // The result is kept instead of returned at once, so that the stage opened above is also
        // closed on failure.
        HRESULT hr = prepareCameras();
        // The mask work list is built from the depth cameras, so it can only follow their set-up.
        // Without images or tie points the object still works, and its depth images come without
        // quality bytes.
        if (SUCCEEDED(hr) && (settings.flags & kColouringSkipMasks) == 0 && images_ && tiePoints_)
            hr = prepareMaskCameras(progress);
        VM_RETURN_IF_FAILED(endCalculationStage(progress, hr));
        // The depth images are drawn when they are asked for.
        beginCalculationStage(progress, kTexturingVisibilityComputeStage, 0.99f);
        VM_RETURN_IF_FAILED(endCalculationStage(progress, S_OK));
        // Set last: depth grids and vertex lists are refused with E_UNEXPECTED until both stages
        // have ended well.
        ready_ = true;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (const CalculationRecord* record = model->getCalculationRecord()) {
            // The record lives in the model; its visibility duration is
            // the visibility's to write.
            auto& durations = const_cast<CalculationRecord*>(record)->durations;
            durations[kVisibilityDurationSlot] = std::max(durations[kVisibilityDurationSlot], seconds);
        }
        return S_OK;
    }

    std::uint32_t getDepthDownscale() override { return std::uint32_t(settings_.visibilityDownscale); }

    // Each call draws the model again, as nothing is kept here between calls; repeated requests
    // for a camera cost a full drawing each.
    HRESULT getDepthGrid(std::int32_t camera, IDepthGrid** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!ready_)
            return E_UNEXPECTED;
        // The sign is tested before the cast, since -1 as an unsigned number would be 4294967295.
        if (camera < 0 || std::uint32_t(camera) >= count_)
            return E_INVALIDARG;
        const MvsCamera* c = &cameras_[camera];
        CountedBuffer<VisibilityRecord> image;
        VM_RETURN_IF_FAILED(drawModelDepthImages(model_.get(), &c, 1, &image));
        const auto index = std::uint32_t(camera);
        VM_RETURN_IF_FAILED(addQualityBytes(&index, 1, &image));
        return createObject<IDepthGrid, DepthImage>(out, std::uint32_t(c->windowWidth), std::uint32_t(c->windowHeight),
                                                    std::move(image));
    }

    HRESULT computeVertexVisibility(IPartMesh* mesh, std::uint32_t maxCameras, IProgressReportCallback* progress,
                                    VertexVisibility* out) override
    {
        if (!out)
            return E_POINTER;
        if (!mesh || maxCameras == 0)
            return E_INVALIDARG;
        if (!ready_)
            return E_UNEXPECTED;
        Float4* positions = nullptr;
        VertexRecord* records = nullptr;
        VertexLayout vertexLayout{};
        MeshTriangle* triangles = nullptr;
        TriangleLayout triangleLayout{};
        VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &vertexLayout));
        VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &triangleLayout));
        const std::uint32_t n = vertexLayout.words[0];
        VertexVisibility& v = *out;
        // Whatever an earlier call left in the result is dropped first. The positions are then
        // copied, so the lists built below point into the result itself and do not depend on the
        // mesh's arrays.
        v = VertexVisibility{};
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            v.positions.assign(positions, positions + n);
            v.normals.resize(n);
            return S_OK;
        }));
        static_assert(sizeof(Float4) == sizeof(Vector4f));
        computeVertexNormals(n, reinterpret_cast<const Vector4f*>(v.positions.data()), triangleLayout.words[0],
                             triangles, reinterpret_cast<Vector4f*>(v.normals.data()));
        v.vertexCount = n;
        // The lists take the addresses of the two vectors, so neither vector may be resized from
        // here on.
        VM_RETURN_IF_FAILED(initVertexViewLists(v.lists, v.positions.data(), v.normals.data(), n, maxCameras));

        // Maps places in the batches back to camera numbers. With cameras 0 and 2 usable, place 1
        // stands for camera 2; costs runs in step with it.
        std::vector<std::uint32_t> usable;
        std::vector<double> costs;
        for (std::uint32_t i = 0; i < count_; ++i) {
            if (!usable_[i])
                continue;
            usable.push_back(i);
            costs.push_back(
                depthImageCostMiB(std::uint32_t(cameras_[i].windowWidth), std::uint32_t(cameras_[i].windowHeight)));
        }
        std::vector<std::uint32_t> ends;
        splitVisibilityBatches(costs.data(), std::uint32_t(costs.size()),
                               visibilityBatchLimitMiB(physicalMemoryBytes()), ends);
        v.batchCount = std::uint32_t(ends.size());
        const double* origin = mesh->getOrigin();
        std::uint32_t first = 0;
        // With ends {2, 4} the passes cover places 0 to 1 and 2 to 3. Without a usable camera the
        // loop does not run, so the weight below never divides by zero, and the call succeeds with
        // a batch count of 0.
        for (std::uint32_t end : ends) {
            beginCalculationStage(progress, kTexturingVisibilityBatchStage, 1.0f / float(ends.size()));
            HRESULT hr = S_OK;
            const std::uint32_t count = end - first;
            std::vector<const MvsCamera*> batch(count);
            std::vector<CountedBuffer<VisibilityRecord>> images(count);
            for (std::uint32_t k = 0; k < count; ++k)
                batch[k] = &cameras_[usable[first + k]];
            // The whole model is drawn, not just the mesh asked about, so that other parts can
            // hide its vertices.
            hr = drawModelDepthImages(model_.get(), batch.data(), count, images.data());
            if (SUCCEEDED(hr))
                hr = addQualityBytes(usable.data() + first, count, images.data());
            // Cameras are offered one by one under their camera set number, not their place in the
            // batch. The lists keep the results of earlier batches.
            for (std::uint32_t k = 0; k < count && SUCCEEDED(hr); ++k)
                offerDepthImageToVertices(v, *batch[k], origin, usable[first + k], images[k].data());
            VM_RETURN_IF_FAILED(endCalculationStage(progress, hr));
            first = end;
        }
        return S_OK;
    }

    // The camera remains owned by this object; the pointer is good for as long as the caller holds
    // a reference.
    HRESULT depthCamera(std::uint32_t camera, const MvsCamera** out) override
    {
        if (!out)
            return E_POINTER;
        if (camera >= count_)
            return E_INVALIDARG;
        *out = &cameras_[camera];
        return S_OK;
    }
    std::uint32_t cameraCount() override { return count_; }

private:
    HRESULT prepareCameras()
    {
        count_ = cameraSet_->GetCount();
        // At least one camera is allocated, so an empty camera set is not mistaken for a failed
        // allocation by the null test below.
        cameras_ = allocMvsCameras(count_ ? count_ : 1);
        if (!cameras_)
            return E_OUTOFMEMORY;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            usable_.assign(count_, 0);
            return S_OK;
        }));
        const auto step = std::uint32_t(settings_.visibilityDownscale);
        for (std::uint32_t i = 0; i < count_; ++i) {
            CameraDescription d{};
            VM_RETURN_IF_FAILED(cameraSet_->GetCameraDescription(std::int32_t(i), nullptr, step, &d));
            CameraUsage usage{};
            VM_RETURN_IF_FAILED(cameraSet_->GetCameraUsage(std::int32_t(i), &usage));
            float nearDepth = 0, farDepth = 0;
            VM_RETURN_IF_FAILED(cameraSet_->getDepthRange(i, &nearDepth, &farDepth));
            VM_RETURN_IF_FAILED(setupDepthCamera(&cameras_[i], i, d, usage, 1));
            // A camera that fails this test keeps its slot, so numbers stay those of the camera
            // set; it is only left out of the vertex batches. A range of 0.5 to 20 passes, while 0
            // to 20 or 5 to 5 does not.
            usable_[i] = nearDepth > 0.0f && farDepth > nearDepth && d.width > 0 && d.height > 0;
        }
        return S_OK;
    }

    // The camera work list of the mask pass over the depth cameras, and the
    // work-list entry of every camera (-1: none).
    HRESULT prepareMaskCameras(IProgressReportCallback* progress)
    {
        IModelData* data = queryModelData(model_.get());
        if (!data)
            return E_NOINTERFACE;
        Holder<IFileDiskCache> store;
        VM_RETURN_IF_FAILED(data->getStore(store.put()));
        DepthMapSettings depth = defaultDepthMapSettings(model_->getComponentId());
        depth.maxWindowSide = std::uint32_t(settings_.maxTileSide);
        // The set's whole-image cameras are at the depth cameras' scale.
        depth.downscaleFactor = std::uint32_t(settings_.visibilityDownscale);
        const MvsCameraList list{0, count_, cameras_};
        VM_RETURN_IF_FAILED(createCameraWorkList(list, depthMapParamsInput(depth), tiePoints_.get(), cameraSet_.get(),
                                                 store.get(), progress, workList_.put()));
        if (!workList_)
            return E_UNEXPECTED;
        // Items are matched by the image they carry, not by position, as a camera may have no
        // item. If item 0 carries image 3, entries_[3] becomes 0, and cameras no item names stay
        // at -1.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            entries_.assign(count_, -1);
            return S_OK;
        }));
        for (std::uint32_t e = 0; e < workList_->getItemCount(); ++e) {
            const WorkItem* item = workList_->getItem(e);
            if (item && item->camera.imageIndex < count_)
                entries_[std::size_t(item->camera.imageIndex)] = std::int64_t(e);
        }
        return S_OK;
    }

    // Bytes 4 to 6 of every drawn pixel (photo-consistency, depth
    // discontinuity, focus) from the engine's mask pass, when it is on.
    HRESULT addQualityBytes(const std::uint32_t* cameras, std::uint32_t count, CountedBuffer<VisibilityRecord>* images)
    {
        // No work list means the mask pass is off, and the images pass through unchanged.
        if (!workList_)
            return S_OK;
        std::vector<std::uint32_t> entries;
        std::vector<MaskOutputSlot> slots;
        std::uint64_t largest = 0;
        // entries and slots grow together, so slot j belongs to entry j even when cameras without
        // an entry are skipped. The slots point into the images' own buffers, so the pass works in
        // place and the buffers must not be reallocated while it runs.
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::int64_t entry = entries_[cameras[k]];
            if (entry < 0)
                continue;
            entries.push_back(std::uint32_t(entry));
            slots.push_back({reinterpret_cast<DepthSample*>(images[k].data()), images[k].size()});
            largest = std::max(largest, images[k].size());
        }
        if (entries.empty())
            return S_OK;
        const VisibilityBudgets budgets = visibilityBudgets(physicalMemoryBytes(), true);
        const float budget = maskCacheBudgetMB(budgets.maskBudgetMB, largest, count_);
        MaskGroup masks;
        HRESULT hr = masks.setUp(std::uint32_t(settings_.gpuDeviceMask), budget, workList_.get(), images_.get(),
                                 nullptr);
        if (SUCCEEDED(hr))
            hr = masks.run(1, MaskRequest{1, std::uint32_t(entries.size()), entries.data(), slots.data()});
        // Torn down on every path past set-up, including a failed one, before the result is
        // returned.
        masks.tearDown();
        return hr;
    }

    ColouringParams settings_{};
    Holder<ICameraImageProvider> images_;
    Holder<IPointCameraLists> tiePoints_;
    Holder<IDepthMapWorkList> workList_;
    // Empty unless the mask pass is on, so it is read only after the work list has been tested.
    std::vector<std::int64_t> entries_;
    Holder<IReconstruction> model_;
    Holder<IImageDepthRanges> cameraSet_;
    MvsCamera* cameras_ = nullptr;
    std::uint32_t count_ = 0;
    std::vector<std::uint8_t> usable_;
    bool ready_ = false;
};

} // namespace

void offerDepthImageToVertices(VertexVisibility& visibility, const MvsCamera& camera, const double origin[3],
                               std::uint32_t identifier, const VisibilityRecord* image)
{
    CameraMatrixBlock block;
    // A camera without a valid matrix block is passed over: the lists stay as they were and the
    // caller is not told.
    if (FAILED(tileCameraBlock(camera, origin, block)))
        return;
    VertexViewCamera view{};
    // Pixel (x, y) of the image holds the surface whose projection rounds
    // to it, so the test reads the image at the projection plus one half.
    for (int j = 0; j < 4; ++j) {
        // The third row is also the divisor, so adding half of it moves the quotient by 0.5. A
        // projection of 149.6 becomes 150.1, whose whole part is 150, the pixel that 149.6 rounds
        // to.
        view.projection[4 * j + 0] = block.projection[4 * j + 0] + 0.5f * block.projection[4 * j + 2];
        view.projection[4 * j + 1] = block.projection[4 * j + 1] + 0.5f * block.projection[4 * j + 2];
        view.projection[4 * j + 2] = block.projection[4 * j + 2];
        view.projection[4 * j + 3] = block.projection[4 * j + 2];
    }
    // The image's own size: the test's bounds are the bounds of the map it
    // reads.
    view.width = std::uint32_t(camera.windowWidth);
    view.height = std::uint32_t(camera.windowHeight);
    view.depthWidth = view.width;
    view.centre[0] = block.centre[0];
    view.centre[1] = block.centre[1];
    view.centre[2] = block.centre[2];
    view.focal = block.intrinsic[0];
    view.identifier = identifier;
    view.depthCells = image;
    offerCameraToVertices(visibility.lists, visibility.vertexCount, view, ParallelTeam::ofThisThread());
}

// Here progress precedes the images and tie points, while init expects it last. Leaving out either
// of the two optional inputs turns the mask pass off.
HRESULT createTexturingVisibility(ITexturingVisibility** out, const ColouringParams& settings, IReconstruction* model,
                                  IImageDepthRanges* cameras, IProgressReportCallback* progress,
                                  ICameraImageProvider* images, IPointCameraLists* tiePoints)
{
    return createObject<ITexturingVisibility, TexturingVisibility>(out, settings, model, cameras, images, tiePoints,
                                                                   progress);
}

} // namespace vm
