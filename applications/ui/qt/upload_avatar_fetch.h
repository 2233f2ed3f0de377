// The upload dialog's avatar, fetched the way every other online exchange
// of the program is: through the program's HTTP client over TLS, trusting
// the system's certificates and those of "appNetworkCaFile", with the
// peer and its name verified. Only "https://" addresses are fetched, only
// a 200 answer counts, and a body of more than kUploadAvatarMaxBytes
// (announced or read) is refused before it is kept.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/net/http_client.h"
#include "applications/ui/qt/upload_model_dialog.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kUploadAvatarMaxBytes = 1u << 20;
inline constexpr std::uint32_t kUploadAvatarTimeoutMs = 15000;

struct AvatarAddress {
    std::string host;
    std::uint16_t port = 443;
    std::string hostLine; // host, with ":PORT" when the address names one
    std::string path; // "/" at least, with its query
};

// "https://HOST[:PORT][/PATH[?QUERY]][#FRAGMENT]" (scheme in any case; the
// fragment dropped). E_INVALIDARG for another scheme, user information, a
// bad port, a host that is not letters, digits, ".", "-" and "_" (at most
// 2082), or a blank or control character anywhere.
HRESULT parseAvatarAddress(std::string_view address, AvatarAddress* out);

struct AvatarFetchOptions {
    std::string caFile;
    // Tests hand in connections over prepared bytes; null: the network.
    NetConnector connector = nullptr;
    void* connectorContext = nullptr;
};

// The picture's bytes: the address's failure, the client's, E_FAIL for a
// status other than 200, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) for a
// body over the limit.
HRESULT fetchAvatarBytes(std::string_view address, const AvatarFetchOptions& options, std::vector<std::uint8_t>* out);

// The window's fetcher: each fetch runs on the background queue with the
// CA file of the user settings, and its answer is handed back on the main
// queue. Without queues nothing is fetched and nothing answers.
class QueuedAvatarFetcher final : public UploadAvatarFetcher {
public:
    explicit QueuedAvatarFetcher(AppServices services) : services_(std::move(services)) {}
    void fetch(const std::string& address, Done done) override;

private:
    AppServices services_;
};

} // namespace vm
