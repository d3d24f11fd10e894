// The account functions of the network management library: the policy and the accounts of a
// simulated machine (machine.ini) and of an image (its SAM hive), levels and errors, and damaged
// SAM records.

#include <gtest/gtest.h>

#include <memory>

#include "platform/LocalAccounts.h"
#include "platform/Machine.h"
#include "platform/WinNetApi.h"
#include "rtl/SysUtils.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

constexpr uint64_t kEpoch = 116444736000000000ull;  // 1 January 1970 as a file time
// File times count steps of 100 nanoseconds, so ten million of them make a second. The type is
// signed because the SAM policy records below store durations as negative numbers.
constexpr int64_t kSecond = 10000000;

// Frees the block of a network management answer.
struct Buffer {
  // Starts null, so a call that fails without handing out a block leaves nothing to free. Each
  // answer needs a Buffer of its own, since a second success into the same one would overwrite the
  // pointer and leak the first block.
  win::BYTE* p = nullptr;
  ~Buffer() {
    if (p) win::NetApiBufferFree(p);
  }
};

// Writes the policy and two accounts as settings, loads them as the current machine and reads them
// back through the API. Values that were not set are checked as well, which pins down the
// defaults.
TEST(NetUser, SimulatedAccountsAndPolicy) {
  testsupport::TempDir dir;
  testsupport::SimMachine sim(dir / "m");
  sim.Set("Machine", "ComputerName", "ACCPC");
  sim.Set("Machine", "UserName", "Tester");
  sim.Set("AccountPolicy", "MinPasswordLength", "8");
  sim.Set("AccountPolicy", "MaxPasswordAge", "never");
  sim.Set("AccountPolicy", "LockoutThreshold", "5");
  sim.Set("User.1", "Name", "Helper");
  sim.Set("User.1", "FullName", "Remote Helper");
  sim.Set("User.1", "Comment", "added by someone");
  sim.Set("User.1", "Priv", "admin");
  // 0x10000 is the password-never-expires flag and 0x200 the normal-account flag. The answer adds
  // UF_SCRIPT (1), which gives the 0x10201 expected below.
  sim.Set("User.1", "Flags", "0x10200");
  sim.Set("User.1", "PasswordAge", "3600");
  // Only the first two of the 21 bytes are given; the rest read as zero, as the check of index 2
  // shows.
  sim.Set("User.1", "LogonHours", "0F FF");
  sim.Set("User.2", "Name", "Kiosk");
  sim.Set("User.2", "LogonHours", "none");
  testsupport::ScopedMachine machine(sim.Load());

  Buffer m0, m2, m3;
  ASSERT_EQ(win::NetUserModalsGet(nullptr, 0, &m0.p), win::NERR_Success);
  auto* p0 = reinterpret_cast<win::USER_MODALS_INFO_0*>(m0.p);
  EXPECT_EQ(p0->usrmod0_min_passwd_len, 8u);
  EXPECT_EQ(p0->usrmod0_max_passwd_age, win::TIMEQ_FOREVER);
  EXPECT_EQ(p0->usrmod0_force_logoff, win::TIMEQ_FOREVER);
  ASSERT_EQ(win::NetUserModalsGet(u"\\\\ACCPC", 2, &m2.p), win::NERR_Success);
  EXPECT_EQ(String(reinterpret_cast<win::USER_MODALS_INFO_2*>(m2.p)->usrmod2_domain_name),
            u"ACCPC");
  // An empty server name means the local machine, just as null does.
  ASSERT_EQ(win::NetUserModalsGet(u"", 3, &m3.p), win::NERR_Success);
  EXPECT_EQ(reinterpret_cast<win::USER_MODALS_INFO_3*>(m3.p)->usrmod3_lockout_threshold, 5u);
  // No lockout duration is set above, so this is the default of 1800 seconds.
  EXPECT_EQ(reinterpret_cast<win::USER_MODALS_INFO_3*>(m3.p)->usrmod3_lockout_duration, 1800u);

  Buffer u2, u4, k4;
  // The lookup ignores case, while the answer carries the name as it was stored.
  ASSERT_EQ(win::NetUserGetInfo(nullptr, u"helper", 2, &u2.p), win::NERR_Success);
  auto* r2 = reinterpret_cast<win::USER_INFO_2*>(u2.p);
  EXPECT_EQ(String(r2->usri2_name), u"Helper");
  EXPECT_EQ(String(r2->usri2_full_name), u"Remote Helper");
  EXPECT_EQ(String(r2->usri2_comment), u"added by someone");
  EXPECT_EQ(r2->usri2_priv, win::USER_PRIV_ADMIN);
  EXPECT_EQ(r2->usri2_flags, 0x10201u);  // UF_SCRIPT always
  EXPECT_EQ(r2->usri2_password_age, 3600u);
  EXPECT_EQ(r2->usri2_acct_expires, win::TIMEQ_FOREVER);
  // One bit for each hour of a week, 7 * 24 = 168, which fills 21 bytes.
  EXPECT_EQ(r2->usri2_units_per_week, 168u);
  ASSERT_NE(r2->usri2_logon_hours, nullptr);
  EXPECT_EQ(r2->usri2_logon_hours[0], 0x0F);
  EXPECT_EQ(r2->usri2_logon_hours[1], 0xFF);
  EXPECT_EQ(r2->usri2_logon_hours[2], 0x00);
  ASSERT_EQ(win::NetUserGetInfo(nullptr, u"Kiosk", 4, &k4.p), win::NERR_Success);
  // The setting "none" gives a null pointer, not a table of zero bytes.
  EXPECT_EQ(reinterpret_cast<win::USER_INFO_4*>(k4.p)->usri4_logon_hours, nullptr);
  // the built-in accounts and the machine's own user are there without being listed
  ASSERT_EQ(win::NetUserGetInfo(nullptr, u"Guest", 4, &u4.p), win::NERR_Success);
  auto* g4 = reinterpret_cast<win::USER_INFO_4*>(u4.p);
  EXPECT_EQ(g4->usri4_priv, win::USER_PRIV_GUEST);
  EXPECT_TRUE(g4->usri4_flags & win::UF_ACCOUNTDISABLE);
  Buffer me, none;
  ASSERT_EQ(win::NetUserGetInfo(nullptr, u"Tester", 1, &me.p), win::NERR_Success);
  EXPECT_EQ(reinterpret_cast<win::USER_INFO_1*>(me.p)->usri1_priv, win::USER_PRIV_ADMIN);

  // The failing calls can share one Buffer because none of them hands out a block.
  EXPECT_EQ(win::NetUserGetInfo(nullptr, u"Nobody", 1, &none.p), win::NERR_UserNotFound);
  EXPECT_EQ(none.p, nullptr);
  EXPECT_EQ(win::NetUserGetInfo(nullptr, u"Helper", 3, &none.p), win::ERROR_INVALID_LEVEL);
  EXPECT_EQ(win::NetUserGetInfo(u"\\\\OTHER", u"Helper", 1, &none.p), win::ERROR_BAD_NETPATH);
  EXPECT_EQ(win::NetUserModalsGet(nullptr, 1, &none.p), win::ERROR_INVALID_LEVEL);
}

