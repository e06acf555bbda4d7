// The least a call of Quorvane's shape can cost on this machine: the same wake-ups and
// packets with no work between them. A player thread sleeps 10 ms turns, a monitor thread
// 100 ms turns, and a media thread wakes on 20 ms absolute deadlines, reads what has come in
// with one recvmmsg and sends one 172-byte RTP packet. Whatever a real line does beyond its
// system calls comes on top of this, so a target below it cannot be met by any code that
// keeps these turns.
//   call_floor PORT SECONDS   sends to 127.0.0.1:PORT; prints "port N" once it is bound
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr long kNanosPerMilli = 1000000;
constexpr long kPeriodNanos = 20 * kNanosPerMilli;
constexpr std::size_t kFrames = 160;
constexpr std::size_t kBatch = 8;

std::atomic<bool> stopping{false};

void SleepTurns(const char* name, long milliseconds) {
  (void)pthread_setname_np(pthread_self(), name);
  const timespec turn{0, milliseconds * kNanosPerMilli};
  while (!stopping.load(std::memory_order_relaxed)) {
    clock_nanosleep(CLOCK_MONOTONIC, 0, &turn, nullptr);
  }
}

void AddPeriod(timespec& at) {
  at.tv_nsec += kPeriodNanos;
  if (at.tv_nsec >= 1000 * kNanosPerMilli) {
    at.tv_nsec -= 1000 * kNanosPerMilli;
    ++at.tv_sec;
  }
}

void SendPeriods(int socket, const sockaddr_in& peer) {
  (void)pthread_setname_np(pthread_self(), "media");
  std::array<std::uint8_t, 12 + kFrames> packet{};
  packet[0] = 0x80;
  std::memset(packet.data() + 12, 0xFF, kFrames);  // PCMU silence
  std::array<std::array<std::uint8_t, 2048>, kBatch> buffers{};
  std::array<iovec, kBatch> vectors{};
  std::array<mmsghdr, kBatch> messages{};
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!stopping.load(std::memory_order_relaxed)) {
    AddPeriod(next);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    for (std::size_t i = 0; i < kBatch; ++i) {
      vectors[i] = iovec{buffers[i].data(), buffers[i].size()};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    (void)recvmmsg(socket, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
    const std::uint16_t sequenceOut = htons(sequence++);
    const std::uint32_t timestampOut = htonl(timestamp);
    timestamp += kFrames;
    std::memcpy(packet.data() + 2, &sequenceOut, sizeof sequenceOut);
    std::memcpy(packet.data() + 4, &timestampOut, sizeof timestampOut);
    (void)sendto(socket, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                 sizeof peer);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: call_floor PORT SECONDS\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int seconds = std::atoi(argv[2]);
  if (port <= 0 || port > 65535 || seconds <= 0) {
    std::fprintf(stderr, "call_floor: PORT must be 1-65535 and SECONDS positive\n");
    return 2;
  }
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  if (socket < 0 || bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    std::perror("call_floor: socket");
    return 1;
  }
  std::printf("port %d\n", ntohs(local.sin_port));
  std::fflush(stdout);
  sockaddr_in peer = local;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));

  std::thread player(SleepTurns, "player", 10L);
  std::thread monitor(SleepTurns, "monitor", 100L);
  std::thread media(SendPeriods, socket, peer);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stopping = true;
  player.join();
  monitor.join();
  media.join();
  close(socket);
  return 0;
}
