// The callers' media end of a farm burst: one UDP socket per call, all on one epoll loop, so
// that the callers of a machine's worth of lines cost a small share of what the lines cost.
//
// Each socket keeps what arrives with the kernel's receive time (SO_TIMESTAMPNS) and, like a
// phone, sends the caller's audio (PCMU silence every 20 ms) from the first packet heard
// until the line has been silent for a second. Once a call has heard its whole greeting, the
// caller presses its key: RFC 4733 events in place of the audio, 20 ms apart, the end packet
// three times. A connected line sends silence whenever no prompt plays, so the greeting
// starts with a marked packet; a second marked packet before the key means another prompt,
// and the caller then never presses. A caller that is to hear the greeting again first
// presses '*' after it (a key that is no vote plays the greeting again), as often as its
// replays say, so that calls last several greetings and end in no order.
//
//   farm_callers ADDRESS COUNT GREETING_FRAMES OPTIONS REPLAYS RECORD
// Prints "port N replays R" for each call in order and then "ready". Call i presses key
// i % (OPTIONS + 1) after R replays, R between 0 and REPLAYS, spread over the calls.
// Runs until its standard input ends (or SIGTERM), then writes what each
// call heard to RECORD (little-endian): per call u32 strays, i64 key sent (ns, 0 for none),
// u32 packet count, then per packet i64 arrival (ns since the epoch), u16 sequence,
// u32 timestamp, u8 marker, u8 payload type, u8 silent (comfort noise or pure G.711 silence).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kMilli = 1000000;
constexpr std::int64_t kPeriod = 20 * kMilli;
constexpr std::int64_t kOverAfter = 1000 * kMilli;  // a line silent this long has hung up
constexpr std::int64_t kKeyAfterGreeting = 100 * kMilli;
constexpr std::size_t kFrames = 160;
constexpr int kEventPackets = 7;  // 140 ms of event, then the end packet three times
constexpr int kAudio = -1;        // a timer's index for the caller's next audio packet
constexpr std::uint8_t kPcmu = 0;
constexpr std::uint8_t kPcma = 8;
constexpr std::uint8_t kComfortNoise = 13;
constexpr std::uint8_t kEvent = 101;
constexpr std::uint8_t kStar = 10;  // RFC 4733's event for '*'

constexpr int kStdin = 0;

volatile sig_atomic_t stopping = 0;

void Stop(int) { stopping = 1; }

std::int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

struct Heard {
  std::int64_t arrived;
  std::uint16_t sequence;
  std::uint32_t timestamp;
  bool marker;
  std::uint8_t type;
  bool silent;
};

struct Call {
  int socket = -1;
  std::uint8_t key = 0;
  sockaddr_in peer{};
  bool connected = false;
  std::uint32_t strays = 0;   // packets from a second line that answered the same INVITE
  int greetingHeard = 0;      // -1 once the key is due or never will be
  int replays = 0;            // greetings still to hear again before the vote
  std::uint8_t pressing = 0;  // the key of the events being sent
  std::int64_t keySent = 0;   // the vote's first event
  bool inEvent = false;
  std::int64_t lastHeard = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::uint32_t eventTimestamp = 0;
  std::vector<Heard> heard;
};

struct Timer {
  std::int64_t due;
  std::uint64_t order;
  std::size_t call;
  int index;  // an event packet's number, or kAudio
  bool operator>(const Timer& other) const {
    return due != other.due ? due > other.due : order > other.order;
  }
};

// The payload of an RTP packet, past its CSRCs and header extension, without padding.
bool Payload(const std::uint8_t* data, std::size_t size, std::size_t& start, std::size_t& end) {
  start = 12 + 4 * std::size_t{data[0] & 0x0Fu};
  if ((data[0] & 0x10) != 0) {
    if (size < start + 4) return false;
    start +=
        4 + 4 * std::size_t{static_cast<std::uint16_t>(data[start + 2] << 8 | data[start + 3])};
  }
  end = size;
  if ((data[0] & 0x20) != 0 && end > start)
    end -= std::min<std::size_t>(data[size - 1], end - start);
  return start <= end;
}

bool Silent(std::uint8_t type, const std::uint8_t* payload, std::size_t size) {
  if (type == kComfortNoise) return true;
  if ((type != kPcmu && type != kPcma) || size == 0) return false;
  const std::uint8_t silence = type == kPcmu ? 0xFF : 0xD5;
  return std::all_of(payload, payload + size, [silence](std::uint8_t b) { return b == silence; });
}

class Callers {
 public:
  explicit Callers(int greetingFrames) : greetingFrames_(greetingFrames) {}