// SAM records as Windows keeps them.
TBytes DomainF() {
  TBytes f(0x68, 0);
  PutLE64(f.data() + 0x18, uint64_t(-42 * 86400 * kSecond));  // maximum password age
  PutLE64(f.data() + 0x28, 0x8000000000000000ull);            // no forced logoff
  PutLE64(f.data() + 0x30, uint64_t(-1800 * kSecond));
  PutLE64(f.data() + 0x38, uint64_t(-600 * kSecond));
  // Minimum password length, history length and lockout threshold. Their values differ, so a
  // parser that mixes up the offsets fails the test.
  PutLE16(f.data() + 0x50, 7);
  PutLE16(f.data() + 0x52, 3);
  PutLE16(f.data() + 0x54, 4);
  return f;
}

// Builds the fixed record of one user. The acb argument uses the SAM's own control bits, which
// differ from the UF_ flags: 0x0010 is a normal account, 0x0200 a password that never expires and
// 0x0001 a disabled account.
TBytes UserF(uint32_t rid, uint32_t acb, uint64_t lastLogon) {
  TBytes f(0x50, 0);
  PutLE64(f.data() + 0x08, lastLogon);
  PutLE64(f.data() + 0x20, 0x7FFFFFFFFFFFFFFFull);  // never expires
  PutLE32(f.data() + 0x30, rid);
  PutLE32(f.data() + 0x34, 513);
  PutLE32(f.data() + 0x38, acb);
  PutLE16(f.data() + 0x40, 2);
  PutLE16(f.data() + 0x42, 17);
  return f;
}

