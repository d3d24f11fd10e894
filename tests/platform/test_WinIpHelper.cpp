// The extended TCP and UDP tables: the simulated machine's endpoints and a real listening socket
// of this process on the host.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "platform/WinIpHelper.h"
#include "platform/WinModule.h"
#include "platform/WinProcess.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Asks first with a null buffer, which must fail and leave the needed byte count in size, then
// fetches the table into a buffer of that size. Any other final answer is recorded as a test
// failure and gives an empty vector, so callers can loop over the result without checking it.
std::vector<win::MIB_TCPROW_OWNER_PID> TcpRows(win::TCP_TABLE_CLASS cls) {
  win::DWORD size = 0;
  win::DWORD rc = win::GetExtendedTcpTable(nullptr, &size, win::TRUE, AF_INET, cls, 0);
  EXPECT_EQ(rc, win::ERROR_INSUFFICIENT_BUFFER);
  // On the host the table grows when another process opens a socket between the two calls: the
  // second call then answers the larger size, and the read is made again with it.
  std::vector<uint8_t> buf;
  // The limit of eight tries ends the test with a failure if the table keeps outgrowing its
  // buffer, instead of looping without end.
  for (int attempt = 0; attempt < 8 && rc == win::ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buf.assign(size, 0);
    rc = win::GetExtendedTcpTable(buf.data(), &size, win::TRUE, AF_INET, cls, 0);
  }
  EXPECT_EQ(rc, win::NO_ERROR);
  if (rc != win::NO_ERROR) return {};
  auto* t = reinterpret_cast<win::MIB_TCPTABLE_OWNER_PID*>(buf.data());
  // The rows lie inside buf, which is freed on return, so dwNumEntries of them are copied out.
  return std::vector<win::MIB_TCPROW_OWNER_PID>(t->table, t->table + t->dwNumEntries);
}

TEST(IpHelper, SimulatedEndpointsInNetworkOrder) {
  testsupport::TempDir dir;
  testsupport::SimMachine sim(dir / "m");
  sim.Set("Tcp.b", "PID", "7").Set("Tcp.b", "Local", "10.0.0.2:1050");
  sim.Set("Tcp.b", "Remote", "10.0.0.5:6667").Set("Tcp.b", "State", "ESTABLISHED");
  // This endpoint names neither State nor Remote. It is expected back as LISTEN, and it is the
  // single row that the listener class gives further down.
  sim.Set("Tcp.a", "PID", "8").Set("Tcp.a", "Local", "0.0.0.0:135");
  sim.Set("Udp.1", "PID", "9").Set("Udp.1", "Local", "0.0.0.0:53");
  testsupport::ScopedMachine m(sim.Load());
  auto all = TcpRows(win::TCP_TABLE_OWNER_PID_ALL);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].dwOwningPid, 8u);  // sorted by local address
  EXPECT_EQ(all[0].dwState, win::MIB_TCP_STATE_LISTEN);
  // Ports and addresses stay in network order in the rows, so the expected values go through htons
  // and inet_addr instead of being compared as plain numbers.
  EXPECT_EQ(all[0].dwLocalPort, htons(135));
  EXPECT_EQ(all[1].dwRemoteAddr, inet_addr("10.0.0.5"));
  EXPECT_EQ(all[1].dwRemotePort, htons(6667));
  EXPECT_EQ(all[1].dwState, win::MIB_TCP_STATE_ESTAB);
  EXPECT_EQ(TcpRows(win::TCP_TABLE_OWNER_PID_LISTENER).size(), 1u);
  win::DWORD size = 0;
  // A family other than AF_INET must be refused outright, not answered with a size, although the
  // buffer is null here too.
  EXPECT_EQ(
      win::GetExtendedTcpTable(nullptr, &size, win::TRUE, 23, win::TCP_TABLE_OWNER_PID_ALL, 0),
      win::ERROR_NOT_SUPPORTED);
  // Nothing changes the simulated machine between the two calls, so one sized fetch is enough and
  // the retry loop of TcpRows is not needed.
  ASSERT_EQ(
      win::GetExtendedUdpTable(nullptr, &size, win::FALSE, AF_INET, win::UDP_TABLE_OWNER_PID, 0),
      win::ERROR_INSUFFICIENT_BUFFER);
  std::vector<uint8_t> buf(size);
  ASSERT_EQ(
      win::GetExtendedUdpTable(buf.data(), &size, win::FALSE, AF_INET, win::UDP_TABLE_OWNER_PID, 0),
      win::NO_ERROR);
  auto* u = reinterpret_cast<win::MIB_UDPTABLE_OWNER_PID*>(buf.data());
  ASSERT_EQ(u->dwNumEntries, 1u);
  EXPECT_EQ(u->table[0].dwLocalPort, htons(53));
  EXPECT_EQ(u->table[0].dwOwningPid, 9u);
}

// The port is left at zero, so bind picks a free one and getsockname reads it back into a. That
// avoids a clash with a port already in use on the host.
TEST(IpHelper, HostListeningSocketOfThisProcess) {
  testsupport::ScopedMachine m(platform::MakeHostMachine());
  int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 1), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  bool found = false;
  // Both sides are in network order and compare without conversion. The address is checked as
  // well, since another socket may use the same port number on a different address.
  for (const auto& r : TcpRows(win::TCP_TABLE_OWNER_PID_ALL))
    if (r.dwLocalPort == a.sin_port && r.dwLocalAddr == htonl(INADDR_LOOPBACK)) {
      found = true;
      EXPECT_EQ(r.dwState, win::MIB_TCP_STATE_LISTEN);
      EXPECT_EQ(r.dwOwningPid, uint32_t(getpid()));  // our own descriptors are always readable
    }
  EXPECT_TRUE(found);
  close(s);
}

TEST(IpHelper, BoundByNameAsTheCollectorsBindThem) {
  testsupport::ScopedMachine m(platform::MakeHostMachine());
  win::HMODULE ip = win::LoadLibraryW(u"iphlpapi.dll");
  ASSERT_NE(ip, nullptr);
  // Comparing with the address of the linked function proves that the lookup by name gives this
  // very implementation, not merely something non-null.
  EXPECT_EQ(win::GetProcAddress(ip, "GetExtendedTcpTable"),
            reinterpret_cast<win::FARPROC>(&win::GetExtendedTcpTable));
  EXPECT_NE(win::GetProcAddress(ip, "GetExtendedUdpTable"), nullptr);
  win::HMODULE ps = win::LoadLibraryW(u"psapi.dll");
  EXPECT_EQ(win::GetProcAddress(ps, "EnumProcesses"),
            reinterpret_cast<win::FARPROC>(&win::EnumProcesses));
  win::FreeLibrary(ip);
  win::FreeLibrary(ps);
}

}  // namespace
