/*
 * Presents a list held elsewhere as a read-only dataset: a record here is little more than an
 * index, and its contents are fetched through callbacks. Opening asks for the record count, builds
 * the fields and reads the first record. Moves set the cursor FCurrentRec and go through
 * ReadRecord to GetRecord, which steps it, stamps the index into a buffer and runs the calculation
 * and filter handlers. Field reads go from TField::Value to GetFieldData, which picks the buffer
 * by FState. The cursor can run ahead of the active record in FActiveBuffer, so the moves bring
 * the two together again.
 */
#include "investigation/zInvestigateDataset.h"

#include <cstring>

#include "rtl/SysUtils.h"

// ---- TField ------------------------------------------------------------------------------------

TField::TField(TInvestigateDataset* ADataSet, const TFieldDef& ADef, Integer AFieldNo)
    : FieldName(ADef.Name),
      DataType(ADef.DataType),
      Size(ADef.Size),
      FieldNo(AFieldNo),
      FDataSet(ADataSet) {}

// Bytes a value takes in a field buffer, the terminator of a text included: a wide string of Size
// 10 takes (10 + 1) * 2 = 22. The 0 for other types makes Value answer Null.
Integer TField::DataSize() const {
  switch (DataType) {
    case ftString:
      return Size + 1;
    case ftWideString:
      return (Size + 1) * 2;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftLargeint:
      return 8;
    default:
      return 0;
  }
}

Variant TField::Value() const {
  // Two zero bytes beyond DataSize keep a text terminated even when the callback fills its whole
  // part. A size of 2 therefore means a type without a data size, which is Null without asking the
  // dataset.
  TBytes buf(size_t(DataSize()) + 2, 0);
  if (buf.size() <= 2 || !FDataSet->GetFieldData(const_cast<TField&>(*this), buf.data()))
    return Variant::MakeNull();
  switch (DataType) {
    case ftString: {
      AnsiString s(reinterpret_cast<const char*>(buf.data()));
      return Variant(s);
    }
    case ftWideString: {
      String s;
      for (size_t i = 0; i + 1 < buf.size(); i += 2) {
        char16_t c = char16_t(GetLE16(buf.data() + i));
        if (c == 0) break;
        s.push_back(c);
      }
      return Variant(s);
    }
    case ftSmallint:
      // The cast through int16_t keeps the sign: the bytes FF FF read as -1 here, but as 65535 for
      // ftWord.
      return Variant(Integer(int16_t(GetLE16(buf.data()))));
    case ftWord:
      return Variant(Integer(GetLE16(buf.data())));
    case ftBoolean:
      return Variant(GetLE16(buf.data()) != 0);
    case ftInteger:
      return Variant(Integer(GetLE32(buf.data())));
    case ftLargeint:
      return Variant(Int64(GetLE64(buf.data())));
    case ftFloat:
    case ftCurrency:
      return Variant(GetLEDouble(buf.data()));
    default:
      return Variant::MakeNull();
  }
}

// ---- TInvestigateDataset -----------------------------------------------------------------------

TInvestigateDataset::TInvestigateDataset() = default;

// Close runs the BeforeClose and AfterClose handlers, which may throw; an exception leaving a
// destructor would end the process.
TInvestigateDataset::~TInvestigateDataset() {
  try {
    Close();
  } catch (...) {
  }
}

Integer TInvestigateDataset::IndexOfFieldDef(const String& AName) const {
  for (size_t i = 0; i < FieldDefs.size(); i++)
    if (AnsiSameText(FieldDefs[i].Name, AName)) return Integer(i);
  return -1;
}