// The variable record: 17 entries (offset, length, 0) and the data after them.
TBytes UserV(const std::vector<std::pair<int, TBytes>>& pieces) {
  // The 17 entries of 12 bytes make 204 bytes, 0xCC. Offsets count from the end of this table, not
  // from the start of the record.
  TBytes head(0xCC, 0), data;
  for (const auto& [i, bytes] : pieces) {
    // The offset must be taken before the bytes are appended. In Bob's record the name takes 6
    // bytes at 0 and is padded to 8, so the full name starts at 8; its 22 bytes end at 30 and the
    // next piece starts at 32. The stored length leaves out the padding.
    PutLE32(head.data() + 12 * i, uint32_t(data.size()));
    PutLE32(head.data() + 12 * i + 4, uint32_t(bytes.size()));
    data.insert(data.end(), bytes.begin(), bytes.end());
    while (data.size() % 4) data.push_back(0);
  }
  head.insert(head.end(), data.begin(), data.end());
  return head;
}

TBytes Utf16(const String& s) {
  TBytes b;
  for (char16_t c : s) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8)});
  return b;
}

TEST(NetUser, ImageAccountsFromTheSamHive) {
  testsupport::TempDir dir;
  testsupport::ImageFixture image(dir.path() + "/img");
  const String acc = u"HKLM\\SAM\\SAM\\Domains\\Account";
  image.Value(acc, u"F", 3, DomainF());
  // The value type of the name key carries the account's relative identifier, here 0x3E9, which
  // leads to the subkey 000003E9 with the records.
  image.Value(acc + u"\\Users\\Names\\Bob", u"", 0x3E9, {});
  image.Value(acc + u"\\Users\\000003E9", u"F", 3,
              UserF(0x3E9, 0x0210, kEpoch + uint64_t(1700000000) * kSecond));
  TBytes hours(21, 0xFF);
  hours[0] = 0x0F;
  image.Value(acc + u"\\Users\\000003E9", u"V", 3,
              UserV({{1, Utf16(u"Bob")},
                     {2, Utf16(u"Bob Builder")},
                     {4, Utf16(u"builds")},
                     {6, Utf16(u"C:\\Users\\Bob")},
                     {11, hours}}));
  // The data is the little-endian number 0x220 (544), the Administrators alias. This membership is
  // what makes Bob an administrator below.
  image.Value(u"HKLM\\SAM\\SAM\\Domains\\Builtin\\Aliases\\Members\\S-1-5-21-11-22-33\\000003E9",
              u"", 1, {0x20, 0x02, 0, 0});
  // Eve's variable record claims more than it holds
  image.Value(acc + u"\\Users\\Names\\Eve", u"", 0x3EA, {});
  image.Value(acc + u"\\Users\\000003EA", u"F", 3, UserF(0x3EA, 0x0011, 0));
  TBytes broken = UserV({{1, Utf16(u"Eve")}});
  // Entry 2, the full name, now points far outside the record. Offset plus length passes
  // 0x7FFFFFFF, so a bounds check in signed 32-bit arithmetic would overflow.
  PutLE32(broken.data() + 12 * 2, 0x7FFFFFF0);
  PutLE32(broken.data() + 12 * 2 + 4, 64);
  image.Value(acc + u"\\Users\\000003EA", u"V", 3, broken);
  testsupport::ScopedMachine machine(image.Load());

  Buffer m0, m3;
  ASSERT_EQ(win::NetUserModalsGet(nullptr, 0, &m0.p), win::NERR_Success);
  auto* p0 = reinterpret_cast<win::USER_MODALS_INFO_0*>(m0.p);
  EXPECT_EQ(p0->usrmod0_max_passwd_age, 42u * 86400);
  EXPECT_EQ(p0->usrmod0_min_passwd_len, 7u);
  EXPECT_EQ(p0->usrmod0_password_hist_len, 3u);
  EXPECT_EQ(p0->usrmod0_force_logoff, win::TIMEQ_FOREVER);
  ASSERT_EQ(win::NetUserModalsGet(nullptr, 3, &m3.p), win::NERR_Success);
  auto* p3 = reinterpret_cast<win::USER_MODALS_INFO_3*>(m3.p);
  EXPECT_EQ(p3->usrmod3_lockout_duration, 1800u);
  EXPECT_EQ(p3->usrmod3_lockout_observation_window, 600u);
  EXPECT_EQ(p3->usrmod3_lockout_threshold, 4u);

  Buffer b;
  ASSERT_EQ(win::NetUserGetInfo(nullptr, u"BOB", 4, &b.p), win::NERR_Success);
  auto* r = reinterpret_cast<win::USER_INFO_4*>(b.p);
  EXPECT_EQ(String(r->usri4_name), u"Bob");
  EXPECT_EQ(String(r->usri4_full_name), u"Bob Builder");
  EXPECT_EQ(String(r->usri4_usr_comment), u"builds");
  EXPECT_EQ(String(r->usri4_comment), u"");
  EXPECT_EQ(String(r->usri4_home_dir), u"C:\\Users\\Bob");
  EXPECT_EQ(r->usri4_priv, win::USER_PRIV_ADMIN);  // a member of Administrators
  EXPECT_EQ(r->usri4_flags, win::UF_SCRIPT | win::UF_NORMAL_ACCOUNT | win::UF_DONT_EXPIRE_PASSWD);
  EXPECT_EQ(r->usri4_last_logon, 1700000000u);
  EXPECT_EQ(r->usri4_acct_expires, win::TIMEQ_FOREVER);
  EXPECT_EQ(r->usri4_bad_pw_count, 2u);
  EXPECT_EQ(r->usri4_num_logons, 17u);
  ASSERT_NE(r->usri4_logon_hours, nullptr);
  EXPECT_EQ(r->usri4_logon_hours[0], 0x0F);

  Buffer e;
  // One damaged entry refuses the whole account, even though the name itself is intact.
  EXPECT_EQ(win::NetUserGetInfo(nullptr, u"Eve", 2, &e.p), win::ERROR_INVALID_DATA);
  EXPECT_EQ(e.p, nullptr);
  // A backslash in the name must not work as a registry path that reaches another key.
  EXPECT_EQ(win::NetUserGetInfo(nullptr, u"..\\Bob", 1, &e.p), win::NERR_UserNotFound);
}

