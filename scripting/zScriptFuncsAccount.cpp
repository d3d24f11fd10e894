/*
 * Gives scripts the details of a Windows account, the system version and the current account name.
 * The table filled at the end of the file links upper-cased script names to small handlers, which
 * unpack the call's arguments and return a Value. The account details go as name=value lines into
 * a string list that the script passes in. They come from a series of separate network management
 * reads that share one buffer variable, so each read has to free and clear it before the next.
 */
#include "scripting/zScriptFuncsAccount.h"

#include "core/zComputerInfo.h"
#include "core/zNetAPI.h"
#include "pascal/PascalScope.h"
#include "platform/WinNetApi.h"
#include "platform/WinSys.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

String AccountName() {
  // The size goes in as a count of characters, not bytes, and 260 leaves room for the longest
  // Windows account name (256) and its terminator. A failed call gives an empty name.
  char16_t buf[260];
  win::DWORD n = 260;
  if (!win::GetUserNameW(buf, &n)) return String();
  return String(buf);
}

Value GetUserNameFn(TQvtUserScript&, Call&) { return Value(AccountName()); }

// One read of the network management functions: the buffer it handed out (read after the call),
// freed after its lines are written; nothing when the read failed or gave no buffer.
template <class Rec, class Write>
void ReadInto(uint32_t AStatus, uint8_t*& ABuffer, Write AWrite) {
  // ABuffer is a reference because the argument that makes the call also fills it; a copy could be
  // taken while it is still null.
  if (AStatus == 0 && ABuffer) AWrite(*reinterpret_cast<const Rec*>(ABuffer));
  if (ABuffer) NetApiBufferFreeNT(ABuffer);
  ABuffer = nullptr;
}

// Text fields of these records may be null, which becomes an empty string here.
String Text(const char16_t* p) { return p ? String(p) : String(); }

