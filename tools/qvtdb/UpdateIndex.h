#pragma once
// The update index of the update server: "qvtupd.zip" holding the index "file.dta" (XML: QVT with
// MinVer, CurVer and Date, when the index was made; BASE with one FILE per database file: Name,
// MD5, SHA256, Size, ServerName) and "file.sig", the index's signature made with the project's
// private key. The program checks that signature with the public key it ships
// (engine/zAutoUpdate.h) and installs nothing else. The release key lives outside the repository;
// tests make a key pair of their own.

#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace qvtdb {

// A fresh Ed25519 key pair, both halves as PEM text.
bool GenerateUpdateKeyPair(std::string& APrivatePem, std::string& APublicPem, std::string& AError);
// The public half of a private key, as PEM text.
bool UpdatePublicKeyOf(const std::string& APrivatePem, std::string& APublicPem,
                       std::string& AError);

// The raw signature of AIndex (Ed25519 and Ed448 keys sign the bytes, other keys their SHA-256).
bool SignUpdateIndex(const std::string& AIndex, const std::string& APrivatePem,
                     std::string& ASignature, std::string& AError);

struct UpdateFile {
  std::string Name;        // file name in the database folder
  std::string Data;        // its contents (the digests and the size are taken from them)
  std::string ServerName;  // path on the server, relative to the update folder; empty: Name
};

// The index text for the files. ADate ("YYYY-MM-DD HH:NN:SS", UTC) becomes the root's Date
// when not empty: the program refuses an index older than the one its databases came from.
std::string BuildUpdateIndex(const std::vector<UpdateFile>& AFiles, double AMinVer = 0,
                             double ACurVer = 0, const std::string& ADate = std::string());
// The current time in the form of an index's Date.
std::string UpdateIndexDateNow();
// The archive "qvtupd.zip": the index and, when ASignature is not empty, "file.sig".
bool BuildUpdateArchive(const std::string& AIndex, const std::string& ASignature, TBytes& AOut,
                        std::string& AError);

// qvtdb update: the index of every regular file of AFolder (not "qvtupd.zip" or "qvtupd.cur"),
// dated ADate (empty: now), signed with the private key file, as the archive at AOutput.
bool BuildUpdateFromFolder(const std::string& AFolder, const std::string& AKeyFile,
                           const std::string& AOutput, double AMinVer, double ACurVer,
                           std::string& AError, const std::string& ADate = std::string());
// qvtdb updkey: a new key pair; the private key file is created exclusively, readable by its owner
// only; neither file may exist before.
bool WriteUpdateKeyPair(const std::string& APrivateFile, const std::string& APublicFile,
                        std::string& AError);

}  // namespace qvtdb
