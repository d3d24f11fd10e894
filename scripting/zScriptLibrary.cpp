/*
 * Joins the Pascal declarations that scripts see with the C++ functions that serve them, matching
 * both by upper-case name. A declaration reaches a script in one of two ways: registered in a
 * run's own scope with its host captured, or through one scope shared by the whole process, where
 * a call finds its host by the engine that makes it. The second way needs the engine bound to its
 * host before the first call and unbound before either goes away. The file search entries take a
 * separate path, as methods of a class. A compiled program can also be checked for calls that have
 * no function behind them.
 */
#include "scripting/zScriptLibrary.h"

#include <mutex>

#include "core/zLogSystem.h"
#include "core/zRunShortfalls.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "pascal/PascalEngine.h"
#include "pascal/PascalRuntime.h"
#include "pascal/PascalScope.h"
#include "pascal/PascalStdLib.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"
#include "scripting/zScriptFuncsAccount.h"
#include "scripting/zScriptFuncsBackup.h"
#include "scripting/zScriptFuncsBatch.h"
#include "scripting/zScriptFuncsBootClean.h"
#include "scripting/zScriptFuncsComCleanup.h"
#include "scripting/zScriptFuncsDeletion.h"
#include "scripting/zScriptFuncsDialogs.h"
#include "scripting/zScriptFuncsEnvironment.h"
#include "scripting/zScriptFuncsFileBuffer.h"
#include "scripting/zScriptFuncsFiles.h"
#include "scripting/zScriptFuncsGeneral.h"
#include "scripting/zScriptFuncsKeylogger.h"
#include "scripting/zScriptFuncsNetwork.h"
#include "scripting/zScriptFuncsProcesses.h"
#include "scripting/zScriptFuncsQuarantine.h"
#include "scripting/zScriptFuncsRegBackup.h"
#include "scripting/zScriptFuncsRegistry.h"
#include "scripting/zScriptFuncsReport.h"
#include "scripting/zScriptFuncsSenders.h"
#include "scripting/zScriptFuncsServices.h"
#include "scripting/zScriptFuncsSysCheck.h"
#include "scripting/zScriptFuncsUpdate.h"
#include "scripting/zScriptFuncsWmi.h"

