// The volume task over ortho documents of a project: the listener's sums
// and units, the settings texts, the documents' cached values (read and
// written only for the projections' own ranges), the non-metric case and
// cancelling.
#include "applications/app/jobs/ortho/ortho_volume_task.h"

#include "applications/app/context/application_context.h"
#include "applications/app/project/component_entry.h"
#include "applications/document/component/component.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vm {
namespace {

// Handed straight to the task and not registered with the context, so codes holds only what the
// task itself sends. An empty list therefore proves that no result was announced.
class ResultRecorder final : public ComObject<ResultRecorder, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        codes.push_back(code);
        if (code == kAppEventOrthoVolumes) {
            const auto* r = static_cast<const OrthoVolumeResult*>(data);
            // The numbers are copied during the call, in the order cut, fill, flat area, surface
            // area, which the tests compare against.
            last = {r->cut, r->fill, r->area2d, r->area3d};
            unit = stringText(r->unit) ? stringText(r->unit) : u"";
        }
        return S_OK;
    }
    std::vector<std::uint32_t> codes;
    std::vector<double> last;
    std::u16string unit;
};

// The defaults give 10 x 10 pixels of 1 unit at height 0 in a depth of 2, so the surface lies
// midway in the range [-1, 1].
struct ProjectionShape {
    std::uint32_t side = 10;
    double pixel = 1;
    double depth = 2;
    float height = 0; // the depth of every pixel
    const char16_t* definition = nullptr; // georeferenced in this system when given
};

class OrthoVolumeTaskTest : public testing::TempFolderTest {
protected:
    OrthoVolumeTaskTest() : TempFolderTest("vm-ortho-volume-task") {}

