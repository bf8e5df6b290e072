// A relay on the loopback that holds every chunk for a while in each
// direction: a link with delay for the benchmarks, without a network of
// its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvine::test {

// Forwards one connection at a time to `target`, holding every chunk for
// `delay` in each direction.
class DelayRelay {
 public:
  DelayRelay(int target, std::chrono::milliseconds delay) : target(target), delay(delay) {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = Loopback(0);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    listen(listener, 8);
    acceptor = std::thread([this] { Accept(); });
  }
  ~DelayRelay() {
    shutdown(listener, SHUT_RDWR);
    close(listener);
    acceptor.join();
  }
  int port = 0;

 private:
  struct Chunk {
    std::chrono::steady_clock::time_point due;
    std::string bytes;
  };
  struct Pipe {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Chunk> chunks;
    bool ended = false;
  };
  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  void Accept() {
    for (;;) {
      const int client = accept(listener, nullptr, nullptr);
      if (client < 0) return;
      const int server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = Loopback(target);
      if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(client);
        close(server);
        continue;
      }
      std::thread([this, client, server] { Serve(client, server); }).detach();
    }
  }
  void Serve(int client, int server) {
    Pipe up, down;
    std::thread a([&] { Read(client, up); }), b([&] { Write(up, server); }), c([&] { Read(server, down); }),
        d([&] { Write(down, client); });
    a.join();
    b.join();
    shutdown(server, SHUT_WR);
    c.join();
    d.join();
    close(client);
    close(server);
  }
  void Read(int from, Pipe& pipe) {
    std::vector<char> buffer(1 << 16);
    ssize_t n;
    while ((n = recv(from, buffer.data(), buffer.size(), 0)) > 0) {
      std::lock_guard<std::mutex> guard(pipe.mutex);
      pipe.chunks.push_back({std::chrono::steady_clock::now() + delay, std::string(buffer.data(), size_t(n))});
      pipe.ready.notify_one();
    }
    std::lock_guard<std::mutex> guard(pipe.mutex);
    pipe.ended = true;
    pipe.ready.notify_one();
  }
  void Write(Pipe& pipe, int to) {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock<std::mutex> lock(pipe.mutex);
        pipe.ready.wait(lock, [&] { return !pipe.chunks.empty() || pipe.ended; });
        if (pipe.chunks.empty()) return;
        chunk = std::move(pipe.chunks.front());
        pipe.chunks.pop_front();
      }
      std::this_thread::sleep_until(chunk.due);
      for (size_t at = 0; at < chunk.bytes.size();) {
        const ssize_t k = send(to, chunk.bytes.data() + at, chunk.bytes.size() - at, MSG_NOSIGNAL);
        if (k <= 0) {
          shutdown(to, SHUT_RDWR);
          return;
        }
        at += size_t(k);
      }
    }
  }

  int target;
  std::chrono::milliseconds delay;
  int listener;
  std::thread acceptor;
};

}  // namespace talvine::test
