#include "UnitFormNorvMessage.h"

#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace {
// Below this colour depth the grey band would dither; the window colour is used.
constexpr int MinDepthForGrey = 17;
constexpr int UpperPanelHeight = 43;

bool LowColourDepth()
{
    const QScreen *s = QGuiApplication::primaryScreen();
    return s && s->depth() < MinDepthForGrey;
}
} // namespace

TFormNorvMessage::TFormNorvMessage(QWidget *parent) : QDialog(parent)
{
    setObjectName("FormNorvMessage");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    resize(206, 80);

    PanelUpper = new QFrame(this);
    PanelUpper->setObjectName("PanelUpper");
    PanelUpper->setFrameShape(QFrame::NoFrame);
    PanelUpper->setAutoFillBackground(true);
    PanelUpper->setGeometry(0, 0, width(), UpperPanelHeight);

    LabelUpper = new QLabel(PanelUpper);
    LabelUpper->setObjectName("LabelUpper");
    QFont bold = LabelUpper->font();
    bold.setBold(true);
    LabelUpper->setFont(bold);
    LabelUpper->move(20, 17);

    LabelMsg = new QLabel(this);
    LabelMsg->setObjectName("LabelMsg");
    LabelMsg->setWordWrap(false);
    LabelMsg->setTextFormat(Qt::PlainText);
    LabelUpper->setTextFormat(Qt::PlainText);
    LabelMsg->move(20, 13);

    ButtonOk = new QPushButton("Ok", this);
    ButtonOk->setObjectName("ButtonOk");
    ButtonOk->resize(72, 24);
    ButtonOk->setDefault(true);
    ButtonOk->setFocus();
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
}

void TFormNorvMessage::ArrangeControls()
{
    QPalette pal = PanelUpper->palette();
    pal.setColor(QPalette::Window,
                 LowColourDepth() ? palette().color(QPalette::Base) : QColor(223, 223, 223));
    PanelUpper->setPalette(pal);

    const bool upper = !LabelUpper->text().isEmpty();
    PanelUpper->setVisible(upper);
    LabelUpper->adjustSize();
    const int top = upper ? UpperPanelHeight : 0;

    LabelMsg->adjustSize();
    LabelMsg->move(LabelMsg->x(), top + 13);

    // The client area takes the sizes the Windows form gives its outer frame:
    // a frame's size is the window manager's business here.
    // A short text would push the button out on the left: the form keeps
    // room for the button and its margin.
    const int w = std::max(2 * LabelMsg->x() + LabelMsg->width() + 4, ButtonOk->width() + 2 * 36);
    const int h = top + 96 + LabelMsg->height();
    setFixedSize(w, h);
    PanelUpper->setGeometry(0, 0, w, UpperPanelHeight);
    ButtonOk->move(w - ButtonOk->width() - 36, top + 28 + LabelMsg->height());
}

void TFormNorvMessage::showEvent(QShowEvent *event)
{
    ArrangeControls();
    QDialog::showEvent(event);
}

void TFormNorvMessage::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
