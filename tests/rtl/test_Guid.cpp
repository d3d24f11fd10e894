/*
 * Checks the text and byte forms of GUIDs against each other, then the random ones: their version
 * bits, that they differ, and that neither a forked child nor a second thread repeats what the
 * first thread hands out next.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "rtl/Guid.h"
#include "rtl/SysUtils.h"

TEST(Guid, TextAndBytes) {
  // The first three fields are stored low byte first, so 33 22 11 00 reads as 00112233 and 55 44
  // as 4455. The last eight bytes keep their order.
  const uint8_t bytes[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  TGUID g = GUIDFromBytes(bytes);
  EXPECT_EQ(g.D1, 0x00112233u);
  EXPECT_EQ(GUIDToString(g), u"{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(StringToGUID(u"{00112233-4455-6677-8899-aabbccddeeff}"), g);
  uint8_t back[16];
  GUIDToBytes(g, back);
  EXPECT_EQ(0, memcmp(back, bytes, 16));
  EXPECT_EQ(GUIDToString(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");

  TGUID out;
  // Each entry breaks one rule: empty, no braces, a digit short, a wrong separator, a letter that
  // is not hex, text after the brace.
  for (const char16_t* bad : {u"", u"00112233-4455-6677-8899-AABBCCDDEEFF", u"{00112233-4455-6677-8899-AABBCCDDEEF}",
                              u"{00112233-4455-6677-8899_AABBCCDDEEFF}", u"{0011223G-4455-6677-8899-AABBCCDDEEFF}",
                              u"{00112233-4455-6677-8899-AABBCCDDEEFF}x"})
    EXPECT_FALSE(TryStringToGUID(bad, out)) << UTF8Encode(bad);
  EXPECT_THROW(StringToGUID(u"nope"), EConvertError);
}

TEST(Guid, RandomGuidsAreVersion4AndDistinct) {
  std::set<String> seen;
  for (int i = 0; i < 100; ++i) {
    TGUID g = CreateGUID();
    EXPECT_EQ(g.D3 >> 12, 4);
    // The top two bits must be 10, the variant that goes with the version number 4 in D3.
    EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
    seen.insert(GUIDToString(g));
  }
  EXPECT_EQ(seen.size(), 100u);
}

// GUIDs are drawn from the kernel a batch at a time: a process made by fork, and another thread,
// never hand out the GUIDs the first one has still to give.
TEST(Guid, ForkedChildAndOtherThreadDrawTheirOwn) {
  (void)CreateGUID();  // the batch is drawn; the next GUIDs wait in it
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    uint8_t b[16];
    GUIDToBytes(CreateGUID(), b);
    // _exit ends the child at once, so it neither returns into the test runner nor flushes output
    // buffers copied from the parent.
    _exit(write(fds[1], b, sizeof b) == ssize_t(sizeof b) ? 0 : 1);
  }
  // With the parent's write end closed, a child that dies early makes the read below return 0
  // instead of waiting forever.
  close(fds[1]);
  uint8_t fromChild[16] = {};
  ASSERT_EQ(read(fds[0], fromChild, sizeof fromChild), ssize_t(sizeof fromChild));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  TGUID other;
  std::thread([&other] { other = CreateGUID(); }).join();
  const TGUID mine = CreateGUID();
  EXPECT_FALSE(GUIDFromBytes(fromChild) == mine);
  EXPECT_FALSE(other == mine);
}
