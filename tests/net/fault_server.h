// A scripted server on an ephemeral loopback port, for the faults real servers will not make.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qavel::test {

// The server's side of one connection.
class peer {
  public:
    explicit peer(int fd) : fd_(fd) {}
    // False once the client has gone.
    bool send(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // One line without CR LF; false when the client closed.
    bool read_line(std::string& line) {
        line.clear();
        char c = 0;
        for (;;) {
            ssize_t n = ::recv(fd_, &c, 1, 0);
            if (n <= 0)
                return false;
            if (c == '\n')
                break;
            line.push_back(c);
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        received.push_back(line);
        return true;
    }
    // Whatever bytes come next (compressed commands have no line ends to wait for); false
    // when the client closed.
    bool read_some(std::string& data) {
        char block[4096];
        const ssize_t n = ::recv(fd_, block, sizeof block, 0);
        if (n <= 0)
            return false;
        data.assign(block, static_cast<size_t>(n));
        return true;
    }
    // Reads lines up to the one given (e.g. "." after POST).
    void read_until(const std::string& last) {
        std::string line;
        while (read_line(line) && line != last) {
        }
    }
    std::vector<std::string> received;

  private:
    int fd_;
};

// Accepts connections one after another and runs the script on each, until destroyed.
class fault_server {
  public:
    using script = std::function<void(peer&)>;

    // Listens on 127.0.0.1, or on ::1 with ipv6 (port() is 0 when that is not possible).
    explicit fault_server(script s, bool ipv6 = false) : script_(std::move(s)) {
        int one = 1;
        if (ipv6) {
            listen_fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
            ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            socklen_t len = sizeof a;
            if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
                ::listen(listen_fd_, 4) != 0) {
                if (listen_fd_ >= 0)
                    ::close(listen_fd_);
                listen_fd_ = -1;
                return;
            }
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin6_port);
        } else {
            listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ::listen(listen_fd_, 4);
            socklen_t len = sizeof a;
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin_port);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~fault_server() {
        if (listen_fd_ < 0)
            return;
        stop_ = true;
        int current = current_fd_.load();
        if (current >= 0)
            ::shutdown(current, SHUT_RDWR);
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        thread_.join();
    }
    int port() const { return port_; }
    // Lines the client sent, once n connections have been handled to their end.
    std::vector<std::string> received(int n = 1) {
        while (finished_.load() < n)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

  private:
    void run() {
        while (!stop_) {
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0)
                return;
            current_fd_ = fd;
            peer p(fd);
            script_(p);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.insert(received_.end(), p.received.begin(), p.received.end());
            }
            current_fd_ = -1;
            ::close(fd);
            ++finished_;
        }
    }
    script script_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> current_fd_{-1};
    std::atomic<int> finished_{0};
    std::mutex mutex_;
    std::thread thread_;
    std::vector<std::string> received_;
};

}  // namespace qavel::test
