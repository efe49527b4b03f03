/*
 * Builds the page's widgets and runs one programming pass when its button is clicked. A click
 * locks the page and the wizard's buttons, lends the link two progress adapters for the length of
 * the run, and hands control to a TConfigProgrammer working on the link and configuration the page
 * holds by reference. The handler does not return until the run is over; meanwhile the programmer
 * is given a callback that pumps Qt's event loop. Success or the text of an exception then decides
 * which buttons come back, what the exit tag says, and whether an automatic exit or the error
 * callback follows.
 */
#include "UnitProgrammingPage.h"

#include "Dialogs.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A progress bar as the link advances it.
class TBarProgress : public TLinkProgress {
public:
    explicit TBarProgress(QProgressBar *Bar) : B(Bar) {}
    int Position() const override { return B->value(); }
    void SetPosition(int Position) override { B->setValue(Position); }
    void SetMaximum(int Maximum) override { B->setMaximum(Maximum); }

private:
    // Borrowed from the page, which must outlive the adapter.
    QProgressBar *B;
};

// Events handled here can include further clicks, so FBusy and the disabled buttons must be in
// place before the first call of a run.
void ProcessMessages()
{
    QCoreApplication::processEvents();
}

} // namespace

TProgrammingPage::TProgrammingPage(TAnalyzerLink &Link, TQ60Configuration &Configuration, QWidget *Parent)
    : QWidget(Parent), FLink(Link), FConfig(Configuration)
{
    auto *grid = new QGridLayout;
    FStepGrid = grid;
    const char *steps[] = {"Programming preparation", "Boot loader upload", "Restart",
                           "Software selection", "Software upload", "Configuration upload"};
    // Addresses of the member pointers in the order of steps[], so one loop creates each label and
    // stores it in its member. The index is also the grid row.
    QLabel **images[] = {&VorbereitenImage, &UrladerImage, &NeustartImage, &AuswahlImage, &SoftwareImage, &KonfigurationImage};
    // Not put in the grid yet: PointArrowAt gives it a cell.
    PfeilImage = new QLabel(QString::fromUtf8("\u27A1"));
    PfeilImage->hide();
    for (int i = 0; i < 6; ++i) {
        *images[i] = new QLabel(QString::fromUtf8("\u2714"));
        (*images[i])->hide();
        grid->addWidget(*images[i], i, 1);
        grid->addWidget(new QLabel(steps[i]), i, 2);
    }
    // Hidden widgets take no room in a Qt layout; the minimum widths keep space for the arrow and
    // the check marks.
    grid->setColumnMinimumWidth(0, 24);
    grid->setColumnMinimumWidth(1, 24);
    grid->setColumnStretch(2, 1);
    auto *bars = new QGridLayout;
    const char *barNames[] = {"Total", "Boot loader", "Software", "Configuration"};
    QProgressBar **barPtrs[] = {&GesamtProgressBar, &UrladerProgressBar, &SoftwareProgressBar, &KonfigurationProgressBar};
    for (int i = 0; i < 4; ++i) {
        *barPtrs[i] = new QProgressBar;
        (*barPtrs[i])->setValue(0);
        bars->addWidget(new QLabel(barNames[i]), i, 0);
        bars->addWidget(*barPtrs[i], i, 1);
    }
    ProgramButton = new QPushButton("Start programming !");
    SpeichernButton = new QPushButton("Save configuration...");
    // Nothing is saved from this page: the button stays disabled through the whole flow.
    SpeichernButton->setEnabled(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(ProgramButton);
    buttons->addWidget(SpeichernButton);
    buttons->addStretch(1);
    auto *v = new QVBoxLayout(this);
    v->addLayout(grid);
    v->addLayout(bars);
    v->addLayout(buttons);
    v->addStretch(1);
    connect(ProgramButton, &QPushButton::clicked, this, [this] { ProgramButtonClick(); });
    // Through the message-box service, which tells an unattended run's error on the console
    // (and fails the run) instead of waiting for nobody.
    OnError = [](const std::string &Text) { MessageDlg(Text, mtError, mbOK, "Error"); };
}

TProgrammingPage::~TProgrammingPage() = default;

// Step must be a label in FStepGrid. UrladerImage, for example, sits in row 1, so the arrow goes
// to row 1, column 0; adding it again takes it out of its former cell.
void TProgrammingPage::PointArrowAt(QLabel *Step)
{
    // The arrow stands in the column left of the step's check mark, on its row.
    QGridLayout *grid = FStepGrid;
    int row = 0, col = 0, rs = 0, cs = 0;
    grid->getItemPosition(grid->indexOf(Step), &row, &col, &rs, &cs);
    grid->addWidget(PfeilImage, row, 0);
    PfeilImage->show();
}

void TProgrammingPage::ProgramButtonClick()
{
    // A program being stopped begins no programming; one under way finishes.
    if (FBusy || TerminationSignals::Caught())
        return;
    auto enable = [](QWidget *W, bool On) {
        if (W != nullptr)
            W->setEnabled(On);
    };
    // Ticked before the outcome is known, so it stays ticked after a failed run as well.
    if (CheckBoxResetOnExit != nullptr)
        CheckBoxResetOnExit->setChecked(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FBusy = true;
    for (QWidget *w : {static_cast<QWidget *>(ProgramButton), static_cast<QWidget *>(SpeichernButton),
                       static_cast<QWidget *>(NextButton), static_cast<QWidget *>(PreviousButton),
                       static_cast<QWidget *>(ExitButton)})
        enable(w, false);
    // A new attempt after a failure must not show the bars and marks of the last one.
    for (QProgressBar *b : {GesamtProgressBar, UrladerProgressBar, SoftwareProgressBar, KonfigurationProgressBar})
        b->setValue(0);
    for (QLabel *l : {VorbereitenImage, UrladerImage, NeustartImage, AuswahlImage, SoftwareImage, KonfigurationImage})
        l->hide();
    PointArrowAt(VorbereitenImage);
    // Gives the arrow a chance to be painted at the first step before it moves to the
    // configuration step, where it remains if the run fails.
    ProcessMessages();
    PointArrowAt(KonfigurationImage);

    TBarProgress config(KonfigurationProgressBar), total(GesamtProgressBar);
    // The link gets bare pointers to locals of this call, so both are cleared after the try block,
    // on success and on failure alike.
    FLink.ConfigProgress = &config;
    FLink.TotalProgress = &total;
    bool ok = false;
    std::string error;
    try {
        TConfigProgrammer programmer(FLink, FConfig);
        programmer.ProcessMessages = ProcessMessages;
        // An empty Clock is not passed on, as it would overwrite the programmer's own setting.
        if (Clock)
            programmer.Clock = Clock;
        programmer.Program(Options);
        KonfigurationImage->show();
        PfeilImage->hide();
        ProcessMessages();
        FProgrammed = true;
        ok = true;
    } catch (const std::exception &e) {
        // Only stored for now: OnError may block in a box, so it is called last, once the link,
        // the busy flag, the buttons and the cursor are restored.
        error = e.what();
    }
    FLink.ConfigProgress = nullptr;
    FLink.TotalProgress = nullptr;

    FBusy = false;
    enable(ExitButton, true);
    // After success only Exit is enabled again; after a failure Exit, Previous and the start
    // button are, so the run can be repeated.
    if (ok) {
        FExitTag = 1;
        if (ExitButton != nullptr)
            ExitButton->setDefault(true);
    } else {
        enable(ProgramButton, true);
        ProgramButton->setDefault(true);
        enable(PreviousButton, true);
        FExitTag = 0;
    }
    QApplication::restoreOverrideCursor();
    if (!ok) {
        if (OnError)
            OnError(error);
    } else if (AutoProgram && ExitButton != nullptr) {
        // click() does nothing on a disabled button, so this has to follow the enabling above.
        ExitButton->click();
    }
}
