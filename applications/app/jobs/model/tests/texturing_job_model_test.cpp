// The texturing job over a small real model: a wavy terrain without texture
// coordinates, seen by three cameras whose photographs are one flat colour.
// The job unwraps it in place (coordinates in 0…1 on the fitted pages) and
// paints the pages with the photographs' colour instead of the unwrap's
// checkerboard.
#include "applications/app/jobs/testing/jobs_test_fixture.h"

#include "applications/app/jobs/model/texturing_job.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/tasks/parallel.h"
#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"
#include "applications/document/model/model_document.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace vm {
namespace jobs_testing {
namespace {

// With four bytes a pixel, a photograph takes 320 * 240 * 4 = 307200 bytes.
constexpr std::uint32_t kImageWidth = 320;
constexpr std::uint32_t kImageHeight = 240;
// The photographs' colour as B, G, R, A bytes.
constexpr std::uint8_t kColour[4] = {40, 90, 200, 255};
// Twelve squares a side give 13 * 13 = 169 vertices and 2 * 12 * 12 = 288 triangles.
constexpr int kTerrainSquares = 12;

// Stays within 0.05 of zero, so cameras at z = -1.5 see the surface at depths from 1.45 to 1.55.
// Tie points and mesh vertices both take their height from here, which keeps them on one surface.
float terrainHeight(float x, float y) { return 0.05f * std::sin(5.0f * x) * std::cos(4.0f * y); }

// A test calls makeComponent and then makeModel, because the model needs the component's id and
// its entry. It then runs a job on its own thread, pumps, and reads the results through the model
// document and the reconstruction kept beneath it.
class TexturingJobModelTest : public JobsTest {
protected:
    void SetUp() override
    {
        JobsTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's
        // folder. Remains of an earlier process with the same id are removed before the folder is
        // made.
        folder_ = std::filesystem::temp_directory_path() /
                  ("vm-texturing-job-" + std::to_string(static_cast<long>(::getpid())));
        std::filesystem::remove_all(folder_);
        // Creates the parent as well. The photographs go directly into folder_, next to the cache.
        std::filesystem::create_directories(folder_ / "cache");
        ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((folder_ / "cache").string()).c_str(),
                                        cache_.put()));
    }
    void TearDown() override
    {
        // The model is released before the cache it was built on is closed, and the files are
        // deleted last, after the base fixture has ended. The cache is tested for null because
        // SetUp may have stopped before making it.
        model_.reset();
        if (cache_)
            cache_->close();
        cache_.reset();
        JobsTest::TearDown();
        std::error_code ignored;
        // The overload with an error code does not throw, so a file that cannot be deleted does
        // not fail the test.
        std::filesystem::remove_all(folder_, ignored);
    }

    void writePhotograph(const std::u16string& path)
    {
        // Widening the first factor makes the whole product a std::size_t product.
        std::vector<std::uint8_t> pixels(std::size_t(kImageWidth) * kImageHeight * 4);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = kColour[i % 4];
        // PNG keeps pixel values exactly, so differences from kColour on the painted page do not
        // come from the file. Rows are packed, with a stride of 320 * 4 = 1280 bytes.
        Holder<IStream> stream;
        ASSERT_EQ(S_OK, createFileStream(stream.put(), path.c_str(), kFileStreamWrite | kFileStreamCreate));
        ImagingHelper helper;
        ASSERT_EQ(S_OK, helper.writeBitmapToStream(stream.get(), GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA,
                                                   kImageWidth, kImageHeight, kImageWidth * 4, pixels.data()));
    }

