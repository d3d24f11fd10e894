#include "platform/SimIni.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/Machine.h"
#include "platform/PathMap.h"

namespace platform {

namespace {

String TrimBlanks(StringView s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] <= u' ') ++a;
  while (b > a && s[b - 1] <= u' ') --b;
  return String(s.substr(a, b - a));
}

std::mutex g_mu;
std::map<uint64_t, std::shared_ptr<const SimIni>> g_cache;  // by Machine::instanceId

}  // namespace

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
      ini->sections_.push_back(
          {TrimBlanks(l.substr(1, e == String::npos ? String::npos : e - 1)), {}});
      current = &ini->sections_.back();
      continue;
    }
    size_t eq = l.find(u'=');
    if (eq == String::npos || !current) continue;
    current->entries.push_back({TrimBlanks(l.substr(0, eq)), TrimBlanks(l.substr(eq + 1))});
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
  auto ini = FromText(text);
  g_cache[m.instanceId] = ini;
  return ini;
}

const SimIni::Section* SimIni::Find(StringView name) const {
  for (const Section& s : sections_)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

bool SimIni::Get(const Section& s, StringView key, String& value) {
  for (auto& [k, v] : s.entries)
    if (SameName(k, key)) {
      value = v;
      return true;
    }
  return false;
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
