// The sensor-database query: the form it sends over a scripted connection,
// the service address and identifier it takes from the settings, the
// answer it reads and what each outcome leads to.
#include "applications/app/online/sensor_query.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/members/notification_center.h"
#include "applications/app/services/standard_context_services.h"
#include "applications/core/net/testing/scripted_connection.h"
#include "applications/core/properties/property_set.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

using testing::ConnectionScript;

// Content-Length is computed from the body, so the reply is complete whatever its text:
// "<result>0</result>" is announced as 18 bytes.
std::string okReply(const std::string& body, int status = 200)
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// Host, port and host line come from the real address parser, and just the connector is replaced.
// The access keeps the script's address, so the script has to outlive the queries made with it.
SensorServiceAccess scriptedAccess(ConnectionScript* script)
{
    SensorServiceAccess access;
    EXPECT_EQ(parseSensorServiceUrl(u"https://sensors.example:8443", &access), S_OK);
    std::strcpy(access.productId, "{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
    access.connector = testing::scriptedConnector;
    access.connectorContext = script;
    return access;
}

// The text fields of a multipart body as (name, value), in order.
std::vector<std::pair<std::string, std::string>> formFields(const std::string& sent)
{
    std::vector<std::pair<std::string, std::string>> fields;
    const std::string marker = "Content-Disposition: form-data; name=\"";
    // Each pass moves past the marker it found before searching again, so the loop advances and
    // ends at the last field.
    for (std::size_t at = sent.find(marker); at != std::string::npos; at = sent.find(marker, at)) {
        at += marker.size();
        const std::size_t nameEnd = sent.find('"', at);
        // The blank line after the part's headers ends them, and the 4 skips its "\r\n\r\n". The
        // value then runs up to the line break before the next boundary, so name="cmd" followed by
        // gsd0 becomes ("cmd", "gsd0").
        const std::size_t valueAt = sent.find("\r\n\r\n", nameEnd) + 4;
        const std::size_t valueEnd = sent.find("\r\n--", valueAt);
        fields.emplace_back(sent.substr(at, nameEnd - at), sent.substr(valueAt, valueEnd - valueAt));
    }
    return fields;
}

// What one call of querySensorDatabase gave back, gathered so that a test can compare status,
// count and answer separately.
struct Query {
    HRESULT result;
    std::uint32_t modelsSent;
    std::string answer;
};

Query runQuery(const SensorServiceAccess& access, const std::u16string& models)
{
    // The query is not told the buffer's size, so the buffer must hold the full
    // kMaxSensorAnswerBytes.
    std::vector<char> answer(kMaxSensorAnswerBytes);
    Query query{};
    // Starting at 0 keeps the answer empty when a failing query leaves the length untouched.
    std::uint32_t length = 0;
    query.result = querySensorDatabase(access, models.data(), models.size(), &query.modelsSent, answer.data(), &length);
    query.answer.assign(answer.data(), length);
    return query;
}

TEST(SensorQueryTest, FormNamesEveryModelInUtf8InOrder)
{
    const std::string body = "<result>0</result><validInputs>2</validInputs>";
    ConnectionScript script;
    script.reply = okReply(body);
    const SensorServiceAccess access = scriptedAccess(&script);
    // The last name has no terminator of its own: the length ends it.
    const std::u16string models(u"Canon EOS 5D\0Caf\u00e9 Cam \u00e9", 23);
    // The 23 units are 12 for the first name, 1 for its terminator and 10 for the second name,
    // which makes two models.
    const Query query = runQuery(access, models);
    ASSERT_EQ(query.result, S_OK);
    EXPECT_EQ(query.modelsSent, 2u);
    // The body comes back as received; reading its fields is left to readSensorQueryReply.
    EXPECT_EQ(query.answer, body);
    EXPECT_EQ(script.lastTimeoutMs, kSensorQueryTimeoutMs);
    // rfind with position 0 can match at the very start alone, so this is a prefix test on the
    // request line.
    EXPECT_EQ(script.sent.rfind("POST /tools/securevmservices.php HTTP/1.1\r\n", 0), 0u) << script.sent;
    // The port is part of the Host header because 8443 is not the https default.
    EXPECT_NE(script.sent.find("\r\nHost: sensors.example:8443\r\n"), std::string::npos);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"cmd", "gsd0"},
        {"params[models][]", "Canon EOS 5D"},
        // UTF-8, not the low byte of each unit ("Caf\xE9 Cam \xE9").
        {"params[models][]", "Caf\xC3\xA9 Cam \xC3\xA9"},
        {"params[app]", "1.0.3.4658"},
        {"params[type]", "full"},
        {"vpkt", "{12345678-9ABC-DEF0-1234-56789ABCDEF0}"},
        {"silent", "true"},
    };
    // The comparison covers order as well as content, including the repeated params[models][]
    // field, which appears once per model.
    EXPECT_EQ(formFields(script.sent), expected);

    // An empty list (the terminating empty name only) sends no model field.
    ConnectionScript empty;
    empty.reply = okReply(body);
    const Query none = runQuery(scriptedAccess(&empty), std::u16string(1, u'\0'));
    ASSERT_EQ(none.result, S_OK);
    EXPECT_EQ(none.modelsSent, 0u);
    // The full form above has seven fields, two of them models, so five remain without any.
    EXPECT_EQ(formFields(empty.sent).size(), 5u);
    EXPECT_EQ(empty.sent.find("params[models][]"), std::string::npos);
}

