#pragma once
// An image folder for tests: Windows\System32\config with the machine hives, one user profile
// (Users\<name>\NTUSER.DAT) listed in ProfileList, and values written into the hives before the
// image is loaded as a machine.

#include <memory>
#include <string>
#include <vector>

#include "platform/Machine.h"
#include "rtl/RtlTypes.h"

namespace testsupport {

class ImageFixture {
 public:
  // root: the image folder (created). The user's SID is userSid, the profile Users\<user>.
  explicit ImageFixture(std::string root, const String& user = u"Bob",
                        const String& userSid = u"S-1-5-21-11-22-33-1001");
  ~ImageFixture();
  ImageFixture(const ImageFixture&) = delete;
  ImageFixture& operator=(const ImageFixture&) = delete;

  // Values by registry path as the image will see it: "HKLM\SOFTWARE\...",
  // "HKLM\SYSTEM\CurrentControlSet\..." (ControlSet001) or "HKCU\..." (the user's hive).
  ImageFixture& Text(const String& key, const String& name, const String& value,
                     bool expand = false);
  ImageFixture& Dword(const String& key, const String& name, uint32_t value);
  // Any type and bytes ("HKLM\SAM\..." reaches the SAM hive).
  ImageFixture& Value(const String& key, const String& name, uint32_t type, const TBytes& data);
  ImageFixture& MultiText(const String& key, const String& name, const std::vector<String>& values);
  // A file below the image folder ("Windows/System32/x.dll").
  ImageFixture& File(const std::string& rel, const std::string& content);
  // Every key and value of a registry text (REGEDIT4 or version 5) into the hives: HKCU is the
  // user's NTUSER.DAT and, below Software\Classes, the user's UsrClass.dat (made on first use;
  // Text and the others write there too from then on); CurrentControlSet is ControlSet001.
  // Throws std::runtime_error for a text that does not parse.
  ImageFixture& RegText(const std::string& text);

  const std::string& root() const { return root_; }
  // Writes the hives and loads the folder.
  std::unique_ptr<platform::Machine> Load();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string root_;
};

}  // namespace testsupport