namespace {

using G = TScriptGroup;

// The library, group by group. Misspellings and odd spacing are those that scripts see.
const std::vector<TScriptLibEntry> kLibrary = {
    // General functions (40)
    {G::General, u"function StringReplace(S, OldPattern, NewPattern: string) : string"},
    {G::General, u"function StrToIntDef(S : string; ADefVal : integer) : integer"},
    {G::General, u"function IntToHEX(X, DigCnt : integer) : string"},
    {G::General, u"function GetTickCount:cardinal"},
    {G::General, u"procedure Sleep(AInterval : integer)"},
    {G::General, u"procedure SleepMS(AInterval : integer)"},
    {G::General, u"function  TranslateStr(AMsg : string):string"},
    {G::General, u"function Base64Encode(AStr : string) : string"},
    {G::General, u"function Base64Decode(AStr : string) : string"},
    {G::General, u"function URL64Encode(AStr : string) : string"},
    {G::General, u"function URL64Decode(AStr : string) : string"},
    {G::General, u"function StrToFloat(s: String): Extended"},
    {G::General, u"procedure AddToLog(S : string)"},
    {G::General, u"procedure SaveLog(AFileName : string)"},
    {G::General, u"procedure ClearLog"},
    {G::General, u"procedure SaveCSVLog(AFileName : string)"},
    {G::General, u"function AddLineToTxtFile(AFileName, S : string) : boolean"},
    {G::General, u"procedure SetStatusBarText(AMsg : string)"},
    {G::General, u"procedure SetupQVT(S : string)"},
    {G::General, u"procedure RunScan"},
    {G::General, u"procedure ExitQVT"},
    {G::General, u"procedure ActivateWatchDog(Interval : integer)"},
    {G::General, u"procedure LockInterface"},
    {G::General, u"procedure UnLockInterface"},
    {G::General, u"procedure ExecuteSysCheck(AFileName : string)"},
    {G::General,
     u"procedure ExecuteSysCheckEx(AFileName : string; ACheckMode : dword; AScanAllSvc : boolean; "
     u"ARepParams : dword)"},
    {G::General, u"procedure SearchRootkit(UserModeLock, KernelModeLock : boolean)"},
    {G::General, u"function  GetQVTDirectory : string"},
    {G::General, u"function  GetQVTVersion : double"},
    {G::General, u"function  GetQVTVersionTxt : string"},
    {G::General, u"function  GetQVTSvcName(ID : integer) : string"},
    {G::General, u"function  GetQVTDBDate(AMask : string) : TDateTime"},
    {G::General, u"function  GetComputerHash : string"},
    {G::General, u"function  GetComputerName : string"},
    {G::General, u"function  GetComputerIP : string"},
    {G::General, u"function  GetComputerDomain : string"},
    {G::General, u"function  GetComputerComments : string"},
    {G::General, u"function  IsNT : boolean"},
    {G::General, u"function  ExecuteAVUpdate : boolean"},
    {G::General,
     u"function  ExecuteAVUpdateEx(AServerURL : string; AConnectMode : byte; ProxyServer, "
     u"ProxyUser, ProxyPass : string) : boolean"},
    // Registry functions (18)
    {G::Registry, u"procedure RegKeyDel(ARoot, AName : string; ARedirMode : string = '')"},
    {G::Registry, u"procedure RegKeyCreate(ARoot, AName : string; ARedirMode : string = '')"},
    {G::Registry,
     u"procedure RegKeyParamDel(ARoot, AName, AParam : string; ARedirMode : string = '')"},
    {G::Registry,
     u"procedure RegKeyStrParamWrite(ARoot, AName, AParam, AValue : string; ARedirMode : string = "
     u"'')"},
    {G::Registry,
     u"procedure RegKeyIntParamWrite(ARoot, AName, AParam : string; AValue : dword; ARedirMode : "
     u"string = '')"},
    {G::Registry,
     u"procedure RegKeyBinParamWrite(ARoot, AName, AParam : string; AValue : string; ARedirMode : "
     u"string = '')"},
    {G::Registry,
     u"function RegKeyParamWrite(ARoot, AName, AParam : string; AType, AValue : string; ARedirMode "
     u": string = '') : boolean"},
    {G::Registry,
     u"function RegKeyStrParamRead(ARoot, AName, AParam : string; ARedirMode : string = '') : "
     u"string"},
    {G::Registry,
     u"function RegKeyIntParamRead(ARoot, AName, AParam : string; ARedirMode : string = '') : "
     u"dword"},
    {G::Registry,
     u"function RegKeyExists(ARoot, AName : string; ARedirMode : string = '') : boolean"},
    {G::Registry,
     u"function RegKeyExistsEx(ARoot, AName : string; ARedirMode : string = '') : boolean"},
    {G::Registry,
     u"function RegKeyParamExists(ARoot, AName, AParam : string; ARedirMode : string = '') : "
     u"boolean"},
    {G::Registry, u"function ExpRegKey(ARoot, AName, AFileName : string) : boolean"},
    {G::Registry, u"function ExpRegKeyEx(ARoot, AName : string; Lines : TStrings) : boolean"},
    {G::Registry,
     u"function RegKeyEnumVal(ARoot, AName : string; AList : TStrings; ARedirMode : string = '') : "
     u"boolean"},
    {G::Registry,
     u"function RegKeyEnumKey(ARoot, AName : string; AList : TStrings; ARedirMode : string = '') : "
     u"boolean"},
    {G::Registry, u"function RegKeyResetSecurity(ARoot, AName : string) : boolean"},
    {G::Registry, u"function GetRedirectorsMode : integer"},
    // File buffer and signature search (9)
    {G::FileBuffer, u"function  LoadFileToBuffer(AFile : string) : boolean"},
    {G::FileBuffer,
     u"function  LoadFileToBufferEx(AFile : string; ARel : integer; ALen : integer) : boolean"},
    {G::FileBuffer, u"function  FreeBuffer : boolean"},
    {G::FileBuffer, u"function  GetBufferSize : integer"},
    {G::FileBuffer, u"function  GetBufferByte(ARel : integer) : byte"},
    {G::FileBuffer, u"function  GetBufferWord(ARel : integer) : word"},
    {G::FileBuffer, u"function  GetBufferDWord(ARel : integer) : dword"},
    {G::FileBuffer, u"function  GetBufferStr(ARel : integer; ALen : integer) : string"},
    {G::FileBuffer,
     u"function  SearchSign(ASign : string; ARel : integer; ALen : integer) : integer"},
    // Processes and programs (10)
    {G::Processes, u"function  RefreshProcessList:boolean"},
    {G::Processes, u"function  GetProcessCount:integer"},
    {G::Processes, u"function  GetProcessName(Indx : integer):string"},
    {G::Processes, u"function  GetProcessPID(Indx : integer):dword"},
    {G::Processes, u"function  TerminateProcess(PID : dword):boolean"},
    {G::Processes, u"function  TerminateProcessByName(AName : string):boolean"},
    {G::Processes, u"function  KillProcess(PID : dword):boolean"},
    {G::Processes,
     u"function  ExecuteFile(FileName, Params: string; Mode : integer; WaitTime : integer; "
     u"ATerminate : boolean) : boolean"},
    {G::Processes,
     u"function  ExecuteFileOUT(FileName, Params: string; Mode : integer; WaitTime : integer; "
     u"ATerminate : boolean; AOUT: TStrings; AErrors : TStrings; ACodePage : integer) : boolean"},
    {G::Processes, u"function  GetLastExitCode : dword"},
    // COM and autostart clean-up (13)
    {G::ComCleanup, u"function  CheckSPI : integer"},
    {G::ComCleanup, u"procedure DelSPIByFileName(ALibrary : string; NameCompare : boolean)"},
    {G::ComCleanup, u"procedure AutoFixSPI"},
    {G::ComCleanup, u"procedure DelWinlogonNotifyByFileName(AFileName : string)"},
    {G::ComCleanup, u"procedure DelWinlogonNotifyByKeyName(AKeyName : string)"},
    {G::ComCleanup, u"function  DelAutorunByFileName(AFileName : string) : boolean"},
    {G::ComCleanup, u"function  CLSIDExists(CLSID : string) : boolean"},
    {G::ComCleanup, u"function  CLSIDFileExists(CLSID : string) : boolean"},
    {G::ComCleanup, u"function  CLSIDFileName(CLSID : string) : string"},
    {G::ComCleanup, u"procedure DelCLSID(CLSID : string)"},
    {G::ComCleanup, u"function  BHOExists(BHO : string) : boolean"},
    {G::ComCleanup, u"procedure DelBHO(BHO : string)"},
    {G::ComCleanup,
     u"procedure DeleteSchedulerTask(ATaskName : string; AForceRegMode : integer = 0)"},
    // Services, drivers, shutdown and system clean-up (21)
    {G::Services, u"function  ServiceExists(AName : string) : boolean"},
    {G::Services, u"function  ServiceAndFileExists(AName : string) : boolean"},
    {G::Services, u"function  StartService(AName : string) : boolean"},
    {G::Services, u"function  StopService(AName : string) : boolean"},
    {G::Services, u"function  DeleteService(AName : string; ADelFile : boolean = false) : boolean"},
    {G::Services, u"function  GetServiceFile(AName : string) : string"},
    {G::Services, u"function GetServiceStart(AServiceName: string): integer"},
    {G::Services, u"function GetServiceStatus(AServiceName: string): integer"},
    {G::Services, u"function SetServiceStart(AServiceName: string; AStart: integer): boolean"},
    {G::Services, u"function GetServiceName(AServiceName: string): string"},
    {G::Services, u"function  SetQVTGuardStatus(ANewStatus : boolean) : boolean"},
    {G::Services, u"function  GetQVTGuardStatus : boolean"},
    {G::Services, u"function  SetQVTPMStatus(ANewStatus : boolean) : boolean"},
    {G::Services, u"function  GetQVTPMStatus : boolean"},
    {G::Services, u"procedure ShutdownWindows(AForce : boolean)"},
    {G::Services, u"procedure RebootWindows(AForce : boolean)"},
    {G::Services, u"function  ExecuteSysClean : boolean"},
    {G::Services, u"procedure SysCleanAddFile(AFileName : string)"},
    {G::Services, u"procedure SysCleanGetFilesList(AFileList : TStrings)"},
    {G::Services, u"procedure SysCleanSetFilesList(AFileList : TStrings)"},
    {G::Services, u"procedure SysCleanDelFilesList"},
    // Boot-time clean-up (16)
    {G::BootClean, u"function  BC_Activate : boolean"},
    {G::BootClean, u"function  BC_DeActivate : boolean"},
    {G::BootClean, u"function  BC_Execute : boolean"},
    {G::BootClean, u"function  BC_Clear : boolean"},
    {G::BootClean, u"function  BC_ImportDeletedList : boolean"},
    {G::BootClean, u"function  BC_ImportQuarantineList : boolean"},
    {G::BootClean, u"function  BC_ImportALL : boolean"},
    {G::BootClean, u"function  BC_LogFile(AFileName : string) : boolean"},
    {G::BootClean, u"function  BC_QrFile(AFileName : string) : boolean"},
    {G::BootClean, u"function  BC_DeleteFile(AFileName : string) : boolean"},
    {G::BootClean, u"function  BC_CopyFile(AFromName, AToName : string) : boolean"},
    {G::BootClean, u"function  BC_DeleteReg(AKeyName : string) : boolean"},
    {G::BootClean, u"function  BC_DeleteSvcReg(ASvcName : string) : boolean"},
    {G::BootClean, u"function  BC_QrSvc(ASvcName : string) : boolean"},
    {G::BootClean, u"function  BC_DeleteSvc(ASvcName : string) : boolean"},
    {G::BootClean, u"function  BC_DisableSvc(ASvcName : string) : boolean"},
    // Files and folders (25)
    {G::Files, u"procedure CreateDirectory(ADirName : string)"},
    {G::Files, u"function DirectoryExists(ADirName : string) : boolean"},
    {G::Files, u"function FileExists(AFileName : string) : boolean"},
    {G::Files, u"function FileExistsMask(AFileName : string) : boolean"},
    {G::Files, u"function GetFileSize(AFileName : string) : integer"},
    {G::Files, u"function GetFileVersion(AFileName : string; AInfoType : integer) : string"},
    {G::Files, u"function CalkFileMD5(AFileName : string) : string"},
    {G::Files, u"function CalkFileSHA1(AFileName : string) : string"},
    {G::Files, u"function CopyFile(AFromName, AToName : string) : boolean"},
    {G::Files, u"function RenameFile(AFromName, AToName : string) : boolean"},
    {G::Files, u"function NormalDir(ADirName : string) : string"},
    {G::Files, u"function NormalFileName(AName : string) : string"},
    {G::Files, u"function GetCurrentDirectory : string"},
    {G::Files, u"function GetSystemDisk : string"},
    {G::Files, u"function ExtractFileName(AName : string) : string"},
    {G::Files, u"function ExtractFilePath(AName : string) : string"},
    {G::Files, u"function ExtractFileExt(AName : string) : string"},
    {G::Files, u"function GetDriveType(ADirName : string) : integer"},
    {G::Files,
     u"function SearchFiles(APath, AMask : string; AFileList : TStrings; AFullPath, AAppendFiles : "
     u"boolean) : integer"},
    {G::Files,
     u"function SearchFilesEx(APath, AMasks : string; AFileList : TStrings; ARecurse : boolean) : "
     u"integer"},
    {G::Files,
     u"function SearchFolders(APath, AMask : string; ADirList : TStrings; AFullPath, "
     u"AAppendFolders : boolean) : integer"},
    {G::Files, u"function GetAttr(AName : string) : integer"},
    {G::Files, u"function SetAttr(AName : string; Attr : integer):boolean"},
    {G::Files, u"function FolderIsEmpty(AName : string):boolean"},
    {G::Files, u"function FSResetSecurity(AName : string) : boolean"},
    // File search class (3)
    {G::FileSearch, u"function FindFirst(AFileMask : string) : boolean"},
    {G::FileSearch, u"function FindNext : boolean"},
    {G::FileSearch, u"function FindClose : boolean"},
    // Deletion (4)
    {G::Deletion, u"procedure DeleteDirectory(ADirName : string; ASDFormula : string = '')"},
    {G::Deletion, u"function DeleteFile(AFileName : string; AMode : string = '32') : boolean"},
    {G::Deletion,
     u"function DeleteFileMask(ADir, AMask : string; ARecurse : boolean; ASDFormula : string = '') "
     u": boolean"},
    {G::Deletion, u"function DeleteFileSecure(AFileName, AAlgF : string) : boolean"},
    // Quarantine (9)
    {G::Quarantine, u"function  ClearQuarantine:boolean"},
    {G::Quarantine, u"function  ClearQuarantineEx(AFullClean : boolean):boolean"},
    {G::Quarantine, u"procedure ExecuteAutoQuarantine"},
    {G::Quarantine,
     u"function  CreateQurantineArchive(AFileName : string; AQrInfoFiles : string = ''):boolean"},
    {G::Quarantine,
     u"function  CreateInfectedArchive(AFileName : string; AQrInfoFiles : string = ''):boolean"},
    {G::Quarantine, u"function  QuarantineFile(AFileName, AMsg : string):boolean"},
    {G::Quarantine,
     u"function  QuarantineFileF(ASearchPath:string;AMaskList:string;ARecurse : boolean;AMsg : "
     u"string; ASizeMin, ASizeMax : integer; ADateMin : string = ''; ADateMax : string = ''; "
     u"ACopyRigth : string = ''; AMD5 : string = ''):integer"},
    {G::Quarantine, u"procedure ClearQuarantineFilter"},
    {G::Quarantine, u"procedure AddQuarantineFilter(AMask : string)"},
    // Report, checks and progress (23)
    {G::Report, u"function SC_INIT(AFileName : string = '') : boolean"},
    {G::Report, u"function SC_FREE : boolean"},
    {G::Report, u"function SC_SelectNode(ANode : string) : boolean"},
    {G::Report, u"function SC_GetItemsCount : integer"},
    {G::Report, u"function SC_GetParamVal(AIndx : integer; AName, ADefVal : string) : string"},
    {G::Report, u"function SC_GetTagName(AIndx : integer) : string"},
    {G::Report, u"function SC_SearchItem(AName, AVal : string; AFullComp : boolean) : integer"},
    {G::Report, u"function SC_Ext_ClearByName(AName : string) : boolean"},
    {G::Report, u"function SC_Ext_AddItem(ATagName, AItemData : string) : boolean"},
    {G::Report,
     u"function SC_Ext_AddItemSt(ATagName : string; DataID : integer; X1, X2, X3, X4 : string) : "
     u"boolean"},
    {G::Report, u"procedure AddFileInfoToXML(AFileName : string)"},
    {G::Report, u"procedure ClearXMLFileInfo"},
    {G::Report, u"procedure AddDataToXML(AData : string)"},
    {G::Report, u"procedure ClearXMLData"},
    {G::Report, u"function XMLStr(S : string): string"},
    {G::Report, u"function  CheckFile(AFileName : string) : integer"},
    {G::Report, u"function  GetLastCheckTxt : string"},
    {G::Report, u"function AddEvAlarmByCLSID(AName, AVirus, AFileList : string) : boolean"},
    {G::Report, u"function AddEvAlarmByName(AName, AVirus, AFileList : string) : boolean"},
    {G::Report, u"procedure AddSyscheckMenu(ANaim, ACmd : string; AddMode : integer)"},
    {G::Report, u"procedure ClearSyscheckMenu"},
    {G::Report, u"procedure GlobalProgressAddMax(X : integer)"},
    {G::Report, u"procedure GlobalProgressStep(X : integer = 1) : boolean"},
    // Registry backup and search (4)
    {G::RegBackup, u"function RegSearch(ARoot, AName, AValue : string) : boolean"},
    {G::RegBackup, u"function BackupRegKey(ARoot, AName, ABackupName : string) : boolean"},
    {G::RegBackup, u"function SaveBackupData(AData, ABackupName : string) : boolean"},
    {G::RegBackup, u"function SaveBackupDataSt(AData : TStrings; ABackupName : string) : boolean"},
    // Environment, parameters, INI and system state (28)
    {G::Environment, u"function  GetSystemBootMode:integer"},
    {G::Environment, u"function  GetTempDirectoryPath : String"},
    {G::Environment, u"function  GetScanPath:string"},
    {G::Environment, u"function  GetSuspCount:integer"},
    {G::Environment, u"function  GetDetectedCount:integer"},
    {G::Environment, u"function  GetEnvironmentVariable(AName : string):string"},
    {G::Environment,
     u"function  GetEventLogInfo(AEventLogName : string; var ANumberOfRecords : dword; var "
     u"AFirstRecDate, ALastRecDate : TDateTime):boolean"},
    {G::Environment, u"function  IsWow64:boolean"},
    {G::Environment, u"function  IsAdmin:boolean"},
    {G::Environment, u"function  IsElevated:boolean"},
    {G::Environment, u"function  IsTermSession:boolean"},
    {G::Environment, u"function  GetLastError:dword"},
    {G::Environment, u"function  SysErrorMessage(AErrorCode:DWORD) : string"},
    {G::Environment, u"function  GetParamCount:integer"},
    {G::Environment, u"function  GetParamStr(AParamId:integer) : string"},
    {G::Environment, u"function  GetParamByName(AParamName:string) : string"},
    {G::Environment, u"function GetInternalEnv(AName : string) : string"},
    {G::Environment, u"procedure SetScriptVariable(AName, AType, AVal : string)"},
    {G::Environment,
     u"procedure SetBackupScripts(ACheckScript, AUndoScript : string; AEndUndoScript : string='')"},
    {G::Environment, u"function  GetHostsFileName : String"},
    {G::Environment, u"function  ClearHostsFile : boolean"},
    {G::Environment, u"function GetIECacheItemsCount : integer"},
    {G::Environment, u"function ClearIECache : boolean"},
    {G::Environment,
     u"function  INIStrParamRead(AFileName, ASectionName, AParamName, ADefVal : string) : string"},
    {G::Environment,
     u"function  INIStrParamWrite(AFileName, ASectionName, AParamName, AParamVal : string) : "
     u"boolean"},
    {G::Environment, u"function  INISectionExists(AFileName, ASectionName : string) : boolean"},
    {G::Environment, u"function  INIEraseSection(AFileName, ASectionName : string) : boolean"},
    {G::Environment,
     u"function  INIEraseParam(AFileName, ASectionName, AParamName : string) : boolean"},
    // Network, WMI, ZIP and dialogs (13)
    {G::Network,
     u"function  DownloadFile(AURL, ASaveName : string; ADownloadMode : integer =0;AProxyServer : "
     u"string='';AProxyLogin : string='';AProxyPasswd : string='') : boolean"},
    {G::Network,
     u"function  FTPSendFile(AFileName, AServer, APath, ASaveName : string; APassiveMode : boolean "
     u"= false; ALogin : string='';APasswd : string='') : boolean"},
    {G::Network, u"function  GetHostByName(AName : string) : string"},
    {G::Network,
     u"function  Ping(AHostIP : string; ATimeOut : integer; var AReply : string) : boolean"},
    {G::Network, u"function WMI_Init(AHost, ANameSpace : string) : boolean"},
    {G::Network, u"function WMI_Query(ASQL : string) : boolean"},
    {G::Network, u"function WMI_Fetch : boolean"},
    {G::Network, u"function WMI_GetField(AName : string): string"},
    {G::Network, u"procedure WMI_Free"},
    {G::Network,
     u"function ZIP_ExtractArchive(AArchiveFile, ADestDir, AMask : string; APWD : string='') : "
     u"integer"},
    {G::Network,
     u"function ZIP_CreateArchive(AArchiveFile : string; AFileList, AResCodes : TStrings; APWD : "
     u"string='') : boolean"},
    {G::Network,
     u"function MessageDlg(Msg: string; DlgType: TMsgDlgType; Buttons: TMsgDlgButtons; HelpCtx: "
     u"Longint): Integer"},
    {G::Network, u"procedure ShowMessage(Msg: string)"},
    // Message senders (3)
    {G::Senders, u"function  SendNetMessage(AHost, AFromSt, AToSt, AMessageSt: string) : boolean"},
    {G::Senders, u"function  SendSyslogMessage(AHost, AMessageSt: string) : boolean"},
    {G::Senders,
     u"function  SendEmailMessage(AServer, AFrom, ARecipients, ASubject, AMessageSt: string; "
     u"AIdentification : boolean; ALogin, APasswd : string; AAttachFile1, AAttachFile2, "
     u"AAttachFile3 : string) : boolean"},
    // User account and system version (3)
    {G::Account, u"function  GetUserName : string"},
    {G::Account, u"function  GetUserInfo(AName : string; AInfo : TStrings):boolean"},
    {G::Account,
     u"function  GetOSVersion(var MajorVersion, MinorVersion, BuildNumber, PlatformId : "
     u"dword):boolean"},
    // Batch runners and wizard (4)
    {G::Batch, u"procedure ExecuteSysChkIPU"},
    {G::Batch, u"procedure ExecuteSysChkEV"},
    {G::Batch, u"procedure SearchKeylogger"},
    {G::Batch,
     u"function  ExecuteWizard(ADBName : string; ACheckLevel, AFixLevel : integer; AUseBackup : "
     u"boolean; ACheckID : integer = -1) : integer"},
    // Nested runs (3)
    {G::NestedRuns, u"function  ExecuteRepair(ID : integer) : boolean"},
    {G::NestedRuns, u"function  ExecuteStdScr(ID : integer) : boolean"},
    {G::NestedRuns, u"function  ExecuteScript(AScriptFile : string) : boolean"},
};

// Holds the function that registers the real file search class, empty until SetFileSearchRegistrar
// is called. As a local static it is made at first use, so it can be set even while other files'
// globals are still being initialised.
TFileSearchRegistrar& FileSearchRegistrar() {
  static TFileSearchRegistrar registrar;
  return registrar;
}

// Index from upper-case name to entry, built once at the first lookup. Its pointers go into
// kLibrary, which is const and never grows, so they stay valid. Don't ask for it from another
// file's static initialisation, when kLibrary may still be unfilled and the index would stay empty
// for good.
const std::unordered_map<String, const TScriptLibEntry*>& EntryIndex() {
  static const auto index = [] {
    std::unordered_map<String, const TScriptLibEntry*> m;
    // The name is cut out of the declaration, so there is no second list of names to keep in step.
    // With two entries of one name, emplace keeps the first and ignores the later one.
    for (const auto& e : kLibrary) m.emplace(pascal::UpperName(ScriptEntryName(e)), &e);
    return m;
  }();
  return index;
}

// The placeholder of TFileSearch: the class with its three methods, served by the dispatch.
void RegisterFileSearchPlaceholder(TQvtUserScript& AHost, pascal::Scope& AScope) {
  // The methods added below capture the host by reference, so the host has to outlive the scope
  // that receives this class.
  auto cls = AScope.AddClass(u"TFileSearch", u"TComponent");
  // The methods are picked by group from kLibrary, so a new entry in the FileSearch group becomes
  // a method here without further changes.
  for (const auto& e : kLibrary)
    if (e.Group == G::FileSearch)
      cls->AddMethod(e.Declaration, [&AHost](pascal::Call& c) { return AHost.Dispatch(c); });
}

}  // namespace

