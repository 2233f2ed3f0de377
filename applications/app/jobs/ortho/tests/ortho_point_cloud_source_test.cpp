// The point cloud of a projection of the project: its component found by
// the projection's source id, the settings' distance and part size.
#include "applications/app/jobs/ortho/ortho_point_cloud_source.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/ortho/ortho_point_cloud_export.h"
#include "applications/app/jobs/ortho/ortho_sampling_settings.h"
#include "applications/app/project/component_entry.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/document/component/component.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/ortho/ortho_point_cloud.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vm {
namespace {

// Serves both as the projection's definition and as the source of the component's local frame. The
// expected coordinates near zero depend on the two being the same system.
constexpr char16_t kUtm33[] = u"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs";

// Sets up a project with one empty component and a disk cache in the temporary folder. The
// component's id is kept, because a projection is tied to its component by nothing but the source
// id in its header.
class ProjectPointCloudTest : public testing::TempFolderTest {
protected:
    ProjectPointCloudTest() : TempFolderTest("vm-ortho-point-source") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ApplicationContext::Options options;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        Holder<IComponent> component;
        ASSERT_EQ(S_OK, createEmptyComponent(component.put()));
        ASSERT_EQ(S_OK, component->getId(&componentId_));
        ASSERT_EQ(S_OK, createComponentEntry(entry_.put()));
        ASSERT_EQ(S_OK, entry_->initComponentEntry(component.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry_.get(), -1));
        ASSERT_EQ(S_OK,
                  createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "cache").string()).c_str(), cache_.put()));
    }
    void TearDown() override
    {
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        // The cache lies inside the temporary folder, so it is closed before the base class clears
        // up. The check covers a SetUp that failed before creating it.
        if (cache_)
            cache_->close();
        TempFolderTest::TearDown();
    }
    // 100 x 60 pixels of size 1 at depth 0 from `source`; georeferenced,
    // centred on (500000, 5070000, 200) of UTM zone 33.
    Holder<IOrthoProjection> projection(const GUID& source, bool georeferenced = false)
    {
        OrthoProjectionRecord record;
        OrthoProjectionHeader& h = record.header;
        // The tile is as large as the image, so the whole projection is a single tile.
        h.tileWidth = 100;
        h.tileHeight = 60;
        h.sourceModelId = source;
        h.rotation = Matrix3::identity();
        h.similarity = SimilarityTransform::identity();
        // The second axis points to negative y because image lines run downwards, from north to
        // south, while x runs east and z up.
        const Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
        buildOrthoFrame(georeferenced ? Vector3{500000, 5070000, 200} : Vector3{0, 0, 0}, rows, 100, 60, 1, 1, h.frame);
        h.frame.width = 100;
        h.frame.height = 60;
        h.frame.depth = 2;
        h.colourLayer = h.depthLayer = 1;
        if (georeferenced) {
            h.projectionId.Data1 = 0x135;
            h.georeferenced = 1;
            EXPECT_EQ(S_OK, setString(record.definition, kUtm33));
            EXPECT_EQ(S_OK, setString(record.name, u"WGS 84 / UTM zone 33N"));
        }
        Holder<IOrthoProjection> p;
        EXPECT_EQ(S_OK, buildOrthoProjectionFromBlocks(
                            record, 100, 60,
                            [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t w, std::uint32_t hh,
                               void* pixels) -> HRESULT {
                                // Both layers are filled by this callback with four bytes a pixel.
                                // Zero bytes read as depth 0, which makes the surface a flat plane
                                // through the centre of the frame.
                                std::memset(pixels, 0, std::size_t(w) * hh * 4);
                                return S_OK;
                            },
                            cache_.get(), p.put()));
        return p;
    }

    // The points of every part, the part origins added back.
    static std::vector<Vector3> pointsOf(IReconstruction* cloud)
    {
        std::vector<Vector3> out;
        for (std::uint32_t i = 0; i < cloud->getModelCount(); ++i) {
            Holder<IModelObject> part;
            Holder<IPartMesh> mesh;
            EXPECT_EQ(S_OK, cloud->getModel(i, part.put()));
            EXPECT_EQ(S_OK, part->loadMesh(mesh.put()));
            Float4* p = nullptr;
            std::uint32_t n = 0;
            EXPECT_EQ(S_OK, mesh->getPositions(&p, &n));
            // Positions are floats relative to the part's origin, which is a double. The sum is
            // taken in double, because a float alone could not hold centimetres at distances of
            // millions of metres.
            const double* o = mesh->getOrigin();
            for (std::uint32_t k = 0; k < n; ++k)
                out.push_back({o[0] + p[k].x, o[1] + p[k].y, o[2] + p[k].z});
        }
        return out;
    }

    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ComponentEntry> entry_;
    GUID componentId_{};
    Holder<IFileDiskCache> cache_;
};

