#include "scripting/zScriptFuncsSenders.h"

#include "core/zSharedFunctions.h"
#include "pascal/PascalScope.h"
#include "pascal/PascalValue.h"
#include "platform/WinFile.h"
#include "rtl/CodePages.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

// The Messenger message: sender, recipient and text (in the DOS code page), each ended by a zero
// byte, written in one piece to the host's messenger mailslot.
bool SendNetMessage(const String& AHost, const String& AFrom, const String& ATo,
                    const String& AMessage) {
  try {
    const String slot = u"\\\\" + AHost + u"\\mailslot\\messngr";
    win::HANDLE h = win::CreateFileW(slot.c_str(), win::GENERIC_WRITE, win::FILE_SHARE_READ,
                                     nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
    if (h == win::INVALID_HANDLE_VALUE) return false;
    AnsiString buf = StringToAnsi(AFrom);
    buf.push_back('\0');
    buf += StringToAnsi(ATo);
    buf.push_back('\0');
    buf += ConvertWinToDos(StringToAnsi(AMessage));
    buf.push_back('\0');
    win::DWORD written = 0;
    const bool ok = win::WriteFile(h, buf.data(), win::DWORD(buf.size()), &written, nullptr) != 0;
    win::CloseHandle(h);
    return ok;
  } catch (const Exception&) {
    return false;
  }
}

Value SendNetMessageFn(TQvtUserScript& h, Call& c) {
  h.AddToLog(u"$QVT0620");
  return Value(SendNetMessage(c[0].AsString(), c[1].AsString(), c[2].AsString(), c[3].AsString()));
}

}  // namespace

void AddSenderScriptFunctions(TScriptBranchTable& t) { t[u"SENDNETMESSAGE"] = {SendNetMessageFn}; }
