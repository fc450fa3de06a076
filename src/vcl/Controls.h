#pragma once

#include <QFrame>
#include <QLabel>
#include <QStatusBar>
#include <QPen>
#include <QBrush>
#include <QColor>
#include <QString>
#include <QToolButton>
#include <QWidget>

class QSvgRenderer;

// A flat button with a 16 x 16 picture and a greyed one for the disabled
// state. Speed buttons take no keyboard focus.
class TSpeedButton : public QToolButton
{
    Q_OBJECT
public:
    // picture and disabledPicture: SVG resources, e.g. ":/pictures/open.svg".
    TSpeedButton(QWidget* parent, const QString& picture, const QString& disabledPicture);
};

// A panel: a frame with a bevel, raised or lowered.
class TPanel : public QFrame
{
    Q_OBJECT
public:
    enum Bevel { Raised, Lowered };
    explicit TPanel(QWidget* parent, Bevel bevel = Raised);
};

// A painted rectangle with a pen and a brush.
class TShape : public QWidget
{
    Q_OBJECT
public:
    explicit TShape(QWidget* parent);

    void SetPen(const QPen& pen);
    void SetBrush(const QBrush& brush);
    // A hatch brush is drawn over this background colour.
    void SetBackground(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPen pen_{Qt::black};
    QBrush brush_{Qt::white};
    QColor background_{Qt::white};
};

// A vector picture stretched to its box.
class TImage : public QWidget
{
    Q_OBJECT
public:
    TImage(QWidget* parent, const QString& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer* renderer_;
};

// A field label of the envelope: a cyan strip of fixed size with the
// hand-point cursor; emits clicked on a left click.
class TFieldLabel : public QLabel
{
    Q_OBJECT
public:
    explicit TFieldLabel(QWidget* parent);

    // A word shown at the strip's right end beside the caption ("шаблон"),
    // not part of its text; empty: none.
    void SetNote(const QString& note);
    QString Note() const { return note_; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
    QString note_;
};

// The status bar in simple mode: one message across its width. A message
// too long for it is shown cut with "…", and in full as a tooltip.
class TStatusBar : public QStatusBar
{
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent);
    // The message as the bar shows it.
    QString Shown() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect MessageRect() const;
};

// A label with the given font and text colour, sized to its text, plain text.
QLabel* MakeLabel(QWidget* parent, const QString& text, const QFont& font, QRgb colour, int left, int top);
