#pragma once

#include <QDialog>
#include <QString>

// The column choice dialog of one envelope field.
class TColumnDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TColumnDialog(QWidget* parent = nullptr);

    void AddColumn(const QString& letters, const QString& heading);
    void SetChoice(const QString& list);
    QString GetChoice() const;
    // (the helper building the dialog adds the rest)
};

extern TColumnDialog* ColumnDialog;
