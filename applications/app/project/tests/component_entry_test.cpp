#include "applications/document/model/tests/model_test_support.h"
#include "applications/app/project/component_entry.h"

#include "applications/app/project/tests/alignment_files.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/core/tasks/testing/error_recording_sink.h"
#include "applications/core/text/guid_text.h"
#include "applications/document/component/testing/component_file_writer.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vm {
namespace {

// Text of a raw 16-byte id, with braces, 38 characters in all. The bytes are copied into a GUID
// rather than cast, as a byte array need not be aligned for one.
std::string idText(const std::uint8_t id[16])
{
    GUID guid;
    std::memcpy(&guid, id, 16);
    char text[kGuidTextBytes];
    EXPECT_EQ(S_OK, formatGuid(guid, text, sizeof text));
    return text;
}

struct EntryFixture : ::testing::Test {
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vmentry-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
        std::filesystem::create_directories(folder + "/site");
        content = testing::makeComponentContent(3, 10, 20, 0, 5);
        const auto bytes = testing::writeComponentFile(content, 15);
        // The stream is a temporary, destroyed at the end of the statement; that flushes and
        // closes the file before a test opens it.
        std::ofstream(folder + "/site/sfm0.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Reads `element` (a whole document) as a component element, reporting
    // to `progress`.
    HRESULT read(const std::string& element, Holder<ComponentEntry>& entry,
                 IProgressReportCallback* progress = nullptr)
    {
        // A function that returns a value cannot use the ASSERT macros, which return nothing;
        // hence EXPECT throughout, and a failed step does not stop the ones after it.
        Holder<IStream> stream;
        EXPECT_EQ(S_OK, createPagedMemoryStream(stream.put()));
        EXPECT_EQ(S_OK, stream->Write(element.data(), static_cast<std::uint32_t>(element.size()), nullptr));
        // Writing leaves the position at the end, and the reader would find no document there.
        EXPECT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
        Holder<IXmlPullReader> reader;
        EXPECT_EQ(S_OK, createXmlPullReader(reader.put(), stream.get()));
        std::uint32_t kind = 0;
        const char* name = nullptr;
        const char16_t* value = nullptr;
        // Moves the reader onto the start tag, where readComponentElement takes over; the
        // attributes are still to be read.
        EXPECT_EQ(S_OK, reader->Next(&kind, &name, &value));
        Holder<IProjectLoadContext> load;
        EXPECT_EQ(S_OK, createProjectLoadContext(load.put(), utf8ToUtf16(folder + "/").c_str(), u"site", nullptr,
                                                 nullptr));
        // The caller's holder is filled before the read, so a test can still question the entry
        // after a failed one.
        EXPECT_EQ(S_OK, createComponentEntry(entry.put()));
        return entry->readComponentElement(reader.get(), load.get(), UniqueNameMaker(), progress);
    }

    std::string folder;
    testing::ComponentFileContent content;
};

// The attributes the entry needs, the forms of its ids and its class.
TEST_F(EntryFixture, ReadingChecksTheAttributes)
{
    const std::string id = idText(content.id);
    // The 36 characters between the braces; both forms of the id must be accepted.
    const std::string bare = id.substr(1, 36);
    struct Case {
        std::string attributes;
        HRESULT expected;
    } cases[] = {
        {"name=\"a\" id=\"" + id + "\" fileName=\"site\\sfm0.dat\"", S_OK},
        {"name=\"a\" id=\"" + bare + "\" fileName=\"site\\sfm0.dat\"", S_OK},
        {"name=\"a\" id=\"" + id + "\"", E_INVALIDARG},
        {"id=\"" + id + "\" fileName=\"site\\sfm0.dat\"", E_INVALIDARG},
        {"name=\"a\" id=\"" + id.substr(0, 37) + "\" fileName=\"site\\sfm0.dat\"", E_FAIL},
        {"name=\"a\" id=\"" + id + "\" classId=\"{00000000-0000-0000-0000-000000000001}\" fileName=\"site\\sfm0.dat\"",
         E_NOTIMPL},
        {"name=\"a\" id=\"{00000000-0000-0000-0000-000000000001}\" fileName=\"site\\sfm0.dat\"", E_INVALIDARG},
        {"name=\"a\" id=\"" + id + "\" fileName=\"site\\absent.dat\"", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    // A missing name or fileName and an id other than the one stored in the file give
    // E_INVALIDARG. An id cut to 37 characters, without its closing brace, cannot be parsed and
    // gives E_FAIL. An unknown class is E_NOTIMPL, and the failure to open an absent file comes
    // through unchanged. The backslash in "site\sfm0.dat" has to be taken as a folder separator,
    // as the file lies at site/sfm0.dat.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        Holder<ComponentEntry> entry;
        EXPECT_EQ(c.expected, read("<component " + c.attributes + "/>", entry));
    }
}

// "-1" is the selected model of a new entry: it reads back as -1, not 0.
TEST_F(EntryFixture, SignedAttributesAndViewStateReadBack)
{
    const std::string id = idText(content.id);
    Holder<ComponentEntry> entry;
    // Also shows what is tolerated: an attribute the entry does not know, and blanks and line ends
    // as the element's content.
    ASSERT_EQ(S_OK, read("<component name=\"R&amp;D\" id=\"" + id +
                             "\" fileName=\"site\\sfm0.dat\" selectedModel=\"-1\" sfmVisible=\"0\" other=\"x\"> \r\n"
                             "</component>\r\n",
                         entry));
    EXPECT_EQ(-1, entry->getSelectedModel());
    EXPECT_FALSE(entry->sparsePointsVisible());
    StringHolder name;
    ASSERT_EQ(S_OK, entry->getName(name.put()));
    EXPECT_EQ(std::u16string(u"R&D"), stringText(name));
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, entry->getComponent(component.put()));
    // Three is the camera count the fixture's content was made with, so the component really comes
    // from sfm0.dat.
    EXPECT_EQ(3u, component->getCameraCount());
}

// The element's line carries its attributes in order, escaped, with the
// blank before the line end; the data file is named in the data folder.
TEST_F(EntryFixture, WritingPrintsTheElementLine)
{
    const std::string id = idText(content.id);
    Holder<ComponentEntry> entry;
    ASSERT_EQ(S_OK, read("<component name=\"a\" id=\"" + id + "\" fileName=\"site\\sfm0.dat\"/>", entry));
    // Holds each character that needs escaping in an attribute in double quotes: &, ", < and >.
    ASSERT_EQ(S_OK, entry->setName(u"R&D \"x\" <1>", UniqueNameMaker()));
    entry->setSelectedModel(-1);

    Holder<IProjectSaveContext> save;
    // A data folder other than the one the entry was read from, so the save has to bring the data
    // file across and name the new folder in fileName.
    ASSERT_EQ(S_OK, createProjectSaveContext(save.put(), utf8ToUtf16(folder + "/").c_str(), u"site2", 0, nullptr));
    std::filesystem::create_directories(folder + "/site2");
    Holder<IStream> stream;
    ASSERT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    IndentedTextWriter writer;
    writer.attach(stream.get());
    // Opens a block without a line of its own; it accounts for the four blanks in front of the
    // element's start and end tags.
    ASSERT_EQ(S_OK, writer.beginIndentedBlock(nullptr));
    ASSERT_EQ(S_OK, entry->writeComponentElement(&writer, save.get()));
    std::uint64_t size = 0;
    // Seeking to the end reports the length, which sizes the buffer; the second seek is needed or
    // the read would start at the end and get nothing.
    ASSERT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_END, &size));
    ASSERT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
    std::string text(size, '\0');
    ASSERT_EQ(S_OK, stream->Read(text.data(), static_cast<std::uint32_t>(size), nullptr));
    // The element read had no classId, selectedModel or sfmVisible, yet all three are written: the
    // class of the loaded component, the -1 set above, and 1 for points never hidden.
    EXPECT_EQ("    <component name=\"R&amp;D &quot;x&quot; &lt;1&gt;\" id=\"" + id +
                  "\" classId=\"{21845778-D8E3-435C-9493-2E39FEE10F29}\" fileName=\"site2\\sfm0.dat\" "
                  "selectedModel=\"-1\" sfmVisible=\"1\"> \r\n    </component>\r\n",
              text);
    // The copy in the new data folder; the original is left as it was.
    EXPECT_TRUE(std::filesystem::exists(folder + "/site2/sfm0.dat"));
    // No ".new" file may stay behind beside the finished copy.
    EXPECT_FALSE(std::filesystem::exists(folder + "/site2/sfm0.dat.new"));
}