// The reference stays valid to the end of the program, and the entries come in the order of the
// table, file search methods included.
const std::vector<TScriptLibEntry>& ScriptLibrary() { return kLibrary; }

// Cuts the bare name out of a Pascal declaration. It steps over the first word and the spaces
// after it, then takes letters, digits and underscores up to the first other character. For
// "function  IsNT : boolean" the space is at 8, the name starts at 10 and ends before 14, which
// gives "IsNT".
String ScriptEntryName(const TScriptLibEntry& AEntry) {
  StringView d(AEntry.Declaration);
  // The declaration must have a space after its first word. Without one, find answers npos and the
  // start of the name would lie far past the end of the text.
  size_t i = d.find(u' ');  // after "function" or "procedure"
  while (i < d.size() && d[i] == u' ') ++i;
  // Several declarations have two spaces after "function", so the start is fixed only after the
  // loop above has passed them all.
  size_t j = i;
  // Setting bit 0x20 folds a capital ASCII letter to its small one, as 0x41 becomes 0x61, so one
  // range test serves both cases. The underscore needs its own test, because 0x5F becomes 0x7F,
  // which is above "z". In "function GetTickCount:cardinal" the scan runs from 9 and stops at the
  // colon at 21.
  while (j < d.size() && (d[j] == u'_' || (d[j] >= u'0' && d[j] <= u'9') ||
                          ((d[j] | 0x20) >= u'a' && (d[j] | 0x20) <= u'z')))
    ++j;
  // The case is kept as declared, which suits messages; code that looks a name up passes it
  // through UpperName first.
  return String(d.substr(i, j - i));
}

