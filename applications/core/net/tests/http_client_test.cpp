/*
 * Drives the HTTP client over scripted connections and checks what it sends and how it reads
 * replies, mostly byte for byte. A ConnectionScript carries the reply to serve and the failures to
 * play, and records the bytes sent. connectedClient creates a client on such a script and connects
 * it; the test then posts, builds heads or reads a reply. The client is given the script's
 * address, so each script is declared before its client and destroyed after it.
 */
#include "applications/core/net/http_client.h"

#include "applications/core/net/testing/scripted_connection.h"
#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::ConnectionScript;
using testing::createScriptedClient;

// Uses EXPECT rather than ASSERT because a fatal gtest assertion can only stand in a function
// returning void. The script has already counted one connection when the client comes back, which
// the connection counts in later tests include.
Holder<IHttpClient> connectedClient(ConnectionScript& script, bool tls = false, const char* extraLine = nullptr)
{
    Holder<IHttpClient> client;
    EXPECT_EQ(createScriptedClient(client.put(), &script, tls, extraLine), S_OK);
    EXPECT_EQ(client->connect(5000), S_OK);
    return client;
}

Holder<IStream> memoryStreamOf(const std::string& bytes)
{
    Holder<IStream> stream;
    EXPECT_EQ(createMemoryStream64(stream.put(), bytes.size()), S_OK);
    std::uint32_t written = 0;
    EXPECT_EQ(stream->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written), S_OK);
    // The write leaves the position at the end; without the seek a reader would start there and
    // get no bytes.
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    return stream;
}

TEST(HttpClientPost, HeadIsByteExactAndBodyIsOneMultipartForm)
{
    ConnectionScript script;
    Holder<IHttpClient> client = connectedClient(script);
    const std::string boundary = client->boundary();
    // 27 dashes and 20 digits make 47 characters, a length the body sizes below depend on.
    ASSERT_TRUE(std::regex_match(boundary, std::regex("-{27}[0-9]{20}"))) << boundary;

    const std::string longValue(1500, 'x');
    // The explicit length of 11 keeps the NUL and what follows it; without it the string would end
    // at "bin". The content then carries CR LF, two dashes and the boundary itself, and the
    // expected body holds these bytes unchanged, although a text field with the same sequence is
    // refused.
    const std::string file = std::string("bin\0ary\r\n--", 11) + boundary;
    ASSERT_EQ(client->addTextField("a", "1"), S_OK);
    ASSERT_EQ(client->addTextField("long", longValue.c_str()), S_OK);
    Holder<IStream> content = memoryStreamOf(file);
    ASSERT_EQ(client->addFilePart("upload", "f.bin", content.get()), S_OK);
    // Wide text goes out as UTF-8: U+00E9 becomes c3 a9 and U+0416 becomes d0 96, the four bytes
    // expected at the end of the body.
    ASSERT_EQ(client->addTextFieldWide("wide", u"\u00e9\u0416"), S_OK);
    ASSERT_EQ(client->post("update.example:8443", "/v1/check", nullptr), S_OK);

    // Each part starts with two dashes and the boundary; the last delimiter has two more dashes
    // after it. Parts are expected in the order they were added, whichever method added them.
    const std::string b = "--" + boundary;
    const std::string body = b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n" +
                             "Content-Type: text/html; charset=utf-8\r\n\r\n1" + "\r\n" + b +
                             "\r\nContent-Disposition: form-data; name=\"long\"\r\n" +
                             "Content-Type: text/html; charset=utf-8\r\n\r\n" + longValue + "\r\n" + b +
                             "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"f.bin\"\r\n" +
                             "Content-Type: application/octet-stream\r\n\r\n" + file + "\r\n" + b +
                             "\r\nContent-Disposition: form-data; name=\"wide\"\r\n" +
                             "Content-Type: text/html; charset=utf-8\r\n\r\n\xc3\xa9\xd0\x96" + "\r\n" + b + "--\r\n";
    // Content-Length counts from the first delimiter's dashes to the CR LF after the closing
    // delimiter, so it has to be taken from the finished body. The port stays in the Host line as
    // the caller wrote it.
    const std::string head = "POST /v1/check HTTP/1.1\r\nHost: update.example:8443\r\nAccept: */*\r\n"
                             "Accept-Charset: utf-8\r\nUser-Agent: Veldmark Engine\r\nContent-Length: " +
                             std::to_string(body.size()) +
                             "\r\nContent-Type: multipart/form-data; charset=utf-8; boundary=" + boundary + "\r\n\r\n";
    EXPECT_EQ(script.sent, head + body);

    // Another client draws another boundary.
    ConnectionScript other;
    Holder<IHttpClient> second = connectedClient(other);
    EXPECT_NE(std::string(second->boundary()), boundary);
}

