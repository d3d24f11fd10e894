/*
 * Creates empty hive files in an image folder, mounts them in a registry store and writes test
 * values through it. The setters pass their key through Physical, which turns the path a running
 * system would show into the place in the mounted hives, and then store raw registry data. RegText
 * parses into a separate store first and copies the result key by key by the same route. Load
 * flushes the store to the files before the folder is read as a machine, so the values must be set
 * before it.
 */
#include "support/ImageFixture.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/PathMap.h"
#include "platform/RegHive.h"
#include "platform/RegText.h"
#include "platform/RegistryStore.h"
#include "support/HiveWriter.h"

namespace testsupport {

namespace {

// Little-endian with a terminating zero character, as registry strings are stored: u"A" becomes 41
// 00 00 00.
TBytes Utf16(const String& s) {
  TBytes b;
  for (char16_t c : s) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8)});
  b.insert(b.end(), {0, 0});
  return b;
}

}  // namespace

struct ImageFixture::Impl {
  platform::RegistryStore store;
  String sid;
  std::string profile;
  bool userClasses = false;  // UsrClass.dat mounted at HKU\U_Classes
};

ImageFixture::ImageFixture(std::string root, const String& user, const String& userSid)
    : impl_(std::make_unique<Impl>()), root_(std::move(root)) {
  namespace fs = std::filesystem;
  // All five machine hives and the user's hive exist as files, but SECURITY and DEFAULT are not
  // mounted, so the setters have no hive for them.
  std::string config = root_ + "/Windows/System32/config";
  std::string profile = root_ + "/Users/" + UTF8Encode(user);
  fs::create_directories(config);
  fs::create_directories(profile);
  for (auto* h : {"SOFTWARE", "SYSTEM", "SAM", "SECURITY", "DEFAULT"})
    WriteEmptyHive(config + "/" + h);
  WriteEmptyHive(profile + "/NTUSER.DAT");
  String msg;
  impl_->sid = userSid;
  impl_->profile = profile;
  impl_->store.Mount(u"HKEY_LOCAL_MACHINE\\SOFTWARE",
                     platform::OpenHiveFile(config + "/SOFTWARE", msg));
  impl_->store.Mount(u"HKEY_LOCAL_MACHINE\\SYSTEM",
                     platform::OpenHiveFile(config + "/SYSTEM", msg));
  impl_->store.Mount(u"HKEY_LOCAL_MACHINE\\SAM", platform::OpenHiveFile(config + "/SAM", msg));
  impl_->store.Mount(u"HKEY_USERS\\U", platform::OpenHiveFile(profile + "/NTUSER.DAT", msg));
  Text(u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + userSid,
       u"ProfileImagePath", u"%SystemDrive%\\Users\\" + user, true);
  // Select\Current = 1 names ControlSet001 as the current set, the one Physical puts
  // CurrentControlSet values into.
  Dword(u"HKLM\\SYSTEM\\Select", u"Current", 1);
}

ImageFixture::~ImageFixture() = default;

namespace {
// HKCU\Software\Classes\X becomes HKU\U_Classes\X once the classes hive is mounted, and
// HKU\U\Software\Classes\X before that. The classes test must come first, since the general HKCU
// rule would match as well.
platform::RegistryStore::KeyPath Physical(const String& key, bool userClasses) {
  String k = key;
  auto starts = [&](const String& p) {
    return k.size() >= p.size() && platform::SameName(StringView(k).substr(0, p.size()), p);
  };
  const String classes = u"HKCU\\Software\\Classes";
  // The check of the next character keeps a sibling such as Software\ClassesOld in the user's main
  // hive.
  if (userClasses && starts(classes) && (k.size() == classes.size() || k[classes.size()] == u'\\'))
    k = u"HKU\\U_Classes" + k.substr(classes.size());
  else if (starts(u"HKCU\\"))
    k = u"HKU\\U\\" + k.substr(5);
  const String ccs = u"HKLM\\SYSTEM\\CurrentControlSet";
  if (starts(ccs)) k = u"HKLM\\SYSTEM\\ControlSet001" + k.substr(ccs.size());
  return platform::RegistryStore::SplitPath(k);
}
}  // namespace

