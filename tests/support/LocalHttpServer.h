// A real HTTP server on 127.0.0.1, run by threads of the test: each request's path goes to the
// test's handler, which writes the whole answer (status line and headers included) at its own
// pace, as a hostile update site would. HostileSite() is such a handler.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrin::testing {

class LocalHttpServer {
 public:
  class Connection {
   public:
    Connection(int fd, LocalHttpServer& server) : fd_(fd), server_(server) {}
    // Sends all of `bytes`; false once the client has gone or the server stops.
    bool Send(std::string_view bytes) {
      while (!bytes.empty()) {
        if (server_.stopping_) return false;
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        server_.sent_ += static_cast<std::uint64_t>(n);
      }
      return true;
    }
    // Waits; false when the server stops meanwhile.
    bool Pause(std::chrono::milliseconds time) {
      std::unique_lock lock(server_.mutex_);
      return !server_.wake_.wait_for(lock, time, [this] { return server_.stopping_.load(); });
    }

   private:
    int fd_;
    LocalHttpServer& server_;
  };
  using Handler = std::function<void(const std::string& path, Connection&)>;

  explicit LocalHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listen_ < 0 || ::bind(listen_, Address(address), size) != 0 || ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, Address(address), &size) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;
  ~LocalHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    for (int fd : clients_) ::close(fd);
    ::close(listen_);
  }

  // "http://127.0.0.1:PORT/"
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int Requests() const { return requests_; }
  std::uint64_t SentBytes() const { return sent_; }

  // The path's first folder chooses the site's manner; each ends on its own after 40 s or 64 MiB,
  // so that a client without limits ends too (later):
  //   /good/...     `body`, at once
  //   /trickle/...  2 bytes a second of an announced 100000
  //   /steady/...   40 KiB a second of an announced 100 MiB
  //   /silent/...   no answer at all
  //   /endless/...  data as fast as it goes, no length announced
  //   /huge/...     an announced 1 GiB, as fast as it goes
  static Handler HostileSite(std::string body) {
    return [body = std::move(body)](const std::string& path, Connection& client) {
      using std::chrono::milliseconds;
      const auto manner = path.substr(0, path.find('/', 1));
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
      const auto going = [&] { return std::chrono::steady_clock::now() < until; };
      const std::string block(64 * 1024, 'x');
      constexpr std::uint64_t kMost = 64ull * 1024 * 1024;
      if (manner == "/good") {
        client.Send(Head(body.size()) + body);
      } else if (manner == "/trickle") {
        if (!client.Send(Head(100000))) return;
        while (going() && client.Send("x") && client.Pause(milliseconds(500))) {
        }
      } else if (manner == "/steady") {
        if (!client.Send(Head(100ull * 1024 * 1024))) return;
        while (going() && client.Send(block.substr(0, 4096)) && client.Pause(milliseconds(100))) {
        }
      } else if (manner == "/silent") {
        while (going() && client.Pause(milliseconds(100))) {
        }
      } else if (manner == "/endless" || manner == "/huge") {
        const bool announced = manner == "/huge";
        if (!client.Send(Head(announced ? std::optional<std::uint64_t>(1ull << 30) : std::nullopt)))
          return;
        for (std::uint64_t sent = 0; sent < kMost && going() && client.Send(block);
             sent += block.size()) {
        }
      } else {
        client.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      }
    };
  }

  // A 200 answer's head, with a length or without one (the body then ends with the connection).
  static std::string Head(std::optional<std::uint64_t> length) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
    return head + "Connection: close\r\n\r\n";
  }

 private:
  static sockaddr* Address(sockaddr_in& address) { return reinterpret_cast<sockaddr*>(&address); }

  void Accept() {
    while (!stopping_) {
      pollfd waiting{listen_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Sends give up now and then to look at `stopping_`.
      const timeval tick{0, 100 * 1000};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tick, sizeof tick);
      const timeval patience{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
      std::lock_guard lock(mutex_);
      clients_.push_back(fd);
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    ++requests_;
    // "GET /path HTTP/1.1"
    const auto start = request.find(' ');
    const auto end = request.find(' ', start + 1);
    if (start == std::string::npos || end == std::string::npos) return;
    Connection connection(fd, *this);
    handler_(request.substr(start + 1, end - start - 1), connection);
    ::shutdown(fd, SHUT_WR);
  }

  Handler handler_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<std::uint64_t> sent_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<int> clients_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace tavrin::testing
