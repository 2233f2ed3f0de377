/*
 * Runs whole uploads against scripted HTTP replies and a real temporary folder, and tests the
 * text, token and size helpers on their own. An upload first checks the token with a GET, then
 * reuses a prepared package or builds one, makes smaller models if it is told to fit the limits,
 * posts the form and can open the page of the new model. The tests look at both ends: the bytes
 * that reached the service, and the files, models and error messages that remain. Replies are
 * consumed in the order they were added, so the token's reply comes before the upload's.
 */
#include "applications/app/online/model_upload.h"
#include "applications/app/online/tests/hosting_test_support.h"
#include "applications/app/online/tests/upload_test_support.h"
#include "platform/file_system.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;
using testing::httpReply;
using testing::ScriptedService;

using namespace upload_testing;

class ModelUploadTest : public testing::TempFolderTest {
protected:
    ModelUploadTest() : TempFolderTest("vm-model-upload") {}

    // Keeps the uploader's files below dir_, where leftFiles() can see them. The page opener
    // records into this fixture, so the uploader must not be used once the fixture is gone.
    std::unique_ptr<ModelUploader> makeUploader(ScriptedService& service, const std::u16string& token)
    {
        auto uploader = std::make_unique<ModelUploader>(service.clients(), "https://web.test", nullptr);
        uploader->setTemporaryParent(utf8ToUtf16(dir_.string() + "/"));
        uploader->setApiToken(token);
        uploader->setPageOpener([this](const char* address) {
            opened.push_back(address);
            return S_OK;
        });
        return uploader;
    }
    // Lists folders as well as files, so an empty result means that the private folder itself has
    // gone too.
    std::vector<std::string> leftFiles() const
    {
        std::vector<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            out.push_back(entry.path().lexically_relative(dir_).string());
        return out;
    }

    // Addresses pile up over all uploads of one test; a loop that counts them per case has to
    // clear the list first.
    std::vector<std::string> opened;
};

const std::u16string kTokenText = utf8ToUtf16(kToken);

TEST_F(ModelUploadTest, SendsTheFormInOrderWithCutTextsAndOpensThePage)
{
    ScriptedService service;
    service.add(httpReply(200, R"({"username":"a"})"));
    service.add(httpReply(201, R"({"uid":"abc_DEF-123","uri":"x"})"));
    auto uploader = makeUploader(service, kTokenText);
    StubModel model;
    UploadInfo info;
    // An emoji whose pair straddles unit 48: the title keeps 47 units.
    info.title = std::u16string(47, u'T') + u"\U0001F600" + u"tail";
    // The text imitates a form boundary followed by the header of a field called "private". If the
    // sender's real boundary could be confused with it, the parsed form would have another number
    // of fields or a shortened description, and the checks below would fail.
    info.description = u"line\r\n-----------------------------1234\r\nContent-Disposition: form-data; name=\"private\"";
    // Commas and semicolons both become spaces, and the fixed tag is added at the end: "a b c
    // Veldmark".
    info.tags = u"a,b;c";
    // Six units more than the 64 that are sent.
    info.password = std::u16string(70, u'p');
    info.isPrivate = true;
    info.publish = true;
    info.openAfterUpload = true;
    RecordingSink sink;
    ASSERT_EQ(S_OK, uploader->upload(model, info, &sink)) << (sink.errors.empty() ? "" : sink.errors[0]);

    const std::string sent = service.sent();
    EXPECT_NE(std::string::npos, sent.find("GET /v3/me?token=" + std::string(kToken) + " HTTP/1.1\r\n"));
    // An Expect header would make the sender wait for an interim answer, and the script holds only
    // final ones.
    EXPECT_EQ(std::string::npos, sent.find("Expect:"));
    const Form form = parseForm(sent);
    // The checks below read the fields by their position in this list, so a new field means
    // renumbering them.
    const std::vector<std::string> names = {"token",       "modelFile", "name",     "description", "tags",
                                            "isPublished", "private",   "password", "source"};
    ASSERT_EQ(names.size(), form.fields.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], form.fields[i].first);
    EXPECT_EQ(kToken, form.fields[0].second);
    // The file is named after the model's identifier and not after its title.
    EXPECT_EQ("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}.zip", form.fileName);
    // A zip archive starts with these two letters.
    EXPECT_EQ("PK", form.fields[1].second.substr(0, 2));
    EXPECT_EQ(std::string(47, 'T'), form.fields[2].second);
    EXPECT_EQ(utf16ToUtf8(info.description), form.fields[3].second);
    EXPECT_EQ("a b c Veldmark", form.fields[4].second);
    EXPECT_EQ("true", form.fields[5].second);
    EXPECT_EQ("true", form.fields[6].second);
    EXPECT_EQ(std::string(64, 'p'), form.fields[7].second);
    EXPECT_EQ("veld-mark", form.fields[8].second);
    // No local folder goes to the service.
    EXPECT_EQ(std::string::npos, sent.find(dir_.string()));
    EXPECT_EQ(std::vector<std::string>{"https://web.test/models/abc_DEF-123"}, opened);
    EXPECT_EQ(201u, uploader->httpStatus());
    // The private folder is gone once the uploader is destroyed, so the check for leftovers has to
    // follow the reset.
    uploader.reset();
    EXPECT_TRUE(leftFiles().empty());
}

