#pragma once

#include "vcl/Dialog.h"

#include <QList>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;

// The fixed words printed before the parts of one envelope field: one edit
// box per part, beside the part's column and heading.
class TFieldWordsDialog : public TModalForm
{
    Q_OBJECT
public:
    // parts: how each part is named ("H — Квартира"); words: the current
    // fixed words, by part.
    TFieldWordsDialog(QWidget* parent, const QStringList& parts, const QStringList& words);

    // The words as the edit boxes hold them, by part.
    QStringList Words() const;

    QList<QLabel*> Names;   // the parts, beside their edit boxes
    QList<QLineEdit*> Edits;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;
};
