#pragma once
// Signed update indexes for the updater tests (header only: the tests that include it link
// qvtdb_lib). Two key pairs are made once per test binary; the program under test is pointed at
// the public half of the first through its settings, as a user would point it at a key.

#include <gtest/gtest.h>

#include <string>

#include "tools/qvtdb/UpdateIndex.h"

namespace testsupport {

struct UpdateKeys {
  std::string Private, Public, OtherPrivate, OtherPublic;
};

inline const UpdateKeys& TestUpdateKeys() {
  static const UpdateKeys keys = [] {
    UpdateKeys k;
    std::string error;
    EXPECT_TRUE(qvtdb::GenerateUpdateKeyPair(k.Private, k.Public, error)) << error;
    EXPECT_TRUE(qvtdb::GenerateUpdateKeyPair(k.OtherPrivate, k.OtherPublic, error)) << error;
    return k;
  }();
  return keys;
}

inline std::string SignIndex(const std::string& index,
                             const std::string& key = TestUpdateKeys().Private) {
  std::string sig, error;
  EXPECT_TRUE(qvtdb::SignUpdateIndex(index, key, sig, error)) << error;
  return sig;
}

// "qvtupd.zip" holding the index and, when sig is not empty, its signature "file.sig".
inline std::string UpdateZip(const std::string& index, const std::string& sig) {
  TBytes zip;
  std::string error;
  EXPECT_TRUE(qvtdb::BuildUpdateArchive(index, sig, zip, error)) << error;
  return std::string(zip.begin(), zip.end());
}

inline std::string SignedUpdateZip(const std::string& index,
                                   const std::string& key = TestUpdateKeys().Private) {
  return UpdateZip(index, SignIndex(index, key));
}

}  // namespace testsupport
