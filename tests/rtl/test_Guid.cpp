#include <gtest/gtest.h>

#include <set>

#include "rtl/Guid.h"
#include "rtl/SysUtils.h"

TEST(Guid, TextAndBytes) {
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
    EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
    seen.insert(GUIDToString(g));
  }
  EXPECT_EQ(seen.size(), 100u);
}
