// A connection over prepared reply bytes for tests and fuzz targets: hands
// the reply out in pieces of at most `piece` bytes, keeps what the client
// sends, and at the end of the reply reports the peer's close or, when
// `silent`, the time-out.
#pragma once

#include "applications/core/net/http_client.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace vm::testing {

struct ConnectionScript {
    std::string reply;
    std::size_t piece = 4096;
    bool silent = false;
    bool failSend = false;
    HRESULT connectResult = S_OK;
    std::string sent; // every byte the client sent, over all connections
    int connections = 0; // connections opened
    std::uint32_t lastTimeoutMs = 0;
    std::size_t replyAt = 0;
};

class ScriptedConnection final : public NetConnection {
public:
    explicit ScriptedConnection(ConnectionScript* script) : script_(script) {}

    HRESULT send(const void* data, std::size_t size, std::uint32_t) override
    {
        if (script_->failSend)
            return E_FAIL;
        script_->sent.append(static_cast<const char*>(data), size);
        return S_OK;
    }

    HRESULT receive(void* buffer, std::size_t size, std::uint32_t, std::size_t* received) override
    {
        *received = 0;
        const std::size_t left = script_->reply.size() - script_->replyAt;
        if (left == 0)
            return script_->silent ? S_FALSE : E_UNEXPECTED;
        std::size_t n = left < size ? left : size;
        if (n > script_->piece)
            n = script_->piece;
        std::memcpy(buffer, script_->reply.data() + script_->replyAt, n);
        script_->replyAt += n;
        *received = n;
        return S_OK;
    }

private:
    ConnectionScript* script_;
};

inline HRESULT scriptedConnector(void* context, NetConnection** out, const NetEndpoint&, std::uint32_t timeoutMs)
{
    auto* script = static_cast<ConnectionScript*>(context);
    script->lastTimeoutMs = timeoutMs;
    if (FAILED(script->connectResult))
        return script->connectResult;
    ++script->connections;
    *out = new ScriptedConnection(script);
    return S_OK;
}

// A client whose connections come from the script.
inline HRESULT createScriptedClient(IHttpClient** out, ConnectionScript* script, bool tls = false,
                                    const char* extraLine = nullptr)
{
    HttpClientOptions options;
    options.tls = tls;
    options.extraLine = extraLine;
    options.connector = scriptedConnector;
    options.connectorContext = script;
    return createHttpClientWith(out, "example.test", 80, options);
}

} // namespace vm::testing
