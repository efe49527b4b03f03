#include "ScreenFit.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

QRect FrameOnScreen(const QRect &Frame, const QRect &Available)
{
    if (!Available.isValid() || !Frame.isValid())
        return Frame;
    QRect r = Frame;
    // The bottom right first, then the top left, which wins for a frame larger than the area.
    if (r.right() > Available.right())
        r.moveRight(Available.right());
    if (r.bottom() > Available.bottom())
        r.moveBottom(Available.bottom());
    if (r.left() < Available.left())
        r.moveLeft(Available.left());
    if (r.top() < Available.top())
        r.moveTop(Available.top());
    return r;
}

namespace {

// Watches one window: from each showing on, the first few placements and sizes it is given
// (the window manager's) are checked until its frame is known and on the screen.
class TFrameKeeper : public QObject {
public:
    explicit TFrameKeeper(QWidget *Window) : QObject(Window), window_(Window)
    {
        setObjectName(Name);
        Window->installEventFilter(this);
    }
    static constexpr const char *Name = "q60FrameKeeper";

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Watched == window_) {
            switch (Event->type()) {
            case QEvent::Show:
                pending_ = PlacementsWatched;
                QTimer::singleShot(0, this, [this] { Fit(); });
                break;
            case QEvent::Move:
            case QEvent::Resize:
                if (pending_ > 0) {
                    --pending_;
                    QTimer::singleShot(0, this, [this] { Fit(); });
                }
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    static constexpr int PlacementsWatched = 6;

    void Fit()
    {
        QWidget *w = window_;
        if (!w || !w->isVisible() || w->isMaximized() || w->isFullScreen())
            return;
        const QScreen *screen = w->screen();
        if (!screen)
            return;
        const QRect frame = w->frameGeometry();
        const QRect inner = w->geometry();
        const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                               frame.bottom() - inner.bottom());
        const QRect target = FrameOnScreen(frame, screen->availableGeometry());
        if (target != frame)
            w->move(w->pos() + (target.topLeft() - frame.topLeft()));
        // Once the window manager has framed the window and it is on the screen, the user's
        // moves are the user's.
        if (!margins.isNull() && target == frame)
            pending_ = 0;
    }

    QPointer<QWidget> window_;
    int pending_ = 0;
};

} // namespace

void KeepFrameOnScreen(QWidget *Window)
{
    if (Window && !Window->findChild<QObject *>(TFrameKeeper::Name, Qt::FindDirectChildrenOnly))
        new TFrameKeeper(Window);
}
