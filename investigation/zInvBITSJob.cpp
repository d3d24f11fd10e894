/*
 * Lists the transfer jobs of the Background Intelligent Transfer Service as items that are only
 * reported. A refresh clears the list, connects to the service through COM and walks its jobs,
 * asking for those of all users first and for the current user's when that fails. A job's facts
 * are gathered once and then copied into one item per file; a job that yields no file still gets a
 * single item. Each item passes through AddBitsItem, which makes the job's notification program
 * the item's file. The two report methods work from the stored attributes and do not contact the
 * service again.
 */
#include "investigation/zInvBITSJob.h"

#include <memory>
#include <utility>

#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zRedirectors.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "platform/Machine.h"
#include "platform/WinBits.h"
#include "rtl/Guid.h"
#include "rtl/SysUtils.h"

namespace {

String JobStateText(win::BG_JOB_STATE AState) {
  // Indexed by the numeric state, so the order has to follow the enumeration: 0 is QUEUED and 6 is
  // TRANSFERRED.
  static const char16_t* const kStates[] = {u"QUEUED",      u"CONNECTING",   u"TRANSFERRING",
                                            u"SUSPENDED",   u"ERROR",        u"TRANSIENT_ERROR",
                                            u"TRANSFERRED", u"ACKNOWLEDGED", u"CANCELLED"};
  // The unsigned cast turns a negative value into a very large one, so this single comparison
  // rejects values on both sides of 0 to 8. Such a state becomes an empty text.
  return uint32_t(AState) < 9 ? String(kStates[AState]) : String();
}

// The state as the list window shows it: the message key of its words ($QVT7622..$QVT7630).
String JobStateShown(win::BG_JOB_STATE AState) {
  // Has to keep the same order and range as JobStateText. State 4 (ERROR), for example, gives 7622
  // + 4, the key $QVT7626.
  return uint32_t(AState) < 9 ? u"$QVT" + IntToStr(Int64(7622 + uint32_t(AState))) : String();
}

TDateTime LocalTime(const win::FILETIME& AUtc) { return FileTimeToLocalDateTime(AUtc); }

// COM of the calling thread for the length of one scan.
class TComScope {
 public:
  TComScope() { win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED); }
  ~TComScope() { win::CoUninitialize(); }
  // A copy would run the destructor a second time and uninitialize COM once more than it was
  // initialized.
  TComScope(const TComScope&) = delete;
  TComScope& operator=(const TComScope&) = delete;
};

}  // namespace

bool TBitsJobInvestigate::Refresh() {
  DefQRComment = u"$QVT1909";
  // Cleared on each run so that a reason left by an earlier scan does not outlive it. The result
  // is true even when the service could not be used; that shows only in NotAvailable and the log.
  NotAvailable.clear();
  Items->Clear();
  TNativeRedirectorsAtEnd native;
  ScanBitsJobs();
  return true;
}

