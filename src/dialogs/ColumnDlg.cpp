/*
 * Runs a modal dialog in which columns are picked from a two-column grid into a one-line list that
 * stands for a comma-separated text. The owner fills the grid with AddColumn, calling BeginColumns
 * before the rows of a new set, then loads the current text with SetChoice, shows the dialog and
 * reads GetChoice. The arrow buttons edit the list at once, while OK and cancel only close with a
 * result, so after a cancel the list still holds the edits.
 */
#include "dialogs/ColumnDlg.h"

#include "vcl/Aligrid.h"
#include "vcl/Controls.h"
#include "vcl/Fonts.h"
#include "vcl/ModalResult.h"

#include <QListWidget>
#include <QScrollBar>
#include <utility>
#include <QPushButton>

TColumnDialog* ColumnDialog = nullptr;

namespace {
constexpr int ListColumns = 10;
constexpr int MaxCommas = 10;
}

TColumnDialog::TColumnDialog(QWidget* parent)
    : TModalForm(parent, QStringLiteral("Выбор колонок"), QSize(356, 259), QPoint(345, 219))
{
    Grid = new TStringAlignGrid(this, 2);
    Grid->setGeometry(10, 10, 335, 120);
    Grid->SetRowHeight(20);
    Grid->SetColWidth(0, 63);
    Grid->SetColWidth(1, 241);
    Grid->SetColAlignment(0, Qt::AlignCenter);
    Grid->SetColFont(0, SansFont(13));
    Grid->SetColColour(0, QColor(clNavy));
    Grid->SetColAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
    Grid->SetCells(0, 0, QStringLiteral("Колонка"));
    Grid->SetCells(1, 0, QStringLiteral("Наименование"));

    // Qt makes push buttons in a dialog auto-default, so without the two calls below Enter could
    // press one of them.
    auto button = [this](const QString& text, int left, int width) {
        auto* b = new QPushButton(text, this);
        b->setGeometry(left, 218, width, 25);
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    BtnOK = button(QStringLiteral("Да"), 91, 79);
    BtnCancel = button(QStringLiteral("Отмена"), 180, 78);

    SbAdd = new TSpeedButton(this, QStringLiteral(":/pictures/down.svg"), QStringLiteral(":/pictures/down-disabled.svg"));
    SbAdd->setGeometry(145, 144, 26, 22);
    SbDel = new TSpeedButton(this, QStringLiteral(":/pictures/up.svg"), QStringLiteral(":/pictures/up-disabled.svg"));
    SbDel->setGeometry(179, 144, 26, 22);

    List = new QListWidget(this);
    List->setGeometry(11, 180, 336, 22);
    List->setFont(SansFont(15, true));
    QPalette pal = List->palette();
    pal.setColor(QPalette::Text, QColor(clNavy));
    List->setPalette(pal);
    List->setFlow(QListView::LeftToRight);
    List->setWrapping(false);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    List->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    List->setUniformItemSizes(true);
    // Ten cells share the width inside the frame: with a frame of 1 pixel, (336 - 2) / 10 gives 33
    // each.
    List->setGridSize(QSize((List->width() - 2 * List->frameWidth()) / ListColumns, 16));
    List->setTextElideMode(Qt::ElideNone);

    setTabOrder(Grid, BtnOK);
    setTabOrder(BtnOK, BtnCancel);
    setTabOrder(BtnCancel, List);

    connect(BtnOK, &QPushButton::clicked, this, &TColumnDialog::BtnOKClick);
    connect(BtnCancel, &QPushButton::clicked, this, &TColumnDialog::BtnCancelClick);
    connect(SbAdd, &QToolButton::clicked, this, &TColumnDialog::SbAddClick);
    connect(SbDel, &QToolButton::clicked, this, &TColumnDialog::SbDelClick);
}

void TColumnDialog::AddColumn(const QString& letters, const QString& heading)
{
    // The insert pushes the blank last row down, so its old index becomes the new row's: with just
    // a heading and the blank row, that is 1.
    const int last = Grid->RowCount() - 1;
    Grid->InsertRow(last);
    Grid->SetCells(0, last, letters);
    Grid->SetCells(1, last, heading);
}

void TColumnDialog::BeginColumns()
{
    setFirst_ = Grid->RowCount() - 1;
    showSet_ = true;
}

// The request is used up by the first show even when nothing moves. A setFirst_ equal to the blank
// last row means that no column was added after BeginColumns.
void TColumnDialog::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    // Only a second set-up moves anything: the first one's rows come first anyway.
    if (!std::exchange(showSet_, false) || setFirst_ <= 1 || setFirst_ >= Grid->RowCount() - 1)
        return;
    Grid->SetRow(setFirst_);
    Grid->scrollToItem(Grid->item(setFirst_, 0), QAbstractItemView::PositionAtTop);
}

void TColumnDialog::SetChoice(const QString& list)
{
    List->clear();
    if (list.isEmpty())
        return;
    QString rest = list;
    // With twelve pieces A to L, ten passes add A to J and the remaining "K,L" becomes the
    // eleventh item, which GetChoice joins back into the same text.
    for (int i = 0; i < MaxCommas; ++i) {
        const qsizetype comma = rest.indexOf(u',');
        if (comma < 0)
            break;
        List->addItem(rest.left(comma));
        rest = rest.mid(comma + 1);
    }
    List->addItem(rest);
}

QString TColumnDialog::GetChoice() const
{
    QStringList items;
    items.reserve(List->count());
    for (int i = 0; i < List->count(); ++i)
        items << List->item(i)->text();
    return items.join(u',');
}

void TColumnDialog::BtnOKClick()
{
    done(mrOk);
}

void TColumnDialog::BtnCancelClick()
{
    done(mrCancel);
}

void TColumnDialog::SbAddClick()
{
    List->addItem(Grid->Cells(0, Grid->Row()));
}

void TColumnDialog::SbDelClick()
{
    for (int i = 0; i < List->count(); ++i) {
        if (List->item(i)->isSelected()) {
            // takeItem gives up the list's ownership, so the item must be deleted here. Single
            // selection leaves no second item to look for.
            delete List->takeItem(i);
            return;
        }
    }
}
