#pragma once

#include "excel/Channel.h"

#include <memory>

// Creates the three forms in their fixed order: the main window (which
// restores the settings), then the files dialog (which reads the restored
// paths), then the column dialog. channel: the spreadsheet under the link;
// LibreOffice Calc when empty.
void CreateForms(std::unique_ptr<TChannel> channel = {});

// Destroys the forms that exist, the dialogs first, and clears the globals.
void FreeForms();
