#pragma once
// The list of differences between a HEX file and the analyzer's flash, or of
// sectors whose stored CRC differs from the computed one, with saving as text.

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;
class QPushButton;

class TFormKeloHexDifferences : public QDialog {
    Q_OBJECT
public:
    explicit TFormKeloHexDifferences(QWidget *Owner = nullptr);
    void SetLines(const std::string &Caption, const std::vector<std::string> &Lines);
    // Writes the list, one line each (CR LF); false when the file cannot be written.
    bool SaveToFile(const std::string &FileName) const;

    QListWidget *DiffListBox;
    QPushButton *ButtonSave;
    QPushButton *ButtonClose;

private:
    void SaveClick();
};

// Shows a window of its own (it frees itself when closed) and returns it.
TFormKeloHexDifferences *ShowHexDifferences(const std::string &Caption, const std::vector<std::string> &Lines,
                                            QWidget *Owner);
