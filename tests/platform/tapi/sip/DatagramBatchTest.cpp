#include "platform/tapi/sip/DatagramBatch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "peers/FreePort.h"

namespace sipline {
namespace {

int BoundSocket(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address = peers::Loopback(port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

struct Received {
  std::string data;
  std::uint16_t sourcePort;
};

void Keep(const sa* source, mbuf* datagram, void* arg) {
  static_cast<std::vector<Received>*>(arg)->push_back(
      {std::string(reinterpret_cast<const char*>(mbuf_buf(datagram)), mbuf_get_left(datagram)),
       sa_port(source)});
}

class DatagramBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiverPort_ = peers::FreeUdpPort();
    senderPort_ = peers::FreeUdpPort();
    // Blocking on purpose: a read must never wait, whatever the socket's mode.
    receiver_ = BoundSocket(receiverPort_);
    sender_ = BoundSocket(senderPort_);
    ASSERT_TRUE(batch_.Open());
  }
  void TearDown() override {
    ::close(receiver_);
    ::close(sender_);
  }
  void Send(const std::string& data) {
    sockaddr_in to = peers::Loopback(receiverPort_);
    ASSERT_EQ(
        ::sendto(sender_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(data.size()));
  }
  std::vector<Received> Read(std::size_t limit) {
    std::vector<Received> got;
    batch_.ReadWaiting(receiver_, limit, &Keep, &got);
    return got;
  }

  std::uint16_t receiverPort_ = 0;
  std::uint16_t senderPort_ = 0;
  int receiver_ = -1;
  int sender_ = -1;
  DatagramBatch batch_;
};

TEST_F(DatagramBatchTest, HandsOnWhatWaitsInOrderUpToTheLimitAndKeepsTheRestForTheNextRead) {
  // More than one batch of buffers, and one more than the limit.
  for (int i = 0; i < 7; ++i) Send("packet " + std::to_string(i) + std::string(i * 100, 'x'));
  std::vector<Received> first = Read(6);
  ASSERT_EQ(first.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(first[i].data, "packet " + std::to_string(i) + std::string(i * 100, 'x'));
    EXPECT_EQ(first[i].sourcePort, senderPort_);
  }
  std::vector<Received> second = Read(6);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].data, "packet 6" + std::string(600, 'x'));
  EXPECT_TRUE(Read(6).empty());
}

TEST_F(DatagramBatchTest, ADatagramLongerThanLibreReadsIsCutAsLibreCutsIt) {
  Send(std::string(9000, 'y'));
  std::vector<Received> got = Read(4);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, std::string(8192, 'y'));
}

}  // namespace
}  // namespace sipline
