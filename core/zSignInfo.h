#pragma once
// The signer information of a file with an embedded Authenticode signature: who signed it, who
// issued the signer's certificate, the time stamp, and the publisher's program name and links,
// together with the file's trust verdict (core/zWinTrust.h).

#include "rtl/RtlTypes.h"

struct TSignInfo {
  String SN;    // serial number, two upper-case hexadecimal digits per byte, most significant first
  String Name;  // simple display name of the certificate's issuer
  String Subj;  // simple display name of the certificate's subject
};

struct TSignCheckResult {
  String FileName;
  bool CheckResult = false;  // the trust verdict
  bool SignFound = false;    // an embedded signature was found
  String ProgramName;
  String PublisherURL;
  String MoreInfoURL;
  TSignInfo Signer;
  TSignInfo TimeStamp;
  TDateTime TimeStampDate = 0;  // local time; 0 when absent
};

// Fills the record; true when every step succeeded, false at the first failure with the fields
// filled so far kept. Never raises.
bool GetFileSignInfo(const String& FileName, TSignCheckResult& Result);
