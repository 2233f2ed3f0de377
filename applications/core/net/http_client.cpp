/*
 * Speaks HTTP/1.1 over one connection: it collects the parts of a multipart form, posts them or
 * sends a GET, and reads the reply. The client owns the connection and the parts; a reply reader,
 * made by openReader once a request was sent, references the client and pulls bytes from its
 * connection. The reader takes in the status line and headers first, then parseFraming picks one
 * of three body modes, which Read follows. Parts can be added before connect, but sending and
 * reading fail without a connection.
 */
#include "applications/core/net/http_client.h"

#include "applications/core/base/memory.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/own_stream.h"
#include "platform/random_guid.h"
#include "platform/wide_text.h"

#include <cstring>
#include <new>
#include <string>

namespace vm {

namespace {

constexpr std::uint32_t kHeadCapacity = 1025; // heads of parts and of a POST: 1024 characters
constexpr std::uint32_t kGetHeadCapacity = 5000;
constexpr std::uint32_t kHostCapacity = 2083;
constexpr std::uint32_t kPathCapacity = 4097;
// Size of one content read in sendContent and also the unit in which post counts progress steps,
// so both have to use this one value.
constexpr std::uint32_t kContentPiece = 1024000;
constexpr std::uint32_t kStreamBlock = 8192;
constexpr std::uint32_t kReceiveBuffer = 4096;
constexpr std::uint32_t kLineCapacity = 4096;
constexpr std::uint32_t kBoundaryDigits = 20;
constexpr const char kBoundaryDashes[] = "---------------------------";

// Field and file names: quoted in a part head, so neither a control
// character nor a double quote.
bool nameIsSafe(const char* text)
{
    // Null fails but an empty name passes. Bytes from 0x80 up pass too, so UTF-8 names are
    // accepted; where char is signed, that needs the unsigned cast, as such bytes would otherwise
    // compare below 0x20.
    if (!text)
        return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 0x20 || *p == 0x7F || *p == '"')
            return false;
    return true;
}

// Host lines and paths: one token of the request line or a header value.
bool tokenIsSafe(const char* text)
{
    // Unlike nameIsSafe this refuses blanks and an empty text: a space in the path would split the
    // request line into four words instead of three.
    if (!text || !*text)
        return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p <= 0x20 || *p == 0x7F || *p == '"')
            return false;
    return true;
}

// A whole header line: any printable text and tabs.
bool lineIsSafe(const char* text)
{
    // The text must not be null; init tests that first. CR and LF lie below 0x20 and fail, so the
    // extra line stays a single header line.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if ((*p < 0x20 && *p != '\t') || *p == 0x7F)
            return false;
    return true;
}

// A colon fails, so the port has to be passed separately. The length test counts the current
// character: at n = 2081 the sum 2082 still passes, which allows 2082 characters plus the
// terminator in host_.
bool hostIsPlain(const char* host)
{
    if (!host || !*host)
        return false;
    std::size_t n = 0;
    for (const char* p = host; *p; ++p, ++n) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok || n + 1 >= kHostCapacity)
            return false;
    }
    return true;
}

// Bounded text assembly in a caller's buffer; anything that does not fit
// (with its terminator) fails the whole text.
class BoundedText {
public:
    BoundedText(char* buffer, std::uint32_t capacity) : buffer_(buffer), capacity_(capacity)
    {
        if (capacity_)
            buffer_[0] = 0;
    }
    BoundedText& add(const char* text) { return add(text, std::strlen(text)); }
    BoundedText& add(const char* text, std::size_t n)
    {
        // With a non-zero capacity length_ stays below capacity_, so the subtraction cannot wrap
        // and a byte is left for the terminator. With capacity 10 and 7 characters written, 2 more
        // fit and 3 do not. Once a piece has failed, fits_ blocks the later ones, so the text has
        // no gap in its middle.
        if (!fits_ || n >= capacity_ - length_) {
            fits_ = false;
            return *this;
        }
        std::memcpy(buffer_ + length_, text, n);
        length_ += static_cast<std::uint32_t>(n);
        buffer_[length_] = 0;
        return *this;
    }
    BoundedText& addNumber(std::uint64_t value)
    {
        // The largest 64-bit value has 20 digits, so 24 places are enough.
        char digits[24];
        int n = 0;
        // Digits come out lowest first, 305 as 5, 0, 3, and are turned round below. The test at
        // the end of the loop lets 0 produce one digit.
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        char text[24];
        for (int i = 0; i < n; ++i)
            text[i] = digits[n - 1 - i];
        return add(text, static_cast<std::size_t>(n));
    }
    HRESULT result() const { return capacity_ && fits_ ? S_OK : E_INVALIDARG; }
    std::uint32_t length() const { return length_; }

private:
    char* buffer_;
    std::uint32_t capacity_;
    std::uint32_t length_ = 0;
    bool fits_ = true;
};

