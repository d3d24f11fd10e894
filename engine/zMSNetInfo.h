#pragma once
// Network shares, sessions and files opened over the network of the local computer: through the
// NT network management functions of NETAPI32.DLL (TNTMSNetInfo) or the Windows 9x server
// interface of SVRAPI.DLL (T9xMSNetInfo), both through core's run-time bound wrappers
// (core/zNetAPI; UnloadNetAPI forgets the bound libraries). A library or entry point that is
// missing gives empty lists and false (no machine of this build offers SVRAPI.DLL; the server
// functions of NETAPI32.DLL only simulated machines).

#include <cstdint>
#include <memory>
#include <vector>

#include "core/zNetAPI.h"
#include "platform/WinNetApi.h"
#include "rtl/RtlTypes.h"

struct TNetShareInfo {
  String NetName;
  String Remark;
  String Path;
  Integer CurUsers = 0;
};
struct TNetSessionInfo {
  String SessionName;
  String UserName;
  Integer NumOpens = 0;
  uint32_t Time = 0;      // seconds
  uint32_t IdleTime = 0;  // seconds
};
struct TNetFileInfo {
  uint32_t ID = 0;
  uint32_t Permissions = 0;
  uint32_t Num_locks = 0;
  String PathName;
  String UserName;
  String ShareName;
};
using TNetShareInfoArray = std::vector<TNetShareInfo>;
using TNetSessionInfoArray = std::vector<TNetSessionInfo>;
using TNetFileInfoArray = std::vector<TNetFileInfo>;

class TCustomMSNetInfo {
 public:
  virtual ~TCustomMSNetInfo() = default;
  virtual bool CreateShareList(TNetShareInfoArray& AList) = 0;
  virtual bool CreateSessionsList(TNetSessionInfoArray& AList) = 0;
  virtual bool DelSession(const TNetSessionInfo& NetSessionInfo) = 0;
  virtual bool CreateOpenResList(TNetFileInfoArray& AList) = 0;
  virtual bool CloseRes(const TNetFileInfo& NetFileInfo) = 0;
  // Sorts the shares in place by key: 0 NetName, 1 Remark, 2 Path (lower-cased, by code units),
  // 3 CurUsers; any other key leaves the order. True.
  static bool OrderList(TNetShareInfoArray& AList, Integer AKey);
};

class TNTMSNetInfo : public TCustomMSNetInfo {
 public:
  bool CreateShareList(TNetShareInfoArray& AList) override;
  bool CreateSessionsList(TNetSessionInfoArray& AList) override;
  bool DelSession(const TNetSessionInfo& NetSessionInfo) override;
  bool CreateOpenResList(TNetFileInfoArray& AList) override;
  bool CloseRes(const TNetFileInfo& NetFileInfo) override;
};

class T9xMSNetInfo : public TCustomMSNetInfo {
 public:
  bool CreateShareList(TNetShareInfoArray& AList) override;
  bool CreateSessionsList(TNetSessionInfoArray& AList) override;
  bool DelSession(const TNetSessionInfo& NetSessionInfo) override;
  bool CreateOpenResList(TNetFileInfoArray& AList) override;
  bool CloseRes(const TNetFileInfo& NetFileInfo) override;
};

// TNTMSNetInfo on the NT platform, else T9xMSNetInfo.
std::unique_ptr<TCustomMSNetInfo> CreateMSNetInfo();
