#pragma once
// WMI as a script reaches it through COM automation ("WbemScripting.SWbemLocator"): the locator
// connects to the local computer's namespace root\cimv2, the service runs WQL queries
// (SELECT <properties> FROM <class> [WHERE <condition>]), the result set is walked one object at a
// time and each object hands out its properties as variants. Interfaces are handed out as owned
// objects (the originals are reference-counted dispatch interfaces).
//
// Classes, answered from the machine's own lists (the win:: functions): Win32_Process (its
// processes: machine.ini, /proc, none on an image), Win32_Service and Win32_SystemDriver (the
// service database of its registry), Win32_OperatingSystem, Win32_ComputerSystem (on this
// computer what Linux says of itself: distribution, kernel, architecture, memory; its Windows-only
// properties answer WBEM_E_NOT_AVAILABLE_HERE),
// Win32_StartupCommand (the Run and RunOnce keys of the machine and of each loaded user, the
// Startup folders of the current user and of all users) and Win32_LogicalDisk (its drives).
// Conditions: =, <>, !=, <, >, <=, >=, [NOT] LIKE (%, _, [set], [^set]), IS [NOT] NULL, AND, OR,
// NOT and parentheses; texts compare without case. As in WMI, 64-bit integers are texts.
// Anything else (another class, an unknown property, a query that does not parse, another
// namespace or computer) fails with the WBEM error Windows gives.

#include <memory>
#include <vector>

#include "platform/WinCom.h"
#include "rtl/RtlTypes.h"
#include "rtl/Variants.h"

namespace win {

constexpr HRESULT WBEM_E_FAILED = HRESULT(0x80041001u);
constexpr HRESULT WBEM_E_NOT_FOUND = HRESULT(0x80041002u);
constexpr HRESULT WBEM_E_INVALID_PARAMETER = HRESULT(0x80041008u);
constexpr HRESULT WBEM_E_NOT_SUPPORTED = HRESULT(0x8004100Cu);
constexpr HRESULT WBEM_E_INVALID_NAMESPACE = HRESULT(0x8004100Eu);
constexpr HRESULT WBEM_E_INVALID_CLASS = HRESULT(0x80041010u);
constexpr HRESULT WBEM_E_INVALID_QUERY = HRESULT(0x80041017u);
constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = HRESULT(0x80041018u);
constexpr HRESULT HRESULT_RPC_S_SERVER_UNAVAILABLE = HRESULT(0x800706BAu);
// A property of a Windows system that this computer (the Linux host) does not have: its service
// pack, product type, Windows folders, registered owner and the like. The answer of Windows for a
// facility that is missing (ERROR_NOT_SUPPORTED as an HRESULT); the property is never invented.
constexpr HRESULT WBEM_E_NOT_AVAILABLE_HERE = HRESULT(0x80070032u);

constexpr long wbemFlagReturnImmediately = 0x10;
constexpr long wbemFlagForwardOnly = 0x20;

// The description WMI's automation layer gives for its errors ("Invalid class", ...; other codes:
// "Error 0x<hex>").
String WbemErrorMessage(HRESULT hr);

// SWbemObject: one row of a result set.
class ISWbemObject {
 public:
  virtual ~ISWbemObject() = default;
  // Properties_.Item(Name).Value: Null when the property has no value; WBEM_E_NOT_FOUND for a
  // property the class lacks or the query did not select.
  virtual HRESULT GetProperty(const String& Name, Variant& Value) = 0;
  // The properties the object carries, in the class's order.
  virtual std::vector<String> PropertyNames() const = 0;
};

// The enumerator of a result set (_NewEnum): S_OK with the next object, S_FALSE at the end.
class ISWbemObjectEnum {
 public:
  virtual ~ISWbemObjectEnum() = default;
  virtual HRESULT Next(std::unique_ptr<ISWbemObject>& Object) = 0;
};

// SWbemObjectSet.
class ISWbemObjectSet {
 public:
  virtual ~ISWbemObjectSet() = default;
  virtual HRESULT Count(long* Count) = 0;
  virtual HRESULT NewEnum(std::unique_ptr<ISWbemObjectEnum>& Enum) = 0;
};

// SWbemServices.
class ISWbemServices {
 public:
  virtual ~ISWbemServices() = default;
  // Only the language "WQL"; flags are accepted as given (the answer is always ready at once).
  virtual HRESULT ExecQuery(const String& Query, const String& QueryLanguage, long Flags,
                            std::unique_ptr<ISWbemObjectSet>& Set) = 0;
};

// SWbemLocator.
class ISWbemLocator {
 public:
  virtual ~ISWbemLocator() = default;
  // Server: empty, ".", "localhost" or the computer's name; Namespace: empty (root\cimv2) or
  // root\cimv2 (either separator, any case, an optional "\\.\" before it).
  virtual HRESULT ConnectServer(const String& Server, const String& Namespace, const String& User,
                                const String& Password,
                                std::unique_ptr<ISWbemServices>& Services) = 0;
};

// CreateOleObject of a program identifier: "WbemScripting.SWbemLocator" (any case) gives the
// locator; other identifiers REGDB_E_CLASSNOTREG (the stand-in registers no other class).
HRESULT CreateWbemLocator(const String& ProgId, std::unique_ptr<ISWbemLocator>& Locator);

}  // namespace win
