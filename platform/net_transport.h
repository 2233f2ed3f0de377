// The byte transport under the program's HTTP client: one TCP connection to
// an IPv4 address of a named host, plain or wrapped in TLS, opened through
// libcurl in connect-only mode and carried by curl's send and receive calls.
//
// - `openNetConnection`: resolves the host (IPv4 only), connects and, for
//   TLS, completes the handshake, all within the time-out. TLS is 1.2 or
//   newer, the peer's chain and host name are verified against the system's
//   trust store plus an optional PEM file of further certificates, the host
//   name travels as SNI. A server that asks for a client certificate fails
//   the connect: none is offered.
// - `NetConnection::send` sends every byte or fails; `receive` waits up to
//   its time-out for at least one byte.
// No call raises SIGPIPE.
#pragma once

#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// Results of a failed TLS connect besides E_FAIL (no connection, a failed
// handshake) and HRESULT_FROM_WIN32(ERROR_TIMEOUT).
inline constexpr HRESULT CERT_E_UNTRUSTEDROOT = makeHresult(0x800B0109u);
inline constexpr HRESULT CERT_E_CN_NO_MATCH = makeHresult(0x800B010Fu);

class NetConnection {
public:
    virtual ~NetConnection() = default;
    // Sends all `size` bytes, waiting at most `timeoutMs` for the peer to
    // take each piece. E_FAIL when the connection fails or stalls.
    virtual HRESULT send(const void* data, std::size_t size, std::uint32_t timeoutMs) = 0;
    // Receives between 1 and `size` bytes: S_OK and the count; S_FALSE and
    // 0 when nothing arrived within `timeoutMs`; E_UNEXPECTED and 0 when the
    // peer closed the connection; E_FAIL on an error.
    virtual HRESULT receive(void* buffer, std::size_t size, std::uint32_t timeoutMs, std::size_t* received) = 0;
};

struct NetEndpoint {
    const char* host = nullptr; // name or dotted IPv4 address, checked by the caller
    std::uint16_t port = 0;
    bool tls = false;
    const char* caFile = nullptr; // PEM certificates trusted besides the system's; null or empty: none
};

// Opens a connection; *out receives an object the caller deletes. E_FAIL
// when the host has no IPv4 address, the connection or the handshake fails;
// HRESULT_FROM_WIN32(ERROR_TIMEOUT) when connecting and the handshake take
// longer than `timeoutMs`; CERT_E_UNTRUSTEDROOT for a chain that does not
// end at a trusted certificate, CERT_E_CN_NO_MATCH for a certificate of
// another host; E_OUTOFMEMORY.
HRESULT openNetConnection(NetConnection** out, const NetEndpoint& endpoint, std::uint32_t timeoutMs);

} // namespace vm