void TBitsJobInvestigate::ScanBitsJobs() {
  // Declared ahead of the interface pointers because locals are destroyed in reverse order: the
  // pointers have to be gone before COM is uninitialized.
  TComScope com;
  std::unique_ptr<win::IBackgroundCopyManager> manager;
  const win::HRESULT hr =
      win::CoCreateInstance(win::CLSID_BackgroundCopyManager, nullptr, win::CLSCTX_LOCAL_SERVER,
                            win::IID_IBackgroundCopyManager, manager);
  if (win::FAILED(hr) || !manager) {
    // The transfer service is a Windows one: only where the program runs inside Windows (a
    // simulated machine) is its absence an error.
    if (platform::Current().kind != platform::MachineKind::Simulated) {
      NotAvailable = u"$QVT2015";
      AddToLog(u"$QVT1917 ($QVT2015)", 1);
      return;
    }
    // A Windows without the transfer service (its class is not registered) has no jobs to list:
    // not available there, no error.
    if (hr == win::REGDB_E_CLASSNOTREG) {
      NotAvailable = u"$QVT7033";
      AddToLog(u"$QVT7033", 1);
      return;
    }
    // Any other failure is an error of the service itself. It is logged with the COM message, and
    // NotAvailable stays empty, unlike in the two cases above.
    const String msg = u"$QVT1917 " + win::ComErrorMessage(hr);
    AddToDebugLog(msg);
    AddToLog(msg, 10);
    return;
  }
  std::unique_ptr<win::IEnumBackgroundCopyJobs> jobs;
  // Set before the attempt and taken back on failure. Listing the jobs of all users needs
  // administrator rights, so an ordinary account usually ends up in the second call, where 0 asks
  // for its own jobs only. If that fails too, the list stays empty.
  LastScanAllUsers = true;
  if (win::FAILED(manager->EnumJobs(win::BG_JOB_ENUM_ALL_USERS, jobs)) || !jobs) {
    LastScanAllUsers = false;
    jobs.reset();
    if (win::FAILED(manager->EnumJobs(0, jobs)) || !jobs) return;
  }
  for (;;) {
    std::unique_ptr<win::IBackgroundCopyJob> job;
    win::ULONG fetched = 0;
    // Compared with S_OK and not tested with SUCCEEDED, because the end of the enumeration is
    // reported as S_FALSE, which counts as a success code.
    if (jobs->Next(1, job, &fetched) != win::S_OK || fetched != 1 || !job) break;

    auto item = std::make_unique<TInvestigateItem>();
    TGUID id = GUID_NULL;
    String text;
    item->SetAttrAsString(u"Bits_JobID",
                          win::SUCCEEDED(job->GetId(&id)) ? GUIDToString(id) : String());
    // The same string serves several getters whose results are not checked. Emptying it before
    // each call keeps a failed getter from storing the previous attribute's text under the next
    // name.
    text.clear();
    job->GetDisplayName(text);
    item->SetAttrAsString(u"Bits_JobDisplayName", text);
    text.clear();
    job->GetDescription(text);
    item->SetAttrAsString(u"Bits_JobDescription", text);
    text.clear();
    job->GetOwner(text);
    item->SetAttrAsString(u"Bits_JobOwner", text);
    win::BG_JOB_STATE state{};
    // The success of the call is kept apart from the value, since the zero that state starts with
    // is itself a valid state, QUEUED. Without this flag an unreadable state would be shown as a
    // queued job.
    const bool stateRead = win::SUCCEEDED(job->GetState(&state));
    item->SetAttrAsString(u"Bits_JobState", stateRead ? JobStateText(state) : String());
    item->SetAttrAsString(u"Bits_JobStateShown", stateRead ? JobStateShown(state) : String());
    win::BG_JOB_TIMES times{};
    // A failed call may have filled part of the structure, so it is zeroed again as a whole.
    if (win::FAILED(job->GetTimes(&times))) times = win::BG_JOB_TIMES{};
    item->SetAttrAsDateTime(u"Bits_CreationTime", LocalTime(times.CreationTime));
    item->SetAttrAsDateTime(u"Bits_TransferCompletionTime",
                            LocalTime(times.TransferCompletionTime));
    String program, params;
    win::IBackgroundCopyJob2* job2 = nullptr;
    // The notification command line belongs to the second version of the job interface. A job
    // without that interface keeps both strings empty, and a failed read empties both, so a
    // program never appears with the parameters missing because of an error.
    if (win::SUCCEEDED(job->QueryInterface(win::IID_IBackgroundCopyJob2, &job2)) && job2 &&
        win::FAILED(job2->GetNotifyCmdLine(program, params))) {
      program.clear();
      params.clear();
    }
    item->SetAttrAsString(u"Bits_JobNotifyCmdLinePrg", program);
    item->SetAttrAsString(u"Bits_JobNotifyCmdLineParam", params);

    bool anyFile = false;
    std::unique_ptr<win::IEnumBackgroundCopyFiles> files;
    win::ULONG count = 0;
    // If the files cannot be enumerated or counted, the loop is skipped and the job is still
    // listed through the fallback after it.
    if (win::SUCCEEDED(job->EnumFiles(files)) && files && win::SUCCEEDED(files->GetCount(&count))) {
      for (win::ULONG i = 0; i < count; ++i) {
        std::unique_ptr<win::IBackgroundCopyFile> file;
        win::ULONG got = 0;
        if (files->Next(1, file, &got) != win::S_OK || got != 1 || !file) break;
        String local, remote;
        file->GetLocalName(local);
        file->GetRemoteName(remote);
        auto fileItem = std::make_unique<TInvestigateItem>();
        // The job's attributes are copied before the two file names are added, so each file item
        // is complete by itself. The job item is left intact for the fallback below.
        fileItem->Assign(*item);
        fileItem->SetAttrAsString(u"Bits_LocalFile", local);
        fileItem->SetAttrAsString(u"Bits_RemoteFile", remote);
        AddBitsItem(std::move(fileItem));
        anyFile = true;
      }
    }
    // A job with three readable files gives three items, and one with none gives one item without
    // file names. If reading stops after two of five files, those two stand for the job and no
    // extra item is added.
    if (!anyFile) AddBitsItem(std::move(item));
  }
}