  bool Open(const char* address, std::size_t count, int options, int replays) {
    std::mt19937 random(std::random_device{}());
    poll_ = epoll_create1(EPOLL_CLOEXEC);
    if (poll_ < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, address, &local.sin_addr) != 1) return false;
    calls_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      Call& call = calls_[i];
      call.key = static_cast<std::uint8_t>(i % static_cast<std::size_t>(options + 1));
      // Knuth's multiplicative hash: neighbouring calls get unlike counts.
      call.replays =
          static_cast<int>((i * 2654435761u >> 8) % static_cast<std::size_t>(replays + 1));
      call.sequence = static_cast<std::uint16_t>(random());
      call.timestamp = static_cast<std::uint32_t>(random());
      call.ssrc = static_cast<std::uint32_t>(random());
      call.heard.reserve(512);
      call.socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      const int on = 1;
      if (call.socket < 0 ||
          setsockopt(call.socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
          bind(call.socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return false;
      }
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = i;
      if (epoll_ctl(poll_, EPOLL_CTL_ADD, call.socket, &event) != 0) return false;
    }
    epoll_event input{};
    input.events = EPOLLIN;
    input.data.u64 = count;  // standard input: its end stops the run
    return epoll_ctl(poll_, EPOLL_CTL_ADD, kStdin, &input) == 0;
  }

  int Replays(std::size_t i) const { return calls_[i].replays; }

  int Port(std::size_t i) const {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(calls_[i].socket, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.sin_port);
  }

  void Run() {
    std::array<epoll_event, 256> events{};
    while (stopping == 0) {
      const std::int64_t now = Now();
      while (!timers_.empty() && timers_.top().due <= now) {
        const Timer timer = timers_.top();
        timers_.pop();
        Fire(timer, now);
      }
      int wait = 50;
      if (!timers_.empty()) {
        const std::int64_t until = timers_.top().due - Now();
        wait = static_cast<int>(std::clamp<std::int64_t>((until + kMilli - 1) / kMilli, 0, 50));
      }
      const int ready = epoll_wait(poll_, events.data(), static_cast<int>(events.size()), wait);
      for (int n = 0; n < ready; ++n) {
        const std::size_t i = events[static_cast<std::size_t>(n)].data.u64;
        if (i == calls_.size()) {
          char buffer[256];
          if (read(kStdin, buffer, sizeof buffer) <= 0) return;
        } else {
          Receive(i);
        }
      }
    }
  }

