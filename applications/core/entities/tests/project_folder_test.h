// A test fixture for project saves and loads: a temporary folder holding an
// empty data folder "P", its path with the separator as the project base,
// and an entity type registry for the load context; an element written by
// a save can be loaded back through a fresh load context.
#pragma once

#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/streams/tests/test_streams.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vm::testing {

class ProjectFolderTest : public TempFolderTest {
protected:
    explicit ProjectFolderTest(const char* prefix) : TempFolderTest(prefix) {}

    void SetUp() override
    {
        TempFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(dir_ / "P");
        base_ = utf8ToUtf16(dir_.string() + "/");
        ASSERT_EQ(S_OK, createEntityTypeRegistry(registry_.put()));
    }

    static std::string read(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void put(const std::filesystem::path& p, const std::string& text)
    {
        std::ofstream(p, std::ios::binary) << text;
    }

    // Loads one element of project "P" as an entity and asks it for T.
    template <class T>
    HRESULT loadElement(const std::string& element, Holder<T>& out, StringHolder* name = nullptr)
    {
        Holder<IProjectLoadContext> context;
        VM_RETURN_IF_FAILED(
            createProjectLoadContext(context.put(), base_.c_str(), u"P", registry_.get(), nullptr));
        RecordingStream in(std::vector<std::uint8_t>(element.begin(), element.end()));
        Holder<IXmlPullReader> reader;
        VM_RETURN_IF_FAILED(createXmlPullReader(reader.put(), &in));
        std::uint32_t kind = 0;
        const char* itemName = nullptr;
        const char16_t* value = nullptr;
        VM_RETURN_IF_FAILED(reader->Next(&kind, &itemName, &value));
        Holder<IEntity> entity;
        StringHolder entityName;
        VM_RETURN_IF_FAILED(context->LoadEntity(itemName, reader.get(), entity.put(), entityName.put()));
        if (name)
            *name = entityName;
        return entity.queryTo(out);
    }

    std::u16string base_;
    Holder<IEntityTypeRegistry> registry_;
};

} // namespace vm::testing
