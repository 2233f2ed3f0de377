/*
 * Saves model documents into a project folder on disk, loads them again from the XML element the
 * save produced, and compares element text, file bytes and values. The fixture's document() builds
 * a container with its cache entries, save() writes it through a project save context, and load()
 * turns an element back into a document. Between the two, tests damage, replace or add files to
 * see what a load accepts. Documents reach the disk cache through the shared host_, so a test
 * calls openCache again before loading when the files must come from the project and not from the
 * earlier cache.
 */
#include "applications/core/entities/data_paths.h"
#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/entities/tests/project_folder_test.h"
#include "applications/core/streams/tests/test_streams.h"
#include "applications/document/model/model_document.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/document/model/tests/model_test_support.h"
#include "platform/file_io.h"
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
using testing::TestModelHost;
using testing::testContent;
using testing::TestContainer;
using testing::kModelItemCodes;
using testing::kTextureItemCode;

// Gives the GUID as 32 upper-case hex digits without braces or hyphens, the form used inside the
// item and texture file names. 5C2E9A41-0B7D-4E63-91F8-D4A07B3E6C15 becomes
// 5C2E9A410B7D4E6391F8D4A07B3E6C15.
std::string guidDigits(const GUID& g)
{
    // 8 + 4 + 4 + 16 digits and the terminator take 33 of the 40 characters.
    char text[40];
    std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The folder, the registry and the base path come from the base class; this class adds the host
// with its cache and the model factory.
class ModelFilesTest : public vm::testing::ProjectFolderTest {
protected:
    ModelFilesTest() : ProjectFolderTest("vm-model") {}

    void SetUp() override
    {
        ProjectFolderTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be checked here before registry_ is used.
        if (HasFatalFailure())
            return;
        openCache("cache");
        Holder<IEntityFactory> factory;
        // The factory is given the host and not the cache, so documents loaded after a later
        // openCache work with the new cache.
        ASSERT_EQ(S_OK, createModelEntityFactory(&host_, factory.put()));
        ASSERT_EQ(S_OK, registry_->RegisterFactory(kModelDocumentTypeId, factory.get()));
        // Ties the element name to the type id, which is how a <model> element finds the factory
        // registered above.
        ASSERT_EQ(S_OK, registry_->RegisterName(kModelDocumentTypeId, "model"));
    }

    // A cache of its own per folder, as a new session of the program has.
    void openCache(const char* folder)
    {
        // Drops the fixture's reference to the old cache first, so that put() starts from an empty
        // holder.
        host_.cache.reset();
        ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / folder).string()).c_str(),
                                        host_.cache.put()));
    }

    // Returns a document over a fresh container whose item and texture files are already in the
    // current cache. The checks are EXPECT because gtest's fatal assertions work only in functions
    // returning void.
    Holder<IModelDocument> document(const TestContainer& content)
    {
        Holder<IReconstruction> reconstruction;
        EXPECT_EQ(S_OK, testing::createTestReconstruction(content, host_.cache.get(), reconstruction.put()));
        EXPECT_EQ(S_OK, testing::fillCache(host_.cache.get(), reconstruction.get()));
        Holder<IModelDocument> d;
        EXPECT_EQ(S_OK, createModelDocument(&host_, d.put(), reconstruction.get()));
        return d;
    }

    // The values of the outside check.
    static void setValues(IModelDocument* d)
    {
        // The name holds the characters XML must escape (&, <, > and the quote) and one beyond
        // ASCII, which is written as two UTF-8 bytes.
        ASSERT_EQ(S_OK, d->setName(u"R&D <m> \"x\" \u00e9"));
        ASSERT_EQ(S_OK, d->setUnwrappedArea(12.75));
        ASSERT_EQ(S_OK, d->setUnwrapLargeTriangleRemovalThr(0.25f));
        ASSERT_EQ(S_OK, d->setMinimalTexelSize(0.001));
        ASSERT_EQ(S_OK, d->setTexturesUtilization(0.8125));
        ASSERT_EQ(S_OK, d->setTexelSize(0.002));
        ASSERT_EQ(S_OK, d->setMinimalAdaptiveTexelSize(0.0015));
        ASSERT_EQ(S_OK, d->setMaximalAdaptiveTexelSize(0.004));
        ASSERT_EQ(S_OK, d->setChartsGutterSize(3));
        // Zero does not survive: the saved element and the reloaded document both show
        // 2.220446049250313e-16, the double epsilon.
        ASSERT_EQ(S_OK, d->setAverageEdgeLength(0));
        ASSERT_EQ(S_OK, d->setCleanMark(1));
        // The texturing style is not set here, so the element carries the unset value 2147483647.
        ASSERT_EQ(S_OK, d->setUnwrappingStyle(2));
    }

    // Writes the element through a save context; the files it used.
    HRESULT save(IModelDocument* d, std::string& element, Holder<IDataFileSet>* files = nullptr,
                 const char16_t* project = u"P")
    {
        // A new context for each save, as the context collects the files of one save. The project
        // name becomes the folder in the stored file name, as in P\model0.dat.
        Holder<IProjectSaveContext> context;
        VM_RETURN_IF_FAILED(createProjectSaveContext(context.put(), base_.c_str(), project, 0, nullptr));
        RecordingStream xml;
        XmlTextWriter writer;
        VM_RETURN_IF_FAILED(writer.setXmlWriterStream(&xml));
        Holder<IEntity> entity;
        VM_RETURN_IF_FAILED(d->QueryInterface(iidOf<IEntity>(), reinterpret_cast<void**>(entity.put())));
        // The result is kept, not returned at once, so that the caller gets the text written so
        // far and the file set even when the write failed.
        const HRESULT hr = context->WriteEntity("model", entity.get(), &writer);
        element.assign(xml.bytes.begin(), xml.bytes.end());
        if (files)
            VM_RETURN_IF_FAILED(context->TakeSavedFiles(files->put()));
        return hr;
    }

    HRESULT load(const std::string& element, Holder<IModelDocument>& out, StringHolder* name = nullptr)
    {
        return loadElement(element, out, name);
    }

    // The path of a file in folder P, the default project name of save(). The element's
    // P\model0.dat is this folder's model0.dat.
    fs::path data(const std::string& name) const { return dir_ / "P" / name; }

    // Documents and factory are given its address. It is a fixture member, so it outlives the
    // documents held by a test body.
    TestModelHost host_;
};

