#pragma once
// The one "Busy . . ." window that long device procedures show while they
// run. Escape or its close button ask the procedure to stop
// (ProcessAbortRequested); the close button only hides it.

#include <QWidget>

class QFrame;
class QLabel;
class QProgressBar;

class TFormKeloAnaProcessWin : public QWidget {
    Q_OBJECT
public:
    explicit TFormKeloAnaProcessWin(QWidget *parent = nullptr);

    QFrame *PanelInnerFrame;
    QLabel *LabelTop;
    QLabel *ImageAna;
    QLabel *LabelWarning;
    QLabel *LabelProcessName;
    QLabel *LabelInterface;
    QLabel *LabelParams;
    QLabel *LabelAction;
    QProgressBar *ProgressBar;

    // The band behind the picture and the process name, and the warning line:
    // the window colour on screens below 17 bits per pixel, else SharedPanelColor.
    void ApplyColours();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
};
