/*
 * Keeps one login and the account details fetched with it in memory, and asks for those details
 * over a client made anew for each query. A call to getAccountInfo answers from info_ while that
 * holds an API token; otherwise queryAccount checks the login, gets clients from the source, sends
 * the request and hands the collected body to parseAccountReply, which fills info_. A login
 * therefore has to be set before the first query can succeed.
 */
#include "applications/app/online/hosting_account.h"

#include "applications/core/json/json_reader.h"
#include "platform/wide_text.h"

#include <chrono>
#include <vector>

namespace vm {

namespace {

// The index of a name is its account type, so the order must match HostingAccountType and the loop
// bound of 5 below must match the length.
constexpr const char16_t* kAccountTypeNames[] = {u"free", u"pro", u"prem", u"biz", u"ent"};

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The plain value's text, or null when the value is not a text scalar.
const char16_t* scalarText(IJsonValue* value, bool* isScalar)
{
    *isScalar = false;
    if (!value || value->GetKind() != std::uint32_t(JsonKind::Scalar))
        return nullptr;
    Holder<IJsonScalar> scalar;
    if (FAILED(value->QueryInterface(IJsonScalar::IID_, reinterpret_cast<void**>(scalar.put()))))
        return nullptr;
    *isScalar = true;
    const PropertyValue* held = scalar->GetValue();
    if (!held || held->type != PropertyValueType::Text)
        return nullptr;
    // A text scalar without characters answers u"" and not null, which is kept for values that are
    // not text.
    const char16_t* text = stringText(held->text);
    return text ? text : u"";
}

// A missing member, an object or an array leaves the field alone, a scalar that is not text clears
// it, and a text replaces it.
void takeTextMember(IJsonObject* object, const char16_t* name, std::u16string& field)
{
    bool isScalar = false;
    const char16_t* text = scalarText(object->Get(name), &isScalar);
    if (!isScalar)
        return;
    if (text)
        field = text;
    else
        field.clear();
}

} // namespace

std::int32_t hostingAccountTypeFromText(const char16_t* text)
{
    if (!text)
        return 0;
    for (std::int32_t i = 0; i < 5; ++i)
        if (textCompare(text, kAccountTypeNames[i]) == 0)
            return i;
    return 0;
}

std::string HostingEndpoint::hostLine() const { return port == 443 ? host : host + ":" + std::to_string(port); }

// Splits at the last colon: "host:8443" gives "host" and 8443, while a text without a colon is all
// host and keeps port 443. The result is written only after every check has passed, and caFile is
// left as it was.
HRESULT parseHostingEndpoint(const char16_t* text, HostingEndpoint& out)
{
    if (!text || !*text)
        return E_INVALIDARG;
    const std::string all = utf16ToUtf8(text);
    const std::size_t colon = all.rfind(':');
    std::string host = all.substr(0, colon);
    std::uint32_t port = 443;
    if (colon != std::string::npos) {
        const std::string digits = all.substr(colon + 1);
        // At most five digits keep the sum below 100000, so it cannot overflow before the range
        // check.
        if (digits.empty() || digits.size() > 5)
            return E_INVALIDARG;
        port = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return E_INVALIDARG;
            port = port * 10 + std::uint32_t(c - '0');
        }
        if (port == 0 || port > 65535)
            return E_INVALIDARG;
    }
    if (host.empty())
        return E_INVALIDARG;
    out.host = host;
    out.port = std::uint16_t(port);
    return S_OK;
}

HostingClients tlsHostingClients(const HostingEndpoint& endpoint)
{
    HostingClients clients;
    clients.hostLine = endpoint.hostLine();
    clients.make = [endpoint](IHttpClient** out, const char* extraLine) {
        HttpClientOptions options;
        options.tls = true;
        options.caFile = endpoint.caFile.empty() ? nullptr : endpoint.caFile.c_str();
        options.extraLine = extraLine;
        return createHttpClientWith(out, endpoint.host.c_str(), endpoint.port, options);
    };
    return clients;
}

HRESULT checkBearerToken(const std::u16string& token)
{
    if (token.empty() || token.size() > kMaxBearerTokenUnits)
        return E_INVALIDARG;
    for (char16_t c : token)
        if (c <= 0x20 || c >= 0x7F)
            return E_INVALIDARG;
    return S_OK;
}

// Members are stored in info as they are read, so a failure at the avatar leaves the token, type
// and name already replaced.
HRESULT parseAccountReply(const void* data, std::size_t size, HostingAccountInfo& info)
{
    JsonMemoryReader reader;
    initJsonMemoryReader(reader, data, size);
    Holder<IJsonValue> root;
    if (FAILED(readJsonValue(reader, root.put())) || !root || root->GetKind() != std::uint32_t(JsonKind::Object))
        return E_FAIL;
    Holder<IJsonObject> object;
    VM_RETURN_IF_FAILED(root->QueryInterface(IJsonObject::IID_, reinterpret_cast<void**>(object.put())));

    takeTextMember(object.get(), u"apiToken", info.apiToken);
    bool isScalar = false;
    IJsonValue* account = object->Get(u"account");
    if (account && account->GetKind() == std::uint32_t(JsonKind::Scalar)) {
        const char16_t* text = scalarText(account, &isScalar);
        info.accountType = hostingAccountTypeFromText(text);
    }
    takeTextMember(object.get(), u"displayName", info.displayName);

    Holder<IJsonValue> avatar;
    if (SUCCEEDED(root->Lookup(u"avatars/images/3/url", avatar.put())) && avatar) {
        const char16_t* text = scalarText(avatar.get(), &isScalar);
        if (isScalar) {
            std::u16string url;
            // Backslashes are dropped before the length is checked, so the limit applies to the
            // address as it is stored.
            for (const char16_t* p = text ? text : u""; *p; ++p)
                if (*p != u'\\')
                    url.push_back(*p);
            if (url.size() > kMaxAvatarUnits)
                return E_FAIL;
            info.avatarUrl = url;
        }
    }
    return S_OK;
}

