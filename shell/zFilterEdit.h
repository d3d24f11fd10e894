#pragma once
// TFilterEdit, Qt-free: one filter condition laid out as a row (a check box with the caption that
// switches the filter on, a list of operators, one or two value edits). It holds the operator
// lists of each mode, checks the values against the chosen operator's value type, keeps its state
// text, and translates its captions and error texts (through its translation event, or else its
// built-in texts). The file search window uses three of them.

#include <functional>
#include <memory>
#include <vector>

#include "rtl/RtlTypes.h"

enum TFilterEditType {
  fetNumber,
  fetNumberList,
  fetNumberDiapazon,
  fetString,
  fetDate,
  fetDateDiapazon,
  fetNone
};
enum TFilterEditMode { femNumber, femNumberCode, femString, femDate, femCustom };

struct TFilterItem {
  String Caption;  // translated
  TFilterEditType EditType = fetNone;
  uint8_t Flags = 1;  // 1 one value, 2 two values, 4 no value
};

class TFilterEdit;
using TFilterEditTranslateEvent = std::function<String(TFilterEdit* Sender, const String& AStr)>;
using TOnButtonClickEvent = std::function<void(TFilterEdit* Sender, uint8_t ButtonId)>;

class TFilterEdit {
 public:
  TFilterEdit();

  // Published properties.
  TFilterEditMode FilterEditMode() const { return FFilterEditMode; }
  void SetFilterEditMode(TFilterEditMode AValue);
  const String& Caption() const { return FFilterCaption; }
  void SetCaption(const String& AValue) { FFilterCaption = AValue; }
  bool FilterOn() const { return FFilterOn; }
  void SetFilterOn(bool AValue);
  const TFilterItem* TekFilterItem() const;
  Integer TekFilterItemIndex() const { return FItemIndex; }
  String FilterText1() const { return FHiddenValuesMode ? FHiddenFilterText1 : FEdit1Text; }
  String FilterText2() const { return FHiddenValuesMode ? FHiddenFilterText2 : FEdit2Text; }
  void SetFilterText1(const String& AValue);
  void SetFilterText2(const String& AValue);
  void SetHiddenFilterText1(const String& AValue);
  void SetHiddenFilterText2(const String& AValue);
  void SetHiddenValuesMode(bool AValue);
  bool AutoValidate() const { return FAutoValidate; }
  void SetAutoValidate(bool AValue);
  Integer DefaultFilterItem() const { return FDefaultFilterItem; }
  void SetDefaultFilterItem(Integer AValue);
  bool FilterItemsNull() const { return FFilterItemsNull; }
  void SetFilterItemsNull(bool AValue);
  bool FilterReadOnly = false;
  bool ButtonsVisible = false;
  String ButtonsHint;
  String FieldName;
  Integer FilterCaptionWidth = 70;
  Integer FilterComboWidth = 150;
  TOnButtonClickEvent OnButtonClick;
  TFilterEditTranslateEvent FilterEditTranslateEvent;

  // The operator list (captions as shown) and the edits' visibility.
  const std::vector<std::unique_ptr<TFilterItem>>& FilterItems() const { return FItems; }
  bool Edit1Visible() const { return FEdit1Visible; }
  bool Edit2Visible() const { return FEdit2Visible; }
  bool Edit1OK() const { return FEdit1OK; }
  bool Edit2OK() const { return FEdit2OK; }
  // The hint of both edits: the last error text.
  const String& EditHint() const { return FEditHint; }

  void AddFilterItem(const String& ACaption, TFilterEditType AEditType, uint8_t AFlags);
  void DeleteFilterItems();
  // The user picks an operator from the list (-1: none), then the operator-chosen step.
  void SelectFilterItem(Integer AIndex);
  // An edit's text was changed by the user (1 or 2).
  void EditChanged(int AEdit, const String& AText);
  void ButtonClick(uint8_t AButtonId);
  bool ValidateValue();
  String ErrorMessage;

  String TextStateDescr() const;
  void SetTextStateDescr(const String& AValue);

  // Translating a text: the event's answer, or the built-in texts.
  String TranslateText(const String& AStr);
  // What the form translator does: the caption, the operator list rebuilt, the error text.
  void TranslateSelf(const std::function<String(const String&)>& ATranslate);

  // Notified after any change the view shows.
  std::function<void()> OnChanged;

  // Value forms.
  static bool IsNumber(const String& S);
  static bool IsNumberList(const String& S);
  static bool IsDate(const String& S);

 private:
  void RebuildItems();
  void FilterItemChosen();
  void Changed() {
    if (OnChanged) OnChanged();
  }

  TFilterEditMode FFilterEditMode = femNumber;
  String FFilterCaption;
  bool FFilterOn = false;
  bool FAutoValidate = false;
  Integer FDefaultFilterItem = 0;
  bool FFilterItemsNull = false;
  String FHiddenFilterText1, FHiddenFilterText2;
  bool FHiddenValuesMode = false;
  String FEdit1Text, FEdit2Text;
  bool FEdit1Visible = true, FEdit2Visible = false;
  bool FEdit1OK = false, FEdit2OK = false;
  String FEditHint;
  std::vector<std::unique_ptr<TFilterItem>> FItems;
  Integer FItemIndex = -1;
};
