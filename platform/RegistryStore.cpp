/*
 * Presents a Windows registry as one tree of keys put together from several hives, and answers
 * registry calls on it by path or by handle. A call by handle goes through Resolve to a key
 * object; OpenFrom and MapPath turn a requested path into a physical one (links and the 32-bit
 * view), and Walk picks the hive mounted nearest to it and steps down its nodes. Mounts, handles
 * and cached lists are guarded by mu_, which nested calls take again on the same thread.
 * AttachRegistry builds a machine's store: bitness and user SID first, then its contents.
 */
#include "platform/RegistryStore.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unordered_set>

#include "platform/Machine.h"
#include "platform/Notices.h"
#include "platform/RegHive.h"
#include "platform/RegText.h"
#include "platform/WinReg.h"

namespace platform {

using win::DWORD;
using win::FILETIME;
using win::HKEY;
using win::LONG;

namespace {

// Maps one UTF-16 unit to its upper-case form by fixed ranges instead of the host's locale, so
// names compare the same on every host. One unit gives exactly one unit, so folding keeps the
// length of a name; SameName and ExpandImagePath rely on that. Surrogates lie outside the ranges
// and come back as they are.
char16_t FoldChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
  // 0xF7 is the division sign, which sits among the lower-case Latin-1 letters but has no upper
  // case: 0xE9 becomes 0xC9, while 0xF7 stays.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  // The upper case of 0xFF lies outside Latin-1, so subtracting 32 would give the wrong character
  // (0xDF).
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A: pairs, upper case first, except the two odd-started runs.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
      return (c & 1) ? c : char16_t(c - 1);
    // The dotless i folds to the plain ASCII I, so it has to be caught before the pair rule below,
    // which would give 0x130.
    if (c == 0x131) return u'I';
    return (c & 1) ? char16_t(c - 1) : c;
  }
  // 0x3C2, the final sigma, is left alone: 32 below it is 0x3A2, which is no letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 32);
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
  // This run lies 80 above its capitals, not 32: 0x451 becomes 0x401.
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  if (c >= 0x460 && c <= 0x4FF) return (c & 1) ? char16_t(c - 1) : c;
  return c;
}

// Equality of names as the registry sees it. The length test comes first and is enough to reject,
// because folding does not change a length; units that are equal already skip the folding.
bool SameName(StringView a, StringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && FoldChar(a[i]) != FoldChar(b[i])) return false;
  return true;
}

// The current time as a FILETIME: microseconds since 1970 times 10 give units of 100 ns, and the
// constant moves the start from 1970 back to 1601, where FILETIME begins counting.
FILETIME NowFileTime() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  uint64_t t = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) * 10 +
               116444736000000000ull;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(t);
  ft.dwHighDateTime = DWORD(t >> 32);
  return ft;
}

// Joins the two halves into one number, so that times can be compared; QueryInfoKey takes the
// latest of its layers this way.
uint64_t FtValue(const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

// ---- memory hive ----

class MemHive : public RegHive {
 public:
  // The root is node 1 and has no parent. Node 0 is not given to a key: FindChild and AddChild
  // return it for "none", so callers can test a node as a condition.
  explicit MemHive(String rootName) {
    auto n = std::make_unique<MemNode>();
    n->name = std::move(rootName);
    n->time = NowFileTime();
    nodes_[1] = std::move(n);
  }
  Node Root() override { return 1; }
  bool Exists(Node n) override { return nodes_.count(n) != 0; }
  // An unknown or deleted node answers with an empty name instead of failing; the other readers
  // here do likewise with empty lists, false or zero.
  String Name(Node n) override {
    auto* p = Get(n);
    return p ? p->name : String();
  }
  std::vector<std::pair<String, Node>> Children(Node n) override {
    // The kids map is ordered by folded name, so the children come out sorted without regard to
    // case. ChildNames counts on this for a key with a single layer. The names returned are the
    // stored spellings, not the folded ones.
    std::vector<std::pair<String, Node>> out;
    if (auto* p = Get(n))
      for (auto& [folded, id] : p->kids) out.emplace_back(nodes_[id]->name, id);
    return out;
  }
  Node FindChild(Node n, StringView name) override {
    auto* p = Get(n);
    if (!p) return 0;
    auto it = p->kids.find(RegFoldName(name));
    return it == p->kids.end() ? 0 : it->second;
  }
  // Adding a name that is already there, in whatever case, returns the existing node, keeps its
  // spelling and leaves err as the caller set it. A parent that is gone gives node 0 and
  // ERROR_KEY_DELETED.
  Node AddChild(Node parent, StringView name, DWORD& err) override {
    auto* p = Get(parent);
    if (!p) {
      err = win::ERROR_KEY_DELETED;
      return 0;
    }
    String folded = RegFoldName(name);
    auto it = p->kids.find(folded);
    if (it != p->kids.end()) return it->second;
    auto n = std::make_unique<MemNode>();
    n->name = String(name);
    n->parent = parent;
    n->time = NowFileTime();
    Node id = next_++;
    // The insertion may rehash nodes_, yet p stays valid: the map holds pointers to the nodes, so
    // the nodes themselves do not move.
    nodes_[id] = std::move(n);
    p->kids[folded] = id;
    p->time = NowFileTime();
    err = 0;
    return id;
  }
  // Removes one key without children; the root, an unknown node and a key that still has children
  // are refused with ERROR_ACCESS_DENIED. A caller that wants a whole branch gone has to work from
  // the leaves up, as DeleteTree does.
  DWORD DeleteLeaf(Node n) override {
    auto* p = Get(n);
    if (!p || n == 1) return win::ERROR_ACCESS_DENIED;
    if (!p->kids.empty()) return win::ERROR_ACCESS_DENIED;
    if (auto* parent = Get(p->parent)) {
      // The parent's entry goes first, because it is looked up by the name held in the node that
      // the erase below destroys.
      parent->kids.erase(RegFoldName(p->name));
      parent->time = NowFileTime();
    }
    nodes_.erase(n);
    return 0;
  }
  std::vector<RegValue> Values(Node n) override {
    auto* p = Get(n);
    return p ? p->values : std::vector<RegValue>();
  }
  bool FindValue(Node n, StringView name, RegValue* out) override {
    auto* p = Get(n);
    if (!p) return false;
    for (auto& v : p->values)
      if (SameName(v.name, name)) {
        if (out) *out = v;
        return true;
      }
    return false;
  }
  // An existing value keeps its place in the list and the spelling of its name, and only type and
  // data are replaced; a new one goes to the end. Setting "PATH" over a stored "Path" therefore
  // still lists "Path".
  DWORD SetValue(Node n, const RegValue& v) override {
    auto* p = Get(n);
    if (!p) return win::ERROR_KEY_DELETED;
    p->time = NowFileTime();
    for (auto& old : p->values)
      if (SameName(old.name, v.name)) {
        old.type = v.type;
        old.data = v.data;
        return 0;
      }
    p->values.push_back(v);
    return 0;
  }
  DWORD DeleteValue(Node n, StringView name) override {
    auto* p = Get(n);
    if (!p) return win::ERROR_KEY_DELETED;
    for (auto it = p->values.begin(); it != p->values.end(); ++it)
      if (SameName(it->name, name)) {
        // Erasing makes the iterator invalid, so the function returns straight away. One erase is
        // enough, since SetValue keeps names unique without regard to case.
        p->values.erase(it);
        p->time = NowFileTime();
        return 0;
      }
    return win::ERROR_FILE_NOT_FOUND;
  }
  FILETIME LastWrite(Node n) override {
    auto* p = Get(n);
    return p ? p->time : FILETIME();
  }
  DWORD Granted(Node n) override {
    auto* p = Get(n);
    return p ? p->granted : 0;
  }
  void SetGranted(Node n, DWORD mask) override {
    if (auto* p = Get(n)) p->granted = mask;
  }

 private:
  // One key of the tree. Parent and children are linked by node numbers, not pointers, so a number
  // kept after a deletion simply fails to resolve in Get.
  struct MemNode {
    String name;
    Node parent = 0;
    std::map<String, Node> kids;  // by folded name
    std::vector<RegValue> values;
    FILETIME time;
    // A new key grants everything until SetGranted narrows it; Walk and OpenFrom test this mask.
    DWORD granted = win::KEY_ALL_ACCESS;
  };
  MemNode* Get(Node n) {
    auto it = nodes_.find(n);
    return it == nodes_.end() ? nullptr : it->second.get();
  }
  std::unordered_map<Node, std::unique_ptr<MemNode>> nodes_;
  // Numbers only go up and are not used again, so a KeyRef to a deleted key cannot come to mean a
  // newer one. It starts at 2 because the root took 1.
  Node next_ = 2;
};

// ---- views ----

const char16_t* const kRedirectedClasses[] = {u"CLSID", u"DIRECTSHOW", u"INTERFACE", u"MEDIA TYPE",
                                              u"MEDIAFOUNDATION"};

// Keys below HKLM\SOFTWARE that both views share (Windows 7 and later), folded.
const char16_t* const kSharedSoftware[] = {
    u"CLIENTS",
    u"MICROSOFT\\COM3",
    u"MICROSOFT\\CRYPTOGRAPHY\\CALAIS\\CURRENT",
    u"MICROSOFT\\CRYPTOGRAPHY\\CALAIS\\READERS",
    u"MICROSOFT\\CRYPTOGRAPHY\\SERVICES",
    u"MICROSOFT\\CTF\\SYSTEMSHARED",
    u"MICROSOFT\\CTF\\TIP",
    u"MICROSOFT\\DFS",
    u"MICROSOFT\\DRIVER SIGNING",
    u"MICROSOFT\\ENTERPRISECERTIFICATES",
    u"MICROSOFT\\EVENTSYSTEM",
    u"MICROSOFT\\MSMQ",
    u"MICROSOFT\\NON-DRIVER SIGNING",
    u"MICROSOFT\\NOTEPAD\\DEFAULTFONTS",
    u"MICROSOFT\\OLE",
    u"MICROSOFT\\RAS",
    u"MICROSOFT\\RPC",
    u"MICROSOFT\\SOFTWARE\\MICROSOFT\\SHARED TOOLS\\MSINFO",
    u"MICROSOFT\\SYSTEMCERTIFICATES",
    u"MICROSOFT\\TERMSERVLICENSING",
    u"MICROSOFT\\TRANSACTION SERVER",
    u"MICROSOFT\\WINDOWS\\CURRENTVERSION\\APP PATHS",
    u"MICROSOFT\\WINDOWS\\CURRENTVERSION\\CONTROL PANEL\\CURSORS\\SCHEMES",
    u"MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\AUTOPLAYHANDLERS",
    u"MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\DRIVEICONS",
    u"MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\KINDMAP",
    u"MICROSOFT\\WINDOWS\\CURRENTVERSION\\GROUP POLICY",
    u"MICROSOFT\\WINDOWS\\CURRENTVERSION\\POLICIES",
    u"MICROSOFT\\WINDOWS\\CURRENTVERSION\\PREVIEWHANDLERS",
    u"MICROSOFT\\WINDOWS\\CURRENTVERSION\\SETUP",
    u"MICROSOFT\\WINDOWS\\CURRENTVERSION\\TELEPHONY\\LOCATIONS",
    u"MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\CONSOLE",
    u"MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\FONTDPI",
    u"MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\FONTLINK",
    u"MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\FONTMAPPER",
    u"MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\FONTS",
    u"MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\FONTSUBSTITUTES",
    u"MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\GRE_INITIALIZE",
    u"MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\IMAGE FILE EXECUTION OPTIONS",
    u"MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\LANGUAGEPACK",
    u"MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\NETWORKCARDS",
    u"MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\PERFLIB",
    u"MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\PORTS",
    u"MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\PRINT",
    u"MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\PROFILELIST",
    u"MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\TIME ZONES",
    u"POLICIES",
    u"REGISTEREDAPPLICATIONS",
};

// The shared paths split into components once, on first use, because IsSharedSoftware compares
// them component by component on each mapped path.
const std::vector<RegistryStore::KeyPath>& SharedSoftware() {
  static const std::vector<RegistryStore::KeyPath> table = [] {
    std::vector<RegistryStore::KeyPath> t;
    for (auto* s : kSharedSoftware) t.push_back(RegistryStore::SplitPath(s));
    return t;
  }();
  return table;
}

// Says whether a class name directly below Classes is kept apart for the 32-bit view. Other class
// names, such as ".txt", are common to both views.
bool IsRedirectedClass(const String& name) {
  for (auto* s : kRedirectedClasses)
    if (SameName(name, s)) return true;
  return false;
}

// rel: the components below HKLM\SOFTWARE.
bool IsSharedSoftware(const RegistryStore::KeyPath& rel) {
  // SOFTWARE itself is not shared: MapPath handles the empty remainder on its own.
  if (rel.empty()) return false;
  // Classes is decided here alone: Classes and Classes\.txt are shared, Classes\CLSID and what
  // lies below it are not.
  if (SameName(rel[0], u"Classes")) return rel.size() == 1 || !IsRedirectedClass(rel[1]);
  // A table entry covers itself and all below it, matched by whole components. MICROSOFT\RPC
  // covers Microsoft\Rpc\Client, but not Microsoft\RpcOther, and Microsoft alone is shorter than
  // the entry and so is not shared.
  for (auto& p : SharedSoftware()) {
    if (p.size() > rel.size()) continue;
    bool match = true;
    for (size_t i = 0; i < p.size() && match; ++i) match = SameName(p[i], rel[i]);
    if (match) return true;
  }
  return false;
}

// Tests one component and answers false past the end, so MapPath can ask about deep components
// without checking the length first.
bool Is(const RegistryStore::KeyPath& p, size_t i, StringView name) {
  return i < p.size() && SameName(p[i], name);
}

// The two physical roots. Canonical and MapPath give paths that begin with one of them, and the
// base tree made in the constructor has exactly these two keys on top.
const String kHKLM = u"HKEY_LOCAL_MACHINE";
const String kHKU = u"HKEY_USERS";

// Replaces the generic rights by the registry's own and drops the view bits, which choose a path
// and are no right. GENERIC_READ | KEY_WOW64_64KEY thus becomes KEY_READ. MAXIMUM_ALLOWED passes
// through, since only OpenFrom knows what the key grants.
DWORD MapGeneric(DWORD sam) {
  DWORD m = sam & ~(win::KEY_WOW64_RES | win::GENERIC_READ | win::GENERIC_WRITE |
                    win::GENERIC_EXECUTE | win::GENERIC_ALL);
  if (sam & win::GENERIC_READ) m |= win::KEY_READ;
  if (sam & win::GENERIC_WRITE) m |= win::KEY_WRITE;
  if (sam & win::GENERIC_EXECUTE) m |= win::KEY_EXECUTE;
  if (sam & win::GENERIC_ALL) m |= win::KEY_ALL_ACCESS;
  return m;
}

}  // namespace