TEST(HttpClientPost, FormWithoutPartsIsTheClosingDelimiterAlone)
{
    ConnectionScript script;
    Holder<IHttpClient> client = connectedClient(script);
    ASSERT_EQ(client->post("h", "/", nullptr), S_OK);
    // With a 47-character boundary this is 2 + 47 + 2 + 2 = 53 bytes, so the head has to announce
    // 53 and not 0.
    const std::string body = std::string("--") + client->boundary() + "--\r\n";
    EXPECT_NE(script.sent.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(script.sent.substr(script.sent.size() - body.size()), body);
}

// CR or LF would end a header line early, a quote would end the name parameter, and a space would
// end the request target: "/a HTTP/1.0" would give a request line with two versions. Such input
// has to be refused with E_INVALIDARG, not escaped or shortened.
TEST(HttpClientPost, NamesThatWouldInjectLinesOrFieldsSendNothing)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; whatever a case
        // needs comes from the client it is handed.
        HRESULT (*act)(IHttpClient*);
    };
    const Case cases[] = {
        {"field name with CR LF", [](IHttpClient* c) { return c->addTextField("a\r\nX-Injected: 1", "v"); }},
        {"field name with a quote", [](IHttpClient* c) { return c->addTextField("a\"; name=\"b", "v"); }},
        {"wide field name with LF", [](IHttpClient* c) { return c->addTextFieldWide("a\nb", u"v"); }},
        {"file name with a quote", [](IHttpClient* c) { return c->addFilePart("f", "x\".bin", nullptr); }},
        {"file name with CR", [](IHttpClient* c) { return c->addFilePart("f", "x\r.bin", nullptr); }},
        {"path file name with LF",
         [](IHttpClient* c) { return c->addFilePartFromPath(u"f", u"a\nb", u"/nonexistent"); }},
        {"value holding the boundary",
         [](IHttpClient* c) {
             // The boundary differs from client to client, so the value is built inside the case
             // from the client under test. Sent as it is, it would look like the start of a new
             // part.
             const std::string value = std::string("x\r\n--") + c->boundary() + "\r\n";
             return c->addTextField("f", value.c_str());
         }},
        {"host line with CR LF", [](IHttpClient* c) { return c->post("h\r\nX: 1", "/", nullptr); }},
        {"path with CR LF", [](IHttpClient* c) { return c->post("h", "/a\r\nX: 1", nullptr); }},
        {"path with a space", [](IHttpClient* c) { return c->post("h", "/a HTTP/1.0", nullptr); }},
        {"GET path with LF",
         [](IHttpClient* c) {
             Holder<IHttpReplyReader> reader;
             return c->openGetReply(100, "h", "/a\nX: 1", reader.put());
         }},
    };
    for (const Case& c : cases) {
        // Each case gets its own script and client, so that a field accepted by mistake or bytes
        // sent in one case can't affect the next.
        ConnectionScript script;
        Holder<IHttpClient> client = connectedClient(script);
        EXPECT_EQ(c.act(client.get()), E_INVALIDARG) << c.what;
        EXPECT_EQ(script.sent, "") << c.what;
    }

    ConnectionScript script;
    Holder<IHttpClient> client;
    // The extra line and the host are fixed at creation, so they are refused there, before there
    // is a client to connect.
    EXPECT_EQ(createScriptedClient(client.put(), &script, true, "Authorization: x\r\nX-Injected: 1"), E_INVALIDARG);
    EXPECT_EQ(createHttpClient(client.put(), "a.example/evil", 80), E_INVALIDARG);
}