// Models of one component that the host keeps.
class OneComponentHost final : public ModelDocumentHost {
public:
    OneComponentHost() { EXPECT_EQ(S_OK, createEmptyComponent(component.put())); }
    std::uint32_t displayLimit() override { return kDefaultDisplayLimit; }
    // Gives the one component for whatever id is asked, so models made with an all-zero component
    // id still find theirs.
    HRESULT findComponent(const GUID&, IComponent** out) override { return component.copyTo(out); }
    IFileDiskCache* diskCache() override { return nullptr; }
    bool askQuestion(const char16_t*, const char16_t*, std::uint32_t, std::uint32_t) override { return false; }
    HRESULT postRenderSampleRebuild(IModelDocument*) override { return S_OK; }
    HRESULT workCoordinateSystem(StringHolder&) override { return E_NOTIMPL; }
    std::uint32_t nextModelNumber() override { return ++counter; }
    Holder<IComponent> component;
    std::uint32_t counter = 0;
};

// Makes a model document over a test reconstruction. Each gets the same reconstruction id, so a
// list holding several can tell them apart only by object.
Holder<IModelDocument> standInModel(const GUID& componentId)
{
    // Static because each document is given the host's address: the host has to outlive documents
    // held by the tests.
    static OneComponentHost host;
    testing::TestContainer content;
    content.id = makeGuid("11111111-2222-3333-4444-555555555555");
    content.componentId = componentId;
    Holder<IReconstruction> reconstruction;
    Holder<IModelDocument> document;
    EXPECT_EQ(S_OK, testing::createTestReconstruction(content, nullptr, reconstruction.put()));
    EXPECT_EQ(S_OK, createModelDocument(&host, document.put(), reconstruction.get()));
    return document;
}

