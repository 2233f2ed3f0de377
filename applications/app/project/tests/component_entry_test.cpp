#include "applications/app/project/component_entry.h"

#include "applications/core/streams/memory_stream.h"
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
        char pattern[] = "/tmp/vmentry-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
        std::filesystem::create_directories(folder + "/site");
        content = testing::makeComponentContent(3, 10, 20, 0, 5);
        const auto bytes = testing::writeComponentFile(content, 15);
        std::ofstream(folder + "/site/sfm0.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Reads `element` (a whole document) as a component element.
    HRESULT read(const std::string& element, Holder<ComponentEntry>& entry)
    {
        Holder<IStream> stream;
        EXPECT_EQ(S_OK, createPagedMemoryStream(stream.put()));
        EXPECT_EQ(S_OK, stream->Write(element.data(), static_cast<std::uint32_t>(element.size()), nullptr));
        EXPECT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
        Holder<IXmlPullReader> reader;
        EXPECT_EQ(S_OK, createXmlPullReader(reader.put(), stream.get()));
        std::uint32_t kind = 0;
        const char* name = nullptr;
        const char16_t* value = nullptr;
        EXPECT_EQ(S_OK, reader->Next(&kind, &name, &value));
        Holder<IProjectLoadContext> load;
        EXPECT_EQ(S_OK, createProjectLoadContext(load.put(), utf8ToUtf16(folder + "/").c_str(), u"site", nullptr,
                                                 nullptr));
        EXPECT_EQ(S_OK, createComponentEntry(entry.put()));
        return entry->readComponentElement(reader.get(), load.get(), UniqueNameMaker(), nullptr);
    }

    std::string folder;
    testing::ComponentFileContent content;
};

// The attributes the entry needs, the forms of its ids and its class.
TEST_F(EntryFixture, ReadingChecksTheAttributes)
{
    const std::string id = idText(content.id);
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
    EXPECT_EQ(3u, component->getCameraCount());
}

// The element's line carries its attributes in order, escaped, with the
// blank before the line end; the data file is named in the data folder.
TEST_F(EntryFixture, WritingPrintsTheElementLine)
{
    const std::string id = idText(content.id);
    Holder<ComponentEntry> entry;
    ASSERT_EQ(S_OK, read("<component name=\"a\" id=\"" + id + "\" fileName=\"site\\sfm0.dat\"/>", entry));
    ASSERT_EQ(S_OK, entry->setName(u"R&D \"x\" <1>", UniqueNameMaker()));
    entry->setSelectedModel(-1);

    Holder<IProjectSaveContext> save;
    ASSERT_EQ(S_OK, createProjectSaveContext(save.put(), utf8ToUtf16(folder + "/").c_str(), u"site2", 0, nullptr));
    std::filesystem::create_directories(folder + "/site2");
    Holder<IStream> stream;
    ASSERT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    IndentedTextWriter writer;
    writer.attach(stream.get());
    ASSERT_EQ(S_OK, writer.beginIndentedBlock(nullptr));
    ASSERT_EQ(S_OK, entry->writeComponentElement(&writer, save.get()));
    std::uint64_t size = 0;
    ASSERT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_END, &size));
    ASSERT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
    std::string text(size, '\0');
    ASSERT_EQ(S_OK, stream->Read(text.data(), static_cast<std::uint32_t>(size), nullptr));
    EXPECT_EQ("    <component name=\"R&amp;D &quot;x&quot; &lt;1&gt;\" id=\"" + id +
                  "\" classId=\"{21845778-D8E3-435C-9493-2E39FEE10F29}\" fileName=\"site2\\sfm0.dat\" "
                  "selectedModel=\"-1\" sfmVisible=\"1\"> \r\n    </component>\r\n",
              text);
    // The copy in the new data folder; the original is left as it was.
    EXPECT_TRUE(std::filesystem::exists(folder + "/site2/sfm0.dat"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/site2/sfm0.dat.new"));
}

} // namespace
} // namespace vm
