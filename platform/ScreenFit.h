#pragma once
// Windows that open where the window manager puts them keep their whole frame, title bar
// included, on the screen's free area. The frame is known only once the window manager has
// taken the window, after it was shown; a window that then reaches past the free area is
// moved into it, and made smaller when it is larger than the area.

#include <QRect>
#include <QSize>

class QWidget;

// Where Frame goes on Available: moved inside; where larger than Available, cut to it, but
// not below Minimum (a frame size), which then keeps the top left corner on the area.
QRect FrameOnScreen(const QRect &Frame, const QRect &Available, const QSize &Minimum = QSize());

// Keeps Window's frame on its screen's free area whenever it is shown. Where the user moves
// it afterwards is left alone.
void KeepFrameOnScreen(QWidget *Window);