  bool Write(const char* path) const {
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return false;
    std::vector<std::uint8_t> bytes;
    for (const Call& call : calls_) {
      bytes.clear();
      Put(bytes, call.strays);
      Put(bytes, call.keySent);
      Put(bytes, static_cast<std::uint32_t>(call.heard.size()));
      for (const Heard& h : call.heard) {
        Put(bytes, h.arrived);
        Put(bytes, h.sequence);
        Put(bytes, h.timestamp);
        bytes.push_back(h.marker ? 1 : 0);
        bytes.push_back(h.type);
        bytes.push_back(h.silent ? 1 : 0);
      }
      if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        std::fclose(out);
        return false;
      }
    }
    return std::fclose(out) == 0;
  }

 private:
  template <typename T>
  static void Put(std::vector<std::uint8_t>& bytes, T value) {
    for (std::size_t b = 0; b < sizeof value; ++b) {
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * b)));
    }
  }

  void Schedule(std::size_t call, int index, std::int64_t due) {
    timers_.push(Timer{due, ++order_, call, index});
  }

  void Send(Call& call, const std::uint8_t* packet, std::size_t size) {
    (void)sendto(call.socket, packet, size, 0, reinterpret_cast<const sockaddr*>(&call.peer),
                 sizeof call.peer);
  }

  std::size_t Header(Call& call, std::uint8_t* packet, bool marker, std::uint8_t type,
                     std::uint32_t timestamp) {
    packet[0] = 0x80;
    packet[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | type);
    const std::uint16_t sequence = htons(call.sequence++);
    const std::uint32_t stamp = htonl(timestamp);
    const std::uint32_t ssrc = htonl(call.ssrc);
    std::memcpy(packet + 2, &sequence, 2);
    std::memcpy(packet + 4, &stamp, 4);
    std::memcpy(packet + 8, &ssrc, 4);
    return 12;
  }

  void Fire(const Timer& timer, std::int64_t now) {
    Call& call = calls_[timer.call];
    std::array<std::uint8_t, 12 + kFrames> packet{};
    if (timer.index == kAudio) {
      if (now - call.lastHeard > kOverAfter) return;  // the call is over
      if (!call.inEvent) {
        const std::size_t size = Header(call, packet.data(), false, kPcmu, call.timestamp);
        std::memset(packet.data() + size, 0xFF, kFrames);
        Send(call, packet.data(), size + kFrames);
      }
      call.timestamp += kFrames;
      Schedule(timer.call, kAudio, timer.due + kPeriod);
      return;
    }
    const int index = timer.index;
    const bool end = index >= kEventPackets;
    call.inEvent = !end;
    if (index == 0) call.eventTimestamp = call.timestamp;
    std::size_t size = Header(call, packet.data(), index == 0, kEvent, call.eventTimestamp);
    const auto duration = static_cast<std::uint16_t>((std::min(index, kEventPackets) + 1) *
                                                     static_cast<int>(kFrames));
    packet[size++] = call.pressing;
    packet[size++] = static_cast<std::uint8_t>((end ? 0x80 : 0) | 10);
    packet[size++] = static_cast<std::uint8_t>(duration >> 8);
    packet[size++] = static_cast<std::uint8_t>(duration & 0xFF);
    for (int copy = 0; copy < (end ? 3 : 1); ++copy) Send(call, packet.data(), size);
    if (index == 0 && call.pressing == call.key && call.replays == 0) call.keySent = now;
    if (!end) Schedule(timer.call, index + 1, now + kPeriod);
  }

  void Receive(std::size_t i) {
    Call& call = calls_[i];
    std::array<std::uint8_t, 2048> data{};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
    while (true) {
      sockaddr_in source{};
      iovec vector{data.data(), data.size()};
      msghdr message{};
      message.msg_name = &source;
      message.msg_namelen = sizeof source;
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      message.msg_control = control.data();
      message.msg_controllen = control.size();
      const ssize_t got = recvmsg(call.socket, &message, 0);
      if (got < 0) return;
      const auto size = static_cast<std::size_t>(got);
      std::int64_t arrived = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
          timespec stamp{};
          std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
          arrived = std::int64_t{stamp.tv_sec} * 1000000000 + stamp.tv_nsec;
        }
      }
      if (arrived == 0) arrived = Now();
      std::size_t start = 0;
      std::size_t end = 0;
      if (size < 12 || data[0] >> 6 != 2 || !Payload(data.data(), size, start, end)) continue;
      // Like a phone, the caller keeps to the first line that answered.
      if (!call.connected) {
        call.connected = true;
        call.peer = source;
        Schedule(i, kAudio, arrived + kPeriod);
      } else if (source.sin_addr.s_addr != call.peer.sin_addr.s_addr ||
                 source.sin_port != call.peer.sin_port) {
        ++call.strays;
        continue;
      }
      call.lastHeard = arrived;
      const bool marker = (data[1] & 0x80) != 0;
      const auto type = static_cast<std::uint8_t>(data[1] & 0x7F);
      const bool quiet = Silent(type, data.data() + start, end - start);
      const auto sequence = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
      std::uint32_t timestamp = 0;
      std::memcpy(&timestamp, data.data() + 4, 4);
      call.heard.push_back(Heard{arrived, sequence, ntohl(timestamp), marker, type, quiet});
      if (type != kPcmu || call.keySent != 0 || call.greetingHeard < 0) continue;
      if (call.greetingHeard == 0 && quiet && !marker) continue;  // silence before the greeting
      if (marker && call.greetingHeard > 0) {
        call.greetingHeard = -1;  // a second prompt before the key: never press
        continue;
      }
      if (++call.greetingHeard == greetingFrames_) {
        if (call.pressing == kStar) --call.replays;  // the greeting it asked for again
        call.pressing = call.replays > 0 ? kStar : call.key;
        call.greetingHeard = call.replays > 0 ? 0 : -1;
        Schedule(i, 0, arrived + kKeyAfterGreeting);
      }
    }
  }

  int greetingFrames_;
  int poll_ = -1;
  std::vector<Call> calls_;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
  std::uint64_t order_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: farm_callers ADDRESS COUNT GREETING_FRAMES OPTIONS REPLAYS RECORD\n");
    return 2;
  }
  const long count = std::atol(argv[2]);
  const int greetingFrames = std::atoi(argv[3]);
  const int options = std::atoi(argv[4]);
  const int replays = std::atoi(argv[5]);
  if (count <= 0 || greetingFrames <= 0 || options < 1 || options > 9 || replays < 0) {
    std::fprintf(stderr,
                 "farm_callers: COUNT and GREETING_FRAMES positive, OPTIONS 1-9, REPLAYS >= 0\n");
    return 2;
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < static_cast<rlim_t>(count) + 64) {
    files.rlim_cur = std::min(files.rlim_max, static_cast<rlim_t>(count) + 1024);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  struct sigaction action {};
  action.sa_handler = Stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Callers callers(greetingFrames);
  if (!callers.Open(argv[1], static_cast<std::size_t>(count), options, replays)) {
    std::fprintf(stderr, "farm_callers: %s\n", std::strerror(errno));
    return 1;
  }
  for (long i = 0; i < count; ++i)
    std::printf("port %d replays %d\n", callers.Port(static_cast<std::size_t>(i)),
                callers.Replays(static_cast<std::size_t>(i)));
  std::printf("ready\n");
  std::fflush(stdout);
  callers.Run();
  if (!callers.Write(argv[6])) {
    std::fprintf(stderr, "farm_callers: %s: %s\n", argv[6], std::strerror(errno));
    return 1;
  }
  return 0;
}
