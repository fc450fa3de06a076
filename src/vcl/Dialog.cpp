/*
 * Gives a dialog a fixed frame and one way of being dismissed: the close box leads to reject(),
 * which makes exec() return mrCancel. Enter and Esc are held back from QDialog, while other keys
 * take its usual path.
 */
#include "vcl/Dialog.h"

#include "vcl/Fonts.h"
#include "vcl/ModalResult.h"

#include <QKeyEvent>

TModalForm::TModalForm(QWidget* parent, const QString& caption, QSize clientSize, QPoint position)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(caption);
    setFont(SansFont(11));
    setFixedSize(clientSize);
    move(position);
    setSizeGripEnabled(false);
}

void TModalForm::reject()
{
    done(mrCancel);
}

void TModalForm::keyPressEvent(QKeyEvent* event)
{
    // QDialog would answer Esc with reject() and Enter with a default button.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Enter:
    case Qt::Key_Return:
        // Ignored rather than accepted, so the key counts as unhandled.
        event->ignore();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
