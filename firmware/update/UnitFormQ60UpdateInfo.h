#pragma once
// The update program's information window: the identification of the queried
// analyzer and of the selected firmware file, refilled after every step.

#include <QDialog>

#include <string>

class QPlainTextEdit;
class TKeloAnaCom;
class TKeloQ60Mem;

class TFormQ60UpdateInfo : public QDialog {
public:
    explicit TFormQ60UpdateInfo(QWidget *Parent, const std::string &Caption);
    void Refill(const TKeloAnaCom *Analyzer, const TKeloQ60Mem *Firmware, bool FirmwareSelected);
    void AddLine(const std::string &Text);
    // Closes only when the program closes.
    bool AllowClose = false;
    QPlainTextEdit *MemoInfo = nullptr;

protected:
    void closeEvent(QCloseEvent *Event) override;
    void reject() override;
};