TEST(NetUser, SamRecordsTooShortAreRefused) {
  platform::AccountPolicy p;
  EXPECT_FALSE(platform::ParseDomainFixed(TBytes(0x40, 0), p));
  platform::UserAccount u;
  // The fixed record is complete, but 0x20 bytes cannot hold the 0xCC bytes of the entry table.
  EXPECT_FALSE(platform::ParseUserRecords(UserF(1, 0x10, 0), TBytes(0x20, 0), 0, u));
  EXPECT_FALSE(platform::ParseUserRecords(TBytes(0x20, 0), UserV({}), 0, u));
  // A table whose entries are all empty is valid, so an account without any strings is accepted.
  EXPECT_TRUE(platform::ParseUserRecords(UserF(1, 0x11, 0), UserV({}), 0, u));
  EXPECT_TRUE(u.flags & win::UF_ACCOUNTDISABLE);
}

TEST(NetUser, NoAccountDatabase) {
  // an image whose SAM hive holds no account domain
  testsupport::TempDir dir;
  testsupport::ImageFixture image(dir.path() + "/img");
  testsupport::ScopedMachine machine(image.Load());
  Buffer b;
  EXPECT_EQ(win::NetUserModalsGet(nullptr, 0, &b.p), win::ERROR_CANT_ACCESS_DOMAIN_INFO);
  // The missing domain is reported before any search for the name, hence not NERR_UserNotFound.
  EXPECT_EQ(win::NetUserGetInfo(nullptr, u"Bob", 1, &b.p), win::ERROR_CANT_ACCESS_DOMAIN_INFO);
}

}  // namespace
