// libcurl in connect-only mode: curl resolves, connects and runs the TLS
// handshake (OpenSSL), after which the bytes move through curl_easy_send and
// curl_easy_recv on the non-blocking socket, waited on with poll.
#include "platform/net_transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <string>

namespace vm {

namespace {

// What the OpenSSL callbacks need and note for one connection. The flags are set while
// curl_easy_perform runs the handshake and read after it returns.
struct TlsSetup {
    const char* caFile = nullptr;
    bool clientCertificateAsked = false;
    bool chainRefused = false;
    bool caFileFailed = false;
};

int tlsSetupIndex()
{
    // The slot is reserved once per process, so the callbacks and prepareTlsContext use the same
    // index in each SSL_CTX.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

TlsSetup* setupOf(SSL* ssl)
{
    return ssl ? static_cast<TlsSetup*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), tlsSetupIndex())) : nullptr;
}

// The server asked for a client certificate: none is offered, and the
// connection is refused once the handshake is over.
int refuseClientCertificate(SSL* ssl, X509**, EVP_PKEY**)
{
    if (TlsSetup* setup = setupOf(ssl))
        setup->clientCertificateAsked = true;
    // 0 lets the handshake go on without a certificate, so curl may still report success; open
    // therefore checks the flag afterwards.
    return 0;
}

// Notes a chain that did not verify, which tells an untrusted certificate
// from one of another host once curl refuses the peer; the verdict stays
// OpenSSL's.
int noteChainVerdict(int preverified, X509_STORE_CTX* store)
{
    // OpenSSL keeps the SSL being verified in the store context under this index; it is the way
    // from here to the connection's TlsSetup.
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (!preverified)
        if (TlsSetup* setup = setupOf(ssl))
            setup->chainRefused = true;
    return preverified;
}

// Called by curl after it loaded the system's trust store: adds the PEM
// file's certificates and installs the client-certificate refusal.
CURLcode prepareTlsContext(CURL*, void* sslContext, void* data)
{
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    auto* setup = static_cast<TlsSetup*>(data);
    // Must be in place before the handshake starts, because both callbacks find their TlsSetup
    // through it.
    SSL_CTX_set_ex_data(ctx, tlsSetupIndex(), setup);
    SSL_CTX_set_client_cert_cb(ctx, refuseClientCertificate);
    // The call sets mode and callback together, so the mode curl chose is read back and passed on
    // unchanged.
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), noteChainVerdict);
    if (setup->caFile && *setup->caFile) {
        // The certificates join the store curl already filled, so they add to the system's. An
        // unreadable file ends the connect, which connectFailure reports as E_FAIL.
        if (X509_STORE_load_file(SSL_CTX_get_cert_store(ctx), setup->caFile) != 1) {
            setup->caFileFailed = true;
            return CURLE_SSL_CACERT_BADFILE;
        }
    }
    return CURLE_OK;
}

// The host is pasted into a URL, so characters that would change the URL's structure, such as "/",
// "@", ":" or "?", are refused. Up to 2082 characters pass; the next one fails the length test.
bool hostIsPlain(const char* host)
{
    if (!host || !*host)
        return false;
    std::size_t n = 0;
    for (const char* p = host; *p; ++p, ++n) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok || n >= 2082)
            return false;
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left for poll: 0 once the deadline has passed, and never negative, which poll would
// take as an endless wait.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
}

// poll on the socket; true when it became ready within `ms`.
bool waitSocket(curl_socket_t socket, short events, int ms)
{
    pollfd entry{};
    entry.fd = socket;
    entry.events = events;
    for (;;) {
        const int ready = ::poll(&entry, 1, ms);
        // poll also reports errors and hang-ups as ready; the send or receive that follows then
        // brings out the actual failure.
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR)
            return false;
    }
}

// Owns one curl handle and, through it, the socket. open must succeed before send or receive is
// called, which openNetConnection ensures by handing out only opened objects.
class CurlConnection final : public NetConnection {
public:
    ~CurlConnection() override
    {
        if (handle_)
            curl_easy_cleanup(handle_);
    }