void TInvestigateDataset::Open() {
  if (Active()) return;
  // Runs before the count handler is checked and before the fields are built, so a BeforeOpen
  // handler can still assign OnGetRecordCount or fill FieldDefs.
  if (BeforeOpen) BeforeOpen(*this);
  if (!OnGetRecordCount) throw EDatabaseError(u"OnGetRecordCount not assigned");
  Integer count = 0;
  OnGetRecordCount(*this, count);
  // A negative count is taken as an empty dataset. Refresh does not ask for the count again; a
  // changed list needs Close and Open.
  FItemsCount = count < 0 ? 0 : count;
  FCurrentRec = -1;
  // Default fields from the definitions: this dataset has no persistent fields.
  FFields.clear();
  FDefaultFields = true;
  Integer no = 1;
  // Numbers start at 1 because GetFieldData takes a FieldNo below 1 for a calculated field.
  for (const auto& def : FieldDefs) FFields.push_back(std::make_unique<TField>(this, def, no++));
  FCalcFieldsSize = 0;
  FActiveBuffer = AllocRecordBuffer();
  FFilterBuffer = AllocRecordBuffer();
  FActiveValid = false;
  // Must be set before the first read: GetRecord saves this state around the handlers and puts it
  // back, and GetFieldData serves the active record only in the states it lists.
  FState = dsBrowse;
  // The first record becomes active, as a view opening the dataset sees it.
  FCurrentRec = -1;
  FBof = true;
  FEof = !ReadRecord(gmNext);
  if (FEof) FCurrentRec = -1;
  if (AfterOpen) AfterOpen(*this);
}

// BeforeClose still sees the open dataset, AfterClose the closed one. The default fields are freed
// here, so a TField pointer kept from FindField or FieldByName must not be used after Close.
void TInvestigateDataset::Close() {
  if (!Active()) return;
  if (BeforeClose) BeforeClose(*this);
  FState = dsInactive;
  if (FDefaultFields) FFields.clear();
  FActiveValid = false;
  FActiveBuffer.clear();
  FFilterBuffer.clear();
  FItemsCount = 0;
  FCurrentRec = -1;
  FEof = FBof = true;
  if (AfterClose) AfterClose(*this);
}

// The record index is in the first four bytes, little-endian; a buffer too short to hold it gives
// -1, which GetFieldData refuses as no record.
Integer TInvestigateDataset::BufIndex(const TBytes& Buffer) {
  return Buffer.size() >= 4 ? Integer(GetLE32(Buffer.data())) : -1;
}

// Zeroes all behind the fixed part of the buffer. A calculated field begins with its presence
// byte, so each one reads as Null until it is set.
void TInvestigateDataset::ClearCalcFields(TBytes& Buffer) {
  for (size_t i = RecBufSize; i < Buffer.size(); i++) Buffer[i] = 0;
}

// Steps the cursor until a record passes the filter or the list ends. With 5 records, the cursor
// at 1 and a filter that rejects 2 but accepts 3, gmNext ends at 3. At either end the cursor stays
// on the last index it reached, even a rejected one, so callers that need the old position must
// restore it.
TGetResult TInvestigateDataset::GetRecord(TBytes& Buffer, TGetMode GetMode, bool DoCheck) {
  TGetResult result;
  bool accept;
  do {
    result = grOK;
    switch (GetMode) {
      case gmCurrent:
        if (FCurrentRec < 0 || FCurrentRec >= FItemsCount) result = grError;
        break;
      case gmNext:
        if (FCurrentRec < FItemsCount - 1)
          FCurrentRec++;
        else
          result = grEOF;
        break;
      case gmPrior:
        if (FCurrentRec > 0)
          FCurrentRec--;
        else
          result = grBOF;
        break;
    }
    if (result == grOK) {
      // The index is stored twice: BufIndex reads it at the start of the buffer, GetBookmark at
      // RecInfoRel.
      PutLE32(Buffer.data(), Cardinal(FCurrentRec));
      PutLE32(Buffer.data() + RecInfoRel, Cardinal(FCurrentRec));
      Buffer[8] = Byte(bfCurrent);
      ClearCalcFields(Buffer);
      if (OnCalcFields) {
        TDataSetState saved = FState;
        FState = dsCalcFields;
        OnCalcFields(*this);
        FState = saved;
      }
    } else if (result == grError && DoCheck) {
      // Thrown for a cursor outside the list only; a current record the filter rejects gives
      // grError without an exception.
      throw EDatabaseError(u"Incorrect record");
    }
    accept = true;
    if (result == grOK && Filtered && OnFilterRecord) {
      // In dsFilter, GetFieldData reads FFilterBuffer, so the handler judges the candidate while
      // the active record stays as it was. A handler that leaves accept alone accepts the record.
      FFilterBuffer = Buffer;
      TDataSetState saved = FState;
      FState = dsFilter;
      try {
        OnFilterRecord(*this, accept);
      } catch (...) {
        FState = saved;
        throw;
      }
      FState = saved;
      // gmCurrent does not move the cursor, so without this change to grError a rejected record
      // would be tested again for ever.
      if (!accept && GetMode == gmCurrent) result = grError;
    }
  } while (!accept && result == grOK);
  return result;
}