ImageFixture& ImageFixture::Text(const String& key, const String& name, const String& value,
                                 bool expand) {
  impl_->store.SetValue(Physical(key, impl_->userClasses), {name, expand ? 2u : 1u, Utf16(value)});
  return *this;
}

ImageFixture& ImageFixture::Dword(const String& key, const String& name, uint32_t value) {
  TBytes b(4);
  PutLE32(b.data(), value);
  impl_->store.SetValue(Physical(key, impl_->userClasses), {name, 4, b});
  return *this;
}

ImageFixture& ImageFixture::Value(const String& key, const String& name, uint32_t type,
                                  const TBytes& data) {
  impl_->store.SetValue(Physical(key, impl_->userClasses), {name, type, data});
  return *this;
}

ImageFixture& ImageFixture::MultiText(const String& key, const String& name,
                                      const std::vector<String>& values) {
  TBytes b;
  for (const String& v : values) {
    const TBytes one = Utf16(v);
    b.insert(b.end(), one.begin(), one.end());
  }
  // The list ends with an empty string after the last terminator: "a" and "b" give 61 00 00 00 62
  // 00 00 00 00 00.
  b.insert(b.end(), {0, 0});
  impl_->store.SetValue(Physical(key, impl_->userClasses), {name, 7, b});
  return *this;
}

ImageFixture& ImageFixture::File(const std::string& rel, const std::string& content) {
  std::filesystem::path p = root_ + "/" + rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return *this;
}

ImageFixture& ImageFixture::RegText(const std::string& text) {
  platform::RegistryStore parsed;
  // The same short name as the mount HKEY_USERS\U, which the walk below turns back into HKCU.
  parsed.SetUserSid(u"U");
  String error;
  if (!platform::LoadRegText(parsed, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                             error))
    throw std::runtime_error(UTF8Encode(error));
  for (const char16_t* root : {u"HKEY_LOCAL_MACHINE", u"HKEY_USERS"})
    parsed.Walk({root}, [&](const platform::RegistryStore::KeyPath& path,
                            platform::RegistryStore::KeyRef ref) {
      if (path.size() < 2) return;
      String key = platform::RegistryStore::JoinPath(path);
      const String user = u"HKEY_USERS\\U";
      if (platform::SameName(StringView(key).substr(0, user.size()), user) &&
          (key.size() == user.size() || key[user.size()] == u'\\'))
        key = u"HKCU" + key.substr(user.size());
      else if (platform::SameName(StringView(key).substr(0, 18), u"HKEY_LOCAL_MACHINE"))
        key = u"HKLM" + key.substr(18);
      // Physical translates only paths below HKCU, and the hive's root is there from the mount.
      if (key == u"HKCU") return;
      const String classes = u"HKCU\\Software\\Classes\\";
      // Must run before the path is translated, because Physical chooses the hive by userClasses.
      // The flag also keeps a second RegText from overwriting the classes hive with an empty one.
      if (!impl_->userClasses &&
          platform::SameName(StringView(key).substr(0, classes.size()), classes)) {
        const std::string dir = impl_->profile + "/AppData/Local/Microsoft/Windows";
        std::filesystem::create_directories(dir);
        WriteEmptyHive(dir + "/UsrClass.dat");
        String msg;
        impl_->store.Mount(u"HKEY_USERS\\U_Classes",
                           platform::OpenHiveFile(dir + "/UsrClass.dat", msg));
        impl_->userClasses = true;
      }
      const platform::RegistryStore::KeyPath target = Physical(key, impl_->userClasses);
      // Makes keys that hold no values, which SetValue would not be called for.
      impl_->store.Make(target);
      for (const platform::RegValue& v : ref.hive->Values(ref.node))
        impl_->store.SetValue(target, v);
    });
  return *this;
}

std::unique_ptr<platform::Machine> ImageFixture::Load() {
  // LoadMachine is given only the folder, so values still held in the store have to reach the hive
  // files first.
  impl_->store.FlushAll();
  return platform::LoadMachine(root_);
}

}  // namespace testsupport
