#pragma once

// "Просмотр конверта": one recipient's envelope as the office prints it, with
// what the checks find wrong in it; PgUp/PgDn go to the previous and next
// rows, Esc closes. "Замечания": the remarks of the last run, row by row,
// each a click away from its preview.

#include "mapping/AddressChecks.h"

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>

class QLabel;
class QSpinBox;
class QTableWidget;
class QToolButton;

// What the preview shows of one row.
struct TPreviewPage
{
    QByteArray Png;        // the rendered envelope; empty with Error
    QStringList Remarks;   // what the checks find, one line each
    QString Error;         // why there is no picture
};

class TPreviewForm : public QDialog
{
    Q_OBJECT

public:
    using TRender = std::function<TPreviewPage(int row)>;
    TPreviewForm(TRender render, QWidget* parent = nullptr);

    // Shows the envelope of row (1 or more).
    void ShowRow(int row);
    int Row() const;

    QLabel* Picture = nullptr;
    QLabel* RemarksLabel = nullptr;
    QSpinBox* EditRow = nullptr;
    QToolButton* SbPrev = nullptr;
    QToolButton* SbNext = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TRender render_;
    bool showing_ = false;   // a row is being rendered: a key pressed meanwhile waits
};

class TRemarksForm : public QDialog
{
    Q_OBJECT

public:
    // run: makes the envelopes of just the recipient rows the remarks name.
    TRemarksForm(const QList<TRemark>& remarks, std::function<void(int row)> preview, QWidget* parent = nullptr,
                 std::function<void(const QList<qint64>& rows)> run = {});

    QTableWidget* Grid = nullptr;
    QToolButton* SbPreview = nullptr;
    QToolButton* SbRunRows = nullptr;
    // The recipient rows the remarks name, each once, in their order.
    QList<qint64> RecipientRows() const;

private:
    QList<TRemark> remarks_;
};
