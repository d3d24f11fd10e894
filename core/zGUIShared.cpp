#include "core/zGUIShared.h"

namespace {

TFileDialogService& Service() {
  static TFileDialogService service;
  return service;
}

}  // namespace

void SetFileDialogService(TFileDialogService service) { Service() = std::move(service); }
bool HasFileDialogService() { return Service().Open && Service().Save; }

String ExecuteFileSaveDialog(const String& ATitle, const String& AFilter, const String& AFileName,
                             const String& ADefExt) {
  const auto& s = Service().Save;
  return s ? s(ATitle, AFilter, AFileName, ADefExt) : String();
}

String ExecuteHTMLSaveDialog(const String& AFileName) {
  return ExecuteFileSaveDialog(String(), u"$QVT0015", AFileName, u"htm");
}

String ExecuteFileOpenDialog(const String& ATitle, const String& AFilter, const String& ADefExt) {
  const auto& s = Service().Open;
  return s ? s(ATitle, AFilter, ADefExt) : String();
}
