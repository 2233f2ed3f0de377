/*
 * Saves ortho documents into a project folder and loads them back, checking the XML element, the
 * data files beside it and the values that return. The fixture registers the entity factory under
 * the element name, builds documents over the 4 x 4 test projection and keeps the disk cache in a
 * host that they are created with. A round trip runs from document() through save(), which gives
 * the element text, to load(), which takes that text and finds the files in the folder "P".
 * Several tests open a new cache folder between the two steps, so that what comes back has to come
 * from the project's files. The rest covers failed saves, orientation codes, damaged elements and
 * documents made without one or both setting records.
 */
#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/entities/tests/project_folder_test.h"
#include "applications/core/geometry/box_tables.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/core/streams/tests/test_streams.h"
#include "applications/core/xml/xml_pull_reader.h"
#include "applications/core/xml/xml_text_writer.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/testing/test_ortho_projection.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vm {
namespace {

namespace fs = std::filesystem;
using testing::RecordingStream;

// Both sidecar file names and the element's id come from this value, so it, kIdDigits and the
// braced texts in the tests must change together.
constexpr GUID kProjectionId = makeGuid("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
constexpr GUID kComponentId = makeGuid("11111111-2222-3333-4444-555555555555");
// The digits of kProjectionId without dashes, as they stand in file names: "ortho", these 32
// digits, then a number and ".dat".
const char kIdDigits[] = "0A1B2C3D4E5F60718293A4B5C6D7E8F9";

// The host owns the current cache, and a test may swap it between a save and a load. The counter
// lets a test see that loading a document reports one more projection.
class TestOrthoHost final : public OrthoDocumentHost {
public:
    IFileDiskCache* diskCache() override { return cache.get(); }
    void countOrthoProjection() override { ++counted; }
    Holder<IFileDiskCache> cache;
    int counted = 0;
};

// A region whose record cannot be written.
class BrokenRegion final : public ComObject<BrokenRegion, IReconstructionRegion> {
public:
    HRESULT init(IReconstructionRegion* inner)
    {
        inner_.retain(inner);
        return S_OK;
    }
    // Reads go through to the wrapped region, so a document can use this one normally and meets
    // the failure only when it writes the record.
    const RegionHeader* getHeader() override { return inner_->getHeader(); }
    const RegionBlock* getRegionBlock() override { return inner_->getRegionBlock(); }
    const double* getCentre() override { return inner_->getCentre(); }
    const SimilarityTransform* getSimilarity() override { return inner_->getSimilarity(); }
    // The failed-save test expects this same code back from the whole save, which shows that the
    // region's error is passed on and not replaced by a general one.
    HRESULT save(IStream*) override { return E_ABORT; }
    HRESULT getCoordinateSystem(ICoordinateSystem** out) override { return inner_->getCoordinateSystem(out); }

private:
    Holder<IReconstructionRegion> inner_;
};

// Each test gets its own folder from the base class. The helpers use EXPECT inside, so a failed
// step is recorded but the helper still returns, possibly with an empty holder.
class OrthoDocumentTest : public vm::testing::ProjectFolderTest {
protected:
    OrthoDocumentTest() : ProjectFolderTest("vm-ortho") {}

    void SetUp() override
    {
        ProjectFolderTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // lines below would go on with a folder or registry that may not be there.
        if (HasFatalFailure())
            return;
        openCache("cache");
        Holder<IEntityFactory> factory;
        ASSERT_EQ(S_OK, createOrthoEntityFactory(&host_, factory.put()));
        ASSERT_EQ(S_OK, registry_->RegisterFactory(kOrthoDocumentTypeId, factory.get()));
        // The same name is passed to WriteEntity in save(), so the element that is written can be
        // matched to this factory when it is read.
        ASSERT_EQ(S_OK, registry_->RegisterName(kOrthoDocumentTypeId, "orthoprojection"));
    }

    void openCache(const char* folder)
    {
        // The old cache is let go before the next one is made. A folder name not used before in
        // the test gives a cache without the earlier entries, while the files in "P" stay.
        host_.cache.reset();
        ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / folder).string()).c_str(),
                                        host_.cache.put()));
    }

    // The three sizes differ, so each number in a document's extents tells which region axis it
    // came from: {5, 2, 3} means the third axis, then the first, then the second.
    static Holder<IReconstructionRegion> region235()
    {
        RegionBlock block{};
        EXPECT_EQ(S_OK, setString(block.globalCoordinateSystem, u"NONE"));
        EXPECT_EQ(S_OK, setString(block.globalCoordinateSystemName, u"NONE"));
        block.widthHeightDepth[0] = 2;
        block.widthHeightDepth[1] = 3;
        block.widthHeightDepth[2] = 5;
        const double centre[3] = {0, 0, 0};
        Holder<IReconstructionRegion> region;
        EXPECT_EQ(S_OK, createRegionRecord(region.put(), block, centre, SimilarityTransform::identity()));
        return region;
    }

    // A projection with the first `layers` of its colour and depth layers,
    // their entries in the host's cache.
    Holder<IOrthoProjection> projection(int layers)
    {
        Holder<IOrthoProjection> made;
        EXPECT_EQ(S_OK, vm::testing::makeTestOrthoProjection(kProjectionId, kComponentId, layers, host_.cache.get(),
                                                             made.put()));
        return made;
    }

    // The bytes of the projection's layer entry in the host's cache.
    std::string entryBytes(IOrthoProjection* projection, std::uint32_t code)
    {
        Holder<IStream> entry;
        Holder<IUnknown> key;
        // The projection itself serves as the cache key, through its id interface.
        EXPECT_EQ(S_OK, projection->QueryInterface(iidOf<IGuidValue>(), reinterpret_cast<void**>(key.put())));
        EXPECT_EQ(S_OK, host_.cache->openEntryStream(code, key.get(), 0, entry.put()));
        std::string bytes;
        char chunk[4096];
        std::uint32_t got = 0;
        // Reading stops at the first failure or empty read. The check of entry covers a failed
        // open, which then gives an empty string after the recorded failure.
        while (entry && SUCCEEDED(entry->Read(chunk, sizeof chunk, &got)) && got > 0)
            bytes.append(chunk, got);
        return bytes;
    }

    Holder<IOrthoDocument> document(int layers, IReconstructionRegion* region = nullptr)
    {
        // The local variable hides the method of the same name from its own declaration on, hence
        // the explicit this.
        Holder<IOrthoProjection> projection = this->projection(layers);
        Holder<IOrthoParameters> settings;
        EXPECT_EQ(S_OK, createDefaultOrthoParameters(settings.put()));
        // Export sizes that differ from the defaults. With the region's first size of 2 they give
        // the scaled extent checked after reopening: 2 / 0.05 = 40.
        settings->getRecord()->width = 0.05;
        settings->getRecord()->height = 0.05;
        Holder<IOrthoDocument> d;
        // Without a region argument the 2, 3, 5 region is used. That temporary holder lives until
        // the call has returned, so the document must have taken its own reference by then.
        EXPECT_EQ(S_OK, createOrthoDocument(&host_, d.put(), settings.get(), region ? region : region235().get(),
                                            projection.get()));
        return d;
    }

    // Writes the document as one element into memory, while its data files go to the folder "P"
    // under base_.
    HRESULT save(IOrthoDocument* d, std::string& element)
    {
        Holder<IProjectSaveContext> context;
        VM_RETURN_IF_FAILED(createProjectSaveContext(context.put(), base_.c_str(), u"P", 0, nullptr));
        RecordingStream xml;
        XmlTextWriter writer;
        VM_RETURN_IF_FAILED(writer.setXmlWriterStream(&xml));
        Holder<IEntity> entity;
        VM_RETURN_IF_FAILED(d->QueryInterface(iidOf<IEntity>(), reinterpret_cast<void**>(entity.put())));
        // The result is kept until the bytes are copied, so after a failed write element holds
        // whatever was written up to that point. Failures before this line leave it unchanged.
        const HRESULT hr = context->WriteEntity("orthoprojection", entity.get(), &writer);
        element.assign(xml.bytes.begin(), xml.bytes.end());
        return hr;
    }

    HRESULT load(const std::string& element, Holder<IOrthoDocument>& out, StringHolder* name = nullptr)
    {
        return loadElement(element, out, name);
    }

    fs::path data(const std::string& name) const { return dir_ / "P" / name; }
    fs::path settingsFile() const { return data(std::string("ortho") + kIdDigits + "12307.dat"); }
    static std::string replaced(std::string text, const std::string& from, const std::string& to)
    {
        // Only the first occurrence is replaced. A missing text fails the test, since the case
        // would otherwise run on an unchanged element.
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
        return text;
    }

    // Documents are created with its address. As a member it outlives the holders that are local
    // to a test body.
    TestOrthoHost host_;
};