    // The component entry must be in the project before any ortho is inserted, because the task is
    // given only ids and has to find the documents through the context.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ApplicationContext::Options options;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        Holder<IComponent> component;
        ASSERT_EQ(S_OK, createEmptyComponent(component.put()));
        ASSERT_EQ(S_OK, createComponentEntry(entry_.put()));
        ASSERT_EQ(S_OK, entry_->initComponentEntry(component.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry_.get(), -1));
        ASSERT_EQ(S_OK,
                  createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "cache").string()).c_str(), cache_.put()));
        ASSERT_EQ(S_OK, createPropertySet(store_.put()));
        recorder_ = Holder<ResultRecorder>::adopt(new ResultRecorder());
        recorder_->AddRef();
    }
    // Runs even when an assertion stopped SetUp halfway, hence the null tests. The documents are
    // released before the context shuts down, and the cache is closed before the base class
    // finishes with the folder its files are in.
    void TearDown() override
    {
        orthos_.clear();
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        if (cache_)
            cache_->close();
        TempFolderTest::TearDown();
    }

    // A document around a flat projection; its id in the returned set order.
    IOrthoDocument* addOrtho(const ProjectionShape& shape)
    {
        OrthoProjectionRecord record;
        OrthoProjectionHeader& h = record.header;
        h.tileWidth = h.tileHeight = shape.side;
        // Gives each projection of a test its own id: the first gets 0x9000, the second 0x9001.
        // This relies on the document being appended to orthos_ only at the end.
        h.projectionId.Data1 = 0x9000u + std::uint32_t(orthos_.size());
        h.rotation = Matrix3::identity();
        h.similarity = SimilarityTransform::identity();
        // The second axis is negated so that image rows run towards smaller y, while depth still
        // grows along +z.
        const Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
        const Vector3 centre = shape.definition ? Vector3{500000, 5070000, 0} : Vector3{0, 0, 0};
        buildOrthoFrame(centre, rows, shape.side, shape.side, shape.pixel, shape.pixel, h.frame);
        h.frame.width = h.frame.height = shape.side;
        // The range is centred on the frame, so a depth of 2 covers -1 to 1.
        h.frame.depth = shape.depth;
        h.colourLayer = h.depthLayer = 1;
        if (shape.definition) {
            h.georeferenced = 1;
            EXPECT_EQ(S_OK, setString(record.definition, shape.definition));
            EXPECT_EQ(S_OK, setString(record.name, u"test system"));
        }
        const std::uint32_t side = shape.side;
        const float height = shape.height;
        Holder<IOrthoProjection> projection;
        // The builder asks for the pixels block by block through this callback, once the record is
        // complete. The callback captures side and height by reference, which is fine only while
        // this call lasts.
        EXPECT_EQ(S_OK, buildOrthoProjectionFromBlocks(
                            record, side, side,
                            [&](std::uint32_t kind, std::uint32_t, std::uint32_t, std::uint32_t w, std::uint32_t hh,
                                void* pixels) -> HRESULT {
                                auto* words = static_cast<std::uint32_t*>(pixels);
                                for (std::uint32_t j = 0; j < hh; ++j)
                                    for (std::uint32_t i = 0; i < w; ++i) {
                                        // Both layers use 32-bit words: an opaque grey for colour,
                                        // or the bit pattern of the float height for depth.
                                        std::uint32_t word = 0xFF808080u;
                                        if (kind == kOrthoLayerDepth)
                                            std::memcpy(&word, &height, 4);
                                        // Rows are side words apart, which is the tile width set
                                        // above, even if a block is narrower than that.
                                        words[i + j * side] = word;
                                    }
                                return S_OK;
                            },
                            cache_.get(), projection.put()));
        Holder<IOrthoDocument> ortho;
        EXPECT_EQ(S_OK,
                  createOrthoDocument(context_->orthoDocumentHost(), ortho.put(), nullptr, nullptr, projection.get()));
        EXPECT_EQ(S_OK, entry_->insertOrtho(ortho.get(), -1));
        // This reference keeps the returned plain pointer valid until TearDown clears the vector.
        orthos_.push_back(ortho);
        return ortho.get();
    }

    Holder<IDocumentSet> setOf(std::initializer_list<IOrthoDocument*> docs)
    {
        Holder<IDocumentSet> set;
        EXPECT_EQ(S_OK, createDocumentSet(set.put()));
        for (IOrthoDocument* d : docs) {
            GUID id{};
            d->getId(&id);
            EXPECT_EQ(S_OK, set->add(id));
        }
        return set;
    }

    // Runs the task on the calling thread, so its results can be checked as soon as this returns.
    // Levels a and b both 0 stand for each projection's own range.
    HRESULT run(IDocumentSet* set, IPropertySet* store, IAppEventListener* listener, double a, double b)
    {
        Holder<ITask> task;
        VM_RETURN_IF_FAILED(createOrthoVolumeTask(task.put(), context_, set, store, listener, a, b));
        return task->Invoke(0, nullptr);
    }

    // The order is cut, fill, flat area, surface area, and -1 marks a document that has not been
    // measured.
    static std::vector<double> cached(IOrthoDocument* d)
    {
        double v[4] = {0, 0, 0, 0};
        EXPECT_EQ(S_OK, d->getVolumes(v));
        return {v[0], v[1], v[2], v[3]};
    }
    // The fallback text differs from all expected texts, so a key that was not written shows up in
    // the comparison.
    std::u16string text(const char16_t* key) { return store_->GetString(key, u"?"); }

    Holder<IApplicationContext> holder_;
    // Borrowed from holder_, which owns the context.
    ApplicationContext* context_ = nullptr;
    Holder<ComponentEntry> entry_;
    Holder<IFileDiskCache> cache_;
    Holder<IPropertySet> store_;
    Holder<ResultRecorder> recorder_;
    std::vector<Holder<IOrthoDocument>> orthos_;
};

