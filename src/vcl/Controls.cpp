/*
 * Supplies the small widgets the forms are built from: picture buttons, panels, drawn shapes and
 * images, a clickable label and a status bar. Setters that change the look only store the value
 * and call update(); paintEvent later draws from what is stored, so several changes in a row can
 * end in one repaint. The label and the status bar also handle events themselves, the one to
 * recognise a click, the other to show a cut message in full.
 */
#include "vcl/Controls.h"

#include "vcl/Fonts.h"

#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QHelpEvent>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>
#include <QPixmap>
#include <QSvgRenderer>

namespace {
QPixmap RenderPicture(const QString& picture, QSize size)
{
    QPixmap pixmap(size);
    // A new pixmap's pixels are undefined, so it is cleared before the picture is drawn over it,
    // stretched to the whole size.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(picture);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}
} // namespace

TSpeedButton::TSpeedButton(QWidget* parent, const QString& picture, const QString& disabledPicture)
    : QToolButton(parent)
{
    const QSize size(16, 16);
    QIcon icon;
    icon.addPixmap(RenderPicture(picture, size), QIcon::Normal);
    // Without a picture for this state Qt would derive a greyed one from the normal picture.
    icon.addPixmap(RenderPicture(disabledPicture, size), QIcon::Disabled);
    setIcon(icon);
    setIconSize(size);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

TPanel::TPanel(QWidget* parent, Bevel bevel) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | (bevel == Raised ? QFrame::Raised : QFrame::Sunken));
    setLineWidth(1);
}

TShape::TShape(QWidget* parent) : QWidget(parent)
{
    // Mouse events pass through to what lies beneath, so a shape laid over a form does not block
    // it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TShape::SetPen(const QPen& pen)
{
    pen_ = pen;
    update();
}

void TShape::SetBrush(const QBrush& brush)
{
    brush_ = brush;
    update();
}

void TShape::SetBackground(const QColor& colour)
{
    background_ = colour;
    update();
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The pen lies inside the shape's box, as a rectangle shape draws it.
    const int w = pen_.style() == Qt::NoPen ? 0 : qMax(1, pen_.width());
    // An outline is centred on its path, so each edge moves in by half the pen: a pen of 3 moves
    // it 1.5. Width 0 still draws one pixel and counts as 1; no pen at all leaves the full box.
    const QRectF box = QRectF(rect()).adjusted(w / 2.0, w / 2.0, -w / 2.0, -w / 2.0);
    // A hatch leaves gaps between its lines, which the background fills. A solid brush would cover
    // it, and with no brush the inside stays unpainted.
    if (brush_.style() != Qt::SolidPattern && brush_.style() != Qt::NoBrush)
        painter.fillRect(box, background_);
    painter.setPen(pen_);
    painter.setBrush(brush_);
    painter.drawRect(box);
}

// The renderer is a child of the widget and is deleted with it.
TImage::TImage(QWidget* parent, const QString& picture)
    : QWidget(parent), renderer_(new QSvgRenderer(picture, this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer_->render(&painter, QRectF(rect()));
}

TFieldLabel::TFieldLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // Needed for the palette's Window colour to be painted at all, as a plain label leaves its
    // background to the parent.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(clAqua));
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setCursor(Qt::PointingHandCursor);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TFieldLabel::SetNote(const QString& note)
{
    if (note == note_)
        return;
    note_ = note;
    update();
}

void TFieldLabel::paintEvent(QPaintEvent* event)
{
    // The base class paints the strip and the caption first; the note then goes on top.
    QLabel::paintEvent(event);
    if (note_.isEmpty())
        return;
    QPainter painter(this);
    QFont italic = font();
    italic.setItalic(true);
    painter.setFont(italic);
    const QRect place = rect().adjusted(0, 0, -2, 0);
    // Over the caption's end, so the word is always seen.
    const int width = QFontMetrics(italic).horizontalAdvance(note_) + 4;
    // In a strip 100 wide place ends at x 97. A note 40 wide gives width 44, so the patch starts
    // at 53 and the text at about 58, which keeps the caption's remains clear of the note.
    painter.fillRect(QRect(place.right() - width, 0, width + 2, height()), palette().color(QPalette::Window));
    painter.setPen(QColor(0x55, 0x55, 0x55));
    painter.drawText(place, Qt::AlignRight | Qt::AlignTop, note_);
}

void TFieldLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
    QLabel::mousePressEvent(event);
}

void TFieldLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that took the press even when the pointer has left it,
    // hence the test of the position. Releasing another button in between clears pressed_ and so
    // cancels the click.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    // Emitted last, so a slot that opens a dialog finds the press already dealt with.
    if (click)
        emit clicked();
}

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent)
{
    // Repainted with each message, so the cut follows the text.
    connect(this, &QStatusBar::messageChanged, this, [this] { update(); });
}

QRect TStatusBar::MessageRect() const
{
    // Shared by the cutting and the drawing, so the text is cut to the very width it is drawn in.
    return rect().adjusted(4, 0, -4, 0);
}

QString TStatusBar::Shown() const
{
    // A message that fits comes back unchanged; event() relies on this to tell whether anything
    // was cut.
    return fontMetrics().elidedText(currentMessage(), Qt::ElideRight, MessageRect().width());
}

void TStatusBar::paintEvent(QPaintEvent*)
{
    // The base class is not called, since it would draw the message uncut; only the style's panel
    // is drawn here.
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    painter.setPen(palette().windowText().color());
    painter.drawText(MessageRect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, Shown());
}

bool TStatusBar::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (Shown() != currentMessage())
            QToolTip::showText(help->globalPos(), currentMessage(), this);
        else
            QToolTip::hideText();
        // Handled in both cases, so the base class shows no tooltip of its own.
        return true;
    }
    return QStatusBar::event(event);
}

QLabel* MakeLabel(QWidget* parent, const QString& text, const QFont& font, QRgb colour, int left, int top)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(colour));
    label->setPalette(pal);
    // Measured after the font is set, since the size depends on it. A later change of text needs
    // another adjustSize().
    label->adjustSize();
    label->move(left, top);
    return label;
}