// Reads into a buffer of its own and replaces the active record on success only. Next and Prior
// rely on this to stay on their record at the end of the list; the cursor may have moved all the
// same.
bool TInvestigateDataset::ReadRecord(TGetMode AMode) {
  TBytes buf = AllocRecordBuffer();
  if (GetRecord(buf, AMode, false) != grOK) return false;
  FActiveBuffer = std::move(buf);
  FActiveValid = true;
  return true;
}

Integer TInvestigateDataset::ActiveIndex() const {
  return FActiveValid ? BufIndex(FActiveBuffer) : -1;
}

void TInvestigateDataset::DoScroll(const TDataSetNotifyEvent& AEvent) {
  if (AEvent) AEvent(*this);
}

void TInvestigateDataset::First() {
  if (!Active()) throw EDatabaseError(u"Cannot perform this operation on a closed dataset");
  DoScroll(BeforeScroll);
  FCurrentRec = -1;
  // Dropped before reading, so that no record stays active when the list is empty or the filter
  // rejects every one.
  FActiveValid = false;
  FBof = true;
  FEof = !ReadRecord(gmNext);
  DoScroll(AfterScroll);
}

void TInvestigateDataset::Last() {
  if (!Active()) throw EDatabaseError(u"Cannot perform this operation on a closed dataset");
  DoScroll(BeforeScroll);
  // One past the end, so that gmPrior lands on the last record: with 5 records the cursor goes
  // from 5 to 4.
  FCurrentRec = FItemsCount;
  FActiveValid = false;
  FEof = true;
  FBof = !ReadRecord(gmPrior);
  DoScroll(AfterScroll);
}

void TInvestigateDataset::Next() {
  if (!Active()) throw EDatabaseError(u"Cannot perform this operation on a closed dataset");
  if (FEof) return;
  DoScroll(BeforeScroll);
  if (FActiveValid) FCurrentRec = ActiveIndex();
  if (ReadRecord(gmNext)) {
    FBof = false;
  } else {
    FEof = true;
    // The failed read may have walked over rejected records. With 5 records, 2 active, and 3 and 4
    // rejected, the cursor stands at 4 and goes back to 2 here.
    FCurrentRec = ActiveIndex();
  }
  DoScroll(AfterScroll);
}

void TInvestigateDataset::Prior() {
  if (!Active()) throw EDatabaseError(u"Cannot perform this operation on a closed dataset");
  if (FBof) return;
  DoScroll(BeforeScroll);
  if (FActiveValid) FCurrentRec = ActiveIndex();
  if (ReadRecord(gmPrior)) {
    FEof = false;
  } else {
    FBof = true;
    FCurrentRec = FActiveValid ? ActiveIndex() : -1;
  }
  DoScroll(AfterScroll);
}

void TInvestigateDataset::Resync() {
  // The current record again; when the filter now rejects it, the next accepted one, else the
  // prior one, else none.
  Integer at = FActiveValid ? ActiveIndex() : FCurrentRec;
  FCurrentRec = at;
  FBof = FEof = false;
  if (ReadRecord(gmCurrent)) return;
  FCurrentRec = at;
  if (ReadRecord(gmNext)) return;
  // The forward search has moved the cursor, so the backward one starts again from the old place,
  // or from just past the end if that place lies beyond it. With 5 records and 4 rejected, gmPrior
  // finds 3 if the filter accepts it.
  FCurrentRec = at < FItemsCount ? at : FItemsCount;
  if (ReadRecord(gmPrior)) {
    FEof = true;
    return;
  }
  FActiveValid = false;
  FBof = FEof = true;
  FCurrentRec = -1;
}

void TInvestigateDataset::Refresh() {
  if (!Active()) throw EDatabaseError(u"Cannot perform this operation on a closed dataset");
  if (BeforeRefresh) BeforeRefresh(*this);
  Resync();
  if (AfterRefresh) AfterRefresh(*this);
}

