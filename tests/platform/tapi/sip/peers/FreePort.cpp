#include "FreePort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

namespace peers {

namespace {

// Below the ephemeral range (32768 and up), where the kernel never picks a port on its own.
constexpr int kFirstPort = 20000;
constexpr int kBlockSize = 64;
constexpr int kBlocks = (32768 - kFirstPort) / kBlockSize;

// Whether a socket of `type` binds 127.0.0.1:port.
bool Binds(int type, std::uint16_t port) {
  int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// Hands out the ports of the blocks this process holds, each once.
class PortBlocks {
 public:
  // `count` consecutive ports that bind for both UDP and TCP; the first is even for a run.
  std::uint16_t Take(int count) {
    if (count < 1 || count > kBlockSize) throw std::invalid_argument("run of ports too long");
    std::lock_guard<std::mutex> lock(mutex_);
    for (int attempt = 0; attempt < kBlocks; ++attempt) {
      if (count > 1 && next_ % 2 != 0) ++next_;
      while (next_ + count <= end_) {
        int first = next_;
        next_ += count;
        if (AllBind(first, count)) return static_cast<std::uint16_t>(first);
      }
      ReserveBlock();
    }
    throw std::runtime_error("no free run of loopback ports");
  }

 private:
  static bool AllBind(int first, int count) {
    for (int port = first; port < first + count; ++port) {
      if (!Binds(SOCK_DGRAM, static_cast<std::uint16_t>(port)) ||
          !Binds(SOCK_STREAM, static_cast<std::uint16_t>(port)))
        return false;
    }
    return true;
  }

  // Locks a block no other process holds; the lock lasts as long as this process.
  void ReserveBlock() {
    auto folder = std::filesystem::temp_directory_path() / "quorvane-test-ports";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    ::chmod(folder.c_str(), 01777);
    std::mt19937 random(std::random_device{}());
    int start = std::uniform_int_distribution<int>(0, kBlocks - 1)(random);
    for (int i = 0; i < kBlocks; ++i) {
      int block = (start + i) % kBlocks;
      auto path = folder / ("block-" + std::to_string(block));
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        continue;
      }
      next_ = kFirstPort + block * kBlockSize;
      end_ = next_ + kBlockSize;
      return;  // fd stays open: closing it would give the block away
    }
    throw std::runtime_error("every block of loopback test ports is taken");
  }

  std::mutex mutex_;
  int next_ = 0;
  int end_ = 0;
};

PortBlocks& Blocks() {
  static PortBlocks blocks;
  return blocks;
}

}  // namespace

bool PortIsFree(std::uint16_t port) { return Binds(SOCK_DGRAM, port); }

std::uint16_t FreeUdpPort() { return Blocks().Take(1); }

std::uint16_t FreeTcpPort() { return Blocks().Take(1); }

std::uint16_t FreeUdpPortRun(int count) { return Blocks().Take(count); }

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace peers