// Finds an entry whatever the case of the name: "wmi_init" leads to the declaration of WMI_Init.
// An unknown name gives null. File search methods are found too, so a caller that means plain
// functions has to look at the group. The entry belongs to the table and must not be freed.
const TScriptLibEntry* FindScriptLibEntry(const String& AName) {
  auto it = EntryIndex().find(pascal::UpperName(AName));
  return it == EntryIndex().end() ? nullptr : it->second;
}

// ---- the branch table ----------------------------------------------------------------------
// Each group adds its branches here. An entry that no group serves would be registered with its
// declaration only, and calling it would end the run as not available; every entry has its branch
// (the library's tests hold that).
const TScriptBranchTable& ScriptBranches() {
  // Built once at the first call and constant afterwards, so later readers need no lock. The keys
  // have to be in upper case, because ScriptEntryBuilt looks them up through UpperName; a key such
  // as "WMI_Init" would not be found.
  static const TScriptBranchTable table = [] {
    TScriptBranchTable t;
    // Groups assign with t[key], as the service and WMI groups do, so a name used by two groups
    // ends up with the function of the one added later. While names are unique, the order of these
    // calls makes no difference.
    AddGeneralScriptFunctions(t);      // general functions
    AddRegistryScriptFunctions(t);     // registry functions
    AddFileBufferScriptFunctions(t);   // file buffer and SearchSign
    AddFilesScriptFunctions(t);        // files and folders
    AddDeletionScriptFunctions(t);     // deletion, the secure erase included
    AddQuarantineScriptFunctions(t);   // quarantine, its stores and its filter list
    AddReportScriptFunctions(t);       // report data, menu, progress, SC_ cursor
    AddEnvironmentScriptFunctions(t);  // environment, INI, HOSTS, event log
    AddAccountScriptFunctions(t);      // user account and system version
    AddDialogScriptFunctions(t);       // the two dialogs
    AddNestedRunScriptFunctions(t);    // nested runs
    AddServiceScriptFunctions(t);      // services, drivers, shutdown, clean-up
    AddComCleanupScriptFunctions(t);   // COM, Winlogon, autostart, Winsock, task clean-up
    AddBootCleanScriptFunctions(t);    // the boot-time cleaner
    AddSenderScriptFunctions(t);       // message senders (mailslot, syslog, e-mail)
    AddNetworkScriptFunctions(t);      // download, upload, host names, ping, ZIP
    // The calls here need not match TScriptGroup. The WMI functions are declared under G::Network
    // and the two update functions under G::General, yet each has an Add function of its own; only
    // the name joins a declaration to its branch.
    AddWmiScriptFunctions(t);          // the WMI queries
    AddBackupScriptFunctions(t);       // SetBackupScripts
    AddProcessScriptFunctions(t);      // processes and program start
    AddRegBackupScriptFunctions(t);    // registry backup, backup files, registry search
    AddUpdateScriptFunctions(t);       // ExecuteAVUpdate, ExecuteAVUpdateEx
    AddSysCheckScriptFunctions(t);     // ExecuteSysCheck, ExecuteSysCheckEx
    AddBatchScriptFunctions(t);        // batch runners and the wizard (not SearchKeylogger)
    AddKeyloggerScriptFunctions(t);    // SearchKeylogger
    return t;
  }();
  return table;
}