// The whole string is compared, which pins the attribute order, the number formats, the escapes,
// the two spaces before the slash and the closing CR LF.
TEST_F(ModelFilesTest, TheElementIsOneExactLine)
{
    Holder<IModelDocument> d = document(testContent(host_.componentId, 0, 0));
    setValues(d.get());
    std::string element;
    ASSERT_EQ(S_OK, save(d.get(), element));

    // The same values through the C library's formatter.
    char expected[1024];
    // The arguments follow the order of the attributes, not that of setValues. 12.75 prints as
    // 1.2750000000000000e+01 and 0.25f as 0.250000.
    std::snprintf(expected, sizeof expected,
                  "<model name=\"%s\" fileName=\"%s\" unwrappedArea=\"%.16e\" unwrappLargeTriRemThr=\"%f\" "
                  "minimalTexelSize=\"%.16e\" texturesUtilization=\"%.16e\" texelSize=\"%.16e\" "
                  "chartsGutterSize=\"%i\" averageEdgeLength=\"%.16e\" texturingStyle=\"%i\" "
                  "minimalAdaptiveTexelSize=\"%.16e\" maximalAdaptiveTexelSize=\"%.16e\" unwrappingStyle=\"%i\" "
                  "cleanMark=\"%i\"  />\r\n",
                  "R&amp;D &lt;m&gt; &quot;x&quot; \xc3\xa9", "P\\model0.dat", 12.75, double(0.25f), 0.001, 0.8125,
                  0.002, 3, 2.220446049250313e-16, 2147483647, 0.0015, 0.004, 2, 1);
    EXPECT_EQ(std::string(expected), element);
    // A literal check beside the formatter's: one digit before the point and sixteen after it make
    // the 17 significant digits that let a double be read back exactly.
    EXPECT_NE(std::string::npos, element.find("averageEdgeLength=\"2.2204460492503131e-16\""));
}

