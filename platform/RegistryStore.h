#pragma once
// The registry facility of a machine: a tree of keys made of hives (memory, or hive files through
// hivex, see RegHive.h), the Windows face's handle table, the 32- and 64-bit views, the merged
// HKEY_CLASSES_ROOT, HKEY_CURRENT_USER as HKEY_USERS\<SID>, CurrentControlSet and granted access.
// README.md ("Registry") lists the redirected and shared keys.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

namespace platform {

class Machine;

struct RegValue {
  String name;          // "" is the default value
  win::DWORD type = 0;  // REG_* (any number is kept)
  TBytes data;          // exactly as stored
};

// Upper-case fold used for every key and value name comparison.
String RegFoldName(StringView name);
// The order of RegFoldName's results, without making them: negative, 0 or positive.
int RegCompareFolded(StringView a, StringView b);

// One tree of keys. Nodes are opaque ids, 0 is none. Children come sorted by folded name, values
// in creation order. Changes answer a Windows error code.
class RegHive {
 public:
  using Node = uint64_t;
  virtual ~RegHive() = default;
  virtual Node Root() = 0;
  virtual bool Exists(Node n) = 0;
  virtual String Name(Node n) = 0;
  virtual std::vector<std::pair<String, Node>> Children(Node n) = 0;
  virtual Node FindChild(Node n, StringView name) = 0;
  virtual Node AddChild(Node parent, StringView name, win::DWORD& err) = 0;
  virtual win::DWORD DeleteLeaf(Node n) = 0;  // a node without children
  virtual std::vector<RegValue> Values(Node n) = 0;
  virtual bool FindValue(Node n, StringView name, RegValue* out) = 0;
  virtual win::DWORD SetValue(Node n, const RegValue& v) = 0;  // same name: replaced in place
  virtual win::DWORD DeleteValue(Node n, StringView name) = 0;
  virtual win::FILETIME LastWrite(Node n) = 0;
  virtual win::DWORD Granted(Node) { return 0x000F003F; }  // KEY_ALL_ACCESS
  virtual void SetGranted(Node, win::DWORD) {}
  virtual win::DWORD Flush() { return 0; }            // writes changes to the backing file, if any
  virtual String FlushFailure() const { return {}; }  // why the last Flush failed
  virtual bool ReadOnly() const { return false; }
  virtual String ReadOnlyWhy() const { return {}; }    // why, when ReadOnly
  virtual std::string FileName() const { return {}; }  // host file of a hive, else empty
};

// A hive held in memory (host and simulated machines, placeholders).
std::unique_ptr<RegHive> MakeMemoryHive(String rootName = u"ROOT");

class RegistryStore {
 public:
  RegistryStore();   // empty: HKEY_LOCAL_MACHINE and HKEY_USERS in memory
  ~RegistryStore();  // flushes the hives
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  using KeyPath = std::vector<String>;  // "HKEY_LOCAL_MACHINE", "SOFTWARE", ...
  struct KeyRef {
    RegHive* hive = nullptr;
    RegHive::Node node = 0;
    explicit operator bool() const { return hive && node; }
    bool operator==(const KeyRef& o) const { return hive == o.hive && node == o.node; }
  };

  // Machine facts the views depend on.
  void SetIs64(bool is64) { is64_ = is64; }
  bool Is64() const { return is64_; }
  void SetUserSid(const String& sid) {
    userSid_ = sid;
    Touch();
  }
  String UserSid() const { return userSid_.empty() ? String(u".DEFAULT") : userSid_; }
  void SetAnsiCodePage(uint32_t cp) { ansiCodePage_ = cp; }
  uint32_t AnsiCodePage() const { return ansiCodePage_; }