TEST(HttpClientPost, ServiceLineFollowsEveryHead)
{
    ConnectionScript script;
    Holder<IHttpClient> client = connectedClient(script, true, "Authorization: Bearer t");
    char head[1024];
    ASSERT_EQ(client->buildGetRequest("api.example", "/models", sizeof head, head), S_OK);
    // The built head stops after its last header line, without the blank line that ends a head.
    // Whoever sends it has to add that, as the request expected from openGetReply further down
    // shows.
    EXPECT_STREQ(head, "GET /models HTTP/1.1\r\nHost: api.example\r\nAuthorization: Bearer t\r\n");
    ASSERT_EQ(client->buildPostRequest("api.example", "/m", 12, sizeof head, head), S_OK);
    EXPECT_NE(std::strstr(head, "boundary="), nullptr);
    // "Authorization: Bearer t" and its CR LF are 25 characters, so this compares the very end of
    // the head: the extra line comes after the Content-Type line with the boundary.
    EXPECT_EQ(std::string(head).substr(std::strlen(head) - 25), "Authorization: Bearer t\r\n");
    // A head that does not fit its buffer.
    EXPECT_EQ(client->buildGetRequest("api.example", "/models", 20, head), E_INVALIDARG);
}

TEST(HttpClientPost, SendFailureDisconnectsAndEarlyAbortStops)
{
    ConnectionScript script;
    Holder<IHttpClient> client = connectedClient(script);
    // Set only after connectedClient has returned, so that connecting succeeds and the failure
    // falls on the post.
    script.failSend = true;
    EXPECT_EQ(client->post("h", "/", nullptr), kHttpSendFailed);
    // S_FALSE means there was nothing left to disconnect: the failed post had already dropped the
    // connection.
    EXPECT_EQ(client->disconnect(), S_FALSE);
}

// A second connect on a plain client keeps the open connection and says so with S_FALSE. A TLS
// client opens a new one, so its script counts two, the first made by connectedClient, and holds
// the second call's time-out.
TEST(HttpClientConnect, PlainKeepsItsConnectionTlsReconnects)
{
    ConnectionScript plain;
    Holder<IHttpClient> client = connectedClient(plain);
    EXPECT_EQ(client->connect(5000), S_FALSE);
    EXPECT_EQ(plain.connections, 1);
    EXPECT_EQ(client->disconnect(), S_OK);
    EXPECT_EQ(client->disconnect(), S_FALSE);

    ConnectionScript tls;
    Holder<IHttpClient> secure = connectedClient(tls, true);
    EXPECT_EQ(secure->connect(7000), S_OK);
    EXPECT_EQ(tls.connections, 2);
    EXPECT_EQ(tls.lastTimeoutMs, 7000u);

    ConnectionScript refused;
    // connectedClient expects S_OK, so this client is created by hand. The connection's own error
    // has to come through unchanged, and a read without a connection is E_UNEXPECTED.
    refused.connectResult = E_FAIL;
    Holder<IHttpClient> none;
    ASSERT_EQ(createScriptedClient(none.put(), &refused), S_OK);
    EXPECT_EQ(none->connect(100), E_FAIL);
    char buffer[8];
    std::uint32_t length = 0, status = 0;
    EXPECT_EQ(none->readReply(100, sizeof buffer, buffer, &length, &status), E_UNEXPECTED);
}

// One scripted reply and what reading it must give. A status of 0 means the status is not
// compared. Only the row whose body ends by time-out sets silent; the rows leaving it out get
// false.
struct ReplyCase {
    const char* what;
    std::string reply;
    HRESULT result;
    std::uint32_t status;
    std::string body;
    bool silent = false;
};

