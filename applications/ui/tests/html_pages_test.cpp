/*
 * Checks how page addresses are classified, taken apart and built, and how page templates expand.
 * Fixed rules and tables of addresses cover the pure text functions, while the folder fixture sets
 * up a temporary program folder for the functions that depend on where the program lies. Its first
 * test closes the circle by feeding built addresses back to the classifier under the running
 * program's rules. For call anchors and templates, a failure must also leave the outputs as they
 * were.
 */
#include "applications/ui/html_pages.h"

#include "applications/core/resources/string_resources.h"
#include "platform/file_system.h"
#include "platform/testing/program_folders.h"

#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <cstddef>
#include <filesystem>

namespace vm {
namespace {

// The help folder is written with a "./" inside, yet addresses with and without it are accepted
// below, so the paths cannot be compared as raw text.
const PageAddressRules kRules{u"/opt/vm/Veldmark", u"/opt/vm/./help/"};

TEST(HtmlPagesTest, AddressesAreClassifiedByTheLoadRules)
{
    struct Case {
        const char16_t* address;
        PageAddressKind kind;
    };
    // The scheme may be in capitals, but "about:blank" must match to its end. A resource has to
    // exist: 1 does, 999 does not, and 99999999999 is beyond 32 bits. "/opt/vm/helpers/" shares
    // its first letters with the help folder without lying in it. "help/tools/.." is refused even
    // though it would not climb above the help folder, and "help/" names no file.
    const Case cases[] = {
        {u"about:blank", PageAddressKind::Blank},
        {u"ABOUT:Blank", PageAddressKind::Blank},
        {u"about:blankness", PageAddressKind::Refused},
        {u"vm:inline", PageAddressKind::Inline},
        {u"vm:click/idYes", PageAddressKind::Click},
        {u"vm:call/0x2001/3", PageAddressKind::Call},
        {u"vm:call/0x2001/", PageAddressKind::Refused},
        {u"http://example.com/x", PageAddressKind::DesktopBrowser},
        {u"HTTPS://example.com/", PageAddressKind::DesktopBrowser},
        {u"res:///opt/vm/Veldmark/1", PageAddressKind::Resource},
        {u"res:///opt/vm/Veldmark/about.html", PageAddressKind::Resource},
        {u"res:///opt/vm/Veldmark/999", PageAddressKind::Refused},
        {u"res:///opt/vm/Veldmark/99999999999", PageAddressKind::Refused},
        {u"res:///opt/vm/Other/1", PageAddressKind::Refused},
        {u"res:///opt/vm/Veldmark/", PageAddressKind::Refused},
        {u"file:///opt/vm/help/start.htm", PageAddressKind::HelpFile},
        {u"file:///opt/vm/./help/tools/set.htm", PageAddressKind::HelpFile},
        {u"file:///opt/vm/help/", PageAddressKind::Refused},
        {u"file:///opt/vm/help/../secret.txt", PageAddressKind::Refused},
        {u"file:///opt/vm/help/tools/..", PageAddressKind::Refused},
        {u"file:///opt/vm/help/%2e%2e/secret.txt", PageAddressKind::Refused},
        {u"file:///opt/vm/help\\..\\x", PageAddressKind::Refused},
        {u"file:///opt/vm/helpers/a.htm", PageAddressKind::Refused},
        {u"file:///etc/passwd", PageAddressKind::Refused},
        {u"ftp://example.com/a", PageAddressKind::Refused},
        {u"vm:x.png", PageAddressKind::Refused},
        {u"", PageAddressKind::Refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.kind, classifyPageAddress(c.address, kRules)) << std::u16string_view(c.address).size();

    // Help files need a help folder that ends with a separator.
    EXPECT_EQ(PageAddressKind::Refused, classifyPageAddress(u"file:///opt/vm/help/a.htm",
                                                            PageAddressRules{u"/opt/vm/Veldmark", u"/opt/vm/help"}));
}

TEST(HtmlPagesTest, ClickIdsFilePathsAndResourcesOfAddresses)
{
    EXPECT_EQ(u"idCancel", pageClickId(u"VM:CLICK/idCancel"));
    EXPECT_TRUE(pageClickId(u"vm:inline").empty());
    EXPECT_EQ(u"/opt/vm/help/a.htm", pageFilePath(u"file:///opt/vm/help/a.htm"));
    EXPECT_TRUE(pageFilePath(u"res:///x").empty());
    const PageResource* about = findPageResource("about.html");
    ASSERT_NE(nullptr, about);
    // Number 1 and the name "about.html" lead to the same table entry, so the lookups are compared
    // by pointer.
    EXPECT_EQ(about, pageResourceOfAddress(u"res:///opt/vm/Veldmark/1", kRules));
    EXPECT_EQ(about, findPage({1, nullptr}));
    EXPECT_EQ(about, findPage({0, "about.html"}));
    EXPECT_EQ(nullptr, pageResourceOfAddress(u"res:///opt/vm/Veldmark/a b", kRules));
}

// A call anchor names its code (decimal or "0x" hexadecimal, 31 bits) and
// its argument (decimal, 32 bits); anything else is no call.
TEST(HtmlPagesTest, CallAnchorsGiveTheirCodeAndArgument)
{
    // The limits sit in pairs: 0x7FFFFFFF passes and 0x80000000 fails as a code, 4294967295 passes
    // and 4294967296 fails as an argument. "1a" is no code because hexadecimal needs its "0x", and
    // an argument of "0x1" is refused even with it.
    const struct {
        const char16_t* address;
        bool call;
        std::int32_t code;
        std::uint32_t argument;
    } cases[] = {
        {u"vm:call/0x2001/0", true, 0x2001, 0},
        {u"VM:Call/0XaBc/12", true, 0xABC, 12},
        {u"vm:call/4096/1", true, 4096, 1},
        {u"vm:call/0x7FFFFFFF/4294967295", true, 0x7FFFFFFF, 4294967295u},
        {u"vm:call/0x80000000/1", false, 0, 0},
        {u"vm:call/2147483648/1", false, 0, 0},
        {u"vm:call/1/4294967296", false, 0, 0},
        {u"vm:call/1/99999999999", false, 0, 0},
        {u"vm:call/0x/1", false, 0, 0},
        {u"vm:call/1a/1", false, 0, 0},
        {u"vm:call/1/0x1", false, 0, 0},
        {u"vm:call/1/1/2", false, 0, 0},
        {u"vm:call/-1/1", false, 0, 0},
        {u"vm:call//1", false, 0, 0},
        {u"vm:call/1", false, 0, 0},
        {u"vm:call/", false, 0, 0},
        {u"vm:click/1/1", false, 0, 0},
    };
    for (const auto& c : cases) {
        // No row yields -5 or 5, so finding them afterwards proves that a refused address wrote
        // neither field.
        PageCall call{-5, 5};
        EXPECT_EQ(pageCallOf(c.address, &call), c.call) << utf16ToUtf8(c.address);
        EXPECT_EQ(call.code, c.call ? c.code : -5) << utf16ToUtf8(c.address);
        EXPECT_EQ(call.argument, c.call ? c.argument : 5u) << utf16ToUtf8(c.address);
    }
}

class HtmlPagesFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A folder of this process's own: the tests run side by side.
        std::string pattern = (std::filesystem::temp_directory_path() / "html-pages-XXXXXX").string();
        // mkdtemp replaces the six X characters in the string's own buffer, so root_ can be set
        // from it only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The redirect comes before getProgramFile because the tests build their expected
        // addresses from program_, which must lie below root_.
        vm::testing::pointProgramFoldersBelow(root_);
        ASSERT_EQ(S_OK, getProgramFile(program_));
    }
    void TearDown() override
    {
        vm::testing::clearProgramFolders();
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, so leftover files do
        // not fail the test.
        std::filesystem::remove_all(root_, ec);
    }

