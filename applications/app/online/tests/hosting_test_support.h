// Hosting-service clients over scripted connections: each client made
// takes the next script; making more clients than scripts fails, so a test
// sees every request the code under test tried to make.
#pragma once

#include "applications/app/online/hosting_account.h"
#include "applications/core/net/testing/scripted_connection.h"

#include <deque>
#include <memory>
#include <string>

namespace vm::testing {

inline std::string httpReply(int status, const std::string& body, const std::string& type = "application/json")
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct ScriptedService {
    std::deque<std::unique_ptr<ConnectionScript>> scripts;
    std::deque<std::unique_ptr<ConnectionScript>> used;
    int clientsMade = 0;

    ConnectionScript& add(const std::string& reply)
    {
        scripts.push_back(std::make_unique<ConnectionScript>());
        scripts.back()->reply = reply;
        return *scripts.back();
    }

    // All the bytes sent over every connection, in order.
    std::string sent() const
    {
        std::string all;
        for (const auto& s : used)
            all += s->sent;
        return all;
    }

    HostingClients clients()
    {
        HostingClients out;
        out.hostLine = "api.test";
        out.make = [this](IHttpClient** client, const char* extraLine) -> HRESULT {
            ++clientsMade;
            if (scripts.empty())
                return E_UNEXPECTED;
            used.push_back(std::move(scripts.front()));
            scripts.pop_front();
            return createScriptedClient(client, used.back().get(), false, extraLine);
        };
        return out;
    }
};

} // namespace vm::testing
