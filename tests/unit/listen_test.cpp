#include "cli/listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include "support/test_support.h"

namespace folian::cli {
namespace {

using folian::testing::MemoryStream;


TEST(ListenTest, BusyPortMovesToTheNextOne) {
  // Another process may take the neighbour between the check and the call:
  // try a few pairs.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Result<Listener> busy = listenLoopback(0);
    ASSERT_TRUE(busy.has_value()) << busy.error().message();
    const int port = busy->port();
    if (port >= 65535 || !listenLoopback(port + 1).has_value()) continue;

    Result<Listener> again = listenLoopback(port);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(),
              fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", port));

    MemoryStream out, err;
    Listening got = mustListen(port, out.file(), err.file());
    if (got.listener.port() != port + 1) continue;
    EXPECT_EQ(out.text(), fmt::format("포트 {} 사용 중 → {} 사용\n", port, port + 1));
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(got.url, fmt::format("http://localhost:{}", port + 1));
    EXPECT_TRUE(folian::testing::portAccepts(port + 1));
    return;
  }
  FAIL() << "no free pair of ports found";
}

TEST(ListenTest, FreeRequestedPortIsTakenSilently) {
  int port = 0;
  {
    Result<Listener> probe = listenLoopback(0);
    ASSERT_TRUE(probe.has_value());
    port = probe->port();
  }
  MemoryStream out, err;
  Listening got = mustListen(port, out.file(), err.file());
  EXPECT_EQ(got.listener.port(), port);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "");
}

TEST(ListenTest, PortZeroBindsRandomWithoutMessages) {
  MemoryStream out, err;
  Listening got = mustListen(0, out.file(), err.file());
  ASSERT_TRUE(got.listener.valid());
  EXPECT_GT(got.listener.port(), 0);
  EXPECT_EQ(got.url, fmt::format("http://localhost:{}", got.listener.port()));
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(folian::testing::portAccepts(got.listener.port()));
}

// No candidate can be bound: the warning names the whole range and a random
// port is used. A negative request must not land on port 0 or a low port
// inside its range (we may run as root).
TEST(ListenTest, ImpossibleRangesFallBackToRandom) {
  struct Case {
    int64_t port;
    const char* range;
  };
  const Case cases[] = {
      {70000, "70000~70019"},
      {-5, "-5~14"},
      {INT64_MAX, "9223372036854775807~-9223372036854775790"},
  };
  for (const Case& c : cases) {
    MemoryStream out, err;
    Listening got = mustListen(c.port, out.file(), err.file());
    EXPECT_EQ(out.text(), "") << c.port;
    EXPECT_EQ(err.text(),
              fmt::format("경고: 포트 {} 모두 사용 중이라 임의 포트로 실행합니다. origin이 바뀌어 "
                          "브라우저가 마이크 권한을 기억하지 못할 수 있습니다.\n",
                          c.range))
        << c.port;
    ASSERT_TRUE(got.listener.valid()) << c.port;
    EXPECT_GT(got.listener.port(), 1024) << c.port;
    EXPECT_EQ(got.url, fmt::format("http://localhost:{}", got.listener.port()));
  }
}

TEST(ListenTest, ListenerOwnsItsSocket) {
  Result<Listener> first = listenLoopback(0);
  ASSERT_TRUE(first.has_value());
  const int port = first->port();
  const int fd = first->fd();

  Listener moved = std::move(*first);
  EXPECT_FALSE(first->valid());
  EXPECT_EQ(moved.fd(), fd);
  EXPECT_EQ(moved.port(), port);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  // Released: the new owner closes it; the listener no longer does.
  int taken = moved.release();
  EXPECT_EQ(taken, fd);
  EXPECT_FALSE(moved.valid());
  moved.close();
  EXPECT_TRUE(folian::testing::portAccepts(port));
  ::close(taken);

  // Dropped: the port is free again.
  {
    Result<Listener> scoped = listenLoopback(port);
    ASSERT_TRUE(scoped.has_value());
  }
  EXPECT_TRUE(listenLoopback(port).has_value());
}

}  // namespace
}  // namespace folian::cli