  // Places a hive at a physical path ("HKEY_LOCAL_MACHINE\SOFTWARE"); the store owns it.
  void Mount(StringView path, std::unique_ptr<RegHive> hive);
  // Problems met while attaching hives (damaged or dirty hives), for the log.
  std::vector<String>& Messages() { return messages_; }
  // Adds a message; an informational one (a hive read whole that stays read-only) is no error.
  // readInPart: the hive the message is about was skipped, read in part or read without the
  // changes of its logs, so the registry was not read whole.
  void AddMessage(String text, bool information, bool readInPart = false);
  // Whether message i only informs (messages added without a level are errors).
  bool IsInformation(size_t i) const { return i < information_.size() && information_[i]; }
  // A hive of the machine was skipped, read in part or without its logs' changes.
  bool AnyHiveReadInPart() const { return readInPart_; }
  // Writes every changed hive file; false when one failed (its message is in Messages(), the hive
  // in failed when given).
  bool FlushAll(std::vector<const RegHive*>* failed = nullptr);
  // Moves with every change of a key or value (a run compares it to tell whether it changed any).
  uint64_t ChangeStamp() const { return valuesStamp_; }
  // The hive that took the latest change of a key or value (nullptr before the first): where a
  // change that was just made is kept until its hive is written.
  const RegHive* LastChangedHive() const { return lastChanged_; }
  // Keys outside the mounted hives refuse changes (ERROR_ACCESS_DENIED), as Windows refuses new
  // keys below its root keys: on an image nothing would keep them.
  void SetUnmountedReadOnly(bool on) { unmountedReadOnly_ = on; }

  // Physical access: no views and no links; roots are HKEY_LOCAL_MACHINE and HKEY_USERS, the
  // aliases HKEY_CURRENT_USER, HKEY_CLASSES_ROOT and HKEY_CURRENT_CONFIG are turned into them.
  static KeyPath SplitPath(StringView path);
  static String JoinPath(const KeyPath& path);
  KeyPath Canonical(const KeyPath& path) const;  // aliases replaced
  KeyRef Find(const KeyPath& path);
  KeyRef Make(const KeyPath& path, win::DWORD* err = nullptr);
  bool DeleteTree(const KeyPath& path);
  // Every physical key below and including path, depth first, subkeys in order.
  void Walk(const KeyPath& path, const std::function<void(const KeyPath&, KeyRef)>& fn);
  // Convenience for the loaders and tests.
  win::DWORD SetValue(const KeyPath& path, const RegValue& v);
  win::DWORD DeleteValue(const KeyPath& path, StringView name);
  bool GetValue(const KeyPath& path, StringView name, RegValue& out);
  // Test interface: the access a key grants (memory keys; hive keys always grant everything).
  bool SetGranted(const KeyPath& path, win::DWORD mask);

  // The Windows face (win:: functions in WinReg.cpp call these). Names and values are passed
  // whole; the win:: layer handles buffers and sizes.
  using HKEY = win::HKEY;
  using LONG = win::LONG;
  using DWORD = win::DWORD;
  LONG OpenKey(HKEY parent, const char16_t* sub, DWORD options, DWORD sam, HKEY* out);
  // The same with a counted path, whose names may hold NUL characters (the native open).
  LONG OpenKeyCounted(HKEY parent, StringView sub, DWORD sam, HKEY* out);
  LONG CreateKey(HKEY parent, const char16_t* sub, DWORD options, DWORD sam, HKEY* out,
                 DWORD* disposition);
  LONG CloseKey(HKEY key);
  LONG FlushKey(HKEY key);
  struct KeyInfo {
    DWORD subKeys = 0, maxSubKeyLen = 0, values = 0, maxValueNameLen = 0, maxValueLen = 0;
    win::FILETIME lastWrite;
  };
  LONG QueryInfoKey(HKEY key, KeyInfo& info);
  LONG EnumKey(HKEY key, DWORD index, String& name, win::FILETIME* lastWrite);
  LONG EnumValue(HKEY key, DWORD index, RegValue& out);
  LONG QueryValue(HKEY key, const char16_t* name, RegValue& out);
  LONG SetValue(HKEY key, const char16_t* name, DWORD type, const uint8_t* data, size_t size);
  LONG DeleteValue(HKEY key, const char16_t* name);
  LONG DeleteKey(HKEY parent, const char16_t* sub, DWORD sam);
  size_t OpenHandleCount() const { return handles_.size(); }
  // The native name of an open key ("\REGISTRY\MACHINE\SOFTWARE\x", "\REGISTRY\USER\<SID>\x"),
  // as the native key query reports it; empty for a bad handle or a merged key that exists nowhere.
  String NativeKeyName(HKEY key);

 private:
  struct Layer {
    KeyPath path;  // physical, as stored
    KeyRef ref;
  };
  struct KeyObj {
    bool classes = false;       // merged HKEY_CLASSES_ROOT view
    KeyPath rel;                // classes: the path below the two Classes keys
    std::vector<Layer> layers;  // 1, or for classes the user's then the machine's
    DWORD access = 0;
    bool deleted = false;
    uint64_t namesStamp = ~uint64_t(0);
    std::shared_ptr<const std::vector<String>> names;  // subkey names, shared (SharedChildNames)
    uint64_t valuesStamp = ~uint64_t(0);
    std::vector<RegValue>
        values;  // values cache of an enumeration (one read per key, not per index)
  };
  struct Mount_ {
    KeyPath folded;
    std::unique_ptr<RegHive> hive;
  };

