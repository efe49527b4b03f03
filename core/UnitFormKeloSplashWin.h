#pragma once
// The start-up window of the main program: its picture with the product version
// and copyright, borderless and on top. Showing it waits (keeping the event loop
// running) until 1.5 s have passed, a key or a mouse button is pressed; Escape,
// a double click or the duration timer close it, and closing frees it.

#include <QWidget>

#include <cstdint>

class QLabel;
class QTimer;

class TFormKeloSplashWin : public QWidget {
    Q_OBJECT
public:
    explicit TFormKeloSplashWin(QWidget *Parent = nullptr);
    ~TFormKeloSplashWin() override;

    QLabel *SplashImage;
    QLabel *VersionLabel;     // "Version " + product version
    QLabel *EMCLabel;         // "-EMC", hidden
    QLabel *LabelCopyright;   // "Copyright" + " " + the copyright text
    QTimer *TimerPreWait;     // 1500 ms, running from creation
    QTimer *TimerSplashDur;   // 1600 ms, not running
    uint8_t MayContinue = 0;

    // The start-up picture (drawn, the same for every program).
    static QPixmap SplashPicture();
    // Showing the window the first time returns when the wait has ended.
    void setVisible(bool Visible) override;

protected:
    void keyPressEvent(QKeyEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseDoubleClickEvent(QMouseEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;

private:
    // Processes events until MayContinue is set (or the window is closed).
    void FormActivate();
    bool activated_ = false;
    bool waiting_ = false;
    bool closed_ = false;
};
