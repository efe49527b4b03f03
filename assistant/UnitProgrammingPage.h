#pragma once
// The wizard's programming page "ProgAndSavePage": the button "Start programming !", the
// four progress bars, the check marks of the steps and the arrow beside the running step;
// its handler runs the programming and sets the wizard's buttons for success or failure.
// The wizard owns the page and hands it its own Next, Previous and Exit buttons.

#include "UnitConfigProgramming.h"

#include <QWidget>

#include <functional>
#include <string>

class QCheckBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;

class TProgrammingPage : public QWidget {
public:
    TProgrammingPage(TAnalyzerLink &Link, TQ60Configuration &Configuration, QWidget *Parent = nullptr);
    ~TProgrammingPage() override;

    // The wizard's buttons and its reset-on-exit box (any may be null in tests).
    QPushButton *NextButton = nullptr;
    QPushButton *PreviousButton = nullptr;
    QPushButton *ExitButton = nullptr;
    QCheckBox *CheckBoxResetOnExit = nullptr;

    QPushButton *ProgramButton = nullptr;
    QPushButton *SpeichernButton = nullptr;
    QProgressBar *GesamtProgressBar = nullptr;
    QProgressBar *UrladerProgressBar = nullptr;
    QProgressBar *SoftwareProgressBar = nullptr;
    QProgressBar *KonfigurationProgressBar = nullptr;
    QLabel *VorbereitenImage = nullptr;
    QLabel *UrladerImage = nullptr;
    QLabel *NeustartImage = nullptr;
    QLabel *AuswahlImage = nullptr;
    QLabel *SoftwareImage = nullptr;
    QLabel *KonfigurationImage = nullptr;
    QLabel *PfeilImage = nullptr;

    // From the command line: "-C" with its file, and "AUTOPROGRAM".
    TProgrammingOptions Options;
    bool AutoProgram = false;

    void ProgramButtonClick();
    bool Busy() const { return FBusy; }
    bool Programmed() const { return FProgrammed; }
    // The Exit button's tag: 1 after a successful run (closing asks no question).
    int ExitTag() const { return FExitTag; }

    // The error box; tests replace it.
    std::function<void(const std::string &)> OnError;
    // Passed on to the programming run (tests fix the signature's time).
    std::function<QDateTime()> Clock;

private:
    void PointArrowAt(QLabel *Step);
    TAnalyzerLink &FLink;
    TQ60Configuration &FConfig;
    QGridLayout *FStepGrid = nullptr;
    bool FBusy = false;
    bool FProgrammed = false;
    int FExitTag = 0;
};
