#pragma once
// A simulated machine for the tests of the COM extension collectors (browser extensions, shell
// extensions, downloaded program files, protocol handlers): a few files on C:, a registry from a
// REGEDIT4 text, and small readers of the registry and of collector items.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/zEngineContext.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvestigate.h"
#include "investigation/zParserAR.h"
#include "support/FullParse.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace comext {

// Class ids of the fixtures: a server that exists, one whose file is missing, and more.
inline const char kGood[] = "{11111111-0000-0000-0000-000000000001}";
inline const char kGone[] = "{11111111-0000-0000-0000-000000000002}";
inline const char kTool[] = "{11111111-0000-0000-0000-000000000003}";
inline const char kExtCls[] = "{11111111-0000-0000-0000-000000000004}";
inline const char kUnreg[] = "{11111111-0000-0000-0000-0000000000FF}";

// The class registrations every fixture starts with (under HKLM's classes).
inline std::string ClassRegs() {
  std::string s;
  auto cls = [&s](const std::string& id, const std::string& file) {
    s += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + id + "\\InprocServer32]\n@=\"" + file +
         "\"\n\n";
  };
  cls(kGood, "C:\\\\Windows\\\\system32\\\\good.dll");
  cls(kGone, "C:\\\\Windows\\\\system32\\\\gone.dll");
  cls(kTool, "C:\\\\Windows\\\\system32\\\\tool.dll");
  cls(kExtCls, "C:\\\\Windows\\\\system32\\\\ext.dll");
  return s;
}

class Fixture : public ::testing::Test {
 protected:
  // Loads a machine with the files and the registry text (class registrations first).
  void Load(const std::string& reg, bool win64 = false) {
    machine.reset();
    sim = std::make_unique<testsupport::SimMachine>(dir / (win64 ? "m64" : "m32"));
    if (win64) sim->Set("Machine", "Win64", "1");
    sim->File('C', "Windows/system32/good.dll", "MZ-good");
    sim->File('C', "Windows/system32/tool.dll", "MZ-tool");
    sim->File('C', "Windows/system32/ext.dll", "MZ-ext");
    sim->File('C', "Windows/SysWOW64/good.dll", "MZ-good32");
    sim->RegFile("test.reg", "REGEDIT4\n\n" + ClassRegs() + reg);
    machine = std::make_unique<testsupport::ScopedMachine>(sim->Load());
    InitSystemFolders();
    BindWow64Entries();
    SetRedirectorsMode(0);
    InitHTMLTemplate();
    testsupport::InstallFullParseParser();
  }
  void TearDown() override {
    SetRedirectorsMode(0);
    RegDefaultExtAccesFlags = 0;
    HTMLScriptLinks = false;
    EngineContext().ParserAR.reset();
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::SimMachine> sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

// The first item whose attribute reads the text (null when none).
inline TInvestigateItem* Find(const TBaseInvestigate& c, const String& attr, const String& text) {
  for (int i = 0; i < c.Items->Count(); ++i)
    if (SameText(c.Items->Items(i)->GetAttrAsString(attr), text)) return c.Items->Items(i);
  return nullptr;
}

inline int CountWith(const TBaseInvestigate& c, const String& attr, const String& text) {
  int n = 0;
  for (int i = 0; i < c.Items->Count(); ++i)
    if (SameText(c.Items->Items(i)->GetAttrAsString(attr), text)) ++n;
  return n;
}

inline bool KeyExists(win::HKEY root, const String& key, Cardinal flags = 0) {
  TRegistry r;
  r.ExtAccesFlags = flags;
  r.SetRootKey(root);
  return r.KeyExists(key);
}

inline bool ValueExists(win::HKEY root, const String& key, const String& name) {
  TRegistry r;
  r.SetRootKey(root);
  return r.OpenKeyReadOnly(key) && r.ValueExists(name);
}

inline String S(const char* s) { return UTF8ToString(s); }

}  // namespace comext
