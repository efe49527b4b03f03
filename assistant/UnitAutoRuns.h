#pragma once
// The unattended runs of the wizard: the batch read-out ("R") and the batch data set ("Q")
// write their file once the read-out has shown the quick page and then leave; the automatic
// programming ("AUTOPROGRAM") applies "AutoProgramParams.ini" to the quick page and lets the
// page flow program the analyzer.
//
// The quick page and the telematics dialog are reached through their controls' names (the
// names the data set's table gives them), so that a data set sets a control exactly as a
// user would: through the control, whose own handler then changes the configuration.

#include "UnitConfigReadOut.h"
#include "UnitDataSet.h"
#include "UnitQ60Configuration.h"

#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QPushButton;
class QTimer;
class QWidget;
class TValueStringGrid;

// ---------------------------------------------------------------- data-set helpers
// Each looks for the control named Control below Root and does nothing when it is missing,
// disabled or hidden, or when the data set's value for Key is empty or "***". A changed
// control fires its own handler (a combo box its activation, a radio group the click of
// its item, an edit or spin edit its change). A value a spin edit or a radio group cannot
// take raises std::runtime_error and leaves the control as it was.
void DataSetApplyComboBox(QWidget *Root, const QString &Control, const TAutoProgramParams &P, const std::string &Key);
void DataSetApplyEdit(QWidget *Root, const QString &Control, const TAutoProgramParams &P, const std::string &Key);
void DataSetApplySpinEdit(QWidget *Root, const QString &Control, const TAutoProgramParams &P, const std::string &Key);
void DataSetApplyRadioGroup(QWidget *Root, const QString &Control, const TAutoProgramParams &P, const std::string &Key);
// "door-" + Door + ".cycletime": a value of at least 1 (a non-number counts as 0) becomes the
// number and the text of column 8 of row Door of the function-area table. True when taken.
bool DataSetApplyDoorCycleTime(TValueStringGrid *Grid, int Door, const TAutoProgramParams &P);

// The item index of a radio group (a widget holding radio buttons in item order); -1 when
// none is checked or the group is missing.
int RadioGroupItemIndex(QWidget *Root, const QString &Control);

// The telematics dialog's controls from "obc.network" to "modem.range-refresh", in the
// order of the data set.
struct TTelematicsSetting {
    const char *Name;
    const char *Control;
};
const std::vector<TTelematicsSetting> &TelematicsSettings();
// The texts of the 20 telematics settings as the dialog shows them for the configuration.
std::vector<std::string> TelematicsTextsFromRecords(const TQ60Configuration &C);
// The telematics settings of the data set put into the configuration's sections (the
// modem values only where the configuration has them). A number setting that is none
// raises std::runtime_error before anything changes.
void ApplyTelematicsToRecords(TQ60Configuration &C, const TAutoProgramParams &P);

// Applies the whole list in its order: device and line settings, CAN bit rate, logger,
// the function-area count, the areas' addresses and contacts, their cycle times, and with
// a telematics module the telematics settings followed by TakeTelematics.
struct TDataSetTargets {
    QWidget *QuickPage = nullptr;
    TValueStringGrid *FunktionenGrid = nullptr;
    bool TelematicsModule = false;
    // The telematics dialog and the step that takes its values into the configuration; without
    // a dialog the settings go straight into the configuration's telematics sections.
    QWidget *TelematicsForm = nullptr;
    std::function<void()> TakeTelematics;
    TQ60Configuration *Configuration = nullptr;
};
void ApplyDataSet(const TDataSetTargets &T, const TAutoProgramParams &P);

// ---------------------------------------------------------------- the two files

// What the batch data set writes: the quick page's controls, the read-out's counts and
// flags, the sensor records, and with a telematics module the telematics dialog (filled
// from the configuration by FillTelematics first), or without a dialog the values it would
// show for the configuration's telematics sections.
struct TDataSetSources {
    QWidget *QuickPage = nullptr;
    const TValueStringGrid *FunktionenGrid = nullptr;
    const TQ60Configuration *Configuration = nullptr;
    const TReadOutValues *Values = nullptr;
    QWidget *TelematicsForm = nullptr;
    std::function<void()> FillTelematics;
};
// Raises std::runtime_error for a missing control or a sensor type outside 1..6.
TDataSetValues DataSetValuesFromPage(const TDataSetSources &S);

// The areas of the read-out file from the quick page: the chosen count, per area the
// addresses of the sensors whose assignment box is enabled and checked, the area address.
// A list without a selected item raises std::runtime_error naming it.
std::vector<TReadOutArea> ReadOutAreasFromPage(QWidget *QuickPage);

// ---------------------------------------------------------------- the runs

class TAutoRuns : public QObject {
public:
    explicit TAutoRuns(QWidget *Wizard);

    // From the command line.
    bool Batch = false;
    bool DataSet = false;
    std::string BatchFileName;
    bool AutoProgram = false;
    const TAutoProgramParams *Params = nullptr;

    // The wizard's parts the runs use.
    QPushButton *NextButton = nullptr;
    QPushButton *ExitButton = nullptr;
    QPushButton *ProgramButton = nullptr;
    TDataSetSources Sources;
    TDataSetTargets Targets;
    std::function<void(const std::string &)> OnError;
    // A batch run whose file could not be written (after its error box; the window stays),
    // and one whose file was written (before the window is closed).
    std::function<void(const std::string &)> OnBatchFailed;
    std::function<void()> OnBatchWritten;

    QTimer *AutoDataSetTimer = nullptr;
    QTimer *AutoProgramTimer = nullptr;

    // The wizard's finishing steps after a successful step that showed Page: a batch run
    // writes its file and clicks Exit; the automatic programming starts its data-set timer
    // on the quick page. The file's error is shown and the window stays open.
    void FinishStep(int Page);
    // After the programming that Next started on the last page: with the automatic
    // programming, AutoProgramTimer when it succeeded.
    void ProgrammingFinished(bool Succeeded);

    void WriteBatchFile();
    void AutoDataSetTimerTimer();
    void AutoProgramTimerTimer();

private:
    QWidget *FWizard;
};
