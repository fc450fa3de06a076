/*
 * Makes and destroys the global forms; the files dialog holds pointers into the main window's
 * fields, so it goes first, and the nulled globals let FreeForms run twice, as in a batch.
 */
#include "app/Forms.h"

#include "app/Main.h"
#include "dialogs/ColumnDlg.h"
#include "dialogs/FOpenDlg.h"

void CreateForms(std::unique_ptr<TChannel> channel)
{
    MainForm = new TMainForm(std::move(channel));
    FOpenDialog = new TFOpenDialog({&MainForm->FPatternPath, &MainForm->FPatternBook, &MainForm->FAddrPath,
                                    &MainForm->FAddrBook, &MainForm->FOutPath, &MainForm->FOutBook});
    ColumnDialog = new TColumnDialog;
}

void FreeForms()
{
    delete ColumnDialog;
    ColumnDialog = nullptr;
    delete FOpenDialog;
    FOpenDialog = nullptr;
    delete MainForm;
    MainForm = nullptr;
}