TEST_F(ModelFilesTest, SavingExportsItemsTexturesAndTheSample)
{
    TestContainer content = testContent(host_.componentId, 2, 3, true, 1);
    Holder<IModelDocument> d = document(content);
    // An item the cache holds no file for: nothing to write, the name is
    // the project's all the same.
    Holder<IModelObject> second;
    ASSERT_EQ(S_OK, d->getModel(1, second.put()));
    // Takes item 12294 of the second model out of the cache, so the save has no source file for
    // it.
    ASSERT_EQ(S_OK, host_.cache->removeEntry(12294, second.get(), 0));
    std::string element;
    Holder<IDataFileSet> files;
    ASSERT_EQ(S_OK, save(d.get(), element, &files));

    // Both models get their 12291 file. 12294 exists only for model 0, since model 1's entry was
    // removed, and 12293 is exported for neither.
    for (std::uint32_t i = 0; i < 2; ++i) {
        const std::string g = guidDigits(content.models[i].id);
        EXPECT_EQ(testing::itemBytes(12291, i), read(data("model" + g + "12291.dat")));
        EXPECT_EQ(i == 0, fs::exists(data("model" + g + "12294.dat")));
        EXPECT_FALSE(fs::exists(data("model" + g + "12293.dat")));
    }
    EXPECT_EQ(testing::itemBytes(12294, 0), read(data("model" + guidDigits(content.models[0].id) + "12294.dat")));
    const std::string r = guidDigits(content.id);
    int textures = 0;
    // Texture files are named by the container's id, then the two indices: the last one, p = 1 and
    // q = 2, ends in _tex1_2.dat.
    for (std::uint32_t p = 0; p < 2; ++p)
        for (std::uint32_t q = 0; q < 3; ++q, ++textures)
            EXPECT_EQ(testing::textureBytes(p, q),
                      read(data("model" + r + "_tex" + std::to_string(p) + "_" + std::to_string(q) + ".dat")));
    EXPECT_EQ(6, textures);
    EXPECT_TRUE(fs::exists(data("model0.dat")));
    EXPECT_TRUE(fs::exists(data("model0.dat_rnd.dat")));
    // New content is written under a temporary name ending in .new; extension() gives the last
    // suffix, so a leftover model0.dat.new would be caught here.
    for (const auto& entry : fs::directory_iterator(dir_ / "P"))
        EXPECT_NE(".new", entry.path().extension().string()) << entry.path();

    // Every file is the project's: main file, four items, six textures,
    // the sample.
    std::uint32_t count = 0;
    DataFileSetIterator it;
    ASSERT_EQ(S_OK, files->First(&it));
    for (; it.node; it.table->next(it))
        ++count;
    // 1 + 4 + 6 + 1 = 12, while only 11 of these files are on disk: the name of the removed item
    // is counted too.
    EXPECT_EQ(12u, count);
}

