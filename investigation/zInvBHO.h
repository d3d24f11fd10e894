#pragma once
// The collector of the browser's COM extension points: browser helper objects, toolbars, browser
// extensions, URL search hooks and Explorer bars, active and switched off (the "-" twin of each
// list key), one item per server file. Also the small registry routines that the collectors of
// other COM extension entries (shell extensions, downloaded program files, protocol handlers)
// share with it: moving an entry between a list key and its twin, the view of an item, and the
// RegKey piece of an XML item line. The server file of a class is CLSIDFileName (zSystemClean),
// the look-up the clean-up after deletion matches with.

#include <functional>

#include "investigation/zInvestigate.h"
#include "platform/WinTypes.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class TRegistry;

// Browser extension collector. Items: RegRoot, RegKey (the list key, with "-" when switched
// off), CLSID, BinFile, BHOType (1 helper object, 2 toolbar, 3 browser extension, 4 URL search
// hook, 5 Explorer bar), Enabled, BHOTypeTxt. Registry errors of the item operations reach the
// caller as ERegistryException.
class TBHOInvestigate : public TBaseInvestigate {
 public:
  bool Refresh() override;
  Integer DeleteItem(const String& AItemUID) override;
  TDeleteTarget DeleteItemTarget(const String& AItemUID) override;
  Integer EnableItem(const String& AItemUID) override;
  Integer DisableItem(const String& AItemUID) override;
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

 private:
  void ScanRoot(win::HKEY ARoot, const String& ASuffix, bool AEnabled);
};

// The list key of a BHOType (1..5) and its type text ("?" for another type; untranslated).
String BHOListKey(Integer ABHOType);
String BHOTypeText(Integer ABHOType);

// ---- Shared by the collectors of COM extension entries ----------------------------------------

// On 64-bit Windows an entry of a list key both registry views share is read in both passes. For
// an entry whose class has no server in the current view: true when the other pass lists it
// anyway (the 32-bit pass leaves it to the 64-bit one, which lists it with its server there or
// without a file; the 64-bit pass leaves it to the 32-bit one where the class has a server there),
// so that such an entry is listed once.
bool ListedByTheOtherPass(win::HKEY ARoot, const String& AListKey, const String& ACLSID);

// Moves the key AFrom with its values and subkeys to ATo under the root named by ARoot (both
// relative to the root). INV_OP_DONE only when the entry now stands at ATo and no longer at AFrom;
// INV_OP_FAILED, with nothing changed, when AFrom is missing, ATo already exists or the root is
// unknown.
Integer MoveEntryKey(const String& ARoot, const String& AFrom, const String& ATo);
// Moves the string value AName from the key AFromKey (opened without creating it) to AToKey
// (created when missing), keeping plain or expandable string type. INV_OP_FAILED when a key
// cannot be opened or the value is missing; a value of another type raises ERegistryException
// before anything changes.
Integer MoveEntryValue(const String& ARoot, const String& AFromKey, const String& AToKey,
                       const String& AName);
// Switches an item's entry (the list key RegKey, the entry named by CLSID: a subkey with AIsKey,
// else a value) off into the list key's "-" twin, or on (AEnable) back from it, in the item's
// view; INV_OP_DONE with RegKey and Enabled updated. INV_OP_FAILED, with nothing changed, when
// the item is so already, has no RegKey to enable from, or the move fails (see MoveEntryKey and
// MoveEntryValue). The caller validates the item's attributes first.
Integer SwitchListEntry(TInvestigateItem& AItem, bool AEnable, bool AIsKey);
// Deletes the key with its subkeys, or the value AName of the key AKey (opened without creating
// it); INV_OP_DONE when it is gone.
Integer DeleteEntryKey(const String& ARoot, const String& AKey);
Integer DeleteEntryValue(const String& ARoot, const String& AKey, const String& AName);

// "RegKey=" + RegRoot + "\" + RegKey in double quotes, with "&", "<", ">" and quotes written as
// entities (names of entry keys come from the examined machine).
String RegKeyXMLPiece(const TInvestigateItem& AItem);
// Moves the key AFrom to ATo (both below AReg's root) only when ATo does not exist yet; true when
// the key now lies at ATo alone. A copy left beside a key that could not be removed is undone.
bool MoveRegKeyChecked(TRegistry& AReg, const String& AFrom, const String& ATo);

// The pass every COM extension collector makes: its list keys and their "-" twins (switched-off
// entries) under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, in the native view and, under WOW64,
// again in the 64-bit view. The caller keeps or resets the redirectors mode around it.
void ScanListRootsInBothViews(
    const std::function<void(win::HKEY ARoot, const String& ASuffix, bool AEnabled)>& AScanRoot);
// Adds ACount to the progress maximum of the thread's progress object (when it has one); one step.
void InvAddProgressMax(Integer ACount);
void InvProgressStep();