// The 1-based place among all records, not among those the filter accepts: if it passes indexes 0
// and 3 only, the second record shown has number 4.
Integer TInvestigateDataset::RecNo() {
  if (!Active()) throw EDatabaseError(u"Cannot perform this operation on a closed dataset");
  if (FActiveValid) FCurrentRec = ActiveIndex();  // the cursor follows the active record
  if (FItemsCount == 0) {
    FCurrentRec = 0;
    return 0;
  }
  return FCurrentRec < 0 ? 1 : FCurrentRec + 1;
}

void TInvestigateDataset::SetRecNo(Integer Value) {
  if (!Active()) throw EDatabaseError(u"Cannot perform this operation on a closed dataset");
  // A number outside 1..FItemsCount is ignored without an event, unlike GotoBookmark, which
  // throws.
  if (Value < 1 || Value > FItemsCount) return;
  DoScroll(BeforeScroll);
  FCurrentRec = Value - 1;
  // Resync starts from the active record while one is valid; without this line it would return to
  // the old record and ignore the new cursor.
  FActiveValid = false;
  Resync();
  DoScroll(AfterScroll);
}

// A bookmark is the plain record index, so it marks a place in the list and not the object found
// there; -1 without an active record.
Integer TInvestigateDataset::GetBookmark() const {
  return FActiveValid ? Integer(GetLE32(FActiveBuffer.data() + RecInfoRel)) : -1;
}

void TInvestigateDataset::GotoBookmark(Integer ABookmark) {
  if (!Active()) throw EDatabaseError(u"Cannot perform this operation on a closed dataset");
  if (ABookmark < 0 || ABookmark >= FItemsCount)
    throw EDatabaseError(u"Bookmark " + IntToStr(ABookmark) + u" not found");
  DoScroll(BeforeScroll);
  FCurrentRec = ABookmark;
  FActiveValid = false;
  Resync();
  DoScroll(AfterScroll);
}

TField* TInvestigateDataset::FindField(const String& AName) const {
  for (const auto& f : FFields)
    if (AnsiSameText(f->FieldName, AName)) return f.get();
  return nullptr;
}

TField& TInvestigateDataset::FieldByName(const String& AName) const {
  TField* f = FindField(AName);
  if (!f) throw EDatabaseError(u"Field '" + AName + u"' not found");
  return *f;
}

// False means that the field has no value, which TField::Value turns into Null.
bool TInvestigateDataset::GetFieldData(TField& Field, void* Buffer) {
  if (!Buffer || !Active()) return false;
  const TBytes* rec = nullptr;
  switch (FState) {
    case dsBrowse:
    case dsEdit:
    case dsInsert:
    case dsCalcFields:  // the active record's buffer holds the calculated area too
      if (FActiveValid) rec = &FActiveBuffer;
      break;
    case dsFilter:
      rec = &FFilterBuffer;
      break;
    default:
      break;
  }
  if (!rec || rec->size() < size_t(RecBufSize)) return false;
  Integer index = BufIndex(*rec);
  if (index < 0 || index >= FItemsCount) return false;
  // A calculated field lies in the record buffer itself, as a presence byte followed by the value.
  // An ftInteger at Offset 0 has its flag at RecBufSize and its number in the next four bytes.
  if (Field.FieldNo < 1) {
    size_t at = size_t(RecBufSize + Field.Offset);
    if (at >= rec->size()) return false;
    bool present = (*rec)[at] != 0;
    size_t n = size_t(Field.DataSize());
    if (present && at + 1 + n <= rec->size()) std::memcpy(Buffer, rec->data() + at + 1, n);
    return present;
  }
  if (!OnGetFieldData) return false;
  return OnGetFieldData(*this, Field, index, Buffer);
}

void TInvestigateDataset::Edit() { throw EDatabaseError(u"Cannot modify a read-only dataset"); }
void TInvestigateDataset::Insert() { throw EDatabaseError(u"Cannot modify a read-only dataset"); }
void TInvestigateDataset::Delete() { throw EDatabaseError(u"Cannot modify a read-only dataset"); }

// ---- Locate and Lookup -------------------------------------------------------------------------

std::vector<TField*> TInvestigateDataset::CollectFields(const String& ANames) const {
  // Splits a list such as "Name; Size" at the semicolons, trims each name and skips empty ones. An
  // unknown name throws from FieldByName. A list without names gives no fields, and RecordMatches
  // then accepts whatever record it is asked about.
  std::vector<TField*> out;
  size_t pos = 0;
  while (pos <= ANames.size()) {
    size_t sep = ANames.find(u';', pos);
    String name = Trim(ANames.substr(pos, sep == String::npos ? String::npos : sep - pos));
    if (!name.empty()) out.push_back(&FieldByName(name));
    if (sep == String::npos) break;
    pos = sep + 1;
  }
  return out;
}

