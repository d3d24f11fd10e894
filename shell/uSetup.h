#pragma once
// The setup options: the one option vocabulary of the command line, the profiles, the settings
// link and the profile-load command. ProcessSetup applies a list of name=value lines to the main
// window and the process-wide settings in the order of its option table.

#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class TMain;

// Applies every option of the list, in the table's order.
void ProcessSetup(TMain& AMain, const TStrings& Params);
// Applies one trimmed line, then refreshes the main window's interface state; answers true.
bool ProcessSetupStr(TMain& AMain, const String& Params);
// "Y", "1", "YES", "ДА" or a number above 0 give true; "N", "NO", "НЕТ" or a number 0 false;
// an empty or other text gives ADefVal.
bool zStrToBool(const String& S, bool ADefVal);
String zBoolToStr(bool AVal);

// True when AName (trimmed, any case) names an option of the table, the "Scan", "NOSCAN" and
// "SCANFILE" lines included.
bool IsSetupOptionName(const String& AName);

// Whether the value is one the option takes (AName trimmed, any case): a yes or a no for the
// yes/no options (Y, N, YES, NO, ДА, НЕТ, or a whole number 0 and above), a whole number for the
// numbers, and of an option with a range (the modes, the levels, the encodings...) one of its
// values; any text for the others, and an empty value always (it changes nothing). Not taken:
// false, with the message key of what the option takes in AExpected.
bool SetupValueTaken(const String& AName, const String& AValue, String& AExpected);
// The yes/no test of SetupValueTaken alone (an empty value is taken).
bool YesNoValueTaken(const String& AValue, String& AExpected);

// One option as the usage text shows it: "name=value form" and the message key of its meaning.
struct TOptionUsage {
  String Form;
  String Help;
};
// Every option of the table in the order it is applied, each name once.
std::vector<TOptionUsage> SetupOptionUsage();
