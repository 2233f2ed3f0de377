// The model functions of reports: where RenderMesh writes, the style
// names, and the calls over a component entry with stand-in items.
#include "applications/app/jobs/reports/report_model_provider.h"

#include "applications/app/context/tests/context_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

TEST(RenderTargetTest, FolderBaseNameAndFormat)
{
    struct Case {
        const char16_t* name;
        HRESULT result;
        const char16_t* folder;
        const char16_t* base;
        std::uint32_t format;
        const char16_t* extension;
    };
    const Case cases[] = {
        {u"C:\\out\\view.jpeg", S_OK, u"C:\\out\\", u"view", 3, u".jpg"},
        {u"/tmp/a.b/view.png", S_OK, u"/tmp/a.b/", u"view", 2, u".png"},
        // A bare name goes beside the report, not into the root folder.
        {u"view.jpg", S_OK, u"/reports/", u"view", 3, u".jpg"},
        {u"view.PNG", E_INVALIDARG, u"", u"", 0, u""},
        {u"view.tif", E_INVALIDARG, u"", u"", 0, u""},
        {u"/tmp/a.b/view", E_INVALIDARG, u"", u"", 0, u""},
    };
    for (const Case& c : cases) {
        RenderTarget target;
        ASSERT_EQ(splitRenderTarget(c.name, u"/reports/", &target), c.result);
        if (c.result != S_OK)
            continue;
        EXPECT_EQ(target.folder, c.folder);
        EXPECT_EQ(target.baseName, c.base);
        EXPECT_EQ(target.format, c.format);
        EXPECT_EQ(target.extension, c.extension);
    }
}

TEST(ModelStyleTextTest, TablesEndInUnknown)
{
    EXPECT_EQ(texturingStyleText(1), 4526u);
    EXPECT_EQ(texturingStyleText(3), 4529u);
    EXPECT_EQ(texturingStyleText(4), 4528u);
    EXPECT_EQ(texturingStyleText(0), kUnknownStyleText);
    EXPECT_EQ(unwrapStyleText(2), 4533u);
    EXPECT_EQ(unwrapStyleText(7), kUnknownStyleText);
    EXPECT_EQ(reconstructionQualityText(1), 4535u);
    EXPECT_EQ(reconstructionQualityText(3), kUnknownStyleText);
}

class ModelProviderTest : public ::testing::Test {
protected:
    std::u16string expand(const std::u16string& text)
    {
        ReportComponentSource source;
        source.count = [] { return 1; };
        Holder<testing_support::FakeEntry> held(entry.get());
        source.entry = [held](std::int32_t, IComponentEntry** out) -> HRESULT {
            *out = Holder<IComponentEntry>(held.get()).detach();
            return S_OK;
        };
        Holder<ITemplateDataProvider> provider;
        EXPECT_EQ(createModelDataProvider(provider.put(), entry.get(), source), S_OK);
        TemplateContext context(TemplateFlavour::LongLived);
        EXPECT_EQ(pushTemplateScope(&context), S_OK);
        EXPECT_EQ(static_cast<PlainTemplateDataProvider*>(provider.get())->registerFunctions(&context), S_OK);
        setTemplateSource(&context, text.c_str(), text.size());
        result = expandTemplate(&context);
        StringHolder out;
        EXPECT_EQ(templateOutputToString(&context, out.put()), S_OK);
        freeTemplateContext(&context);
        return stringText(out) ? std::u16string(stringText(out)) : std::u16string();
    }
    Holder<testing_support::FakeEntry> entry{new testing_support::FakeEntry(u"c", 2)};
    HRESULT result = E_FAIL;
};

TEST_F(ModelProviderTest, CallsWithoutModelsAndBadArguments)
{
    EXPECT_EQ(expand(u"[$ExportModels(never)]"), u"[]");
    EXPECT_EQ(result, S_OK);
    struct Case {
        const char16_t* text;
        HRESULT expected;
    };
    const Case cases[] = {
        // No model of that id.
        {u"$RenderMesh(\"{00000000-0000-0000-0000-000000000001}\",\"a.png\",10,10,0,)", E_FAIL},
        // The comma after the camera index is missing.
        {u"$RenderMesh(\"{00000000-0000-0000-0000-000000000001}\",\"a.png\",10,10,0)", E_INVALIDARG},
        // Model functions are known inside ExportModels only.
        {u"$ModelStats(\"{00000000-0000-0000-0000-000000000001}\",x)", E_INVALIDARG},
    };
    for (const Case& c : cases) {
        expand(c.text);
        EXPECT_EQ(result, c.expected) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    }
    EXPECT_EQ(createModelDataProvider(nullptr, entry.get(), {}), E_POINTER);
}

} // namespace
} // namespace vm
