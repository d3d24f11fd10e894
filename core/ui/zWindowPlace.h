#pragma once
// Where a window opens: whole on its screen, its frame and title bar included, and over the window
// it belongs to. A window that has not been shown yet has no frame the window system told of:
// then the frame is taken as the style draws one (a title bar and borders), so that the title bar
// never lands above the screen.

#include <QMargins>
#include <QString>
#include <initializer_list>

class QWidget;

// The room the window's frame takes around its client area (at least what the style's title bar
// and borders take, for a window with a title bar).
QMargins FrameAllowance(const QWidget* AWindow);

// The width a window's title bar needs to show the title whole: the title in the bold face that
// window systems draw titles with, and room for the window's icon and three buttons of the bar.
int TitleBarWidth(const QString& ATitle, const QWidget* AWindow);

// Moves the window, and shrinks it where the screen is smaller, so that it stands whole, frame
// included, on the screen that holds most of it (the primary screen when none does).
void KeepOnScreen(QWidget* AWindow);

// Centres the window over its owner's frame (on the owner's screen; centred on the screen when
// there is no owner) and keeps it on screen. A window never resized takes its preferred size
// first, as showing it would give it.
void PlaceOverOwner(QWidget* AWindow, const QWidget* AOwner);

class QAbstractItemView;
// Before the window shows: makes it wide enough for each grid (a table or a tree list) to show
// all of its columns whole (with room for a vertical scroll bar), as far as its screen allows,
// its frame included; never narrower.
void WidenToShowColumns(QWidget* AWindow, std::initializer_list<QAbstractItemView*> AGrids);

// From now on every window of the application opens whole on its screen: one larger than the
// screen is made smaller, and one whose place the program or the toolkit chose (a dialog, a
// window moved before it shows) is moved into the screen, its title bar included; a dialog with
// no owner that nothing placed (a tool window) opens centred over the window it is opened from. A window whose
// place the window system chooses keeps that place.
void InstallWindowPlacement();
