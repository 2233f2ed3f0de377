// The fixture of the localised-string tests: an application context whose
// settings and translation table the tests set, and string tables read from
// XML text. The message templates read localised strings too, so their
// tests use it as well.
#pragma once

#include "applications/core/localisation/localized_string.h"
#include "applications/core/localisation/string_table.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/testing/fake_application_context.h"

#include <gtest/gtest.h>

#include <string>

namespace vm::testing {

// The string table `id` of a catalogue holding only it, its body `strings`.
inline HRESULT namedTableFromText(const char16_t* id, const std::string& strings, IStringTable** out)
{
    std::string narrowId;
    for (const char16_t* c = id; *c; ++c)
        narrowId.push_back(static_cast<char>(*c));
    const std::string xml = "<Localization><stringtable id=\"" + narrowId + "\">" + strings +
                            "</stringtable></Localization>";
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createMemoryStream(stream.put(), static_cast<std::uint32_t>(xml.size())));
    std::uint32_t written = 0;
    VM_RETURN_IF_FAILED(stream->Write(xml.data(), static_cast<std::uint32_t>(xml.size()), &written));
    VM_RETURN_IF_FAILED(stream->Seek(0, 0, nullptr));
    Holder<IStringTable> root;
    VM_RETURN_IF_FAILED(createStringTable(stream.get(), root.put()));
    return root->GetChild(id, out);
}

inline HRESULT globalTableFromText(const std::string& strings, IStringTable** out)
{
    return namedTableFromText(u"global", strings, out);
}

// An application context with a settings store and a translation table in
// which 101 reads "Open" and 4584 is translated.
class LocalizedStringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<IApplicationContext, testing::FakeApplicationContext>(context_.put())));
        fake_ = static_cast<testing::FakeApplicationContext*>(context_.get());
        ASSERT_EQ(S_OK, createPropertySet(settings_.put()));
        ASSERT_EQ(S_OK, globalTableFromText("<string id=\"101\">Open</string>"
                                            "<string id=\"4584\">Brown 3 (table)</string>"
                                            "<string id=\"7\">n=$(n)</string>",
                                            table_.put()));
        fake_->applicationSettings = settings_.get();
        fake_->translationTable = table_.get();
        registerApplicationContext(context_.get());
    }
    void TearDown() override
    {
        registerApplicationContext(nullptr);
        releaseRetainedTranslationTables();
    }
    void translatorMode(bool on) { settings_->SetBool(u"TranslatorMode", on ? 1 : 0); }

    Holder<IApplicationContext> context_;
    testing::FakeApplicationContext* fake_ = nullptr;
    Holder<IPropertySet> settings_;
    Holder<IStringTable> table_;
};

} // namespace vm::testing
