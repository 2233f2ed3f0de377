/*
 * Checks the id-set entity, whose kind is "map", first in memory and then through the project
 * contexts. The fixture registers the kind's factory and name on top of the project folder set-up,
 * since loading goes from element name to type id to factory. Its round trip saves an entity with
 * one context, optionally damages the data file on disk, and loads it with a second context. The
 * tests then compare ids, order and change count, or expect a failure.
 */
#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/entities/id_set_entity.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/entities/tests/project_folder_test.h"
#include "applications/core/streams/tests/test_streams.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;
using testing::RecordingStream;

constexpr GUID kA = makeGuid("00000001-0000-0000-0000-000000000000");
constexpr GUID kB = makeGuid("00000002-0000-0000-0000-000000000000");

// Copies the ids into a vector so that tests compare order and repeats by value. An empty list
// gives an empty vector, since a null pointer plus 0 is a valid range.
std::vector<GUID> idsOf(IIdList* list)
{
    const GUID* first = nullptr;
    std::uint32_t n = 0;
    list->items(&first, &n);
    return std::vector<GUID>(first, first + n);
}

TEST(IdSetEntity, AnswersItsKindAndWrapsTheIdList)
{
    Holder<IEntity> entity;
    ASSERT_EQ(S_OK, createDocumentEntity(entity.put()));
    EXPECT_EQ(kMapEntityTypeId, *entity->GetTypeId());
    EXPECT_STREQ("map", entity->GetTypeName());
    EXPECT_EQ(E_POINTER, createDocumentEntity(nullptr));

    Holder<IIdList> list;
    ASSERT_EQ(S_OK, entity.queryTo(list));
    Holder<IPersistentEntity> persistent;
    ASSERT_EQ(S_OK, entity.queryTo(persistent));
    EXPECT_EQ(kMapEntityTypeId, *persistent->GetTypeId());
    Holder<IFileBacked> file;
    ASSERT_EQ(S_OK, entity.queryTo(file));
    Holder<IUnknown> self;
    ASSERT_EQ(S_OK, list.queryTo(self));
    // COM requires every interface of an object to give the same IUnknown pointer, which is how
    // two references are recognised as one object.
    EXPECT_EQ(static_cast<IUnknown*>(entity.get()), self.get());

    EXPECT_EQ(1u, list->changeCount());
    // Removing an absent id fails but still raises the change count from 1 to 2, so a higher count
    // does not prove that the contents differ.
    EXPECT_EQ(E_FAIL, list->remove(kA));
    EXPECT_EQ(2u, list->changeCount());
    ASSERT_EQ(S_OK, list->add(kA));
    ASSERT_EQ(S_OK, list->add(kB));
    ASSERT_EQ(S_OK, list->add(kA));
    // Repeats are kept and only the first match goes: {A, B, A} becomes {B, A}, which the next
    // line checks.
    ASSERT_EQ(S_OK, list->remove(kA));
    EXPECT_EQ((std::vector<GUID>{kB, kA}), idsOf(list.get()));

    EXPECT_EQ(nullptr, file->GetFileName());
    ASSERT_EQ(S_OK, file->SetFileName(u"x.dat"));
    EXPECT_EQ(std::u16string(u"x.dat"), file->GetFileName());
    // A null name clears the stored one instead of failing.
    ASSERT_EQ(S_OK, file->SetFileName(nullptr));
    EXPECT_EQ(nullptr, file->GetFileName());

    StringHolder name;
    // The name is the id in braces with upper-case hex digits, whatever case the id was written
    // in.
    ASSERT_EQ(S_OK, mapEntityName(makeGuid("0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3"), name.put()));
    EXPECT_EQ(std::u16string(u"{0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3}"), stringText(name));
}

class MapEntityFiles : public vm::testing::ProjectFolderTest {
protected:
    MapEntityFiles() : ProjectFolderTest("vm-map") {}
    void SetUp() override
    {
        ProjectFolderTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so control comes back
        // here. Without this check the code below would use a registry that may not have been
        // created.
        if (HasFatalFailure())
            return;
        Holder<IEntityFactory> factory;
        ASSERT_EQ(S_OK, createMapEntityFactory(factory.put()));
        ASSERT_EQ(S_OK, registry_->RegisterFactory(kMapEntityTypeId, factory.get()));
        // Both registrations are needed: LoadEntity finds the type id by the element name "map",
        // then asks that id's factory for the object.
        ASSERT_EQ(S_OK, registry_->RegisterName(kMapEntityTypeId, "map"));
    }