TEST(SensorQueryTest, FailedRequests)
{
    // One failing or borderline request. sendsRequest tells whether any bytes may reach the
    // connection, which separates a refusal up front from a failure after sending.
    struct Case {
        const char* what;
        std::u16string models;
        std::string reply;
        HRESULT connectResult;
        HRESULT expected;
        bool sendsRequest;
    };
    // The two names sit on either side of the limit: kMaxSensorModelName - 1 units are accepted
    // and one more is refused.
    const std::u16string longest(kMaxSensorModelName - 1, u'm');
    const std::u16string tooLong(kMaxSensorModelName, u'm');
    // The refused list begins with the acceptable name "ok", and still nothing goes out, so the
    // whole list has to be checked before connecting. The 500 reply carries a body that would read
    // well, which shows that the status alone fails the request. The last body is one byte over
    // the capacity.
    const Case cases[] = {
        {"a 254-unit name is sent", longest + u'\0', okReply("<result>0</result>"), S_OK, S_OK, true},
        {"a 255-unit name is refused before connecting", u"ok" + std::u16string(1, 0) + tooLong, okReply(""), S_OK,
         E_FAIL, false},
        {"a status outside 200 to 299", std::u16string(u"a\0", 2), okReply("<result>0</result>", 500), S_OK,
         E_UNEXPECTED, true},
        {"no connection", std::u16string(u"a\0", 2), "", E_FAIL, E_FAIL, false},
        {"a body beyond the answer's capacity", std::u16string(u"a\0", 2),
         okReply(std::string(kMaxSensorAnswerBytes + 1, 'x')), S_OK, E_FAIL, true},
    };
    for (const Case& c : cases) {
        ConnectionScript script;
        script.reply = c.reply;
        script.connectResult = c.connectResult;
        script.piece = 1 << 20;
        const Query query = runQuery(scriptedAccess(&script), c.models);
        EXPECT_EQ(query.result, c.expected) << c.what;
        EXPECT_EQ(!script.sent.empty(), c.sendsRequest) << c.what;
        // Just the overlong name meets this condition. The refused connection also sends nothing
        // and ends in E_FAIL, but there a connection was attempted, so its connectResult keeps it
        // out.
        if (c.expected == E_FAIL && !c.sendsRequest && c.connectResult == S_OK) {
            EXPECT_EQ(script.connections, 0) << c.what;
        }
    }
}

