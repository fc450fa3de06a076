/*
 * Two dialogs over the address checks. The preview asks its render callback for one row at a time
 * and shows the picture, or the reason there is none, with the remarks below. The buttons, the
 * paging keys and the row box lead to ShowRow, and the row box itself holds the current row. The
 * constructor renders nothing: the first picture comes with the first ShowRow. The remarks dialog
 * lists its own copy of the remarks and hands rows back through two callbacks, one to preview a
 * row and one to make the envelopes of the recipient rows.
 */
#include "app/Preview.h"

#include "vcl/Fonts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

TPreviewForm::TPreviewForm(TRender render, QWidget* parent) : QDialog(parent), render_(std::move(render))
{
    setWindowTitle(QStringLiteral("Просмотр конверта"));
    setFont(SansFont(11));
    auto* layout = new QVBoxLayout(this);

    auto* bar = new QHBoxLayout;
    SbPrev = new QToolButton(this);
    SbPrev->setText(QStringLiteral("◀ Предыдущая"));
    SbPrev->setToolTip(QStringLiteral("PgUp"));
    SbNext = new QToolButton(this);
    SbNext->setText(QStringLiteral("Следующая ▶"));
    SbNext->setToolTip(QStringLiteral("PgDn"));
    EditRow = new QSpinBox(this);
    // The upper end equals SheetRows, the row count of the bigger sheet formats. Setting the range
    // before the signal is connected lifts the box from 0 to 1 without a render.
    EditRow->setRange(1, 1048576);
    // Typed digits count only once the entry is finished; otherwise typing 120 would render rows
    // 1, 12 and 120.
    EditRow->setKeyboardTracking(false);
    auto* rowCaption = new QLabel(QStringLiteral("Строка"), this);
    bar->addWidget(rowCaption);
    bar->addWidget(EditRow);
    bar->addSpacing(12);
    bar->addWidget(SbPrev);
    bar->addWidget(SbNext);
    bar->addStretch();
    layout->addLayout(bar);

    Picture = new QLabel(this);
    Picture->setMinimumSize(880, 440);
    Picture->setAlignment(Qt::AlignCenter);
    Picture->setFrameShape(QFrame::StyledPanel);
    Picture->setStyleSheet(QStringLiteral("background: white"));
    layout->addWidget(Picture, 1);

    RemarksLabel = new QLabel(this);
    RemarksLabel->setWordWrap(true);
    // A remark with < or & in it is shown as it stands, not read as markup.
    RemarksLabel->setTextFormat(Qt::PlainText);
    RemarksLabel->setMinimumHeight(48);
    RemarksLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(RemarksLabel);

    connect(SbPrev, &QToolButton::clicked, this, [this] { ShowRow(Row() - 1); });
    connect(SbNext, &QToolButton::clicked, this, [this] { ShowRow(Row() + 1); });
    connect(EditRow, &QSpinBox::valueChanged, this, [this](int row) { ShowRow(row); });
}

int TPreviewForm::Row() const
{
    return EditRow->value();
}

void TPreviewForm::ShowRow(int row)
{
    // Should the render callback process events, a key or click can call this again while it runs;
    // such a call is dropped, not queued. A row outside the box's range is dropped too: paging
    // back from row 1 asks for 0 and changes nothing.
    if (showing_ || row < EditRow->minimum() || row > EditRow->maximum())
        return;
    showing_ = true;
    {
        // The box follows a row chosen by button or key. Its signal is blocked because
        // valueChanged leads back here.
        const QSignalBlocker quiet(EditRow);
        EditRow->setValue(row);
    }
    const TPreviewPage page = render_(row);
    QImage image;
    // An error text wins over the picture bytes; bytes that do not decode as PNG get the general
    // message instead.
    if (page.Error.isEmpty() && image.loadFromData(page.Png, "PNG")) {
        // Fitted inside the frame at the label's present size, proportions kept: in an area of 880
        // by 440, a picture of 1760 by 1100 becomes 704 by 440.
        Picture->setPixmap(QPixmap::fromImage(image.scaled(Picture->contentsRect().size(), Qt::KeepAspectRatio,
                                                           Qt::SmoothTransformation)));
    } else {
        Picture->setPixmap({});
        Picture->setText(page.Error.isEmpty() ? QStringLiteral("Конверт не удалось показать.") : page.Error);
    }
    RemarksLabel->setText(page.Remarks.isEmpty() ? QStringLiteral("Замечаний нет.")
                                                 : QStringLiteral("Замечания:\n") + page.Remarks.join(u'\n'));
    // SbNext needs no such line: at the last row the range check above stops it.
    SbPrev->setEnabled(row > EditRow->minimum());
    showing_ = false;
}

void TPreviewForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_PageUp) {
        ShowRow(Row() - 1);
        return;
    }
    if (event->key() == Qt::Key_PageDown) {
        ShowRow(Row() + 1);
        return;
    }
    QDialog::keyPressEvent(event);   // Esc closes
}

// Fields numbered up to SenderFields are the sender's, so their remarks name no recipient row and
// are left out. A sender remark in row 1 and recipient remarks in rows 7, 5 and 7 give 7, 5.
QList<qint64> TRemarksForm::RecipientRows() const
{
    QList<qint64> rows;
    for (const TRemark& remark : remarks_)
        if (remark.Field > SenderFields && !rows.contains(remark.Row))
            rows << remark.Row;
    return rows;
}

TRemarksForm::TRemarksForm(const QList<TRemark>& remarks, std::function<void(int row)> preview, QWidget* parent,
                           std::function<void(const QList<qint64>& rows)> run)
    : QDialog(parent), remarks_(remarks)
{
    setWindowTitle(QStringLiteral("Замечания"));
    setFont(SansFont(11));
    resize(640, 360);
    auto* layout = new QVBoxLayout(this);
    // Grid line i stands for remarks_[i], which the preview below relies on; letting the grid sort
    // itself would break that match.
    Grid = new QTableWidget(int(remarks.size()), 3, this);
    Grid->setHorizontalHeaderLabels({QStringLiteral("Строка"), QStringLiteral("Поле"), QStringLiteral("Что не так")});
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->verticalHeader()->hide();
    Grid->horizontalHeader()->setStretchLastSection(true);
    for (int i = 0; i < remarks.size(); ++i) {
        Grid->setItem(i, 0, new QTableWidgetItem(QString::number(remarks[i].Row)));
        Grid->setItem(i, 1, new QTableWidgetItem(FieldCaption(remarks[i].Field)));
        Grid->setItem(i, 2, new QTableWidgetItem(RemarkWhat(remarks[i])));
    }
    Grid->resizeColumnsToContents();
    layout->addWidget(Grid, 1);
    SbPreview = new QToolButton(this);
    SbPreview->setText(QStringLiteral("Просмотр конверта"));
    SbPreview->setEnabled(!remarks.isEmpty());
    // Taken here for the caption and the enabled state. The remarks do not change afterwards, so a
    // click gets the same rows as were counted.
    const QList<qint64> rows = RecipientRows();
    SbRunRows = new QToolButton(this);
    SbRunRows->setText(QStringLiteral("Выполнить задание для этих строк (%1)").arg(rows.size()));
    // Without a run callback the button stays disabled, so the click handler can call run
    // untested.
    SbRunRows->setEnabled(!rows.isEmpty() && run);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(SbRunRows);
    buttons->addWidget(SbPreview);
    layout->addLayout(buttons);
    connect(SbRunRows, &QToolButton::clicked, this, [this, run] {
        const QList<qint64> rows = RecipientRows();
        // Closed before the run, so the dialog is out of the way while the envelopes are made.
        close();
        run(rows);
    });
    // Makes a line current at once, so the preview button works before the user has picked one.
    if (!remarks.isEmpty())
        Grid->selectRow(0);
    const auto open = [this, preview] {
        // currentRow is -1 when no line is current. With an empty preview callback, the button and
        // the double click do nothing.
        const int i = Grid->currentRow();
        if (i >= 0 && i < remarks_.size() && preview)
            preview(int(remarks_[i].Row));
    };
    connect(SbPreview, &QToolButton::clicked, this, open);
    connect(Grid, &QTableWidget::cellDoubleClicked, this, open);
}