// Gives one run its TFileSearch class, from the registrar when there is one and otherwise as the
// placeholder. It is a separate step because the class needs a host, which the shared scope of
// ScriptLibraryScope doesn't have.
void RegisterFileSearchForRun(TQvtUserScript& AHost, pascal::Scope& AScope) {
  // The registrar is looked at on each call, so one that is set later serves the runs registered
  // after it, while scopes already filled keep what they have.
  if (FileSearchRegistrar())
    FileSearchRegistrar()(AHost, AScope);
  else
    RegisterFileSearchPlaceholder(AHost, AScope);
}

// Fills a scope that belongs to one run, with the host captured in each function. The host is held
// by reference and has to outlive the scope. Calls made this way don't use the engine table below,
// so they need no BindScriptEngine.
void RegisterScriptLibrary(TQvtUserScript& AHost, pascal::Scope& AScope) {
  // Registers the file search class through its own path, which is why the loop below has to leave
  // that group out.
  RegisterFileSearchForRun(AHost, AScope);
  for (const auto& e : kLibrary) {
    // These three are methods of an object. Added here as well, FindFirst, FindNext and FindClose
    // could be called as plain functions, without a TFileSearch to work on.
    if (e.Group == G::FileSearch) continue;
    // An item of the run's scope shadows the standard library's item of the same name
    // (ShowMessage, StrToFloat, FileExists, DeleteFile...), so the library's function is reached.
    AScope.AddFunction(e.Declaration, [&AHost](pascal::Call& c) { return AHost.Dispatch(c); });
  }
}