TEST_F(ModelUploadTest, PublicUploadSendsNoPrivateFields)
{
    ScriptedService service;
    service.add(httpReply(200, "{}"));
    // A 200 counts as a successful upload just as a 201 does.
    service.add(httpReply(200, "{}"));
    auto uploader = makeUploader(service, kTokenText);
    StubModel model;
    UploadInfo info;
    info.title = u"P";
    // A password without isPrivate must not leave the machine: neither "private" nor "password"
    // may be among the names below.
    info.password = u"secret";
    ASSERT_EQ(S_OK, uploader->upload(model, info, nullptr));
    const Form form = parseForm(service.sent());
    std::vector<std::string> names;
    for (const auto& field : form.fields)
        names.push_back(field.first);
    EXPECT_EQ((std::vector<std::string>{"token", "modelFile", "name", "description", "tags", "isPublished", "source"}),
              names);
    EXPECT_EQ("false", form.fields[5].second);
    // The fixed tag brings its own leading space, which remains when the user gave no tags.
    EXPECT_EQ(" Veldmark", form.fields[4].second);
}

TEST_F(ModelUploadTest, InvalidTokensFailWith7110AndNeverPost)
{
    struct Case {
        std::u16string token;
        std::string checkReply; // empty: no request may be made
        bool closedPort;
    };
    // The first four tokens have the wrong length or a character that would change the meaning of
    // the query, and they fail without a connection. The others are well formed but fail by the
    // status, by a 200 whose body is not JSON, by JSON that is not an object, such as [1], or by a
    // connection that cannot be made.
    const Case cases[] = {
        {std::u16string(31, u'a'), "", false},
        {std::u16string(33, u'a'), "", false},
        {std::u16string(31, u'a') + u"&", "", false},
        {std::u16string(31, u'a') + u"/", "", false},
        {kTokenText, httpReply(401, R"({"detail":"Authentication credentials were not provided."})"), false},
        {kTokenText, httpReply(404, "not here", "text/plain"), false},
        {kTokenText, httpReply(500, "{}"), false},
        {kTokenText, httpReply(200, "<html><body>proxy</body></html>", "text/plain"), false},
        {kTokenText, httpReply(200, "[1]"), false},
        {kTokenText, "", true},
    };
    for (const Case& c : cases) {
        ScriptedService service;
        if (!c.checkReply.empty())
            service.add(c.checkReply);
        // The connection fails before any answer arrives, yet the user gets the same message as
        // for a refused token.
        if (c.closedPort)
            service.add("").connectResult = HRESULT_FROM_WIN32(1225);
        auto uploader = makeUploader(service, c.token);
        StubModel model;
        RecordingSink sink;
        EXPECT_EQ(E_FAIL, uploader->upload(model, UploadInfo{}, &sink)) << c.checkReply;
        ASSERT_EQ(1u, sink.errors.size());
        EXPECT_EQ("Invalid Sketchfab API Token.", sink.errors[0]);
        EXPECT_EQ(std::string::npos, service.sent().find("POST"));
        EXPECT_EQ(0, model.writes);
        // An empty reply without a closed port marks a malformed token, for which no client may be
        // made. Each other case makes exactly one, for the check, and none for a POST.
        const int expectedClients = c.checkReply.empty() && !c.closedPort ? 0 : 1;
        EXPECT_EQ(expectedClients, service.clientsMade) << utf16ToUtf8(c.token);
    }
}

