// The ICMP echo helper: an echo of the loopback address (where the system allows the program ICMP
// sockets), and the answers without any echo: a bad handle, no address, a reply buffer too small.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/WinIcmp.h"
#include "platform/WinModule.h"

namespace {

constexpr win::IPAddr kLoopback = 0x0100007F;  // 127.0.0.1 in network byte order

TEST(Icmp, EchoOfTheLoopbackAddress) {
  win::HANDLE h = win::IcmpCreateFile();
  ASSERT_NE(h, nullptr);
  char data[32];
  std::memset(data, 'q', sizeof data);
  std::vector<uint8_t> buf(sizeof(win::ICMP_ECHO_REPLY) + 64);
  const win::DWORD n = win::IcmpSendEcho(h, kLoopback, data, sizeof data, nullptr, buf.data(),
                                         win::DWORD(buf.size()), 2000);
  const auto* reply = reinterpret_cast<const win::ICMP_ECHO_REPLY*>(buf.data());
  if (n == 0 && win::GetLastError() == win::ERROR_ACCESS_DENIED) {
    EXPECT_EQ(reply->Status, win::IP_GENERAL_FAILURE);
    EXPECT_TRUE(win::IcmpCloseHandle(h));
    GTEST_SKIP() << "this system allows no ICMP echo (neither datagram nor raw sockets)";
  }
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(reply->Status, win::IP_SUCCESS);
  EXPECT_EQ(reply->Address, kLoopback);
  ASSERT_EQ(reply->DataSize, sizeof data);
  EXPECT_EQ(std::memcmp(reply->Data, data, sizeof data), 0);
  EXPECT_TRUE(win::IcmpCloseHandle(h));
}

TEST(Icmp, NoEchoWithoutAddressHandleOrRoom) {
  win::HANDLE h = win::IcmpCreateFile();
  char data[8] = {};
  std::vector<uint8_t> buf(sizeof(win::ICMP_ECHO_REPLY) + 64);
  const auto* reply = reinterpret_cast<const win::ICMP_ECHO_REPLY*>(buf.data());
  EXPECT_EQ(
      win::IcmpSendEcho(h, 0xFFFFFFFF, data, 8, nullptr, buf.data(), win::DWORD(buf.size()), 100),
      0u);  // what inet_addr makes of a host name
  EXPECT_EQ(reply->Status, win::IP_BAD_DESTINATION);
  EXPECT_EQ(win::IcmpSendEcho(h, kLoopback, data, 8, nullptr, buf.data(),
                              win::DWORD(sizeof(win::ICMP_ECHO_REPLY) + 4), 100),
            0u);
  EXPECT_EQ(win::GetLastError(), win::IP_BUF_TOO_SMALL);
  EXPECT_TRUE(win::IcmpCloseHandle(h));
  EXPECT_FALSE(win::IcmpCloseHandle(h));
  EXPECT_EQ(
      win::IcmpSendEcho(h, kLoopback, data, 8, nullptr, buf.data(), win::DWORD(buf.size()), 100),
      0u);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  // bound by name from ICMP.DLL, as the system finds it
  win::HMODULE icmp = win::LoadLibraryW(u"icmp.dll");
  ASSERT_NE(icmp, nullptr);
  EXPECT_NE(win::GetProcAddress(icmp, "IcmpSendEcho"), nullptr);
  win::FreeLibrary(icmp);
}

}  // namespace