// The form under which names serve as map and set keys. It is for lookup only; what is shown to
// callers is the stored spelling.
String RegFoldName(StringView name) {
  String s(name);
  for (auto& c : s) c = FoldChar(c);
  return s;
}

// Orders names by their upper-case units, and a name that is the start of another comes first:
// "Ab" is before "aBc". Folding upward matters for the signs between the cases: "a" sorts before
// "_", because A is 0x41 and "_" is 0x5F.
int RegCompareFolded(StringView a, StringView b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = FoldChar(a[i]), y = FoldChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

std::unique_ptr<RegHive> MakeMemoryHive(String rootName) {
  return std::make_unique<MemHive>(std::move(rootName));
}

// ---- store ----

RegistryStore::RegistryStore() {
  // The base tree is mounts_[0], with an empty mount path. MountFor falls back to it for a path
  // that no other hive covers, so it has to be there before anything else is mounted and has to
  // stay first.
  Mount_ root;
  root.hive = MakeMemoryHive();
  DWORD err = 0;
  root.hive->AddChild(root.hive->Root(), kHKLM, err);
  root.hive->AddChild(root.hive->Root(), kHKU, err);
  mounts_.push_back(std::move(root));
}

RegistryStore::~RegistryStore() {
  // Nobody reads the messages of a store that goes away: a hive that cannot be written now is said.
  size_t before = messages_.size();
  // FlushAll appends one message for each hive that fails, so the entries from the old size on are
  // exactly the new ones; the older messages are not said again.
  if (!FlushAll())
    for (size_t i = before; i < messages_.size(); ++i) Notice(messages_[i]);
}

// The one answer for a change to a hive that may not be written: it tells the user why and returns
// ERROR_ACCESS_DENIED for the caller to pass on. A hive without a file name is one held in memory
// only, so its text speaks of keys outside the hives instead of naming a file.
DWORD RegistryStore::RefuseChange(const RegHive* hive) {
  const std::string file = hive->FileName();
  const String text =
      file.empty()
          ? String(
                u"Registry keys outside the examined machine's hives cannot be changed: only "
                u"its hive files hold its registry; such a change is not written")
          : u"Registry hive " + UTF8ToString(file) + u" is read-only (" + hive->ReadOnlyWhy() +
                u"): changes of its keys and values are not written";
  // Said once a hive; each later refusal is counted with the same reason.
  if (std::find(refusalSaid_.begin(), refusalSaid_.end(), hive) != refusalSaid_.end()) {
    CountRefusal(text);
    return win::ERROR_ACCESS_DENIED;
  }
  refusalSaid_.push_back(hive);
  Notice(text);
  return win::ERROR_ACCESS_DENIED;
}

void RegistryStore::AddMessage(String text, bool information, bool readInPart) {
  // Once a message has reported something read only in part, this stays set for the store.
  readInPart_ = readInPart_ || readInPart;
  // FlushAll appends to messages_ without touching information_, so the two lists can differ in
  // length. Padding with false first keeps entry i of one belonging to entry i of the other: after
  // two flush failures the list is two short, and without this the new flag would land on the
  // first failure.
  information_.resize(messages_.size(), false);
  messages_.push_back(std::move(text));
  information_.push_back(information);
}

String RegistryStore::FlushFailureText(RegHive& hive, DWORD e) {
  String why = hive.FlushFailure();
  return u"Registry hive " + UTF8ToString(hive.FileName()) + u" could not be written (error " +
         UTF8ToString(std::to_string(e)) + u")" + (why.empty() ? String() : u": " + why) +
         u"; its changes are not on disk";
}

// Goes on after a failure, so that one hive that cannot be written does not keep the changes of
// the others from disk. The pointers put in failed belong to the store and are good only as long
// as it lives.
bool RegistryStore::FlushAll(std::vector<const RegHive*>* failed) {
  std::lock_guard lock(mu_);
  bool ok = true;
  for (auto& m : mounts_)
    if (DWORD e = m.hive->Flush()) {
      ok = false;
      messages_.push_back(FlushFailureText(*m.hive, e));
      if (failed) failed->push_back(m.hive.get());
    }
  return ok;
}

// Empty components are dropped, so leading, doubled and trailing backslashes do no harm: "\A\\B\"
// gives A and B, and an empty path gives an empty list, which OpenFrom takes as the parent key
// itself.
RegistryStore::KeyPath RegistryStore::SplitPath(StringView path) {
  KeyPath out;
  size_t i = 0;
  // The bound includes the end of the text so that the last component is handled in the loop. For
  // "A\B" i goes 0, 2, 4, and 4 is past the size of 3.
  while (i <= path.size()) {
    size_t j = path.find(u'\\', i);
    if (j == StringView::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

String RegistryStore::JoinPath(const KeyPath& path) {
  String s;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) s += u'\\';
    s += path[i];
  }
  return s;
}

// Turns the name or short name of a root into a path below one of the two physical roots:
// HKCR\.txt becomes HKEY_LOCAL_MACHINE\SOFTWARE\Classes\.txt. Links and views are not applied here
// but in MapPath, so the calls by path (Find, Make, SetValue) take a name such as
// CurrentControlSet literally.
RegistryStore::KeyPath RegistryStore::Canonical(const KeyPath& path) const {
  if (path.empty()) return path;
  KeyPath out;
  const String& r = path[0];
  if (SameName(r, u"HKEY_LOCAL_MACHINE") || SameName(r, u"HKLM")) {
    out.push_back(kHKLM);
  } else if (SameName(r, u"HKEY_USERS") || SameName(r, u"HKU")) {
    out.push_back(kHKU);
  } else if (SameName(r, u"HKEY_CURRENT_USER") || SameName(r, u"HKCU")) {
    // Depends on the SID set at the time of the call, so the user has to be set before anything is
    // stored through this root.
    out = {kHKU, UserSid()};
  } else if (SameName(r, u"HKEY_CLASSES_ROOT") || SameName(r, u"HKCR")) {
    // By path this root means the machine's classes only; the merge with the user's classes exists
    // for handles, in Resolve and OpenFrom.
    out = {kHKLM, u"SOFTWARE", u"Classes"};
  } else if (SameName(r, u"HKEY_CURRENT_CONFIG") || SameName(r, u"HKCC")) {
    out = {kHKLM, u"SYSTEM", u"CurrentControlSet", u"Hardware Profiles", u"Current"};
  } else {
    // An unknown root gives an empty path, which Walk reports as ERROR_FILE_NOT_FOUND.
    return {};
  }
  out.insert(out.end(), path.begin() + 1, path.end());
  return out;
}

// Puts a hive in place at a path and takes ownership of it. A null hive, an unknown root or a path
// of a root alone is ignored, since a mount needs a parent in which it can be listed.
void RegistryStore::Mount(StringView path, std::unique_ptr<RegHive> hive) {
  std::lock_guard lock(mu_);
  KeyPath p = Canonical(SplitPath(path));
  if (p.size() < 2 || !hive) return;
  // A placeholder in the enclosing tree, so that the parent enumerates the mount point.
  Make(p);
  // The mount is recorded only after the placeholder exists. The other way round, Make would
  // already be led into the new hive and the parent would have no entry for it.
  Mount_ m;
  for (auto& c : p) m.folded.push_back(RegFoldName(c));
  m.hive = std::move(hive);
  mounts_.push_back(std::move(m));
  // Touch follows each key added, removed or mounted: the lists of names kept by SharedChildNames
  // and EnumKey are reused for as long as stamp_ stays the same.
  Touch();
}

// Finds the hive whose mount path is the longest beginning of the folded path, and gives in depth
// how many components that takes up. With a hive at HKU\S-1, the path HKU\S-1\Software yields that
// hive and depth 2; without it, the base tree and depth 0. The result points into mounts_, so it
// must not be kept across a Mount.
const RegistryStore::Mount_* RegistryStore::MountFor(const KeyPath& folded, size_t& depth) const {
  const Mount_* best = &mounts_[0];
  depth = 0;
  for (size_t i = 1; i < mounts_.size(); ++i) {
    const auto& m = mounts_[i];
    // A mount path longer than the path cannot contain it, and the test also keeps std::equal
    // below from reading past the end of folded.
    if (m.folded.size() > folded.size() || m.folded.size() <= depth) continue;
    if (std::equal(m.folded.begin(), m.folded.end(), folded.begin())) {
      best = &m;
      depth = m.folded.size();
    }
  }
  return best;
}

// Expects a physical path. The roots count as mount points too, which is what keeps DeleteTree and
// DeleteKey from removing them.
bool RegistryStore::IsMountPoint(const KeyPath& path) const {
  if (path.size() <= 1) return true;  // the roots themselves
  KeyPath folded;
  for (auto& c : path) folded.push_back(RegFoldName(c));
  for (size_t i = 1; i < mounts_.size(); ++i)
    if (mounts_[i].folded == folded) return true;
  return false;
}

// The step that path and handle calls share: from a physical path to a hive and a node. With
// create, missing keys are made on the way, and those made before a failure stay. On success
// actual holds the path with the stored spelling; after a failure it may be filled only in part,
// so callers replace it. An empty result goes with a non-zero err.
RegistryStore::KeyRef RegistryStore::Walk(const KeyPath& path, bool create, KeyPath* actual,
                                          DWORD* err) {
  if (err) *err = 0;
  if (actual) actual->clear();
  if (path.empty()) {
    if (err) *err = win::ERROR_FILE_NOT_FOUND;
    return {};
  }
  KeyPath folded;
  for (auto& c : path) folded.push_back(RegFoldName(c));
  size_t depth = 0;
  const Mount_* m = MountFor(folded, depth);
  RegHive* hive = m->hive.get();
  // The first depth components lead to the mount point, which is the root of the chosen hive, so
  // the search starts there and the loop goes on with component number depth.
  RegHive::Node node = hive->Root();
  for (size_t i = 0; i < depth; ++i)
    if (actual) actual->push_back(path[i]);
  for (size_t i = depth; i < path.size(); ++i) {
    RegHive::Node child = hive->FindChild(node, path[i]);
    if (!child) {
      if (!create) {
        if (err) *err = win::ERROR_FILE_NOT_FOUND;
        return {};
      }
      // The limit of 255 units is tested only when a key is about to be made; a longer name that
      // is just looked up is reported as not found.
      if (path[i].size() > 255) {
        if (err) *err = win::ERROR_INVALID_PARAMETER;
        return {};
      }
      // The hive is asked before the key's own rights, so a read-only hive is told to the user as
      // such and not counted as a missing right.
      if (!Writable(hive)) {
        DWORD e = RefuseChange(hive);
        if (err) *err = e;
        return {};
      }
      // The right to make a subkey is taken from the mask stored with the parent key, not from the
      // access of the handle through which the call came.
      if (!(hive->Granted(node) & win::KEY_CREATE_SUB_KEY)) {
        CountNotice(NoticeKind::ChangeRefused);
        if (err) *err = win::ERROR_ACCESS_DENIED;
        return {};
      }
      DWORD e = 0;
      child = hive->AddChild(node, path[i], e);
      if (!child) {
        // A hive may return no node and no reason; a general error is put in, because zero would
        // read as success to the caller.
        if (err) *err = e ? e : win::ERROR_CANTWRITE;
        return {};
      }
      Touch();
      Changed(hive);
      if (actual) actual->push_back(path[i]);
    } else if (actual) {
      actual->push_back(hive->Name(child));
    }
    // From here the child is the parent for the next component.
    node = child;
  }
  return {hive, node};
}

// The reference returned stays usable only while the key exists, and the lock is released on
// return.
RegistryStore::KeyRef RegistryStore::Find(const KeyPath& path) {
  std::lock_guard lock(mu_);
  return Walk(Canonical(path), false, nullptr, nullptr);
}

RegistryStore::KeyRef RegistryStore::Make(const KeyPath& path, DWORD* err) {
  std::lock_guard lock(mu_);
  return Walk(Canonical(path), true, nullptr, err);
}

// Deletes a key and all below it, children first, since a hive removes only leaves. It stops at
// the first key that cannot go, and what was deleted up to then stays deleted.
bool RegistryStore::DeleteTree(const KeyPath& path) {
  std::lock_guard lock(mu_);
  KeyPath p = Canonical(path);
  KeyRef ref = Walk(p, false, nullptr, nullptr);
  // The test is repeated for each child through the recursion, so a hive mounted further down
  // makes the deletion stop there instead of being emptied.
  if (!ref || IsMountPoint(p)) return false;
  // The list of children is a copy, so the recursive calls may remove keys while it is being
  // walked.
  for (auto& [name, node] : ref.hive->Children(ref.node)) {
    KeyPath c = p;
    c.push_back(name);
    if (!DeleteTree(c)) return false;
  }
  // In a read-only hive the recursion first comes to a leaf and is refused there, so none of that
  // hive's keys are lost before the refusal.
  if (!Writable(ref.hive)) return RefuseChange(ref.hive), false;
  if (ref.hive->DeleteLeaf(ref.node) != 0) return false;
  // Handles still open on the key are marked, not closed: Resolve then answers ERROR_KEY_DELETED
  // for them until the program closes them.
  for (auto& [h, obj] : handles_)
    for (auto& l : obj->layers)
      if (l.ref == ref) obj->deleted = true;
  Touch();
  Changed(ref.hive);
  return true;
}

// Calls fn for the key and then for all below it, parents before children, with the stored
// spelling in the paths. The lock is held throughout, so fn must not wait for another thread that
// needs the store.
void RegistryStore::Walk(const KeyPath& path,
                         const std::function<void(const KeyPath&, KeyRef)>& fn) {
  std::lock_guard lock(mu_);
  KeyPath actual;
  KeyRef ref = Walk(Canonical(path), false, &actual, nullptr);
  if (!ref) return;
  std::function<void(const KeyPath&, KeyRef)> rec = [&](const KeyPath& p, KeyRef r) {
    fn(p, r);
    for (auto& [name, node] : r.hive->Children(r.node)) {
      KeyPath c = p;
      c.push_back(name);
      KeyRef cr{r.hive, node};
      // In the enclosing tree a mount point is just an empty placeholder. Walking its path anew
      // leads into the mounted hive, without which a walk from HKEY_LOCAL_MACHINE would find
      // nothing below SOFTWARE.
      if (IsMountPoint(c)) cr = Walk(c, false, nullptr, nullptr);
      if (cr) rec(c, cr);
    }
  };
  rec(actual, ref);
}

// Makes the key and its missing parents when needed, which is how the seeding fills an empty
// store.
DWORD RegistryStore::SetValue(const KeyPath& path, const RegValue& v) {
  std::lock_guard lock(mu_);
  DWORD err = 0;
  KeyRef ref = Walk(Canonical(path), true, nullptr, &err);
  if (!ref) return err;
  // Walk checks this only where it has to make a key; for a key that exists already the check has
  // to be made here.
  if (!Writable(ref.hive)) return RefuseChange(ref.hive);
  ValuesChanged();
  Changed(ref.hive);
  return ref.hive->SetValue(ref.node, v);
}

DWORD RegistryStore::DeleteValue(const KeyPath& path, StringView name) {
  std::lock_guard lock(mu_);
  KeyRef ref = Walk(Canonical(path), false, nullptr, nullptr);
  if (!ref) return win::ERROR_FILE_NOT_FOUND;
  if (!Writable(ref.hive)) return RefuseChange(ref.hive);
  ValuesChanged();
  Changed(ref.hive);
  return ref.hive->DeleteValue(ref.node, name);
}

bool RegistryStore::GetValue(const KeyPath& path, StringView name, RegValue& out) {
  std::lock_guard lock(mu_);
  KeyRef ref = Walk(Canonical(path), false, nullptr, nullptr);
  return ref && ref.hive->FindValue(ref.node, name, &out);
}

// Reads the mask back after setting it, so that the caller learns whether the hive really took it.
bool RegistryStore::SetGranted(const KeyPath& path, DWORD mask) {
  std::lock_guard lock(mu_);
  KeyRef ref = Walk(Canonical(path), false, nullptr, nullptr);
  if (!ref) return false;
  ref.hive->SetGranted(ref.node, mask);
  return ref.hive->Granted(ref.node) == mask;
}

// Links and the 32-bit view, on a physical path.
RegistryStore::KeyPath RegistryStore::MapPath(KeyPath p, bool view64) {
  // Applies three links to a physical path and then, for a 32-bit view of a 64-bit machine, the
  // redirection to Wow6432Node. A path that was mapped before can be mapped again without a second
  // Wow6432Node being put in; OpenFrom needs that, because it maps the parent's stored path
  // together with the new part.
  if (p.empty()) return p;
  bool hklm = SameName(p[0], kHKLM), hku = SameName(p[0], kHKU);
  // CurrentControlSet through SYSTEM\Select\Current.
  if (hklm && Is(p, 1, u"SYSTEM") && Is(p, 2, u"CurrentControlSet")) {
    // The number must be stored in exactly four bytes: 1 gives ControlSet001. The name is
    // exchanged only when that control set exists; otherwise CurrentControlSet stays as an
    // ordinary key, which is what a seeded registry has.
    RegValue cur;
    KeyRef sel = Walk({kHKLM, p[1], u"Select"}, false, nullptr, nullptr);
    if (sel && sel.hive->FindValue(sel.node, u"Current", &cur) && cur.data.size() == 4) {
      uint32_t n = GetLE32(cur.data.data());
      char buf[32];
      snprintf(buf, sizeof buf, "ControlSet%03u", n);
      String name = UTF8ToString(buf);
      if (Walk({kHKLM, p[1], name}, false, nullptr, nullptr)) p[2] = name;
    }
  }
  // HKCR\Wow6432Node is a link to the 32-bit classes.
  if (hklm && Is(p, 1, u"SOFTWARE") && Is(p, 2, u"Classes") && Is(p, 3, u"Wow6432Node")) {
    // The two names simply change places: SOFTWARE\Classes\Wow6432Node\CLSID becomes
    // SOFTWARE\Wow6432Node\Classes\CLSID.
    p[2] = u"Wow6432Node";
    p[3] = u"Classes";
  }
  // HKU\<SID>\Software\Classes is the user's classes hive when one is mounted.
  if (hku && p.size() >= 4 && Is(p, 2, u"Software") && Is(p, 3, u"Classes")) {
    KeyPath target = {kHKU, p[1] + u"_Classes"};
    if (IsMountPoint(target)) {
      KeyPath q = target;
      // The first four components (root, SID, Software, Classes) are replaced by the two of the
      // target: HKU\S\Software\Classes\.txt becomes HKU\S_Classes\.txt.
      q.insert(q.end(), p.begin() + 4, p.end());
      p = q;
    }
  }
  // The links above hold in both views; what follows concerns only the 32-bit view, and a 32-bit
  // machine has just one.
  if (view64 || !is64_) return p;
  if (hklm && Is(p, 1, u"SOFTWARE")) {
    KeyPath rel(p.begin() + 2, p.end());
    if (Is(rel, 0, u"Wow6432Node")) {
      // A shared key asked for through Wow6432Node leads back to the common one:
      // SOFTWARE\Wow6432Node\Policies becomes SOFTWARE\Policies. Any other path that already has
      // Wow6432Node is left as it is.
      KeyPath rest(rel.begin() + 1, rel.end());
      if (IsSharedSoftware(rest)) {
        KeyPath q(p.begin(), p.begin() + 2);
        q.insert(q.end(), rest.begin(), rest.end());
        return q;
      }
    } else if (rel.empty()) {
      // SOFTWARE itself becomes its Wow6432Node only where that key exists, so that the root of
      // the view can still be opened in a registry without one.
      KeyPath q = {p[0], p[1], u"Wow6432Node"};
      if (Walk(q, false, nullptr, nullptr)) return q;
    } else if (!IsSharedSoftware(rel)) {
      // A key that is not shared moves below Wow6432Node: SOFTWARE\Vendor becomes
      // SOFTWARE\Wow6432Node\Vendor.
      p.insert(p.begin() + 2, u"Wow6432Node");
    }
    return p;
  }
  if (hku && p.size() >= 3) {
    // The index of the component that would name a class: 2 in HKU\S_Classes\CLSID, 4 in
    // HKU\S\Software\Classes\CLSID. It stays 0 for paths that have no such place, which are not
    // redirected.
    size_t at = 0;
    if (p[1].size() > 8 && SameName(StringView(p[1]).substr(p[1].size() - 8), u"_Classes"))
      at = 2;
    else if (p.size() >= 5 && Is(p, 2, u"Software") && Is(p, 3, u"Classes"))
      at = 4;
    // Here Wow6432Node goes directly in front of the class, below Classes and not beside it as
    // under HKEY_LOCAL_MACHINE: HKU\S_Classes\CLSID becomes HKU\S_Classes\Wow6432Node\CLSID.
    if (at && at < p.size() && IsRedirectedClass(p[at])) p.insert(p.begin() + at, u"Wow6432Node");
  }
  return p;
}

// Finds the key object behind a handle. For a predefined root it is built afresh in scratch, so
// obj may point at the caller's own variable and must not outlive the call; for an opened key it
// points into handles_. Handles of neither kind give ERROR_INVALID_HANDLE.
LONG RegistryStore::Resolve(HKEY key, KeyObj*& obj, KeyObj& scratch) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  obj = nullptr;
  if (v >= 0x80000000u && v <= 0x80000006u) {
    scratch = KeyObj();
    scratch.access = win::KEY_ALL_ACCESS;
    KeyPath path;
    switch (v) {
      case 0x80000000u:
        scratch.classes = true;
        // The user's layer comes before the machine's. That order is the precedence everywhere
        // else: the first layer that has a key or value wins.
        for (KeyPath base : {KeyPath{kHKU, UserSid(), u"Software", u"Classes"},
                             KeyPath{kHKLM, u"SOFTWARE", u"Classes"}}) {
          Layer l;
          base = MapPath(base, true);
          l.ref = Walk(base, false, &l.path, nullptr);
          // A layer without a key keeps the path where the key would be, because OpenFrom needs it
          // to make the key.
          if (!l.ref) l.path = base;
          scratch.layers.push_back(l);
        }
        obj = &scratch;
        return 0;
      case 0x80000001u:
        path = {kHKU, UserSid()};
        break;
      case 0x80000002u:
        path = {kHKLM};
        break;
      case 0x80000003u:
        path = {kHKU};
        break;
      case 0x80000005u:
        path = MapPath({kHKLM, u"SYSTEM", u"CurrentControlSet", u"Hardware Profiles", u"Current"},
                       true);
        break;
      default:
        return win::ERROR_INVALID_HANDLE;
    }
    Layer l;
    l.ref = Walk(path, false, &l.path, nullptr);
    // Walk may have filled the path only in part, so the full one is put back. The root is then
    // valid as a handle although its key does not exist.
    if (!l.ref) l.path = path;
    scratch.layers.push_back(l);
    obj = &scratch;
    return 0;
  }
  auto it = handles_.find(v);
  if (it == handles_.end()) return win::ERROR_INVALID_HANDLE;
  obj = it->second.get();
  if (obj->deleted) return win::ERROR_KEY_DELETED;
  return 0;
}

// The store owns the object until CloseKey or DeleteKey takes it out. Numbers rise by 4 and are
// not given out again, so a closed handle does not come to mean another key.
HKEY RegistryStore::NewHandle(std::unique_ptr<KeyObj> obj) {
  uintptr_t h = nextHandle_;
  nextHandle_ += 4;
  handles_[h] = std::move(obj);
  return reinterpret_cast<HKEY>(h);
}

// Opens or creates a key below a resolved parent, for all open and create calls and for DeleteKey.
// It maps the path, finds or makes the key, checks the rights asked for against the ones the key
// grants, and only then gives out a handle.
LONG RegistryStore::OpenFrom(KeyObj& parent, const KeyPath& sub, DWORD sam, bool create, HKEY* out,
                             DWORD* disposition) {
  bool view64 = IsView64(sam);
  auto obj = std::make_unique<KeyObj>();
  obj->classes = parent.classes;
  DWORD err = win::ERROR_FILE_NOT_FOUND;
  if (parent.classes) {
    // rel is the path below the merged classes root. It is kept in the object because both layers
    // have to be looked up again from their bases at each further open: a subkey may exist in one
    // layer though its parent came from the other.
    obj->rel = parent.rel;
    obj->rel.insert(obj->rel.end(), sub.begin(), sub.end());
    KeyPath bases[2] = {{kHKU, UserSid(), u"Software", u"Classes"},
                        {kHKLM, u"SOFTWARE", u"Classes"}};
    for (auto& base : bases) {
      KeyPath full = base;
      full.insert(full.end(), obj->rel.begin(), obj->rel.end());
      full = MapPath(full, view64);
      Layer l;
      l.ref = Walk(full, false, &l.path, nullptr);
      if (!l.ref) l.path = full;
      obj->layers.push_back(l);
    }
    if (!obj->layers[0].ref && !obj->layers[1].ref) {
      if (!create) return win::ERROR_FILE_NOT_FOUND;
      // New keys go to the machine's classes unless the nearest existing parent is only the
      // user's.
      bool userOnly = false;
      // Looks at ever shorter parents: for Foo\shell\open first Foo\shell, then Foo, then the
      // bases themselves. The first that exists in either layer decides. With Foo present only for
      // the user, the new key goes to the user's classes.
      for (size_t k = obj->rel.size(); k-- > 0;) {
        bool have[2];
        for (int b = 0; b < 2; ++b) {
          KeyPath part = bases[b];
          part.insert(part.end(), obj->rel.begin(), obj->rel.begin() + k);
          have[b] = bool(Walk(MapPath(part, view64), false, nullptr, nullptr));
        }
        if (have[0] || have[1]) {
          userOnly = have[0] && !have[1];
          break;
        }
      }
      Layer& l = obj->layers[userOnly ? 0 : 1];
      // A copy is needed: Walk clears the path it is to fill in, and that is l.path itself.
      KeyPath full = l.path;
      l.ref = Walk(full, true, &l.path, &err);
      if (!l.ref) return err;
      if (disposition) *disposition = win::REG_CREATED_NEW_KEY;
    } else if (disposition) {
      *disposition = win::REG_OPENED_EXISTING_KEY;
    }
  } else {
    KeyPath full = parent.layers[0].path;
    full.insert(full.end(), sub.begin(), sub.end());
    full = MapPath(full, view64);
    Layer l;
    // Looked up without create first, since this is the only way to tell the caller whether the
    // key was opened or newly made.
    l.ref = Walk(full, false, &l.path, nullptr);
    if (l.ref) {
      if (disposition) *disposition = win::REG_OPENED_EXISTING_KEY;
    } else if (create) {
      l.ref = Walk(full, true, &l.path, &err);
      if (!l.ref) return err;
      if (disposition) *disposition = win::REG_CREATED_NEW_KEY;
    } else {
      return win::ERROR_FILE_NOT_FOUND;
    }
    obj->layers.push_back(l);
  }
  // At least one layer has a key by now, and the first one that does gives the rights for the
  // whole handle.
  Layer& first = obj->layers[0].ref ? obj->layers[0] : obj->layers[1];
  DWORD granted = first.ref.hive->Granted(first.ref.node);
  DWORD want = MapGeneric(sam);
  // MAXIMUM_ALLOWED stands for whatever the key grants, and rights named beside it still have to
  // be granted. With only KEY_READ granted, MAXIMUM_ALLOWED | KEY_SET_VALUE is refused by the next
  // line.
  if (want & win::MAXIMUM_ALLOWED) want = (want & ~win::MAXIMUM_ALLOWED) | granted;
  if (want & ~granted) return win::ERROR_ACCESS_DENIED;
  obj->access = want;
  *out = NewHandle(std::move(obj));
  return 0;
}

// A null or empty sub gives a second handle to the parent key itself, with the rights asked for in
// this call. *out is cleared early so that it is null after a later failure.
LONG RegistryStore::OpenKey(HKEY parent, const char16_t* sub, DWORD /*options*/, DWORD sam,
                            HKEY* out) {
  std::lock_guard lock(mu_);
  if (!out) return win::ERROR_INVALID_PARAMETER;
  *out = nullptr;
  KeyObj scratch;
  KeyObj* p = nullptr;
  if (LONG e = Resolve(parent, p, scratch)) return e;
  return OpenFrom(*p, SplitPath(sub ? StringView(sub) : StringView()), sam, false, out, nullptr);
}

// Takes the name by its length, for callers whose text does not end in a zero.
LONG RegistryStore::OpenKeyCounted(HKEY parent, StringView sub, DWORD sam, HKEY* out) {
  std::lock_guard lock(mu_);
  if (!out) return win::ERROR_INVALID_PARAMETER;
  *out = nullptr;
  KeyObj scratch;
  KeyObj* p = nullptr;
  if (LONG e = Resolve(parent, p, scratch)) return e;
  return OpenFrom(*p, SplitPath(sub), sam, false, out, nullptr);
}

LONG RegistryStore::CreateKey(HKEY parent, const char16_t* sub, DWORD /*options*/, DWORD sam,
                              HKEY* out, DWORD* disposition) {
  std::lock_guard lock(mu_);
  if (!out) return win::ERROR_INVALID_PARAMETER;
  *out = nullptr;
  // Only creation refuses a leading backslash; when a key is opened, SplitPath simply drops it.
  if (sub && sub[0] == u'\\') return win::ERROR_BAD_PATHNAME;
  KeyObj scratch;
  KeyObj* p = nullptr;
  if (LONG e = Resolve(parent, p, scratch)) return e;
  return OpenFrom(*p, SplitPath(sub ? StringView(sub) : StringView()), sam, true, out, disposition);
}

LONG RegistryStore::CloseKey(HKEY key) {
  std::lock_guard lock(mu_);
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  // The predefined roots have no entry in handles_, so closing them succeeds without doing
  // anything.
  if (v >= 0x80000000u && v <= 0x80000006u) return 0;
  return handles_.erase(v) ? 0 : win::ERROR_INVALID_HANDLE;
}

// Writes the whole hive that holds the key, not the key alone, and for a merged key the hive of
// each layer in turn. The first failure is told to the user and ends the call.
LONG RegistryStore::FlushKey(HKEY key) {
  std::lock_guard lock(mu_);
  KeyObj scratch;
  KeyObj* p = nullptr;
  if (LONG e = Resolve(key, p, scratch)) return e;
  for (auto& l : p->layers)
    if (l.ref)
      if (DWORD e = l.ref.hive->Flush()) {
        Notice(FlushFailureText(*l.ref.hive, e));
        return e;
      }
  return 0;
}

String RegistryStore::NativeKeyName(HKEY key) {
  std::lock_guard lock(mu_);
  KeyObj scratch;
  KeyObj* p = nullptr;
  if (Resolve(key, p, scratch)) return {};
  for (auto& l : p->layers) {
    if (!l.ref || l.path.empty()) continue;
    String out =
        SameName(l.path[0], kHKLM) ? String(u"\\REGISTRY\\MACHINE") : String(u"\\REGISTRY\\USER");
    for (size_t i = 1; i < l.path.size(); ++i) out += u"\\" + l.path[i];
    return out;
  }
  return {};
}

// The stored children of one layer, plus names that exist only as links and so are not in the
// hive. linked tells the caller that such a name was put at the end, so that the list is no longer
// sorted.
std::vector<String> RegistryStore::LayerChildNames(const Layer& l, bool* linked) {
  std::vector<String> names;
  if (linked) *linked = false;
  if (!l.ref) return names;
  for (auto& [name, node] : l.ref.hive->Children(l.ref.node)) names.push_back(name);
  auto addVirtual = [&](const String& name) {
    for (auto& n : names)
      if (SameName(n, name)) return;
    names.push_back(name);
    if (linked) *linked = true;
  };
  const KeyPath& p = l.path;
  if (p.size() == 2 && SameName(p[0], kHKLM) && SameName(p[1], u"SYSTEM")) {
    // Asks MapPath whether the link leads anywhere: if the name comes back unchanged there is no
    // control set behind it, and nothing is added.
    KeyPath ccs = MapPath({kHKLM, p[1], u"CurrentControlSet"}, true);
    if (!SameName(ccs[2], u"CurrentControlSet")) addVirtual(u"CurrentControlSet");
  }
  if (p.size() == 3 && SameName(p[0], kHKU) && SameName(p[2], u"Software") &&
      IsMountPoint({kHKU, p[1] + u"_Classes"}))
    addVirtual(u"Classes");
  return names;
}

std::vector<String> RegistryStore::ChildNames(const KeyObj& obj) {
  if (obj.layers.size() == 1) {
    // One tree: its children come sorted already, unless a link name was added.
    bool linked = false;
    std::vector<String> names = LayerChildNames(obj.layers[0], &linked);
    if (!linked) return names;
  }
  // Merging by folded name: the first layer to bring a name decides its spelling, and the sort on
  // the folded form restores the order a single tree would have.
  std::vector<std::pair<String, String>> named;  // folded, as stored
  std::unordered_set<String> seen;
  for (auto& l : obj.layers)
    for (auto& n : LayerChildNames(l)) {
      String f = RegFoldName(n);
      if (seen.insert(f).second) named.emplace_back(std::move(f), std::move(n));
    }
  std::sort(named.begin(), named.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<String> names;
  names.reserve(named.size());
  for (auto& [f, n] : named) names.push_back(std::move(n));
  return names;
}

// Mixes hive and node of both layers, so that keys with neighbouring node numbers spread over the
// table.
size_t RegistryStore::NamesKeyHash::operator()(const NamesKey& k) const {
  size_t h = std::hash<const void*>()(k.hive[0]) + k.layers;
  for (uint64_t part :
       {uint64_t(k.node[0]), uint64_t(reinterpret_cast<uintptr_t>(k.hive[1])), uint64_t(k.node[1])})
    h = (h ^ std::hash<uint64_t>()(part)) * 0x9E3779B97F4A7C15ull;
  return h;
}

// Gives one list to all who ask about the same key. It is held by a shared pointer, so a handle
// goes on using its list even after the table is cleared or the entry replaced.
std::shared_ptr<const std::vector<String>> RegistryStore::SharedChildNames(const KeyObj& obj) {
  NamesKey k;
  k.layers = obj.layers.size();
  for (size_t i = 0; i < obj.layers.size() && i < 2; ++i) {
    k.hive[i] = obj.layers[i].ref.hive;
    k.node[i] = obj.layers[i].ref.node;
  }
  auto it = sharedNames_.find(k);
  // An entry with an old stamp is not removed but simply written over below.
  if (it != sharedNames_.end() && it->second.stamp == stamp_) return it->second.names;
  // The lists of the keys listed last: a walk of a whole tree lists each key once.
  if (sharedNames_.size() >= 256) sharedNames_.clear();
  auto names = std::make_shared<const std::vector<String>>(ChildNames(obj));
  sharedNames_[k] = {stamp_, names};
  return names;
}

// The first layer wins for each name, so a value in the user's classes hides the machine's of the
// same name, whatever the case. A missing layer adds nothing.
std::vector<RegValue> RegistryStore::MergedValues(const KeyObj& obj) {
  if (obj.layers.size() == 1)
    return obj.layers[0].ref ? obj.layers[0].ref.hive->Values(obj.layers[0].ref.node)
                             : std::vector<RegValue>();
  std::vector<RegValue> out;
  std::unordered_set<String> seen;
  for (auto& l : obj.layers) {
    if (!l.ref) continue;
    for (auto& v : l.ref.hive->Values(l.ref.node))
      if (seen.insert(RegFoldName(v.name)).second) out.push_back(std::move(v));
  }
  return out;
}

LONG RegistryStore::QueryInfoKey(HKEY key, KeyInfo& info) {
  std::lock_guard lock(mu_);
  KeyObj scratch;
  KeyObj* p = nullptr;
  if (LONG e = Resolve(key, p, scratch)) return e;
  if (!(p->access & win::KEY_QUERY_VALUE)) return win::ERROR_ACCESS_DENIED;
  // Filled only after the handle and the rights have been checked, so info is untouched when those
  // fail. Name lengths count UTF-16 units without a closing zero, while the longest value is in
  // bytes.
  info = KeyInfo();
  bool any = false;
  uint64_t last = 0;
  for (auto& l : p->layers)
    if (l.ref) {
      any = true;
      last = std::max(last, FtValue(l.ref.hive->LastWrite(l.ref.node)));
    }
  if (!any) return win::ERROR_FILE_NOT_FOUND;
  const auto names = SharedChildNames(*p);
  info.subKeys = DWORD(names->size());
  for (auto& n : *names) info.maxSubKeyLen = std::max(info.maxSubKeyLen, DWORD(n.size()));
  auto values = MergedValues(*p);
  info.values = DWORD(values.size());
  for (auto& v : values) {
    info.maxValueNameLen = std::max(info.maxValueNameLen, DWORD(v.name.size()));
    info.maxValueLen = std::max(info.maxValueLen, DWORD(v.data.size()));
  }
  info.lastWrite.dwLowDateTime = DWORD(last);
  info.lastWrite.dwHighDateTime = DWORD(last >> 32);
  return 0;
}

// The index refers to the sorted list of names, so adding or deleting keys between two calls
// shifts the positions. The end is reported as ERROR_NO_MORE_ITEMS.
LONG RegistryStore::EnumKey(HKEY key, DWORD index, String& name, FILETIME* lastWrite) {
  std::lock_guard lock(mu_);
  KeyObj scratch;
  KeyObj* p = nullptr;
  if (LONG e = Resolve(key, p, scratch)) return e;
  if (!(p->access & win::KEY_ENUMERATE_SUB_KEYS)) return win::ERROR_ACCESS_DENIED;
  // A handle keeps the shared list it was given while no key is added or removed; a predefined
  // root (resolved afresh at every call) takes it from the store's lists each time.
  if (p->namesStamp != stamp_ || !p->names) {
    p->names = SharedChildNames(*p);
    p->namesStamp = stamp_;
  }
  const std::vector<String>& names = *p->names;
  if (index >= names.size()) return win::ERROR_NO_MORE_ITEMS;
  name = names[index];
  if (lastWrite) {
    *lastWrite = FILETIME();
    for (auto& l : p->layers) {
      if (!l.ref) continue;
      KeyPath c = l.path;
      c.push_back(name);
      // The child's path is mapped and walked anew instead of being looked up in the parent's
      // hive: a link name has no node there, and a mounted hive has only a placeholder.
      KeyRef r = Walk(MapPath(c, true), false, nullptr, nullptr);
      if (r) {
        *lastWrite = r.hive->LastWrite(r.node);
        break;
      }
    }
  }
  return 0;
}

LONG RegistryStore::EnumValue(HKEY key, DWORD index, RegValue& out) {
  std::lock_guard lock(mu_);
  KeyObj scratch;
  KeyObj* p = nullptr;
  if (LONG e = Resolve(key, p, scratch)) return e;
  if (!(p->access & win::KEY_QUERY_VALUE)) return win::ERROR_ACCESS_DENIED;
  // An open key keeps the values it read until a value changes anywhere, so that enumerating a
  // key reads its values once (a hive key with many values would otherwise be read once per index).
  std::vector<RegValue> fresh;
  std::vector<RegValue>* values = &fresh;
  // For a predefined root the object lives in scratch and is gone after the call, so there is
  // nothing in which the values could be kept; they are read each time.
  if (p != &scratch) {
    if (p->valuesStamp != valuesStamp_) {
      p->values = MergedValues(*p);
      p->valuesStamp = valuesStamp_;
    }
    values = &p->values;
  } else {
    fresh = MergedValues(*p);
  }
  if (index >= values->size()) return win::ERROR_NO_MORE_ITEMS;
  out = (*values)[index];
  return 0;
}

// A null name means the key's default value, stored under the empty name. Layers are asked in
// order, so the user's value is found before the machine's.
LONG RegistryStore::QueryValue(HKEY key, const char16_t* name, RegValue& out) {
  std::lock_guard lock(mu_);
  KeyObj scratch;
  KeyObj* p = nullptr;
  if (LONG e = Resolve(key, p, scratch)) return e;
  if (!(p->access & win::KEY_QUERY_VALUE)) return win::ERROR_ACCESS_DENIED;
  StringView n = name ? StringView(name) : StringView();
  for (auto& l : p->layers)
    if (l.ref && l.ref.hive->FindValue(l.ref.node, n, &out)) return 0;
  return win::ERROR_FILE_NOT_FOUND;
}

LONG RegistryStore::SetValue(HKEY key, const char16_t* name, DWORD type, const uint8_t* data,
                             size_t size) {
  std::lock_guard lock(mu_);
  KeyObj scratch;
  KeyObj* p = nullptr;
  if (LONG e = Resolve(key, p, scratch)) return e;
  if (!(p->access & win::KEY_SET_VALUE)) return win::ERROR_ACCESS_DENIED;
  // Writes to the first layer that has the key, which for merged classes is the user's when it
  // exists there. Nothing is copied between layers: the machine's value stays and is merely
  // hidden.
  Layer* target = nullptr;
  for (auto& l : p->layers)
    if (l.ref) {
      target = &l;
      break;
    }
  if (!target) return win::ERROR_FILE_NOT_FOUND;
  if (!Writable(target->ref.hive)) return RefuseChange(target->ref.hive);
  RegValue v;
  v.name = name ? String(name) : String();
  v.type = type;
  // With a size of zero data is not touched, so it may be null; the value then has empty data.
  if (size) v.data.assign(data, data + size);
  ValuesChanged();
  Changed(target->ref.hive);
  return target->ref.hive->SetValue(target->ref.node, v);
}

// Deletes from the first layer that holds the value and from that one only. When both layers have
// it, the machine's value shows afterwards, and a second call deletes that one.
LONG RegistryStore::DeleteValue(HKEY key, const char16_t* name) {
  std::lock_guard lock(mu_);
  KeyObj scratch;
  KeyObj* p = nullptr;
  if (LONG e = Resolve(key, p, scratch)) return e;
  if (!(p->access & win::KEY_SET_VALUE)) return win::ERROR_ACCESS_DENIED;
  StringView n = name ? StringView(name) : StringView();
  for (auto& l : p->layers)
    if (l.ref && l.ref.hive->FindValue(l.ref.node, n, nullptr)) {
      if (!Writable(l.ref.hive)) return RefuseChange(l.ref.hive);
      ValuesChanged();
      Changed(l.ref.hive);
      return l.ref.hive->DeleteValue(l.ref.node, n);
    }
  return win::ERROR_FILE_NOT_FOUND;
}

// Deletes one key without children. An empty sub stands for the parent key itself, while a null
// one is refused.
LONG RegistryStore::DeleteKey(HKEY parent, const char16_t* sub, DWORD sam) {
  std::lock_guard lock(mu_);
  if (!sub) return win::ERROR_INVALID_PARAMETER;
  KeyObj scratch;
  KeyObj* p = nullptr;
  if (LONG e = Resolve(parent, p, scratch)) return e;
  HKEY h = nullptr;
  // Opening with DELETE makes the same mapping and check of rights as any other open. Of the
  // caller's sam only the view bits count.
  if (LONG e = OpenFrom(*p, SplitPath(sub), (sam & win::KEY_WOW64_RES) | win::DELETE, false, &h,
                        nullptr))
    return e;
  auto it = handles_.find(reinterpret_cast<uintptr_t>(h));
  // The temporary handle is taken out of the table at once, so the returns below need no clean-up
  // and the loop over handles_ does not meet it.
  std::unique_ptr<KeyObj> obj = std::move(it->second);
  handles_.erase(it);
  Layer& l = obj->layers[0].ref ? obj->layers[0] : obj->layers[1];
  if (IsMountPoint(l.path)) return win::ERROR_ACCESS_DENIED;
  if (!Writable(l.ref.hive)) return RefuseChange(l.ref.hive);
  // Link names count as children here, and for merged classes only the children in the chosen
  // layer do.
  if (!LayerChildNames(l).empty()) return win::ERROR_ACCESS_DENIED;
  if (DWORD e = l.ref.hive->DeleteLeaf(l.ref.node)) return e;
  KeyRef gone = l.ref;
  // The handle passed as parent is marked as well when sub was empty.
  for (auto& [hv, o] : handles_)
    for (auto& ol : o->layers)
      if (ol.ref == gone) o->deleted = true;
  Touch();
  Changed(gone.hive);
  return 0;
}

// ---- attaching a machine's registry ----

namespace {

// The entry of a host folder whose name matches without case ("" when none): the exact spelling
// where it is there, else the first in byte order; the host paths of the others (names that differ
// only in letter case) go to others when given.
std::string FindEntry(const std::string& folder, const std::string& name,
                      std::vector<std::string>* others = nullptr) {
  const std::vector<std::string> found = HostEntriesNamed(folder, UTF8ToString(name));
  if (found.empty()) return {};
  if (others)
    for (size_t i = 1; i < found.size(); ++i) others->push_back(folder + "/" + found[i]);
  return folder + "/" + found[0];
}

// What the image holds beside the file or folder it reads, under a name that differs only in
// letter case: said with the one that is read. Of a folder passed over, a path that only it holds
// is still found there (the resolution falls through to the twin that holds the rest of a path).
void SayOthers(RegistryStore& store, const std::string& read,
               const std::vector<std::string>& others, bool AFolder = false) {
  for (const std::string& o : others)
    store.AddMessage(UTF8ToString(o) +
                         (AFolder ? u" is not read as the profile" : u" is not read") +
                         u": its name differs only in letter case from " + UTF8ToString(read) +
                         u", which is read in its place" +
                         (AFolder ? u" (a file that only it holds is read from it)" : u""),
                     true);
}

// Resolves one folder after the other without regard to case, and gives an empty string as soon as
// one is missing.
std::string FindPath(std::string base, const std::vector<std::string>& parts) {
  for (auto& p : parts) {
    base = FindEntry(base, p);
    if (base.empty()) return {};
  }
  return base;
}

std::vector<std::string> SplitWinPath(const String& path) {
  std::vector<std::string> out;
  for (auto& c : RegistryStore::SplitPath(path)) out.push_back(UTF8Encode(c));
  return out;
}

// Reads the data as UTF-16 LE whatever the value's type, and cuts it at the first zero. A missing
// value gives an empty text, and an odd last byte is dropped: 7 bytes give 3 units.
String ReadText(RegistryStore& s, const RegistryStore::KeyPath& key, StringView name) {
  RegValue v;
  if (!s.GetValue(key, name, v)) return {};
  String t(v.data.size() / 2, u'\0');
  for (size_t i = 0; i < t.size(); ++i) t[i] = GetLE16(&v.data[i * 2]);
  if (auto z = t.find(u'\0'); z != String::npos) t.resize(z);
  return t;
}

// Makes a text value with its closing zero: "AB" becomes the six bytes 41 00 42 00 00 00, and an
// empty text two zero bytes.
RegValue TextValue(const String& name, const String& text, win::DWORD type = win::REG_SZ) {
  RegValue v;
  v.name = name;
  v.type = type;
  for (char16_t c : text) {
    v.data.push_back(uint8_t(c));
    v.data.push_back(uint8_t(c >> 8));
  }
  v.data.push_back(0);
  v.data.push_back(0);
  return v;
}

// A profile path of the image with its variables expanded ("%SystemDrive%\Users\x").
String ExpandImagePath(const Machine& m, String path) {
  String winDir = m.os.windowsDir.empty() ? String(u"C:\\Windows") : m.os.windowsDir;
  auto replace = [&](StringView var, const String& with) {
    // The search runs on folded copies, but the position found is used in the original; that works
    // because folding keeps lengths. Only the first occurrence is replaced.
    String f = RegFoldName(path), v = RegFoldName(var);
    size_t at = f.find(v);
    if (at != String::npos) path.replace(at, var.size(), with);
  };
  replace(u"%SystemDrive%", winDir.substr(0, 2));
  replace(u"%SystemRoot%", winDir);
  replace(u"%windir%", winDir);
  return path;
}

// A Windows path of the image ("C:\Users\x") as a host path, found without case, and the folder
// of its volume.
std::string ImageHostPath(const Machine& m, const String& path, std::string& root) {
  root.clear();
  if (path.size() < 2 || path[1] != u':') return {};
  // Clearing bit 0x20 turns a lower-case drive letter into its capital: "c" is 0x63 and becomes
  // 0x43.
  char16_t letter = char16_t(path[0] & ~0x20);
  bool ours = false;  // a drive the program gave the machine: this computer's, holding no profile
  for (auto& v : m.volumes)
    if (v.letter == letter) {
      root = v.hostRoot;
      ours = v.own || v.userView;
    }
  if (root.empty() && letter == u'C') root = m.folder;
  if (ours || root.empty() || root == "/") return {};  // this computer's folders hold no profile
  return FindPath(root, SplitWinPath(path.substr(2)));
}

// The user's classes hive in its profile folder: AppData\Local\Microsoft\Windows (Windows
// Vista and later), else Local Settings\Application Data\Microsoft\Windows; empty when neither
// holds one.
std::string UsrClassHive(const std::string& profile) {
  std::string cls = FindPath(profile, {"AppData", "Local", "Microsoft", "Windows", "UsrClass.dat"});
  if (cls.empty())
    cls = FindPath(profile,
                   {"Local Settings", "Application Data", "Microsoft", "Windows", "UsrClass.dat"});
  return cls;
}

// The profile folder a profile list's path names (its variables expanded): of folders whose names
// differ only in letter case, the first that holds a user hive (NTUSER.DAT), the others said.
std::string ProfileHostPath(RegistryStore& store, const Machine& m, const String& image,
                            std::string& root) {
  const size_t cut = image.find_last_of(u'\\');
  // A folder directly below the drive ("C:\x", last backslash at 2) has no parent folder to search
  // for twins, so it is resolved as a plain path.
  if (cut == String::npos || cut < 3) return ImageHostPath(m, image, root);
  const std::string parent = ImageHostPath(m, image.substr(0, cut), root);
  if (parent.empty()) return {};
  std::vector<std::string> found = HostEntriesNamed(parent, image.substr(cut + 1));
  if (found.empty()) return {};
  // If none of the folders holds a user hive, the first is taken.
  size_t pick = 0;
  for (size_t i = 0; i < found.size(); ++i)
    if (!FindEntry(parent + "/" + found[i], "NTUSER.DAT").empty()) {
      pick = i;
      break;
    }
  std::vector<std::string> others;
  for (size_t i = 0; i < found.size(); ++i)
    if (i != pick) others.push_back(parent + "/" + found[i]);
  SayOthers(store, parent + "/" + found[pick], others, true);
  return parent + "/" + found[pick];
}

// Mounts the hives found in an image and settles who its current user is. The order matters:
// SOFTWARE has to be mounted before the profile list can be read, and the user hives have to be
// loaded before a user can be chosen among them.
void AttachImage(RegistryStore& store, Machine& m) {
  // The system folder the machine took (the one holding the SYSTEM hive, where two names differ
  // only in letter case); a machine without one (made by hand) by the names alone.
  std::string configRoot;
  std::string config = m.os.systemDir.empty()
                           ? std::string()
                           : ImageHostPath(m, m.os.systemDir + u"\\config", configRoot);
  if (config.empty()) config = FindPath(m.folder, {"Windows", "System32", "config"});
  // Every hive is opened from the folder of its volume down, so that a folder link on the way is
  // seen (and the hive behind it never written).
  auto mount = [&](const std::string& file, const String& at, const std::string& root) -> bool {
    if (file.empty()) return false;
    String msg;
    bool information = false, inPart = false;
    auto hive = OpenHiveFile(file, msg, root, &information, &inPart);
    // A message can also come with a hive that did open, so it is passed on before the result is
    // looked at.
    if (!msg.empty()) store.AddMessage(msg, information, inPart);
    if (!hive) return false;
    store.Mount(at, std::move(hive));
    return true;
  };
  // A hive file of the image, with the files beside it whose names differ only in letter case.
  auto hiveFile = [&](const std::string& folder, const std::string& name) {
    std::vector<std::string> others;
    const std::string file = folder.empty() ? std::string() : FindEntry(folder, name, &others);
    SayOthers(store, file, others);
    return file;
  };
  for (auto* name : {"SOFTWARE", "SYSTEM", "SAM", "SECURITY"})
    mount(hiveFile(config, name), u"HKEY_LOCAL_MACHINE\\" + UTF8ToString(name), m.folder);
  mount(hiveFile(config, "DEFAULT"), u"HKEY_USERS\\.DEFAULT", m.folder);
  // Lies in the base tree, so it has to be made before AttachRegistry makes the keys outside the
  // hives read-only.
  store.Make({u"HKEY_LOCAL_MACHINE", u"HARDWARE"});

  // The profiles.
  RegistryStore::KeyPath list = {u"HKEY_LOCAL_MACHINE", u"SOFTWARE",       u"Microsoft",
                                 u"Windows NT",         u"CurrentVersion", u"ProfileList"};
  std::vector<String> sids;
  if (auto ref = store.Find(list))
    for (auto& [sid, node] : ref.hive->Children(ref.node)) sids.push_back(sid);
  struct Loaded {
    String sid, folder;
    std::string profile;
    time_t used = 0;
    bool found = false;  // found in a profile folder, not through the profile list
  };
  std::vector<Loaded> loaded;
  for (auto& sid : sids) {
    RegistryStore::KeyPath key = list;
    key.push_back(sid);
    String image = ExpandImagePath(m, ReadText(store, key, u"ProfileImagePath"));
    std::string root;
    std::string dir = ProfileHostPath(store, m, image, root);
    if (dir.empty()) continue;
    std::string ntuser = hiveFile(dir, "NTUSER.DAT");
    // A profile counts as loaded only when its own hive could be mounted; its classes hive is
    // optional and has no say in that.
    if (!mount(ntuser, u"HKEY_USERS\\" + sid, root)) continue;
    mount(UsrClassHive(dir), u"HKEY_USERS\\" + sid + u"_Classes", root);
    struct stat st;
    Loaded l{sid, image, dir, 0};
    // The hive file's time of last change stands for the last use of the profile, and stays 0 when
    // it cannot be read.
    if (stat(ntuser.c_str(), &st) == 0) l.used = st.st_mtime;
    loaded.push_back(l);
  }
  // Without a profile list (no SOFTWARE hive, or none in it) the user hives are looked for in
  // the profile folders, Users\*\NTUSER.DAT and then Documents and Settings\*\NTUSER.DAT, each
  // mounted under its folder's name (the SID is not known); what was mounted is said.
  if (sids.empty()) {
    String said;
    for (const char* top : {"Users", "Documents and Settings"}) {
      const std::string root = FindEntry(m.folder, top);
      DIR* d = root.empty() ? nullptr : opendir(root.c_str());
      if (!d) continue;
      std::vector<std::string> names;
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
      // readdir gives names in no fixed order; sorting makes the same image yield the same mounts
      // and messages each time.
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) {
        const std::string dir = root + "/" + name;
        struct stat st;
        // lstat does not follow links, so a linked folder is not taken for a profile.
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const std::string ntuser = FindEntry(dir, "NTUSER.DAT");
        const String folderName = UTF8ToString(name);
        bool taken = false;
        // Two profile folders with the same name would land on the same key. The first stays, and
        // Users is searched before Documents and Settings.
        for (auto& l : loaded) taken = taken || RegFoldName(l.sid) == RegFoldName(folderName);
        if (ntuser.empty() || taken || !mount(ntuser, u"HKEY_USERS\\" + folderName, m.folder))
          continue;
        const String image = u"C:\\" + UTF8ToString(top) + u"\\" + folderName;
        Loaded l{folderName, image, dir, 0, true};
        if (stat(ntuser.c_str(), &st) == 0) l.used = st.st_mtime;
        loaded.push_back(l);
        said += (said.empty() ? u"" : u", ") + image + u"\\NTUSER.DAT as HKEY_USERS\\" + folderName;
        // The user's classes, beside them in the same profile folder.
        const std::string cls = UsrClassHive(dir);
        if (mount(cls, u"HKEY_USERS\\" + folderName + u"_Classes", m.folder)) {
          String rel = UTF8ToString(cls.substr(dir.size() + 1));
          std::replace(rel.begin(), rel.end(), u'/', u'\\');
          said += u", " + image + u"\\" + rel + u" as HKEY_USERS\\" + folderName + u"_Classes";
        }
      }
    }
    store.AddMessage(said.empty()
                         ? String(u"The image has no profile list, and no user hive was found in "
                                  u"Users or Documents and Settings: no user hive is mounted")
                         : u"The image has no profile list; the user hives found in the profile "
                           u"folders are mounted: " +
                               said,
                     !said.empty());
  }
  // The current user: QVT_IMAGE_USER (a SID or a profile folder name), else the machine's SID
  // when it names an ordinary user's loaded profile, else the profile folder of the machine's user
  // name, else the ordinary user's profile (S-1-5-21-...) used last.
  auto folderOf = [](const Loaded& l) { return l.folder.substr(l.folder.rfind(u'\\') + 1); };
  auto pick = [&](const String& want, bool bySid, bool byFolder) -> const Loaded* {
    if (want.empty()) return nullptr;
    for (auto& l : loaded)
      if ((bySid && RegFoldName(l.sid) == RegFoldName(want)) ||
          (byFolder && RegFoldName(folderOf(l)) == RegFoldName(want)))
        return &l;
    return nullptr;
  };
  const char* env = getenv("QVT_IMAGE_USER");
  // The pointer goes into loaded, which is not changed from here on. A wanted user who is not
  // among the loaded ones is no error: the next rule is tried.
  const Loaded* cur = env ? pick(UTF8ToString(env), true, true) : nullptr;
  // The prefix test leaves out built-in accounts such as S-1-5-18, so that a machine that names
  // one still gets an ordinary user below.
  if (!cur && m.os.userSid.rfind(u"S-1-5-21-", 0) == 0) cur = pick(m.os.userSid, true, false);
  if (!cur) cur = pick(m.os.userName, false, true);
  // (Of the hives found in profile folders, the templates and shared profiles are no one's.)
  auto ordinary = [&](const Loaded& l) {
    if (!l.found) return l.sid.rfind(u"S-1-5-21-", 0) == 0;
    const String f = RegFoldName(l.sid);
    for (const char16_t* shared : {u"Default", u"Default User", u"All Users", u"Public"})
      if (f == RegFoldName(shared)) return false;
    return true;
  };
  if (!cur)
    for (auto& l : loaded)
      if (ordinary(l) && (!cur || l.used > cur->used)) cur = &l;
  if (cur) {
    // The machine's account fields are made to match the chosen profile, so that they and
    // HKEY_CURRENT_USER speak of the same user.
    m.os.userSid = cur->sid;
    m.os.userName = folderOf(*cur);
    m.os.userProfileDir = cur->folder;
  }
  // Without a hive of its own the account sees HKEY_USERS\.DEFAULT (as SYSTEM does).
  bool mounted = false;
  for (auto& l : loaded) mounted = mounted || RegFoldName(l.sid) == RegFoldName(m.os.userSid);
  if (!mounted) {
    store.SetUserSid(u".DEFAULT");
    return;
  }
  store.SetUserSid(m.os.userSid);
}

}  // namespace

// Writes the basic keys and values, taken from the machine's description, into an empty store. The
// paths are used literally: CurrentControlSet becomes a real key, and as there is no Select key,
// MapPath leaves the name alone when it is opened by handle.
void SeedRegistry(RegistryStore& s, const Machine& m) {
  using P = RegistryStore::KeyPath;
  const String hklm = u"HKEY_LOCAL_MACHINE";
  String winDir = m.os.windowsDir.empty() ? String(u"C:\\Windows") : m.os.windowsDir;
  String drive = winDir.substr(0, 2);
  P nt = {hklm, u"SOFTWARE", u"Microsoft", u"Windows NT", u"CurrentVersion"};
  P cv = {hklm, u"SOFTWARE", u"Microsoft", u"Windows", u"CurrentVersion"};
  auto num = [](uint32_t v) { return UTF8ToString(std::to_string(v)); };
  s.SetValue(nt, TextValue(u"ProductName", m.os.productName));
  s.SetValue(nt, TextValue(u"CurrentVersion", num(m.os.major) + u"." + num(m.os.minor)));
  s.SetValue(nt, TextValue(u"CurrentBuildNumber", num(m.os.build)));
  s.SetValue(nt, TextValue(u"CSDVersion", m.os.servicePack));
  s.SetValue(nt, TextValue(u"SystemRoot", winDir));
  s.SetValue(cv, TextValue(u"ProgramFilesDir", drive + u"\\Program Files"));
  s.SetValue(cv, TextValue(u"CommonFilesDir", drive + u"\\Program Files\\Common Files"));
  s.Make({hklm, u"SOFTWARE", u"Classes"});
  s.Make({hklm, u"SOFTWARE", u"Microsoft", u"Windows", u"CurrentVersion", u"Run"});
  if (!m.os.userSid.empty()) {
    P prof = nt;
    prof.push_back(u"ProfileList");
    prof.push_back(m.os.userSid);
    String dir =
        m.os.userProfileDir.empty() ? drive + u"\\Users\\" + m.os.userName : m.os.userProfileDir;
    // Expandable text is the type given to this value; AttachImage's reader of profile paths,
    // ReadText, does not look at the type.
    s.SetValue(prof, TextValue(u"ProfileImagePath", dir, win::REG_EXPAND_SZ));
  }
  P ccs = {hklm, u"SYSTEM", u"CurrentControlSet"};
  P name = ccs;
  for (auto* c : {u"Control", u"ComputerName", u"ComputerName"}) name.push_back(c);
  s.SetValue(name, TextValue(u"ComputerName", m.os.computerName));
  s.Make({hklm, u"SYSTEM", u"CurrentControlSet", u"Control", u"Session Manager"});
  s.Make({hklm, u"SYSTEM", u"CurrentControlSet", u"Services"});
  for (auto* k : {u"HARDWARE", u"SAM", u"SECURITY"}) s.Make({hklm, k});
  s.Make({u"HKEY_USERS", u".DEFAULT", u"Software"});
  // Uses the SID held by the store, so SetUserSid has to come before the seeding.
  s.Make({u"HKEY_USERS", s.UserSid(), u"Software", u"Microsoft", u"Windows", u"CurrentVersion",
          u"Run"});
}

// Builds the registry that fits the kind of machine and hands it over only when it is complete: if
// a registry file fails to load, the exception leaves m.registry as it was.
void AttachRegistry(Machine& m) {
  auto store = std::make_unique<RegistryStore>();
  store->SetIs64(m.os.is64);
  // Has to come before anything is loaded or seeded, because paths below HKEY_CURRENT_USER are
  // turned into this SID's when they are stored.
  store->SetUserSid(m.os.userSid);
  store->SetAnsiCodePage(uint32_t(m.os.ansiCodePage));
  switch (m.kind) {
    case MachineKind::Host:
      SeedRegistry(*store, m);
      break;
    case MachineKind::Simulated:
      for (auto& file : m.registryFiles) {
        String error;
        // A fixture that does not parse makes the machine unusable, like a missing file.
        if (!LoadRegFile(*store, file, error)) throw EMachineError(u"registry file: " + error);
      }
      // Makes sure that the current user's key exists even if no registry file has one.
      store->Make({u"HKEY_USERS", store->UserSid()});
      break;
    case MachineKind::Image:
      AttachImage(*store, m);
      // Only the hive files hold an image's registry: a key outside them (a hive that did not
      // load, HARDWARE) would be lost, so it is not writable.
      store->SetUnmountedReadOnly(true);
      break;
  }
  m.registry = std::move(store);
}

// Adds a pair of names to the list of renames that Windows carries out at the next start; an empty
// to stands for deletion. Returns 0 or the error of the registry call that failed.
uint32_t AppendPendingFileRename(RegistryStore& store, const String& from, const String& to) {
  // Through the control set that CurrentControlSet stands for.
  HKEY h = nullptr;
  if (LONG e = store.CreateKey(win::HKEY_LOCAL_MACHINE,
                               u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                               win::KEY_ALL_ACCESS | win::KEY_WOW64_64KEY, &h, nullptr))
    return uint32_t(e);
  RegValue old;
  String list;
  if (store.QueryValue(h, u"PendingFileRenameOperations", old) == 0) {
    list.resize(old.data.size() / 2);
    for (size_t i = 0; i < list.size(); ++i) list[i] = GetLE16(&old.data[i * 2]);
    // Only the one zero that ends the whole list is taken off. The zeros before it close the last
    // pair, and an empty second name consists of nothing else, so it must stay.
    if (!list.empty() && list.back() == 0) list.pop_back();  // the list's own terminator
  }
  list += u"\\??\\" + from + u'\0';
  if (!to.empty()) list += u"\\??\\" + to;
  list += u'\0';
  list += u'\0';
  TBytes bytes(list.size() * 2);
  for (size_t i = 0; i < list.size(); ++i) PutLE16(&bytes[i * 2], list[i]);
  const LONG e = store.SetValue(h, u"PendingFileRenameOperations", win::REG_MULTI_SZ, bytes.data(),
                                bytes.size());
  store.CloseKey(h);
  return uint32_t(e);
}

}  // namespace platform