    // Three cameras 1.5 above the terrain looking straight at it, each
    // seeing nine tie points on it; their inputs are the photographs.
    void makeComponent()
    {
        // The centres lie close together at the same distance from the terrain. With an identity
        // rotation the cameras look along +z.
        const double centres[3][3] = {{0.3, 0.5, -1.5}, {0.5, 0.5, -1.5}, {0.7, 0.45, -1.5}};
        for (std::uint32_t i = 0; i < 3; ++i) {
            const std::u16string path = utf8ToUtf16((folder_ / ("photo" + std::to_string(i) + ".png")).string());
            writePhotograph(path);
            Holder<JobImageInput> input;
            // The extra parentheses keep the comma between the template arguments from splitting
            // the macro's arguments.
            ASSERT_EQ(S_OK, (createObject<JobImageInput, JobImageInput>(input.put(), path.c_str(), kImageWidth,
                                                                        kImageHeight, static_cast<std::int32_t>(i))));
            input->depthMapDownscale = 1;
            // Inputs are appended in camera order, so camera i can name its photograph by
            // inputIndex = i.
            frontEnd_->inputs.push_back(input);
        }
        Holder<IInputRecordTable> table;
        ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
        const std::uint64_t points = 9;
        // Room for 3 cameras, 9 points and 27 observations, as each point is seen by all three
        // cameras.
        ASSERT_EQ(S_OK, createComponent(GUID_NULL, 0x100, 3, points, 0, points * 3, table.get(), component_.put()));
        for (std::uint32_t i = 0; i < 3; ++i) {
            CameraRecord camera{};
            camera.inputIndex = i;
            camera.cameraFlags = 0x41;
            camera.rotation = Matrix3::identity();
            // The translation is -R * centre, which is just the negated centre here because the
            // rotation is the identity. A change of rotation would have to change this line too.
            camera.translation = {-centres[i][0], -centres[i][1], -centres[i][2]};
            camera.intrinsics.focal = 1.0;
            camera.intrinsics.aspect = 1.0;
            ASSERT_EQ(S_OK, component_->setCamera(i, camera));
        }
        TrackPoint* track = nullptr;
        PointObservation* observations = nullptr;
        std::int32_t n = 0;
        // The pointers lead to the component's own arrays, and the loops below fill them in place.
        ASSERT_EQ(S_OK, component_->getPoints(&track, &n));
        ASSERT_EQ(S_OK, component_->getObservations(&observations, &n));
        for (std::uint32_t p = 0; p < points; ++p) {
            // A 3 by 3 grid at 0.2, 0.5 and 0.8. Point 5 has column 2 and row 1, which gives x =
            // 0.8 and y = 0.5.
            const float x = 0.2f + 0.3f * float(p % 3), y = 0.2f + 0.3f * float(p / 3);
            track[p] = TrackPoint{};
            track[p].position[0] = x;
            track[p].position[1] = y;
            track[p].position[2] = terrainHeight(x, y);
            track[p].position[3] = 1.0;
            track[p].observationCount = 3;
            // Each point owns three consecutive observations, one for each camera: point 4 has
            // numbers 12 to 14.
            track[p].observations = observations + 3 * p;
            for (std::uint32_t c = 0; c < 3; ++c) {
                const double* centre = centres[c];
                const double depth = track[p].position[2] - centre[2];
                // Pinhole projection at focal length 1. Point 4, at (0.5, 0.5), has a height of
                // about -0.012 and so a depth of about 1.488. Camera 0, at x = 0.3, sees it at 0.2
                // / 1.488, or about 0.134, in x and at 0 in y.
                observations[3 * p + c] = PointObservation{c, 0, static_cast<float>((x - centre[0]) / depth),
                                                           static_cast<float>((y - centre[1]) / depth)};
            }
        }
        GUID id{};
        ASSERT_EQ(S_OK, component_->getId(&id));
        ASSERT_EQ(S_OK, createComponentEntry(entry_.put()));
        ASSERT_EQ(S_OK, entry_->initComponentEntry(component_.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry_.get(), -1));
        componentId_ = id;
    }

