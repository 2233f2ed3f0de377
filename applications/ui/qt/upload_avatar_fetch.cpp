/*
 * Fetches an avatar picture over HTTPS and hands its bytes to a callback. The address is first
 * split into host, port, Host line and path; the fetch then opens one GET and reads the reply in
 * pieces under a size limit. The queued fetcher runs this blocking work on a background queue and
 * posts the result back through the main one.
 */
#include "applications/ui/qt/upload_avatar_fetch.h"

#include "applications/app/context/context_tasks.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/properties/property_set.h"
#include "platform/wide_text.h"

#include <QByteArray>

#include <memory>
#include <utility>

namespace vm {

namespace {

constexpr std::uint32_t kErrorFileTooLarge = 223;
constexpr std::size_t kMaxHostLength = 2082;
constexpr std::uint32_t kReadPiece = 8192;

bool hostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// Lowers only the text's letters, so the prefix must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

HRESULT parseAvatarAddress(std::string_view address, AvatarAddress* out)
{
    if (!out)
        return E_POINTER;
    *out = AvatarAddress();
    // Blanks and control characters are refused, so no line break can get into the request. The
    // cast keeps bytes from 0x80 up from counting as negative and being refused here; in a host
    // they fail the later check.
    for (const char c : address)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return E_INVALIDARG;
    constexpr std::string_view kScheme = "https://";
    if (!startsWithNoCase(address, kScheme))
        return E_INVALIDARG;
    std::string_view rest = address.substr(kScheme.size());
    // The fragment is cut before the authority is sought, so a '#' directly after the host ends it
    // too.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    const std::size_t end = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, end);
    std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (authority.find('@') != std::string_view::npos)
        return E_INVALIDARG;
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty() || host.size() > kMaxHostLength)
        return E_INVALIDARG;
    for (const char c : host)
        if (!hostCharacter(c))
            return E_INVALIDARG;
    std::uint32_t port = 443;
    if (colon != std::string_view::npos) {
        const std::string_view digits = authority.substr(colon + 1);
        // Five digits at most keep the sum at 99999 or below, far from overflow; the range check
        // then refuses values such as 0 or 65536.
        if (digits.empty() || digits.size() > 5)
            return E_INVALIDARG;
        port = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return E_INVALIDARG;
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (port == 0 || port > 65535)
            return E_INVALIDARG;
    }
    return answerOutOfMemory([&] {
        out->host.assign(host);
        out->port = static_cast<std::uint16_t>(port);
        // The authority is kept as written when it has a port, even if that is 443.
        out->hostLine.assign(colon == std::string_view::npos ? host : authority);
        out->path = path.empty() ? std::string("/") : std::string(path);
        // The line above leaves the path non-empty, so front() is valid; a bare query gets its
        // slash here.
        if (out->path.front() == '?')
            out->path.insert(out->path.begin(), '/');
        return S_OK;
    });
}

HRESULT fetchAvatarBytes(std::string_view address, const AvatarFetchOptions& options, std::vector<std::uint8_t>* out)
{
    if (!out)
        return E_POINTER;
    out->clear();
    AvatarAddress where;
    VM_RETURN_IF_FAILED(parseAvatarAddress(address, &where));
    HttpClientOptions client;
    client.tls = true;
    // The pointer reaches into `options`, which the caller keeps alive for the whole call.
    client.caFile = options.caFile.empty() ? nullptr : options.caFile.c_str();
    client.connector = options.connector;
    client.connectorContext = options.connectorContext;
    Holder<IHttpClient> http;
    VM_RETURN_IF_FAILED(createHttpClientWith(http.put(), where.host.c_str(), where.port, client));
    VM_RETURN_IF_FAILED(http->connect(kUploadAvatarTimeoutMs));
    Holder<IHttpReplyReader> reply;
    const HRESULT opened = http->openGetReply(kUploadAvatarTimeoutMs, where.hostLine.c_str(), where.path.c_str(),
                                              reply.put());
    if (FAILED(opened) || !reply) {
        (void)http->disconnect();
        // An open that succeeds without giving a reader still counts as a failure.
        return FAILED(opened) ? opened : E_FAIL;
    }
    HRESULT hr = S_OK;
    // Any status but 200 fails, so a redirect is not followed.
    if (reply->statusCode() != 200)
        hr = E_FAIL;
    else if (reply->contentLength() > kUploadAvatarMaxBytes)
        hr = HRESULT_FROM_WIN32(kErrorFileTooLarge);
    if (SUCCEEDED(hr)) {
        hr = answerOutOfMemory([&]() -> HRESULT {
            std::uint8_t piece[kReadPiece];
            for (;;) {
                std::uint32_t read = 0;
                const HRESULT step = reply->Read(piece, kReadPiece, &read);
                if (FAILED(step))
                    return step;
                // Checked before the piece is added, so the buffer stays within the limit even if
                // the reply runs longer than its stated length.
                if (out->size() + read > kUploadAvatarMaxBytes)
                    return HRESULT_FROM_WIN32(kErrorFileTooLarge);
                out->insert(out->end(), piece, piece + read);
                // The last piece may come together with S_FALSE, so the end is tested only after
                // the bytes are stored.
                if (step == S_FALSE || read == 0)
                    return S_OK;
            }
        });
    }
    // The reader is let go before its connection is closed.
    reply.reset();
    (void)http->disconnect();
    // Callers get the whole picture or nothing, not the pieces read before a failure.
    if (FAILED(hr))
        out->clear();
    return hr;
}

void QueuedAvatarFetcher::fetch(const std::string& address, Done done)
{
    // Without queues nothing is fetched and `done` is not called.
    if (!services_.queues)
        return;
    AvatarFetchOptions options;
    // The setting is read here on the calling thread; the background call works on its own copy.
    if (IPropertySet* user = services_.settings ? services_.settings->userSettings() : nullptr)
        if (const char16_t* ca = user->GetString(u"appNetworkCaFile", nullptr))
            options.caFile = utf16ToUtf8(ca);
    Holder<IAppQueues> queues = services_.queues;
    // Both posted calls share this one callback. They capture no pointer to the fetcher, so it may
    // be gone before the answer comes.
    auto answer = std::make_shared<Done>(std::move(done));
    (void)postBackgroundCall(queues.get(), [queues, answer, address, options]() -> HRESULT {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>();
        const HRESULT result = fetchAvatarBytes(address, options, bytes.get());
        // The failure code travels with the bytes, so the callback is told of failures as well,
        // with an empty array.
        return postMainCall(queues.get(), [answer, bytes, result]() -> HRESULT {
            (*answer)(result,
                      QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
            return S_OK;
        });
    });
}

} // namespace vm
