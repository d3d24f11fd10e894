#pragma once
// TInvestigateDataset: a read-only dataset whose record i is item i of an item list held
// elsewhere. It stores no field values: every value is asked for through OnGetFieldData when a
// view reads a cell. Record buffers follow the fixed layout: bytes 0..3 the record index, 4..7 the
// bookmark (the same index), byte 8 the bookmark flag, then the calculated-field area.
// The dataset keeps one active record buffer and one filter buffer; views read the active record
// after moving the cursor (First, Next, RecNo...), as a data grid does.

#include <functional>
#include <memory>
#include <vector>

#include "rtl/RtlTypes.h"
#include "rtl/Variants.h"

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

enum TFieldType {
  ftUnknown,
  ftString,  // single-byte text (ANSI code page)
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftLargeint,
  ftWideString
};

enum TFieldKind { fkData, fkCalculated, fkLookup };

struct TFieldDef {
  String Name;
  TFieldType DataType = ftUnknown;
  Integer Size = 0;  // characters, for the text types
};

class TInvestigateDataset;

class TField {
 public:
  TField(TInvestigateDataset* ADataSet, const TFieldDef& ADef, Integer AFieldNo);
  String FieldName;
  TFieldType DataType;
  Integer Size;
  Integer FieldNo;  // 1-based for data fields; below 1 for calculated and lookup fields
  TFieldKind FieldKind = fkData;
  Integer Offset = 0;  // in the calculated-field area
  // Bytes the field's value takes in a buffer (text: characters + terminating zero).
  Integer DataSize() const;
  // The value of the active record through the dataset's GetFieldData; Null when none.
  Variant Value() const;
  bool IsNull() const { return VarIsNull(Value()); }
  String AsString() const { return VarToStr(Value()); }
  TInvestigateDataset* DataSet() const { return FDataSet; }

 private:
  TInvestigateDataset* FDataSet;
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields, dsFilter };

// Locate options (bits).
constexpr Integer loCaseInsensitive = 1;
constexpr Integer loPartialKey = 2;

using TOnGetRecordCountEvent =
    std::function<void(TInvestigateDataset& DataSet, Integer& RecordCount)>;
using TOnGetFieldDataEvent =
    std::function<bool(TInvestigateDataset& DataSet, TField& Field, Integer Index, void* Buffer)>;
using TFilterRecordEvent = std::function<void(TInvestigateDataset& DataSet, bool& Accept)>;
using TDataSetNotifyEvent = std::function<void(TInvestigateDataset& DataSet)>;

class TInvestigateDataset {
 public:
  TInvestigateDataset();
  ~TInvestigateDataset();  // closes the cursor first
  TInvestigateDataset(const TInvestigateDataset&) = delete;
  TInvestigateDataset& operator=(const TInvestigateDataset&) = delete;

  // Field definitions; fields are made from them at open.
  std::vector<TFieldDef> FieldDefs;
  Integer IndexOfFieldDef(const String& AName) const;  // case-insensitive; -1 when absent

  bool Filtered = false;
  TOnGetRecordCountEvent OnGetRecordCount;
  TOnGetFieldDataEvent OnGetFieldData;
  TFilterRecordEvent OnFilterRecord;
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeScroll, AfterScroll,
      BeforeRefresh, AfterRefresh, OnCalcFields;

  void Open();  // EDatabaseError "OnGetRecordCount not assigned"
  void Close();
  bool Active() const { return FState != dsInactive; }
  void SetActive(bool AValue) { AValue ? Open() : Close(); }
  TDataSetState State() const { return FState; }
  bool IsCursorOpen() const { return FItemsCount > 0; }

  // Navigation (each fires BeforeScroll and AfterScroll).
  void First();
  void Last();
  void Next();
  void Prior();
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  bool IsEmpty() const { return !FActiveValid; }
  // Re-reads the current record (the filter decides anew); fires BeforeRefresh / AfterRefresh.
  void Refresh();

  Integer RecordCount() const { return FItemsCount; }  // the count taken at open
  Integer RecNo();
  void SetRecNo(Integer Value);
  Integer GetBookmark() const;           // the active record's index; -1 without one
  void GotoBookmark(Integer ABookmark);  // EDatabaseError "Bookmark N not found"

  // Record index of the active record; -1 when there is none.
  Integer ActiveIndex() const;

  const std::vector<std::unique_ptr<TField>>& Fields() const { return FFields; }
  TField* FindField(const String& AName) const;    // case-insensitive; null when absent
  TField& FieldByName(const String& AName) const;  // EDatabaseError "Field 'X' not found"

  bool Locate(const String& KeyFields, const std::vector<Variant>& KeyValues, Integer Options);
  bool Locate(const String& KeyFields, const Variant& KeyValue, Integer Options) {
    return Locate(KeyFields, std::vector<Variant>{KeyValue}, Options);
  }
  // False (as a Variant) when no record matched; the single value, or an array of values when
  // ResultFields names several.
  std::vector<Variant> Lookup(const String& KeyFields, const std::vector<Variant>& KeyValues,
                              const String& ResultFields);

  // The record buffer the dataset reads a field from in its state; false without one.
  bool GetFieldData(TField& Field, void* Buffer);
  bool GetFieldData(TField& Field, TBytes& Buffer) {
    return GetFieldData(Field, Buffer.empty() ? nullptr : Buffer.data());
  }

  // The dataset is read-only: modification raises, SetFieldData ignores the value.
  bool CanModify() const { return false; }
  void Edit();
  void Insert();
  void Append() { Insert(); }
  void Delete();
  void Post() {}
  void SetFieldData(TField&, const void*) {}

  // Layout facts.
  static constexpr Integer RecInfoRel = 4;
  static constexpr Integer RecBufSize = 9;
  static constexpr Integer BookmarkSize = 4;
  Integer CalcFieldsSize() const { return FCalcFieldsSize; }
  Integer RecordSize() const { return RecBufSize + FCalcFieldsSize; }

 private:
  TGetResult GetRecord(TBytes& Buffer, TGetMode GetMode, bool DoCheck);
  bool ReadRecord(TGetMode AMode);  // into the active buffer; false leaves it unchanged
  void Resync();
  bool RecordMatches(const std::vector<TField*>& AFields, const std::vector<Variant>& AValues,
                     Integer AOptions);
  bool SearchRecord(const std::vector<TField*>& AFields, const std::vector<Variant>& AValues,
                    Integer AOptions);
  std::vector<TField*> CollectFields(const String& ANames) const;
  TBytes AllocRecordBuffer() const { return TBytes(size_t(RecordSize()), 0); }
  void ClearCalcFields(TBytes& Buffer);
  static Integer BufIndex(const TBytes& Buffer);
  void DoScroll(const TDataSetNotifyEvent& AEvent);

  TDataSetState FState = dsInactive;
  Integer FCurrentRec = -1;
  Integer FItemsCount = 0;
  Integer FCalcFieldsSize = 0;
  bool FDefaultFields = false;
  bool FEof = true;
  bool FBof = true;
  bool FActiveValid = false;
  TBytes FActiveBuffer;
  TBytes FFilterBuffer;
  std::vector<std::unique_ptr<TField>> FFields;
};