TEST_F(OrthoVolumeTaskTest, OwnRangeIsMeasuredOnceAndCached)
{
    IOrthoDocument* flat = addOrtho({});
    Holder<IDocumentSet> set = setOf({flat});
    ASSERT_EQ(S_OK, run(set.get(), store_.get(), recorder_.get(), 0, 0));
    // Each of the 100 pixels has a column of 1 below the surface and 1 above it, so cut and fill
    // are both 100. The areas span the pixel centres, 9 x 9 = 81, and a flat surface has the same
    // area either way.
    EXPECT_EQ((std::vector<double>{100, 100, 81, 81}), recorder_->last);
    EXPECT_EQ(u"u", recorder_->unit);
    EXPECT_EQ((std::vector<double>{100, 100, 81, 81}), cached(flat));
    // Storing measured values in a document counts as a change to the project.
    EXPECT_TRUE(context_->isProjectModified());
    EXPECT_EQ(u"100.00 u\u00B3", text(kOrthoCutVolumeKey));
    EXPECT_EQ(u"100.00 u\u00B3", text(kOrthoFillVolumeKey));
    EXPECT_EQ(u"81.00 u\u00B2", text(kOrthoArea2DKey));
    EXPECT_EQ(u"81.00 u\u00B2", text(kOrthoArea3DKey));

    // A second display takes the cache; -1 forces a new measurement.
    ASSERT_EQ(S_OK, flat->setVolumes(1, 2, 3, 4));
    // The store may be null as long as there is a listener. The made-up values 1 to 4 show that
    // nothing was measured again.
    ASSERT_EQ(S_OK, run(set.get(), nullptr, recorder_.get(), 0, 0));
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), recorder_->last);
    // Unsetting the first value alone is enough: all four are measured anew and the remaining 2, 3
    // and 4 are not used.
    ASSERT_EQ(S_OK, flat->setVolumes(kUnsetOrthoVolume, 2, 3, 4));
    ASSERT_EQ(S_OK, run(set.get(), nullptr, recorder_.get(), 0, 0));
    EXPECT_EQ((std::vector<double>{100, 100, 81, 81}), recorder_->last);
}

TEST_F(OrthoVolumeTaskTest, OtherLevelsNeitherReadNorWriteTheCache)
{
    IOrthoDocument* measured = addOrtho({});
    IOrthoDocument* unmeasured = addOrtho({});
    ASSERT_EQ(S_OK, measured->setVolumes(1, 2, 3, 4));
    struct Case {
        IOrthoDocument* doc;
        std::vector<double> before;
    };
    // One document with cached values and one without, because reading the cache and writing it
    // are separate mistakes to catch.
    for (const Case& c : {Case{measured, {1, 2, 3, 4}}, Case{unmeasured, {-1, -1, -1, -1}}}) {
        Holder<IDocumentSet> set = setOf({c.doc});
        // With levels -0.5 and 2 around height 0, cut is 100 x 0.5 = 50 and fill is 100 x 2 = 200.
        // The areas do not depend on the levels.
        ASSERT_EQ(S_OK, run(set.get(), nullptr, recorder_.get(), -0.5, 2));
        EXPECT_EQ((std::vector<double>{50, 200, 81, 81}), recorder_->last);
        EXPECT_EQ(c.before, cached(c.doc));
    }
}