namespace {

// Guards the map returned by Hosts(), and has to be held for each access to it, since engines on
// several threads may bind, unbind and look up at the same time. The language makes sure that the
// local static is created once, even when two threads come first together.
std::mutex& HostsLock() {
  static std::mutex lock;
  return lock;
}

// Tells which host serves which engine. Neither pointer is owned. The key is just an address, so
// an engine destroyed while still bound would leave an entry that a later engine at the same
// address could pick up, together with the old host.
std::unordered_map<const pascal::Engine*, TQvtUserScript*>& Hosts() {
  static std::unordered_map<const pascal::Engine*, TQvtUserScript*> hosts;
  return hosts;
}

// Serves every library function of the shared scope. That scope is common to all runs, so no host
// can be captured in it; the engine carried by the call tells whose script is running, and the
// call goes on to that host, which sees the name and arguments unchanged.
pascal::Value DispatchToEngineHost(pascal::Call& c) {
  TQvtUserScript* host = nullptr;
  {
    // The lock covers the lookup alone and is released before Dispatch. A script function may take
    // long, and a nested run started from it may bind an engine of its own; this mutex is not
    // recursive, so holding it there would block that thread forever.
    std::lock_guard<std::mutex> g(HostsLock());
    auto it = Hosts().find(c.engine);
    if (it != Hosts().end()) host = it->second;
  }
  // An engine that was never bound, was unbound already or was bound to null ends here as a script
  // runtime error naming the function, instead of a call through a null pointer.
  if (!host) throw pascal::ERuntimeError(u"No script host for " + String(c.Name));
  // The host is used here without the lock, so it must not be destroyed while one of its calls is
  // still running. Unbinding from another thread does not stop a call that has got this far.
  return host->Dispatch(c);
}

}  // namespace

