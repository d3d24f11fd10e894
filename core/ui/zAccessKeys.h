#pragma once
// Access keys: the underlined letter of a caption that Alt and the letter reach (the menu of a
// menu bar, a button, a check box), and that the letter alone reaches inside an open menu. They
// are given from the captions as the window shows them, in the user's language, and never stored
// in the message texts, which name the same things in log lines and hints too: the menu bar's
// titles first, then the window's buttons, check boxes and radio buttons in the order they were
// made, each the first letter of one of its words where that is still free, else another of its
// letters. A key is unique within the menu bar and the controls shown with it (a tab page's
// controls share the keys of what stands outside the tab control, not those of the other pages)
// and within each menu. A key a caption brings with it ("&" before a letter) is kept while it is
// unique there.

#include <QString>

class QAbstractButton;
class QAction;
class QWidget;

// The caption without its access-key mark ("&&" stays one "&").
QString WithoutAccessKey(const QString& AText);
// The lower-case access key of a caption; a null character when it has none.
QChar AccessKeyOf(const QString& AText);

// Sets a caption unless the control shows it already: the key it was given stays.
void SetCaption(QAbstractButton* AButton, const QString& AText);
void SetCaption(QAction* AAction, const QString& AText);

// Gives the window's menu bar, menus and controls their keys. A menu given as the window gets the
// keys of its own items.
void AssignAccessKeys(QWidget* AWindow);

// From now on every window of the application gets its keys when it shows and again when a
// caption of it changed (the file dialogs of the toolkit keep their own).
void InstallAccessKeys();