    std::filesystem::path root_;
    std::u16string program_;
};

TEST_F(HtmlPagesFolderTest, ResourceAndProgramFileAddresses)
{
    StringHolder url;
    // A page is given by number when its name is null and by name otherwise. A number that needs
    // more than 16 bits, as 0x10000 does, is refused.
    ASSERT_EQ(S_OK, resourcePageUrl({338, nullptr}, url));
    EXPECT_EQ(u"res://" + program_ + u"/338", stringText(url));
    ASSERT_EQ(S_OK, resourcePageUrl({0, "dialog_style"}, url));
    EXPECT_EQ(u"res://" + program_ + u"/dialog_style", stringText(url));
    EXPECT_EQ(E_INVALIDARG, resourcePageUrl({0x10000, nullptr}, url));

    // The slash after "program" is needed because file names are appended directly. The "./" of
    // the first request must be gone from the address.
    const std::u16string folder = u"file://" + (root_ / "program/").u16string();
    ASSERT_EQ(S_OK, programFileUrl(u"./help/start.htm", url));
    EXPECT_EQ(folder + u"help/start.htm", stringText(url));
    ASSERT_EQ(S_OK, programFileUrl(u"mapproviders.xml", url));
    EXPECT_EQ(folder + u"mapproviders.xml", stringText(url));
    EXPECT_EQ(E_INVALIDARG, programFileUrl(nullptr, url));

    // The running program's rules accept its help files and its pages.
    PageAddressRules rules;
    ASSERT_EQ(S_OK, currentPageAddressRules(rules));
    EXPECT_EQ(PageAddressKind::HelpFile, classifyPageAddress(folder + u"help/start.htm", rules));
    // This file lies beside the help folder, not in it, so it is refused as a page although
    // programFileUrl built its address.
    EXPECT_EQ(PageAddressKind::Refused, classifyPageAddress(folder + u"mapproviders.xml", rules));
    ASSERT_EQ(S_OK, resourcePageUrl({1, nullptr}, url));
    EXPECT_EQ(PageAddressKind::Resource, classifyPageAddress(stringText(url), rules));
}

TEST_F(HtmlPagesFolderTest, PageTemplatesExpandWithTheirVariables)
{
    // The first field puts product at offset 4, so an expansion that ignored the descriptor's
    // offset would read the bytes of 7 and not the name.
    struct Record {
        std::uint32_t other;
        char product[16];
    } record{7, "Veldmark"};
    const TemplateVariableDescriptor variables[] = {
        {"product", static_cast<std::uint32_t>(TemplateValueType::NarrowText), offsetof(Record, product)}};
    StringHolder text;
    StringHolder address;
    ASSERT_EQ(S_OK, expandPageTemplate({0, "about.html"}, variables, 1, &record, text, address));
    EXPECT_NE(std::u16string_view(stringText(text)).find(u"<p>Veldmark</p>"), std::u16string_view::npos);
    EXPECT_EQ(u"res://" + program_ + u"/about.html", stringText(address));

    // A page whose variable is missing does not expand; neither does a
    // missing page. Both leave the outputs.
    const std::u16string before = stringText(text);
    // Page 1 is about.html under its number, the page expanded above; with no variables given,
    // "product" cannot be filled.
    EXPECT_TRUE(FAILED(expandPageTemplate({1, nullptr}, nullptr, 0, nullptr, text, address)));
    EXPECT_EQ(E_FAIL, expandPageTemplate({0, "missing.html"}, nullptr, 0, nullptr, text, address));
    EXPECT_EQ(E_FAIL, expandPageTemplate({4242, nullptr}, nullptr, 0, nullptr, text, address));
    EXPECT_EQ(before, stringText(text));
    EXPECT_EQ(u"res://" + program_ + u"/about.html", stringText(address));
}

} // namespace
} // namespace vm
