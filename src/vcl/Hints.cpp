/*
 * Follows the mouse through an event filter on the whole application and turns the widget under it
 * into a hint text. eventFilter picks the widget, SetCurrent looks up its hint with HintFor, and
 * the handler is called only when the text differs from the last one. The application object must
 * exist before the first call that reaches the tracker.
 */
#include "vcl/Hints.h"

#include <QApplication>
#include <QEvent>

namespace {
constexpr char HintProperty[] = "mwHint";
}

void SetHint(QWidget* widget, const QString& hint)
{
    // Only stores the text: a hint changed under a resting pointer reaches the handler with the
    // next tracked event.
    widget->setProperty(HintProperty, hint);
}

QString HintOf(const QWidget* widget)
{
    return widget ? widget->property(HintProperty).toString() : QString();
}

QString HintFor(const QWidget* widget)
{
    for (; widget; widget = widget->parentWidget()) {
        const QString hint = HintOf(widget);
        if (!hint.isEmpty())
            return hint;
    }
    return {};
}

void SetHintHandler(std::function<void(const QString& hint)> handler)
{
    THintTracker::Instance().SetHandler(std::move(handler));
}

QString CurrentHint()
{
    return THintTracker::Instance().Hint();
}

THintTracker& THintTracker::Instance()
{
    // Being a child of qApp, the tracker is deleted by it and must not be used afterwards.
    static THintTracker* tracker = new THintTracker;   // lives with the application
    return *tracker;
}

THintTracker::THintTracker() : QObject(qApp)
{
    qApp->installEventFilter(this);
}

bool THintTracker::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::MouseMove:
        // Moves reach the deepest widget under the pointer first; its
        // containers then see the same move as it propagates.
        if (event->type() == QEvent::Enter || !current_ || !widget->isAncestorOf(current_))
            SetCurrent(widget);
        break;
    case QEvent::Leave:
        // The pointer is back in the container (or outside every window).
        if (widget == current_)
            SetCurrent(widget->isWindow() ? nullptr : widget->parentWidget());
        break;
    case QEvent::Hide:
        // Hiding a container also takes away the current widget inside it.
        if (widget == current_ || (current_ && widget->isAncestorOf(current_)))
            SetCurrent(nullptr);
        break;
    default:
        break;
    }
    // The filter only watches, so each event goes on to its receiver.
    return false;
}

void THintTracker::SetCurrent(QWidget* widget)
{
    current_ = widget;
    const QString hint = HintFor(widget);
    if (hint == hint_)
        return;
    // Stored before the call, so CurrentHint() already gives the new text inside the handler.
    hint_ = hint;
    if (handler_)
        handler_(hint_);
}