    // The terrain over [0, 1]^2 in one part of a model of the component.
    void makeModel()
    {
        Holder<IReconstruction> reconstruction;
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), reconstruction.put()));
        IModelData* data = queryModelData(reconstruction.get());
        ASSERT_TRUE(data);
        // Ties the model to its component by id, so componentId_ has to be set by now.
        data->getHeaderForWrite()->componentId = componentId_;
        const int n = kTerrainSquares;
        const double origin[3] = {0, 0, 0};
        const auto v = std::uint32_t((n + 1) * (n + 1));
        const auto t = std::uint32_t(2 * n * n);
        Holder<IPartMesh> mesh;
        ASSERT_EQ(S_OK,
                  allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, v, 0), makeTriangleLayout(t, t), 0, 0));
        Float4* positions = nullptr;
        VertexRecord* records = nullptr;
        VertexLayout vl{};
        MeshTriangle* triangles = nullptr;
        TriangleLayout tl{};
        ASSERT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &vl));
        ASSERT_EQ(S_OK, mesh->getTriangleArray(&triangles, &tl));
        // i runs along x and j along y, and vertex (i, j) has the index i * 13 + j. Vertex 13 is
        // therefore (1/12, 0).
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) {
                const float x = float(i) / n, y = float(j) / n;
                positions[i * (n + 1) + j] = {x, y, terrainHeight(x, y), 1.0f};
                records[i * (n + 1) + j] = {1, std::uint32_t(i * (n + 1) + j), 0};
            }
        std::uint32_t k = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // b is a's neighbour one step along x, and a + 1 the one along y. The first square
                // gives the triangles (0, 1, 14) and (0, 14, 13). Both turn so that their normals
                // point to -z, towards the cameras; another corner order would turn the terrain's
                // back to them.
                const std::uint32_t a = i * (n + 1) + j, b = a + n + 1;
                triangles[k++] = {{a, a + 1, b + 1}};
                triangles[k++] = {{a, b + 1, b}};
            }
        PartBox bounds{};
        // The same bounds make the model object and store its mesh, so they are computed first,
        // from the filled vertices.
        ASSERT_EQ(S_OK, data->computeRotatedBounds(mesh.get(), &bounds));
        Holder<IModelObject> object;
        ASSERT_EQ(S_OK, createModelObject(0, bounds, origin, cache_.get(), object.put()));
        ASSERT_EQ(S_OK, queryModelPart(object.get())->storeMesh(bounds, mesh.get()));
        ASSERT_EQ(S_OK, data->addModel(object.get()));
        // Runs after the part is added, so that the counts include it when the document is made.
        ASSERT_EQ(S_OK, data->recountModels());
        ASSERT_EQ(S_OK, createModelDocument(context_->modelDocumentHost(), model_.put(), reconstruction.get()));
        ASSERT_EQ(S_OK, entry_->insertModel(model_.get(), -1));
        // Kept so that the tests can look at the part and the pages in the very object the
        // document was made from.
        reconstruction_ = reconstruction;
    }

    std::filesystem::path folder_;
    Holder<IFileDiskCache> cache_;
    Holder<IComponent> component_;
    Holder<ComponentEntry> entry_;
    GUID componentId_{};
    Holder<IModelDocument> model_;
    Holder<IReconstruction> reconstruction_;
};

TEST_F(TexturingJobModelTest, AFreshModelIsUnwrappedAndItsPagePaintedInPlace)
{
    makeComponent();
    makeModel();
    ASSERT_TRUE(model_);
    ASSERT_FALSE(modelHasTextureCoordinates(model_.get()));
    TexturingParams params{};
    ASSERT_EQ(S_OK, readTexturingParams(context_, context_->userSettings(), model_.get(), params));
    // Nothing has been set in this test, so these are the values a user gets without choosing any.
    EXPECT_EQ(2, params.texturingStyle);
    EXPECT_EQ(kTexturingFillIn | kTexturingRecolour, params.flags);
    Holder<ITask> job;
    ASSERT_EQ(S_OK, createBatchTexturingJob(job.put(), context_, model_.get(), params));
    ASSERT_EQ(S_OK, job->Invoke(0, nullptr));
    // Lets work that the job left for the main queue run before the results are read.
    pump();

    // The same model, now with coordinates in 0…1 for every triangle.
    EXPECT_TRUE(modelHasTextureCoordinates(model_.get()));
    EXPECT_EQ(2u, model_->getTexturingStyle());
    EXPECT_TRUE(context_->isProjectModified());
    Holder<IModelObject> part;
    // Read from the reconstruction held since before the job: finding the coordinates here is what
    // shows that the job worked in place.
    ASSERT_EQ(S_OK, reconstruction_->getModel(0, part.put()));
    Holder<IPartTextureMap> map;
    ASSERT_EQ(S_OK, part->loadTextureMap(map.put()));
    ASSERT_TRUE(map);
    std::uint32_t uvCount = 0, triangleCount = 0;
    TextureUv* uvs = nullptr;
    TextureTriangle* records = nullptr;
    ASSERT_EQ(S_OK, map->getUvs(&uvCount, &uvs));
    ASSERT_EQ(S_OK, map->getTriangleRecords(&triangleCount, &records));
    // 288 triangles, as many as went in: the unwrap may split vertices at seams but must keep the
    // triangles.
    EXPECT_EQ(std::uint32_t(2 * kTerrainSquares * kTerrainSquares), triangleCount);
    for (std::uint32_t i = 0; i < uvCount; ++i) {
        EXPECT_TRUE(uvs[i].u >= 0.0f && uvs[i].u <= 1.0f && uvs[i].v >= 0.0f && uvs[i].v <= 1.0f) << i;
    }
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        EXPECT_EQ(0u, records[t].page) << t;
        // Corners refer to coordinates by index, so an index of uvCount or more would read past
        // the array.
        for (std::uint32_t c = 0; c < 3; ++c)
            EXPECT_LT(records[t].uv[c], uvCount) << t;
    }

    // One page, painted: most texels under the charts carry the
    // photographs' colour, none is left black or white from the
    // checkerboard there.
    Holder<ITexturePageTable> table;
    ASSERT_EQ(S_OK, reconstruction_->getTexturePageTable(table.put()));
    ASSERT_EQ(1u, table->getPageCount());
    Holder<IRasterImage> page;
    ASSERT_EQ(S_OK, table->loadPage(0, 0, page.put()));
    ASSERT_TRUE(page);
    const std::uint32_t side = page->getWidth();
    ASSERT_EQ(side, page->getHeight());
    const auto* texels = static_cast<const std::uint8_t*>(page->getPixels());
    ASSERT_TRUE(texels);
    std::size_t painted = 0, checkerboard = 0, sampled = 0;
    for (std::uint32_t i = 0; i < uvCount; ++i) {
        // The texel at each coordinate (v up the page).
        const auto x = std::min(side - 1, static_cast<std::uint32_t>(uvs[i].u * float(side)));
        // Rows count down the page while v goes up. On a side of 512, v = 0.25 gives row 384, and
        // v = 0 gives 512, which is held to the last row, 511.
        const auto y = std::min(side - 1, static_cast<std::uint32_t>((1.0f - uvs[i].v) * float(side)));
        // Four bytes a texel and rows without padding. The cast comes first so that the offset is
        // computed in std::size_t.
        const std::uint8_t* texel = texels + (std::size_t(y) * side + x) * 4;
        ++sampled;
        bool near = true;
        // A tolerance of 12 for each of B, G and R, with alpha left out: blue may be 28 to 52,
        // green 78 to 102 and red 188 to 212. Black and white lie far outside, so no texel counts
        // as both painted and checkerboard.
        for (int k = 0; k < 3; ++k)
            near = near && std::abs(int(texel[k]) - int(kColour[k])) <= 12;
        painted += near ? 1 : 0;
        const bool black = texel[0] == 0 && texel[1] == 0 && texel[2] == 0;
        const bool white = texel[0] == 255 && texel[1] == 255 && texel[2] == 255;
        checkerboard += black || white ? 1 : 0;
    }
    // Without samples the check below would compare 0 with 0 and pass.
    ASSERT_GT(sampled, 0u);
    // Nine tenths in whole numbers: of 200 samples at least 180 must be painted. The rest may
    // differ in colour but may not be pure black or white.
    EXPECT_GE(painted * 10, sampled * 9) << painted << " of " << sampled;
    EXPECT_EQ(0u, checkerboard);
}

