/*
 * Parses INI text into sections of name and value pairs in file order, then lays hash indexes over
 * them. Of reads a simulated machine's file under a lock and caches what FromText returns, so
 * later calls for that machine share one constant object. Lookups go from section index to key
 * index to entry, and the numeric readers fall back to the caller's default.
 */
#include "platform/SimIni.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/Machine.h"
#include "platform/PathMap.h"

namespace platform {

namespace {

// Every unit up to U+0020 counts as blank, so the carriage return getline leaves on CRLF lines
// goes too.
String TrimBlanks(StringView s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] <= u' ') ++a;
  while (b > a && s[b - 1] <= u' ') --b;
  return String(s.substr(a, b - a));
}

std::mutex g_mu;
std::map<uint64_t, std::shared_ptr<const SimIni>> g_cache;  // by Machine::instanceId

}  // namespace

// Must fold as SameName does: names that compare equal but hash apart would be missed by the
// indexes.
size_t SimIni::NameHash::operator()(StringView s) const {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a over the folded units
  for (char16_t c : s) {
    h = (h ^ FoldChar(c)) * 0x100000001b3ull;
  }
  return size_t(h);
}

bool SimIni::NameEqual::operator()(StringView a, StringView b) const { return SameName(a, b); }

std::shared_ptr<const SimIni> SimIni::FromText(const std::string& text) {
  auto ini = std::make_shared<SimIni>();
  std::istringstream in(text);
  std::string line;
  bool first = true;
  Section* current = nullptr;
  while (std::getline(in, line)) {
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    String l = TrimBlanks(UTF8ToString(line));
    if (l.empty() || l[0] == u';' || l[0] == u'#') continue;
    if (l[0] == u'[') {
      size_t e = l.find(u']');
      // Text after the closing bracket is ignored: in "[Net] x" e is 4, and substr(1, 3) gives
      // "Net".
      ini->sections_.push_back(
          {TrimBlanks(l.substr(1, e == String::npos ? String::npos : e - 1)), {}, {}});
      // Taken again after each push_back, which may move the sections in memory.
      current = &ini->sections_.back();
      continue;
    }
    // Only the first equals sign splits, so "a=b=c" gives key "a" and value "b=c".
    size_t eq = l.find(u'=');
    if (eq == String::npos || !current) continue;
    current->entries.push_back({TrimBlanks(l.substr(0, eq)), TrimBlanks(l.substr(eq + 1))});
  }
  // The indexes, built when every section has its place (emplace keeps the first of a name).
  for (size_t i = 0; i < ini->sections_.size(); ++i) {
    Section& sec = ini->sections_[i];
    ini->index_.emplace(sec.name, i);
    sec.keys.reserve(sec.entries.size());
    for (size_t k = 0; k < sec.entries.size(); ++k) sec.keys.emplace(sec.entries[k].first, k);
  }
  return ini;
}

std::shared_ptr<const SimIni> SimIni::Of(const Machine& m) {
  if (m.kind != MachineKind::Simulated) return nullptr;
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_cache.find(m.instanceId);
  if (it != g_cache.end()) return it->second;
  std::string text;
  // The loader accepted the name in any case; look for it the same way.
  for (const char* name : {"machine.ini", "MACHINE.INI", "Machine.ini"}) {
    std::ifstream f(m.folder + "/" + name, std::ios::binary);
    if (!f) continue;
    std::ostringstream ss;
    ss << f.rdbuf();
    text = ss.str();
    break;
  }
  // When no file opens, text stays empty and that empty result is cached for the machine as well.
  auto ini = FromText(text);
  g_cache[m.instanceId] = ini;
  return ini;
}

const SimIni::Section* SimIni::Find(StringView name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &sections_[it->second];
}

bool SimIni::Get(const Section& s, StringView key, String& value) {
  auto it = s.keys.find(key);
  if (it == s.keys.end()) return false;
  value = s.entries[it->second].second;
  return true;
}

bool SimIni::Get(StringView section, StringView key, String& value) const {
  const Section* s = Find(section);
  return s && Get(*s, key, value);
}

String SimIni::Str(StringView section, StringView key, const String& def) const {
  String v;
  return Get(section, key, v) ? v : def;
}

bool SimIni::ParseNumber(StringView text, int64_t& out) {
  std::string a = UTF8Encode(TrimBlanks(text));
  if (a.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, hence the reset. Base 0 reads "0x10" as 16
  // and "010" as 8; "12k" is refused, leaving out untouched.
  errno = 0;
  long long n = strtoll(a.c_str(), &end, 0);
  if (end == a.c_str() || *end || errno) return false;
  out = n;
  return true;
}

int64_t SimIni::Num(const Section& s, StringView key, int64_t def) {
  String v;
  int64_t n = 0;
  return Get(s, key, v) && ParseNumber(v, n) ? n : def;
}

int64_t SimIni::Num(StringView section, StringView key, int64_t def) const {
  const Section* s = Find(section);
  return s ? Num(*s, key, def) : def;
}

}  // namespace platform
