#include "scripting/zScriptFuncsNetwork.h"

#include <cstring>

#include "pascal/PascalScope.h"
#include "pascal/PascalValue.h"
#include "platform/WinSock.h"
#include "rtl/CodePages.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

// Every IPv4 address of the name, dotted, joined by "," in the resolver's order; empty when the
// name does not resolve.
Value GetHostByNameFn(TQvtUserScript& h, Call& c) {
  String result;
  try {
    win::WSADATA data;
    if (win::WSAStartup(win::MAKEWORD(1, 1), &data) != 0) return Value(result);
    const AnsiString name = StringToAnsi(c[0].AsString());
    if (win::hostent* he = win::gethostbyname(name.c_str())) {
      if (he->h_addrtype == win::AF_INET && he->h_addr_list) {
        for (char** a = he->h_addr_list; *a; ++a) {
          win::in_addr addr;
          std::memcpy(&addr.S_addr, *a, sizeof addr.S_addr);
          if (!result.empty()) result += u",";
          result += AnsiToString(win::inet_ntoa(addr));
        }
      }
    }
    win::WSACleanup();
  } catch (const Exception& e) {
    h.AddToLog(u">> GetHostByName error: " + e.Message);
  }
  return Value(result);
}

}  // namespace

void AddNetworkScriptFunctions(TScriptBranchTable& t) { t[u"GETHOSTBYNAME"] = {GetHostByNameFn}; }
