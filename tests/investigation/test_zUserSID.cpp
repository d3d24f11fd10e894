// The text form of SIDs (decimal and hexadecimal authorities, the buffer-size rule) and the
// current user's SID from the token.

#include <gtest/gtest.h>

#include <vector>

#include "investigation/zUserSID.h"
#include "platform/WinToken.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Lays out a binary SID: revision 1, the number of sub-authorities, the six authority bytes in the
// order given, then each sub-authority low byte first, so 21 becomes 15 00 00 00.
std::vector<uint8_t> Sid(const uint8_t (&authority)[6], const std::vector<uint32_t>& subs) {
  std::vector<uint8_t> s = {1, uint8_t(subs.size())};
  for (uint8_t b : authority) s.push_back(b);
  for (uint32_t v : subs)
    for (int i = 0; i < 4; ++i) s.push_back(uint8_t(v >> (8 * i)));
  return s;
}

}  // namespace

TEST(UserSID, SIDToText) {
  const uint8_t nt[6] = {0, 0, 0, 0, 0, 5};
  // The top two bytes are zero, so the authority prints in decimal: 0x12345678 is 305419896.
  const uint8_t big[6] = {0, 0, 0x12, 0x34, 0x56, 0x78};
  // A nonzero byte among the top two switches the text to hexadecimal, with all twelve digits
  // kept.
  const uint8_t wide[6] = {0, 1, 0, 0, 0, 0xab};
  struct Case {
    std::vector<uint8_t> sid;
    const char16_t* text;
  } cases[] = {
      {Sid(nt, {21, 100, 200, 4294967295u}), u"S-1-5-21-100-200-4294967295"},
      {Sid(nt, {18}), u"S-1-5-18"},
      {Sid(big, {7}), u"S-1-305419896-7"},
      {Sid(wide, {1}), u"S-1-0x0001000000ab-1"},
  };
  for (const Case& c : cases) {
    String text;
    win::DWORD size = 512;
    EXPECT_TRUE(SIDToText(c.sid.data(), text, size));
    EXPECT_EQ(text, c.text);
  }
  // a buffer too small reports the size needed
  String text;
  // Four sub-authorities need 56 + 4 * 24 = 152, so 100 fails and the call overwrites size with
  // 152.
  win::DWORD size = 100;
  EXPECT_FALSE(SIDToText(cases[0].sid.data(), text, size));
  EXPECT_EQ(size, 56u + 24u * 4u);
  // Restored so that the null SID, not a short buffer, causes the failure.
  size = 512;
  EXPECT_FALSE(SIDToText(nullptr, text, size));
}

TEST(UserSID, CurrentUserFromTheToken) {
  testsupport::TempDir dir;
  testsupport::SimMachine sim(dir / "m");
  sim.Set("Machine", "UserSid", "s-1-5-21-9-8-7-1234");
  testsupport::ScopedMachine machine(sim.Load());
  EXPECT_EQ(GetCurrentUserSID(), u"S-1-5-21-9-8-7-1234");
}
