// Memory allocation and threads of simulated processes: what the simulated processor runs and how a
// thread ends (the unload through FreeLibrary is tested with the process helpers of core), the
// basic information of the native process query, and the host's refusals.

#include <gtest/gtest.h>

#include <vector>

#include "platform/Machine.h"
#include "platform/WinFile.h"
#include "platform/WinNative.h"
#include "platform/WinProcess.h"
#include "platform/WinProcessStart.h"
#include "platform/WinToken.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using namespace win;

class SimThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<testsupport::SimMachine>(tmp / "m");
    sim->File('C', "app.exe", "MZ");
    sim->Set("Process.1", "PID", "100").Set("Process.1", "ParentPID", "4");
    sim->Set("Process.1", "Image", "C:\\app.exe");
    sim->Set("Process.2", "PID", "200").Set("Process.2", "Image", "C:\\app.exe");
    sim->Set("Process.2", "Access", "read");
    machine = std::make_unique<testsupport::ScopedMachine>(sim->Load());
    process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, 100);
    ASSERT_NE(process, nullptr);
  }
  void TearDown() override {
    CloseHandle(process);
    machine.reset();
  }
  // Runs code from a fresh allocation of the given protection; the exit code, or STILL_ACTIVE.
  DWORD Run(const std::vector<uint8_t>& code, DWORD protect = PAGE_EXECUTE_READWRITE) {
    LPVOID at = VirtualAllocEx(process, nullptr, code.size(), MEM_COMMIT, protect);
    EXPECT_NE(at, nullptr);
    if (!at) return 1;
    SIZE_T n = 0;
    if (protect == PAGE_EXECUTE_READWRITE || protect == PAGE_READWRITE) {
      EXPECT_TRUE(WriteProcessMemory(process, at, code.data(), code.size(), &n));
    }
    HANDLE t = CreateRemoteThread(process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(at),
                                  nullptr, 0, nullptr);
    EXPECT_NE(t, nullptr);
    DWORD wait = WaitForSingleObject(t, 5000);
    DWORD exit = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &exit));
    EXPECT_EQ(wait == WAIT_OBJECT_0, exit != STILL_ACTIVE);
    CloseHandle(t);
    VirtualFreeEx(process, at, 0, MEM_RELEASE);
    return exit;
  }

  testsupport::TempDir tmp;
  std::unique_ptr<testsupport::SimMachine> sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  HANDLE process = nullptr;
};

TEST_F(SimThreads, WhatTheProcessorRunsAndHowAThreadEnds) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    DWORD protect;
    DWORD exit;
  } cases[] = {
      {"return", {0x90, 0xC3}, PAGE_EXECUTE_READWRITE, 0},
      {"a loop without end", {0x90, 0xEB, 0xFD}, PAGE_EXECUTE_READWRITE, STILL_ACTIVE},
      {"jump past the end",
       {0xE9, 0x00, 0x10, 0x00, 0x00},
       PAGE_EXECUTE_READWRITE,
       STATUS_ACCESS_VIOLATION_CODE},
      {"call of no known function",
       {0xE8, 0, 0, 0, 0, 0xC3},
       PAGE_EXECUTE_READWRITE,
       STATUS_ACCESS_VIOLATION_CODE},
      {"an instruction it does not know",
       {0xB8, 1, 0, 0, 0, 0xC3},
       PAGE_EXECUTE_READWRITE,
       STATUS_ILLEGAL_INSTRUCTION_CODE},
      {"code in memory that is not executable",
       {0xC3},
       PAGE_READWRITE,
       STATUS_ACCESS_VIOLATION_CODE},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.code, c.protect), c.exit) << c.what;
}

TEST_F(SimThreads, AllocationsAndTheirRights) {
  LPVOID a = VirtualAllocEx(process, nullptr, 15, MEM_COMMIT, PAGE_EXECUTE_READWRITE);
  LPVOID b = VirtualAllocEx(process, nullptr, 0x10001, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  // The same place again, an allocation beyond the limit, no commit: refused.
  EXPECT_EQ(VirtualAllocEx(process, a, 16, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(VirtualAllocEx(process, nullptr, 17u << 20, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAllocEx(process, nullptr, 16, MEM_RESERVE, PAGE_READWRITE), nullptr);
  const uint8_t x = 1;
  SIZE_T n = 0;
  EXPECT_FALSE(WriteProcessMemory(process, b, &x, 1, &n));  // read-only pages
  EXPECT_TRUE(VirtualFreeEx(process, a, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFreeEx(process, a, 0, MEM_RELEASE));
  uint8_t y = 0;
  EXPECT_FALSE(ReadProcessMemory(process, a, &y, 1, &n));
  // A process opened for reading may not get memory or threads.
  HANDLE reader = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, 200);
  EXPECT_EQ(VirtualAllocEx(reader, nullptr, 16, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateRemoteThread(reader, nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  CloseHandle(reader);
}

TEST_F(SimThreads, BasicInformationOfTheNativeQuery) {
  uint8_t info[24] = {};
  ULONG got = 0;
  ASSERT_EQ(NtQueryInformationProcess(process, ProcessBasicInformation, info, 24, &got),
            STATUS_SUCCESS);
  EXPECT_EQ(got, 24u);
  EXPECT_EQ(GetLE32(info), uint32_t(STATUS_PENDING));
  EXPECT_EQ(GetLE32(info + 4), platform::kSimPebAddress);
  EXPECT_EQ(GetLE32(info + 16), 100u);
  EXPECT_EQ(GetLE32(info + 20), 4u);
  EXPECT_EQ(NtQueryInformationProcess(process, 7, info, 24, &got), STATUS_INVALID_INFO_CLASS);
  EXPECT_EQ(NtQueryInformationProcess(process, 0, info, 16, &got), STATUS_INFO_LENGTH_MISMATCH);
  EXPECT_EQ(NtQueryInformationProcess(nullptr, 0, info, 24, &got), STATUS_INVALID_HANDLE);
}

TEST(SimThreadsOnTheHost, NoMemoryAndNoThreadsInOtherProcesses) {
  testsupport::ScopedMachine host(platform::MakeHostMachine());
  HANDLE self = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(VirtualAllocEx(self, nullptr, 16, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(CreateRemoteThread(self, nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  uint8_t info[24] = {};
  ULONG got = 0;
  ASSERT_EQ(NtQueryInformationProcess(self, ProcessBasicInformation, info, 24, &got),
            STATUS_SUCCESS);
  EXPECT_EQ(GetLE32(info + 4), 0u);  // no environment block on the host
  EXPECT_EQ(GetLE32(info + 16), GetCurrentProcessId());
  CloseHandle(self);
}

}  // namespace
