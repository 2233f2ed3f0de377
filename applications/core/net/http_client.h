// The program's one HTTP/1.1 client, for every online exchange: the update
// service and installer download, crash reports, the sensor-database query,
// the model upload and the map tiles.
//
// A client is made for one host and port, connected, used for one request
// and its reply, disconnected and released. Three forms share the
// interface: the plain client (TCP), the TLS client, and the hosting-service
// client (TLS to the service's API host on port 443, adding one header line
// to every request head). The bytes travel over platform/net_transport.h.
//
// Requests:
// - POST bodies are multipart/form-data built from the parts added in order
//   (text fields, file parts). Parts are separated by "\r\n--B\r\n", the body
//   ends with one "\r\n--B--\r\n"; B is the client's own boundary, 27 "-" and
//   20 random digits. Content-Length is the sum of the bytes sent.
// - Host, path, field and file names and the extra header line are checked
//   before they enter a request: a control character (a CR or LF would
//   inject lines) or a double quote (it would end a quoted name) gives
//   E_INVALIDARG and nothing is sent.
//
// Replies: the status line "HTTP/%u.%u %u" (any case), header lines up to
// the blank line (1 MiB at most: E_UNEXPECTED beyond), then the body framed
// by the upper-cased header text searched as a whole:
// - one "CONTENT-LENGTH:" and no "TRANSFER-ENCODING:": that many bytes (a
//   body that ends early: E_FAIL);
// - no length and one "TRANSFER-ENCODING:", which must be "CHUNKED" (else
//   E_INVALIDARG): hexadecimal chunk lines (anything after the digits
//   ignored, a size beyond 63 bits E_UNEXPECTED), each chunk's data followed
//   by exactly CR LF (else E_UNEXPECTED), ended by the zero-size chunk;
// - else one "CONTENT-TYPE:" starting "TEXT/HTML": lines until the peer
//   closes or the time-out passes, each delivered up to its first zero
//   byte;
// - anything else E_NOTIMPL.
// A peer close or a time-out ends other reads early with S_FALSE.
//
// One thread at a time uses a client and its readers.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/progress_report.h"
#include "platform/net_transport.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// A send failure while a request goes out; the client disconnects itself.
inline constexpr HRESULT kHttpSendFailed = makeHresult(0x87000003u);

// Header text a reply may carry before its body.
inline constexpr std::uint32_t kHttpMaxHeaderText = 1u << 20;

struct IHttpReplyReader : IStream {
    static constexpr IID IID_ = makeGuid("8B758147-16EC-437E-A328-99F76F5BA5A3");

    // Read delivers the body without its framing; the other IStream
    // operations answer E_NOTIMPL, Stat only the no-name form.
    // The announced length in length mode, else 0.
    virtual std::uint64_t contentLength() = 0;
    // The header lines as received (NUL-terminated, without the status line).
    virtual HRESULT headerText(std::uint32_t* length, const char** text) = 0;
    virtual std::uint32_t statusCode() = 0;
};

struct IHttpClient : IUnknown {
    static constexpr IID IID_ = makeGuid("0B8CB98D-7D6B-49B0-ADC7-2268D4C4CE16");

    // Opens the connection within `timeoutMs` (connect and TLS handshake
    // together). The plain client answers S_FALSE when connected already;
    // the TLS clients close and connect again.
    virtual HRESULT connect(std::uint32_t timeoutMs) = 0;
    // S_FALSE when not connected.
    virtual HRESULT disconnect() = 0;
    // Opens the file at `path` for reading and adds it as a file part.
    virtual HRESULT addFilePartFromPath(const char16_t* fieldName, const char16_t* fileName, const char16_t* path) = 0;
    // A file part with the stream's bytes (none: empty content).
    virtual HRESULT addFilePart(const char* fieldName, const char* fileName, IStream* content) = 0;
    // A text field whose value is sent as UTF-8.
    virtual HRESULT addTextFieldWide(const char* fieldName, const char16_t* value) = 0;
    virtual HRESULT addTextField(const char* fieldName, const char* value) = 0;
    // Sends a POST of every part added so far; `hostLine` names the host of
    // the Host line. Progress after each piece of content and each part;
    // the sink's E_ABORT stops the upload.
    virtual HRESULT post(const char* hostLine, const char* path, IProgressReportCallback* sink) = 0;
    // readReply, then E_UNEXPECTED unless the status is 200 to 299.
    virtual HRESULT readReplyChecked(std::uint32_t timeoutMs, std::uint32_t size, void* buffer,
                                     std::uint32_t* length) = 0;
    // The whole body into the stream, in blocks of 8192 bytes.
    virtual HRESULT readReplyToStream(std::uint32_t timeoutMs, IStream* target, std::uint32_t* status) = 0;
    // Status, headers and one body read of at most `size` bytes.
    virtual HRESULT readReply(std::uint32_t timeoutMs, std::uint32_t size, void* buffer, std::uint32_t* length,
                              std::uint32_t* status) = 0;
    // Sends a GET and hands out a reader at the start of the body; the
    // reader keeps the client (and its connection) alive.
    virtual HRESULT openGetReply(std::uint32_t timeoutMs, const char* hostLine, const char* path,
                                 IHttpReplyReader** out) = 0;
    // The request heads, without the blank line that ends them.
    virtual HRESULT buildPostRequest(const char* hostLine, const char* path, std::uint64_t contentLength,
                                     std::uint32_t size, char* buffer) = 0;
    virtual HRESULT buildGetRequest(const char* hostLine, const char* path, std::uint32_t size, char* buffer) = 0;
    // The client's multipart boundary.
    virtual const char* boundary() = 0;
    // The length the last reply read through readReply, readReplyChecked or
    // readReplyToStream announced in length mode, else 0.
    virtual std::uint64_t replyContentLength() = 0;
};

// Opens connections for a client; the default is openNetConnection. Tests
// and fuzz targets hand in connections over prepared bytes.
using NetConnector = HRESULT (*)(void* context, NetConnection** out, const NetEndpoint& endpoint,
                                 std::uint32_t timeoutMs);

struct HttpClientOptions {
    bool tls = false;
    const char* caFile = nullptr; // PEM certificates trusted besides the system's (TLS)
    const char* extraLine = nullptr; // the hosting-service client's header line
    NetConnector connector = nullptr;
    void* connectorContext = nullptr;
};

// Host names: at most 2082 characters, letters, digits, ".", "-" and "_".
HRESULT createHttpClient(IHttpClient** out, const char* host, std::uint16_t port);
HRESULT createTlsHttpClient(IHttpClient** out, const char* host, std::uint16_t port, const char* caFile);
HRESULT createHttpClientWith(IHttpClient** out, const char* host, std::uint16_t port, const HttpClientOptions& options);

} // namespace vm
