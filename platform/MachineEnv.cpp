/*
 * Fills a machine's environment block from one of two sources: the Environment keys of its
 * registry, or the environment of the running process. The registry routes share one walk over the
 * system's key and then the user's, and differ only in the predicate that picks names. Each value
 * is stored before the next is expanded, so the order of keys and values decides what an
 * expandable value can refer to.
 */
#include "platform/MachineEnv.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/RegistryStore.h"

extern char** environ;

namespace platform {

namespace {

// Reads the data as little-endian UTF-16 up to the first zero unit; an odd byte at the end is
// ignored.
String TextOf(const RegValue& v) {
  String out;
  for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
    char16_t c = char16_t(GetLE16(&v.data[i]));
    if (!c) break;
    out += c;
  }
  return out;
}

bool IsTempFolderName(StringView name) { return SameName(name, u"TEMP") || SameName(name, u"TMP"); }

// The variables of one Environment key, those that take (a name) true; later keys win.
template <class Take>
void AddKey(Machine& m, RegistryStore& store, const RegistryStore::KeyPath& key, bool user,
            Take take) {
  RegistryStore::KeyRef ref = store.Find(key);
  if (!ref) return;
  std::vector<RegValue> values = ref.hive->Values(ref.node);
  for (const RegValue& v : values) {
    // Types 1 and 2 are REG_SZ and REG_EXPAND_SZ; values of other types and the key's unnamed
    // value are skipped.
    if (v.name.empty() || (v.type != 1 && v.type != 2) || !take(v.name)) continue;
    String text = TextOf(v);
    if (v.type == 2) text = ExpandEnvironment(m, text);
    String old;
    // A user's "C:\B" after a system "C:\A" gives "C:\A;C:\B"; with no Path yet, or an empty one,
    // the user's value stands alone.
    if (user && SameName(v.name, u"Path") && m.GetEnv(u"Path", old) && !old.empty())
      text = old + (old.back() == u';' ? u"" : u";") + text;
    m.SetEnv(v.name, text);
  }
}

// The system's Environment key, then the current user's: Windows builds the block so, the user's
// values winning (Path appended).
template <class Take>
void AddEnvironmentKeys(Machine& m, Take take) {
  if (!m.registry) return;
  RegistryStore& store = *m.registry;
  const String hklm = u"HKEY_LOCAL_MACHINE";
  RegValue cur;
  String set = u"CurrentControlSet";
  // A Current of 1 selects "ControlSet001". Without at least four bytes of data the name
  // CurrentControlSet is kept.
  if (store.GetValue({hklm, u"SYSTEM", u"Select"}, u"Current", cur) && cur.data.size() >= 4) {
    char buf[32];
    snprintf(buf, sizeof buf, "ControlSet%03u", unsigned(GetLE32(cur.data.data()) % 1000));
    set = UTF8ToString(buf);
  }
  AddKey(m, store, {hklm, u"SYSTEM", set, u"Control", u"Session Manager", u"Environment"}, false,
         take);
  if (!m.os.userSid.empty())
    AddKey(m, store, {u"HKEY_USERS", m.os.userSid, u"Environment"}, true, take);
}

}  // namespace

String ExpandEnvironment(const Machine& m, StringView s) {
  String out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != u'%') {
      out += s[i++];
      continue;
    }
    size_t e = s.find(u'%', i + 1);
    String v;
    if (e == StringView::npos) {
      out += s.substr(i);
      break;
    }
    // Inserted values are not scanned again, so a "%" inside one stays literal. "%%" encloses no
    // name and is not looked up.
    if (e > i + 1 && m.GetEnv(s.substr(i + 1, e - i - 1), v)) {
      out += v;
      i = e + 1;
    } else {
      // An unknown name stays as written; its closing "%" may open the next name.
      out += s.substr(i, e - i);
      // With X unknown, "%X%TEMP%" first gives "%X", then the second "%" opens TEMP, which is
      // expanded.
      i = e;
    }
  }
  return out;
}

void AddRegistryEnvironment(Machine& m) {
  AddEnvironmentKeys(m, [](StringView) { return true; });
}

void AddRegistryTempFolders(Machine& m, const std::vector<String>& AGiven) {
  AddEnvironmentKeys(m, [&](StringView name) {
    if (!IsTempFolderName(name)) return false;
    for (const String& g : AGiven)
      if (SameName(g, name)) return false;
    return true;
  });
}

void AddHostEnvironment(Machine& m) {
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq == 0 || eq == std::string::npos) continue;
    String name = UTF8ToString(entry.substr(0, eq));
    std::string value = entry.substr(eq + 1);
    if (name == u"PATH") {
      String path;
      size_t i = 0;
      while (i <= value.size()) {
        size_t j = value.find(':', i);
        if (j == std::string::npos) j = value.size();
        // Empty PATH entries are skipped, and so are folders that have no drive path on this
        // machine.
        if (j > i) {
          String d = HostPathToDrivePath(m, value.substr(i, j - i));
          if (!d.empty()) path += (path.empty() ? u"" : u";") + d;
        }
        i = j + 1;
      }
      m.SetEnv(u"Path", path);
      continue;
    }
    String old;
    if (!m.GetEnv(name, old)) m.SetEnv(name, UTF8ToString(value));
  }
}

}  // namespace platform