TEST_F(ModelUploadTest, ErrorAnswersReportTheirDetailOrTheStatus)
{
    struct Case {
        std::string reply;
        // One match is enough. The texts inside a detail object are joined, and since its members
        // may come in either order, "X1Y2Z3" and "Y2Z3X1" are both right.
        std::vector<std::string> accepted;
    };
    const std::string statusText = "Error uploading model. The server responded with status code: ";
    // A detail is shown only if it yields text. A number, a list without text, a missing detail,
    // JSON that breaks off and plain noise all fall back to the status. So does a 500, even though
    // its detail is readable.
    const Case cases[] = {
        {httpReply(401, R"({"detail": "Invalid token."})"), {"Invalid token."}},
        {httpReply(400, R"({"detail": {"a": "X1", "b": ["Y2", "Z3"]}})"), {"X1Y2Z3", "Y2Z3X1"}},
        {httpReply(500, R"({"detail": "hidden"})"), {statusText + "500"}},
        {httpReply(400, R"({"detail": {"a": 5}})"), {statusText + "400"}},
        {httpReply(400, R"({"detail": [1]})"), {statusText + "400"}},
        {httpReply(404, R"({"nothing": 1})"), {statusText + "404"}},
        {httpReply(400, "  \r\n,:"), {statusText + "400"}},
        {httpReply(400, R"({"detail": {"a": "X1)"), {statusText + "400"}},
        {httpReply(400, noise(300, 9), "text/plain"), {statusText + "400"}},
    };
    for (const Case& c : cases) {
        ScriptedService service;
        service.add(httpReply(200, "{}"));
        // The answer arrives in small pieces, as a slow network hands it out.
        service.add(c.reply).piece = 7;
        auto uploader = makeUploader(service, kTokenText);
        StubModel model;
        RecordingSink sink;
        UploadInfo info;
        // Set so that a page would open if an error answer were taken for a success.
        info.openAfterUpload = true;
        EXPECT_EQ(E_FAIL, uploader->upload(model, info, &sink));
        ASSERT_EQ(1u, sink.errors.size());
        EXPECT_NE(c.accepted.end(), std::find(c.accepted.begin(), c.accepted.end(), sink.errors[0])) << sink.errors[0];
        EXPECT_TRUE(opened.empty());
    }
}

TEST_F(ModelUploadTest, ServiceThatNeverAnswersFailsWith7116)
{
    ScriptedService service;
    service.add(httpReply(200, "{}"));
    // The token check is answered, so the silence hits the POST and not the check.
    service.add("").silent = true;
    auto uploader = makeUploader(service, kTokenText);
    StubModel model;
    RecordingSink sink;
    // Any failure code is accepted here; only the message is fixed.
    EXPECT_TRUE(FAILED(uploader->upload(model, UploadInfo{}, &sink)));
    ASSERT_EQ(1u, sink.errors.size());
    EXPECT_EQ("Failed to get a response from Sketchfab server.", sink.errors[0]);
}

TEST_F(ModelUploadTest, OnlySafeUidsOpenAPage)
{
    struct Case {
        std::string body;
        bool opens;
    };
    // The uid becomes part of the page address, so characters that could change its path or query
    // are refused, as are an empty uid and one of 65 characters. The last case shows that 64 still
    // pass.
    const Case cases[] = {
        {R"({"uid":"../evil?x=1"})", false},
        {R"({"uid":"a:b"})", false},
        {R"({"uid":""})", false},
        {R"({"uid":")" + std::string(65, 'a') + "\"}", false},
        {R"({"other":1})", false},
        {R"({"uid":")" + std::string(64, 'a') + "\"}", true},
    };
    for (const Case& c : cases) {
        // The fixture's list would otherwise carry the page of one case into the count of the
        // next.
        opened.clear();
        ScriptedService service;
        service.add(httpReply(200, "{}"));
        service.add(httpReply(201, c.body));
        auto uploader = makeUploader(service, kTokenText);
        StubModel model;
        RecordingSink sink;
        UploadInfo info;
        info.openAfterUpload = true;
        // The model has been accepted by then, so an unusable uid only costs the page and not the
        // result.
        EXPECT_EQ(S_OK, uploader->upload(model, info, &sink)) << c.body;
        EXPECT_EQ(c.opens ? 1u : 0u, opened.size()) << c.body;
        // The log line is expected only where a uid was found but rejected. The search for two
        // quotes in a row leaves out the empty uid, and the body without a uid fails the first
        // search.
        if (!c.opens && c.body.find("uid\":\"") != std::string::npos && c.body.find("\"\"") == std::string::npos) {
            EXPECT_EQ(1u, sink.logs.size()) << c.body;
        }
    }
}

