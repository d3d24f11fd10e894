#pragma once
// Qt-free states of the window controls. A window keeps its controls' states here and its logic
// works on them; the window's Qt view shows them and writes user input back. Each state carries the
// control's name, which the view gives its widget as objectName.

#include <functional>
#include <vector>

#include "rtl/RtlTypes.h"

struct TControlState {
  TControlState() = default;
  explicit TControlState(const String& AName) : Name(AName) {}
  String Name;
  String Caption;
  String Hint;
  bool Enabled = true;
  bool Visible = true;
};

struct TCheckBoxState : TControlState {
  using TControlState::TControlState;
  bool Checked = false;
};

// Push buttons; Down is the pressed state of a toggle button (Pause).
struct TButtonState : TControlState {
  using TControlState::TControlState;
  bool Down = false;
};

struct TEditState : TControlState {
  using TControlState::TControlState;
  String Text;
};

struct TSpinEditState : TControlState {
  using TControlState::TControlState;
  Integer Value = 0;
  Integer MinValue = 0;
  Integer MaxValue = 0;  // 0 and 0: no range
};

struct TTrackBarState : TControlState {
  using TControlState::TControlState;
  Integer Min = 0;
  Integer Max = 3;
  Integer Position = 0;
};

// Radio groups and drop-down lists: items and the selected index (-1 none).
struct TItemsState : TControlState {
  using TControlState::TControlState;
  std::vector<String> Items;
  Integer ItemIndex = -1;
};
using TRadioGroupState = TItemsState;
using TComboBoxState = TItemsState;

struct TMenuItemState : TControlState {
  using TControlState::TControlState;
  bool Checked = false;
  Integer Tag = 0;
};

// Group boxes, page controls, labels and panels: enabled, visible and their caption.
using TPanelState = TControlState;

// A label whose click does something by its tag (the help labels of the main window).
struct TLabelState : TControlState {
  using TControlState::TControlState;
  Integer Tag = 0;
};

struct TProgressBarState : TControlState {
  using TControlState::TControlState;
  Integer Position = 0;
  Integer Max = 100;
  Integer Step = 100;
  Integer Tag = 0;
};

// A list of lines with check boxes; each line carries a number of its own (a script's index or ID).
struct TCheckListItem {
  String Caption;
  bool Checked = false;
  Integer Data = 0;
};

struct TCheckListBoxState : TControlState {
  using TControlState::TControlState;
  std::vector<TCheckListItem> Items;
  bool AnyChecked() const {
    for (const TCheckListItem& i : Items)
      if (i.Checked) return true;
    return false;
  }
  Integer CheckedCount() const {
    Integer n = 0;
    for (const TCheckListItem& i : Items) n += i.Checked ? 1 : 0;
    return n;
  }
};

struct TStatusBarState : TControlState {
  using TControlState::TControlState;
  String Panels[3];
};

// A timer: the interval in milliseconds as an unsigned 32-bit number (up to about 49.7 days); an
// interval of 0 never fires.
struct TTimerState {
  TTimerState() = default;
  TTimerState(const String& AName, Cardinal AInterval, bool AEnabled)
      : Name(AName), Interval(AInterval), Enabled(AEnabled) {}
  String Name;
  Cardinal Interval = 1000;
  bool Enabled = false;
};

// The log memo: plain-text lines, each with its colour. The view follows through the two events.
enum class TLogColor { Black, Red, Green, Grey };

struct TLogLine {
  String Text;
  TLogColor Color = TLogColor::Black;
};

struct TLogMemoState : TControlState {
  using TControlState::TControlState;
  std::vector<TLogLine> Lines;
  std::function<void(const TLogLine&)> OnAppend;
  std::function<void()> OnClear;

  void Append(const String& AText, TLogColor AColor) {
    Lines.push_back({AText, AColor});
    if (OnAppend) OnAppend(Lines.back());
  }
  void Clear() {
    Lines.clear();
    if (OnClear) OnClear();
  }
};