// Inserting clamps the index; removing moves the selected model with the
// list and forgets it when its model goes.
TEST_F(EntryFixture, ModelListKeepsTheSelectedModelInStep)
{
    Holder<ComponentEntry> entry;
    ASSERT_EQ(S_OK, createComponentEntry(entry.put()));
    std::vector<Holder<IModelDocument>> models;
    for (int i = 0; i < 4; ++i) {
        models.push_back(standInModel(GUID{}));
        // Indexes out of range on both sides: -1 for the first two models and 100 for the others,
        // which lands at the end, so models[3] is found at 3.
        ASSERT_EQ(S_OK, entry->insertModel(models.back().get(), i < 2 ? -1 : 100));
    }
    EXPECT_EQ(4u, entry->getModelCount());
    EXPECT_EQ(3, entry->indexOfModel(models[3].get()));
    EXPECT_TRUE(entry->containsObject(models[2].get()));
    Holder<IComponentItem> item;
    ASSERT_EQ(S_OK, entry->getModel(1, item.put()));
    // Both the document that was inserted and the item handed out by getModel must be recognised
    // as belonging to the entry.
    EXPECT_TRUE(entry->containsObject(item.get()));
    EXPECT_EQ(E_INVALIDARG, entry->getModel(4, item.put()));

    struct Case {
        std::int32_t selected;
        std::int32_t after;
    } cases[] = {{1, -1}, {3, 2}, {0, 0}, {-1, -1}};
    // Each case removes the model at 1. A selection of 1 is lost and becomes -1, 3 slides down to
    // 2, and 0 and -1 lie before the gap and stay.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        entry->setSelectedModel(c.selected);
        ASSERT_TRUE(entry->removeModel(1));
        EXPECT_EQ(c.after, entry->getSelectedModel());
        // Brings the list back to four models, so that index 3 is valid again in the next case.
        ASSERT_EQ(S_OK, entry->insertModel(models[1].get(), 1));
    }
    // One past the end removes nothing and returns false, and looking up null gives -1; neither is
    // an error code.
    EXPECT_FALSE(entry->removeModel(4));
    EXPECT_EQ(-1, entry->indexOfModel(nullptr));
}