TEST(SensorQueryTest, ServiceAddress)
{
    struct Case {
        const char16_t* url;
        HRESULT expected;
        const char* host;
        std::uint16_t port;
        const char* hostLine;
    };
    // An absent address gives E_FAIL, meaning no service is configured, while a malformed one
    // gives E_INVALIDARG. The scheme may be in capitals and a lone trailing slash is accepted, but
    // a path is not. Ports must lie in 1 to 65535. Line breaks are refused, since the host is
    // later written into a request header. The host line leaves out port 443 and keeps others, as
    // in "localhost:4433".
    const Case cases[] = {
        {u"https://sensors.example", S_OK, "sensors.example", 443, "sensors.example"},
        {u"HTTPS://localhost:4433/", S_OK, "localhost", 4433, "localhost:4433"},
        {u"", E_FAIL, nullptr, 0, nullptr},
        {nullptr, E_FAIL, nullptr, 0, nullptr},
        {u"http://sensors.example", E_INVALIDARG, nullptr, 0, nullptr},
        {u"https://sensors.example/tools/x.php", E_INVALIDARG, nullptr, 0, nullptr},
        {u"https://sensors.example:0", E_INVALIDARG, nullptr, 0, nullptr},
        {u"https://sensors.example:65536", E_INVALIDARG, nullptr, 0, nullptr},
        {u"https://sensors.example:", E_INVALIDARG, nullptr, 0, nullptr},
        {u"https://", E_INVALIDARG, nullptr, 0, nullptr},
        {u"https://sens\u00f6rs.example", E_INVALIDARG, nullptr, 0, nullptr},
        {u"https://a.example\r\nX: y", E_INVALIDARG, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        SensorServiceAccess access;
        // The null case needs its own label, because the conversion is given real text only.
        const std::string what = c.url ? utf16ToUtf8(c.url) : "(null)";
        ASSERT_EQ(parseSensorServiceUrl(c.url, &access), c.expected) << what;
        // Refused addresses have no expected host or port, so their fields are not compared.
        if (c.expected != S_OK)
            continue;
        EXPECT_STREQ(access.host, c.host) << what;
        EXPECT_EQ(access.port, c.port) << what;
        EXPECT_STREQ(access.hostLine, c.hostLine) << what;
    }
}

TEST(SensorQueryTest, AccessFromTheSettings)
{
    Holder<IPropertySet> settings;
    ASSERT_EQ(createPropertySet(settings.put()), S_OK);
    SensorServiceAccess access;
    // Nothing set: no service to contact.
    EXPECT_EQ(readSensorServiceAccess(settings.get(), &access), E_FAIL);

    ASSERT_EQ(settings->SetString(u"appSensorServiceUrl", u"https://localhost:9"), S_OK);
    ASSERT_EQ(settings->SetString(u"appNetworkCaFile", u"/tmp/\u00e9/ca.pem"), S_OK);
    // The address is enough for success: no product identifier has been set at this point.
    ASSERT_EQ(readSensorServiceAccess(settings.get(), &access), S_OK);
    EXPECT_STREQ(access.productId, "{00000000-0000-0000-0000-000000000000}");
    EXPECT_STREQ(access.caFile, "/tmp/\xC3\xA9/ca.pem");
    EXPECT_STREQ(access.hostLine, "localhost:9");

    ASSERT_EQ(settings->SetString(u"appProductId", u"{a1b2c3d4-0000-4000-8000-00000000000f}"), S_OK);
    ASSERT_EQ(readSensorServiceAccess(settings.get(), &access), S_OK);
    // Hex digits given in lower case are stored in upper case.
    EXPECT_STREQ(access.productId, "{A1B2C3D4-0000-4000-8000-00000000000F}");
    // The service address set earlier is still valid, so E_INVALIDARG can come only from the
    // identifier. Missing braces and text after the closing brace are both refused.
    for (const char16_t* bad :
         {u"a1b2c3d4-0000-4000-8000-00000000000f", u"{a1b2c3d4-0000-4000-8000-00000000000f}x", u"", u"{\"}"}) {
        ASSERT_EQ(settings->SetString(u"appProductId", bad), S_OK);
        EXPECT_EQ(readSensorServiceAccess(settings.get(), &access), E_INVALIDARG) << utf16ToUtf8(bad);
    }
}

TEST(SensorQueryTest, AnswerFields)
{
    // One answer and the fields it should give. When readable is false the remaining values are
    // not compared.
    struct Case {
        const char* what;
        std::string answer;
        bool readable;
        std::int32_t result;
        std::int32_t validInputs;
        std::int32_t format;
        const char16_t* message;
        const char16_t* version;
    };
    // Fields count only at the top level, and an answer without them is still readable: result
    // then stays at -1 and the numbers at 0, so a missing result cannot pass for success. Inside a
    // message, nested tags are kept as text while &amp; is decoded to &. Bad numbers, loose text
    // and unbalanced tags make the whole answer unreadable.
    const Case cases[] = {
        {"all five fields",
         "<result>3</result><validInputs>2</validInputs><format>-7</format>"
         "<message>Canon EOS 5D 35.8 23.9; Caf\xC3\xA9 1 2</message><version>v 9</version>",
         true, 3, 2, -7, u"Canon EOS 5D 35.8 23.9; Caf\u00e9 1 2", u"v 9"},
        {"messages keep blanks and markup", "<result>0</result><message> a <b>c</b> &amp; d </message>", true, 0, 0, 0,
         u" a <b>c</b> & d ", nullptr},
        {"an enclosing element hides the fields", "<answer><result>0</result><validInputs>1</validInputs></answer>",
         true, -1, 0, 0, nullptr, nullptr},
        {"no result given", "<validInputs>4</validInputs>", true, -1, 4, 0, nullptr, nullptr},
        {"empty", "", true, -1, 0, 0, nullptr, nullptr},
        {"a number that is not one", "<result>zero</result>", false, 0, 0, 0, nullptr, nullptr},
        {"text outside any element", "Service unavailable", false, 0, 0, 0, nullptr, nullptr},
        {"a stray end tag", "<result>0</result></message>", false, 0, 0, 0, nullptr, nullptr},
        {"a mismatched end", "<result>0</format>", false, 0, 0, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SensorQueryReply reply;
        const HRESULT hr = readSensorQueryReply(c.answer.data(), c.answer.size(), &reply);
        EXPECT_EQ(SUCCEEDED(hr), c.readable) << c.what << " 0x" << std::hex << hr;
        if (!c.readable || FAILED(hr))
            continue;
        EXPECT_EQ(reply.result, c.result) << c.what;
        EXPECT_EQ(reply.validInputs, c.validInputs) << c.what;
        EXPECT_EQ(reply.format, c.format) << c.what;
        // A null string is compared as empty text, so this check does not tell an absent message
        // from an empty one.
        EXPECT_EQ(std::u16string(stringText(reply.message) ? stringText(reply.message) : u""),
                  std::u16string(c.message ? c.message : u""))
            << c.what;
        EXPECT_EQ(std::u16string(stringText(reply.version) ? stringText(reply.version) : u""),
                  std::u16string(c.version ? c.version : u""))
            << c.what;
    }
}

// Stands in for the step that uses the sensor data. It counts its calls, keeps the validInputs of
// the latest reply and returns the status chosen at creation.
class RecordingApply final : public ComObject<RecordingApply, ISensorApplyTask> {
public:
    // The chosen status is stored and not returned, so an object meant to fail later can still be
    // created.
    HRESULT init(HRESULT answer)
    {
        answer_ = answer;
        return S_OK;
    }
    HRESULT applySensorReply(const SensorQueryReply* reply) override
    {
        ++runs;
        validInputs = reply->validInputs;
        return answer_;
    }
    int runs = 0;
    std::int32_t validInputs = 0;

private:
    HRESULT answer_ = S_OK;
};

// Runs evaluateSensorQuery on finished requests, without a connection, and checks the notice,
// whether the reply was applied and the final status.
TEST(SensorQueryTest, OutcomeOfEachAnswer)
{
    // Differs from E_FAIL, so the failed-apply case shows that the apply step's own status is
    // passed on.
    constexpr HRESULT kApplyFailed = static_cast<HRESULT>(0x80070005);
    struct Case {
        const char* what;
        HRESULT request;
        std::string answer;
        std::uint32_t modelsSent;
        HRESULT applyAnswer;
        SensorQueryNotice notice;
        bool applied;
        HRESULT result;
    };
    using N = SensorQueryNotice;
    const std::string twoKnown = "<result>0</result><validInputs>2</validInputs>";
    // The count of known models is weighed against the count sent. Known 2 of 2, or 2 of 1,
    // applies quietly; 1 of 2 applies but gives S_FALSE and a notice; 0 of 2 gives the same
    // without applying; 0 of 0 is plain success. A failed request keeps its own status and its
    // answer is ignored, even though the text given here would count as fully known.
    const Case cases[] = {
        {"all known", S_OK, twoKnown, 2, S_OK, N::none, true, S_OK},
        {"more known than asked", S_OK, twoKnown, 1, S_OK, N::none, true, S_OK},
        {"one of two known", S_OK, "<result>0</result><validInputs>1</validInputs>", 2, S_OK, N::sensorInfoNotFound,
         true, S_FALSE},
        {"no models, none known", S_OK, "<result>0</result><validInputs>0</validInputs>", 0, S_OK, N::none, false,
         S_OK},
        {"none of two known", S_OK, "<result>0</result><validInputs>0</validInputs>", 2, S_OK, N::sensorInfoNotFound,
         false, S_FALSE},
        {"a negative result", S_OK, "<result>-1</result><validInputs>2</validInputs>", 2, S_OK, N::sensorInfoNotFound,
         false, E_FAIL},
        {"no result", S_OK, "<validInputs>2</validInputs>", 2, S_OK, N::sensorInfoNotFound, false, E_FAIL},
        {"an unreadable answer", S_OK, "<result>x</result>", 2, S_OK, N::sensorInfoNotFound, false, E_FAIL},
        {"a failed apply", S_OK, twoKnown, 2, kApplyFailed, N::sensorInfoNotFound, true, kApplyFailed},
        {"a failed request", E_FAIL, twoKnown, 2, S_OK, N::connectionFailed, false, E_FAIL},
        {"a refused certificate", CERT_E_UNTRUSTEDROOT, twoKnown, 0, S_OK, N::connectionFailed, false,
         CERT_E_UNTRUSTEDROOT},
    };
    for (const Case& c : cases) {
        // A fresh object per case keeps the run count at 0 or 1.
        Holder<RecordingApply> apply;
        ASSERT_EQ((createObject<RecordingApply, RecordingApply>(apply.put(), c.applyAnswer)), S_OK);
        const SensorQueryOutcome outcome = evaluateSensorQuery(
            c.request, c.answer.data(), static_cast<std::uint32_t>(c.answer.size()), c.modelsSent, apply.get());
        EXPECT_EQ(outcome.notice, c.notice) << c.what;
        EXPECT_EQ(outcome.applied, c.applied) << c.what;
        EXPECT_EQ(apply->runs, c.applied ? 1 : 0) << c.what;
        EXPECT_EQ(outcome.result, c.result) << c.what;
        // The applied cases report 1 or 2 valid inputs, so a nonzero value shows that the parsed
        // reply reached the apply step.
        if (c.applied) {
            EXPECT_NE(apply->validInputs, 0) << c.what;
        }
    }
}

// Turns a null string into empty text, so a missing title or button can be compared like any
// other.
std::string text(IString* value) { return value ? utf16ToUtf8(stringText(value)) : std::string(); }

// The task on a context without a window: its arguments, and the
// notification each outcome posts to the centre.
TEST(SensorQueryTest, TaskPostsTheNotificationOfItsOutcome)
{
    HeadlessUiServices ui;
    MemoryContextLog log;
    // The context is given the addresses of ui, log and services. Declared before its holder, they
    // are destroyed after it.
    StandardContextServices services(&ui, &log);
    ApplicationContext::Options options;
    options.ui = &ui;
    options.log = &log;
    options.services = ContextServices::of(services);
    Holder<IApplicationContext> holder;
    ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
    auto* context = static_cast<ApplicationContext*>(holder.get());
    // The services have to exist before the context, as its options refer to them, so the link
    // back is made once the context has been created.
    services.attachContext(context);
    Holder<RecordingApply> apply;
    ASSERT_EQ((createObject<RecordingApply, RecordingApply>(apply.put(), S_OK)), S_OK);
    const std::u16string models(u"A\0B\0", 4);
    Holder<ITask> task;
    // These calls each leave out one required argument. A missing place for the task gives
    // E_POINTER, and a missing context, model list or apply step gives E_INVALIDARG. The access
    // may be null, so it is not what fails here.
    EXPECT_EQ(createSensorQueryTask(nullptr, context, models.data(), 4, apply.get(), nullptr), E_POINTER);
    EXPECT_EQ(createSensorQueryTask(task.put(), nullptr, models.data(), 4, apply.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(createSensorQueryTask(task.put(), context, nullptr, 4, apply.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(createSensorQueryTask(task.put(), context, models.data(), 4, nullptr, nullptr), E_INVALIDARG);
    // 2^62 units of two bytes would be 2^63 bytes, far beyond the four units in the list, so the
    // count must be refused before the list is read.
    EXPECT_EQ(startSensorDatabaseQuery(context, models.data(), std::uint64_t{1} << 62, apply.get()), E_INVALIDARG);

    // A connection script and the notification it should lead to. A null title means that none is
    // expected.
    struct Case {
        std::string reply;
        HRESULT connectResult;
        HRESULT result;
        const char* title;
        const char* text;
        const char* button;
    };
    const Case cases[] = {
        {okReply("<result>0</result><validInputs>2</validInputs>"), S_OK, S_OK, nullptr, nullptr, nullptr},
        {okReply("<result>0</result><validInputs>1</validInputs>"), S_OK, S_FALSE, "Sensor Info Not Found",
         "Sensor info wasn't found and will be added to our database ASAP. This info is helpful, but isn't "
         "necessary for alignment.",
         "Show Help"},
        {"", E_FAIL, E_FAIL, "Connection Failed",
         "Couldn't connect to the server. Please check your Internet connection and try again.", ""},
    };
    auto* centre = static_cast<NotificationCenter*>(context->notificationCenter());
    ASSERT_NE(centre, nullptr);
    for (const Case& c : cases) {
        ConnectionScript script;
        script.reply = c.reply;
        script.connectResult = c.connectResult;
        const SensorServiceAccess access = scriptedAccess(&script);
        const std::uint64_t before = centre->entryCount();
        // The script lives for one pass of the loop, so the task has to be invoked before the pass
        // ends.
        ASSERT_EQ(createSensorQueryTask(task.put(), context, models.data(), models.size(), apply.get(), &access), S_OK);
        EXPECT_EQ(task->Invoke(0, nullptr), c.result) << c.reply;
        // The centre is examined after the context has been pumped, so that a posted notification
        // has had its chance to arrive.
        ASSERT_EQ(context->pumpApplication(), S_OK);
        if (!c.title) {
            // Full success is silent: the count must not change.
            EXPECT_EQ(centre->entryCount(), before) << c.reply;
            continue;
        }
        ASSERT_EQ(centre->entryCount(), before + 1) << c.reply;
        GUID id{};
        std::uint32_t kind = 0;
        Holder<IString> title;
        Holder<IString> message;
        Holder<IString> button;
        // Entries are numbered from 0, so the old count is the index of the new entry.
        ASSERT_EQ(centre->entryAt(before, &id, &kind, nullptr), S_OK);
        ASSERT_EQ(centre->entryTexts(before, title.put(), message.put(), button.put()), S_OK);
        EXPECT_EQ(kind, 1u);
        EXPECT_EQ(text(title.get()), c.title);
        EXPECT_EQ(text(message.get()), c.text);
        EXPECT_EQ(text(button.get()), c.button);
    }
    // The apply object is shared by the three cases. The first two answers know 2 and 1 models and
    // are applied; the failed connection adds nothing.
    EXPECT_EQ(apply->runs, 2);

    // Started the program's way: on the background worker, with the
    // context's settings, which name no service.
    const std::uint64_t before = centre->entryCount();
    ASSERT_EQ(startSensorDatabaseQuery(context, models.data(), models.size(), apply.get()), S_OK);
    // The worker finishes at a time the test cannot know, so the condition pumps the context on
    // every try until the entry shows up.
    EXPECT_TRUE(testing_support::waitUntil([&] {
        (void)context->pumpApplication();
        return centre->entryCount() > before;
    }));
    Holder<IString> title;
    ASSERT_EQ(centre->entryTexts(before, title.put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(text(title.get()), "Connection Failed");
    // Still 2, since a query without a service fails before there is any reply to apply.
    EXPECT_EQ(apply->runs, 2);
    // Shut down explicitly while the services, the log and the apply object are still alive.
    EXPECT_EQ(context->shutdownApplicationContext(), S_OK);
}

} // namespace
} // namespace vm
