#pragma once
// machine.ini of a simulated machine read again by the facilities that keep their facts outside
// Machine (raw volumes, processes, network tables): the same syntax as the machine loader reads
// (UTF-8, optional BOM, [Section], Name=Value, lines starting with ';' or '#' are comments).
// Sections keep their file order; section and key names compare without case. The text is parsed
// once and indexed: a section or a key is found by one hash lookup, never by a scan of the names.

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rtl/RtlTypes.h"

namespace platform {

class Machine;

class SimIni {
 public:
  // Hash and equality of names compared as SameName compares them (platform/PathMap.h), so that a
  // map keyed by names is looked up with any case and with a StringView.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(StringView s) const;
  };
  struct NameEqual {
    using is_transparent = void;
    bool operator()(StringView a, StringView b) const;
  };
  using NameIndex = std::unordered_map<String, size_t, NameHash, NameEqual>;

  struct Section {
    String name;
    std::vector<std::pair<String, String>> entries;  // in file order
    NameIndex keys;                                  // the first entry of each key name
  };

  // The machine.ini of a simulated machine, read once per machine; nullptr for other machines.
  static std::shared_ptr<const SimIni> Of(const Machine& m);
  static std::shared_ptr<const SimIni> FromText(const std::string& utf8);

  const std::vector<Section>& Sections() const { return sections_; }
  const Section* Find(StringView name) const;  // the first section of that name
  bool Get(StringView section, StringView key, String& value) const;
  String Str(StringView section, StringView key, const String& def = String()) const;
  // A number (decimal, 0x hex); def when missing, empty or not a number.
  int64_t Num(StringView section, StringView key, int64_t def) const;
  static bool Get(const Section& s, StringView key, String& value);
  static int64_t Num(const Section& s, StringView key, int64_t def);
  static bool ParseNumber(StringView text, int64_t& out);

 private:
  std::vector<Section> sections_;
  NameIndex index_;  // the first section of each name
};

}  // namespace platform
