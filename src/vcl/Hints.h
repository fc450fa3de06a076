#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

// The hint layer. A control carries its hint as a property; the hint of the
// widget under the mouse pointer is the first non-empty hint up its parent
// chain. Whenever that text changes the application's hint handler is
// called with it. Hints are shown by the handler only: no pop-up tooltips.

void SetHint(QWidget* widget, const QString& hint);
QString HintOf(const QWidget* widget);
// The hint shown for widget: its own or that of the nearest container with one.
QString HintFor(const QWidget* widget);

// Makes handler the application's hint handler (one at a time; an empty
// handler removes it). Installs the application-wide tracking on first use.
void SetHintHandler(std::function<void(const QString& hint)> handler);
// The application's current hint text.
QString CurrentHint();

// Tracks the widget under the pointer from the enter and leave events that
// every widget receives.
class THintTracker : public QObject
{
    Q_OBJECT
public:
    static THintTracker& Instance();

    void SetHandler(std::function<void(const QString&)> handler) { handler_ = std::move(handler); }
    QString Hint() const { return hint_; }
    QWidget* Current() const { return current_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    THintTracker();
    void SetCurrent(QWidget* widget);

    std::function<void(const QString&)> handler_;
    QPointer<QWidget> current_;
    QString hint_;
};