// The program that the service starts on notification becomes BinFile, the attribute from which
// the HTML report takes its file column and script links. With no program set, BinFile is not
// written here.
void TBitsJobInvestigate::AddBitsItem(std::unique_ptr<TInvestigateItem> AItem) {
  const String program = AItem->GetAttrAsString(u"Bits_JobNotifyCmdLinePrg");
  if (!program.empty()) AItem->SetAttrAsString(u"BinFile", program);
  AddItem(std::move(AItem));
}

Integer TBitsJobInvestigate::DeleteItem(const String&) { return INV_OP_NOT_OFFERED; }
Integer TBitsJobInvestigate::EnableItem(const String&) { return INV_OP_NOT_OFFERED; }
Integer TBitsJobInvestigate::DisableItem(const String&) { return INV_OP_NOT_OFFERED; }

bool TBitsJobInvestigate::CreateHTMLReport(TStrings& ALines, bool) {
  // Every job is shown (known-good notification programs are not hidden) and there is no count
  // row.
  WriteHTMLTable(
      ALines, false, {u"$QVT1912", u"$QVT1913", u"$QVT1051", u"$QVT1914", u"$QVT1915", u"$QVT1916"},
      [](const TInvestigateItem& item, String& row) {
        const auto cell = [&item](const char16_t* name) {
          return u"<TD>" + HTMLCellText(item.GetAttrAsString(StringView(name)), true);
        };
        const String file = item.GetAttrAsString(u"BinFile");
        String facts, links;
        MakeItemFileInfoHTML(item, facts);
        MakeFileScriptLinks(file, false, u"32", links);
        // The helper is called six times, once for each heading. The file facts, the script links
        // and the program's parameters are appended behind BinFile without a call of their own.
        row += cell(u"Bits_JobID") + cell(u"Bits_JobDisplayName") + cell(u"Bits_JobState") +
               cell(u"Bits_RemoteFile") + cell(u"Bits_LocalFile") + cell(u"BinFile") + facts +
               links + HTMLCellText(item.GetAttrAsString(u"Bits_JobNotifyCmdLineParam"), true);
      },
      String(), false);
  return false;
}

bool TBitsJobInvestigate::CreateXMLReport(TStrings& ALines, bool) {
  WriteXMLSection(
      ALines, false, u"BITS", false, true, [](const TInvestigateItem& item, String& text) {
        // Bits_JobState holds the fixed word, such as TRANSFERRED. The message key in
        // Bits_JobStateShown is not written, and neither is the job's owner.
        for (const char16_t* name : {u"Bits_JobID", u"Bits_JobDisplayName", u"Bits_JobDescription",
                                     u"Bits_JobNotifyCmdLinePrg", u"Bits_JobNotifyCmdLineParam",
                                     u"Bits_CreationTime", u"Bits_TransferCompletionTime",
                                     u"Bits_LocalFile", u"Bits_RemoteFile", u"Bits_JobState"})
          item.AppendAttrAsXMLValue(text, StringView(name));
      });
  return false;
}
