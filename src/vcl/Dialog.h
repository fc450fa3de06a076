#pragma once

#include <QDialog>

// A modal form: fixed client size at its designed screen position; exec()
// ends with mrOk or mrCancel. The close box ends it like "Отмена"; Enter and
// Esc are bound to no button.
class TModalForm : public QDialog
{
    Q_OBJECT
public:
    TModalForm(QWidget* parent, const QString& caption, QSize clientSize, QPoint position);

    void reject() override;   // close box: mrCancel

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
