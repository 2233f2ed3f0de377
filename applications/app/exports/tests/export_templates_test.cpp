// Descriptor lists, the template exporter and the base and settings
// template functions, run end to end into files of a scratch folder.
#include "applications/alignment/engine/testing/recording_progress.h"
#include "applications/app/exports/export_format_list.h"
#include "applications/app/exports/template_exporter.h"
#include "applications/app/exports/template_functions.h"
#include "applications/coordsys/matrix_coordinate_system.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/own_stream.h"
#include "applications/core/streams/testing/byte_stream.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace vm {
namespace {

namespace fs = std::filesystem;

// Takes export descriptors from their XML text to finished output files and compares the results
// byte for byte. The first tests read descriptors into format lists and split a format's body into
// template text, axis order, parameters and hint. TemplateExportTest then expands bodies: `run`
// adds the base functions and, if given, the settings ones to a new exporter, exports into a file
// of a scratch folder and reads that file back. WriteLog and AttachmentUser replace the file and a
// provider where a test must see single writes or the job passed to Prepare.
Holder<IExportFormatList> parse(const std::string& text, HRESULT* hr, const char* root = "Calibration")
{
    Holder<IStream> stream = testing::pagedStreamOver(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    Holder<IExportFormatList> list;
    *hr = createExportFormatList(stream.get(), root, list.put());
    return list;
}

TEST(ExportFormatListTest, KeepsOnlyCompleteFormatsAndReadsFlagsAsDecimalNumbers)
{
    // Only A and B survive. "Self" has no body, "NoWriter" lacks an attribute, and the formats
    // inside <Other> and <note> are not direct children of the requested root. Attribute values
    // are accepted in double quotes, single quotes or none.
    const std::string text = "<?xml version=\"1.0\"?><!-- a <comment> --><Other><format desc='x'>y</format></Other>"
                             "<Calibration>"
                             "<format desc=\"Self\" writer=\"vma\" mask=\"*.a\"/>"
                             "<format desc=\"NoWriter\" mask=\"*.b\">body</format>"
                             "<note>skipped <format desc='n' writer='w' mask='m'>x</format></note>"
                             "<format desc=\"A\" writer=vma mask='*.txt' undistortImages=\"true\" "
                             "undistortPrincipal=\"2\" requiresGeoref=1 requiresGeoref=0>"
                             "<body>A</body></format>"
                             "<format desc=\"B\" writer=\"cvs\" mask=\"*.c\" supportsGeoref=\"0\" "
                             "requiresGeoref=\"1\">b</format>"
                             "</Calibration>";
    HRESULT hr = E_FAIL;
    Holder<IExportFormatList> list = parse(text, &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(2u, list->GetCount());
    ExportFormat a, b;
    ASSERT_EQ(S_OK, list->GetFormat(0, &a));
    ASSERT_EQ(S_OK, list->GetFormat(1, &b));
    EXPECT_STREQ("A", a.desc);
    EXPECT_STREQ("vma", a.writer);
    EXPECT_STREQ("*.txt", a.mask);
    // Markup inside a format is kept as text, which readTemplateBody and readFormatParameters take
    // apart later.
    EXPECT_STREQ("<body>A</body>", a.body);
    EXPECT_EQ(0, a.flags[kFormatUndistortImages]); // "true" is not a number
    EXPECT_EQ(1, a.flags[kFormatUndistortPrincipal]); // "2" is
    EXPECT_EQ(0, a.flags[kFormatRequiresGeoref]); // the last duplicate wins
    EXPECT_EQ(1, a.flags[kFormatSupportsGeoref]); // absent: true
    EXPECT_EQ(0, b.flags[kFormatSupportsGeoref]);
    EXPECT_EQ(E_INVALIDARG, list->GetFormat(2, &b));

    ExportFormat found;
    EXPECT_EQ(S_OK, findExportFormat(list.get(), u"A", false, &found));
    EXPECT_STREQ("A", found.desc);
    // A format that needs georeferencing is passed over, and a name that
    // matches nothing fails rather than answering the last format seen.
    EXPECT_EQ(E_FAIL, findExportFormat(list.get(), u"B", false, &found));
    EXPECT_EQ(S_OK, findExportFormat(list.get(), u"B", true, &found));
    EXPECT_EQ(E_FAIL, findExportFormat(list.get(), u"Missing", true, &found));
    // The result is cleared on failure: `found` still described B from the call before.
    EXPECT_EQ(nullptr, found.desc);
}

TEST(ExportFormatListTest, EndsAndFailuresOfTheScan)
{
    struct Case {
        std::string text;
        HRESULT result;
        std::uint32_t count;
    };
    const std::string f = "<format desc='a' writer='w' mask='m'>x</format>";
    // S_OK needs the root to be found and closed. Input that ends earlier, or never has the root,
    // gives S_FALSE with the complete formats read so far. Loose text is an error, and after a
    // good format it costs the whole list. The long strings probe the limits: names of 256 and 64
    // characters, a value of 1024 and a body of 65536 no longer fit.
    const Case cases[] = {
        {"<Calibration/>", S_OK, 0},
        {"<Other/>", S_FALSE, 0},
        {"", S_FALSE, 0},
        {"<Calibration>" + f + f, S_FALSE, 2}, // ends inside the root: kept
        {"<Calibration>" + f + "<format desc='b' writer='w' mask='m'>unfinished", S_FALSE, 1},
        {"stray", E_ABORT, 0},
        {"<Calibration>" + f + "text</Calibration>", E_ABORT, 0},
        {"<" + std::string(256, 'n') + ">", E_FAIL, 0},
        {"<Calibration><" + std::string(64, 'n') + "></Calibration>", E_FAIL, 0},
        {"<Calibration><format " + std::string(64, 'a') + "='1'>x</format></Calibration>", E_UNEXPECTED, 0},
        {"<Calibration><format desc='" + std::string(1024, 'v') + "'>x</format></Calibration>", E_UNEXPECTED, 0},
        {"<Calibration><format desc='a' writer='w' mask='m'>" + std::string(65536, 'b') + "</format></Calibration>",
         E_UNEXPECTED, 0},
        {"<Calibration><format desc>x</format></Calibration>", E_UNEXPECTED, 0},
    };
    for (const Case& c : cases) {
        HRESULT hr = S_OK;
        Holder<IExportFormatList> list = parse(c.text, &hr);
        EXPECT_EQ(c.result, hr) << c.text.substr(0, 80);
        // SUCCEEDED covers S_FALSE as well, so a truncated descriptor must still give a list; only
        // a failure leaves the holder empty.
        if (SUCCEEDED(hr)) {
            ASSERT_TRUE(list);
            EXPECT_EQ(c.count, list->GetCount()) << c.text.substr(0, 80);
        } else {
            EXPECT_FALSE(list);
        }
    }
}

TEST(ExportFormatListTest, TemplateBodyAndAxisOrder)
{
    struct Case {
        const char* body;
        HRESULT result;
        std::uint32_t order;
    };
    // Without an EulerFormat the order is 5. Three letters that are not x, y and z once each give
    // E_INVALIDARG, whereas a fourth letter already fails the reading with E_UNEXPECTED.
    const Case cases[] = {
        {"<body>t</body>", S_OK, 5},
        {"<body EulerFormat=\"xyz\">t</body>", S_OK, 3},
        {"<hint text='h'/><body EulerFormat='xzy'>t</body>", S_OK, 6},
        {"<body EulerFormat=\"xxy\">t</body>", E_INVALIDARG, 0},
        {"<body EulerFormat=\"abc\">t</body>", E_INVALIDARG, 0},
        {"<body EulerFormat=\"xyzz\">t</body>", E_UNEXPECTED, 0},
    };
    for (const Case& c : cases) {
        // A new job for each case, so that no order or body from the case before can satisfy a
        // check.
        TemplateJob job;
        EXPECT_EQ(c.result, readTemplateBody(c.body, job)) << c.body;
        if (c.result == S_OK) {
            EXPECT_EQ(c.order, job.eulerOrder) << c.body;
            EXPECT_EQ(u"t", job.body);
        }
    }
    TemplateJob job;
    // Each byte becomes one 16-bit unit: the UTF-8 pair C3 A9 turns into two units and is not
    // decoded to one letter. This lets the bytes of a template reach the output unchanged.
    ASSERT_EQ(S_OK, readTemplateBody("<body>a<b>c</b>\xC3\xA9</body>", job));
    EXPECT_EQ(std::u16string(u"a<b>c</b>") + char16_t(0xC3) + char16_t(0xA9), job.body);
}

TEST(ExportFormatListTest, ParametersAndHintOfABody)
{
    // A parameter may give its fields as attributes or as child elements, and the hint may stand
    // between parameters; both parameters still land in the array in document order.
    const char* body = "<body>t</body>"
                       "<parameter name=\"Scale\" type=\"float\" variable=\"calScale\" default=\"1.5\" min=\"0\" "
                       "max=\"10\"/>"
                       "<hint strId=\"7\" type=\"info\">Read me</hint>"
                       "<parameter><name>Flag</name><type>bool</type><nameStrId>42</nameStrId></parameter>";
    FormatParameter parameters[kMaxFormatParameters];
    std::uint32_t count = 0;
    FormatHint hint;
    ASSERT_EQ(S_OK, readFormatParameters(body, parameters, &count, &hint));
    ASSERT_EQ(2u, count);
    EXPECT_STREQ("Scale", parameters[0].name);
    EXPECT_STREQ("float", parameters[0].type);
    EXPECT_STREQ("calScale", parameters[0].variable);
    EXPECT_STREQ("1.5", parameters[0].defaultValue);
    EXPECT_EQ(10.0, parameters[0].max);
    EXPECT_STREQ("Flag", parameters[1].name);
    EXPECT_EQ(42u, parameters[1].nameStrId);
    EXPECT_EQ(7u, hint.strId);
    EXPECT_STREQ("info", hint.type);
    EXPECT_STREQ("Read me", hint.text);

    std::string many = "<body>t</body>";
    // One parameter more than the 32 that are taken. The call fails, and the count stays at 32, so
    // it never runs past the entries filled.
    for (int i = 0; i < 33; ++i)
        many += "<parameter name=\"p\"/>";
    EXPECT_EQ(E_UNEXPECTED, readFormatParameters(many.c_str(), parameters, &count, &hint));
    EXPECT_EQ(32u, count);
}

class TemplateExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side out of each other's folder; the
        // removal clears what an earlier process with the same id may have left.
        folder_ = fs::temp_directory_path() / ("vm-template-export-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs the body through the base functions (and the settings ones when
    // a set is given) into out.txt; the output file's text.
    std::string run(const std::string& body, HRESULT* hr, IPropertySet* settings = nullptr,
                    const std::string& outName = "out.txt")
    {
        // Each run gets its own exporter and providers, so no variable declared by one body is
        // visible to the next.
        Holder<ITemplateExporter> exporter;
        EXPECT_EQ(S_OK, createTemplateExporter(exporter.put()));
        Holder<ITemplateDataProvider> base, stored;
        EXPECT_EQ(S_OK, createBaseTemplateFunctions(base.put()));
        EXPECT_EQ(S_OK, exporter->AddProvider(base.get()));
        // The settings functions are added after the base ones. Both know "Set", and in this order
        // the settings version is the one a template reaches.
        if (settings) {
            EXPECT_EQ(S_OK, createSettingsTemplateFunctions(stored.put(), settings));
            EXPECT_EQ(S_OK, exporter->AddProvider(stored.get()));
        }
        const std::u16string out = utf8ToUtf16((folder_ / outName).string());
        Holder<IStream> stream;
        EXPECT_EQ(S_OK, createFileStream(stream.put(), out.c_str(), kFileStreamWrite | kFileStreamCreate));
        const std::string descriptor = "<body>" + body + "</body>";
        *hr = exporter->Export(descriptor.c_str(), out.c_str(), stream.get(), nullptr, nullptr);
        // The stream is let go before the file is read back, so that the text is not read while
        // the file is still open for writing.
        stream = nullptr;
        return read(folder_ / outName);
    }
    static std::string read(const fs::path& path)
    {
        // Binary mode keeps zero bytes and line ends as written, which the exact comparisons rely
        // on.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string& name, const std::string& bytes)
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a template includes it.
        std::ofstream(folder_ / name, std::ios::binary) << bytes;
    }

    fs::path folder_;
};

TEST_F(TemplateExportTest, BaseFunctionsExpandLoopsConditionsVariablesAndRewrites)
{
    struct Case {
        const char* body;
        const char* expected;
    };
    // For takes the name, start, step, end and body, and the end is excluded: 0,1,3 runs for 0, 1
    // and 2, and 2,1,2 not at all. A condition of -1 is false. Ifdef looks at the value, so a
    // variable holding 0 takes the Ifndef branch, while a name that is not bound at all fails the
    // run. Blanks and commas of the last argument belong to its text, as " yes" and "1;2;3" show.
    const Case cases[] = {
        {"$For(\"i\",0,1,3,[$(i:d)])", "[0][1][2]"},
        {"$For(\"i\",2,1,2,x)", ""},
        {"$For(\"i\",0,1,3,<$If(i>0,+)$For(\"j\",0,1,2,$(i:d)$(j:d))>)", "<0001><+1011><+2021>"},
        {"$If(2 >= 2, yes)$If(-1,no)", " yes"},
        {"$If(\"a\"==\"a\",eq)$If(\"a\"<\"b\",lt)", "eqlt"},
        {"$Declare(\"n\",0)$Sum(\"n\",n,1)$(n:.3f)", "1.000"},
        {"$Declare(\"m\",0)$Max(\"m\",2,-5)$(m:d) $Min(\"m\",4,-7.5)$(m:.1f)", "2 -7.5"},
        {"$Declare(\"s\",\"text\")$(s) $Set(\"s\",3)$(s:d)", "text 3"},
        {"$For(\"i\",0,1,2,$Declare(\"inner\",i))$Ifdef(inner,seen)", "FAIL"},
        {"$EscapeSpaces(two words)|$EscapeBackslashes(a\\b\\)", "two_words|a\\\\b\\\\"},
        {"$Replace(\",\",\";\",1,2,3)", "1;2;3"},
        {"$Declare(\"z\",0)$Ifdef(z,def)$Ifndef(z,undef)", "undef"},
        {"$(appVersion)", "1.0.3.4658 VM"},
    };
    for (const Case& c : cases) {
        HRESULT hr = E_FAIL;
        const std::string out = run(c.body, &hr);
        // "FAIL" is a marker for a run that must fail, not text to be expected in the file.
        if (std::string(c.expected) == "FAIL") {
            EXPECT_TRUE(FAILED(hr)) << c.body; // the loop's declaration is gone after it
            EXPECT_EQ("", out);
        } else {
            EXPECT_EQ(S_OK, hr) << c.body;
            EXPECT_EQ(c.expected, out) << c.body;
        }
    }
}

TEST_F(TemplateExportTest, KindsOfConditionOperandsMustMatch)
{
    // Text against a number is refused rather than converted, and so is the file name against a
    // quoted literal, although their letters agree. The third body calls a function that no
    // provider registers.
    for (const char* body : {"$If(\"a\"==3,x)", "$If(fileName==\"out.txt\",x)", "$Unknown(1)"}) {
        HRESULT hr = S_OK;
        const std::string out = run(body, &hr);
        EXPECT_TRUE(FAILED(hr)) << body;
        EXPECT_EQ("", out) << body;
    }
    HRESULT hr = S_OK;
    EXPECT_EQ("", run("$If(\"a\"==3,x)", &hr));
    EXPECT_EQ(E_UNEXPECTED, hr);
}

TEST_F(TemplateExportTest, EndlessOrMalformedCallsAreRefused)
{
    write("inc.txt", "x");
    // A loop is judged before it runs: from 0 to 3 in steps of 1e-300 would end in theory, but
    // only after about 3e300 passes.
    const char* bodies[] = {
        "$For(\"i\",0,0,3,x)", // step 0
        "$For(\"i\",0,-1,3,x)", // away from the end
        "$For(\"i\",0,1e-300,3,x)", // more passes than any loop may take
        "$Replace(\"\",\"x\",abc)", // empty search text
        "$Include(\")", // a lone quote
        "$Include(  \"  )",
    };
    for (const char* body : bodies) {
        HRESULT hr = S_OK;
        // The output is still empty after the refusal, so nothing was written before the error was
        // found.
        EXPECT_EQ("", run(body, &hr)) << body;
        EXPECT_EQ(E_INVALIDARG, hr) << body;
    }
}

TEST_F(TemplateExportTest, RewritesCrossPageBoundariesAndOutputIsExact)
{
    // 70000 characters exceed one piece of 65536, so the text and the rewrites must carry over a
    // boundary. A blank at every seventh place puts matches all along it.
    const std::string big(70000, 'a');
    HRESULT hr = E_FAIL;
    std::string expected = big;
    for (std::size_t i = 0; i < expected.size(); i += 7)
        expected[i] = ' ';
    std::string body = big;
    for (std::size_t i = 0; i < body.size(); i += 7)
        body[i] = ' ';
    EXPECT_EQ("<" + std::string(expected).replace(0, 0, "") + ">", "<" + run(body, &hr) + ">");
    EXPECT_EQ(S_OK, hr);
    std::string underscores = expected;
    for (char& ch : underscores)
        ch = ch == ' ' ? '_' : ch;
    // The x and y around the call show that neither the first nor the last character of the long
    // argument is lost.
    EXPECT_EQ("x" + underscores + "y", run("x$EscapeSpaces(" + body + ")y", &hr));
    EXPECT_EQ(S_OK, hr);
    // Each of the 10000 blanks grows to two characters, so the result is 80000 long and its
    // boundaries no longer fall where those of the input do.
    std::string replaced;
    for (char ch : expected)
        replaced += ch == ' ' ? std::string("<>") : std::string(1, ch);
    EXPECT_EQ(replaced, run("$Replace(\" \",\"<>\"," + body + ")", &hr));
    EXPECT_EQ(S_OK, hr);
}

TEST_F(TemplateExportTest, WriteFileLandsInTheOutputFolderAndFailuresFailTheRun)
{
    HRESULT hr = E_FAIL;
    // The call itself leaves nothing in the main output; its text goes to the side file only.
    EXPECT_EQ("before|after", run("before|$WriteFile(\"side.txt\",hello)after", &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("hello", read(folder_ / "side.txt"));
    // The name's bytes are UTF-8.
    EXPECT_EQ("", run("$WriteFile(\"\xC3\xA9t\xC3\xA9.txt\",\xC3\xA9)", &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("\xC3\xA9", read(folder_ / "\xC3\xA9t\xC3\xA9.txt"));
    // A file that cannot be created is a failure, not a silent success.
    EXPECT_EQ("", run("$WriteFile(\"missing/folder/x.txt\",hello)", &hr));
    EXPECT_TRUE(FAILED(hr));
    // The low 16 bits hold the error number, so the failure must carry an actual cause and not
    // just the failure bit.
    EXPECT_NE(0, hr & 0xFFFF);
    // A malformed name writes nothing and is not an error.
    EXPECT_EQ("ok", run("$WriteFile(no quote)ok", &hr));
    EXPECT_EQ(S_OK, hr);
}

TEST_F(TemplateExportTest, IncludeReadsEightBitAndUtf16Files)
{
    write("eight.txt", "8-$(1:d)");
    // The length 16 is given because the text contains zeros, at which a plain literal would end.
    // An octal escape takes at most three digits, so \0002 is a zero byte followed by the digit 2.
    write("wide.txt", std::string("w\0i\0$\0(\0002\0:\0d\0)\0", 16));
    write("one.txt", "z");
    write("marked.txt", std::string("\xFF\xFEm\0", 4));
    HRESULT hr = E_FAIL;
    // The file name works with and without quotes. Directives inside an included file are expanded
    // too: $(1:d) becomes 1 and $(2:d) becomes 2.
    const std::string out = run("$Include(\"eight.txt\")|$Include(wide.txt)|$Include(\"one.txt\")|"
                                "$Include(marked.txt)",
                                &hr);
    EXPECT_EQ(S_OK, hr);
    // 13 counts the zero byte at the end. The UTF-16 text comes out as single bytes, while the
    // file that starts with FF FE passes through byte by byte, mark included.
    EXPECT_EQ(std::string("8-1|wi2||\xFF\xFEm\0", 13), out);
}

TEST_F(TemplateExportTest, DataIsWrittenLiterallyAndTextValuesAsUtf8)
{
    Holder<PropertySet> settings(new PropertySet);
    // The value looks like a directive. It has to appear in the output as plain text, and the
    // absence of x.txt proves that it was not carried out.
    settings->SetString(u"danger", u"$WriteFile(\"x.txt\",pwned)");
    settings->SetInt32(u"count", 7);
    HRESULT hr = E_FAIL;
    // A numeric default is printed as a whole number, 2.9 as 2. A name that is not stored and has
    // no default gives empty text, not an error.
    EXPECT_EQ("$WriteFile(\"x.txt\",pwned)|7|2|dflt|", run("$Get(\"danger\")|$(count:d)|$Get(\"none\",2.9)|"
                                                           "$Get(\"none\",\"dflt\")|$Get(\"none\")",
                                                           &hr, settings.get()));
    EXPECT_EQ(S_OK, hr);
    EXPECT_FALSE(fs::exists(folder_ / "x.txt"));
    // A replacement that produces a directive stays text.
    EXPECT_EQ("$WriteFile(\"x.txt\",y)", run("$Replace(\"#\",\"$$\",#WriteFile(\"x.txt\",y))", &hr));
    EXPECT_FALSE(fs::exists(folder_ / "x.txt"));
    // The template's bytes pass through; the wide file name comes out as UTF-8.
    EXPECT_EQ("\xC3\xA9=r\xC3\xA9sultat.txt", run("\xC3\xA9=$(fileName)", &hr, nullptr, "r\xC3\xA9sultat.txt"));
    EXPECT_EQ(S_OK, hr);
}

TEST_F(TemplateExportTest, SettingsSetAndUnsetChangeTheStoreButNotTheVariables)
{
    Holder<PropertySet> settings(new PropertySet);
    settings->SetInt32(u"kept", 1);
    HRESULT hr = E_FAIL;
    // The variable keeps the 1 it had when the run began, although Set has already put 5 into the
    // store. Unset of a name that is not there is no error.
    EXPECT_EQ("1|", run("$Set(\"kept\",5)$Set(\"text\",\"abc\")$Set(\"flag\",true)$(kept:d)|$Unset(\"gone\")", &hr,
                        settings.get()));
    EXPECT_EQ(S_OK, hr);
    // The provider writes into the very set it was given, so the changes are still there after the
    // run.
    EXPECT_EQ(5.0, settings->GetDouble(u"kept", 0));
    EXPECT_EQ(static_cast<std::int32_t>(PropertyValueType::Text), settings->GetType(u"text"));
    EXPECT_EQ(static_cast<std::int32_t>(PropertyValueType::Bool), settings->GetType(u"flag"));
    // Unlike a variable, Get asks the store at the time of the call, so it already misses the
    // value removed just before and falls back to "x".
    EXPECT_EQ("x", run("$Unset(\"kept\")$Get(\"kept\",\"x\")", &hr, settings.get()));
    EXPECT_FALSE(settings->Contains(u"kept"));
}

TEST_F(TemplateExportTest, AttachmentFolderNamesAndRelativePaths)
{
    const std::u16string out = utf8ToUtf16((folder_ / "scene.txt").string());
    std::u16string path;
    ASSERT_EQ(S_OK, attachmentFolderPathFor(out.c_str(), path));
    EXPECT_EQ(utf8ToUtf16((folder_ / "scene_Attachments").string()), path);
    fs::create_directories(folder_ / "scene_Attachments");
    ASSERT_EQ(S_OK, attachmentFolderPathFor(out.c_str(), path)); // new output: a free number
    EXPECT_EQ(utf8ToUtf16((folder_ / "scene_Attachments0").string()), path);
    write("scene.txt", "old");
    ASSERT_EQ(S_OK, attachmentFolderPathFor(out.c_str(), path)); // re-export: the same folder
    EXPECT_EQ(utf8ToUtf16((folder_ / "scene_Attachments").string()), path);

    struct Case {
        const char16_t* from;
        const char16_t* to;
        const char16_t* expected;
    };
    // The result leads from the first folder to the second and ends in a slash. Each level to
    // leave adds "../", the same folder is "./", and a slash left off the end of the start folder
    // makes no difference.
    const Case cases[] = {
        {u"/a/b/", u"/a/b/c_Attachments/", u"c_Attachments/"},
        {u"/a/b/", u"/a/d/", u"../d/"},
        {u"/a/b", u"/a/b/", u"./"},
    };
    for (const Case& c : cases) {
        std::u16string relative;
        ASSERT_EQ(S_OK, relativeFolderPath(c.from, c.to, relative));
        EXPECT_EQ(std::u16string(c.expected), relative);
    }
    std::u16string relative;
    // A relative and an absolute path share no starting point, so no way between them can be
    // given.
    EXPECT_EQ(E_FAIL, relativeFolderPath(u"a/", u"/b/", relative));
}

// The output stream of a run: keeps the size of every write and can take
// fewer bytes than asked from a given write on.
class WriteLog final : public ComObject<WriteLog, IStream> {
public:
    std::string bytes;
    std::vector<std::uint32_t> writes;
    // The largest value means that no write is ever cut short.
    std::size_t shortFrom = ~std::size_t(0);
    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Write(const void* b, std::uint32_t n, std::uint32_t* w) override
    {
        writes.push_back(n);
        // The current write is already in the list, so shortFrom = 1 lets the first one through
        // whole and halves those from the second on.
        const std::uint32_t taken = writes.size() > shortFrom ? n / 2 : n;
        bytes.append(static_cast<const char*>(b), taken);
        if (w)
            *w = taken;
        // A short write still reports S_OK; the exporter can notice it only by comparing the count
        // handed back.
        return S_OK;
    }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* s, std::uint32_t f) override { return fillStreamStat(s, f, bytes.size(), 2); }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

// A provider that asks for the attachments folder and records its calls.
class AttachmentUser final : public ComObject<AttachmentUser, ITemplateDataProvider> {
public:
    std::uint32_t GetFlags() override { return kTemplateProviderNeedsAttachments; }
    // The large first weight makes this provider's Prepare take the greater part of the progress,
    // which the stage shares in the test below depend on.
    HRESULT GetWeights(float* p, float* e, float* f) override
    {
        *p = 3;
        *e = 1;
        *f = 0;
        return S_OK;
    }
    HRESULT Prepare(const TemplateJob& job) override
    {
        // Notes whether the attachments folder was already part of the job when Prepare was
        // called; the exporter owes it to a provider with the flag above.
        folderGiven = job.attachments.get() != nullptr;
        eulerOrder = job.eulerOrder;
        return prepareResult;
    }
    HRESULT Finish() override { return S_OK; }
    HRESULT RegisterFunctions(ITemplateContext*) override
    {
        ++registrations;
        return S_OK;
    }
    bool folderGiven = false;
    std::uint32_t eulerOrder = 0;
    int registrations = 0;
    HRESULT prepareResult = S_OK;
};

TEST_F(TemplateExportTest, RunMakesTheAttachmentsFolderReportsStagesAndWritesInPieces)
{
    Holder<ITemplateExporter> exporter;
    ASSERT_EQ(S_OK, createTemplateExporter(exporter.put()));
    Holder<AttachmentUser> user(new AttachmentUser);
    Holder<ITemplateDataProvider> base;
    ASSERT_EQ(S_OK, createBaseTemplateFunctions(base.put()));
    ASSERT_EQ(S_OK, exporter->AddProvider(base.get()));
    ASSERT_EQ(S_OK, exporter->AddProvider(user.get()));
    Holder<testing::RecordingProgress> sink(new testing::RecordingProgress);
    Holder<WriteLog> stream(new WriteLog);
    const std::u16string out = utf8ToUtf16((folder_ / "cams.txt").string());
    // 140000 characters are more than two pieces of 65536 (131072), so at least three writes are
    // needed. The axis order xyz has to reach the provider as 3.
    const std::string descriptor = "<body EulerFormat='xyz'>$(relAttachmentPath)|" + std::string(140000, 'q') +
                                   "</body>";
    ASSERT_EQ(S_OK, exporter->Export(descriptor.c_str(), out.c_str(), stream.get(), nullptr, sink.get()));
    EXPECT_TRUE(fs::is_directory(folder_ / "cams_Attachments"));
    EXPECT_TRUE(user->folderGiven);
    EXPECT_EQ(3u, user->eulerOrder);
    EXPECT_EQ(1, user->registrations);
    EXPECT_EQ("cams_Attachments/|" + std::string(140000, 'q'), stream->bytes);
    for (std::uint32_t n : stream->writes)
        EXPECT_LE(n, 65536u);
    EXPECT_GE(stream->writes.size(), 3u);
    // Prepare weights 0 and 3, expand 0.5 and 1: shares 3/4.5, 1.5/4.5, 0.
    const std::vector<std::string> stages = {"begin 0x00005067 0.666667",
                                             "begin 0x00000000 0",
                                             "end 0x00000000",
                                             "begin 0x00000000 1",
                                             "end 0x00000000",
                                             "end 0x00000000",
                                             "begin 0x00005065 0.333333",
                                             "end 0x00000000",
                                             "begin 0x00005068 0",
                                             "end 0x00000000"};
    EXPECT_EQ(stages, sink->lines);

    // A short write fails the run and names the file only.
    Holder<WriteLog> shortStream(new WriteLog);
    // The run starts normally and then loses half of its second write, so the failure comes in the
    // middle of the output.
    shortStream->shortFrom = 1;
    Holder<testing::RecordingProgress> sink2(new testing::RecordingProgress);
    EXPECT_EQ(E_FAIL, exporter->Export(descriptor.c_str(), out.c_str(), shortStream.get(), nullptr, sink2.get()));
    ASSERT_EQ(1u, sink2->errors.size());
    EXPECT_EQ(u"Could not output file \"cams.txt\"", sink2->errors[0].message);

    // A failing Prepare stops the run before registration.
    user->prepareResult = E_ABORT;
    EXPECT_EQ(E_ABORT, exporter->Export(descriptor.c_str(), out.c_str(), stream.get(), nullptr, nullptr));
    // Still 2, one from each of the two runs before: the run with the short write had registered
    // its functions before it failed.
    EXPECT_EQ(2, user->registrations);
}

TEST_F(TemplateExportTest, VariableBindingsAndTheSecondSet)
{
    HRESULT hr = S_OK;
    // Set changes only a variable that exists; Declare is what creates one.
    EXPECT_EQ("", run("$Set(\"nothing\",1)", &hr));
    EXPECT_EQ(E_INVALIDARG, hr);
    // A text value of 1100 characters is too long for a variable, and the run fails instead of
    // cutting it.
    EXPECT_EQ("", run("$Declare(\"big\",\"" + std::string(1100, 'b') + "\")", &hr));
    EXPECT_TRUE(FAILED(hr));
    // Repeated Declare: the newer binding is the one found.
    EXPECT_EQ("2", run("$Declare(\"v\",1)$Declare(\"v\",2)$(v:d)", &hr));
    // Min over integers gives an integer kind: Set of a double rebinds it.
    Holder<PropertySet> settings(new PropertySet);
    settings->SetInt32(u"a", -7);
    settings->SetInt32(u"b", -3);
    // The result is the larger of the listed values, -3 out of -7 and -3. The old content 0 of "m"
    // does not take part, or it would have won.
    EXPECT_EQ("-3", run("$Declare(\"m\",0)$Max(\"m\",a,b)$(m)", &hr, settings.get()));
    EXPECT_EQ(S_OK, hr);
    // With both providers the settings "Set" is the one reached: it writes
    // the store, not the template variable.
    EXPECT_EQ("1", run("$Declare(\"w\",1)$Set(\"w\",5)$(w:d)", &hr, settings.get()));
    EXPECT_EQ(5.0, settings->GetDouble(u"w", 0));
}

TEST(ComposedCoordinateSystemTest, HandsStoredRadiansToAGeographicInnerSystem)
{
    Holder<ICoordinateSystem> inner;
    ASSERT_EQ(S_OK, CreateCoordinateSystem(u"+proj=longlat +datum=WGS84 +no_defs", inner.put()));
    // The last column adds 100 to the height when going from the inner system to the composed one,
    // so transformPoints has to undo it before the inner system converts the point.
    const double shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 100, 0, 0, 0, 1};
    Holder<ICoordinateSystem> composed;
    ASSERT_EQ(S_OK, coordsys::createComposedCoordinateSystem(composed.put(), inner.get(), shift));
    // Longitude and latitude 0 (radians), height 100 in the composed frame:
    // height 0 on the equator at the prime meridian.
    double p[3] = {0, 0, 100};
    ASSERT_EQ(S_OK, composed->transformPoints(1, p));
    // The common frame is geocentric, so the point lies on the x axis at the equatorial radius of
    // WGS84, 6378137 m.
    EXPECT_NEAR(6378137.0, p[0], 1e-3);
    EXPECT_NEAR(0, p[1], 1e-3);
    // Starts from the result left in `p`, so the two directions are checked as a round trip: the
    // height must come back as 100, not as the inner system's 0.
    ASSERT_EQ(S_OK, composed->transformPointsFromCommon(1, p));
    EXPECT_NEAR(0, p[0], 1e-9);
    EXPECT_NEAR(100, p[2], 1e-3);
    // A matrix of zeros has no inverse, and without one only one of the two directions could be
    // computed, so creation refuses it.
    const double singular[16] = {};
    EXPECT_EQ(E_INVALIDARG, coordsys::createComposedCoordinateSystem(composed.put(), inner.get(), singular));
}

} // namespace
} // namespace vm
