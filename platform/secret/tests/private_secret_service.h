// A session bus of the test's own (a dbus-daemon started on a socket in a
// temporary folder, with no service folders, so nothing real is started
// on it) and a Secret Service in memory on it: one collection, reachable
// as the "default" alias, items with labels, attributes and plain
// secrets, the "plain" session only. It answers what the keyring's client
// library asks when it stores, looks up and clears a text.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vm::testing {

struct FakeSecretItem {
    std::string label;
    std::map<std::string, std::string> attributes;
    std::string secret;
};

class PrivateSecretService {
public:
    PrivateSecretService() = default;
    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

    // Starts the bus in `folder` and the service on it; false (with the
    // reason) when the bus program is missing or does not start.
    bool start(const std::filesystem::path& folder, std::string* reason);
    // The bus's address, for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }
    // Ends the bus (and with it every connection to it).
    void stopBus();

    // The items kept now, by object path.
    std::map<std::string, FakeSecretItem> items() const;

    struct State;

private:
    void stopService();

    std::string address_;
    pid_t busPid_ = -1;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace vm::testing
