/*
 * Lays out a small fixed-size progress window and turns the user's wish to stop into the flag
 * ProcessAbortRequested. The window never ends a procedure itself: Escape and the close button
 * only set the flag, which the running procedure has to poll. The labels and the progress bar are
 * created empty, for the procedure to fill through the public pointers. This class sets the flag
 * but does not reset it.
 */
#include "UnitFormKeloAnaProcessWin.h"

#include "UnitKeloMessages.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>

namespace {
// Red sits in the lowest byte, then green, then blue; the top byte is ignored. For example
// 0x00C08040 gives red 64, green 128 and blue 192.
QColor ColorOf(uint32_t c)
{
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// A small analyzer: a housing with a display and two connectors.
QPixmap AnalyzerPicture()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(60, 60, 60));
    p.setBrush(QColor(170, 175, 185));
    p.drawRoundedRect(2, 6, 27, 20, 3, 3);
    p.setBrush(QColor(40, 90, 60));
    p.drawRect(6, 10, 14, 7);
    p.setBrush(QColor(50, 50, 50));
    p.drawRect(23, 10, 3, 3);
    p.drawRect(23, 18, 3, 3);
    return pm;
}

// Plain text format keeps Qt from reading a name or parameter that contains "<" as rich text.
QLabel *MakeLabel(QWidget *parent, const char *name, int left, int top)
{
    auto *l = new QLabel(parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->move(left, top);
    l->resize(360, 20);
    return l;
}
} // namespace

TFormKeloAnaProcessWin::TFormKeloAnaProcessWin(QWidget *parent) : QWidget(parent)
{
    setObjectName("FormKeloAnaProcessWin");
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Busy . . .");
    setFixedSize(442, 167);

    PanelInnerFrame = new QFrame(this);
    PanelInnerFrame->setObjectName("PanelInnerFrame");
    PanelInnerFrame->setFrameShape(QFrame::NoFrame);
    PanelInnerFrame->setGeometry(0, 0, 442, 167);

    // Siblings stack in the order they are created, so this band must come before the picture and
    // the labels that lie on it, or it would cover them.
    LabelTop = new QLabel(PanelInnerFrame);
    LabelTop->setObjectName("LabelTop");
    LabelTop->setAutoFillBackground(true);
    LabelTop->setGeometry(0, 0, 442, 57);

    ImageAna = new QLabel(PanelInnerFrame);
    ImageAna->setObjectName("ImageAna");
    ImageAna->setGeometry(16, 12, 32, 32);
    ImageAna->setScaledContents(true);
    ImageAna->setAttribute(Qt::WA_TranslucentBackground);
    ImageAna->setPixmap(AnalyzerPicture());

    LabelWarning = MakeLabel(PanelInnerFrame, "LabelWarning", 65, 4);
    LabelWarning->setAutoFillBackground(true);
    QPalette warn = LabelWarning->palette();
    warn.setColor(QPalette::WindowText, Qt::red);
    LabelWarning->setPalette(warn);
    LabelProcessName = MakeLabel(PanelInnerFrame, "LabelProcessName", 65, 38);
    LabelInterface = MakeLabel(PanelInnerFrame, "LabelInterface", 65, 66);
    LabelParams = MakeLabel(PanelInnerFrame, "LabelParams", 65, 90);
    LabelAction = MakeLabel(PanelInnerFrame, "LabelAction", 65, 114);

    ProgressBar = new QProgressBar(PanelInnerFrame);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setGeometry(65, 139, 316, 11);
    ProgressBar->setTextVisible(false);

    // Needs LabelTop and LabelWarning to exist, since it changes the palettes of both.
    ApplyColours();
}

void TFormKeloAnaProcessWin::ApplyColours()
{
    const QScreen *s = QGuiApplication::primaryScreen();
    const QColor c = (s && s->depth() < 17) ? palette().color(QPalette::Base) : ColorOf(SharedPanelColor);
    // Each label's own palette is taken and only its background replaced, so the red text of
    // LabelWarning survives. The colour shows because both labels fill their background.
    for (QLabel *l : {LabelTop, LabelWarning}) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::Window, c);
        l->setPalette(pal);
    }
}

void TFormKeloAnaProcessWin::keyPressEvent(QKeyEvent *event)
{
    // Escape leaves the window on screen, so the user still sees the procedure until it reacts to
    // the flag.
    if (event->key() == Qt::Key_Escape) {
        ProcessAbortRequested = true;
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFormKeloAnaProcessWin::closeEvent(QCloseEvent *event)
{
    // Closing asks the running procedure to stop; the window itself stays
    // until the procedure closes it, and its next update shows it again.
    ProcessAbortRequested = true;
    // Ignoring the event makes Qt treat the close as refused, so the object and its labels stay
    // valid for the procedure that still writes to them.
    event->ignore();
    hide();
}
