// Connect and run handlers, and the workbook macro commands of the main window.
// (placeholder bodies; the link's job lands here)
#include "app/Main.h"

std::array<QString, 7> FieldValues;

void TMainForm::SbConnecClick() {}
void TMainForm::SbRunClick() {}
void TMainForm::OpenBook(const QString&) {}
void TMainForm::SaveBookAs(const QString&) {}
void TMainForm::ActivateBook(const QString&) {}
void TMainForm::SelectRows(int, int) {}
void TMainForm::CopyRows(int, int) {}
void TMainForm::PasteAtRow(int) {}
void TMainForm::SaveBook() {}