  LONG Resolve(HKEY key, KeyObj*& obj, KeyObj& scratch);
  KeyPath MapPath(KeyPath path, bool view64);
  bool IsView64(DWORD sam) const { return !is64_ || (sam & 0x100) != 0; }
  KeyRef Walk(const KeyPath& path, bool create, KeyPath* actual, DWORD* err);
  const Mount_* MountFor(const KeyPath& folded, size_t& depth) const;
  bool IsMountPoint(const KeyPath& path) const;
  std::vector<String> ChildNames(const KeyObj& obj);
  // The subkey names of a key, made once for every handle of it (and for the predefined roots)
  // until a key is added or removed anywhere: a key opened anew does not list its subkeys again.
  std::shared_ptr<const std::vector<String>> SharedChildNames(const KeyObj& obj);
  std::vector<String> LayerChildNames(const Layer& l, bool* linked = nullptr);
  LONG OpenFrom(KeyObj& parent, const KeyPath& sub, DWORD sam, bool create, HKEY* out,
                DWORD* disposition);
  std::vector<RegValue> MergedValues(const KeyObj& obj);
  HKEY NewHandle(std::unique_ptr<KeyObj> obj);
  void Touch() {
    ++stamp_;
    ++valuesStamp_;
  }
  void ValuesChanged() { ++valuesStamp_; }
  void Changed(const RegHive* hive) { lastChanged_ = hive; }
  bool Writable(const RegHive* hive) const {
    return !hive->ReadOnly() && !(unmountedReadOnly_ && hive == mounts_[0].hive.get());
  }
  // A change of a hive that is not writable: said once per hive (a notice that counts every
  // refusal), answered ERROR_ACCESS_DENIED.
  DWORD RefuseChange(const RegHive* hive);
  std::vector<const RegHive*> refusalSaid_;
  static String FlushFailureText(RegHive& hive, DWORD e);

  mutable std::recursive_mutex mu_;
  bool is64_ = false;
  bool unmountedReadOnly_ = false;
  String userSid_;
  uint32_t ansiCodePage_ = 1252;
  std::vector<Mount_> mounts_;  // [0] is the root memory hive
  std::vector<String> messages_;
  std::vector<bool> information_;  // by index of messages_
  bool readInPart_ = false;
  std::unordered_map<uintptr_t, std::unique_ptr<KeyObj>> handles_;
  uintptr_t nextHandle_ = 0x100;
  uint64_t stamp_ = 0;
  uint64_t valuesStamp_ = 0;  // moves with every value change
  const RegHive* lastChanged_ = nullptr;
  // SharedChildNames' lists by the key's trees and nodes (its layers), with the stamp they hold.
  struct NamesKey {
    size_t layers = 0;
    const RegHive* hive[2] = {nullptr, nullptr};
    RegHive::Node node[2] = {0, 0};
    bool operator==(const NamesKey& o) const {
      return layers == o.layers && hive[0] == o.hive[0] && hive[1] == o.hive[1] &&
             node[0] == o.node[0] && node[1] == o.node[1];
    }
  };
  struct NamesKeyHash {
    size_t operator()(const NamesKey& k) const;
  };
  struct SharedNames {
    uint64_t stamp = 0;
    std::shared_ptr<const std::vector<String>> names;
  };
  std::unordered_map<NamesKey, SharedNames, NamesKeyHash> sharedNames_;
};

// Gives a freshly described machine its registry (called by the machine loader once the volumes
// and OS facts are known): the .reg files of a simulated machine (a file that does not parse
// raises EMachineError), the hives of an image (a damaged or dirty hive leaves a line in the
// store's Messages()), a small seeded memory store for the host.
void AttachRegistry(Machine& m);

// Seeds a memory store with the keys the system expects on any machine (used for the host).
void SeedRegistry(RegistryStore& store, const Machine& m);

// Appends a rename (empty target: delete) to
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\PendingFileRenameOperations; the
// registry's error when the key or the value cannot be written (0: taken).
uint32_t AppendPendingFileRename(RegistryStore& store, const String& from, const String& to);

}  // namespace platform
