#pragma once
// The boot-port dialog: the COM port on which Q60_Boot is to work, chosen from
// the serial ports the program found at its start.

#include <QDialog>

#include <string>

class QLabel;
class QListWidget;
class QPushButton;

class TFormKeloBootPort : public QDialog {
    Q_OBJECT
public:
    explicit TFormKeloBootPort(QWidget *Parent = nullptr);

    // The text of the selected entry; '' when the list is empty or nothing is selected.
    std::string SelectedPort() const;

    QLabel *LabelComSelectionPrompt = nullptr;
    QListWidget *ComPortListBox = nullptr;
    QPushButton *CancelButton = nullptr;
    QPushButton *OKButton = nullptr;

private:
    void FormCreate();
    void UpdateOkButton();
};