TEST(UploadTexts, CutsBeforeASplitPairAndNeverSendsLowBytes)
{
    struct Case {
        std::u16string text;
        std::size_t limit;
        std::string utf8;
    };
    // Limits count UTF-16 units. The emoji takes two, so a limit of 3 drops it whole and 4 keeps
    // it as four UTF-8 bytes. A lone surrogate becomes U+FFFD, the bytes EF BF BD. The literals
    // around it are split because the b would otherwise be read as one more hex digit.
    const Case cases[] = {
        {u"ab\U0001F600", 3, "ab"},
        {u"ab\U0001F600", 4, "ab\xF0\x9F\x98\x80"},
        {u"ab\U0001F600c", 2, "ab"},
        {std::u16string(u"a\xD800"
                        u"b"),
         10,
         "a\xEF\xBF\xBD"
         "b"},
        {u"\u00e9t\u00e9", 2, "\xC3\xA9t"},
        {u"", 5, ""},
        {u"abc", SIZE_MAX, "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.utf8, toUtf8Field(c.text, c.limit));
}

TEST(UploadTexts, DefaultTitle)
{
    // The plain letter is capitalised, while a name that starts with an accented letter stays as
    // it is.
    EXPECT_EQ(u"P", defaultModelTitle(u"p"));
    EXPECT_EQ(u"\u00e9t\u00e9", defaultModelTitle(u"\u00e9t\u00e9"));
    EXPECT_EQ(u"Model", defaultModelTitle(u""));
}

TEST(UploadTexts, TokenShapeAndUid)
{
    EXPECT_TRUE(isWellFormedApiToken(kTokenText));
    // The length of 32 is right here, so the hyphen alone causes the refusal, just as the accented
    // letter does on the next line.
    EXPECT_FALSE(isWellFormedApiToken(std::u16string(32, u'-')));
    EXPECT_FALSE(isWellFormedApiToken(std::u16string(31, u'a') + u"\u00e9"));
    // The uid is found by its literal text, quotes and colon included, so the surroundings need
    // not be JSON. A space after the colon, as in the next check, already yields nothing.
    EXPECT_EQ("abc", findModelUid(R"(x "uid":"abc","y")"));
    EXPECT_EQ("", findModelUid(R"("uid": "abc")"));
    EXPECT_TRUE(isSafeModelUid("a-b_C9"));
    EXPECT_FALSE(isSafeModelUid("a/b"));
}

TEST(UploadLimitsTest, SizeMessagesAndPlans)
{
    StringHolder text;
    // Sizes are shown in units of 1,048,576 bytes: 52,428,800 is 50.00 and 62,914,560 is 60.00.
    // With no texture bytes the message leaves out the shares and the advice about textures.
    ASSERT_EQ(S_OK, formatSizeMessage(52428800, 62914560, 100, 0, text));
    EXPECT_EQ(u"The file is too large. The limit is 50.00 MB and the file size is 60.00 MB.\n"
              u"Try to simplify your model and upload it again.",
              std::u16string(stringText(text)));
    // The model takes 45 of the 60 MB and the textures 15, which gives the 75 and 25 percent of
    // the text.
    ASSERT_EQ(S_OK, formatSizeMessage(52428800, 62914560, 47185920, 15728640, text));
    EXPECT_EQ(u"The file is too large. The limit is 50.00 MB and the file size is 60.00 MB (25.00% textures, "
              u"75.00% model).\nTry to simplify your model or downscale textures and upload it again.",
              std::u16string(stringText(text)));

    // The first two sizes are 50 MB and 250 MB in the same units.
    EXPECT_EQ(52428800u, hostingAccountLimits(0).sizeLimit);
    EXPECT_EQ(262144000u, hostingAccountLimits(1).sizeLimit);
    EXPECT_EQ(15000000u, hostingAccountLimits(3).triangleLimit);
    EXPECT_EQ(1800000u, hostingAccountLimits(9).triangleLimit);

    // The 950 used below is 95 percent of the size limit. The textures, at their factor, come off
    // first; what remains is compared with the model's size at its own factor, and the triangle
    // limit shrinks in that proportion.
    UploadLimits plan;
    plan.triangleLimit = 1000;
    plan.sizeLimit = 1000;
    // 1000 * (950 - 0.5 * 100) / (2 * 900) = 500.
    ASSERT_EQ(S_OK, planFitToLimits(plan, 2.0f, 0.5f, UploadSizeEstimate{900, 100}));
    EXPECT_EQ(500u, plan.triangleLimit);
    // Here 1000 * 9.5 / 1,000,000 leaves less than one triangle, so the plan fails and the limit
    // keeps its old value.
    UploadLimits tiny{5, 8192, 1000, 10};
    EXPECT_EQ(E_FAIL, planFitToLimits(tiny, 1.0f, 0.0f, UploadSizeEstimate{1000000, 0}));
    EXPECT_EQ(1000u, tiny.triangleLimit);
    // With a factor and sizes of zero there is nothing to divide by, which has to end in a failure
    // as well.
    EXPECT_EQ(E_FAIL, planFitToLimits(tiny, 0.0f, 0.0f, UploadSizeEstimate{0, 0}));
}

TEST_F(ModelUploadTest, PackageAtTheLimitIsReusedButNotBuilt)
{
    std::uint64_t size = 0;
    {
        // This service has no replies: preparing a package does not touch the network. The probe
        // only measures the size that the two blocks below use as their limit.
        ScriptedService none;
        auto probe = makeUploader(none, kTokenText);
        StubModel model;
        ASSERT_EQ(S_OK, probe->preparePackage(model, &size, nullptr));
        ASSERT_GT(size, 0u);
    }
    // Reused: prepared, then uploaded with the limit equal to the size.
    {
        ScriptedService service;
        service.add(httpReply(200, "{}"));
        service.add(httpReply(200, "{}"));
        auto uploader = makeUploader(service, kTokenText);
        StubModel model;
        std::uint64_t prepared = 0;
        ASSERT_EQ(S_OK, uploader->preparePackage(model, &prepared, nullptr));
        // The later steps rest on equal models giving packages of equal size.
        EXPECT_EQ(size, prepared);
        // Equality is the point of this test. A prepared package may be as large as the limit,
        // while one built during the upload has to stay below it.
        uploader->setSizeLimitOverride(size);
        EXPECT_EQ(S_OK, uploader->upload(model, UploadInfo{}, nullptr));
        // A single write proves that the prepared package was sent and not built again.
        EXPECT_EQ(1, model.writes);
    }
    // Built fresh at the same limit: too large.
    {
        ScriptedService service;
        service.add(httpReply(200, "{}"));
        auto uploader = makeUploader(service, kTokenText);
        uploader->setSizeLimitOverride(size);
        StubModel model;
        RecordingSink sink;
        EXPECT_EQ(E_FAIL, uploader->upload(model, UploadInfo{}, &sink));
        ASSERT_EQ(1u, sink.errors.size());
        // A result of 0 means that the message begins with this text. The limit is so small that
        // it rounds to 0.00 MB.
        EXPECT_EQ(0u, sink.errors[0].find("The file is too large. The limit is 0.00 MB"));
        // The one client belongs to the token check; a package that is too large is not posted.
        EXPECT_EQ(1, service.clientsMade);
    }
    EXPECT_TRUE(leftFiles().empty());
}

TEST_F(ModelUploadTest, RebuiltPackageIsSentNotTheStaleOne)
{
    ScriptedService service;
    service.add(httpReply(200, "{}"));
    service.add(httpReply(200, "{}"));
    auto uploader = makeUploader(service, kTokenText);
    StubModel model;
    model.bytes = 200000;
    std::uint64_t prepared = 0;
    ASSERT_EQ(S_OK, uploader->preparePackage(model, &prepared, nullptr));
    // The prepared package no longer fits; the model has shrunk meanwhile.
    uploader->setSizeLimitOverride(100000);
    // Only a package written after this line can be under the limit, so the size of the posted
    // file tells which of the two was sent.
    model.bytes = 1000;
    ASSERT_EQ(S_OK, uploader->upload(model, UploadInfo{}, nullptr));
    EXPECT_EQ(2, model.writes);
    const Form form = parseForm(service.sent());
    ASSERT_GE(form.fields.size(), 2u);
    EXPECT_LT(form.fields[1].second.size(), 100000u);
}

TEST_F(ModelUploadTest, PreparedPackageIsDeletedWhenTheRebuildFails)
{
    ScriptedService service;
    // Only the token check has a reply, since the upload must fail before it posts anything.
    service.add(httpReply(200, "{}"));
    auto uploader = makeUploader(service, kTokenText);
    StubModel model;
    std::uint64_t prepared = 0;
    ASSERT_EQ(S_OK, uploader->preparePackage(model, &prepared, nullptr));
    // Over the limit now: rebuilt, still too large, and nothing is left.
    uploader->setSizeLimitOverride(prepared / 2);
    EXPECT_EQ(E_FAIL, uploader->upload(model, UploadInfo{}, nullptr));
    EXPECT_EQ(2, model.writes);
    // The uploader is still alive at this point, so the failed upload itself has to clear away the
    // package and its folder, without help from the destructor.
    const std::vector<std::string> left = leftFiles();
    // The message is evaluated only when the check fails, and then the list has a first entry.
    EXPECT_TRUE(left.empty()) << left.front();
}

// Cancels at the first progress report of a packed file and records the
// errors.
class CancellingSink final : public IProgressReportCallback {
public:
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    // The test owns the sink on its stack, so counting is pointless and a release must not delete
    // it.
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override
    {
        // Until the first report the sink looks uncancelled, so the run gets as far as packing.
        // From then on the return value and IsCancelled() agree.
        cancelled = cancelling;
        return cancelled ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancelled; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT code, TextOrStringId message, const char16_t*) override
    {
        // A message can be a string identifier in place of a pointer. Such a value must not be
        // read as text, so it is recorded as "#".
        errors.emplace_back(code, isStringIdArgument(message)
                                      ? std::string("#")
                                      : utf16ToUtf8(reinterpret_cast<const char16_t*>(message)));
        return S_OK;
    }
    HRESULT CreateChildSink(IProgressReportCallback**) override { return E_NOTIMPL; }

    bool cancelling = false;
    bool cancelled = false;
    std::vector<std::pair<HRESULT, std::string>> errors;
};

// Writes its files and then puts a folder where the package file goes.
struct BlockingModel : StubModel {
    HRESULT writeObjFiles(const std::u16string& folder, IProgressReportCallback* sink) override
    {
        // The model's own files are written normally and this result is handed on, so the failure
        // has to come from making the package.
        const HRESULT hr = StubModel::writeObjFiles(folder, sink);
        // A folder that already has the name of the temporary package file keeps that file from
        // being created.
        fs::create_directories(fs::path(utf16ToUtf8(folder)).parent_path().parent_path() /
                               (utf16ToUtf8(packageFileName(kModelId)) + ".tmp"));
        return hr;
    }
};

TEST_F(ModelUploadTest, FailedPackingIsTheResultAndLeavesNoPackageBehind)
{
    struct Case {
        const char* what;
        bool cancel;
        bool block;
        HRESULT expected;
    };
    for (const Case& c : {Case{"cancelled while packing", true, false, E_ABORT},
                          Case{"package file cannot be made", false, true, E_FAIL}}) {
        ScriptedService service;
        auto uploader = makeUploader(service, kTokenText);
        StubModel plain;
        BlockingModel blocking;
        UploadModel& model = c.block ? static_cast<UploadModel&>(blocking) : plain;
        CancellingSink sink;
        sink.cancelling = c.cancel;
        // Starts at a value other than zero, so that the zero expected below proves that a failure
        // resets it.
        std::uint64_t size = 7;
        const HRESULT hr = uploader->preparePackage(model, &size, &sink);
        // Cancelling has to come through as E_ABORT itself, while for the blocked file any failure
        // code will do.
        if (c.expected == E_ABORT)
            EXPECT_EQ(hr, E_ABORT) << c.what;
        else
            EXPECT_TRUE(FAILED(hr)) << c.what;
        EXPECT_EQ(size, 0u) << c.what;
        // The package is written under this temporary name. The final name is the same without the
        // last four characters, which the check further down cuts off.
        const std::string tmp = utf16ToUtf8(uploader->privateFolder() + packageFileName(kModelId)) + ".tmp";
        ASSERT_EQ(sink.errors.size(), 1u) << c.what;
        // The reported code and the returned one must be the same, and the failure is reported
        // once only.
        EXPECT_EQ(sink.errors[0].first, hr) << c.what;
        EXPECT_EQ(sink.errors[0].second, "Failed to create the file: '" + tmp + "'") << c.what;
        // Neither the half-written package nor a final one is left.
        EXPECT_EQ(fs::is_regular_file(tmp), false) << c.what;
        EXPECT_FALSE(fs::exists(tmp.substr(0, tmp.size() - 4))) << c.what;
        // In the blocked case the folder has to survive, because the uploader did not make it; the
        // test removes it itself.
        EXPECT_EQ(fs::is_directory(tmp), c.block) << c.what;
        if (c.block)
            fs::remove(tmp);
        EXPECT_EQ(service.clientsMade, 0) << c.what;
    }
}

TEST_F(ModelUploadTest, FitLoopMakesTwoModelsAndDeletesThemWhenStillTooLarge)
{
    std::vector<std::string> made, removed;
    ScriptedService service;
    service.add(httpReply(200, "{}"));
    auto uploader = makeUploader(service, kTokenText);
    uploader->setSizeLimitOverride(100000);
    StubModel model;
    // Four times the limit, so that both smaller models are still too large.
    model.bytes = 400000;
    model.made = &made;
    model.removed = &removed;
    UploadInfo info;
    info.title = u"T";
    info.fitToLimits = true;
    RecordingSink sink;
    EXPECT_EQ(E_FAIL, uploader->upload(model, info, &sink));
    // The numbering starts at 2. After the second attempt the loop gives up, and both attempts are
    // deleted.
    EXPECT_EQ((std::vector<std::string>{"T (Sketchfab) 2", "T (Sketchfab) 3"}), made);
    EXPECT_EQ((std::vector<std::string>{"T (Sketchfab) 2", "T (Sketchfab) 3"}), removed);
    ASSERT_EQ(1u, sink.errors.size());
    EXPECT_EQ(0u, sink.errors[0].find("The file is too large."));
    // The uploader must not go on offering a model that has just been deleted.
    EXPECT_EQ(nullptr, uploader->simplifiedModel());
}

TEST_F(ModelUploadTest, FitLoopKeepsTheModelThatFits)
{
    std::vector<std::string> made, removed;
    ScriptedService service;
    service.add(httpReply(200, "{}"));
    service.add(httpReply(200, "{}"));
    auto uploader = makeUploader(service, kTokenText);
    uploader->setSizeLimitOverride(70000);
    StubModel model;
    // Less than half above the limit, so the first reduction is enough and no third model is made.
    model.bytes = 100000;
    model.made = &made;
    model.removed = &removed;
    UploadInfo info;
    info.title = u"Fit";
    info.fitToLimits = true;
    ASSERT_EQ(S_OK, uploader->upload(model, info, nullptr));
    EXPECT_EQ(std::vector<std::string>{"Fit (Sketchfab) 2"}, made);
    EXPECT_TRUE(removed.empty());
    // After a success the reduction is neither removed nor dropped; the caller can still fetch it
    // from the uploader.
    ASSERT_NE(nullptr, uploader->simplifiedModel());
    EXPECT_LT(uploader->simplifiedModel()->triangleCount(), 800u);
}

TEST_F(ModelUploadTest, WorksInItsOwnPrivateFolderAndDeletesOnlyItsFiles)
{
    // Another user's or instance's files beside ours, and a file our folder
    // links to: all must survive.
    fs::create_directories(dir_ / "Veldmark" / "SketchfabModel");
    std::ofstream(dir_ / "Veldmark" / "SketchfabModel" / "model.obj") << "foreign";
    std::ofstream(dir_ / "victim.txt") << "keep";

    ScriptedService service;
    service.add(httpReply(200, "{}"));
    service.add(httpReply(200, "{}"));
    auto uploader = makeUploader(service, kTokenText);
    ScriptedService other;
    // A second uploader with the same parent and a model of the same identifier, to show that the
    // two do not share a folder.
    auto second = makeUploader(other, kTokenText);
    StubModel model;
    // Cleaning up has to remove the link and leave its target, whose text is read again at the
    // end.
    model.links["tex_link.jpg"] = (dir_ / "victim.txt").string();
    std::uint64_t size = 0;
    ASSERT_EQ(S_OK, uploader->preparePackage(model, &size, nullptr));
    StubModel plain;
    ASSERT_EQ(S_OK, second->preparePackage(plain, &size, nullptr));
    ASSERT_FALSE(uploader->privateFolder().empty());
    EXPECT_NE(uploader->privateFolder(), second->privateFolder());
    struct stat st {};
    // The mode is read from the file system: 0700 lets only the owner list, read or change the
    // folder.
    ASSERT_EQ(0, ::stat(utf16ToUtf8(uploader->privateFolder()).c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777u);

    ASSERT_EQ(S_OK, uploader->upload(model, UploadInfo{}, nullptr));
    // This uploader has prepared a package but sent nothing, so its destructor has to clear the
    // package away.
    second.reset();
    uploader.reset();
    std::vector<std::string> left = leftFiles();
    // Directory iteration has no fixed order, so the list is sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"Veldmark", "Veldmark/SketchfabModel", "Veldmark/SketchfabModel/model.obj",
                                        "victim.txt"}),
              left);
    std::ifstream victim(dir_ / "victim.txt");
    std::string text;
    victim >> text;
    EXPECT_EQ("keep", text);
}