// The user's settings of one level of USER_INFO (levels 2 and 4 share their first fields).
#define QVT_USER_COMMON(r, P, L)                  \
  do {                                            \
    put(L u"_name", Text((r).P##name));           \
    num(L u"_password_age", (r).P##password_age); \
    num(L u"_priv", (r).P##priv);                 \
    num(L u"_flags", (r).P##flags);               \
    put(L u"_home_dir", Text((r).P##home_dir));   \
    put(L u"_comment", Text((r).P##comment));     \
  } while (0)

}  // namespace

// True means only that the name and the list were usable. Each read stands alone, so one that
// fails just leaves its lines out.
bool FillUserInfo(const String& AName, TStrings* AList) {
  const String name = Trim(AName);
  if (name.empty() || !AList) return false;
  auto put = [AList](const String& n, const String& v) { AList->SetValues(n, v); };
  // Values are written unsigned: an expiry of "never" (0xFFFFFFFF) appears as 4294967295.
  auto num = [&put](const String& n, uint32_t v) { put(n, UIntToStr(v)); };
  uint8_t* buf = nullptr;
  // The three policy reads take no account name; the null server means the local machine.
  ReadInto<win::USER_MODALS_INFO_0>(NetUserModalsGetNT(nullptr, 0, &buf), buf, [&](auto& r) {
    num(u"usrmod0_min_passwd_len", r.usrmod0_min_passwd_len);
    num(u"usrmod0_max_passwd_age", r.usrmod0_max_passwd_age);
    num(u"usrmod0_min_passwd_age", r.usrmod0_min_passwd_age);
    num(u"usrmod0_force_logoff", r.usrmod0_force_logoff);
    num(u"usrmod0_password_hist_len", r.usrmod0_password_hist_len);
  });
  ReadInto<win::USER_MODALS_INFO_2>(NetUserModalsGetNT(nullptr, 2, &buf), buf, [&](auto& r) {
    put(u"usrmod2_domain_name", Text(r.usrmod2_domain_name));
  });
  ReadInto<win::USER_MODALS_INFO_3>(NetUserModalsGetNT(nullptr, 3, &buf), buf, [&](auto& r) {
    num(u"usrmod3_lockout_duration", r.usrmod3_lockout_duration);
    num(u"usrmod3_lockout_observation_window", r.usrmod3_lockout_observation_window);
    num(u"usrmod3_lockout_threshold", r.usrmod3_lockout_threshold);
  });
  // The prefix is pasted onto both field and key: usri1_ with name reads r.usri1_name and writes
  // "usri1_name".
  ReadInto<win::USER_INFO_1>(NetUserGetInfoNT(nullptr, name.c_str(), 1, &buf), buf,
                             [&](auto& r) { QVT_USER_COMMON(r, usri1_, u"usri1"); });
  ReadInto<win::USER_INFO_2>(NetUserGetInfoNT(nullptr, name.c_str(), 2, &buf), buf, [&](auto& r) {
    QVT_USER_COMMON(r, usri2_, u"usri2");
    put(u"usri2_script_path", Text(r.usri2_script_path));
    num(u"usri2_auth_flags", r.usri2_auth_flags);
    put(u"usri2_full_name", Text(r.usri2_full_name));
    put(u"usri2_usr_comment", Text(r.usri2_usr_comment));
    put(u"usri2_parms", Text(r.usri2_parms));
    put(u"usri2_workstations", Text(r.usri2_workstations));
    put(u"usri2_logon_server", Text(r.usri2_logon_server));
    num(u"usri2_last_logon", r.usri2_last_logon);
    num(u"usri2_last_logoff", r.usri2_last_logoff);
    num(u"usri2_acct_expires", r.usri2_acct_expires);
    num(u"usri2_max_storage", r.usri2_max_storage);
    num(u"usri2_units_per_week", r.usri2_units_per_week);
    num(u"usri2_bad_pw_count", r.usri2_bad_pw_count);
    num(u"usri2_num_logons", r.usri2_num_logons);
    num(u"usri2_country_code", r.usri2_country_code);
    num(u"usri2_code_page", r.usri2_code_page);
  });
  ReadInto<win::USER_INFO_4>(NetUserGetInfoNT(nullptr, name.c_str(), 4, &buf), buf, [&](auto& r) {
    put(u"usri4_name", Text(r.usri4_name));
    num(u"usri4_password_expired", r.usri4_password_expired);
    // Writes just the first byte of the logon-hours bit map, as a number.
    if (r.usri4_logon_hours) num(u"usri4_logon_hours", r.usri4_logon_hours[0]);
  });
  return true;
}

#undef QVT_USER_COMMON

namespace {

Value GetUserInfoFn(TQvtUserScript&, Call& c) {
  TStrings* list = ScriptListArg(c, 1);
  if (!list) return Value(false);
  String name = Trim(c[0].AsString());
  // A blank name means the account the program runs under.
  if (name.empty()) name = AccountName();
  return Value(FillUserInfo(name, list));
}

Value GetOSVersionFn(TQvtUserScript&, Call& c) {
  win::OSVERSIONINFOEXW info{};
  if (!GetOSVersionInfo(info)) return Value(false);
  // The results go back through the script's own four arguments, which stay untouched on failure.
  c[0] = Value(uint32_t(info.dwMajorVersion));
  c[1] = Value(uint32_t(info.dwMinorVersion));
  c[2] = Value(uint32_t(info.dwBuildNumber));
  c[3] = Value(uint32_t(info.dwPlatformId));
  return Value(true);
}

}  // namespace

void AddAccountScriptFunctions(TScriptBranchTable& t) {
  // Keys must be upper case, since Dispatch receives the function name in that form.
  t[u"GETUSERINFO"] = {GetUserInfoFn};
  t[u"GETOSVERSION"] = {GetOSVersionFn};
  t[u"GETUSERNAME"] = {GetUserNameFn};
}
