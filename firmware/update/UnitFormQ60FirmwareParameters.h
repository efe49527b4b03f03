#pragma once
// The firmware parameters dialog: the quick configuration page of the selected
// firmware file, shown from a virtual analyzer made of the file's image.

#include <QDialog>

class QComboBox;
class TKeloQ60Mem;

class TFormQ60FirmwareParameters : public QDialog {
public:
    TFormQ60FirmwareParameters(QWidget *Parent, TKeloQ60Mem *Firmware);
    QComboBox *ComboBoxASC0BaudRate = nullptr;

protected:
    void showEvent(QShowEvent *Event) override;
    void hideEvent(QHideEvent *Event) override;

private:
    TKeloQ60Mem *Firmware_;
};