// Wraps fixed clients in a source that copies them out for each query, so both constructors share
// one path.
HostingAccountService::HostingAccountService(HostingClients clients, std::function<double()> clockSeconds)
    : HostingAccountService(HostingClientsSource([clients = std::move(clients)](HostingClients* out) -> HRESULT {
                                *out = clients;
                                return S_OK;
                            }),
                            std::move(clockSeconds))
{
}

HostingAccountService::HostingAccountService(HostingClientsSource source, std::function<double()> clockSeconds)
    : clients_(std::move(source)), clock_(clockSeconds ? std::move(clockSeconds) : steadySeconds)
{
}

HRESULT HostingAccountService::setLogin(const HostingLogin& login)
{
    login_ = login;
    loginTime_ = clock_();
    return S_OK;
}

HRESULT HostingAccountService::clearLogin()
{
    login_ = HostingLogin{};
    info_.apiToken.clear();
    loginTime_ = 0;
    return S_OK;
}

// The login ends exactly at its lifetime: with expiresIn 3600 it is valid at 3599.9 seconds after
// setLogin and no longer at 3600.
bool HostingAccountService::isLoginValid() const
{
    if (login_.expiresIn == 0)
        return false;
    return clock_() - loginTime_ < double(login_.expiresIn);
}

// The pointer is to the member itself, so its text changes with the next setLogin or clearLogin.
// An expired login still answers its token; use isLoginValid to judge the time.
const std::u16string* HostingAccountService::accessToken() const
{
    return login_.expiresIn == 0 && login_.accessToken.empty() ? nullptr : &login_.accessToken;
}

HRESULT HostingAccountService::getAccountInfo(HostingAccountInfo* out)
{
    if (!out)
        return E_POINTER;
    if (!info_.apiToken.empty()) {
        *out = info_;
        return S_OK;
    }
    const HRESULT hr = queryAccount();
    // E_INVALIDARG stays visible, since it marks a malformed token or unusable clients; other
    // failures all become E_FAIL.
    if (FAILED(hr))
        return hr == E_INVALIDARG ? hr : E_FAIL;
    if (info_.apiToken.empty())
        return E_FAIL;
    *out = info_;
    return hr;
}

HRESULT HostingAccountService::queryAccount()
{
    if (!isLoginValid())
        return E_FAIL;
    // Must come before the header line is built: it rejects blanks and control characters, so the
    // token cannot break the line in the request head.
    VM_RETURN_IF_FAILED(checkBearerToken(login_.accessToken));
    HostingClients clients;
    if (!clients_)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(clients_(&clients));
    if (!clients.make)
        return E_INVALIDARG;
    // Declared before the client so that the pointer given to make stays valid for as long as the
    // client is held here.
    const std::string line = "Authorization: Bearer " + utf16ToUtf8(login_.accessToken);
    Holder<IHttpClient> client;
    VM_RETURN_IF_FAILED(clients.make(client.put(), line.c_str()));
    HRESULT hr = client->connect(kHostingTimeoutMs);
    if (SUCCEEDED(hr)) {
        Holder<IHttpReplyReader> reply;
        hr = client->openGetReply(kHostingTimeoutMs, clients.hostLine.c_str(), "/v2/users/me", reply.put());
        if (SUCCEEDED(hr)) {
            std::vector<std::uint8_t> body;
            std::uint8_t block[4096];
            for (;;) {
                std::uint32_t got = 0;
                const HRESULT rr = reply->Read(block, sizeof block, &got);
                if (FAILED(rr)) {
                    hr = rr;
                    break;
                }
                body.insert(body.end(), block, block + got);
                // Checked after each block, so the body passes the limit by less than one block
                // before the query fails.
                if (body.size() > kMaxAccountReplyBytes) {
                    hr = E_FAIL;
                    break;
                }
                if (got == 0 || rr == S_FALSE)
                    break;
            }
            if (SUCCEEDED(hr))
                hr = reply->statusCode() >= 200 && reply->statusCode() <= 299
                         ? parseAccountReply(body.data(), body.size(), info_)
                         : E_FAIL;
        }
    }
    // Runs after a failed connect or read too; an error on closing counts only when nothing failed
    // earlier.
    const HRESULT closed = client->disconnect();
    if (SUCCEEDED(hr) && FAILED(closed))
        hr = closed;
    return hr;
}

} // namespace vm
