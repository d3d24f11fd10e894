// The scan run and the file and folder scan of the main window.

#include "shell/uMain.h"

void TMain::mbStartClick() {}

void TMain::mbStopClick() {}

void TMain::tProgressTimer() {}

Integer TMain::VirusScan(const String&, bool, TProcessInfo*, const TQVTArcInfoArray&, bool) {
  return -1;
}

Integer TMain::VirusScanNTFSStreams(const String&, bool) { return 0; }

bool TMain::ScanDir(const String&, bool, bool) { return false; }

bool TMain::IQ_Check(const String&, TProcessInfo*, const TQVTFileInfo&) { return true; }

bool TMain::SearchPorts() { return true; }

bool TMain::DoQVTFileExtracted(const TQVTArcInfoArray&) { return false; }

bool TMain::DoQVTFileCheckName(const String&) { return false; }

bool TMain::DoQVTExtractLog(const String&, Integer) { return true; }
