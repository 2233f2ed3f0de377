// The avatar's address and its fetch over a scripted connection: only
// https, over TLS with the CA file, only a 200 answer, never more than the
// limit kept.
#include "applications/ui/qt/upload_avatar_fetch.h"

#include "applications/core/net/testing/scripted_connection.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

using testing::ConnectionScript;

TEST(UploadAvatarAddressTest, OnlyHttpsAddressesOfAPlainHostAreRead)
{
    struct Case {
        const char* address;
        HRESULT result;
        const char* host;
        std::uint16_t port;
        const char* hostLine;
        const char* path;
    };
    const Case cases[] = {
        {"https://example.test/a/b.png?s=32", S_OK, "example.test", 443, "example.test", "/a/b.png?s=32"},
        {"HTTPS://Example.test:8443", S_OK, "Example.test", 8443, "Example.test:8443", "/"},
        {"https://example.test?x=1#frag", S_OK, "example.test", 443, "example.test", "/?x=1"},
        {"http://example.test/a.png", E_INVALIDARG, "", 0, "", ""},
        {"file:///etc/passwd", E_INVALIDARG, "", 0, "", ""},
        {"https://", E_INVALIDARG, "", 0, "", ""},
        {"https://user:pw@example.test/", E_INVALIDARG, "", 0, "", ""},
        {"https://example.test:0/", E_INVALIDARG, "", 0, "", ""},
        {"https://example.test:65536/", E_INVALIDARG, "", 0, "", ""},
        {"https://example.test:44x/", E_INVALIDARG, "", 0, "", ""},
        {"https://exa mple.test/", E_INVALIDARG, "", 0, "", ""},
        {"https://example.test/a\r\nHost: evil", E_INVALIDARG, "", 0, "", ""},
        {"https://[::1]/", E_INVALIDARG, "", 0, "", ""},
    };
    for (const Case& c : cases) {
        AvatarAddress out;
        EXPECT_EQ(parseAvatarAddress(c.address, &out), c.result) << c.address;
        if (c.result != S_OK)
            continue;
        EXPECT_EQ(out.host, c.host) << c.address;
        EXPECT_EQ(out.port, c.port) << c.address;
        EXPECT_EQ(out.hostLine, c.hostLine) << c.address;
        EXPECT_EQ(out.path, c.path) << c.address;
    }
    EXPECT_EQ(parseAvatarAddress("https://a/", nullptr), E_POINTER);
}

struct Recorded {
    ConnectionScript script;
    bool tls = false;
    std::string caFile;
};

HRESULT recordingConnector(void* context, NetConnection** out, const NetEndpoint& endpoint, std::uint32_t timeoutMs)
{
    auto* recorded = static_cast<Recorded*>(context);
    recorded->tls = endpoint.tls;
    recorded->caFile = endpoint.caFile ? endpoint.caFile : "";
    return testing::scriptedConnector(&recorded->script, out, endpoint, timeoutMs);
}

std::string lengthReply(const std::string& body, int status = 200)
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

std::string chunkedReply(std::size_t total)
{
    std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunk(4096, 'p');
    for (std::size_t sent = 0; sent < total; sent += chunk.size())
        reply += "1000\r\n" + chunk + "\r\n";
    return reply + "0\r\n\r\n";
}

TEST(UploadAvatarFetchTest, TheFetchKeepsToTlsTheAnswerAndTheLimit)
{
    struct Case {
        const char* name;
        std::string reply;
        HRESULT result;
        std::size_t kept;
    };
    const HRESULT tooLarge = HRESULT_FROM_WIN32(223);
    const Case cases[] = {
        {"a picture", lengthReply(std::string(1000, 'p')), S_OK, 1000},
        {"exactly the limit", lengthReply(std::string(kUploadAvatarMaxBytes, 'p')), S_OK, kUploadAvatarMaxBytes},
        {"not found", lengthReply("nothing", 404), E_FAIL, 0},
        {"announced over the limit", lengthReply(std::string(kUploadAvatarMaxBytes + 1, 'p')), tooLarge, 0},
        {"chunks past the limit", chunkedReply(kUploadAvatarMaxBytes + 4096), tooLarge, 0},
    };
    for (const Case& c : cases) {
        Recorded recorded;
        recorded.script.reply = c.reply;
        AvatarFetchOptions options;
        options.caFile = "/tmp/ca.pem";
        options.connector = recordingConnector;
        options.connectorContext = &recorded;
        std::vector<std::uint8_t> bytes(3, 1);
        EXPECT_EQ(fetchAvatarBytes("https://avatars.example.test/u/1.png", options, &bytes), c.result) << c.name;
        EXPECT_EQ(bytes.size(), c.kept) << c.name;
        EXPECT_TRUE(recorded.tls) << c.name;
        EXPECT_EQ(recorded.caFile, "/tmp/ca.pem") << c.name;
        EXPECT_EQ(recorded.script.sent.rfind("GET /u/1.png HTTP/1.1\r\n", 0), 0u) << c.name;
        EXPECT_NE(recorded.script.sent.find("Host: avatars.example.test\r\n"), std::string::npos) << c.name;
    }

    // Anything but https is never fetched.
    Recorded recorded;
    recorded.script.reply = lengthReply("p");
    AvatarFetchOptions options;
    options.connector = recordingConnector;
    options.connectorContext = &recorded;
    std::vector<std::uint8_t> bytes;
    for (const char* address : {"http://avatars.example.test/1.png", "file:///home/u/.ssh/id_rsa", ""})
        EXPECT_EQ(fetchAvatarBytes(address, options, &bytes), E_INVALIDARG) << address;
    EXPECT_EQ(recorded.script.connections, 0);
    EXPECT_EQ(fetchAvatarBytes("https://a/", options, nullptr), E_POINTER);
}

} // namespace
} // namespace vm