// Makes AHost the target of the shared scope's functions for this engine. Call it before the
// engine runs a script that uses them. The host is not owned and has to live until the engine is
// unbound.
void BindScriptEngine(const pascal::Engine* AEngine, TQvtUserScript* AHost) {
  std::lock_guard<std::mutex> g(HostsLock());
  // Binding an engine again replaces its host without an error. A null host is stored too, but
  // calls then fail as if the engine were not bound.
  Hosts()[AEngine] = AHost;
}

// Ends the link made by BindScriptEngine, and belongs before the destruction of the engine or the
// host, whichever goes first.
void UnbindScriptEngine(const pascal::Engine* AEngine) {
  std::lock_guard<std::mutex> g(HostsLock());
  // Erasing an engine that isn't in the map does nothing, so a second unbind, or one after a start
  // that failed before binding, does no harm.
  Hosts().erase(AEngine);
}

// Gives the scope shared by all runs: the standard library with the script library put over it.
// Nothing in it refers to a particular host, because its functions go through
// DispatchToEngineHost; an engine that uses it therefore has to be bound. TFileSearch is left out,
// and a run gets it from RegisterFileSearchForRun.
const std::shared_ptr<const pascal::Scope>& ScriptLibraryScope() {
  // Made once and kept to the end: taking its thousands of items apart at exit would cost an
  // empty run a tenth of its time, for memory the system takes back at once.
  static const auto* const scope = new std::shared_ptr<const pascal::Scope>([] {
    // A list a script saves is its own output: a path of this computer ("/tmp/out.txt") is that
    // file on every machine; one that is not written is said and counted in the exit code.
    pascal::StdLibFiles files;
    files.OutputName = [](const String& AName) { return UserFileName(AName); };
    files.OutputNotWritten = [](const String& AName) {
      ScriptOutputNotWritten(u"$QVT2102", AName);
    };
    // The library's items are added to this same scope object, not to a child of it.
    // UnbuiltScriptCalls depends on that, since it looks for them with FindLocal.
    auto s = std::make_shared<pascal::Scope>(pascal::NewStdLibScope(files));
    // Many declarations use this type, for example TerminateProcess(PID : dword), so its name has
    // to be known before such a declaration is parsed.
    s->AddType(u"DWord", u"Variant");
    // Library functions shadow the standard library's items of the same name (ShowMessage,
    // StrToFloat, StrToIntDef, IntToHex...), so the library's function is reached.
    for (const auto& e : kLibrary)
      if (e.Group != G::FileSearch)
        s->AddFunctionParsedAtFirstUse(e.Declaration, DispatchToEngineHost);
    // From here on the scope is handed out as const, so code that receives it can't add items that
    // would show up in the scripts of other runs.
    return std::shared_ptr<const pascal::Scope>(std::move(s));
  }());
  // The pointer object itself is never freed, so the returned reference stays valid to the end of
  // the program and may also be copied.
  return *scope;
}

