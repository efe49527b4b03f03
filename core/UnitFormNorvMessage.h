#pragma once
// The suite's own message form: an optional bold heading band above a
// message text, sized to the text's lines, closed by its Ok button, Enter or
// Escape.

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

class TFormNorvMessage : public QDialog {
    Q_OBJECT
public:
    explicit TFormNorvMessage(QWidget *parent = nullptr);

    QFrame *PanelUpper;
    QLabel *LabelUpper;
    QLabel *LabelMsg;
    QPushButton *ButtonOk;

    // Sizes the form to its texts; runs on showing.
    void ArrangeControls();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