TEST_F(ModelFilesTest, DocumentsComeBackWithTheirValuesAndBoundItems)
{
    TestContainer content = testContent(host_.componentId, 1, 2);
    Holder<IModelDocument> d = document(content);
    setValues(d.get());
    std::string element;
    ASSERT_EQ(S_OK, save(d.get(), element));

    struct stat before{};
    const fs::path item = data("model" + guidDigits(content.models[0].id) + "12291.dat");
    // Taken before the load, so that the comparison at the end covers both the load and the second
    // save.
    ASSERT_EQ(0, ::stat(item.c_str(), &before));

    // A new session: its cache knows nothing until the load binds the files.
    openCache("cache2");
    // Reset so that the expected 1 counts the load alone and not the document built above.
    host_.counter = 0;
    Holder<IModelDocument> back;
    StringHolder name;
    ASSERT_EQ(S_OK, load(element, back, &name));
    EXPECT_EQ(std::u16string(u"R&D <m> \"x\" \u00e9"), stringText(name));
    EXPECT_EQ(std::u16string(u"R&D <m> \"x\" \u00e9"), back->getName());
    EXPECT_EQ(1u, host_.counter); // named "Model 1" first
    // Exact comparison is right for the doubles, as 17 significant digits bring back the same
    // value. The float is written with six decimals, which is enough for 0.25.
    EXPECT_EQ(12.75, back->getUnwrappedArea());
    EXPECT_EQ(0.25f, back->getUnwrapLargeTriangleRemovalThr());
    EXPECT_EQ(0.004, back->getMaximalAdaptiveTexelSize());
    EXPECT_EQ(3u, back->getChartsGutterSize());
    EXPECT_EQ(2.220446049250313e-16, back->getAverageEdgeLength());
    EXPECT_EQ(kUnsetModelStyle, back->getTexturingStyle());
    EXPECT_EQ(2u, back->getUnwrappingStyle());
    EXPECT_EQ(1u, back->getCleanMark());
    EXPECT_EQ(1u, back->isModelShown(1));
    Holder<IRenderSample> sample;
    // The sample was read from model0.dat_rnd.dat, which the first save wrote beside the
    // container.
    EXPECT_EQ(S_OK, back->getRenderSample(sample.put()));

    char16_t file[300];
    Holder<IModelObject> model;
    ASSERT_EQ(S_OK, back->getModel(0, model.put()));
    ASSERT_EQ(S_OK, host_.cache->getFileName(12291, model.get(), 0, false, 300, file));
    EXPECT_EQ(testing::itemBytes(12291, 0), read(fs::path(nativePath(file))));
    // The container fails its first completeness test: 12294 stays unbound.
    EXPECT_TRUE(FAILED(host_.cache->getFileName(12294, model.get(), 0, false, 300, file)));
    Holder<IReconstruction> reconstruction;
    ASSERT_EQ(S_OK, back->getReconstruction(reconstruction.put()));
    // The cache numbers a container's textures in one run: with one set of two pages, index 1 is
    // page 1 of set 0.
    ASSERT_EQ(S_OK, host_.cache->getFileName(kTextureItemCode, reconstruction.get(), 1, false, 300, file));
    EXPECT_EQ(testing::textureBytes(0, 1), read(fs::path(nativePath(file))));

    // Saving again into the same folder moves and copies nothing.
    std::string again;
    ASSERT_EQ(S_OK, save(back.get(), again));
    EXPECT_EQ(element, again);
    struct stat after{};
    ASSERT_EQ(0, ::stat(item.c_str(), &after));
    // A copy renamed into place would give another inode, and a rewrite in place another
    // modification time. Both staying equal, down to the nanosecond, shows the file was not
    // touched.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(ModelFilesTest, CompleteContainersBindTheirThirdItem)
{
    // Unlike the content of the test before, built with the default last arguments, this one
    // counts as complete, so the load binds item 12294 as well.
    TestContainer content = testContent(host_.componentId, 0, 0, false, 1);
    Holder<IModelDocument> d = document(content);
    // Real texture maps: their headers' first 64-bit word is what the
    // documents count.
    const TextureMapLayout layout{3, 64, 1, 0};
    const std::vector<TextureUv> uvs = {{0, 0}, {1, 0}, {0, 1}};
    const std::vector<TextureTriangle> triangles(1, TextureTriangle{});
    const testing::Bytes map = testing::textureMapBlockV7(layout, uvs, triangles);
    for (std::uint32_t i = 0; i < 2; ++i) {
        Holder<IModelObject> model;
        ASSERT_EQ(S_OK, d->getModel(i, model.put()));
        // Puts the same real map in the cache for both models; the total at the end depends on its
        // header.
        ASSERT_EQ(S_OK, testing::putCacheEntry(host_.cache.get(), 12294, model.get(), 0,
                                               std::string(map.begin(), map.end())));
    }
    std::string element;
    ASSERT_EQ(S_OK, save(d.get(), element));
    // With an empty cache, item 12294 can only be found below if the load bound the project's
    // file.
    openCache("cache2");
    Holder<IModelDocument> back;
    ASSERT_EQ(S_OK, load(element, back));
    Holder<IModelObject> model;
    ASSERT_EQ(S_OK, back->getModel(1, model.put()));
    char16_t file[300];
    EXPECT_EQ(S_OK, host_.cache->getFileName(12294, model.get(), 0, false, 300, file));
    std::uint64_t first = 0;
    // Copies the layout's first eight bytes as they lie in memory, so the expected number needs no
    // assumption about which fields share that word.
    std::memcpy(&first, &layout, 8);
    // Both models hold the same map, so the sum over the container is twice its first word.
    EXPECT_EQ(2 * first, back->getTotalItemCount());
}

TEST_F(ModelFilesTest, AMissingOrDamagedSampleLeavesTheDocumentWithoutOne)
{
    Holder<IModelDocument> d = document(testContent(host_.componentId, 0, 0));
    std::string element;
    ASSERT_EQ(S_OK, save(d.get(), element));
    const fs::path sample = data("model0.dat_rnd.dat");
    // The intact bytes are the starting point of each damage and also what the rebuilt sample must
    // equal.
    const std::string good = read(sample);

    struct Damage {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*apply)(const fs::path&, const std::string&);
    };
    // The tag takes bytes 0 to 3 and the version bytes 4 to 7, low byte first. Cutting at 12
    // leaves both whole but little after them, setting byte 4 to 4 turns version 5 into 4, and
    // XXXX replaces the tag while the length stays the same.
    const Damage damages[] = {
        {"missing", [](const fs::path& p, const std::string&) { fs::remove(p); }},
        {"truncated", [](const fs::path& p, const std::string& g) { put(p, g.substr(0, 12)); }},
        {"other version",
         [](const fs::path& p, const std::string& g) {
             std::string s = g;
             s[4] = 4;
             put(p, s);
         }},
        {"foreign", [](const fs::path& p, const std::string& g) { put(p, "XXXX" + g.substr(4)); }},
    };
    for (const Damage& damage : damages) {
        damage.apply(sample, good);
        Holder<IModelDocument> back;
        // The sample is derived data, so no kind of damage to it may fail the load; the document
        // just comes back without one.
        ASSERT_EQ(S_OK, load(element, back)) << damage.what;
        Holder<IRenderSample> none;
        EXPECT_EQ(E_FAIL, back->getRenderSample(none.put())) << damage.what;
        // Reset in each round so that the check sees exactly one rebuild posted by this call. The
        // flag argument may be null.
        host_.rebuildsPosted = 0;
        EXPECT_TRUE(back->checkDisplayLimit(nullptr));
        EXPECT_EQ(1, host_.rebuildsPosted);

        // The save builds the sample first.
        std::string again;
        ASSERT_EQ(S_OK, save(back.get(), again)) << damage.what;
        // The rebuilt sample equals the first one byte for byte, so building it must give the same
        // result for the same container and limit. This also restores the file for the next round.
        EXPECT_EQ(good, read(sample)) << damage.what;
        EXPECT_EQ(S_OK, back->getRenderSample(none.put()));
    }
}

