#pragma once
// The manual messages window of VkxIbisTest: sends the reset telegram to the
// function areas ticked in its list while no test run is on, and lists the
// replies, each in the colour of its result. The main window runs the sending.

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class TFormKeloIBISWin;

class TFormKeloIBISErrorControlWin : public QDialog {
    Q_OBJECT
public:
    TFormKeloIBISErrorControlWin(TFormKeloIBISWin *MainWin, QWidget *Parent = nullptr);

    QLabel *LabelCaption = nullptr;
    QPushButton *ButtonErrorReset = nullptr;
    QGroupBox *GroupBoxReply = nullptr;
    QListWidget *ListBoxReply = nullptr;
    QGroupBox *GroupBoxFASelection = nullptr;
    QListWidget *ListBoxFASelection = nullptr; // checkable items

    bool XSwitch = false;
    bool ExpertSwitch = false;
    bool WithBroadcast = false;
    int LastStartAddress = -1;
    int LastStopAddress = -1;

    // Stores the flags and moves the window; the list is built anew only for another
    // address range: "Broadcast" first when asked, then "FA addr. n", all ticked.
    void PrepareWindowShow(bool XSwitch_, bool ExpertSwitch_, int StopAddress, int StartAddress, bool WithBroadcast_,
                           int Top, int Left);
    void EnableControls(bool On);
    // The function areas to reset: 0 alone for "Broadcast", else the ticked ones.
    std::vector<int> SelectedFunctionAreas() const;
    void TickAll();
    // The reset button: sends to the selected function areas and lists the replies.
    void ButtonErrorResetClick();
    void ClearReplies();
    // RGB from the least significant byte, or -1 for window text.
    void AddReply(const std::string &Line, int32_t RGB);

protected:
    void closeEvent(QCloseEvent *Event) override;
    void reject() override;

private:
    void SelectionChanged(int Row);
    TFormKeloIBISWin *mainWin_;
    bool updatingTicks_ = false;
};
