#pragma once
// Fixture of the script host tests: a simulated machine (drive C: with a Windows folder and an
// empty registry), the thread's log captured, a host with a recording GUI link and setup link.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/zLogSystem.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"
#include "scripting/zQvtUserScript.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace scripttest {

inline std::string U8(const String& s) { return UTF8Encode(s); }
inline String U16(const std::string& s) { return UTF8ToString(s); }

class ScriptHostTest : public ::testing::Test {
 protected:
  ScriptHostTest() : sim(dir / "m") {
    sim.Folder('C', "Windows/System32");
    sim.Folder('C', "data");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer l) { log.emplace_back(m, l); };
    saved = ShellSettings();
    host = std::make_unique<TQvtUserScript>();
    host->GUILink = [this](void*, Integer op, const String& msg, const String& param,
                           Variant& res) {
      gui.push_back(IntToStr(op) + u":" + msg + u"=" + param);
      if (onGUI) return onGUI(msg, param, res);
      return true;
    };
    host->SetupLink = [this](void*, const String& s) {
      setup.push_back(s);
      return true;
    };
  }
  ~ScriptHostTest() override {
    host.reset();
    if (ThreadLogger()) ThreadLogger()->OnAddToLog = nullptr;
    ShellSettings() = saved;
  }

  // Runs the text; OutRes afterwards.
  bool Run(const std::string& text, bool checkOnly = false) {
    return host->ExecuteScript(u"", U16(text), u"", checkOnly);
  }
  // Runs "begin OutRes := <expr>; end." and answers OutRes ("ERROR" when the run failed).
  std::string Eval(const std::string& expr) {
    if (!Run("begin OutRes := " + expr + "; end.")) return "ERROR " + U8(host->LastError());
    return U8(host->OutRes);
  }
  bool Logged(const std::string& prefix) const {
    for (auto& [m, l] : log)
      if (StartsStr(U16(prefix), m)) return true;
    return false;
  }
  std::string LastLog() const { return log.empty() ? std::string() : U8(log.back().first); }
  // Windows path of a name below C:\data\ and its host path.
  static String Win(const std::string& rel) { return u"C:\\data\\" + U16(rel); }
  std::string Host(const std::string& rel) const { return sim.HostPath('C', "data/" + rel); }

  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  TShellSettings saved;
  std::unique_ptr<TQvtUserScript> host;
  std::vector<std::pair<String, Integer>> log;
  std::vector<String> gui, setup;
  std::function<bool(const String& msg, const String& param, Variant& res)> onGUI;
};

}  // namespace scripttest