TEST_F(ModelUploadTest, AccountServiceTokenIsCheckedAndSent)
{
    ScriptedService service;
    // Three replies, in the order of use: the user data with the token, the check of that token,
    // and the upload.
    service.add(httpReply(200, std::string(R"({"apiToken":")") + kToken + R"(","account":"pro"})"));
    service.add(httpReply(200, "{}"));
    service.add(httpReply(200, "{}"));
    // The uploader receives a pointer to this object, so it is declared first and destroyed last.
    HostingAccountService account(service.clients());
    HostingLogin login;
    login.accessToken = std::u16string(70, u'z');
    login.expiresIn = 3600;
    account.setLogin(login);
    ModelUploader uploader(service.clients(), "https://web.test", &account);
    uploader.setTemporaryParent(utf8ToUtf16(dir_.string() + "/"));
    StubModel model;
    // No token was typed into this uploader; the one sent below is the apiToken from the first
    // reply, which is checked like a typed one.
    ASSERT_EQ(S_OK, uploader.upload(model, UploadInfo{}, nullptr));
    // The account "pro" of the first reply is reported as type 1.
    EXPECT_EQ(1, uploader.accountType());
    EXPECT_EQ(kToken, parseForm(service.sent()).fields.at(0).second);

    // An expired login and no typed token: 7109, then 7110, nothing sent.
    ScriptedService quiet;
    HostingAccountService expired(quiet.clients());
    ModelUploader none(quiet.clients(), "https://web.test", &expired);
    none.setTemporaryParent(utf8ToUtf16(dir_.string() + "/"));
    // Both messages are expected, in this order: the failed login does not end the attempt, and
    // the token that is then missing gives the second error.
    RecordingSink sink;
    EXPECT_EQ(E_FAIL, none.upload(model, UploadInfo{}, &sink));
    EXPECT_EQ((std::vector<std::string>{"Authorization failed while obtaining the user data. Try to authorize again.",
                                        "Invalid Sketchfab API Token."}),
              sink.errors);
    EXPECT_EQ(0, quiet.clientsMade);
}

} // namespace
} // namespace vm