// Re-texturing within limits reads the texture side and count from its own
// copy of the settings: the pages keep to them, and the user's store keeps
// its values throughout.
TEST_F(TexturingJobModelTest, RetexturingWithinLimitsKeepsToThemAndLeavesTheUsersSettings)
{
    makeComponent();
    makeModel();
    ASSERT_TRUE(model_);
    IPropertySet* store = context_->userSettings();
    ASSERT_NE(nullptr, store);
    // The stored values, 8192 and 3, are far from the limits of 512 and 1 passed below. A job that
    // read the store, or a limit written into it, would be seen.
    ASSERT_EQ(S_OK, store->SetInt32(u"unwrapMaxTexResolution", 8192));
    ASSERT_EQ(S_OK, store->SetInt32(u"unwrapMaximalTexCount", 3));
    ASSERT_EQ(S_OK, retextureWithinLimits(context_, 1, 512, model_.get(), nullptr));
    pump();
    EXPECT_TRUE(modelHasTextureCoordinates(model_.get()));
    Holder<ITexturePageTable> table;
    ASSERT_EQ(S_OK, reconstruction_->getTexturePageTable(table.put()));
    EXPECT_EQ(1u, table->getPageCount());
    // The limit is an upper bound, as the page may be fitted to a smaller side.
    EXPECT_LE(table->getPageSize(), 512u);
    // The default of -1 tells a removed setting from one that kept its value.
    EXPECT_EQ(8192, store->GetInt32(u"unwrapMaxTexResolution", -1));
    EXPECT_EQ(3, store->GetInt32(u"unwrapMaximalTexCount", -1));
}

