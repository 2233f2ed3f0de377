// `vmprobe http`: one request of the program's HTTP client against a URL,
// with the reply's status, framing and body printed.
#include "applications/core/net/http_client.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// One --field, --wide-field or --file option, kept in command-line order until the client is
// connected. The path is filled for files alone.
struct Part {
    enum Kind { field, wideField, file } kind;
    std::string name;
    std::string value; // the value, or FILENAME
    std::string path;
};

// The defaults matter: a URL without a slash after the host keeps the path "/". portGiven records
// whether the port was written out, which decides the form of the host line.
struct ParsedUrl {
    bool tls = false;
    std::string host;
    std::uint16_t port = 0;
    bool portGiven = false;
    std::string path = "/";
};

bool parseUrl(const std::string& url, ParsedUrl& out)
{
    std::string rest;
    if (url.rfind("http://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("https://", 0) == 0) {
        out.tls = true;
        rest = url.substr(8);
    } else {
        return false;
    }
    const std::size_t slash = rest.find('/');
    // With no slash the position is npos and substr takes the whole remainder as the authority.
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos)
        out.path = rest.substr(slash);
    const std::size_t colon = authority.find(':');
    out.host = authority.substr(0, colon);
    out.port = out.tls ? 443 : 80;
    if (colon != std::string::npos) {
        const std::string digits = authority.substr(colon + 1);
        // At most five digits get through, so the conversion below cannot overflow; 99999 still
        // parses and is then refused by the range check.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long port = std::strtoul(digits.c_str(), nullptr, 10);
        if (port == 0 || port > 65535)
            return false;
        out.port = static_cast<std::uint16_t>(port);
        out.portGiven = true;
    }
    return !out.host.empty();
}

// Splits at the first equals sign, so the right part may contain more of them. Either part may be
// empty; only a missing sign gives false.
bool splitAt(const std::string& text, std::string& left, std::string& right)
{
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos)
        return false;
    left = text.substr(0, eq);
    right = text.substr(eq + 1);
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: vmprobe http post|get URL [--host-line HOST] [--field NAME=VALUE]...\n"
                         "       [--wide-field NAME=VALUE]... [--file NAME=FILENAME=PATH]... [--ca PEM]\n"
                         "       [--timeout MS] [--checked] [--out FILE]\n");
    return 2;
}

// With an output path the bytes are written unchanged; otherwise they go to standard output as one
// line of hex, two digits per byte, which keeps binary replies printable.
void printBody(const char* data, std::size_t size, const char* out)
{
    if (out) {
        const HRESULT hr = writeRawFile(out, data, size);
        if (FAILED(hr))
            std::fprintf(stderr, "vmprobe http: cannot write %s (0x%08X)\n", out, static_cast<unsigned>(hr));
        return;
    }
    std::string hex;
    hex.reserve(size * 2);
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
        // The unsigned cast keeps both indexes in 0..15. Byte 0xAF gives 10 and 15, printed as
        // "af"; as a signed char it could yield a negative index.
        const auto b = static_cast<unsigned char>(data[i]);
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    std::printf("body %s\n", hex.c_str());
}

} // namespace

