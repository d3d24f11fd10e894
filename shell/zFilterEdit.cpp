/*
 * Keeps one filter condition: the operators of the current mode, the chosen one, the value texts
 * and the result of checking them. Setting the mode, the default or the null items rebuilds the
 * operator list, which drops the selection back to the default. Choosing an operator decides how
 * many values are needed, and ValidateValue then checks the texts by that operator's value type.
 * Changes that the view shows are stored first, checked if FAutoValidate is on, and reported
 * through OnChanged last, so a listener reads a finished state.
 */
#include "shell/zFilterEdit.h"

#include "rtl/SysUtils.h"

namespace {

struct TBuiltIn {
  const char16_t* Key;
  const char16_t* Text;
};

// The built-in texts, used when no translation event is set (first matching row wins).
const TBuiltIn kBuiltIn[] = {
    {u"$QVT0887", u"Равно (=)"},
    {u"$QVT0485", u"Не равно (<>)"},
    {u"$QVT0079", u"Больше (>)"},
    {u"$QVT0402", u"Меньше (<)"},
    {u"$QVT0088", u"В диапазоне"},
    {u"$QVT0112", u"Вне диапазона"},
    {u"$QVT0273", u"Заполнено"},
    {u"$QVT0474", u"Не заполнено"},
    {u"$QVT1012", u"Содержит"},
    {u"$QVT0486", u"Не содержит"},
    {u"$QVT0467", u"Начинается с ..."},
    {u"$QVT0265", u"Заканчивается на"},
    {u"$QVT0886", u"Равно"},
    {u"$QVT0484", u"Не равно"},
    {u"$QVT0471", u"Не задан тип фильтрации"},
    {u"$QVT0469", u"Не задан образец поиска"},
    {u"$QVT0510", u"Некорректное число"},
    {u"$QVT0511", u"Некорректное число или список чисел"},
    {u"$QVT0506", u"Некорректная конечная граница диапазона"},
    {u"$QVT0507", u"Некорректная начальная граница диапазона"},
    {u"$QVT0354", u"Конечная граница должна быть больше начальной"},
    {u"$QVT0503", u"Некорректная дата"},
    {u"$QVT0504", u"Некорректная дата конца периода"},
    {u"$QVT0505", u"Некорректная дата начала периода"},
};

// Replaces each known key inside a longer text and keeps the rest, so "$QVT0265 ..." keeps its "
// ..." behind the translated words. A key is taken as 8 characters; an unknown one stays as it is.
String BuiltInTranslate(const String& s) {
  String out = s;
  size_t from = 0;
  for (;;) {
    size_t p = out.find(u"$QVT", from);
    if (p == String::npos) break;
    const String key = out.substr(p, 8);
    const char16_t* text = nullptr;
    for (const TBuiltIn& b : kBuiltIn)
      if (key == b.Key) {
        text = b.Text;
        break;
      }
    if (text) {
      out.replace(p, key.size(), text);
      // The search goes on behind the inserted text, so a replacement is not scanned again and the
      // loop moves forward on every turn.
      from = p + String(text).size();
    } else {
      from = p + key.size();
    }
  }
  return out;
}

// The limit of 9 digits keeps std::stoi in IsDate within a 32-bit int, where 999999999 still fits.
// Refusing an empty text matters too, as stoi would throw on it.
bool AllDigits(const String& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char16_t c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Quotes the whole name=value item, not just the value, in the form SplitItems undoes: ed1=a,b
// becomes "ed1=a,b" in quotes, and a quote inside the text is doubled.
String QuoteItem(const String& s) {
  if (s.find_first_of(u" ,\"") == String::npos) return s;
  return u"\"" + ReplaceStr(s, u"\"", u"\"\"") + u"\"";
}

// Splits name=value items at commas outside double quotes.
std::vector<String> SplitItems(const String& s) {
  std::vector<String> out;
  String cur;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == u'"') {
      // Inside quotes a doubled quote stands for one quote character; a single one opens or closes
      // the quoted part and is dropped.
      if (quoted && i + 1 < s.size() && s[i + 1] == u'"') {
        cur += u'"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == u',' && !quoted) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last item has no comma after it and is added here. An empty text therefore gives one empty
  // item, not an empty list.
  out.push_back(cur);
  return out;
}

}  // namespace

// No translation event can be set yet, so the first captions come from the built-in texts. An
// event set later shows in the captions only after a rebuild, for example by TranslateSelf.
TFilterEdit::TFilterEdit() { RebuildItems(); }

bool TFilterEdit::IsNumber(const String& S) {
  String t = Trim(S);
  if (t.empty()) return false;
  size_t dot = t.find(u'.');
  if (dot != String::npos) t[dot] = FormatSettings.DecimalSeparator;
  for (char16_t c : t)
    if (c == u' ' || c == u',') return false;
  double v;
  return TryStrToFloat(t, v);
}

bool TFilterEdit::IsNumberList(const String& S) {
  // "1,2" becomes "1,2," and splits into "1", "2" and an empty tail that is dropped. An empty text
  // leaves one empty piece, which IsNumber refuses, and so does the gap in "1,,2".
  const String t = Trim(S) + u",";
  std::vector<String> parts = SplitString(t, u",");
  parts.pop_back();  // the piece after the appended ","
  if (parts.empty()) return false;
  for (const String& p : parts)
    if (!IsNumber(p)) return false;
  return true;
}

bool TFilterEdit::IsDate(const String& S) {
  const String t = Trim(S);
  if (t.empty()) return false;
  // The added dots guarantee the three parts read below: "1.2" gets an empty year, which AllDigits
  // then refuses. The order is day, month, year.
  std::vector<String> parts = SplitString(t + u"....", u".");
  if (parts.size() < 3) return false;
  const String d = Trim(parts[0]), m = Trim(parts[1]), y = Trim(parts[2]);
  if (!AllDigits(d) || !AllDigits(m) || !AllDigits(y)) return false;
  const int day = std::stoi(std::string(d.begin(), d.end()));
  const int month = std::stoi(std::string(m.begin(), m.end()));
  const int year = std::stoi(std::string(y.begin(), y.end()));
  // The range also refuses two-digit years such as 24. TryEncodeDate then refuses days that the
  // month lacks, such as 30.02.2024.
  if (year < 1800 || year > 2200) return false;
  TDateTime dt;
  return TryEncodeDate(Word(year), Word(month), Word(day), dt);
}

String TFilterEdit::TranslateText(const String& AStr) {
  if (FilterEditTranslateEvent) return FilterEditTranslateEvent(this, AStr);
  return BuiltInTranslate(AStr);
}

// Adds without selecting the item or notifying the view. In femCustom mode the caller fills the
// list with this, and must do so again after anything that calls RebuildItems, since that empties
// the list.
void TFilterEdit::AddFilterItem(const String& ACaption, TFilterEditType AEditType, uint8_t AFlags) {
  auto item = std::make_unique<TFilterItem>();
  item->Caption = TranslateText(ACaption);
  item->EditType = AEditType;
  item->Flags = AFlags;
  FItems.push_back(std::move(item));
}

// The index is reset together with the items, so TekFilterItem returns null instead of pointing
// into an emptied list.
void TFilterEdit::DeleteFilterItems() {
  FItems.clear();
  FItemIndex = -1;
}

// Item positions matter outside this method: the default item, the view's combo box and the "mode"
// of the state text are all indexes into this order.
void TFilterEdit::RebuildItems() {
  DeleteFilterItems();
  TFilterEditType nullType = fetNumber;
  switch (FFilterEditMode) {
    case femNumber:
      AddFilterItem(u"$QVT0887", fetNumberList, 1);
      AddFilterItem(u"$QVT0485", fetNumberList, 1);
      AddFilterItem(u"$QVT0079", fetNumber, 1);
      AddFilterItem(u"$QVT0402", fetNumber, 1);
      AddFilterItem(u"$QVT0088", fetNumberDiapazon, 2);
      AddFilterItem(u"$QVT0112", fetNumberDiapazon, 2);
      break;
    case femNumberCode:
      AddFilterItem(u"$QVT0887", fetNumberList, 1);
      AddFilterItem(u"$QVT0485", fetNumberList, 1);
      break;
    case femString:
      nullType = fetString;
      AddFilterItem(u"$QVT1012", fetString, 1);
      AddFilterItem(u"$QVT0486", fetString, 1);
      AddFilterItem(u"$QVT0467", fetString, 1);
      AddFilterItem(u"$QVT0265 ...", fetString, 1);
      AddFilterItem(u"$QVT0886", fetString, 1);
      AddFilterItem(u"$QVT0484", fetString, 1);
      break;
    case femDate:
      nullType = fetDate;
      AddFilterItem(u"$QVT0887", fetDate, 1);
      AddFilterItem(u"$QVT0485", fetDate, 1);
      AddFilterItem(u"$QVT0079", fetDate, 1);
      AddFilterItem(u"$QVT0402", fetDate, 1);
      AddFilterItem(u"$QVT0088", fetDateDiapazon, 2);
      AddFilterItem(u"$QVT0112", fetDateDiapazon, 2);
      break;
    case femCustom:
      return;
  }
  // The two operators without a value go at the end, so switching them on or off does not shift
  // the indexes of the others. They take the mode's basic value type, though ValidateValue passes
  // them by their flag 4 before looking at it.
  if (FFilterItemsNull) {
    AddFilterItem(u"$QVT0273", nullType, 4);
    AddFilterItem(u"$QVT0474", nullType, 4);
  }
  if (!FItems.empty() && FItemIndex < 0) {
    FItemIndex = 0;
    // An index past the end is not an error: the selection stays on the first operator.
    if (FDefaultFilterItem > 0 && FDefaultFilterItem < Integer(FItems.size()))
      FItemIndex = FDefaultFilterItem;
  }
}

void TFilterEdit::SetFilterEditMode(TFilterEditMode AValue) {
  FFilterEditMode = AValue;
  RebuildItems();
  Changed();
}

void TFilterEdit::SetDefaultFilterItem(Integer AValue) {
  FDefaultFilterItem = AValue;
  RebuildItems();
  Changed();
}

void TFilterEdit::SetFilterItemsNull(bool AValue) {
  FFilterItemsNull = AValue;
  RebuildItems();
  Changed();
}

void TFilterEdit::SetFilterOn(bool AValue) {
  FFilterOn = AValue;
  Changed();
}

// The item belongs to FItems, so the pointer is good only until the list is next rebuilt or
// emptied.
const TFilterItem* TFilterEdit::TekFilterItem() const {
  if (FItemIndex < 0 || FItemIndex >= Integer(FItems.size())) return nullptr;
  return FItems[size_t(FItemIndex)].get();
}

// Stores the visible text even in hidden values mode; the check then still looks at the hidden
// text, because it reads through FilterText1.
void TFilterEdit::SetFilterText1(const String& AValue) {
  FEdit1Text = AValue;
  if (FAutoValidate) ValidateValue();
  Changed();
}
void TFilterEdit::SetFilterText2(const String& AValue) {
  FEdit2Text = AValue;
  if (FAutoValidate) ValidateValue();
  Changed();
}
void TFilterEdit::SetHiddenFilterText1(const String& AValue) {
  FHiddenFilterText1 = AValue;
  if (FAutoValidate) ValidateValue();
}
void TFilterEdit::SetHiddenFilterText2(const String& AValue) {
  FHiddenFilterText2 = AValue;
  if (FAutoValidate) ValidateValue();
}
void TFilterEdit::SetHiddenValuesMode(bool AValue) {
  FHiddenValuesMode = AValue;
  if (FAutoValidate) ValidateValue();
}
// Switching on checks the present values at once. Switching off keeps the last verdict and hint.
void TFilterEdit::SetAutoValidate(bool AValue) {
  FAutoValidate = AValue;
  if (AValue) ValidateValue();
  Changed();
}

void TFilterEdit::EditChanged(int AEdit, const String& AText) {
  (AEdit == 2 ? FEdit2Text : FEdit1Text) = AText;
  if (FAutoValidate) ValidateValue();
  Changed();
}

void TFilterEdit::ButtonClick(uint8_t AButtonId) {
  if (OnButtonClick) OnButtonClick(this, AButtonId);
}

// An index outside the list becomes -1, meaning no operator, which ValidateValue reports as an
// error of its own.
void TFilterEdit::SelectFilterItem(Integer AIndex) {
  FItemIndex = (AIndex >= 0 && AIndex < Integer(FItems.size())) ? AIndex : -1;
  FilterItemChosen();
}

void TFilterEdit::FilterItemChosen() {
  if (const TFilterItem* item = TekFilterItem()) {
    // The low two bits give the number of values: 1 shows the first edit, 2 shows both, and flag 4
    // gives 0 and hides both. With no operator chosen the first edit stays as it was.
    const int n = item->Flags & 3;
    FEdit1Visible = n >= 1;
    FEdit2Visible = n == 2;
  } else {
    FEdit2Visible = false;
  }
  if (FAutoValidate) ValidateValue();
  Changed();
}

// Starts from failure and clears the old message; an empty message after the switch means the
// value passed. The result is for the caller, while the two OK flags and the hint are for the
// view.
bool TFilterEdit::ValidateValue() {
  FEdit1OK = false;
  FEdit2OK = false;
  ErrorMessage.clear();
  bool result = false;
  const String v1 = FilterText1(), v2 = FilterText2();
  const TFilterItem* item = TekFilterItem();
  if (!item) {
    ErrorMessage = u"$QVT0471";
  } else if (item->Flags & 4) {
    // Nothing to check. The OK flags stay false, but the view draws no mark under a hidden edit.
    result = true;
  } else {
    switch (item->EditType) {
      case fetString:
        if (Trim(v1).empty()) ErrorMessage = u"$QVT0469";
        break;
      case fetNumber:
        if (!IsNumber(v1)) ErrorMessage = u"$QVT0510";
        break;
      case fetNumberList:
        if (!IsNumberList(v1)) ErrorMessage = u"$QVT0511";
        break;
      case fetNumberDiapazon: {
        // Both ends are checked separately so that the wrong one can be marked; if both are wrong,
        // the message about the end of the range wins.
        FEdit1OK = IsNumber(v1);
        if (!FEdit1OK) ErrorMessage = u"$QVT0507";
        FEdit2OK = IsNumber(v2);
        if (!FEdit2OK) ErrorMessage = u"$QVT0506";
        if (FEdit1OK && FEdit2OK) {
          String a = Trim(v1), b = Trim(v2);
          if (size_t p = a.find(u'.'); p != String::npos) a[p] = FormatSettings.DecimalSeparator;
          if (size_t p = b.find(u'.'); p != String::npos) b[p] = FormatSettings.DecimalSeparator;
          // From 5 to 3 is refused and marks both edits; equal ends such as 5 and 5 pass.
          if (StrToFloatDef(a, 0) > StrToFloatDef(b, 0)) {
            ErrorMessage = u"$QVT0354";
            FEdit1OK = FEdit2OK = false;
          }
        }
        break;
      }
      case fetDate:
        if (!IsDate(v1)) ErrorMessage = u"$QVT0503";
        break;
      case fetDateDiapazon:
        // A wrong start ends the check, so the second edit is marked as well and the message
        // speaks of the start.
        if (!IsDate(v1)) {
          ErrorMessage = u"$QVT0505";
          break;
        }
        FEdit1OK = true;
        if (!IsDate(v2)) ErrorMessage = u"$QVT0504";
        break;
      case fetNone:
        break;
    }
    if (ErrorMessage.empty()) {
      FEdit1OK = FEdit2OK = true;
      result = true;
    }
  }
  ErrorMessage = TranslateText(ErrorMessage);
  FEditHint = ErrorMessage;
  return result;
}

// Gives, for example, on=1,mode=4,ed1=10,ed2=20. The operator is kept by its index, so the text
// fits only a row with the same operator list.
String TFilterEdit::TextStateDescr() const {
  return u"on=" + String(FFilterOn ? u"1" : u"0") + u",mode=" + IntToStr(FItemIndex) + u"," +
         QuoteItem(u"ed1=" + FilterText1()) + u"," + QuoteItem(u"ed2=" + FilterText2());
}

void TFilterEdit::SetTextStateDescr(const String& AValue) {
  try {
    std::vector<String> items = SplitItems(AValue);
    auto value = [&](const String& name) -> String {
      for (const String& it : items)
        if (StartsText(name + u"=", it)) return it.substr(name.size() + 1);
      throw Exception(u"missing " + name);
    };
    // The operator is set before the values, so that with FAutoValidate on the final texts are
    // checked against the restored operator. A missing name or a mode that is no number throws and
    // ends the restore at that step.
    SetFilterOn(value(u"on") == u"1");
    SelectFilterItem(StrToInt(value(u"mode")));
    SetFilterText1(value(u"ed1"));
    SetFilterText2(value(u"ed2"));
  } catch (const Exception&) {
    // A damaged state text stops the restore; what was applied stays.
  }
}

void TFilterEdit::TranslateSelf(const std::function<String(const String&)>& ATranslate) {
  if (ATranslate) FFilterCaption = ATranslate(FFilterCaption);
  // The rebuild selects the default operator, so the user's choice is put back by index. The
  // edits' visibility was not touched and still suits that operator.
  const Integer keep = FItemIndex;
  RebuildItems();
  if (keep >= 0 && keep < Integer(FItems.size())) FItemIndex = keep;
  // Runs even without FAutoValidate, because the hint must be made again in the new language.
  ValidateValue();
  Changed();
}
