#pragma once
// Windows that open where the window manager puts them keep their whole frame, title bar
// included, on the screen's free area. The frame is known only once the window manager has
// taken the window, after it was shown; a window that then reaches past the free area is
// moved into it (its size is the window's own: one larger than the area keeps its top left
// corner on it).

#include <QRect>

class QWidget;

// Where Frame goes on Available: moved inside, or, where larger than Available, with its top
// left corner on the area.
QRect FrameOnScreen(const QRect &Frame, const QRect &Available);

// Keeps Window's frame on its screen's free area whenever it is shown. Where the user moves
// it afterwards is left alone.
void KeepFrameOnScreen(QWidget *Window);