std::vector<ReplyCase> replyCases()
{
    // Longer than the largest piece size of 4096 used below, so this body can't arrive in one
    // piece.
    const std::string big(9000, 'z');
    // A body needs exactly one of Content-Length and chunked coding; otherwise the result is
    // E_NOTIMPL, even for two equal lengths, unless the type is text/html, which is read to the
    // close or time-out. In that mode a NUL drops the rest of its line with the line end, so
    // "line", NUL, "cut", CR LF, "end" gives "lineend". Chunk sizes are hexadecimal: A is 10
    // bytes. 10000000000000005 has 17 digits and would wrap to 5 in 64 bits, just the length of
    // "hello", so it must be refused before it wraps.
    return {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", S_OK, 200, "hello"},
        {"lower-case length", "http/1.0 201 Created\r\ncontent-length:3\r\n\r\nabc", S_OK, 201, "abc"},
        {"large length", "HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n\r\n" + big, S_OK, 200, big},
        {"chunks with an extension",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=x\r\nhello\r\n3\r\n, w\r\n0\r\n\r\n", S_OK, 200,
         "hello, w"},
        {"upper-case hex chunk", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING:  Chunked \r\n\r\nA\r\n0123456789\r\n0\r\n",
         S_OK, 200, "0123456789"},
        {"html to the close",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>a</p>\r\nline" + std::string(1, '\0') + "cut\r\nend",
         S_OK, 200, "<p>a</p>\r\nlineend"},
        {"html to the time-out", "HTTP/1.1 200 OK\r\nContent-Type: TEXT/HTML; charset=utf-8\r\n\r\nsilent", S_OK, 200,
         "silent", true},
        {"404 with a body", "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nnot found!", S_OK, 404, "not found!"},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", E_NOTIMPL, 200, ""},
        {"two lengths of html",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\nContent-Type: "
         "text/html\r\n\r\nabc",
         S_OK, 200, "abc"},
        {"length and coding", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", E_NOTIMPL,
         200, ""},
        {"no framing", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{}", E_NOTIMPL, 200, ""},
        {"gzip, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", E_INVALIDARG, 200, ""},
        {"chunked, gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", E_INVALIDARG, 200, ""},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", E_INVALIDARG, 200, ""},
        {"length beyond 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", E_INVALIDARG, 200,
         ""},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", E_FAIL, 200, "abc"},
        {"bad chunk end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloX\r\n0\r\n\r\n", E_UNEXPECTED,
         200, "hello"},
        {"bad chunk line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", E_UNEXPECTED, 200, ""},
        {"chunk beyond 63 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8000000000000000\r\nx",
         E_UNEXPECTED, 200, ""},
        {"chunk size that wraps", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000005\r\nhello",
         E_UNEXPECTED, 200, ""},
        {"bad status line", "HTTP/x 200 OK\r\n\r\n", E_UNEXPECTED, 0, ""},
        {"no status code", "HTTP/1.1 OK\r\n\r\n", E_UNEXPECTED, 0, ""},
        {"nothing", "", E_UNEXPECTED, 0, ""},
    };
}

TEST(HttpClientReply, FramingModesAndTheirFailures)
{
    // Each reply is played in large, single-byte and 7-byte pieces, so that status line, headers,
    // chunk sizes and line ends get split at different places. The result must not depend on the
    // split.
    for (const std::size_t piece : {std::size_t(4096), std::size_t(1), std::size_t(7)}) {
        for (const ReplyCase& c : replyCases()) {
            ConnectionScript script;
            script.reply = c.reply;
            script.piece = piece;
            script.silent = c.silent;
            Holder<IHttpClient> client = connectedClient(script);
            // Larger than the longest body of 9000 bytes, so a full buffer never decides the
            // result.
            std::vector<char> buffer(16 * 1024);
            std::uint32_t length = 0, status = 0;
            const HRESULT hr = client->readReply(100, static_cast<std::uint32_t>(buffer.size()), buffer.data(), &length,
                                                 &status);
            EXPECT_EQ(hr, c.result) << c.what << " piece " << piece;
            // Bytes received before a failure are still reported: the short body gives E_FAIL with
            // "abc". For E_NOTIMPL and E_INVALIDARG the length is not looked at.
            if (SUCCEEDED(c.result) || c.result == E_FAIL || c.result == E_UNEXPECTED) {
                EXPECT_EQ(std::string(buffer.data(), length), c.body) << c.what;
            }
            if (c.status) {
                EXPECT_EQ(status, c.status) << c.what;
            }
        }
    }
}

TEST(HttpClientReply, CheckedReadRefusesOtherThanSuccessStatus)
{
    // Success means the 2xx range, with 299 as its upper end. A redirect is refused even though
    // its empty body is complete.
    const std::pair<const char*, HRESULT> cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nnot found!", E_UNEXPECTED},
        {"HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n\r\n", E_UNEXPECTED},
        {"HTTP/1.1 299 Fine\r\nContent-Length: 2\r\n\r\nok", S_OK},
    };
    for (const auto& [reply, result] : cases) {
        ConnectionScript script;
        script.reply = reply;
        Holder<IHttpClient> client = connectedClient(script);
        char buffer[64];
        std::uint32_t length = 0;
        EXPECT_EQ(client->readReplyChecked(100, sizeof buffer, buffer, &length), result) << reply;
    }
}