TEST_F(OrthoDocumentTest, TheElementAndTheFilesOfASave)
{
    // The number texts are compared character by character: one digit, sixteen decimals and an
    // exponent, enough for a double to be read back exactly. Thus 12.5 is written as
    // 1.2500000000000000e+01, and volumes that were never set as -1.
    struct Case {
        int layers;
        bool volumes;
        const char* numbers;
    };
    const Case cases[] = {
        {0, false,
         "cutVolume=\"-1.0000000000000000e+00\" fillVolume=\"-1.0000000000000000e+00\" "
         "area2d=\"-1.0000000000000000e+00\" area3d=\"-1.0000000000000000e+00\""},
        {2, true,
         "cutVolume=\"1.2500000000000000e+01\" fillVolume=\"-3.2500000000000000e+00\" "
         "area2d=\"1.0000000000000000e+02\" area3d=\"1.3075000000000000e+02\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layers);
        // Each case starts with an empty folder, because the files are counted at the end and a
        // layer file left by another case would be counted too.
        fs::remove_all(dir_ / "P");
        fs::create_directories(dir_ / "P");
        Holder<IOrthoDocument> d = document(c.layers);
        Holder<IOrthoProjection> held;
        ASSERT_EQ(S_OK, d->getOrthoProjection(held.put()));
        // Taken before the save, so that the layer's file can be compared with what the cache held
        // and not with something the save may have changed.
        const std::string depthEntry = c.layers == 2 ? entryBytes(held.get(), kOrthoSecondLayerItem) : "";
        // The name holds the characters XML must escape, and a letter outside ASCII that has to
        // come out as the two UTF-8 bytes C3 A9.
        ASSERT_EQ(S_OK, d->setName(u"R&D <o> \"x\" \u00e9"));
        if (c.volumes) {
            ASSERT_EQ(S_OK, d->setVolumes(12.5, -3.25, 100, 130.75));
        }
        std::string element;
        ASSERT_EQ(S_OK, save(d.get(), element));
        // The file name is stored relative to the project with a backslash, although the file
        // itself is found under dir_ / "P" on this platform.
        EXPECT_EQ(element, std::string("<orthoprojection name=\"R&amp;D &lt;o&gt; &quot;x&quot; \xc3\xa9\" "
                                       "fileName=\"P\\orthoprojection0.dat\" "
                                       "id=\"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}\" ") +
                               c.numbers + " />\r\n");
        EXPECT_TRUE(fs::exists(data("orthoprojection0.dat")));
        const std::string settings = read(settingsFile());
        // One file carries both records, the export settings before the region.
        EXPECT_LT(settings.find("<OrthoProjection"), settings.find("<ReconstructionRegion"));
        EXPECT_EQ(fs::exists(data(std::string("ortho") + kIdDigits + "12304.dat")), c.layers >= 1);
        EXPECT_EQ(fs::exists(data(std::string("ortho") + kIdDigits + "12305.dat")), c.layers >= 2);
        if (c.layers == 2) {
            EXPECT_FALSE(depthEntry.empty());
            EXPECT_EQ(read(data(std::string("ortho") + kIdDigits + "12305.dat")), depthEntry);
        }
        // The main file and the settings file, plus one file per layer: 2 without layers, 4 with
        // both. A leftover temporary file would break the count.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "P"), fs::directory_iterator()), 2 + c.layers);
    }
}

TEST_F(OrthoDocumentTest, ReopeningGivesNameVolumesExtentsAndTheBoundLayers)
{
    Holder<IOrthoDocument> d = document(2);
    ASSERT_EQ(S_OK, d->setName(u"First"));
    ASSERT_EQ(S_OK, d->setVolumes(12.5, -3.25, 100, 130.75));
    std::string element;
    ASSERT_EQ(S_OK, save(d.get(), element));

    // The new cache has none of the layer entries, so the loaded projection has to get them from
    // the files written by the save.
    openCache("cache2");
    // Compared as a difference, so the test does not depend on whether making the first document
    // was counted.
    const int countedBefore = host_.counted;
    Holder<IOrthoDocument> back;
    StringHolder name;
    ASSERT_EQ(S_OK, load(element, back, &name));
    EXPECT_EQ(host_.counted, countedBefore + 1);
    EXPECT_TRUE(stringEquals(name, u"First"));
    EXPECT_EQ(std::u16string(back->getName()), u"First");
    double volumes[4];
    ASSERT_EQ(S_OK, back->getVolumes(volumes));
    EXPECT_EQ(volumes[0], 12.5);
    EXPECT_EQ(volumes[1], -3.25);
    EXPECT_EQ(volumes[2], 100.0);
    EXPECT_EQ(volumes[3], 130.75);
    double extents[3];
    ASSERT_EQ(S_OK, back->getRegionExtents(extents));
    EXPECT_EQ(extents[0], 2.0);
    EXPECT_EQ(extents[1], 3.0);
    EXPECT_EQ(extents[2], 5.0);
    double scaled[2];
    ASSERT_EQ(S_OK, back->getScaledExtents(scaled));
    // The first extent over the export width, 2 / 0.05. As 0.05 has no exact binary form, the
    // comparison allows for rounding.
    EXPECT_DOUBLE_EQ(scaled[0], 40.0);
    GUID id{};
    EXPECT_EQ(*back->getId(&id), kProjectionId);
    EXPECT_EQ(*back->getComponentId(&id), kComponentId);

    // The layers are bound to the saved files, not copied.
    Holder<IOrthoProjection> projection;
    ASSERT_EQ(S_OK, back->getOrthoProjection(projection.put()));
    Holder<IUnknown> key;
    ASSERT_EQ(S_OK, projection.queryTo(key));
    char16_t file[1024];
    // Asks the new cache which file stands behind the layer entry. The name must end in that of
    // the project's own file.
    ASSERT_EQ(S_OK, host_.cache->getFileName(kOrthoSecondLayerItem, key.get(), 0, false, 1024, file));
    const std::string linked = utf16ToUtf8(file);
    const std::string expected = std::string("ortho") + kIdDigits + "12305.dat";
    // Guards the subtraction below, which would wrap round for a shorter name.
    ASSERT_GE(linked.size(), expected.size());
    EXPECT_EQ(linked.substr(linked.size() - expected.size()), expected);
}

TEST_F(OrthoDocumentTest, TheSettingsFileIsRewrittenOnlyWhenTheSettingsChanged)
{
    Holder<IOrthoDocument> d = document(0);
    ASSERT_EQ(S_OK, d->setName(u"A"));
    std::string element;
    ASSERT_EQ(S_OK, save(d.get(), element));
    Holder<IOrthoDocument> back;
    ASSERT_EQ(S_OK, load(element, back));

    struct stat before {};
    // The inode shows a file replaced by a new one, and the modification time shows one rewritten
    // in place. Both must stay the same for the file to count as untouched.
    ASSERT_EQ(0, ::stat(settingsFile().c_str(), &before));
    ASSERT_EQ(S_OK, save(back.get(), element));
    struct stat after {};
    ASSERT_EQ(0, ::stat(settingsFile().c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);

    // A new name and orientation are saved and come back.
    ASSERT_EQ(S_OK, back->setName(u"B"));
    // The document hands out its own settings object, so an edit of the record is seen by the next
    // save without being set back.
    Holder<IOrthoParameters> settings;
    ASSERT_EQ(S_OK, back->getExportSettings(settings.put()));
    settings->getRecord()->boxSideConerIndex = 1;
    ASSERT_EQ(S_OK, save(back.get(), element));
    Holder<IOrthoDocument> again;
    ASSERT_EQ(S_OK, load(element, again));
    EXPECT_EQ(std::u16string(again->getName()), u"B");
    double extents[3];
    ASSERT_EQ(S_OK, again->getRegionExtents(extents));
    // Code 1 turns the region's 2, 3, 5 into 5, 2, 3, which shows that both the region and the new
    // orientation were read from the file.
    EXPECT_EQ(extents[0], 5.0);
    EXPECT_EQ(extents[1], 2.0);
    EXPECT_EQ(extents[2], 3.0);
    Holder<IOrthoParameters> againSettings;
    ASSERT_EQ(S_OK, again->getExportSettings(againSettings.put()));
    EXPECT_EQ(againSettings->getRecord()->boxSideConerIndex, 1u);
}

TEST_F(OrthoDocumentTest, AFailedSaveLeavesThePreviousFilesAsTheyWere)
{
    Holder<IOrthoDocument> d = document(0);
    std::string element;
    ASSERT_EQ(S_OK, save(d.get(), element));
    const std::string settings = read(settingsFile());
    const std::string main = read(data("orthoprojection0.dat"));

    // Changed settings whose region cannot be written.
    Holder<IReconstructionRegion> broken;
    // The extra parentheses keep the macro from splitting its argument at the comma between the
    // template arguments.
    ASSERT_EQ(S_OK, (createObject<IReconstructionRegion, BrokenRegion>(broken.put(), region235().get())));
    // It has the same projection id as the first document, so its settings would go to the very
    // file that must survive.
    Holder<IOrthoDocument> other = document(0, broken.get());
    ASSERT_EQ(S_OK, other->setName(u"changed"));
    Holder<IXmlPersistentEntity> xml;
    ASSERT_EQ(S_OK, other.queryTo(xml));
    // Points the second document at the first one's main file, so that this file is at stake in
    // the failed save as well.
    ASSERT_EQ(S_OK, xml->SetFileName(utf8ToUtf16(data("orthoprojection0.dat").string()).c_str()));
    EXPECT_EQ(E_ABORT, save(other.get(), element));
    EXPECT_EQ(read(settingsFile()), settings);
    EXPECT_EQ(read(data("orthoprojection0.dat")), main);
    // symlink_status looks at the name itself, so even a link to nothing left under the ".new"
    // name would be found.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(settingsFile().string() + ".new"))));
}

TEST_F(OrthoDocumentTest, OrientationsPickTheRegionAxes)
{
    Holder<IOrthoDocument> d = document(0);
    Holder<IOrthoParameters> settings;
    ASSERT_EQ(S_OK, d->getExportSettings(settings.put()));
    BoxTables tables{};
    initBoxTables(tables);
    // The sizes of region235(), indexed by region axis.
    const double scales[3] = {2, 3, 5};
    // For each code the table holds three direction codes, and axisOfCode turns each into an axis.
    // For code 1 the axes are 2, 0, 1, so the extents are 5, 2, 3.
    for (std::uint32_t code = 0; code < 24; ++code) {
        settings->getRecord()->boxSideConerIndex = code;
        double extents[3];
        ASSERT_EQ(S_OK, d->getRegionExtents(extents));
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(extents[k], scales[tables.axisOfCode[tables.orientations[code][k]]]);
    }
    // The loop above takes its expected values from the table. These two are written out, so a
    // change in the table itself is noticed too.
    const struct {
        std::uint32_t code;
        double expected[3];
    } named[] = {{21, {2, 3, 5}}, {1, {5, 2, 3}}};
    for (const auto& c : named) {
        settings->getRecord()->boxSideConerIndex = c.code;
        double extents[3];
        ASSERT_EQ(S_OK, d->getRegionExtents(extents));
        EXPECT_EQ(extents[0], c.expected[0]);
        EXPECT_EQ(extents[1], c.expected[1]);
        EXPECT_EQ(extents[2], c.expected[2]);
    }
    // A code from a file beyond the table is refused, not looked up.
    for (std::uint32_t code : {24u, 0xFFFFFFFFu}) {
        settings->getRecord()->boxSideConerIndex = code;
        // The sevens show whether a refused call wrote to the output.
        double extents[3] = {7, 7, 7};
        EXPECT_EQ(E_INVALIDARG, d->getRegionExtents(extents));
        EXPECT_EQ(extents[0], 7.0);
    }
    Holder<IOrthoDocument> empty;
    Holder<IOrthoProjection> projection;
    ASSERT_EQ(S_OK, d->getOrthoProjection(projection.put()));
    // Both setting records may be null when a document is made. Name and extents are then
    // unavailable until something supplies the records, whereas a null projection is refused at
    // once.
    ASSERT_EQ(S_OK, createOrthoDocument(&host_, empty.put(), nullptr, nullptr, projection.get()));
    double extents[3];
    EXPECT_EQ(E_UNEXPECTED, empty->getRegionExtents(extents));
    EXPECT_EQ(empty->getName(), nullptr);
    EXPECT_EQ(E_INVALIDARG, createOrthoDocument(&host_, empty.put(), nullptr, nullptr, nullptr));
}

TEST_F(OrthoDocumentTest, StoredIdsVolumesAndMissingSettings)
{
    Holder<IOrthoDocument> d = document(1);
    ASSERT_EQ(S_OK, d->setName(u"Stored"));
    ASSERT_EQ(S_OK, d->setVolumes(1, 2, 3, 4));
    std::string element;
    ASSERT_EQ(S_OK, save(d.get(), element));
    const std::string braced = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";

    struct Case {
        std::string element;
        HRESULT expected;
    };
    // The id is accepted with both braces or with none. An opening brace alone or a missing digit
    // makes it unreadable (E_FAIL), while a well-formed id that differs from the projection's in
    // its last digit gives E_UNEXPECTED. A missing name also fails the load.
    const Case cases[] = {
        {replaced(element, braced, braced.substr(1, 36)), S_OK},
        {replaced(element, braced, braced.substr(0, 37)), E_FAIL},
        {replaced(element, braced, braced.substr(1, 35)), E_FAIL},
        {replaced(element, braced, "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F8}"), E_UNEXPECTED},
        {replaced(element, "name=\"Stored\" ", ""), E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        Holder<IOrthoDocument> back;
        EXPECT_EQ(c.expected, load(c.element, back));
    }

    // Volumes: absent gives -1, unreadable gives 0.
    std::string noVolumes = element.substr(0, element.find(" cutVolume")) + " area3d=\"x\" />\r\n";
    Holder<IOrthoDocument> back;
    ASSERT_EQ(S_OK, load(noVolumes, back));
    double volumes[4];
    ASSERT_EQ(S_OK, back->getVolumes(volumes));
    EXPECT_EQ(volumes[0], -1.0);
    EXPECT_EQ(volumes[2], -1.0);
    EXPECT_EQ(volumes[3], 0.0);

    // Without its settings file the document takes the defaults, then the
    // stored name.
    fs::remove(settingsFile());
    // Another empty cache, so the load starts without entries from the earlier ones.
    openCache("cache3");
    Holder<IOrthoDocument> defaults;
    ASSERT_EQ(S_OK, load(element, defaults));
    EXPECT_EQ(std::u16string(defaults->getName()), u"Stored");
    Holder<IOrthoParameters> settings;
    ASSERT_EQ(S_OK, defaults->getExportSettings(settings.put()));
    // The default export size is the projection's size in pixels, 4 by 4, and not the 0.05 that
    // was saved in the removed file.
    EXPECT_EQ(settings->getRecord()->width, double(vm::testing::kTestOrthoSize));
    EXPECT_EQ(settings->getRecord()->height, double(vm::testing::kTestOrthoSize));
    EXPECT_EQ(settings->getRecord()->boxSideConerIndex, 21u);
    EXPECT_TRUE(stringEquals(settings->getRecord()->colorType, u"texturing"));
    double extents[3];
    ASSERT_EQ(S_OK, defaults->getRegionExtents(extents));
    // The default region encloses the projection's volume: 4 pixels of
    // 0.25 across and down, depth 1.
    for (double e : extents)
        EXPECT_EQ(e, 1.0);

    // A settings file of another kind fails the load.
    put(settingsFile(), "<OrthoProjection><Header magic=\"1\" version=\"1\"/></OrthoProjection>");
    openCache("cache4");
    // A missing settings file was replaced by defaults above, but one that is present and does not
    // fit ends the load with an error.
    EXPECT_EQ(E_INVALIDARG, load(element, defaults));
}

// A document made without one of its two setting records saves the
// other as given: export settings without a region keep their name and
// orientation, a region without export settings keeps its extents.
TEST_F(OrthoDocumentTest, AMissingSettingsRecordDoesNotReplaceTheOther)
{
    Holder<IOrthoProjection> projection = this->projection(0);
    Holder<IOrthoParameters> settings;
    ASSERT_EQ(S_OK, createDefaultOrthoParameters(settings.put()));
    settings->getRecord()->boxSideConerIndex = 1;
    // Without a region the default one encloses the projection, 1 in each direction, so code 1
    // cannot change its extents. Without export settings the default code 21 leaves 2, 3, 5 in
    // order, and the name becomes "undefined".
    struct Case {
        bool withSettings;
        const char16_t* name;
        double extents[3];
    } cases[] = {{true, u"Kept", {1, 1, 1}}, {false, u"undefined", {2, 3, 5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withSettings);
        Holder<IOrthoDocument> d;
        ASSERT_EQ(S_OK, createOrthoDocument(&host_, d.put(), c.withSettings ? settings.get() : nullptr,
                                            c.withSettings ? nullptr : region235().get(), projection.get()));
        if (c.withSettings) {
            ASSERT_EQ(S_OK, d->setName(u"Kept"));
        }
        std::string element;
        ASSERT_EQ(S_OK, save(d.get(), element));
        EXPECT_NE(std::string::npos, element.find(c.withSettings ? "name=\"Kept\"" : "name=\"undefined\"")) << element;
        // These reads go to the saved document and not to a reloaded one, so the save must have
        // filled in the missing record on the document itself.
        EXPECT_EQ(std::u16string(c.name), d->getName());
        double extents[3];
        ASSERT_EQ(S_OK, d->getRegionExtents(extents));
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(c.extents[k], extents[k]);
        Holder<IOrthoParameters> used;
        ASSERT_EQ(S_OK, d->getExportSettings(used.put()));
        EXPECT_EQ(c.withSettings ? 1u : 21u, used->getRecord()->boxSideConerIndex);
        // Both cases share one projection and so one settings file name. Removing the file keeps
        // the second save from meeting the first one's settings.
        fs::remove(settingsFile());
    }
}

} // namespace
} // namespace vm