// Sets what serves TFileSearch in the runs registered from now on. An empty registrar brings the
// placeholder back. No lock guards the value, so set it before scripts start on other threads.
void SetFileSearchRegistrar(TFileSearchRegistrar ARegistrar) {
  FileSearchRegistrar() = std::move(ARegistrar);
}

// True while a registrar is set. ScriptEntryBuilt takes this as the sign that the file search
// methods have real code behind them.
bool HasFileSearchRegistrar() { return bool(FileSearchRegistrar()); }

// The name goes in as given, so the caller decides on the spelling: "RegSearch" gives "Function
// RegSearch is not available".
String NotAvailableMessage(const String& AName) {
  return u"Function " + AName + u" is not available";
}

// Reads a TStrings argument of a script call, with null for an argument that is left out, nil or
// empty. Callers have to test the pointer: SysCleanGetFilesListFn, for one, does nothing when it
// is null.
TStrings* ScriptListArg(pascal::Call& ACall, size_t AIndex) {
  // The count is tested before the argument is touched. In a call with one argument, index 1
  // answers null here and is never read.
  if (AIndex >= ACall.Count()) return nullptr;
  const pascal::Value& v = ACall[AIndex];
  // The two tests are joined before the choice is made, so StringListOf is reached only with a
  // value that is neither nil nor empty.
  return v.IsNil() || v.IsEmpty() ? nullptr : pascal::StringListOf(v);
}

// Makes the folder that a file is going to be written to, and has to be called before the write,
// as the system-check functions do ahead of their report.
void ForceFileFolder(const String& AFileName) {
  const String dir = ExtractFilePath(AFileName);
  // A bare name such as "report.htm" has no folder part, so there is nothing to make and the call
  // is skipped.
  if (!dir.empty()) SafeForceDirectories(dir);
}

// The common way to report a script's output file that could not be written: one count for the run
// and one error line made of the message, a space and the name as LogFileName shows it. The shared
// scope uses it for lists that a script saves.
void ScriptOutputNotWritten(const String& AMessage, const String& AName) {
  // The count comes first, so it stands even if writing the log line fails.
  NoteNotWritten();
  ::AddToLog(AMessage + u" " + LogFileName(AName), ltError);
}

// Tells whether a declared function has code behind it, which its presence in kLibrary alone does
// not show.
bool ScriptEntryBuilt(const TScriptLibEntry& AEntry) {
  // File search methods are judged by the registrar and not by the branch table. The placeholder
  // class does not count as built, although a script can name its methods.
  if (AEntry.Group == G::FileSearch) return HasFileSearchRegistrar();
  // Both sides meet in upper case: the declaration of WMI_Init yields "WMI_Init", which becomes
  // the key "WMI_INIT" that the WMI group uses.
  auto it = ScriptBranches().find(pascal::UpperName(ScriptEntryName(AEntry)));
  // A key alone is not enough. A branch whose Fn is empty counts as not built, just like a missing
  // one.
  return it != ScriptBranches().end() && it->second.Fn;
}

// Lists the calls in a compiled program that name a library function with no code behind it, with
// their line and column, so that they can be known without running the script. The program has to
// be compiled against ScriptLibraryScope, because items are compared by identity; calls bound to
// items of another scope are passed over.
std::vector<TUnbuiltScriptCall> UnbuiltScriptCalls(const pascal::CompiledProgram& AProgram) {
  std::vector<TUnbuiltScriptCall> calls;
  // This builds the shared scope if nothing has asked for it yet, so the first check in a process
  // takes longer than later ones.
  const pascal::Scope& library = *ScriptLibraryScope();
  for (const auto& [item, pos] : AProgram.HostCalls) {
    // only the library's own functions (a name the run registers itself is not one)
    if (library.FindLocal(item->Name) != item) continue;
    // The same scope also holds the standard library, whose items have no entry in kLibrary. For
    // those the lookup gives null, and the test below passes them over.
    const TScriptLibEntry* entry = FindScriptLibEntry(item->Name);
    // The name reported is the library's own spelling, and the position is that of the call.
    // Results keep the order of HostCalls and are not merged, so a function recorded at two places
    // is listed twice.
    if (entry && !ScriptEntryBuilt(*entry))
      calls.push_back({ScriptEntryName(*entry), pos.Line, pos.Col});
  }
  // An empty list means that none of the library calls recorded in the program lacks its function.
  return calls;
}
