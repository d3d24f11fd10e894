#include "support/ImageFixture.h"

#include <filesystem>
#include <fstream>

#include "platform/PathMap.h"
#include "platform/RegHive.h"
#include "platform/RegistryStore.h"
#include "support/HiveWriter.h"

namespace testsupport {

namespace {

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
};

ImageFixture::ImageFixture(std::string root, const String& user, const String& userSid)
    : impl_(std::make_unique<Impl>()), root_(std::move(root)) {
  namespace fs = std::filesystem;
  std::string config = root_ + "/Windows/System32/config";
  std::string profile = root_ + "/Users/" + UTF8Encode(user);
  fs::create_directories(config);
  fs::create_directories(profile);
  for (auto* h : {"SOFTWARE", "SYSTEM", "SAM", "SECURITY", "DEFAULT"})
    WriteEmptyHive(config + "/" + h);
  WriteEmptyHive(profile + "/NTUSER.DAT");
  String msg;
  impl_->sid = userSid;
  impl_->store.Mount(u"HKEY_LOCAL_MACHINE\\SOFTWARE",
                     platform::OpenHiveFile(config + "/SOFTWARE", msg));
  impl_->store.Mount(u"HKEY_LOCAL_MACHINE\\SYSTEM",
                     platform::OpenHiveFile(config + "/SYSTEM", msg));
  impl_->store.Mount(u"HKEY_LOCAL_MACHINE\\SAM", platform::OpenHiveFile(config + "/SAM", msg));
  impl_->store.Mount(u"HKEY_USERS\\U", platform::OpenHiveFile(profile + "/NTUSER.DAT", msg));
  Text(u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + userSid,
       u"ProfileImagePath", u"%SystemDrive%\\Users\\" + user, true);
  Dword(u"HKLM\\SYSTEM\\Select", u"Current", 1);
}

ImageFixture::~ImageFixture() = default;

namespace {
platform::RegistryStore::KeyPath Physical(const String& key) {
  String k = key;
  auto starts = [&](const String& p) {
    return k.size() >= p.size() && platform::SameName(StringView(k).substr(0, p.size()), p);
  };
  if (starts(u"HKCU\\")) k = u"HKU\\U\\" + k.substr(5);
  const String ccs = u"HKLM\\SYSTEM\\CurrentControlSet";
  if (starts(ccs)) k = u"HKLM\\SYSTEM\\ControlSet001" + k.substr(ccs.size());
  return platform::RegistryStore::SplitPath(k);
}
}  // namespace

ImageFixture& ImageFixture::Text(const String& key, const String& name, const String& value,
                                 bool expand) {
  impl_->store.SetValue(Physical(key), {name, expand ? 2u : 1u, Utf16(value)});
  return *this;
}

ImageFixture& ImageFixture::Dword(const String& key, const String& name, uint32_t value) {
  TBytes b(4);
  PutLE32(b.data(), value);
  impl_->store.SetValue(Physical(key), {name, 4, b});
  return *this;
}

ImageFixture& ImageFixture::Value(const String& key, const String& name, uint32_t type,
                                  const TBytes& data) {
  impl_->store.SetValue(Physical(key), {name, type, data});
  return *this;
}

ImageFixture& ImageFixture::MultiText(const String& key, const String& name,
                                      const std::vector<String>& values) {
  TBytes b;
  for (const String& v : values) {
    const TBytes one = Utf16(v);
    b.insert(b.end(), one.begin(), one.end());
  }
  b.insert(b.end(), {0, 0});
  impl_->store.SetValue(Physical(key), {name, 7, b});
  return *this;
}

ImageFixture& ImageFixture::File(const std::string& rel, const std::string& content) {
  std::filesystem::path p = root_ + "/" + rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return *this;
}

std::unique_ptr<platform::Machine> ImageFixture::Load() {
  impl_->store.FlushAll();
  return platform::LoadMachine(root_);
}

}  // namespace testsupport