// An ortho projection that cannot be read (here: a load context that knows
// no ortho kind) ends the element with the message of the form it came in,
// rather than being dropped at the next save; an unknown list child is
// skipped.
TEST_F(EntryFixture, UnreadableOrthoProjectionsFailWithTheirMessage)
{
    // Start tag left open: each case adds its children and the end tag, so a failure can come only
    // from the children.
    const std::string head = "<component name=\"a\" id=\"" + idText(content.id) + "\" fileName=\"site\\sfm0.dat\">";
    struct Case {
        const char* children;
        HRESULT expected;
        const char16_t* message;
    } cases[] = {
        {"<orthos><ortho/></orthos>", E_NOTIMPL, u"Error loading ortho projection."},
        {"<orthoprojection/>", E_NOTIMPL, u"Error loading ortho projections."},
        {"<models><ortho/></models>", E_NOTIMPL, u"Error loading models."},
        {"<models><other/></models><orthos></orthos>", S_OK, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        Holder<ComponentEntry> entry;
        Holder<testing::ErrorRecordingSink> progress;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's argument.
        ASSERT_EQ(S_OK, (createObject<testing::ErrorRecordingSink, testing::ErrorRecordingSink>(progress.put())));
        EXPECT_EQ(c.expected, read(head + c.children + "</component>", entry, progress.get()));
        if (c.message) {
            // Exactly one report, with the code the read returns: the levels around the failing
            // child pass the failure on without reporting it again.
            ASSERT_EQ(1u, progress->errors.size());
            EXPECT_EQ(c.expected, progress->errors[0].code);
            EXPECT_EQ(std::u16string(c.message), progress->errors[0].text);
        } else {
            EXPECT_TRUE(progress->errors.empty());
        }
    }
}

// The class id chooses the component: the plain one, the alignment
// component (also chosen by "tiepoints", whose file then holds the feature
// data the component reads, and which its next save must take in), and no
// other; a refused class and a stream of the wrong class are reported.
TEST_F(EntryFixture, ClassIdChoosesTheComponent)
{
    // The id is kept because the element must name the id stored in the file; another one would be
    // refused before the class or the features mattered.
    const GUID alignId = testing::writeAlignmentFile(folder + "/site/run.vmalign", 4, 5);
    testing::writeFeatureFile(folder + "/site/features.dat", 6, 9);
    Holder<IComponent> stored;
    ASSERT_EQ(S_OK, loadComponentFile(utf8ToUtf16(folder + "/site/run.vmalign").c_str(), stored.put()));
    const auto storedFeatures = testing::featureBytes(stored.get());
    // Four keypoints of 24 bytes, each with a 48-byte descriptor: 288 bytes. Checked here because
    // featureBytes gives an empty list on failure, and two empty lists would compare equal below.
    ASSERT_EQ(4u * (24 + 48), storedFeatures.size());
    // Generated again rather than read from features.dat: the same count and seed give the same
    // bytes. Six keypoints against four make sure the two sources cannot be confused.
    const auto separateFeatures = testing::readerBytes(testing::makeFeatureData(6, 9).get());

    char alignText[kGuidTextBytes];
    ASSERT_EQ(S_OK, formatGuid(alignId, alignText, sizeof alignText));
    const std::string plain = "name=\"a\" id=\"" + idText(content.id) + "\" fileName=\"site\\sfm0.dat\"";
    const std::string run = std::string("name=\"a\" id=\"") + alignText + "\" fileName=\"site\\run.vmalign\"";
    // Added to the plain component's attributes in the last case, this class meets a file of the
    // other kind; that has to fail, but the code is left open, which S_FALSE marks in the table.
    const std::string alignClass = " classId=\"{8D0E72A7-E499-4613-8F63-1D2B1532A73E}\"";
    struct Case {
        std::string attributes;
        HRESULT expected; // S_FALSE: some failure
        const CLSID* classId;
        const std::vector<std::uint8_t>* features;
        bool modified;
    } cases[] = {
        {plain, S_OK, &kComponentClassId, nullptr, false},
        {plain + " classId=\"{21845778-D8E3-435C-9493-2E39FEE10F29}\"", S_OK, &kComponentClassId, nullptr, false},
        {run + alignClass, S_OK, &kAlignmentComponentClassId, &storedFeatures, false},
        {run + " tiepoints=\"site\\features.dat\"", S_OK, &kAlignmentComponentClassId, &separateFeatures, true},
        {run + " tiepoints=\"\"", S_OK, &kAlignmentComponentClassId, &storedFeatures, false},
        {plain + " classId=\"{00000000-0000-0000-0000-000000000001}\"", E_NOTIMPL, nullptr, nullptr, false},
        {plain + alignClass, S_FALSE, nullptr, nullptr, false},
    };
    // An empty "tiepoints" counts as none: the stored features are read and the component stays
    // unmodified. With a real file its features replace the stored ones and the component reports
    // itself modified, so that the next save writes them into the component file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        Holder<ComponentEntry> entry;
        Holder<testing::ErrorRecordingSink> progress;
        ASSERT_EQ(S_OK, (createObject<testing::ErrorRecordingSink, testing::ErrorRecordingSink>(progress.put())));
        const HRESULT hr = read("<component " + c.attributes + "/>", entry, progress.get());
        Holder<IComponent> component;
        if (c.expected != S_OK) {
            if (c.expected == S_FALSE) {
                EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
            } else {
                EXPECT_EQ(c.expected, hr);
            }
            ASSERT_EQ(1u, progress->errors.size());
            EXPECT_EQ(hr, progress->errors[0].code);
            EXPECT_EQ(std::u16string(u"Error loading component."), progress->errors[0].text);
            // A failed read leaves the entry without a component, and asking for it fails instead
            // of giving a half-loaded one.
            EXPECT_EQ(E_FAIL, entry->getComponent(component.put()));
            continue;
        }
        ASSERT_EQ(S_OK, hr);
        EXPECT_TRUE(progress->errors.empty());
        ASSERT_EQ(S_OK, entry->getComponent(component.put()));
        // Compares the ids themselves, not the pointers to them.
        EXPECT_EQ(*c.classId, *component->getClassId());
        // Null for the plain component, whose features are not compared.
        if (c.features) {
            EXPECT_EQ(*c.features, testing::featureBytes(component.get()));
        }
        Holder<IDataFileObject> dataFile;
        ASSERT_EQ(S_OK, component.queryTo(dataFile));
        EXPECT_EQ(c.modified, dataFile->IsModified() != 0);
    }
}

} // namespace
} // namespace vm
