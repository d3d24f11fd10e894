/*
 * Runs a script's WMI query as a chain in which each step needs the one before: connect, query,
 * fetch a row, read its fields. All steps share one connection kept by the script host, and a step
 * called too early answers false or an empty text without touching WMI. Connecting again drops
 * everything held; a new query drops the old rows but keeps the connection.
 */
#include "scripting/zScriptFuncsWmi.h"

#include <memory>

#include "core/zLogSystem.h"
#include "pascal/PascalScope.h"
#include "platform/WinWmi.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

// Each pointer below the first is obtained through the one above it, except that the row comes
// from the enumerator.
struct TWMIConnection {
  std::unique_ptr<win::ISWbemLocator> Locator;
  std::unique_ptr<win::ISWbemServices> Service;
  std::unique_ptr<win::ISWbemObjectSet> ObjectSet;
  std::unique_ptr<win::ISWbemObjectEnum> Enum;
  std::unique_ptr<win::ISWbemObject> Object;
};

// The host's connection, made empty on first use.
TWMIConnection& Connection(TQvtUserScript& h) {
  if (!h.WMIConnection) h.WMIConnection = std::make_shared<TWMIConnection>();
  // The cast holds only while nothing but a TWMIConnection is put into the host's pointer.
  return *static_cast<TWMIConnection*>(h.WMIConnection.get());
}

void Failed(win::HRESULT hr) { AddToDebugLog(u"WMI error:" + win::WbemErrorMessage(hr)); }

Value WMIFreeFn(TQvtUserScript& h, Call&) {
  Connection(h) = TWMIConnection();
  return Value();
}

Value WMIInitFn(TQvtUserScript& h, Call& c) {
  TWMIConnection& w = Connection(h);
  w = TWMIConnection();
  win::HRESULT hr = win::CreateWbemLocator(u"WbemScripting.SWbemLocator", w.Locator);
  if (win::SUCCEEDED(hr))
    hr = w.Locator->ConnectServer(c[0].AsString(), c[1].AsString(), String(), String(), w.Service);
  if (win::SUCCEEDED(hr) && w.Service) return Value(true);
  // A success code without a service also answers false, but writes no debug line.
  if (win::FAILED(hr)) Failed(hr);
  w = TWMIConnection();
  return Value(false);
}

Value WMIQueryFn(TQvtUserScript& h, Call& c) {
  TWMIConnection& w = Connection(h);
  if (!w.Locator || !w.Service) return Value(false);
  // Old results go before the query runs, so a failed one leaves no earlier rows to fetch.
  w.Object.reset();
  w.Enum.reset();
  w.ObjectSet.reset();
  win::HRESULT hr =
      w.Service->ExecQuery(c[0].AsString(), u"WQL",
                           win::wbemFlagReturnImmediately | win::wbemFlagForwardOnly, w.ObjectSet);
  if (win::SUCCEEDED(hr) && w.ObjectSet) hr = w.ObjectSet->NewEnum(w.Enum);
  if (win::SUCCEEDED(hr) && w.Enum) return Value(true);
  // A success code that brought no object has no reason to show, so the general failure is logged.
  Failed(win::FAILED(hr) ? hr : win::WBEM_E_FAILED);
  w.Enum.reset();
  w.ObjectSet.reset();
  return Value(false);
}

Value WMIFetchFn(TQvtUserScript& h, Call&) {
  TWMIConnection& w = Connection(h);
  if (!w.Locator || !w.Service || !w.ObjectSet || !w.Enum) return Value(false);
  w.Object.reset();
  const win::HRESULT hr = w.Enum->Next(w.Object);
  if (win::FAILED(hr)) Failed(hr);
  // A success code other than S_OK ends a fetch loop with false and no debug line.
  return Value(hr == win::S_OK && w.Object != nullptr);
}

Value WMIGetFieldFn(TQvtUserScript& h, Call& c) {
  TWMIConnection& w = Connection(h);
  if (!w.Locator || !w.Service || !w.ObjectSet || !w.Enum || !w.Object) return Value(String());
  Variant v;
  const win::HRESULT hr = w.Object->GetProperty(c[0].AsString(), v);
  if (hr == win::WBEM_E_NOT_AVAILABLE_HERE) {
    // A Windows fact this computer does not have: said, never invented.
    h.AddToLog(Trim(c[0].AsString()) + u": $QVT2015");
    return Value(String());
  }
  if (win::FAILED(hr)) {
    Failed(hr);
    return Value(String());
  }
  return Value(VarToStr(v));
}

}  // namespace

void AddWmiScriptFunctions(TScriptBranchTable& t) {
  t[u"WMI_INIT"] = {WMIInitFn};
  t[u"WMI_QUERY"] = {WMIQueryFn};
  t[u"WMI_FETCH"] = {WMIFetchFn};
  t[u"WMI_GETFIELD"] = {WMIGetFieldFn};
  t[u"WMI_FREE"] = {WMIFreeFn};
}