TEST_F(ProjectPointCloudTest, ComponentAndSettingsShapeTheCloud)
{
    Holder<IOrthoProjection> p = projection(componentId_);
    Holder<IReconstruction> cloud;
    // This form takes the distance and the part size from the user settings. With neither set
    // there is one point for each pixel, 100 x 60, all in a single part.
    ASSERT_EQ(S_OK, createProjectOrthoPointCloud(cloud.put(), context_, p.get()));
    EXPECT_EQ(componentId_, cloud->getComponentId());
    EXPECT_EQ(1u, cloud->getModelCount());
    EXPECT_EQ(100u * 60u, cloud->getModelVertexCount(0));

    IPropertySet* settings = context_->userSettings();
    ASSERT_NE(nullptr, settings);
    ASSERT_EQ(S_OK, settings->SetDouble(kOrthoSamplingDistanceKey, 2.0));
    // Parts are square, so a limit of 100 points gives a side of 10 samples. At distance 2 the
    // grid has 50 x 30 = 1500 samples, which can't fit into one part.
    ASSERT_EQ(S_OK, settings->SetUInt32(kMaxPointsPerPartKey, 100));
    ASSERT_EQ(S_OK, createProjectOrthoPointCloud(cloud.put(), context_, p.get()));
    Holder<IOrthoPointCloudSampling> sampling;
    ASSERT_EQ(S_OK, cloud.queryTo(sampling));
    OrthoPartLayout layout;
    ASSERT_EQ(S_OK, sampling->GetPartLayout(&layout));
    EXPECT_NEAR(2.0, layout.spacing, 1e-9);
    EXPECT_EQ(10u, layout.partSide);
    EXPECT_EQ(layout.partsAcross * layout.partsDown, cloud->getModelCount());
    EXPECT_GT(cloud->getModelCount(), 1u);

    // An id that belongs to no component of the project. The projection itself is valid, so the
    // failure comes from the lookup, and its code differs from that of a missing context.
    GUID stranger{};
    stranger.Data1 = 0x777;
    Holder<IOrthoProjection> orphan = projection(stranger);
    EXPECT_EQ(E_FAIL, createProjectOrthoPointCloud(cloud.put(), context_, orphan.get()));
    EXPECT_EQ(E_INVALIDARG, createProjectOrthoPointCloud(cloud.put(), nullptr, p.get()));
}

TEST_F(ProjectPointCloudTest, AGeoreferencedComponentPlacesAGeoreferencedProjectionInItsWorkFrame)
{
    Holder<IOrthoProjection> p = projection(componentId_, true);
    ASSERT_TRUE(p);
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, context_->findComponentById(componentId_, component.put()));

    // Without a georeference the component keeps the common frame: points
    // a continent's radius from its origin.
    Holder<IReconstruction> cloud;
    // Distance and part size are passed in here, so the result does not depend on the user
    // settings.
    ASSERT_EQ(S_OK, createProjectOrthoPointCloud(cloud.put(), context_, p.get(), 1.0, kDefaultMaxPointsPerPart));
    std::vector<Vector3> points = pointsOf(cloud.get());
    ASSERT_EQ(100u * 60u, points.size());
    // The centre lies at 15 degrees east and about 46 degrees north, where an Earth-centred x is
    // roughly 4.3 million metres.
    EXPECT_GT(std::abs(points.front().x), 1e6);

    // East, north, up at the projection's centre.
    Holder<ICoordinateSystem> utm;
    ASSERT_EQ(S_OK, CreateCoordinateSystem(kUtm33, utm.put()));
    double origin[3] = {500000, 5070000, 200}, rotation[9] = {};
    // The point is replaced in place by its position in the common frame, and the rotation of the
    // local axes there is filled in. Both go to the component, which makes the projection's centre
    // its origin.
    ASSERT_EQ(S_OK, utm->transformPointWithFrame(origin, rotation));
    component->setOrigin(origin);
    component->setGeoRotation(rotation);
    // The flag is added to those already set, so the component's other flags survive.
    component->setFlags(component->getFlags() | kComponentGeoreferenced);
    ASSERT_EQ(S_OK, createProjectOrthoPointCloud(cloud.put(), context_, p.get(), 1.0, 1000));
    EXPECT_GT(cloud->getModelCount(), 1u);
    points = pointsOf(cloud.get());
    // Border samples once for every part that shares them.
    ASSERT_GT(points.size(), 100u * 60u);
    // The bounds start far outside the expected range, so the first point replaces them all.
    // Points still in the common frame would give bounds of millions and fail below.
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (const Vector3& q : points) {
        const double v[3] = {q.x, q.y, q.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
        }
    }
    // Pixel centres from -49.5 to 49.5 east and -29.5 to 29.5 north, the
    // grid's scale 0.9996 on the central meridian, the plane bending by
    // well under a millimetre over 50 m.
    EXPECT_NEAR(-49.5 / 0.9996, lo[0], 0.01);
    EXPECT_NEAR(49.5 / 0.9996, hi[0], 0.01);
    EXPECT_NEAR(-29.5 / 0.9996, lo[1], 0.01);
    EXPECT_NEAR(29.5 / 0.9996, hi[1], 0.01);
    EXPECT_NEAR(0, lo[2], 0.01);
    EXPECT_NEAR(0, hi[2], 0.01);
}

