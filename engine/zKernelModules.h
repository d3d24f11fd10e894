#pragma once
// The kernel's module list and the native service numbers: the kernel's file, load address and
// size, the kernel module that holds an address or whose name holds a text, the list of all kernel
// modules (the system module information of the native query, class 11), and the numbers of the
// native system services read from the code of the system folder's ntdll.dll on disk, so that a
// service-table entry can be named. Every query is made afresh; failures give the neutral answers
// (empty, 0, false) and nothing is logged.

#include <vector>

#include "rtl/RtlTypes.h"

// A name with a number: a module with its load address, a service name with its number, a
// process with its id.
struct TNamedNumber {
  String Name;
  Cardinal Number = 0;
};
using TNamedNumberList = std::vector<TNamedNumber>;

String GetKernelFileName();
Cardinal GetKernelBase();
Cardinal GetKernelSize();
// The path of the module with load address < AAddress < load address + size; empty when none.
String GetKernelModuleByAddress(Cardinal AAddress);
// The first module whose lower-cased, trimmed path contains the lower-cased, trimmed text.
bool GetKernelModuleByName(const String& AName, Cardinal& ABase, Cardinal& ASize);
// Every module's path with its load address; true when the query succeeded.
bool CreateKernelModuleList(TNamedNumberList& AList);

// Clears the list and fills it from the exports of the system folder's ntdll.dll that begin with
// "zw"; false when the file cannot be loaded.
bool CreateNativeServiceList(TNamedNumberList& AList);
// Adds the name unless the list already holds the number.
void AddNativeService(TNamedNumberList& AList, const String& AName, Cardinal ANumber);
// The name stored with the number, or empty; with AAsNt a leading "Zw" becomes "Nt".
String GetNativeServiceName(const TNamedNumberList& AList, Cardinal ANumber, bool AAsNt);

// One record of the system module information (exposed for the kernel checks).
struct TKernelModuleRec {
  Cardinal Base = 0;
  Cardinal Size = 0;
  String Path;
};
// Queries class 11 into a buffer of AInitialSize bytes (doubled while too small when AGrow); false
// when the query fails or is missing.
bool QueryKernelModules(std::vector<TKernelModuleRec>& AList, Cardinal AInitialSize, bool AGrow);
