// The AMSI check without amsi.dll and against a simulated provider in the machine's module table.

#include <gtest/gtest.h>

#include <string>

#include "engine/zAMSI.h"
#include "platform/WinModule.h"

namespace {

// Simulated provider whose six entry points share this one record: a test sets the results they
// are to return, runs AmsiScanText, then reads back what reached them. The default zeros mean that
// each call succeeds and the buffer result is 0. The counters show whether the context and session
// were released.
struct FakeAmsi {
  int32_t initHr = 0, openHr = 0, stringHr = 0, bufferHr = 0, bufferResult = 0;
  int closes = 0, uninits = 0, bufferScans = 0;
  std::u16string app, content, scannedString;
  std::string scannedBytes;
};
FakeAmsi g_fake;
// Only the addresses matter: they serve as the opaque handles, and the close calls check that the
// same ones come back.
int g_contextToken = 7, g_sessionToken = 9;

int32_t FakeInitialize(const char16_t* app, HAMSICONTEXT* ctx) {
  g_fake.app = app;
  *ctx = &g_contextToken;
  // The context is filled in even when initHr reports failure, so the uninits count shows whether
  // cleanup follows the result code.
  return g_fake.initHr;
}
void FakeUninitialize(HAMSICONTEXT ctx) {
  EXPECT_EQ(ctx, &g_contextToken);
  ++g_fake.uninits;
}
int32_t FakeOpenSession(HAMSICONTEXT, HAMSISESSION* s) {
  *s = &g_sessionToken;
  return g_fake.openHr;
}
void FakeCloseSession(HAMSICONTEXT, HAMSISESSION s) {
  EXPECT_EQ(s, &g_sessionToken);
  ++g_fake.closes;
}
int32_t FakeScanBuffer(HAMSICONTEXT, void* buf, uint32_t len, const char16_t* content, HAMSISESSION,
                       int32_t* result) {
  ++g_fake.bufferScans;
  // Copied by length, because the buffer belongs to the caller; a length of 0 leaves an empty
  // string.
  g_fake.scannedBytes.assign(static_cast<const char*>(buf), len);
  g_fake.content = content;
  *result = g_fake.bufferResult;
  return g_fake.bufferHr;
}
int32_t FakeScanString(HAMSICONTEXT, const char16_t* s, const char16_t*, HAMSISESSION,
                       int32_t* result) {
  g_fake.scannedString = s;
  *result = 32768;  // not used further
  return g_fake.stringHr;
}

template <class F>
win::FARPROC Proc(F f) {
  // The cast drops the signature, so the compiler can't check a fake against the type it is called
  // through; each fake must match its entry point by hand.
  return reinterpret_cast<win::FARPROC>(f);
}

class AmsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bindings and module table are process-wide, so both are cleared before and after each test.
    UnloadAmsiAPI();
    platform::ResetModules();
    g_fake = FakeAmsi();
  }
  void TearDown() override {
    UnloadAmsiAPI();
    platform::ResetModules();
  }
  void InstallProvider() {
    auto& t = platform::Modules();
    t.SetExport(u"amsi.dll", "AmsiInitialize", Proc(&FakeInitialize));
    t.SetExport(u"amsi.dll", "AmsiUninitialize", Proc(&FakeUninitialize));
    t.SetExport(u"amsi.dll", "AmsiOpenSession", Proc(&FakeOpenSession));
    t.SetExport(u"amsi.dll", "AmsiCloseSession", Proc(&FakeCloseSession));
    t.SetExport(u"amsi.dll", "AmsiScanBuffer", Proc(&FakeScanBuffer));
    t.SetExport(u"amsi.dll", "AmsiScanString", Proc(&FakeScanString));
  }
};

TEST_F(AmsiTest, WithoutTheLibraryTheAnswerStaysMinusOne) {
  EXPECT_EQ(AmsiScanText(u"begin end.", u"QVT", u"QVT User Script"), -1);
  EXPECT_EQ(AmsiScanText(u"begin end.", u"QVT", u"QVT User Script"), -1);
  // Looked for again each time: a provider that appears later is used.
  InstallProvider();
  EXPECT_EQ(AmsiScanText(u"begin end.", u"QVT", u"QVT User Script"), 0);
}

TEST_F(AmsiTest, AMissingEntryPointUnbindsAll) {
  InstallProvider();
  // Five of the six exports remain, yet loading must fail as a whole and no provider function may
  // be called.
  platform::Modules().RemoveExport(u"amsi.dll", "AmsiScanString");
  EXPECT_FALSE(LoadAmsiAPI());
  EXPECT_EQ(AmsiScanText(u"x", u"QVT", u"QVT User Script"), -1);
  EXPECT_EQ(g_fake.uninits, 0);
}

TEST_F(AmsiTest, BufferVerdictDecides) {
  InstallProvider();
  // Only 0, 1 and 32768 have answers of their own (0, 1, 2); other values, even the neighbouring
  // 32769, give -5, as a failed buffer scan does.
  struct Case {
    int32_t result;
    Integer expected;
  } cases[] = {{0, 0}, {1, 1}, {32768, 2}, {16384, -5}, {20479, -5}, {32769, -5}, {2, -5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    g_fake.bufferResult = c.result;
    EXPECT_EQ(AmsiScanText(u"ShowMessage('\u00e9');", u"QVT", u"QVT User Script"), c.expected);
  }
  EXPECT_EQ(g_fake.app, u"QVT");
  EXPECT_EQ(g_fake.content, u"QVT User Script");
  EXPECT_EQ(g_fake.scannedString, u"ShowMessage('\u00e9');");
  // The accented letter is the single byte E9, making 17 bytes in all; UTF-8 would give 18.
  EXPECT_EQ(g_fake.scannedBytes, "ShowMessage('\xE9');");  // ANSI in the system code page
  // The record is not reset inside the loop, so seven cases add up to seven closes and seven
  // uninits.
  EXPECT_EQ(g_fake.closes, 7);
  EXPECT_EQ(g_fake.uninits, 7);
}

TEST_F(AmsiTest, FailuresGiveTheirCodesAndCloseWhatWasOpened) {
  InstallProvider();
  // Each row fails one step later: a failed initialize releases nothing, a failed open only the
  // context, a failed scan both session and context.
  struct Case {
    int32_t initHr, openHr, stringHr, bufferHr;
    Integer expected;
    int closes, uninits;
  } cases[] = {
      {int32_t(0x80004005), 0, 0, 0, -2, 0, 0},
      {0, int32_t(0x80004005), 0, 0, -3, 0, 1},
      {0, 0, int32_t(0x80070057), 0, -4, 1, 1},
      {0, 0, 0, int32_t(0x80070057), -5, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // A fresh record per row keeps the counts from adding up.
    g_fake = FakeAmsi();
    g_fake.initHr = c.initHr, g_fake.openHr = c.openHr;
    g_fake.stringHr = c.stringHr, g_fake.bufferHr = c.bufferHr;
    EXPECT_EQ(AmsiScanText(u"x", u"QVT", u"QVT User Script"), c.expected);
    EXPECT_EQ(g_fake.closes, c.closes);
    EXPECT_EQ(g_fake.uninits, c.uninits);
  }
}

TEST_F(AmsiTest, EmptyTextIsStillScanned) {
  InstallProvider();
  EXPECT_EQ(AmsiScanText(u"", u"QVT", u"QVT User Script"), 0);
  EXPECT_EQ(g_fake.bufferScans, 1);
  EXPECT_EQ(g_fake.scannedBytes, "");
}

}  // namespace