TEST_F(OrthoVolumeTaskTest, SeveralProjectionsSumInTheFirstUnit)
{
    // 10 x 10 pixels of 1 unit at height 0, range [-1, 1]: 100 unit³ each.
    IOrthoDocument* feet = addOrtho({10, 1, 2, 0, u"+proj=utm +zone=33 +datum=WGS84 +units=us-ft +no_defs"});
    IOrthoDocument* metres = addOrtho({10, 1, 2, 0, u"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"});
    // The order matters: the first document's unit, the US survey foot, becomes the unit of the
    // sums.
    Holder<IDocumentSet> set = setOf({feet, metres});
    ASSERT_EQ(S_OK, run(set.get(), store_.get(), recorder_.get(), 0, 0));
    // The length of a US survey foot in metres, about 0.3048.
    const double foot = 1200.0 / 3937.0;
    ASSERT_EQ(4u, recorder_->last.size());
    // The metre volume is converted with the cube of the foot, 100 / 0.02832 = 3531, for a sum of
    // about 3631. Areas use the square, which gives about 953.
    EXPECT_NEAR(100 + 100 / (foot * foot * foot), recorder_->last[0], 1e-6);
    EXPECT_NEAR(81 + 81 / (foot * foot), recorder_->last[2], 1e-6);
    EXPECT_EQ(u"us-ft", recorder_->unit);
    const std::u16string cut = text(kOrthoCutVolumeKey);
    // Only the ending is compared, so the test does not depend on how the number is rounded. The
    // mark for a sum appears because more than one projection was measured.
    EXPECT_NE(std::u16string::npos, cut.find(u" us-ft\u00B3 (sum)")) << utf16ToUtf8(cut);
    EXPECT_NE(std::u16string::npos, text(kOrthoArea3DKey).find(u"\u00B2 (sum)"));
}

TEST_F(OrthoVolumeTaskTest, GeographicSystemGivesTheNonMetricTexts)
{
    IOrthoDocument* metres = addOrtho({});
    IOrthoDocument* degrees = addOrtho({10, 0.0001, 2, 0, u"+proj=longlat +datum=WGS84 +no_defs"});
    Holder<IDocumentSet> set = setOf({metres, degrees});
    ASSERT_EQ(S_OK, run(set.get(), store_.get(), recorder_.get(), 0, 0));
    // One geographic document voids the whole result: the metric document's 100 is not reported as
    // a partial sum, and the run still succeeds.
    EXPECT_EQ((std::vector<double>{0, 0, 0, 0}), recorder_->last);
    for (const char16_t* key : {kOrthoCutVolumeKey, kOrthoFillVolumeKey, kOrthoArea2DKey, kOrthoArea3DKey})
        EXPECT_EQ(u"Non-metric coordinate system!", text(key));
}

TEST_F(OrthoVolumeTaskTest, CancelledAndRefusedRuns)
{
    IOrthoDocument* flat = addOrtho({});
    Holder<IDocumentSet> set = setOf({flat});
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createPanelOrthoVolumeTask(task.put(), context_, set.get(), store_.get()));
    Holder<IOrthoVolumeCancel> cancel;
    // Cancelling goes through a second interface of the task object itself.
    ASSERT_EQ(S_OK, task.queryTo(cancel));
    // The request comes before the run and must still be there when Invoke starts.
    cancel->cancelOrthoVolumes();
    EXPECT_EQ(E_ABORT, task->Invoke(0, nullptr));
    EXPECT_FALSE(store_->Contains(kOrthoCutVolumeKey));
    // The document stays unmeasured, so a later run will not take a cancelled result for a cached
    // one.
    EXPECT_EQ(-1.0, cached(flat)[0]);

    EXPECT_EQ(E_INVALIDARG, createOrthoVolumeTask(task.put(), context_, nullptr, store_.get(), nullptr, 0, 0));
    // Without a store and without a listener the results would have nowhere to go, so creation is
    // refused.
    EXPECT_EQ(E_INVALIDARG, createOrthoVolumeTask(task.put(), context_, set.get(), nullptr, nullptr, 0, 0));

    // An id that names no projection ends the run with the look-up's code.
    Holder<IDocumentSet> unknown;
    ASSERT_EQ(S_OK, createDocumentSet(unknown.put()));
    GUID nobody{};
    nobody.Data1 = 0xDEAD;
    ASSERT_EQ(S_OK, unknown->add(nobody));
    EXPECT_TRUE(FAILED(run(unknown.get(), nullptr, recorder_.get(), 0, 0)));
    // The cancelled task was not given this recorder, so the check concerns the unknown id: its
    // run failed without announcing a result.
    EXPECT_TRUE(recorder_->codes.empty());
}

} // namespace
} // namespace vm
