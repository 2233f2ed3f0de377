// The HTTP client's reply reader over arbitrary bytes, handed out in pieces
// whose size the first byte picks: status line, headers and every framing
// mode read to their end through readReply and the GET reader. Nothing
// crashes, hangs or grows without a limit.
#include "applications/core/net/http_client.h"
#include "applications/core/net/testing/scripted_connection.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    vm::testing::ConnectionScript script;
    script.piece = 1 + data[0] % 64;
    script.silent = (data[0] & 0x80) != 0;
    script.reply.assign(reinterpret_cast<const char*>(data + 1), size - 1);

    {
        vm::Holder<vm::IHttpClient> client;
        if (vm::testing::createScriptedClient(client.put(), &script) != S_OK || client->connect(1) != S_OK)
            std::abort();
        std::vector<char> buffer(64 * 1024);
        std::uint32_t length = 0, status = 0;
        const HRESULT hr = client->readReply(1, static_cast<std::uint32_t>(buffer.size()), buffer.data(), &length,
                                             &status);
        if (length > buffer.size() || (hr == S_OK && status > 999999999u))
            std::abort();
    }

    script.replyAt = 0;
    vm::Holder<vm::IHttpClient> client;
    if (vm::testing::createScriptedClient(client.put(), &script) != S_OK || client->connect(1) != S_OK)
        std::abort();
    vm::Holder<vm::IHttpReplyReader> reader;
    if (client->openGetReply(1, "h", "/", reader.put()) != S_OK)
        return 0;
    std::uint32_t headerLength = 0;
    const char* header = nullptr;
    if (reader->headerText(&headerLength, &header) != S_OK || headerLength > vm::kHttpMaxHeaderText)
        std::abort();
    char piece[777];
    std::uint64_t total = 0;
    for (;;) {
        std::uint32_t n = 0;
        const HRESULT hr = reader->Read(piece, sizeof piece, &n);
        if (n > sizeof piece)
            std::abort();
        total += n;
        if (hr != S_OK || n == 0)
            break;
    }
    // Every delivered byte came from the input.
    if (total > size)
        std::abort();
    return 0;
}
