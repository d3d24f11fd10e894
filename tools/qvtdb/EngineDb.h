#pragma once
// Record encoders of the engine's small databases for the database builder: the script databases
// ("syscheck.qvt", "sysipu.qvt", "repair.qvt", "scripts.qvt", "neurale.qvt", "backup.qvt" and the
// wizard's custom databases), "keylogger.qvt", "rootkit.qvt", "neuralm.qvt", "neurald.qvt" and
// "krnldrv.qvt". Texts are 8-bit; script names and texts are packed when written.

#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace qvtdb {

struct ScriptSrc {
  uint16_t id = 0;  // custom databases only
  std::string name;
  std::string text;  // plain
};
// row: 0 for the plain kinds, 3 for backup scripts, 4 (with ids) for custom databases.
bool BuildScriptFile(const std::vector<ScriptSrc>& scripts, int row, TDateTime date, TBytes& file,
                     std::string& error, int scramble = -1);

struct KeyloggerSrc {
  std::string name;
  uint16_t value = 0;
};
bool BuildKeyloggerFile(const std::vector<KeyloggerSrc>& dlls, TDateTime date, TBytes& file,
                        std::string& error, int scramble = -1);

struct RootkitDllSrc {
  std::string dll, check, noCheck, noCure, descr;
};
struct RootkitParamSrc {
  std::string name, value;
};
bool BuildRootkitFile(const std::vector<RootkitDllSrc>& dlls, const std::vector<RootkitParamSrc>& params,
                      TDateTime date, TBytes& file, std::string& error, int scramble = -1);

struct MemSignSrc {
  std::string name;  // empty: the previous record's name
  uint16_t id = 0;
  TBytes bytes;      // the signature's bytes: the key pair, then what the CRC covers (2 to 257)
};
bool BuildMemSignFile(const std::vector<MemSignSrc>& signs, TDateTime date, TBytes& file,
                      std::string& error, int scramble = -1);

struct CriterionSrc {
  std::string token;
  uint8_t code = 0;
  uint8_t par = 0;
};
struct RuleSrc {
  std::string name;
  int32_t sMin = 0, sMax = 0;
  std::vector<CriterionSrc> main, dop, lock;
};
bool BuildRulesFile(const std::vector<RuleSrc>& rules, TDateTime date, TBytes& file,
                    std::string& error, int scramble = -1);

struct DriverSrc {
  std::string name, link;
  uint32_t osCode = 0;
  TBytes image;
};
bool BuildDriverFile(const std::vector<DriverSrc>& drivers, TDateTime date, TBytes& file,
                     std::string& error, int scramble = -1);

}  // namespace qvtdb

namespace qvtdb {

// The readable sources (see data/base/README.md), one statement per line, "#" comments:
// - scripts (kinds syscheck, sysipu, repair, scripts, neurale, backup, custom):
//   "date YYYY-MM-DD", "script <file> <name...>" (custom: "script <id> <file> <name...>"); the
//   file is a script text beside the source.
// - keylogger: "dll <name> <value>".
// - rootkit: "dll <name> [check=<t>] [nocheck=<t>] [nocure=<t>] [descr=<t>]", "param <NAME> <value...>".
// - memsig: "sign <name|-> <id> <text>" (the signature's bytes are the text's, at least two).
// - rules: "rule <name...>", then "main|dop|lock <token> <op> <n>" (op = >= <= > < <>).
// - krnldrv: "driver <name> <link> [<os code>]" (a simulated driver image).
bool IsEngineDbKind(const std::string& kind);
bool BuildEngineDatabase(const std::string& kind, const std::string& sourcePath, TBytes& file,
                         std::string& error, int scramble = -1);

}  // namespace qvtdb