int runHttp(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string verb = argv[1];
    if (verb != "post" && verb != "get")
        return usage();
    ParsedUrl url;
    if (!parseUrl(argv[2], url)) {
        std::fprintf(stderr, "vmprobe http: bad URL %s\n", argv[2]);
        return 2;
    }
    std::string hostLine = url.portGiven ? url.host + ":" + std::to_string(url.port) : url.host;
    std::vector<Part> parts;
    const char* ca = nullptr;
    const char* out = nullptr;
    unsigned long timeout = 10000;
    bool checked = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        // Tested before the check for a following value, because this option takes none and may be
        // the last argument.
        if (option == "--checked") {
            checked = true;
        } else if (!hasValue) {
            return usage();
        } else if (option == "--host-line") {
            hostLine = argv[++i];
        } else if (option == "--ca") {
            ca = argv[++i];
        } else if (option == "--out") {
            out = argv[++i];
        } else if (option == "--timeout") {
            char* end = nullptr;
            timeout = std::strtoul(argv[++i], &end, 10);
            if (!end || *end || timeout > 0xFFFFFFFFul)
                return usage();
        } else if (option == "--field" || option == "--wide-field") {
            Part part{option == "--field" ? Part::field : Part::wideField, {}, {}, {}};
            if (!splitAt(argv[++i], part.name, part.value))
                return usage();
            parts.push_back(part);
        } else if (option == "--file") {
            Part part{Part::file, {}, {}, {}};
            std::string rest;
            // Two splits from the left: a=b.txt=/tmp/x=y yields name a, file name b.txt and path
            // /tmp/x=y, so only the path can contain an equals sign.
            if (!splitAt(argv[++i], part.name, rest) || !splitAt(rest, part.value, part.path))
                return usage();
            parts.push_back(part);
        } else {
            return usage();
        }
    }
    // Parts are sent by the post branch alone, so a get with parts is refused instead of dropping
    // them.
    if (verb == "get" && !parts.empty())
        return usage();

    vm::Holder<vm::IHttpClient> client;
    HRESULT hr = url.tls ? vm::createTlsHttpClient(client.put(), url.host.c_str(), url.port, ca)
                         : vm::createHttpClient(client.put(), url.host.c_str(), url.port);
    if (SUCCEEDED(hr))
        hr = client->connect(static_cast<std::uint32_t>(timeout));
    // Printed for a failed creation as well as a failed connect; from here on hr carries the first
    // failure through to the result line.
    std::printf("connect 0x%08X\n", static_cast<unsigned>(hr));
    const std::uint32_t readTimeout = static_cast<std::uint32_t>(timeout);
    if (SUCCEEDED(hr) && verb == "post") {
        // The parts have to be added before post is called. The first one that fails ends the loop
        // and skips the request.
        for (const Part& part : parts) {
            if (part.kind == Part::field)
                hr = client->addTextField(part.name.c_str(), part.value.c_str());
            else if (part.kind == Part::wideField)
                hr = client->addTextFieldWide(part.name.c_str(), vm::utf8ToUtf16(part.value).c_str());
            else
                hr = client->addFilePartFromPath(vm::utf8ToUtf16(part.name).c_str(),
                                                 vm::utf8ToUtf16(part.value).c_str(),
                                                 vm::utf8ToUtf16(part.path).c_str());
            if (FAILED(hr))
                break;
        }
        if (SUCCEEDED(hr))
            hr = client->post(hostLine.c_str(), url.path.c_str(), nullptr);
        if (SUCCEEDED(hr)) {
            // The reply is read in a single call, with this 16 MiB buffer as the capacity passed
            // to the client.
            std::vector<char> buffer(16u << 20);
            std::uint32_t length = 0;
            std::uint32_t status = 0;
            // The checked variant has no status output, so no status line appears with --checked.
            if (checked) {
                hr = client->readReplyChecked(readTimeout, static_cast<std::uint32_t>(buffer.size()), buffer.data(),
                                              &length);
            } else {
                hr = client->readReply(readTimeout, static_cast<std::uint32_t>(buffer.size()), buffer.data(), &length,
                                       &status);
                if (status)
                    std::printf("status %u\n", status);
            }
            // Printed before hr is examined, so an announced length shows up even when reading the
            // body failed. Zero prints nothing.
            if (const std::uint64_t announced = client->replyContentLength())
                std::printf("content-length %llu\n", static_cast<unsigned long long>(announced));
            if (SUCCEEDED(hr))
                printBody(buffer.data(), length, out);
        }
    } else if (SUCCEEDED(hr)) {
        vm::Holder<vm::IHttpReplyReader> reader;
        hr = client->openGetReply(readTimeout, hostLine.c_str(), url.path.c_str(), reader.put());
        if (SUCCEEDED(hr)) {
            std::printf("status %u\n", reader->statusCode());
            if (const std::uint64_t announced = reader->contentLength())
                std::printf("content-length %llu\n", static_cast<unsigned long long>(announced));
            std::vector<char> body;
            std::vector<char> piece(65536);
            for (;;) {
                // Reset on each pass, so a read that fails without setting the count appends
                // nothing.
                std::uint32_t n = 0;
                hr = reader->Read(piece.data(), static_cast<std::uint32_t>(piece.size()), &n);
                // Appended before the result is tested, so bytes that arrive together with the
                // final status are kept. The body grows with the reply; the 64 KiB piece bounds
                // just one read.
                body.insert(body.end(), piece.data(), piece.data() + n);
                if (FAILED(hr) || n == 0)
                    break;
            }
            if (SUCCEEDED(hr)) {
                // Folds other success codes, such as S_FALSE at the end of the stream, into S_OK
                // so that the result line reads 0x00000000.
                hr = S_OK;
                printBody(body.data(), body.size(), out);
            }
        }
    }
    // The holder is empty when creation failed. The reply reader's scope has already ended here,
    // so it is let go before the connection is closed.
    if (client)
        client->disconnect();
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return FAILED(hr) ? 1 : 0;
}

} // namespace vmprobe
