// The account at the model-hosting service, for the running process: the
// login the upload dialog obtains through the login relay, and the account
// details the service reports for it (account type, API token, display
// name, avatar address). Tokens are held in memory only; nothing here
// writes them anywhere or logs them.
//
// The service's API endpoint is the setting "appUploadApiEndpoint"
// (host[:port], 443 when no port is named); its web address, the base of
// the model pages before "/models/", is "appUploadWebAddress". Both are
// kept out of settings files. Clients are made through a `HostingClients`
// maker, so tests can hand in clients over scripted connections.
//
// The account query is GET "/v2/users/me" with "Authorization: Bearer T"
// added to the request head, T the whole access token. A token that is
// empty, longer than kMaxBearerTokenUnits or holds anything but printable
// ASCII without blanks fails the query with E_INVALIDARG before any
// request. Connect and reply each wait kHostingTimeoutMs.
//
// The reply, at most kMaxAccountReplyBytes, is read with the lenient JSON
// reader and must be an object: "apiToken" and "displayName" (plain
// values; a non-text value clears the field), "account" compared exactly
// with "free", "pro", "prem", "biz", "ent" (anything else is 0), and the
// avatar at "avatars/images/3/url" with every backslash removed (more than
// 1023 characters fails with E_FAIL). Missing members leave their fields.
#pragma once

#include "applications/app/online/online_services.h"
#include "applications/core/net/http_client.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vm {

inline constexpr std::uint32_t kHostingTimeoutMs = 10000;
inline constexpr std::size_t kMaxBearerTokenUnits = 1000;
inline constexpr std::size_t kMaxAccountReplyBytes = 65536;
inline constexpr std::size_t kMaxAvatarUnits = 1023;

// The id the account service and the uploader share.
inline constexpr GUID kHostingServiceId = makeGuid("0514BBF2-403E-4011-83EF-41A6BAD94100");

enum class HostingAccountType : std::int32_t { Free = 0, Pro = 1, Prem = 2, Biz = 3, Ent = 4 };

// The account type named exactly by `text`; 0 for any other text.
std::int32_t hostingAccountTypeFromText(const char16_t* text);

struct HostingEndpoint {
    std::string host;
    std::uint16_t port = 443;
    std::string caFile; // PEM trusted besides the system store, or empty
    std::string hostLine() const; // "host", or "host:port" off 443
};

// "host[:port]": a port of 1 to 65535 or none; E_INVALIDARG otherwise
// (also for an empty text).
HRESULT parseHostingEndpoint(const char16_t* text, HostingEndpoint& out);

// Makes clients for the endpoint (`extraLine`, or null, is added to every
// request head) and names the Host line of their requests.
struct HostingClients {
    std::function<HRESULT(IHttpClient** out, const char* extraLine)> make;
    std::string hostLine;
};
// TLS clients to the endpoint, trusting its CA file besides the system's.
HostingClients tlsHostingClients(const HostingEndpoint& endpoint);
// Answers the clients for the endpoint as it stands at the moment of a
// request (the settings naming it may change between requests).
using HostingClientsSource = std::function<HRESULT(HostingClients* out)>;

struct HostingLogin {
    std::u16string accessToken;
    std::u16string refreshToken;
    std::u16string tokenType;
    std::u16string scope;
    std::uint32_t expiresIn = 0; // seconds; 0: no login
};

struct HostingAccountInfo {
    std::int32_t accountType = 0;
    std::u16string apiToken;
    std::u16string displayName;
    std::u16string avatarUrl;
};

// S_OK for a token that may go into a bearer line, else E_INVALIDARG.
HRESULT checkBearerToken(const std::u16string& token);

// Reads an account reply into `info` (fields already stored stay on a
// failure).
HRESULT parseAccountReply(const void* data, std::size_t size, HostingAccountInfo& info);

class HostingAccountService final : public OnlineService {
public:
    // `clockSeconds` (optional) answers a monotonic time in seconds.
    explicit HostingAccountService(HostingClients clients, std::function<double()> clockSeconds = nullptr);
    // Clients asked of `source` for each account query; a failure of the
    // source fails the query before any request.
    explicit HostingAccountService(HostingClientsSource source, std::function<double()> clockSeconds = nullptr);

    HRESULT setLogin(const HostingLogin& login);
    // Ends the login and forgets the API token; the account type, name and
    // avatar stay.
    HRESULT clearLogin();
    bool isLoginValid() const;
    // The cached details while an API token is known (no request), else
    // the account query; E_FAIL when it fails or brings no API token.
    HRESULT getAccountInfo(HostingAccountInfo* out);
    // Null without a login.
    const std::u16string* accessToken() const;
    GUID getServiceId() const override { return kHostingServiceId; }

private:
    HRESULT queryAccount();

    HostingClientsSource clients_;
    std::function<double()> clock_;
    HostingLogin login_;
    double loginTime_ = 0;
    HostingAccountInfo info_;
};

} // namespace vm
