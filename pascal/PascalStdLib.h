#pragma once
// The standard library of the script language: string, number and date routines, VarToStr, and the
// classes TComponent, TStrings/TStringList and the error classes, registered into one scope that
// many engines share as their parent. The list objects are the rtl's TStringList, so a host handler
// that receives one from a script works on the very object the script holds.

#include <functional>
#include <memory>

#include "pascal/PascalScope.h"

class TStringList;

namespace pascal {

// How the classes of the library write files (TStrings.SaveToFile; LoadFromFile reads the name as
// given): the host turns the name a script gave into the name of the file written (the rules of
// the script's own outputs) and hears of each one that could not be written, whose error reaches
// the script all the same. Unset: the name as given, and only the error.
struct StdLibFiles {
  std::function<String(const String& AName)> OutputName;
  std::function<void(const String& AName)> OutputNotWritten;
};

// Fills the scope with the standard library.
void AddStdLib(Scope& scope, const StdLibFiles& files = {});

// A new scope holding the standard library, for use as the parent of engines' scopes.
std::shared_ptr<Scope> NewStdLibScope(const StdLibFiles& files = {});

// IntToHex as scripts have it: a negative value of the 32-bit range in its 32-bit form, as
// Delphi's IntToHex of an Integer gives it ('FFFFFFFF' for -1), any other value in 64 bits; at
// least ADigits digits (0 to 64).
String ScriptIntToHex(int64_t AValue, int ADigits);

// The native list behind a TStrings/TStringList object of a script; raises ERuntimeError for nil,
// freed objects and objects of other classes.
TStringList* StringListOf(const Value& v);

// A script object of the class TStringList holding the given list (found in the scope chain).
Value NewStringListObject(const Scope& scope, std::shared_ptr<TStringList> list);

}  // namespace pascal