// Device queries that fail on the job's thread before it runs (a device
// number past the table, as a settings panel may ask; a table of no device,
// then the real one back) answer their own failure: the job's GPU steps on
// that thread do not take it for theirs. A team of one runs every GPU item
// on the job's thread.
TEST_F(TexturingJobModelTest, FailedDeviceQueriesOnTheThreadDoNotFailTheJob)
{
    // The destructor sets the value back to 0 even when an ASSERT leaves the test early, so the
    // team of one does not reach the tests after it.
    struct TeamOfOne {
        TeamOfOne() { setParallelMaxThreads(1); }
        ~TeamOfOne() { setParallelMaxThreads(0); }
    } team;
    makeComponent();
    makeModel();
    char name[64];
    // Fails on this thread on purpose: the job is invoked on the same thread below and would meet
    // any error left behind.
    ASSERT_TRUE(FAILED(getCudaDeviceName(4000, name, sizeof name)));
    cuda::setDeviceTable({});
    std::uint32_t devices[32];
    std::uint32_t count = 0;
    ASSERT_TRUE(FAILED(listGpuDevicesForDisplay(devices, &count)));
    // The real table has to be back before the job is made and run, since only the earlier queries
    // are meant to fail.
    cuda::restoreDefaultDeviceTable();
    TexturingParams params{};
    ASSERT_EQ(S_OK, readTexturingParams(context_, context_->userSettings(), model_.get(), params));
    Holder<ITask> job;
    ASSERT_EQ(S_OK, createBatchTexturingJob(job.put(), context_, model_.get(), params));
    // The job must report success itself; the checks after it show that it also did the work.
    EXPECT_EQ(S_OK, job->Invoke(0, nullptr));
    pump();
    EXPECT_TRUE(modelHasTextureCoordinates(model_.get()));
    EXPECT_EQ(2u, model_->getTexturingStyle());
}

// One model goes through each answer in turn. ui_.choices counts the questions asked so far, and
// the texel size tells whether a job unwrapped the model again.
TEST_F(TexturingJobModelTest, ATexturedModelAsksWhetherToUnwrapAgain)
{
    makeComponent();
    makeModel();
    TexturingParams params{};
    ASSERT_EQ(S_OK, readTexturingParams(context_, context_->userSettings(), model_.get(), params));
    Holder<ITask> first;
    ASSERT_EQ(S_OK, createBatchTexturingJob(first.put(), context_, model_.get(), params));
    ASSERT_EQ(S_OK, first->Invoke(0, nullptr));
    pump();
    ASSERT_TRUE(modelHasTextureCoordinates(model_.get()));
    // An unwrap stores its texel size over this mark.
    constexpr double kMark = 123.0;
    // A made-up size that works as a probe: still 123 after a job means the old unwrap was kept,
    // and any other value means a new one.
    ASSERT_EQ(S_OK, model_->setTexelSize(kMark));

    // Closed: nothing is started. The command without asking never asks,
    // and its job textures the model over its unwrap.
    ui_.choice = kChoiceBoxClosed;
    EXPECT_EQ(S_OK, textureModel(true, context_, model_.get()));
    EXPECT_EQ(1, ui_.choices);
    // Closing the question still answers S_OK, so the empty queue is what proves that no job was
    // posted.
    EXPECT_FALSE(context_->processingQueue()->HasPending());
    Holder<ITask> batchJob;
    // The answer is still set to closed, yet a job comes back, because with false the question is
    // not put at all.
    ASSERT_EQ(S_OK, textureModel(false, context_, model_.get(), batchJob.put()));
    EXPECT_EQ(1, ui_.choices);
    ASSERT_TRUE(batchJob);
    ASSERT_EQ(S_OK, batchJob->Invoke(0, nullptr));
    pump();
    EXPECT_EQ(kMark, model_->getTexelSize());
    EXPECT_EQ(2u, model_->getTexturingStyle());

    // Yes: the job unwraps the model again. (Handed back instead of posted,
    // so that it runs here.)
    ui_.choice = 6;
    Holder<ITask> again;
    ASSERT_EQ(S_OK, textureModel(true, context_, model_.get(), again.put()));
    EXPECT_EQ(2, ui_.choices);
    ASSERT_TRUE(again);
    ASSERT_EQ(S_OK, again->Invoke(0, nullptr));
    pump();
    EXPECT_NE(kMark, model_->getTexelSize());
    // Differing from the mark is not enough, since zero would do that too. A real unwrap leaves a
    // positive size.
    EXPECT_GT(model_->getTexelSize(), 0.0);
    EXPECT_EQ(2u, model_->getTexturingStyle());
    // No: textured over the unwrap it has.
    ASSERT_EQ(S_OK, model_->setTexelSize(kMark));
    ui_.choice = 7;
    Holder<ITask> over;
    // The question comes a third time although the model has just been unwrapped: an earlier
    // answer is not remembered.
    ASSERT_EQ(S_OK, textureModel(true, context_, model_.get(), over.put()));
    EXPECT_EQ(3, ui_.choices);
    ASSERT_TRUE(over);
    ASSERT_EQ(S_OK, over->Invoke(0, nullptr));
    pump();
    // The mark survives, so this job painted over the existing coordinates, like the one made
    // without asking.
    EXPECT_EQ(kMark, model_->getTexelSize());
}

} // namespace
} // namespace jobs_testing
} // namespace vm
