/*
 * Shows message boxes, the message form and the process window, and keeps the state they share.
 * The box functions pass straight to MessageDlg, while ShowMessageForm chooses between telling,
 * recording and showing. ProcessWin is the link between the process functions: ShowProcessWindow
 * creates the window, the text functions work on it while it exists, and CloseProcessWindow frees
 * it and sets the pointer back to null.
 */
#include "UnitKeloMessages.h"

#include "Dialogs.h"
#include "UnattendedRun.h"
#include "UnitFormKeloAnaProcessWin.h"
#include "UnitFormNorvMessage.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QProgressBar>

// ShowProcessWindow does not reset this flag itself, so a true value left from an earlier
// procedure lasts until someone clears it.
std::atomic<bool> ProcessAbortRequested{false};
uint32_t SharedPanelColor = 0xDFDFDF;
TFormKeloAnaProcessWin *ProcessWin = nullptr;
std::vector<TShownMessageForm> ShownMessageForms;

int ShowInfoMsg(const std::string &Text, int /*HelpContext*/)
{
    return MessageDlg(Text, mtInformation, mbOK);
}

int ShowWarningMsg(const std::string &Text, int /*HelpContext*/)
{
    return MessageDlg(Text, mtWarning, mbOK);
}

int ShowErrorMsg(const std::string &Text, int /*HelpContext*/)
{
    return MessageDlg(Text, mtError, mbOK);
}

int AskYesNoCancel(const std::string &Text, int /*HelpContext*/)
{
    return MessageDlg(Text, mtConfirmation, mbYes | mbNo | mbCancel);
}

// Any result other than mrYes counts as No, including whatever the box returns when it is
// dismissed.
bool AskYesNo(const std::string &Text, int /*HelpContext*/)
{
    return MessageDlg(Text, mtConfirmation, mbYes | mbNo) == mrYes;
}

void ShowMessageForm(const std::string &Caption, const std::string &UpperText, const std::string &MessageText)
{
    // A message with one button is a notice: nobody at the screen of an unattended run would
    // close it, and what follows decides whether the run did its job.
    if (UnattendedRun::IsOn()) {
        UnattendedRun::Tell(Caption, UpperText + " " + MessageText);
        return;
    }
    auto *form = new TFormNorvMessage(nullptr);
    form->setWindowTitle(QString::fromStdString(Caption));
    form->LabelUpper->setText(QString::fromStdString(UpperText));
    form->LabelMsg->setText(QString::fromStdString(MessageText));
    if (DialogScript::IsActive()) {
        // Laying out comes first because the recorded width and height are read from the arranged
        // form.
        form->ArrangeControls();
        ShownMessageForms.push_back({Caption, UpperText, MessageText, form->width(), form->height()});
    } else {
        form->exec();
    }
    delete form;
}

void ShowProcessWindow(const std::string &Caption, const std::string &ProcessName, bool WithProgressBar)
{
    // Without this the pointer to an open window would be overwritten below and that window never
    // freed.
    CloseProcessWindow();
    // The window goes with the application object, as the unit's end frees it.
    static const bool cleanupRegistered = [] {
        qAddPostRoutine(CloseProcessWindow);
        return true;
    }();
    (void)cleanupRegistered;
    ProcessWin = new TFormKeloAnaProcessWin(nullptr);
    ProcessWin->setWindowTitle(QString::fromStdString(Caption));
    ProcessWin->LabelProcessName->setText(QString::fromStdString(ProcessName));
    ProcessWin->LabelInterface->clear();
    ProcessWin->LabelParams->clear();
    ProcessWin->LabelAction->clear();
    ProcessWin->ProgressBar->setMinimum(0);
    ProcessWin->ProgressBar->setValue(0);
    ProcessWin->ProgressBar->setVisible(WithProgressBar);
    ProcessWin->ApplyColours();
    ProcessWin->LabelWarning->clear();
    // move takes the top left corner, so half the window is subtracted from the screen centre: for
    // 1920 by 1080 and a window of 400 by 300 that is 959 - 199 = 760 and 539 - 149 = 390.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        ProcessWin->move(screen->availableGeometry().center() - ProcessWin->rect().center());
    ProcessWin->show();
}

namespace {
// Does not test ProcessWin itself; callers must have done so.
void ShowAgain()
{
    if (ProcessWin->isHidden())
        ProcessWin->show();
}
} // namespace

// Marks the start of a new step: besides both texts, the progress bar goes back to 0, which the
// two single text setters leave alone.
void UpdateProcessWindow(const std::string &InterfaceText, const std::string &ParamsText)
{
    if (!ProcessWin)
        return;
    ShowAgain();
    ProcessWin->ProgressBar->setValue(0);
    ProcessWin->LabelInterface->setText(QString::fromStdString(InterfaceText));
    ProcessWin->LabelParams->setText(QString::fromStdString(ParamsText));
}

void SetProcessInterfaceText(const std::string &Text)
{
    if (!ProcessWin)
        return;
    ShowAgain();
    ProcessWin->LabelInterface->setText(QString::fromStdString(Text));
}

void SetProcessParamsText(const std::string &Text)
{
    if (!ProcessWin)
        return;
    ShowAgain();
    ProcessWin->LabelParams->setText(QString::fromStdString(Text));
}

void CloseProcessWindow()
{
    if (!ProcessWin)
        return;
    TFormKeloAnaProcessWin *w = ProcessWin;
    // The pointer is cleared before the delete, so code running during destruction finds no window
    // instead of a half-destroyed one.
    ProcessWin = nullptr;
    delete w;
}
