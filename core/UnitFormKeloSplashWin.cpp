#include "UnitFormKeloSplashWin.h"

#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"
#include "UnitNorvSystem.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace {

QFont LabelFont()
{
    QFont f("Tahoma");
    f.setPixelSize(15);
    f.setBold(true);
    return f;
}

void SetTextColor(QLabel *Label, const QColor &Color)
{
    QPalette p = Label->palette();
    p.setColor(QPalette::WindowText, Color);
    Label->setPalette(p);
}

} // namespace

QPixmap TFormKeloSplashWin::SplashPicture()
{
    // Wide enough for the version and copyright lines that start at x = 228.
    QPixmap pix(520, 260);
    QPainter p(&pix);
    QLinearGradient g(0, 0, 0, pix.height());
    g.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF));
    g.setColorAt(1.0, QColor(0xC8, 0xD4, 0xF0));
    p.fillRect(pix.rect(), g);
    p.setPen(QColor(0x20, 0x40, 0x90));
    QFont f("Tahoma");
    f.setPixelSize(40);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(20, 40, 480, 60), Qt::AlignLeft | Qt::AlignVCenter, "norv-Haus");
    f.setPixelSize(18);
    p.setFont(f);
    p.drawText(QRect(20, 100, 480, 30), Qt::AlignLeft | Qt::AlignVCenter, "Q60 passenger counting");
    p.setPen(QColor(0x20, 0x40, 0x90));
    // drawRect with a one-pixel pen covers one pixel more than the given width and height. Taking
    // 1 off each keeps the right and bottom lines at 519 and 259, inside the picture.
    p.drawRect(pix.rect().adjusted(0, 0, -1, -1));
    return pix;
}

TFormKeloSplashWin::TFormKeloSplashWin(QWidget *Parent)
    : QWidget(Parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("FormKeloSplashWin");
    setFocusPolicy(Qt::StrongFocus);

    SplashImage = new QLabel(this);
    SplashImage->setObjectName("SplashImage");
    SplashImage->setPixmap(SplashPicture());
    SplashImage->move(0, 0);
    SplashImage->adjustSize();

    VersionLabel = new QLabel(this);
    VersionLabel->setObjectName("VersionLabel");
    VersionLabel->setFont(LabelFont());
    SetTextColor(VersionLabel, Qt::gray);
    VersionLabel->setAttribute(Qt::WA_TranslucentBackground);
    VersionLabel->move(228, 167);

    EMCLabel = new QLabel("-EMC", this);
    EMCLabel->setObjectName("EMCLabel");
    EMCLabel->setFont(LabelFont());
    SetTextColor(EMCLabel, Qt::red);
    EMCLabel->setAttribute(Qt::WA_TranslucentBackground);
    EMCLabel->hide();

    LabelCopyright = new QLabel("Copyright", this);
    LabelCopyright->setObjectName("LabelCopyright");
    LabelCopyright->setAttribute(Qt::WA_TranslucentBackground);
    LabelCopyright->move(228, 200);

    TimerPreWait = new QTimer(this);
    TimerPreWait->setObjectName("TimerPreWait");
    TimerPreWait->setInterval(1500);
    TimerSplashDur = new QTimer(this);
    TimerSplashDur->setObjectName("TimerSplashDur");
    TimerSplashDur->setInterval(1600);
    // Ends the wait but leaves the window open; TimerSplashDur below is the one that closes it.
    connect(TimerPreWait, &QTimer::timeout, this, [this] {
        TimerPreWait->stop();
        MayContinue = 1;
    });
    connect(TimerSplashDur, &QTimer::timeout, this, [this] {
        TimerSplashDur->stop();
        close();
    });

    // Captions are loaded before the texts below are set: the version text is written afterwards,
    // and the legal notice is appended to whatever LabelCopyright then holds.
    if (KeloIni)
        LoadFormCaptions(KeloIni->ProgLanguageFile, this);
    setWindowTitle(QGuiApplication::applicationDisplayName());
    MayContinue = 0;
    setFixedSize(SplashImage->pixmap().size());
    VersionLabel->setText(QString::fromStdString("Version " + ExeProductVersion));
    VersionLabel->adjustSize();
    EMCLabel->adjustSize();
    // Placed at the right end of the version text, so it depends on the adjustSize of VersionLabel
    // above.
    EMCLabel->move(VersionLabel->x() + VersionLabel->width(), VersionLabel->y());
    LabelCopyright->setText(LabelCopyright->text() + " " + QString::fromStdString(ExeLegalNotice));
    LabelCopyright->adjustSize();
    // Centring uses the window's own rectangle, so the fixed size has to be set first.
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());
    // The timer can fire only while events are processed, which during show() is the loop in
    // FormActivate.
    TimerPreWait->start();
}

TFormKeloSplashWin::~TFormKeloSplashWin() = default;

void TFormKeloSplashWin::setVisible(bool Visible)
{
    QWidget::setVisible(Visible);
    // The wait runs once the window is fully shown: closing it from inside the
    // show sequence would pull the window away under Qt's feet.
    if (Visible && !activated_ && isVisible()) {
        // Set before the call, because the nested loop may deliver events that show the window
        // again; a second wait must not start. Later shows return at once.
        activated_ = true;
        FormActivate();
    }
}

void TFormKeloSplashWin::FormActivate()
{
    waiting_ = true;
    // The pre-wait timer wakes the loop at the latest after 1500 ms.
    while (!MayContinue && isVisible() && !AppTerminating)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    waiting_ = false;
    // Makes up for the deletion that closeEvent held back during the wait. deleteLater leaves the
    // object alive until control is back in the event loop, so show() can still return through it.
    if (closed_)
        deleteLater();
}

void TFormKeloSplashWin::closeEvent(QCloseEvent *Event)
{
    Event->accept();
    // Escape, a double click and the timer can each close the window before the deletion has run;
    // only the first close counts.
    if (closed_)
        return;
    closed_ = true;
    // Closing frees the window, but not while show() is still inside its wait.
    if (!waiting_)
        deleteLater();
}

void TFormKeloSplashWin::keyPressEvent(QKeyEvent *Event)
{
    // Any key but Escape only ends the wait, and the window stays open.
    if (Event->key() == Qt::Key_Escape)
        close();
    else
        MayContinue = 1;
}

void TFormKeloSplashWin::mousePressEvent(QMouseEvent *)
{
    MayContinue = 1;
}

void TFormKeloSplashWin::mouseDoubleClickEvent(QMouseEvent *)
{
    // Qt delivers a normal press before the double click, so MayContinue is already set by then.
    close();
}
