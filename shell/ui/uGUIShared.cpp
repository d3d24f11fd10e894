// The shared window resources.

#include "shell/ui/uGUIShared.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/ui/zWindowPlace.h"
#include "core/zGUIShared.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"
#include "shell/uMain.h"
#include "shell/uShellPlatform.h"
#include "shell/ui/uHelpViewerView.h"

namespace {

TGUIShared* gGUIShared = nullptr;

QString Q(const String& s) { return QStr(s); }

// The next piece of a filter: the text before the first "|" (the rest after it, trimmed), or the
// whole text.
String NextPiece(String& AText) {
  size_t bar = AText.find(u'|');
  String piece;
  if (bar == String::npos) {
    piece = AText;
    AText.clear();
  } else {
    piece = AText.substr(0, bar);
    AText = Trim(AText.substr(bar + 1));
  }
  return piece;
}

QStringList NameFilters(const std::vector<TFileType>& types) {
  QStringList filters;
  for (const TFileType& t : types) {
    QString mask = Q(t.second);
    mask.replace(u';', u' ');
    // A name that shows its masks already ("Profiles (*.prf)") keeps them once.
    const QString name = Q(t.first).trimmed();
    if (name.endsWith(u')') && name.contains(u'('))
      filters << name;
    else
      filters << name + QStringLiteral(" (") + mask + QStringLiteral(")");
  }
  return filters;
}

// A drive path of the machine as a host path for the dialog, and back.
QString HostOf(const String& ADrivePath) {
  if (ADrivePath.empty()) return QString();
  platform::ResolvedPath r;
  if (platform::ResolveHostPath(ADrivePath, r) != 0) return QString();
  return QString::fromStdString(r.host);
}

// What the user chose is a file of this computer: its drive path where the examined machine's
// volumes hold it (its own drive for the program's and the temporary folders), else its path on
// the machine's view of the files the user names, which reaches this computer's file on every
// machine.
String DriveOf(const QString& AHostPath) {
  if (AHostPath.isEmpty()) return String();
  return ShellPlatform::UserOwnPathToDrivePath(StrQ(AHostPath), false);
}

// Where a save dialog starts for a bare suggested name: the program's folder when it can be
// written, else the user's home; never a folder of the examined disk it does not name.
QString SaveStartFolder() {
  const QString program = HostOf(ExtractFilePath(ShellGlobals().ExeFileName));
  if (!program.isEmpty() && QFileInfo(program).isDir() && QFileInfo(program).isWritable())
    return program;
  return QDir::homePath();
}

// Runs a file dialog modally, over the window it is opened from (never at the corner of the screen,
// where the hidden resource form that owns it stands). Its name box's completion list goes with
// it: a list still open when the user chose would stay on the screen over whatever comes next.
int ExecFileDialog(QFileDialog* ADialog) {
  PlaceOverOwner(ADialog, WindowAskedFrom());
  const int result = ADialog->exec();
  for (QLineEdit* edit : ADialog->findChildren<QLineEdit*>())
    if (QCompleter* completer = edit->completer()) completer->popup()->hide();
  return result;
}

QPixmap NewPixmap(int w, int h) {
  QPixmap p(w, h);
  p.fill(Qt::transparent);
  return p;
}

void DrawButton(QPixmap& APix, const QColor& AColor, int AKind) {
  QPainter p(&APix);
  p.setRenderHint(QPainter::Antialiasing);
  const int h = APix.height();
  const int w = APix.width();
  p.setPen(QPen(AColor.darker(140), 1));
  p.setBrush(AColor);
  const int s = h - 6;
  const int x = (w - s) / 2;
  switch (AKind) {
    case 0: {  // start: a triangle
      QPainterPath path;
      path.moveTo(x, 3);
      path.lineTo(x + s, h / 2.0);
      path.lineTo(x, h - 3);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case 1:  // pause: two bars
      p.drawRect(x + 1, 3, s / 3, s);
      p.drawRect(x + s - s / 3 - 1, 3, s / 3, s);
      break;
    case 2:  // stop: a square
      p.drawRect(x, 3, s, s);
      break;
    default:  // cancel: a cross
      p.setPen(QPen(AColor, 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(x, 3, x + s, h - 3);
      p.drawLine(x + s, 3, x, h - 3);
      break;
  }
}

QPixmap StatePicture(int AState) {
  QPixmap pix = NewPixmap(16, 16);
  if (AState == 0) return pix;
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 60, 60), 1));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(2.5, 2.5, 11, 11));
  switch (AState) {
    case 2: {  // a check mark
      p.setPen(QPen(QColor(0, 120, 0), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      QPainterPath path;
      path.moveTo(4.5, 8.5);
      path.lineTo(7, 11);
      path.lineTo(11.5, 5);
      p.setBrush(Qt::NoBrush);
      p.drawPath(path);
      break;
    }
    case 3:  // partly: a grey square inside
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(130, 130, 130));
      p.drawRect(QRectF(5, 5, 6, 6));
      break;
    case 4:  // this folder alone: a blue dot
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(20, 80, 200));
      p.drawEllipse(QRectF(5, 5, 6, 6));
      break;
    default:
      break;
  }
  return pix;
}