TEST_F(ModelFilesTest, AFailedSaveLeavesThePreviousFilesAsTheyWere)
{
    // A container whose stream breaks off after a few bytes.
    class BrokenReconstruction final : public ComObject<BrokenReconstruction, IReconstruction> {
    public:
        // Receives the container that createObject passes on below. retain takes a reference of
        // its own, so the test's holder stays valid too.
        HRESULT init(IReconstruction* inner)
        {
            inner_.retain(inner);
            return S_OK;
        }
        HRESULT getKeyText(char16_t* buffer, std::uint64_t size) override { return inner_->getKeyText(buffer, size); }
        void getRegionRotation(double out[9]) override { inner_->getRegionRotation(out); }
        void getRegionRotationTransposed(double out[9]) override { inner_->getRegionRotationTransposed(out); }
        GUID getReconstructionId() override { return inner_->getReconstructionId(); }
        GUID getComponentId() override { return inner_->getComponentId(); }
        std::uint32_t getModelCount() override { return inner_->getModelCount(); }
        HRESULT getModel(std::uint32_t i, IModelObject** out) override { return inner_->getModel(i, out); }
        // These two are answered here and not forwarded, so the container counts as neither
        // textured nor coloured whatever inner_ would say.
        bool allModelsTextured() override { return false; }
        bool allModelsColoured() override { return false; }
        const ReconstructionHeader* getHeader() override { return inner_->getHeader(); }
        const CalculationRecord* getCalculationRecord() override { return inner_->getCalculationRecord(); }
        const ModelPartInfo* getModelInfo(std::uint32_t i) override { return inner_->getModelInfo(i); }
        std::uint32_t getModelVertexCount(std::uint32_t i) override { return inner_->getModelVertexCount(i); }
        HRESULT getPartTree(const PartTreeNode** nodes, std::uint32_t* count, std::int32_t* root) override
        {
            return inner_->getPartTree(nodes, count, root);
        }
        HRESULT exportPartTree(PartTreeNode* buffer, std::uint32_t count, std::int32_t* root) override
        {
            return inner_->exportPartTree(buffer, count, root);
        }
        void getSimilarityTransform(double out[13]) override { inner_->getSimilarityTransform(out); }
        HRESULT getTexturePageTable(ITexturePageTable** out) override { return inner_->getTexturePageTable(out); }
        HRESULT writeReconstruction(IStream* stream) override
        {
            std::uint32_t written = 0;
            // Four bytes are the three letters and the literal's terminating zero, a whole tag.
            // The save thus fails with a part of the file already written.
            VM_RETURN_IF_FAILED(stream->Write("DHM", 4, &written));
            // A code unlike those of file errors, so the test can tell that the save returned this
            // very failure.
            return E_ABORT;
        }

    private:
        Holder<IReconstruction> inner_;
    };

    // Stand for the files of an earlier save under the names this save will aim at.
    put(data("model0.dat"), "previous container");
    put(data("model0.dat_rnd.dat"), "previous sample");
    // A link planted under the temporary name is removed, never followed.
    put(dir_ / "victim", "not the project's");
    // If the save wrote through this link, the tag would end up in victim.
    fs::create_symlink(dir_ / "victim", data("model0.dat.new"));

    Holder<IReconstruction> inner;
    ASSERT_EQ(S_OK, testing::createTestReconstruction(testContent(host_.componentId, 0, 0), host_.cache.get(),
                                                inner.put()));
    Holder<IReconstruction> broken;
    ASSERT_EQ(S_OK, (createObject<IReconstruction, BrokenReconstruction>(broken.put(), inner.get())));
    Holder<IModelDocument> d;
    ASSERT_EQ(S_OK, createModelDocument(&host_, d.put(), broken.get()));
    Holder<IXmlPersistentEntity> xml;
    ASSERT_EQ(S_OK, d.queryTo(xml));
    // Aims the save at the files planted above. A document without a name of its own gets one
    // chosen by the save, which need not be model0.dat.
    ASSERT_EQ(S_OK, xml->SetFileName(utf8ToUtf16((dir_ / "P" / "model0.dat").string()).c_str()));

    std::string element;
    EXPECT_EQ(E_ABORT, save(d.get(), element));
    EXPECT_EQ("previous container", read(data("model0.dat")));
    // The sample is unchanged as well: a container that fails to write must not leave a new sample
    // beside the old container.
    EXPECT_EQ("previous sample", read(data("model0.dat_rnd.dat")));
    EXPECT_EQ("not the project's", read(dir_ / "victim"));
    // symlink_status looks at the link itself, so a link left behind would be seen even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data("model0.dat.new"))));
}

