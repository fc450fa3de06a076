#pragma once

#include "vcl/Dialog.h"

#include <QString>

class QListWidget;
class QPushButton;
class TSpeedButton;
class TStringAlignGrid;

// The column choice dialog of one envelope field: the address columns in a
// grid, the chosen ones in a one-line list.
class TColumnDialog : public TModalForm
{
    Q_OBJECT
public:
    explicit TColumnDialog(QWidget* parent = nullptr);

    // Appends one column row above the grid's empty last row.
    void AddColumn(const QString& letters, const QString& heading);
    // The columns added from now on are those of a new set-up: the next time
    // the dialog opens, the grid shows them first, with the first current.
    void BeginColumns();
    // Loads a field column list into List, one item per comma-separated piece
    // (at most eleven; the eleventh keeps the rest, commas included).
    void SetChoice(const QString& list);
    // The items of List joined by ",".
    QString GetChoice() const;

    // Handlers.
    void BtnOKClick();
    void BtnCancelClick();
    void SbAddClick();
    void SbDelClick();

    TStringAlignGrid* Grid = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;
    TSpeedButton* SbAdd = nullptr;
    TSpeedButton* SbDel = nullptr;
    QListWidget* List = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    int setFirst_ = 0;           // the grid row of the current set-up's first column
    bool showSet_ = false;       // the next opening scrolls to it
};

extern TColumnDialog* ColumnDialog;