bool TInvestigateDataset::RecordMatches(const std::vector<TField*>& AFields,
                                        const std::vector<Variant>& AValues, Integer AOptions) {
  for (size_t i = 0; i < AFields.size(); i++) {
    TField* f = AFields[i];
    // A key field without a value of its own is compared with Null.
    Variant key = i < AValues.size() ? AValues[i] : Variant::MakeNull();
    Variant val = f->Value();
    if (f->DataType == ftString) {
      String text = VarToStr(val), keyText = VarToStr(key);
      // The text is cut to the length of the key: "svchost" becomes "svc" for the key "svc" and
      // matches. An empty key matches any text this way. Both options act on ftString fields only.
      if (AOptions & loPartialKey) text = text.substr(0, keyText.size());
      bool same = (AOptions & loCaseInsensitive) ? AnsiSameText(text, keyText) : text == keyText;
      if (!same) return false;
    } else {
      // Null matches Null alone, so this is settled before the values are compared.
      if (VarIsNull(val) || VarIsNull(key)) {
        if (!(VarIsNull(val) && VarIsNull(key))) return false;
      } else if (VarCompareValue(val, key) != vrEqual) {
        return false;
      }
    }
  }
  return true;
}

bool TInvestigateDataset::SearchRecord(const std::vector<TField*>& AFields,
                                       const std::vector<Variant>& AValues, Integer AOptions) {
  if (!Active() || FItemsCount == 0 || !FActiveValid) return false;
  // The active record is tried first, then the list from its start. Repeating a Locate that
  // succeeded therefore stays on the same record and does not look for a further match.
  if (RecordMatches(AFields, AValues, AOptions)) return true;
  TBytes saved = FActiveBuffer;
  bool savedBof = FBof, savedEof = FEof;
  FCurrentRec = -1;
  // ReadRecord applies the filter, so a record it rejects is not found. Each step replaces the
  // active record, which is why it was saved for a search that fails.
  while (ReadRecord(gmNext))
    if (RecordMatches(AFields, AValues, AOptions)) {
      FBof = FEof = false;
      return true;
    }
  FActiveBuffer = saved;
  FActiveValid = true;
  FCurrentRec = ActiveIndex();
  FBof = savedBof;
  FEof = savedEof;
  return false;
}

bool TInvestigateDataset::Locate(const String& KeyFields, const std::vector<Variant>& KeyValues,
                                 Integer Options) {
  if (!Active()) throw EDatabaseError(u"Cannot perform this operation on a closed dataset");
  // Sent before the search is known to succeed; a Locate that finds nothing sends no AfterScroll.
  DoScroll(BeforeScroll);
  bool found = SearchRecord(CollectFields(KeyFields), KeyValues, Options);
  if (found) DoScroll(AfterScroll);
  return found;
}

std::vector<Variant> TInvestigateDataset::Lookup(const String& KeyFields,
                                                 const std::vector<Variant>& KeyValues,
                                                 const String& ResultFields) {
  // Stays a single false when no record matches; otherwise replaced by the values of ResultFields
  // in their order.
  std::vector<Variant> result{Variant(false)};
  if (!Active()) throw EDatabaseError(u"Cannot perform this operation on a closed dataset");
  TBytes saved = FActiveBuffer;
  bool savedValid = FActiveValid, savedBof = FBof, savedEof = FEof;
  Integer savedRec = FCurrentRec;
  // The search moves the active record, but a lookup must leave the position as it was, and it
  // sends no scroll events. This also runs on an exception, since an unknown name in ResultFields
  // throws after the move.
  auto restore = [&] {
    FActiveBuffer = saved;
    FActiveValid = savedValid;
    FBof = savedBof;
    FEof = savedEof;
    FCurrentRec = savedRec;
  };
  try {
    if (SearchRecord(CollectFields(KeyFields), KeyValues, 0)) {
      result.clear();
      for (TField* f : CollectFields(ResultFields)) result.push_back(f->Value());
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return result;
}