    // Writes the set's element, then reads it back through a load context.
    HRESULT roundTrip(IEntity* entity, Holder<IEntity>& loaded, std::string* element = nullptr,
                      void (*damage)(const fs::path&) = nullptr)
    {
        Holder<IProjectSaveContext> save;
        VM_RETURN_IF_FAILED(createProjectSaveContext(save.put(), base_.c_str(), u"P", 0, nullptr));
        RecordingStream xml;
        XmlTextWriter writer;
        VM_RETURN_IF_FAILED(writer.setXmlWriterStream(&xml));
        VM_RETURN_IF_FAILED(save->WriteEntity("map", entity, &writer));
        if (element)
            *element = std::string(xml.bytes.begin(), xml.bytes.end());
        // Runs after the save has written the data file and before the load opens it. The XML
        // stays intact, so a failure comes from the data file alone.
        if (damage)
            damage(dir_ / "P" / "map0.dat");

        Holder<IProjectLoadContext> load;
        VM_RETURN_IF_FAILED(createProjectLoadContext(load.put(), base_.c_str(), u"P", registry_.get(), nullptr));
        RecordingStream in(xml.bytes);
        Holder<IXmlPullReader> reader;
        VM_RETURN_IF_FAILED(createXmlPullReader(reader.put(), &in));
        std::uint32_t kind = 0;
        const char* name = nullptr;
        const char16_t* value = nullptr;
        // Moves the reader to the element's start, where LoadEntity expects it, and yields the
        // element name that selects the kind.
        VM_RETURN_IF_FAILED(reader->Next(&kind, &name, &value));
        StringHolder entityName;
        return load->LoadEntity(name, reader.get(), loaded.put(), entityName.put());
    }
};

TEST_F(MapEntityFiles, SavedSetsComeBackInOrderWithRepeats)
{
    Holder<IEntity> entity;
    ASSERT_EQ(S_OK, createDocumentEntity(entity.put()));
    Holder<IIdList> list;
    ASSERT_EQ(S_OK, entity.queryTo(list));
    for (const GUID& id : {kB, kA, kB})
        ASSERT_EQ(S_OK, list->add(id));

    Holder<IEntity> loaded;
    std::string element;
    ASSERT_EQ(S_OK, roundTrip(entity.get(), loaded, &element));
    // The element holds the path relative to the base folder, so it begins with the project name
    // and not with a drive or directory.
    EXPECT_NE(std::string::npos, element.find("<map fileName=\"P\\map0.dat\"")) << element;
    Holder<IIdList> back;
    ASSERT_EQ(S_OK, loaded.queryTo(back));
    EXPECT_EQ((std::vector<GUID>{kB, kA, kB}), idsOf(back.get()));
    // Loading three ids leaves the change count at its initial 1: reading a file does not count as
    // a change.
    EXPECT_EQ(1u, back->changeCount());
    Holder<IFileBacked> file;
    ASSERT_EQ(S_OK, loaded.queryTo(file));
    EXPECT_NE(std::string::npos, utf16ToUtf8(file->GetFileName()).find("map0.dat"));
}

TEST_F(MapEntityFiles, DamagedDataFilesAreRefused)
{
    Holder<IEntity> entity;
    ASSERT_EQ(S_OK, createDocumentEntity(entity.put()));
    Holder<IIdList> list;
    ASSERT_EQ(S_OK, entity.queryTo(list));
    ASSERT_EQ(S_OK, list->add(kA));
    ASSERT_EQ(S_OK, list->add(kB));

    // The count claims more ids than the file holds; then the last id is
    // cut short.
    void (*damages[])(const fs::path&) = {
        [](const fs::path& p) {
            std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
            // The file ends with an 8-byte count and two 16-byte ids, so 2 * 16 + 8 = 40 bytes
            // before the end is where the count starts.
            f.seekp(-(2 * 16 + 8), std::ios::end);
            // Read as a little-endian number this is 0x7FFFFFFF, about two billion ids, while only
            // two follow.
            const char big[8] = {char(0xFF), char(0xFF), char(0xFF), char(0x7F), 0, 0, 0, 0};
            f.write(big, 8);
        },
        [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 5); },
    };
    for (auto damage : damages) {
        Holder<IEntity> loaded;
        // Each pass saves and loads with new contexts. The second damage cuts 5 bytes, leaving 11
        // of the last id's 16.
        EXPECT_TRUE(FAILED(roundTrip(entity.get(), loaded, nullptr, damage)));
        // A failed load must hand out no entity, not even a partly filled one.
        EXPECT_FALSE(loaded);
    }
}

} // namespace
} // namespace vm