QPixmap ToolPicture(int AIndex) {
  QPixmap pix = NewPixmap(16, 16);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  switch (AIndex) {
    case 0:  // save: a disk
      p.setPen(QColor(30, 30, 90));
      p.setBrush(QColor(70, 90, 170));
      p.drawRect(2, 2, 12, 12);
      p.setBrush(Qt::white);
      p.drawRect(4, 2, 8, 5);
      break;
    case 1:  // refresh: an open circle with an arrow head
      p.setPen(QPen(QColor(0, 130, 0), 2));
      p.drawArc(QRectF(3, 3, 10, 10), 30 * 16, 300 * 16);
      p.setBrush(QColor(0, 130, 0));
      p.drawPolygon(QPolygonF({QPointF(11, 1), QPointF(15, 5), QPointF(10, 6)}));
      break;
    case 2:  // report: a sheet with lines
      p.setPen(QColor(80, 80, 80));
      p.setBrush(Qt::white);
      p.drawRect(3, 1, 10, 14);
      for (int y = 4; y <= 12; y += 3) p.drawLine(5, y, 11, y);
      break;
    case 3:  // quarantine: a closed box
      p.setPen(QColor(120, 70, 0));
      p.setBrush(QColor(220, 160, 60));
      p.drawRect(2, 5, 12, 9);
      p.drawLine(2, 8, 14, 8);
      break;
    case 6:  // delete: a red cross
      p.setPen(QPen(QColor(200, 0, 0), 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(4, 4, 12, 12);
      p.drawLine(12, 4, 4, 12);
      break;
    case 8:  // filter: a funnel
      p.setPen(QColor(60, 60, 60));
      p.setBrush(QColor(160, 160, 220));
      p.drawPolygon(QPolygonF({QPointF(2, 3), QPointF(14, 3), QPointF(9, 9), QPointF(9, 14),
                               QPointF(7, 14), QPointF(7, 9)}));
      break;
    case 9:  // web search: a globe
      p.setPen(QColor(0, 70, 140));
      p.setBrush(QColor(120, 180, 240));
      p.drawEllipse(2, 2, 12, 12);
      p.drawLine(2, 8, 14, 8);
      p.drawEllipse(5, 2, 6, 12);
      break;
    default:
      break;
  }
  return pix;
}

}  // namespace

std::vector<TFileType> FillFileTypes(const String& AFilter) {
  std::vector<TFileType> types;
  String text = Trim(AFilter);
  while (!text.empty()) {
    String name = NextPiece(text);
    String mask = NextPiece(text);
    if (name.empty()) continue;
    if (mask.empty()) mask = name;
    types.emplace_back(name, mask);
  }
  return types;
}

bool IsClassicDialogOS() { return platform::Current().os.major < 6; }

TGUIShared* GUIShared() { return gGUIShared; }

TGUIShared::TGUIShared(QWidget* AParent) : QWidget(AParent) {
  setObjectName(QStringLiteral("GUIShared"));
  DrawPictures();
  gGUIShared = this;
  TranslateForm(this);
}

QFileDialog* TGUIShared::OpenFileDialog() {
  const bool classic = IsClassicDialogOS();
  QFileDialog*& d = classic ? OpenDialog : FileOpenDialog;
  if (d) return d;
  d = new QFileDialog(this);
  if (classic) {
    d->setObjectName(QStringLiteral("OpenDialog"));
    d->setFilter(d->filter() | QDir::Hidden);
    d->setFileMode(QFileDialog::AnyFile);
  } else {
    d->setObjectName(QStringLiteral("FileOpenDialog"));
    d->setFileMode(QFileDialog::ExistingFile);
  }
  TranslateForm(d);
  return d;
}

QFileDialog* TGUIShared::SaveFileDialog() {
  const bool classic = IsClassicDialogOS();
  QFileDialog*& d = classic ? SaveDialog : FileSaveDialog;
  if (d) return d;
  d = new QFileDialog(this);
  d->setObjectName(classic ? QStringLiteral("SaveDialog") : QStringLiteral("FileSaveDialog"));
  d->setAcceptMode(QFileDialog::AcceptSave);
  if (classic) {
    d->setDefaultSuffix(QStringLiteral("txt"));
    d->selectFile(QStringLiteral("qvt_log"));
    d->setNameFilters(NameFilters(FillFileTypes(TranslateStr(u"$QVT1058"))));
    d->setWindowTitle(Q(TranslateStr(u"$QVT1027")));
  }
  TranslateForm(d);
  return d;
}

TGUIShared::~TGUIShared() {
  if (gGUIShared == this) gGUIShared = nullptr;
  SetFileDialogService({});
  SetFilteredSaveDialog(nullptr);
}

void TGUIShared::DrawPictures() {
  imgStart = NewPixmap(60, 20);
  DrawButton(imgStart, QColor(40, 170, 60), 0);
  imgPause = NewPixmap(60, 20);
  DrawButton(imgPause, QColor(230, 170, 30), 1);
  imgStop = NewPixmap(60, 20);
  DrawButton(imgStop, QColor(200, 40, 40), 2);
  imgCancel = NewPixmap(36, 18);
  DrawButton(imgCancel, QColor(200, 40, 40), 3);
  ilStateImageList.clear();
  for (int i = 0; i <= 4; ++i) ilStateImageList.push_back(StatePicture(i));
  ilButtons.clear();
  for (int i = 0; i <= 9; ++i) ilButtons.push_back(ToolPicture(i));
}

String TGUIShared::ExecuteFileOpenDialog(const String& ATitle, const String& AFilter,
                                         const String& ADefExt) {
  QFileDialog* d = OpenFileDialog();
  // The title says what is chosen.
  d->setWindowTitle(Q(TranslateStr(ATitle.empty() ? String(u"$QVT2819") : ATitle)));
  d->setNameFilters(NameFilters(FillFileTypes(TranslateStr(AFilter))));
  d->setDefaultSuffix(Q(TranslateStr(ADefExt)));
  if (ExecFileDialog(d) != QDialog::Accepted || d->selectedFiles().isEmpty()) return String();
  const String name = DriveOf(d->selectedFiles().first());
  if (name.empty() || !FileExistsW(name)) return String();
  return name;
}

String TGUIShared::ExecuteFileSaveDialog(const String& ATitle, const String& AFilter,
                                         const String& ADefExt, const String& AFileName,
                                         Integer* AFilterIndex) {
  QFileDialog* d = SaveFileDialog();
  d->setWindowTitle(Q(TranslateStr(ATitle.empty() ? String(u"$QVT2821") : ATitle)));
  const QStringList filters = NameFilters(FillFileTypes(TranslateStr(AFilter)));
  d->setNameFilters(filters);
  if (AFilterIndex && *AFilterIndex >= 1 && *AFilterIndex <= filters.size())
    d->selectNameFilter(filters[*AFilterIndex - 1]);
  d->setDefaultSuffix(Q(TranslateStr(ADefExt)));
  const String suggested = TranslateStr(AFileName);
  // A suggested name with a folder starts there; a bare one in the program's folder or home.
  const bool bare = suggested.find_first_of(u"\\/") == String::npos;
  const QString host = bare ? QString() : HostOf(suggested);
  if (bare || host.isEmpty()) d->setDirectory(SaveStartFolder());
  d->selectFile(host.isEmpty() ? Q(ExtractFileName(suggested)) : host);
  if (ExecFileDialog(d) != QDialog::Accepted || d->selectedFiles().isEmpty()) return String();
  if (AFilterIndex) *AFilterIndex = Integer(filters.indexOf(d->selectedNameFilter()) + 1);
  return DriveOf(d->selectedFiles().first());
}

String TGUIShared::ExecuteFolderDialog(const String& ATitle, const String& AStartFolder) {
  if (!FolderDialog) {
    FolderDialog = new QFileDialog(this);
    FolderDialog->setObjectName(QStringLiteral("FolderDialog"));
    FolderDialog->setFileMode(QFileDialog::Directory);
    FolderDialog->setOption(QFileDialog::ShowDirsOnly, true);
    TranslateForm(FolderDialog);
  }
  QFileDialog* d = FolderDialog;
  d->setWindowTitle(Q(TranslateStr(ATitle.empty() ? String(u"$QVT2822") : ATitle)));
  const QString start = HostOf(AStartFolder);
  d->setDirectory(start.isEmpty() || !QFileInfo(start).isDir() ? SaveStartFolder() : start);
  if (ExecFileDialog(d) != QDialog::Accepted || d->selectedFiles().isEmpty()) return String();
  return DriveOf(d->selectedFiles().first());
}

String TGUIShared::ExecuteHTMLSaveDialog(const String& AFileName) {
  return ExecuteFileSaveDialog(u"$QVT1027", u"$QVT0015", u"htm", AFileName);
}

void TGUIShared::RegisterFileDialogService() {
  TFileDialogService service;
  service.Save = [this](const String& title, const String& filter, const String& name,
                        const String& ext) {
    return ExecuteFileSaveDialog(title, filter, ext, name);
  };
  service.Open = [this](const String& title, const String& filter, const String& ext) {
    return ExecuteFileOpenDialog(title, filter, ext);
  };
  service.Folder = [this](const String& title, const String& start) {
    return ExecuteFolderDialog(title, start);
  };
  SetFileDialogService(std::move(service));
  SetFilteredSaveDialog(
      [this](const String& title, const String& filter, const String& name, const String& ext,
             Integer& index) { return ExecuteFileSaveDialog(title, filter, ext, name, &index); });
}