TEST_F(ModelFilesTest, StoredNamesAndNumbersAreReadAsTheElementGivesThem)
{
    Holder<IModelDocument> d = document(testContent(host_.componentId, 0, 0));
    std::string element;
    ASSERT_EQ(S_OK, save(d.get(), element));
    // One copy outside the data folder and one inside it under another name, for the cases that
    // name them below.
    fs::create_directories(dir_ / "outside");
    fs::copy_file(data("model0.dat"), dir_ / "outside" / "model0.dat");
    fs::copy_file(data("model0.dat"), data("bare.dat"));
    const std::string outsideBytes = read(dir_ / "outside" / "model0.dat");

    // The attributes of one element and what loading it gives. The four values are compared only
    // when the load succeeds; failing cases fill them with zeros.
    struct Case {
        std::string attributes;
        HRESULT result;
        double averageEdgeLength;
        std::uint32_t texturingStyle;
        std::uint32_t cleanMark;
        std::uint32_t gutter;
    };
    // A name that climbs out of the project folder and back into this
    // test's folder.
    const std::string climbing = "..\\" + dir_.filename().string() + "\\outside\\model0.dat";
    // Integers are read as C does with base 0: " 0x10" is 16, "+5" is 5 and "010" is octal 8. Text
    // without a number gives the unset value for the texturing style and 0 for the clean mark. A
    // double stops at the first foreign character, so "2.5e-3x" is 0.0025, and a stored edge
    // length of 0 stays 0. A name without a folder is looked up in the data folder. A missing
    // name, a missing fileName and an absent file each have a code of their own.
    const Case cases[] = {
        {"name=\"a\" fileName=\"P\\model0.dat\" averageEdgeLength=\"0\"", S_OK, 0, kUnsetModelStyle, 0, 0},
        {"name=\"a\" fileName=\"bare.dat\" texturingStyle=\"abc\" cleanMark=\"x\"", S_OK, 0, kUnsetModelStyle, 0,
         0},
        {"name=\"a\" fileName=\"bare.dat\" texturingStyle=\" 0x10\" cleanMark=\"+5\" chartsGutterSize=\"010\"",
         S_OK, 0, 16, 5, 8},
        {"name=\"a\" fileName=\"" + climbing + "\" averageEdgeLength=\"2.5e-3x\"", S_OK, 2.5e-3,
         kUnsetModelStyle, 0, 0},
        {"fileName=\"P\\model0.dat\"", E_FAIL, 0, 0, 0, 0},
        {"name=\"a\"", E_INVALIDARG, 0, 0, 0, 0},
        {"name=\"a\" fileName=\"P\\absent.dat\"", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("<model ") + c.attributes + " />\r\n";
        Holder<IModelDocument> back;
        const HRESULT hr = load(text, back);
        EXPECT_EQ(c.result, hr) << c.attributes;
        if (FAILED(hr))
            continue;
        EXPECT_EQ(c.averageEdgeLength, back->getAverageEdgeLength()) << c.attributes;
        EXPECT_EQ(c.texturingStyle, back->getTexturingStyle()) << c.attributes;
        EXPECT_EQ(c.cleanMark, back->getCleanMark()) << c.attributes;
        EXPECT_EQ(c.gutter, back->getChartsGutterSize()) << c.attributes;
        if (c.attributes.find("outside") != std::string::npos) {
            // Saved again, the document gets a file of the data folder and
            // the file elsewhere stays as it was.
            std::string again;
            ASSERT_EQ(S_OK, save(back.get(), again));
            // The new name is model1.dat because the data folder already has a model0.dat.
            EXPECT_NE(std::string::npos, again.find("fileName=\"P\\model1.dat\"")) << again;
            EXPECT_EQ(outsideBytes, read(dir_ / "outside" / "model0.dat"));
            // The container is carried over unchanged: the new file has the same bytes as the one
            // it was loaded from.
            EXPECT_EQ(outsideBytes, read(data("model1.dat")));
        }
    }
}

TEST_F(ModelFilesTest, DamagedMainFilesAreRefused)
{
    Holder<IModelDocument> d = document(testContent(host_.componentId, 1, 1));
    std::string element;
    ASSERT_EQ(S_OK, save(d.get(), element));
    const std::string good = read(data("model0.dat"));
    // An empty file, a cut inside the 8 bytes of tag and version, a cut further on, and a file
    // short of just its last byte. Only failure is asked for, as the code may differ with the
    // place of the cut.
    for (std::size_t cut : {std::size_t(0), std::size_t(7), std::size_t(100), good.size() - 1}) {
        put(data("model0.dat"), good.substr(0, cut));
        Holder<IModelDocument> back;
        EXPECT_TRUE(FAILED(load(element, back))) << cut;
    }
    // A model count far beyond the file (tag, version, the reserved byte,
    // then the header's count).
    std::string big = good;
    // 4 bytes of tag, 4 of version and the reserved byte make 9; the header follows, and the count
    // lies at its offset in there.
    const std::size_t countAt = 9 + offsetof(ReconstructionHeader, modelCount);
    // The highest byte of the little-endian count: 2 models become 0x7F000002, or 2130706434.
    big[countAt + 3] = 0x7F;
    put(data("model0.dat"), big);
    Holder<IModelDocument> back;
    EXPECT_EQ(E_FAIL, load(element, back));
}

// Earlier builds wrote a container block of version 1 with no parts'
// records in it. Such a file is refused with the reader's code, and left
// as it is: nothing it names is dropped by a later save.
TEST_F(ModelFilesTest, AnOlderContainerVersionIsRefusedAndLeftAlone)
{
    Holder<IModelDocument> d = document(testContent(host_.componentId, 0, 0));
    std::string element;
    ASSERT_EQ(S_OK, save(d.get(), element));
    // The length is given because the text contains zero bytes, which would end a plain C string
    // after DHM. The bytes after the tag are version 1, low byte first.
    std::string old("DHM\0\1\0\0\0", 8);
    // Filler behind the version, so that the file does not simply end there and the refusal comes
    // from the version.
    old += std::string(200, '\0');
    put(data("model0.dat"), old);
    Holder<IModelDocument> back;
    // The reader's own code reaches the caller, so an unknown version can be told from a damaged
    // file, which gives E_FAIL above.
    EXPECT_EQ(kReconstructionBlockUnknown, load(element, back));
    EXPECT_EQ(old, read(data("model0.dat")));
}

// Older containers keep their pages inside the parts' texture maps; loading
// one collects them into the page table. The project holds no page files
// for them, so binding must leave the collected pages readable.
TEST_F(ModelFilesTest, PagesCollectedFromAnOlderContainerStayReadable)
{
    TestContainer content = testContent(host_.componentId, 0, 0, false, 1);
    Holder<IModelDocument> d = document(content);
    std::string element;
    // An ordinary save first, for the element and the project's files; the main file and both map
    // files are then overwritten in the older form.
    ASSERT_EQ(S_OK, save(d.get(), element));

    // The same parts in a version-11 block, each map holding one page.
    ReconstructionHeader h{};
    h.componentId = content.componentId;
    h.id = content.id;
    h.modelCount = 2;
    // No part tree, in keeping with the empty lists given to reconstructionBlock below.
    h.treeRoot = kNoPartTree;
    // Ones on the diagonal of the leading 3x3 matrix and in the last of the 13 values, with the
    // rest zero from the initialiser.
    h.transform[0] = h.transform[4] = h.transform[8] = h.transform[12] = 1;
    std::vector<testing::StoredPart> parts;
    std::vector<Holder<IRasterImage>> pages;
    for (std::uint32_t i = 0; i < 2; ++i) {
        testing::StoredPart part{};
        // The parts keep the ids of the saved content, since the item files are found by a name
        // made from the id.
        part.id = content.models[i].id;
        part.info.hasMesh = 1;
        part.info.hasColours = 1;
        part.info.hasTextureMap = 1;
        part.info.partIndex = static_cast<std::int32_t>(i);
        parts.push_back(part);
        // Each part gets a different pattern, 40 and 41, so pages collected in the wrong order
        // would not match. The images are kept for the comparison at the end.
        pages.push_back(testing::patternImage(8, static_cast<std::uint8_t>(40 + i)));
        const std::vector<TextureUv> uvs = {{0, 0}, {1, 0}, {0, 1}};
        const std::vector<TextureTriangle> records = {{0, {0, 1, 2}}};
        // The page is stored as PNG, which is lossless, so the pixels can be compared exactly
        // after the load.
        const testing::Bytes map = testing::textureMapBlockV6(8, uvs, records, {testing::pngOf(pages.back().get())});
        put(data("model" + guidDigits(part.id) + "12294.dat"), std::string(map.begin(), map.end()));
    }
    const testing::Bytes block = testing::reconstructionBlock(11, h, CalculationRecord{}, {}, {}, parts, 5);
    put(data("model0.dat"), std::string(block.begin(), block.end()));

    // The first cache still holds this container's entries; with a new one the load has to work
    // from the files just written.
    openCache("cache2");
    Holder<IModelDocument> back;
    ASSERT_EQ(S_OK, load(element, back));
    Holder<ITexturePageTable> table;
    ASSERT_EQ(S_OK, back->getTextureSet(table.put()));
    // Two maps with one page each are collected into one table of two pages.
    ASSERT_EQ(2u, table->getPageCount());
    for (std::uint32_t p = 0; p < 2; ++p) {
        Holder<IRasterImage> page;
        // Pages are collected in part order into set 0, so page p must be the one stored in part
        // p's map.
        ASSERT_EQ(S_OK, table->loadPage(0, p, page.put())) << p;
        EXPECT_TRUE(testing::samePixels(pages[p].get(), page.get())) << p;
    }
}

} // namespace
} // namespace vm