bool copyBounded(char* target, std::size_t capacity, const char* text)
{
    const std::size_t n = std::strlen(text);
    if (n >= capacity)
        return false;
    std::memcpy(target, text, n + 1);
    return true;
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Occurrences of an upper-case needle in the text, ASCII letters folded;
// `first` receives the position after the first one.
std::uint32_t countFolded(const char* text, std::size_t length, const char* needle, std::size_t* first)
{
    const std::size_t n = std::strlen(needle);
    std::uint32_t count = 0;
    for (std::size_t i = 0; i + n <= length; ++i) {
        std::size_t k = 0;
        while (k < n && upperAscii(text[i + k]) == needle[k])
            ++k;
        if (k == n) {
            // Later matches raise just the count. Callers use `first` when the count is 1, so it
            // then belongs to the sole match.
            if (count++ == 0)
                *first = i + n;
        }
    }
    return count;
}

std::size_t skipBlanks(const char* text, std::size_t at, std::size_t length)
{
    while (at < length && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    return at;
}

bool startsFolded(const char* text, std::size_t at, std::size_t length, const char* word)
{
    const std::size_t n = std::strlen(word);
    // `at` must not exceed `length`, or the unsigned subtraction would wrap and the loop would
    // read past the text. skipBlanks keeps to that limit.
    if (length - at < n)
        return false;
    for (std::size_t k = 0; k < n; ++k)
        if (upperAscii(text[at + k]) != word[k])
            return false;
    return true;
}

// Writes the dashes, 20 random digits and a terminator; the target must have room for all of them,
// as boundary_ has.
HRESULT drawBoundary(char* boundary)
{
    std::uint32_t length = 0;
    std::memcpy(boundary, kBoundaryDashes, sizeof kBoundaryDashes - 1);
    length = sizeof kBoundaryDashes - 1;
    std::uint32_t digits = 0;
    // A GUID has 16 bytes of which 13 are used, so 20 digits take at least two GUIDs.
    while (digits < kBoundaryDigits) {
        GUID guid{};
        VM_RETURN_IF_FAILED(createRandomGuid(&guid));
        unsigned char bytes[sizeof(GUID)];
        std::memcpy(bytes, &guid, sizeof bytes);
        // Only the bytes the random generator filled; 250 and above are
        // dropped so that every digit is equally likely.
        for (std::size_t i = 0; i < sizeof bytes && digits < kBoundaryDigits; ++i) {
            if (i == 6 || i == 7 || i == 8)
                continue; // version and variant bits of the GUID
            // 250 is 25 times 10, so each digit is backed by 25 byte values; keeping 250 to 255
            // would favour the digits 0 to 5.
            if (bytes[i] >= 250)
                continue;
            boundary[length++] = static_cast<char>('0' + bytes[i] % 10);
            ++digits;
        }
    }
    boundary[length] = 0;
    return S_OK;
}

HRESULT defaultConnector(void*, NetConnection** out, const NetEndpoint& endpoint, std::uint32_t timeoutMs)
{
    return openNetConnection(out, endpoint, timeoutMs);
}

// One part of the form. The head holds the delimiter line, the part's headers and the empty line,
// and for a short text field the value too; content is then null and contentSize 0. There is no
// destructor, so the owner has to release content by hand.
struct FormPart {
    char head[kHeadCapacity];
    std::uint32_t headLength;
    IStream* content; // owned reference or null
    std::uint64_t contentSize;
};

class HttpClient;

// The reply of one request: status, headers and the body's framing over the
// client's connection.
class ReplyReaderBase : public OwnStreamOf<IHttpReplyReader> {
public:
    ~ReplyReaderBase();
    // Reads the status line and the headers; parseFraming then picks the
    // body's framing.
    HRESULT init(HttpClient* client, std::uint32_t timeoutMs);
    HRESULT parseFraming();

    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override;
    HRESULT Write(const void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override { return fillStreamStat(record, flag, 0, 0); }
    // A chunked or text reply gives 0, which callers cannot tell from an announced length of 0.
    std::uint64_t contentLength() override { return mode_ == Mode::length ? announced_ : 0; }
    HRESULT headerText(std::uint32_t* length, const char** text) override;
    std::uint32_t statusCode() override { return status_; }

private:
    // `length` counts down the announced bytes, `chunked` follows the chunk sizes, and `text`
    // reads lines until the connection yields no more.
    enum class Mode { chunked, length, text };

    HRESULT receiveOnce();
    HRESULT readBytes(char* target, std::uint64_t n, std::uint64_t* got);
    HRESULT readLine(std::uint32_t* length);
    HRESULT readStatusLine();
    HRESULT readHeaders();
    HRESULT readChunked(char* target, std::uint32_t size, std::uint32_t* delivered);
    HRESULT readText(char* target, std::uint32_t size, std::uint32_t* delivered);

    HttpClient* client_ = nullptr; // referenced
    std::uint32_t timeoutMs_ = 0;
    // The unread bytes run from position_ up to fill_; a refill overwrites the buffer, so it
    // happens just when the two are equal.
    char receive_[kReceiveBuffer];
    std::uint32_t fill_ = 0;
    std::uint32_t position_ = 0;
    bool ended_ = false; // peer closed or time-out passed
    // One byte more than a line may have, for the terminator readLine writes.
    char line_[kLineCapacity + 1];
    std::uint32_t lineLength_ = 0;
    std::uint32_t linePosition_ = 0; // text mode: what is left of the line
    // The header lines as received, CR LF included, without the status line and the closing empty
    // line. A 0 byte ends them once readHeaders has succeeded.
    GrowableArray<char> header_;
    Mode mode_ = Mode::text;
    std::uint64_t announced_ = 0;
    std::uint64_t remaining_ = 0; // length mode: body bytes; chunked: of the current chunk
    bool chunksDone_ = false;
    bool textDone_ = false;
    std::uint32_t versionMajor_ = 0;
    std::uint32_t versionMinor_ = 0;
    std::uint32_t status_ = 0;
};

using ReplyReader = HeapStream<ReplyReaderBase>;

// Keeps what outlasts a single request: endpoint, boundary, collected parts and connection. The
// boundary is drawn once in init and written into each part head as the part is added, so it must
// not change later, or the heads would no longer match the one post announces.
class HttpClient final : public ComObject<HttpClient, IHttpClient> {
public:
    ~HttpClient() override
    {
        closeConnection();
        for (FormPart& part : parts_)
            releaseInterface(part.content);
    }

    // Host, CA file and extra line are checked for length and copied into fixed arrays, so the
    // caller's strings are not needed afterwards. The connector context is kept as a bare pointer
    // and must stay valid for later connect calls.
    HRESULT init(const char* host, std::uint16_t port, const HttpClientOptions& options)
    {
        if (!hostIsPlain(host) || !copyBounded(host_, sizeof host_, host))
            return E_INVALIDARG;
        port_ = port;
        tls_ = options.tls;
        if (options.caFile && !copyBounded(caFile_, sizeof caFile_, options.caFile))
            return E_INVALIDARG;
        if (options.extraLine &&
            (!lineIsSafe(options.extraLine) || !copyBounded(extraLine_, sizeof extraLine_, options.extraLine)))
            return E_INVALIDARG;
        connector_ = options.connector ? options.connector : defaultConnector;
        connectorContext_ = options.connectorContext;
        return drawBoundary(boundary_);
    }

    HRESULT connect(std::uint32_t timeoutMs) override
    {
        // An open plain connection is kept, with its earlier send time-out, and answered with
        // S_FALSE. A TLS client closes its connection and opens a new one.
        if (connection_) {
            if (!tls_)
                return S_FALSE;
            disconnect();
        }
        NetEndpoint endpoint;
        endpoint.host = host_;
        endpoint.port = port_;
        endpoint.tls = tls_;
        endpoint.caFile = caFile_[0] ? caFile_ : nullptr;
        NetConnection* connection = nullptr;
        const HRESULT hr = connector_(connectorContext_, &connection, endpoint, timeoutMs);
        // A connector may fail after it has handed out an object; deleting it here avoids a leak,
        // and connection_ stays null.
        if (FAILED(hr)) {
            delete connection;
            return hr;
        }
        if (!connection)
            return E_FAIL;
        connection_ = connection;
        sendTimeoutMs_ = timeoutMs;
        return S_OK;
    }

    HRESULT disconnect() override
    {
        if (!connection_)
            return S_FALSE;
        closeConnection();
        return S_OK;
    }

    HRESULT addFilePartFromPath(const char16_t* fieldName, const char16_t* fileName, const char16_t* path) override
    {
        if (!fieldName || !fileName || !path)
            return E_INVALIDARG;
        std::string field;
        std::string file;
        // The conversion builds strings and can throw; the exception is turned into a result code
        // so that it does not leave the interface method.
        try {
            field = utf16ToUtf8(fieldName);
            file = utf16ToUtf8(fileName);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        if (!nameIsSafe(field.c_str()) || !nameIsSafe(file.c_str()))
            return E_INVALIDARG;
        Holder<IStream> stream;
        // The file is opened after the names have passed. The holder drops its reference on
        // return, while the part keeps its own through appendPart.
        VM_RETURN_IF_FAILED(createFileStream(stream.put(), path, 0));
        return addFilePart(field.c_str(), file.c_str(), stream.get());
    }

    HRESULT addFilePart(const char* fieldName, const char* fileName, IStream* content) override
    {
        if (!nameIsSafe(fieldName) || !nameIsSafe(fileName))
            return E_INVALIDARG;
        FormPart part{};
        BoundedText head(part.head, sizeof part.head);
        head.add("--")
            .add(boundary_)
            .add("\r\n")
            .add("Content-Disposition: form-data; name=\"")
            .add(fieldName)
            .add("\"; filename=\"")
            .add(fileName)
            .add("\"\r\n")
            .add("Content-Type: application/octet-stream\r\n")
            .add("\r\n");
        VM_RETURN_IF_FAILED(head.result());
        part.headLength = head.length();
        // The size is measured once, here, and later goes into the Content-Length; sendContent
        // refuses a stream whose size has changed by then. Null content leaves the size at 0 and
        // gives a part with an empty body.
        if (content) {
            std::uint64_t end = 0;
            VM_RETURN_IF_FAILED(content->Seek(0, STREAM_SEEK_END, &end));
            VM_RETURN_IF_FAILED(content->Seek(0, STREAM_SEEK_SET, nullptr));
            part.contentSize = end;
        }
        return appendPart(part, content);
    }

    HRESULT addTextFieldWide(const char* fieldName, const char16_t* value) override
    {
        if (!value)
            return E_INVALIDARG;
        std::string utf8;
        try {
            utf8 = utf16ToUtf8(value);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return addTextField(fieldName, utf8.c_str());
    }

    HRESULT addTextField(const char* fieldName, const char* value) override
    {
        if (!nameIsSafe(fieldName) || !value)
            return E_INVALIDARG;
        // With a boundary of 20 random digits a value cannot know it; one
        // that holds it anyway would end the part.
        if (std::strstr(value, boundary_))
            return E_INVALIDARG;
        FormPart part{};
        BoundedText head(part.head, sizeof part.head);
        head.add("--")
            .add(boundary_)
            .add("\r\n")
            .add("Content-Disposition: form-data; name=\"")
            .add(fieldName)
            .add("\"\r\n")
            .add("Content-Type: text/html; charset=utf-8\r\n")
            .add("\r\n");
        VM_RETURN_IF_FAILED(head.result());
        const std::size_t valueLength = std::strlen(value);
        Holder<IStream> content;
        // A short value is stored in the head itself and needs no stream. With a head of 150
        // characters, a value of 746 adds up to exactly 1024 and stays in the head, while one of
        // 747 goes to a memory stream.
        if (head.length() + valueLength + 128 > 1024) {
            VM_RETURN_IF_FAILED(createMemoryStream64(content.put(), valueLength));
            std::size_t done = 0;
            while (done < valueLength) {
                // Write takes a 32-bit count, so a long value is passed on in pieces of at most 1
                // GiB.
                const std::size_t piece = valueLength - done > 0x40000000u ? 0x40000000u : valueLength - done;
                std::uint32_t written = 0;
                VM_RETURN_IF_FAILED(content->Write(value + done, static_cast<std::uint32_t>(piece), &written));
                if (written != piece)
                    return E_FAIL;
                done += piece;
            }
            VM_RETURN_IF_FAILED(content->Seek(0, STREAM_SEEK_SET, nullptr));
            part.contentSize = valueLength;
        } else {
            head.add(value, valueLength);
            VM_RETURN_IF_FAILED(head.result());
        }
        // Taken after the branches above, so that a value stored in the head is counted with it.
        part.headLength = head.length();
        return appendPart(part, content.get());
    }

    // Goes over the parts twice: first to add up the body length and the progress steps, then to
    // send. Both passes must agree byte for byte, because the Content-Length goes out before the
    // body. The parts stay in the client, so another post sends them again.
    HRESULT post(const char* hostLine, const char* path, IProgressReportCallback* sink) override
    {
        // The body: the parts separated by CR LF, then the closing delimiter.
        char closing[96];
        BoundedText close(closing, sizeof closing);
        // The CR LF ends the last part's content; without parts there is nothing to end.
        close.add(parts_.empty() ? "--" : "\r\n--").add(boundary_).add("--\r\n");
        VM_RETURN_IF_FAILED(close.result());
        std::uint64_t contentLength = close.length();
        std::uint64_t steps = parts_.size();
        for (std::uint64_t i = 0; i < parts_.size(); ++i) {
            const FormPart& part = parts_[i];
            // The 2 stands for the CR LF that the sending loop puts before each part except the
            // first.
            const std::uint64_t bytes = (i ? 2u : 0u) + part.headLength;
            if (part.contentSize > UINT64_MAX / 2 || contentLength > UINT64_MAX / 2)
                return E_INVALIDARG;
            contentLength += bytes + part.contentSize;
            // One step per part plus one per started piece of content: 2,500,000 bytes give
            // (2,500,000 + 1,023,999) / 1,024,000 = 3 pieces, so 4 steps with the part itself.
            if (part.content)
                steps += (part.contentSize + kContentPiece - 1) / kContentPiece;
        }
        const std::uint32_t totalSteps = steps > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(steps);
        char head[kHeadCapacity];
        // Two bytes of the array are held back so that the CR LF appended next, the empty line
        // that ends the head, has room.
        VM_RETURN_IF_FAILED(buildPostRequest(hostLine, path, contentLength, sizeof head - 2, head));
        std::strcat(head, "\r\n");
        if (!connection_)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(sendOrDisconnect(head, std::strlen(head)));
        char* piece = nullptr;
        std::uint32_t done = 0;
        HRESULT hr = S_OK;
        for (std::uint64_t i = 0; i < parts_.size() && SUCCEEDED(hr); ++i) {
            FormPart& part = parts_[i];
            if (i)
                hr = sendOrDisconnect("\r\n", 2);
            if (SUCCEEDED(hr))
                hr = sendOrDisconnect(part.head, part.headLength);
            if (SUCCEEDED(hr) && part.content) {
                // Allocated at the first part that has content and shared by the later ones; a
                // form of short text fields needs no buffer.
                if (!piece)
                    piece = static_cast<char*>(allocateBlock(kContentPiece));
                hr = piece ? sendContent(part, piece, sink, &done, totalSteps) : E_OUTOFMEMORY;
            }
            if (SUCCEEDED(hr))
                hr = reportProgress(sink, ++done, totalSteps);
        }
        // The loop reports errors through hr instead of returning, so the buffer is freed on
        // success and failure alike.
        freeBlock(piece);
        VM_RETURN_IF_FAILED(hr);
        return sendOrDisconnect(closing, close.length());
    }

    HRESULT readReplyChecked(std::uint32_t timeoutMs, std::uint32_t size, void* buffer, std::uint32_t* length) override
    {
        std::uint32_t status = 0;
        // Buffer and length are filled before the status is judged, so after a 404 the caller gets
        // E_UNEXPECTED and can still look at the body.
        VM_RETURN_IF_FAILED(readReply(timeoutMs, size, buffer, length, &status));
        return status >= 200 && status <= 299 ? S_OK : E_UNEXPECTED;
    }

    HRESULT readReplyToStream(std::uint32_t timeoutMs, IStream* target, std::uint32_t* status) override
    {
        if (!target)
            return E_INVALIDARG;
        Holder<IHttpReplyReader> reader;
        VM_RETURN_IF_FAILED(openReader(timeoutMs, reader, status));
        char* block = static_cast<char*>(allocateBlock(kStreamBlock));
        if (!block)
            return E_OUTOFMEMORY;
        HRESULT hr = S_OK;
        for (;;) {
            std::uint32_t got = 0;
            // At the end of a text body Read may return S_FALSE together with bytes. The loop
            // therefore stops on a failure or on zero bytes, and S_FALSE is turned into S_OK at
            // the end.
            hr = reader->Read(block, kStreamBlock, &got);
            if (FAILED(hr) || got == 0)
                break;
            std::uint32_t written = 0;
            hr = target->Write(block, got, &written);
            if (SUCCEEDED(hr) && written != got)
                hr = E_FAIL;
            if (FAILED(hr))
                break;
        }
        freeBlock(block);
        return FAILED(hr) ? hr : S_OK;
    }

    HRESULT readReply(std::uint32_t timeoutMs, std::uint32_t size, void* buffer, std::uint32_t* length,
                      std::uint32_t* status) override
    {
        // Both outputs are cleared first, so that an early return does not leave old values in
        // them.
        if (length)
            *length = 0;
        if (status)
            *status = 0;
        if (!buffer && size)
            return E_INVALIDARG;
        Holder<IHttpReplyReader> reader;
        VM_RETURN_IF_FAILED(openReader(timeoutMs, reader, status));
        std::uint32_t got = 0;
        // This single Read delivers at most `size` bytes, so a length equal to `size` does not
        // tell whether the body went on.
        const HRESULT hr = reader->Read(buffer, size, &got);
        // Set on failure too: a body that breaks off still reports how many bytes arrived.
        if (length)
            *length = got;
        return FAILED(hr) ? hr : S_OK;
    }

    HRESULT openGetReply(std::uint32_t timeoutMs, const char* hostLine, const char* path,
                         IHttpReplyReader** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        char* head = static_cast<char*>(allocateBlock(kGetHeadCapacity));
        if (!head)
            return E_OUTOFMEMORY;
        HRESULT hr = buildGetRequest(hostLine, path, kGetHeadCapacity - 2, head);
        if (SUCCEEDED(hr) && !connection_)
            hr = E_UNEXPECTED;
        if (SUCCEEDED(hr)) {
            // buildGetRequest leaves out the empty line that ends the head; the 2 bytes held back
            // in its size argument make room for it here.
            std::strcat(head, "\r\n");
            hr = sendOrDisconnect(head, std::strlen(head));
        }
        freeBlock(head);
        VM_RETURN_IF_FAILED(hr);
        Holder<IHttpReplyReader> reader;
        VM_RETURN_IF_FAILED(openReader(timeoutMs, reader));
        *out = reader.detach();
        return S_OK;
    }

    // Writes the request line and headers without the closing empty line, which post adds. `size`
    // includes the terminator. A text that does not fit gives E_INVALIDARG, and the buffer then
    // holds just the pieces added before the one that failed.
    HRESULT buildPostRequest(const char* hostLine, const char* path, std::uint64_t contentLength, std::uint32_t size,
                             char* buffer) override
    {
        if (!buffer || !tokenIsSafe(hostLine) || !tokenIsSafe(path))
            return E_INVALIDARG;
        BoundedText text(buffer, size);
        text.add("POST ").add(path).add(" HTTP/1.1\r\n");
        text.add("Host: ").add(hostLine).add("\r\n");
        text.add("Accept: */*\r\n");
        text.add("Accept-Charset: utf-8\r\n");
        text.add("User-Agent: Veldmark Engine\r\n");
        text.add("Content-Length: ").addNumber(contentLength).add("\r\n");
        text.add("Content-Type: multipart/form-data; charset=utf-8; boundary=").add(boundary_).add("\r\n");
        if (extraLine_[0])
            text.add(extraLine_).add("\r\n");
        return text.result();
    }

    HRESULT buildGetRequest(const char* hostLine, const char* path, std::uint32_t size, char* buffer) override
    {
        if (!buffer || !tokenIsSafe(hostLine) || !tokenIsSafe(path))
            return E_INVALIDARG;
        BoundedText text(buffer, size);
        text.add("GET ").add(path).add(" HTTP/1.1\r\n");
        text.add("Host: ").add(hostLine).add("\r\n");
        if (extraLine_[0])
            text.add(extraLine_).add("\r\n");
        return text.result();
    }

    const char* boundary() override { return boundary_; }
    std::uint64_t replyContentLength() override { return replyContentLength_; }

    NetConnection* connection() { return connection_; }

private:
    void closeConnection()
    {
        delete connection_;
        connection_ = nullptr;
    }

    // Takes a reference for the list, which the client's destructor gives back. If the push fails
    // it is released at once, so the caller's own reference is untouched in both cases.
    HRESULT appendPart(FormPart& part, IStream* content)
    {
        if (content)
            content->AddRef();
        part.content = content;
        const HRESULT hr = parts_.push(part);
        if (FAILED(hr))
            releaseInterface(part.content);
        return hr;
    }

    // After a failed send part of a request may already be on its way, so the connection is closed
    // instead of being used again. Later sends then stop at the first test with the same code.
    HRESULT sendOrDisconnect(const void* data, std::size_t size)
    {
        if (!connection_)
            return kHttpSendFailed;
        if (FAILED(connection_->send(data, size, sendTimeoutMs_))) {
            closeConnection();
            return kHttpSendFailed;
        }
        return S_OK;
    }

    // The part's content in pieces, exactly the size its part announced.
    HRESULT sendContent(FormPart& part, char* piece, IProgressReportCallback* sink, std::uint32_t* done,
                        std::uint32_t totalSteps)
    {
        // Starting from the beginning lets a repeated post send the whole content again.
        VM_RETURN_IF_FAILED(part.content->Seek(0, STREAM_SEEK_SET, nullptr));
        std::uint64_t sent = 0;
        for (;;) {
            std::uint32_t got = 0;
            VM_RETURN_IF_FAILED(part.content->Read(piece, kContentPiece, &got));
            // `sent` stays within contentSize, so the subtraction cannot wrap. The test precedes
            // the send: with 1,024,100 bytes announced and 1,024,000 sent, a second read of 150
            // exceeds the 100 left and none of it goes out. Closing the connection is needed
            // because the announced length can no longer be met.
            if (got > part.contentSize - sent) {
                closeConnection();
                return E_FAIL; // the content grew since it was added
            }
            if (got)
                VM_RETURN_IF_FAILED(sendOrDisconnect(piece, got));
            sent += got;
            VM_RETURN_IF_FAILED(reportProgress(sink, ++*done, totalSteps));
            // A short read counts as the end of the content. A stream that returns a short piece
            // earlier than that fails the size test below.
            if (got < kContentPiece)
                break;
        }
        if (sent != part.contentSize) {
            closeConnection();
            return E_FAIL; // shorter than announced
        }
        return S_OK;
    }

    // The reply's status (also when its framing is refused) and a reader
    // at the start of its body.
    HRESULT openReader(std::uint32_t timeoutMs, Holder<IHttpReplyReader>& reader, std::uint32_t* status = nullptr)
    {
        if (!connection_)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED((createObject<IHttpReplyReader, ReplyReader>(reader.put(), this, timeoutMs)));
        if (status)
            *status = reader->statusCode();
        // Cleared before the framing is known, so that a refused reply does not leave the length
        // of the previous one behind.
        replyContentLength_ = 0;
        const HRESULT hr = static_cast<ReplyReader*>(reader.get())->parseFraming();
        if (FAILED(hr))
            reader.reset();
        else
            replyContentLength_ = reader->contentLength();
        return hr;
    }

    char host_[kHostCapacity] = {};
    std::uint16_t port_ = 0;
    bool tls_ = false;
    char caFile_[kPathCapacity] = {};
    char extraLine_[kHeadCapacity] = {};
    char boundary_[64] = {};
    NetConnector connector_ = nullptr;
    void* connectorContext_ = nullptr;
    // Owned by the client, null while disconnected. Readers fetch it through connection() and must
    // not delete it.
    NetConnection* connection_ = nullptr;
    // Set by the connect that opened the connection and used for sends; reading a reply takes its
    // own time-out.
    std::uint32_t sendTimeoutMs_ = 0;
    std::uint64_t replyContentLength_ = 0;
    GrowableArray<FormPart> parts_;
};

ReplyReaderBase::~ReplyReaderBase()
{
    if (client_)
        client_->Release();
}

HRESULT ReplyReaderBase::init(HttpClient* client, std::uint32_t timeoutMs)
{
    client_ = client;
    // Keeps the client alive as long as the reader. The destructor gives the reference back, also
    // when one of the reads below fails.
    client_->AddRef();
    timeoutMs_ = timeoutMs;
    VM_RETURN_IF_FAILED(readStatusLine());
    return readHeaders();
}

HRESULT ReplyReaderBase::receiveOnce()
{
    // Fetched anew for each receive, because the client may have closed its connection since the
    // last one and a stored pointer would then lead to a deleted object.
    NetConnection* connection = client_->connection();
    if (!connection)
        return E_FAIL;
    std::size_t got = 0;
    const HRESULT hr = connection->receive(receive_, sizeof receive_, timeoutMs_, &got);
    if (hr == S_OK && got > 0) {
        fill_ = static_cast<std::uint32_t>(got);
        position_ = 0;
        return S_OK;
    }
    // The end of the data is no error at this level. ended_ stays set, so readBytes does not ask
    // the connection again, and the callers decide whether bytes are missing.
    if (hr == S_FALSE || hr == E_UNEXPECTED || hr == S_OK) {
        ended_ = true;
        return S_FALSE;
    }
    return FAILED(hr) ? hr : E_FAIL;
}

// Copies n bytes, refilling the receive buffer whenever it runs empty. S_OK means that all n
// arrived; S_FALSE means that the data ended first, with `got` telling how many came. For n = 0 it
// returns S_OK without receiving.
HRESULT ReplyReaderBase::readBytes(char* target, std::uint64_t n, std::uint64_t* got)
{
    *got = 0;
    while (*got < n) {
        if (position_ == fill_) {
            if (ended_)
                return S_FALSE;
            const HRESULT hr = receiveOnce();
            if (hr != S_OK)
                return hr;
        }
        const std::uint64_t available = fill_ - position_;
        const std::uint64_t take = n - *got < available ? n - *got : available;
        std::memcpy(target + *got, receive_ + position_, take);
        position_ += static_cast<std::uint32_t>(take);
        *got += take;
    }
    return S_OK;
}

// Takes single bytes from the buffer up to and including CR LF. It also stops after 4096 bytes or
// at the end of the data, so a caller that depends on the CR LF has to test for it. A length of 0
// means that nothing was left.
HRESULT ReplyReaderBase::readLine(std::uint32_t* length)
{
    std::uint32_t n = 0;
    while (n < kLineCapacity) {
        std::uint64_t got = 0;
        VM_RETURN_IF_FAILED(readBytes(line_ + n, 1, &got));
        if (got == 0)
            break;
        ++n;
        if (n >= 2 && line_[n - 2] == '\r' && line_[n - 1] == '\n')
            break;
    }
    line_[n] = 0;
    *length = n;
    return S_OK;
}

// "HTTP/major.minor status", letters in any case; numbers of up to nine
// digits.
HRESULT ReplyReaderBase::readStatusLine()
{
    std::uint32_t length = 0;
    VM_RETURN_IF_FAILED(readLine(&length));
    std::uint32_t at = 0;
    if (length < 5 || !startsFolded(line_, 0, length, "HTTP/"))
        return E_UNEXPECTED;
    at = 5;
    // Nine digits stay below 2^32, so the value cannot overflow. A tenth digit makes the number
    // fail instead of being cut off.
    auto number = [&](std::uint32_t* value) {
        std::uint32_t digits = 0;
        *value = 0;
        while (at < length && line_[at] >= '0' && line_[at] <= '9' && digits < 9) {
            *value = *value * 10 + static_cast<std::uint32_t>(line_[at] - '0');
            ++at;
            ++digits;
        }
        return digits > 0 && !(at < length && line_[at] >= '0' && line_[at] <= '9');
    };
    if (!number(&versionMajor_) || at >= length || line_[at] != '.')
        return E_UNEXPECTED;
    ++at;
    if (!number(&versionMinor_))
        return E_UNEXPECTED;
    // At least one blank must follow the version. For "HTTP/1.1 200 OK" `at` is 8 here and 9 after
    // the blank; the status becomes 200 and the text behind it is not looked at.
    const std::uint32_t before = at;
    while (at < length && (line_[at] == ' ' || line_[at] == '\t'))
        ++at;
    if (at == before || !number(&status_))
        return E_UNEXPECTED;
    return S_OK;
}

HRESULT ReplyReaderBase::readHeaders()
{
    for (;;) {
        std::uint32_t length = 0;
        VM_RETURN_IF_FAILED(readLine(&length));
        // The empty line ends the headers, and so does the end of the data.
        if (length == 0 || (length == 2 && line_[0] == '\r' && line_[1] == '\n'))
            break;
        // Tested before the append, so that the header text stays within the limit however many
        // lines arrive.
        if (header_.size() + length > kHttpMaxHeaderText)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(header_.append(line_, length));
    }
    // The terminator lets headerText hand out a C string; it is also why the later uses take
    // size() - 1 as the length.
    return header_.push(0);
}

// One Content-Length without a Transfer-Encoding selects the length mode, one Transfer-Encoding of
// chunked without a Content-Length the chunked mode. Other combinations get the text mode if there
// is a single Content-Type that starts with text/html, and E_NOTIMPL otherwise.
HRESULT ReplyReaderBase::parseFraming()
{
    const char* text = header_.data();
    const std::size_t length = header_.size() - 1;
    std::size_t lengthAt = 0;
    std::size_t codingAt = 0;
    std::size_t typeAt = 0;
    const std::uint32_t lengths = countFolded(text, length, "CONTENT-LENGTH:", &lengthAt);
    const std::uint32_t codings = countFolded(text, length, "TRANSFER-ENCODING:", &codingAt);
    if (lengths == 1 && codings == 0) {
        std::size_t at = skipBlanks(text, lengthAt, length);
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (at < length && text[at] >= '0' && text[at] <= '9') {
            const std::uint64_t digit = static_cast<std::uint64_t>(text[at] - '0');
            // Tested before the multiplication, which could wrap. After 1844674407370955161 the
            // digit 5 still fits and gives the largest 64-bit number, while 6 is refused.
            if (value > (UINT64_MAX - digit) / 10)
                return E_INVALIDARG;
            value = value * 10 + digit;
            ++at;
            ++digits;
        }
        if (digits == 0)
            return E_INVALIDARG;
        mode_ = Mode::length;
        announced_ = value;
        remaining_ = value;
        return S_OK;
    }
    if (lengths == 0 && codings == 1) {
        std::size_t at = skipBlanks(text, codingAt, length);
        if (!startsFolded(text, at, length, "CHUNKED"))
            return E_INVALIDARG;
        // 7 is the length of CHUNKED. The line must end after it, so a list such as "chunked,
        // gzip" is refused.
        at = skipBlanks(text, at + 7, length);
        if (!startsFolded(text, at, length, "\r\n"))
            return E_INVALIDARG;
        mode_ = Mode::chunked;
        remaining_ = 0;
        return S_OK;
    }
    if (countFolded(text, length, "CONTENT-TYPE:", &typeAt) == 1 &&
        startsFolded(text, skipBlanks(text, typeAt, length), length, "TEXT/HTML")) {
        mode_ = Mode::text;
        return S_OK;
    }
    return E_NOTIMPL;
}

// The text returned lies inside header_, so it lasts as long as the reader and must not be freed
// by the caller.
HRESULT ReplyReaderBase::headerText(std::uint32_t* length, const char** text)
{
    if (!length || !text)
        return E_POINTER;
    *length = static_cast<std::uint32_t>(header_.size() - 1);
    *text = header_.data();
    return S_OK;
}

// Follows the mode set by parseFraming. Bytes that arrived before an error are still counted in
// `read`, so a failing call can have delivered data.
HRESULT ReplyReaderBase::Read(void* buffer, std::uint32_t size, std::uint32_t* read)
{
    std::uint32_t delivered = 0;
    HRESULT hr = S_OK;
    if (!buffer && size)
        hr = E_INVALIDARG;
    else if (mode_ == Mode::length) {
        // Capped at remaining_, so that bytes behind the body are not handed out. Once remaining_
        // is 0, a call returns S_OK with zero bytes.
        const std::uint64_t want = remaining_ < size ? remaining_ : size;
        std::uint64_t got = 0;
        hr = readBytes(static_cast<char*>(buffer), want, &got);
        remaining_ -= got;
        delivered = static_cast<std::uint32_t>(got);
        // The data ended before the announced length, which makes the body incomplete and not just
        // finished.
        if (SUCCEEDED(hr) && got < want)
            hr = E_FAIL;
        else if (hr == S_FALSE)
            hr = S_OK;
    } else if (mode_ == Mode::chunked)
        hr = readChunked(static_cast<char*>(buffer), size, &delivered);
    else
        hr = readText(static_cast<char*>(buffer), size, &delivered);
    if (read)
        *read = delivered;
    return hr;
}

// Crosses chunk borders until the target is full or the chunk of size 0 has come. remaining_
// carries a partly read chunk over to the next call, which then goes on without reading a size
// line.
HRESULT ReplyReaderBase::readChunked(char* target, std::uint32_t size, std::uint32_t* delivered)
{
    while (*delivered < size && !chunksDone_) {
        if (remaining_ == 0) {
            std::uint32_t length = 0;
            VM_RETURN_IF_FAILED(readLine(&length));
            std::uint32_t at = 0;
            while (at < length && (line_[at] == ' ' || line_[at] == '\t'))
                ++at;
            std::uint64_t value = 0;
            std::uint32_t digits = 0;
            // Hexadecimal with the high digit first: "1A3" runs through 1 and 26 to 419. The loop
            // stops at the first other character, so an extension behind the size is ignored.
            for (; at < length; ++at, ++digits) {
                const char c = upperAscii(line_[at]);
                std::uint64_t digit = 0;
                if (c >= '0' && c <= '9')
                    digit = static_cast<std::uint64_t>(c - '0');
                else if (c >= 'A' && c <= 'F')
                    digit = static_cast<std::uint64_t>(c - 'A' + 10);
                else
                    break;
                if (value > (INT64_MAX >> 4))
                    return E_UNEXPECTED; // beyond 63 bits
                value = (value << 4) | digit;
            }
            // This also covers data that ends between two chunks, since readLine then yields an
            // empty line: without the chunk of size 0 the body is not complete.
            if (digits == 0)
                return E_UNEXPECTED;
            if (value == 0) {
                chunksDone_ = true;
                break;
            }
            remaining_ = value;
        }
        const std::uint64_t want = remaining_ < size - *delivered ? remaining_ : size - *delivered;
        std::uint64_t got = 0;
        VM_RETURN_IF_FAILED(readBytes(target + *delivered, want, &got));
        *delivered += static_cast<std::uint32_t>(got);
        remaining_ -= got;
        if (got < want)
            return E_FAIL;
        // The CR LF behind the data is consumed as soon as the chunk is used up, so that the next
        // readLine starts at a size line.
        if (remaining_ == 0) {
            std::uint32_t length = 0;
            VM_RETURN_IF_FAILED(readLine(&length));
            if (length != 2 || line_[0] != '\r' || line_[1] != '\n')
                return E_UNEXPECTED;
        }
    }
    return S_OK;
}

// Hands out the body through line_ and keeps the unused rest of a line for the next call. No
// length is announced in this mode, so the end of the data is the end of the body, and S_FALSE can
// come with bytes already delivered.
HRESULT ReplyReaderBase::readText(char* target, std::uint32_t size, std::uint32_t* delivered)
{
    while (*delivered < size) {
        if (linePosition_ == lineLength_) {
            if (textDone_)
                return S_FALSE;
            std::uint32_t length = 0;
            VM_RETURN_IF_FAILED(readLine(&length));
            if (length == 0) {
                textDone_ = true;
                return S_FALSE;
            }
            lineLength_ = static_cast<std::uint32_t>(std::strlen(line_));
            linePosition_ = 0;
            continue;
        }
        const std::uint32_t take = lineLength_ - linePosition_ < size - *delivered ? lineLength_ - linePosition_
                                                                                   : size - *delivered;
        std::memcpy(target + *delivered, line_ + linePosition_, take);
        linePosition_ += take;
        *delivered += take;
    }
    return S_OK;
}

} // namespace

HRESULT createHttpClientWith(IHttpClient** out, const char* host, std::uint16_t port, const HttpClientOptions& options)
{
    return createObject<IHttpClient, HttpClient>(out, host, port, options);
}

HRESULT createHttpClient(IHttpClient** out, const char* host, std::uint16_t port)
{
    return createHttpClientWith(out, host, port, HttpClientOptions{});
}

HRESULT createTlsHttpClient(IHttpClient** out, const char* host, std::uint16_t port, const char* caFile)
{
    HttpClientOptions options;
    options.tls = true;
    // Null is allowed: init then leaves its copy empty, and connect passes a null caFile on to the
    // connector.
    options.caFile = caFile;
    return createHttpClientWith(out, host, port, options);
}

} // namespace vm
