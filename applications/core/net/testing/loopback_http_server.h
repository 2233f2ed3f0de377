// An HTTP server on 127.0.0.1 for tests of real connections: it listens on
// a free port, serves each connection on a thread of its own (keep-alive:
// one request after another until the peer closes) and answers each request
// with what the handler returns for its path. The handler runs on the
// connection's thread; it may block (a test's gate) until the test lets it
// go. Every request's path is kept in arrival order.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vm::testing {

class LoopbackHttpServer {
public:
    // The whole reply (status line, headers, body) for a request path.
    using Handler = std::function<std::string(const std::string& path)>;

    explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~LoopbackHttpServer() { stop(); }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // 0 when the server could not start.
    std::uint16_t port() const { return port_; }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_)
                return;
            stopped_ = true;
            for (int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
        }
        if (listener_ >= 0)
            ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable())
            acceptor_.join();
        for (std::thread& t : connections_)
            t.join();
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
    }

    std::vector<std::string> paths()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }
    std::size_t connectionCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return connectionCount_;
    }
    // Blocks until `count` requests have arrived.
    void waitForRequests(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait(lock, [&] { return paths_.size() >= count || stopped_; });
    }

    // A reply with a body and its length.
    static std::string reply(int status, const std::string& body, const char* type = "image/png")
    {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

private:
    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            std::lock_guard<std::mutex> lock(mutex_);
            if (fd < 0 || stopped_) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            ++connectionCount_;
            open_.push_back(fd);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const std::size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                pending.append(buffer, std::size_t(n));
                continue;
            }
            const std::string head = pending.substr(0, end);
            pending.erase(0, end + 4);
            const std::size_t first = head.find(' '), second = head.find(' ', first + 1);
            const std::string path = first == std::string::npos ? std::string()
                                                                : head.substr(first + 1, second - first - 1);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                paths_.push_back(path);
            }
            arrived_.notify_all();
            if (!sendAll(fd, handler_(path)))
                break;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < open_.size(); ++i)
            if (open_[i] == fd) {
                open_.erase(open_.begin() + std::ptrdiff_t(i));
                break;
            }
        ::close(fd);
    }

    static bool sendAll(int fd, const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += std::size_t(n);
        }
        return true;
    }

    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::thread> connections_; // joined by stop
    std::vector<int> open_;
    std::vector<std::string> paths_;
    std::size_t connectionCount_ = 0;
    bool stopped_ = false;
};

} // namespace vm::testing
