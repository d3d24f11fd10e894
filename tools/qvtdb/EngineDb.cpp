#include "tools/qvtdb/EngineDb.h"

#include "core/zDBContainer.h"
#include "engine/zMemScan.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/TextPacker.h"

namespace qvtdb {

namespace {

bool Put8Text(TBytes& b, const std::string& s, std::string& error) {
  if (s.size() > 255) {
    error = "text longer than 255 bytes: " + s.substr(0, 40);
    return false;
  }
  Put8(b, uint8_t(s.size()));
  PutBytes(b, s);
  return true;
}

bool Put16Text(TBytes& b, const std::string& s, std::string& error) {
  if (s.size() > 65535) {
    error = "text longer than 65535 bytes";
    return false;
  }
  Put16(b, uint16_t(s.size()));
  PutBytes(b, s);
  return true;
}

bool Finish(const TBytes& records, size_t count, int row, TDateTime date, int32_t second,
            TBytes& file, int scramble) {
  DbOptions o;
  o.date = date;
  o.recordCount = int32_t(count);
  o.secondCount = second;
  o.row = row;
  o.scramble = scramble;
  file = PackDatabase(records, o);
  return true;
}

}  // namespace

bool BuildScriptFile(const std::vector<ScriptSrc>& scripts, int row, TDateTime date, TBytes& file,
                     std::string& error, int scramble) {
  TBytes r;
  for (const auto& s : scripts) {
    std::string name, text;
    if (!PackText(s.name, name, error) || !PackText(s.text, text, error)) return false;
    if (row == DB_ROW_CUSTOM) Put16(r, s.id);
    if (!Put16Text(r, name, error) || !Put16Text(r, text, error)) return false;
  }
  return Finish(r, scripts.size(), row, date, 0, file, scramble);
}

bool BuildKeyloggerFile(const std::vector<KeyloggerSrc>& dlls, TDateTime date, TBytes& file,
                        std::string& error, int scramble) {
  TBytes r;
  for (const auto& d : dlls) {
    if (!Put8Text(r, d.name, error)) return false;
    Put16(r, d.value);
  }
  return Finish(r, dlls.size(), DB_ROW_GENERAL, date, 0, file, scramble);
}

bool BuildRootkitFile(const std::vector<RootkitDllSrc>& dlls, const std::vector<RootkitParamSrc>& params,
                      TDateTime date, TBytes& file, std::string& error, int scramble) {
  TBytes r;
  for (const auto& d : dlls)
    for (const std::string* s : {&d.dll, &d.check, &d.noCheck, &d.noCure, &d.descr})
      if (!Put16Text(r, *s, error)) return false;
  for (const auto& p : params)
    if (!Put16Text(r, p.name, error) || !Put16Text(r, p.value, error)) return false;
  return Finish(r, dlls.size(), DB_ROW_GENERAL, date, int32_t(params.size()), file, scramble);
}

bool BuildMemSignFile(const std::vector<MemSignSrc>& signs, TDateTime date, TBytes& file,
                      std::string& error, int scramble) {
  TBytes r;
  for (const auto& s : signs) {
    if (s.bytes.size() < 2 || s.bytes.size() > 257) {
      error = "a memory signature takes 2 to 257 bytes";
      return false;
    }
    if (!Put8Text(r, s.name, error)) return false;
    Put16(r, s.id);
    Put8(r, MemFoldByte(s.bytes[0]));
    Put8(r, MemFoldByte(s.bytes[1]));
    Put8(r, uint8_t(s.bytes.size() - 2));
    Put32(r, MemSignCRC(s.bytes.data() + 2, s.bytes.size() - 2));
  }
  return Finish(r, signs.size(), DB_ROW_GENERAL, date, 0, file, scramble);
}

bool BuildRulesFile(const std::vector<RuleSrc>& rules, TDateTime date, TBytes& file,
                    std::string& error, int scramble) {
  TBytes r;
  for (const auto& rule : rules) {
    if (!Put8Text(r, rule.name, error)) return false;
    Put32(r, uint32_t(rule.sMin));
    Put32(r, uint32_t(rule.sMax));
    for (const auto* list : {&rule.main, &rule.dop, &rule.lock}) {
      Put16(r, uint16_t(list->size()));
      for (const auto& c : *list) {
        if (!Put8Text(r, c.token, error)) return false;
        Put8(r, c.code);
        Put8(r, c.par);
      }
    }
  }
  return Finish(r, rules.size(), DB_ROW_GENERAL, date, 0, file, scramble);
}

bool BuildDriverFile(const std::vector<DriverSrc>& drivers, TDateTime date, TBytes& file,
                     std::string& error, int scramble) {
  TBytes r;
  for (const auto& d : drivers) {
    if (!Put8Text(r, d.name, error) || !Put8Text(r, d.link, error)) return false;
    Put32(r, d.osCode);
    Put32(r, uint32_t(d.image.size()));
    r.insert(r.end(), d.image.begin(), d.image.end());
  }
  return Finish(r, drivers.size(), DB_ROW_KRNLDRV, date, 0, file, scramble);
}

}  // namespace qvtdb