    HRESULT open(const NetEndpoint& endpoint, std::uint32_t timeoutMs)
    {
        if (!hostIsPlain(endpoint.host) || endpoint.port == 0)
            return E_INVALIDARG;
        // Global initialisation runs once even when several threads open connections; its result
        // is kept, so a failure is reported to later callers too.
        static std::once_flag once;
        static CURLcode initResult = CURLE_OK;
        std::call_once(once, [] { initResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
        if (initResult != CURLE_OK)
            return E_FAIL;
        // Stored in the member at once, so the destructor frees it on whichever path open fails.
        handle_ = curl_easy_init();
        if (!handle_)
            return E_OUTOFMEMORY;
        std::string url;
        try {
            url = std::string(endpoint.tls ? "https://" : "http://") + endpoint.host + ":" +
                  std::to_string(endpoint.port) + "/";
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // curl reads 0 as its default or as no limit, so a time-out of 0 becomes 1 ms. The upper
        // bound keeps the value positive where long has 32 bits.
        const long timeout = timeoutMs == 0 ? 1L : static_cast<long>(timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFFu : timeoutMs);
        // Only the pointer is kept; it is used while curl_easy_perform runs, so the caller's
        // string must last until open returns.
        tls_.caFile = endpoint.caFile;
        // CONNECT_ONLY makes the perform call stop once connected, with no HTTP request sent.
        // NOPROXY "*" keeps proxies set in the environment from being used, so the peer is the
        // named host itself.
        bool ok = curl_easy_setopt(handle_, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                  curl_easy_setopt(handle_, CURLOPT_CONNECT_ONLY, 1L) == CURLE_OK &&
                  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  curl_easy_setopt(handle_, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4)) == CURLE_OK &&
                  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, timeout) == CURLE_OK &&
                  curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, timeout) == CURLE_OK &&
                  curl_easy_setopt(handle_, CURLOPT_PROXY, "") == CURLE_OK &&
                  curl_easy_setopt(handle_, CURLOPT_NOPROXY, "*") == CURLE_OK;
        if (ok && endpoint.tls) {
            // VERIFYHOST 2 demands that the certificate names the host. The session cache is off
            // because a resumed session skips the certificate exchange that the callbacks watch.
            ok = curl_easy_setopt(handle_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) ==
                     CURLE_OK &&
                 curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                 curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                 curl_easy_setopt(handle_, CURLOPT_SSL_CTX_FUNCTION, prepareTlsContext) == CURLE_OK &&
                 curl_easy_setopt(handle_, CURLOPT_SSL_CTX_DATA, &tls_) == CURLE_OK &&
                 curl_easy_setopt(handle_, CURLOPT_SSL_SESSIONID_CACHE, 0L) == CURLE_OK;
        }
        if (!ok)
            return E_FAIL;
        const CURLcode code = curl_easy_perform(handle_);
        if (code != CURLE_OK)
            return connectFailure(code);
        // A server may ask for a certificate without insisting on one; the connect then succeeds
        // and this flag is the only sign of the request.
        if (tls_.clientCertificateAsked)
            return E_FAIL;
        curl_socket_t socket = CURL_SOCKET_BAD;
        // The socket is borrowed for poll alone. curl still owns it and closes it in
        // curl_easy_cleanup.
        if (curl_easy_getinfo(handle_, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD)
            return E_FAIL;
        socket_ = socket;
        return S_OK;
    }

    HRESULT send(const void* data, std::size_t size, std::uint32_t timeoutMs) override
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        // One deadline covers the whole buffer: with 5000 ms and 3000 spent on the first piece,
        // 2000 are left for the rest.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (size > 0) {
            std::size_t sent = 0;
            const CURLcode code = curl_easy_send(handle_, bytes, size, &sent);
            if (code == CURLE_AGAIN) {
                if (!waitSocket(socket_, POLLOUT, remainingMs(deadline)))
                    return E_FAIL;
                continue;
            }
            if (code != CURLE_OK)
                return E_FAIL;
            // curl may take less than offered: if 400 of 1000 bytes go out, the next round offers
            // the remaining 600.
            bytes += sent;
            size -= sent;
        }
        return S_OK;
    }

    HRESULT receive(void* buffer, std::size_t size, std::uint32_t timeoutMs, std::size_t* received) override
    {
        *received = 0;
        // Answered before curl is asked, since a count of 0 from curl means below that the peer
        // closed.
        if (size == 0)
            return S_OK;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::size_t got = 0;
            // Reading comes before waiting because TLS may hold decrypted bytes already, which
            // poll on the socket can't see. A time-out of 0 thus still gets one attempt.
            const CURLcode code = curl_easy_recv(handle_, buffer, size, &got);
            if (code == CURLE_OK) {
                *received = got;
                return got > 0 ? S_OK : E_UNEXPECTED;
            }
            if (code != CURLE_AGAIN)
                return E_FAIL;
            // TLS may have consumed bytes without handing out data (a
            // post-handshake message): wait again for what is left.
            const int left = remainingMs(deadline);
            if (left == 0 || !waitSocket(socket_, POLLIN, left))
                return S_FALSE;
        }
    }

private:
    // Relies on the flags from the handshake, so it is meaningful only after curl_easy_perform. A
    // verified chain with the wrong name leaves chainRefused false and gives CERT_E_CN_NO_MATCH.
    HRESULT connectFailure(CURLcode code)
    {
        switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        case CURLE_OUT_OF_MEMORY:
            return E_OUTOFMEMORY;
        case CURLE_PEER_FAILED_VERIFICATION:
            // curl checks the name itself once the chain verified.
            return tls_.chainRefused ? CERT_E_UNTRUSTEDROOT : CERT_E_CN_NO_MATCH;
        default:
            return E_FAIL;
        }
    }

    CURL* handle_ = nullptr;
    curl_socket_t socket_ = CURL_SOCKET_BAD;
    // curl and OpenSSL hold its address after open, so the object must stay where it was
    // allocated.
    TlsSetup tls_;
};

} // namespace

HRESULT openNetConnection(NetConnection** out, const NetEndpoint& endpoint, std::uint32_t timeoutMs)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* connection = new (std::nothrow) CurlConnection();
    if (!connection)
        return E_OUTOFMEMORY;
    const HRESULT hr = connection->open(endpoint, timeoutMs);
    if (FAILED(hr)) {
        // The destructor also releases the curl handle, and *out stays null.
        delete connection;
        return hr;
    }
    *out = connection;
    return S_OK;
}

} // namespace vm
