#pragma once
// The standard library of the script language: string, number and date routines, VarToStr, and the
// classes TComponent, TStrings/TStringList and the error classes, registered into one scope that many
// engines share as their parent. The list objects are the rtl's TStringList, so a host handler that
// receives one from a script works on the very object the script holds.

#include <memory>

#include "pascal/PascalScope.h"

class TStringList;

namespace pascal {

// Fills the scope with the standard library.
void AddStdLib(Scope& scope);

// A new scope holding the standard library, for use as the parent of engines' scopes.
std::shared_ptr<Scope> NewStdLibScope();

// The native list behind a TStrings/TStringList object of a script; raises ERuntimeError for nil,
// freed objects and objects of other classes.
TStringList* StringListOf(const Value& v);

// A script object of the class TStringList holding the given list (found in the scope chain).
Value NewStringListObject(const Scope& scope, std::shared_ptr<TStringList> list);

}  // namespace pascal