TEST_F(ProjectPointCloudTest, TheDocumentKeepsTheSourceAndForwardsToTheCloudAndItsProjection)
{
    Holder<IOrthoProjection> p = projection(componentId_, true);
    ASSERT_TRUE(p);
    Holder<IOrthoPointCloudDocument> document;
    ASSERT_EQ(S_OK, createOrthoPointCloudDocument(context_, p.get(), document.put()));
    EXPECT_EQ(componentId_, document->getSourceId());
    EXPECT_EQ(1, document->IsGeoreferenced());
    EXPECT_EQ(std::u16string(u"WGS 84 / UTM zone 33N"), document->GetCoordinateSystemName());
    EXPECT_EQ(std::u16string(kUtm33), document->GetCoordinateSystemDefinition());
    Holder<IReconstruction> cloud;
    ASSERT_EQ(S_OK, document->getReconstruction(cloud.put()));
    EXPECT_EQ(100u * 60u, cloud->getModelVertexCount(0));
    // The distance reaches the cloud: 50 x 30 samples at distance 2.
    ASSERT_EQ(S_OK, document->SetSamplingDistance(2.0));
    // The cloud was fetched before the distance changed and still shows the new count, so the
    // document hands out the cloud it works on and not a copy.
    EXPECT_EQ(50u * 30u, cloud->getModelVertexCount(0));

    // Only a point cloud makes a document; an orphan projection none.
    Holder<IOrthoPointCloudDocument> other;
    EXPECT_EQ(E_INVALIDARG, initPointCloudDocument(componentId_, nullptr, other.put()));
    EXPECT_EQ(E_POINTER, initPointCloudDocument(componentId_, cloud.get(), nullptr));
    GUID stranger{};
    stranger.Data1 = 0x778;
    Holder<IOrthoProjection> orphan = projection(stranger);
    EXPECT_EQ(E_FAIL, createOrthoPointCloudDocument(context_, orphan.get(), other.put()));
    // Checked after two failed creations, neither of which may leave anything in the holder.
    EXPECT_FALSE(other);
}

TEST_F(ProjectPointCloudTest, TheDocumentsPointsAreWrittenInTheChosenFormat)
{
    Holder<IOrthoProjection> p = projection(componentId_);
    ASSERT_TRUE(p);
    // The distance is set before the document is created, whose cloud takes it from the settings.
    // The count expected in the file is then 50 x 30 = 1500.
    ASSERT_EQ(S_OK, context_->userSettings()->SetDouble(kOrthoSamplingDistanceKey, 2.0));
    Holder<IOrthoPointCloudDocument> document;
    ASSERT_EQ(S_OK, createOrthoPointCloudDocument(context_, p.get(), document.put()));
    const std::string file = (dir_ / "points.ply").string();
    const std::u16string path = utf8ToUtf16(file);
    ASSERT_EQ(S_OK, exportOrthoPointCloudDocument(context_, document.get(), path.c_str(), u"ply", nullptr));
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in.good());
    std::stringstream header;
    std::string line;
    // Reads just the text header: rfind from position 0 asks whether the line begins with
    // "end_header", which also accepts a CR at its end. What follows may be binary and is left
    // unread.
    while (std::getline(in, line) && line.rfind("end_header", 0) != 0)
        header << line << "\n";
    EXPECT_NE(std::string::npos, header.str().find("element vertex 1500")) << header.str();
    EXPECT_EQ(E_INVALIDARG, exportOrthoPointCloudDocument(context_, nullptr, path.c_str(), u"ply", nullptr));
    EXPECT_EQ(E_INVALIDARG, exportOrthoPointCloudDocument(context_, document.get(), nullptr, u"ply", nullptr));
}

} // namespace
} // namespace vm
