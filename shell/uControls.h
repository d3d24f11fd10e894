#pragma once
// Qt-free states of the window controls. A window keeps its controls' states here and its logic
// works on them; the window's Qt view shows them and writes user input back. Each state carries the
// control's name, which the view gives its widget as objectName.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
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
  bool Enabled = true;  // false: shown greyed, cannot be ticked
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
  // What a panel's text means (a message key; empty: nothing): its tooltip, before the text.
  String PanelHints[3];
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

// The lines of a log memo, read like a vector of lines (each read gives a copy). They are kept as
// UTF-8 in blocks of 64 KiB with a small entry per line, so that a log of many thousands of lines
// costs about its text once (a run may log a line for every one of 40,000 detections). Every text
// reads back exactly as it was added (a lone surrogate too).
class TLogLines {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TLogLine;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TLogLine;
    const_iterator() = default;
    const_iterator(const TLogLines* AOwner, size_t AIndex) : FOwner(AOwner), FIndex(AIndex) {}
    TLogLine operator*() const { return (*FOwner)[FIndex]; }
    const_iterator& operator++() {
      ++FIndex;
      return *this;
    }
    const_iterator operator++(int) { return {FOwner, FIndex++}; }
    const_iterator& operator+=(difference_type n) {
      FIndex += size_t(n);
      return *this;
    }
    const_iterator operator+(difference_type n) const { return {FOwner, FIndex + size_t(n)}; }
    difference_type operator-(const const_iterator& o) const {
      return difference_type(FIndex) - difference_type(o.FIndex);
    }
    bool operator==(const const_iterator& o) const { return FIndex == o.FIndex; }
    bool operator!=(const const_iterator& o) const { return FIndex != o.FIndex; }

   private:
    const TLogLines* FOwner = nullptr;
    size_t FIndex = 0;
  };

  size_t size() const { return FEntries.size(); }
  bool empty() const { return FEntries.empty(); }
  TLogLine operator[](size_t AIndex) const;
  TLogLine front() const { return (*this)[0]; }
  TLogLine back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  void push_back(const TLogLine& ALine);
  void clear();
  operator std::vector<TLogLine>() const { return {begin(), end()}; }

 private:
  struct Entry {
    uint32_t Block, Offset, Size;
    TLogColor Color;
  };
  std::vector<std::string> FBlocks;
  std::vector<Entry> FEntries;
};

struct TLogMemoState : TControlState {
  using TControlState::TControlState;
  TLogLines Lines;
  std::function<void(const TLogLine&)> OnAppend;
  std::function<void()> OnClear;

  void Append(const String& AText, TLogColor AColor) {
    const TLogLine line{AText, AColor};
    Lines.push_back(line);
    if (OnAppend) OnAppend(line);
  }
  void Clear() {
    Lines.clear();
    if (OnClear) OnClear();
  }
};