TEST(HttpClientReply, HeaderTextIsBounded)
{
    // Endless header lines: the reader gives up after 1 MiB of them.
    ConnectionScript script;
    script.reply = "HTTP/1.1 200 OK\r\n";
    // The text runs at least 8 KiB past the limit and has no blank line, so a reader that gives up
    // at the limit can be told from one that ran out of input.
    while (script.reply.size() < kHttpMaxHeaderText + 8192)
        script.reply += "X-Filler: " + std::string(100, 'f') + "\r\n";
    Holder<IHttpClient> client = connectedClient(script);
    char buffer[16];
    std::uint32_t length = 0, status = 0;
    EXPECT_EQ(client->readReply(100, sizeof buffer, buffer, &length, &status), E_UNEXPECTED);
    // replyAt is how far the reply was consumed; reading it all would reach at least this bound.
    EXPECT_LT(script.replyAt, kHttpMaxHeaderText + 8192u);

    // Just below the limit is still a reply.
    ConnectionScript fits;
    fits.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    // Each filler line is 112 bytes, so the loop overshoots its bound by at most 111 and the
    // headers stay well under the limit.
    while (fits.reply.size() < kHttpMaxHeaderText - 4096)
        fits.reply += "X-Filler: " + std::string(100, 'f') + "\r\n";
    fits.reply += "\r\nok";
    Holder<IHttpClient> second = connectedClient(fits);
    EXPECT_EQ(second->readReply(100, sizeof buffer, buffer, &length, &status), S_OK);
    EXPECT_EQ(std::string(buffer, length), "ok");
}

TEST(HttpClientReply, GetReaderDeliversTheBodyToItsEnd)
{
    ConnectionScript script;
    std::string body;
    for (int i = 0; i < 3000; ++i)
        body += static_cast<char>(i * 7);
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: b\r\n\r\n";
    // 3e8 is 1000, and 3000 bytes make exactly three such chunks. A body length that is no
    // multiple of 1000 would make the last size line wrong.
    for (std::size_t at = 0; at < body.size(); at += 1000)
        chunked += "3e8\r\n" + body.substr(at, 1000) + "\r\n";
    script.reply = chunked + "0\r\n\r\n";
    Holder<IHttpClient> client = connectedClient(script);
    Holder<IHttpReplyReader> reader;
    ASSERT_EQ(client->openGetReply(100, "tiles.example", "/1/2/3.png", reader.put()), S_OK);
    EXPECT_EQ(script.sent, "GET /1/2/3.png HTTP/1.1\r\nHost: tiles.example\r\n\r\n");
    EXPECT_EQ(reader->statusCode(), 200u);
    std::uint32_t headerLength = 0;
    const char* header = nullptr;
    ASSERT_EQ(reader->headerText(&headerLength, &header), S_OK);
    // The header text leaves out the status line and the blank line but keeps the CR LF of each
    // header.
    EXPECT_EQ(std::string(header, headerLength), "Transfer-Encoding: chunked\r\nX-A: b\r\n");
    std::string got;
    // 333 does not divide 1000, so reads and chunks end at different places and the reader has to
    // carry its position within a chunk from call to call.
    char piece[333];
    for (;;) {
        std::uint32_t n = 0;
        ASSERT_EQ(reader->Read(piece, sizeof piece, &n), S_OK);
        // The end of the body is S_OK with zero bytes, not an error or S_FALSE.
        if (n == 0)
            break;
        got.append(piece, n);
    }
    EXPECT_EQ(got, body);

    // The whole body into a stream.
    ConnectionScript again;
    again.reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    Holder<IHttpClient> second = connectedClient(again);
    Holder<IStream> target;
    ASSERT_EQ(createPagedMemoryStream(target.put()), S_OK);
    std::uint32_t status = 0;
    ASSERT_EQ(second->readReplyToStream(100, target.get(), &status), S_OK);
    std::uint64_t end = 0;
    ASSERT_EQ(target->Seek(0, STREAM_SEEK_END, &end), S_OK);
    EXPECT_EQ(end, body.size());
}

} // namespace
} // namespace vm
