/*
 * Carries out the update and configuration buttons of the main window: flash updates, bus speed,
 * addresses, emulation offsets, correction tables and direct EEPROM edits.
 * RegisterUpdateOperations puts these functions into the table CanAddressOperations() returns, and
 * the window's operations are reached through it, so it has to run before they are called. The
 * handlers work on the window's sensor entries, and the dialogs among them are shown through
 * ShowUpdateDialog. Most of the handlers then discard the entries they handled, after which those
 * pointers must not be used.
 */
#include "UnitCanAddressUpdates.h"

#include "UnitCanAddressForm.h"
#include "UnitConfigurationRun.h"
#include "UnitCorrectionTables.h"
#include "UnitSensorUpdateDialogs.h"
#include "UnitTableForms.h"

#include "Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <chrono>
#include <thread>

// When set, this is called with each dialog in place of exec(), so a dialog can be operated
// without its modal loop.
std::function<void(QDialog &)> UpdateDialogDriver;

int ShowUpdateDialog(QDialog &Dialog)
{
    // The driver has to finish the dialog with accept(), reject() or done() before it returns. A
    // dialog left unfinished still has the result 0, which is Rejected, and the callers treat it
    // as cancelled.
    if (UpdateDialogDriver) {
        UpdateDialogDriver(Dialog);
        return Dialog.result();
    }
    return Dialog.exec();
}

namespace {

// The flash routines over the window's EEPROM access.
TCorrectionTableAccess TablesOf(TCanAddressForm &W)
{
    // Built anew for each operation, so it takes the service-port setting of that moment.
    // ShowError keeps a reference to the window, which therefore has to outlive the returned
    // object.
    TCorrectionTableAccess t(*W.Eeprom());
    t.ViaServicePort = W.ViaServicePort();
    t.ShowError = [&W](const std::string &Text) { W.ShowErrorBox(Text, mbOK); };
    return t;
}

// The dialog-based operations: the dialog on the chosen sensors; after OK every sensor it
// processed leaves the list, so that the next scan shows its new state.
template <class Form>
void RunUpdateDialog(TCanAddressForm &W, Form &Dialog, const std::function<bool(const TSensorUpdateForm &, int)> &Processed)
{
    Dialog.ViaServicePort = W.ViaServicePort();
    // The entries are collected first and discarded only after the dialog is hidden, since its
    // rows still point to them. After a cancel the list stays empty and nothing is discarded.
    std::vector<TSensorEntry *> done;
    if (ShowUpdateDialog(Dialog) == QDialog::Accepted)
        for (int i = 0; i < Dialog.RowCount(); ++i)
            if (Processed(Dialog, i))
                done.push_back(Dialog.Row(i).Entry);
    Dialog.hide();
    for (TSensorEntry *e : done)
        W.DiscardSensor(e);
}

// Goes by the tick at the start, whatever status the row ended with; Worked below goes by the
// status instead, and any status but idle counts.
bool Ticked(const TSensorUpdateForm &F, int Row) { return F.Row(Row).TickedAtStart; }
bool Worked(const TSensorUpdateForm &F, int Row) { return F.Row(Row).Status != UpdateStatusIdle; }

// Restores the controls on every way out, early returns and exceptions included. Declared ahead of
// the dialog, it is destroyed after it.
struct TControlsLock {
    explicit TControlsLock(TCanAddressForm &W) : F(W) { F.DisableControls(); }
    ~TControlsLock() { F.RestoreControls(); }
    TCanAddressForm &F;
};

// Translates a speed code into bit/s: 1 gives 500000, and 4 or more gives 0.
int BitRateOfCode(uint8_t Code)
{
    static const int rates[4] = {1000000, 500000, 250000, 125000};
    return Code < 4 ? rates[Code] : 0;
}

void SwButtonClick(TCanAddressForm &W)
{
    TControlsLock lock(W);
    const int active = W.SelectedBitRate();
    std::vector<TSensorEntry *> eligible, added;
    for (TSensorEntry *e : W.Sensors())
        if (e->Atmel) {
            eligible.push_back(e);
            // Only sensors whose image names the bus speed now in use can be updated. With five
            // eligible sensors and three at the active speed, differ is 2 and the warning reads "2
            // of 5".
            if (BitRateOfCode(e->WorkImage[40]) == active)
                added.push_back(e);
        }
    const size_t differ = eligible.size() - added.size();
    // Has to come before the test of added, which is empty in this case too and would blame the
    // bus speed.
    if (eligible.empty()) {
        W.ShowErrorBox("Either there is no sensor connected at all, or none of the currently connected sensors supports "
                       "software updates. Please note that only RNGE7.08 and RNGE7.1x types offer this feature.",
                       mbOK);
        return;
    }
    if (added.empty()) {
        W.ShowErrorBox("Sorry, all sensor(s) eligible for software updates are currently configured for a CAN bus speed "
                       "that differs from the currently active one. This constellation conflicts with the update "
                       "mechanism. Please try again after enabling a consistent system.",
                       mbOK);
        return;
    }
    if (differ > 0)
        MessageDlg(std::to_string(differ) + " of " + std::to_string(eligible.size()) +
                       " sensor(s) eligible for software updates are currently configured for a CAN bus speed that "
                       "differs from the currently active one. This constellation conflicts with the update mechanism. "
                       "All affected sensors have been filtered out; they can be updated separately after restarting "
                       "them in a consistent system operating at their respective bus speed.",
                   mtWarning, mbOK);
    TuCUpdateForm dialog(&W, W.CanThread());
    TSensorEntry *selected = W.SelectedSensor();
    for (TSensorEntry *e : added)
        dialog.AddSensor(e, e == selected);
    RunUpdateDialog(W, dialog, Ticked);
}

// Takes every Atmel sensor, without the comparison of bus speeds that SwButtonClick makes.
void PldButtonClick(TCanAddressForm &W)
{
    TControlsLock lock(W);
    std::vector<TSensorEntry *> atmel;
    for (TSensorEntry *e : W.Sensors())
        if (e->Atmel)
            atmel.push_back(e);
    if (atmel.empty()) {
        W.ShowErrorBox("None of the currently connected sensors supports software updates. Please note that only "
                       "RNGE7.08 and RNGE7.1x types offer this feature.",
                       mbOK);
        return;
    }
    TPldUpdateForm dialog(&W, W.CanThread());
    TSensorEntry *selected = W.SelectedSensor();
    for (TSensorEntry *e : atmel)
        dialog.AddSensor(e, e == selected);
    RunUpdateDialog(W, dialog, Ticked);
}

// More is handed on to the dialog's constructor. The rows are all added with false, so the status,
// not a tick, decides which sensors are discarded.
template <class Form, class... Args> void AllSensorsDialog(TCanAddressForm &W, bool AtmelOnly, Args... More)
{
    TControlsLock lock(W);
    Form dialog(&W, W.CanThread(), More...);
    for (TSensorEntry *e : W.Sensors())
        if (!AtmelOnly || e->Atmel)
            dialog.AddSensor(e, false);
    RunUpdateDialog(W, dialog, Worked);
}

void HexEditButtonClick(TCanAddressForm &W)
{
    TSensorEntry *e = W.SelectedSensor();
    // The button's state is tested before the lock below disables the controls.
    if (!e || W.HexEditButton->isHidden() || !W.HexEditButton->isEnabled())
        return;
    TControlsLock lock(W);
    THexEditorForm editor(&W, e->Atmel ? 128 : 32, e->WorkImage);
    editor.InvalidCheckBox->setVisible(W.Startup.AdvancedMode);
    if (ShowUpdateDialog(editor) != QDialog::Accepted)
        return;
    // A negative offset means that this image has no place for a checksum; it is then written as
    // edited.
    const int at = ChecksumOffset(e->WorkImage[1]);
    if (at >= 0) {
        uint16_t sum = CalcImageChecksum(e->WorkImage);
        // Inverting all bits gives a sum that is certain to be wrong: 0x1234 becomes 0xEDCB,
        // stored low byte first as CB ED.
        if (editor.InvalidCheckBox->isChecked())
            sum ^= 0xFFFF;
        e->WorkImage[static_cast<size_t>(at)] = static_cast<uint8_t>(sum & 0xFF);
        e->WorkImage[static_cast<size_t>(at) + 1] = static_cast<uint8_t>(sum >> 8);
    }
    const std::string address = AddressText(e->NodeId);
    if (W.Eeprom()->WriteSensorConfig(e->NodeId, e->WorkImage, e->ReadImage))
        W.AddEvent("Successfully reconfigured E²PROM of sensor " + address, "SystemNotification");
    else
        W.AddEvent("Error while reconfiguring E²PROM of sensor " + address, "DeviceFail");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    W.DiscardSensor(e);
}

void CorrTablesButtonClick(TCanAddressForm &W)
{
    // In this case the tables come from the file of "-t", no dialog opens and the controls are
    // left alone.
    const bool tableAutomatic = W.Startup.AutomaticMode && W.Startup.TablesAllowed;
    if (!tableAutomatic)
        W.DisableControls();
    struct Restore {
        TCanAddressForm &F;
        bool On;
        ~Restore()
        {
            if (On)
                F.RestoreControls();
        }
    } restore{W, !tableAutomatic};
    TSensorEntry *e = W.SelectedSensor();
    if (!e)
        return;
    TCorrectionTableAccess tables = TablesOf(W);
    // Read once per entry, and before the dialog or the file changes WorkTables, so that
    // ReadTables keeps what the sensor held. The exception passes through restore, which puts the
    // controls back.
    if (!e->TablesRead) {
        if (!tables.ReadCorrectionTables(e->NodeId, *e))
            throw std::runtime_error("Error during table readout");
        e->TablesRead = 1;
        e->ReadTables = e->WorkTables;
    }
    if (!tableAutomatic) {
        TCorrectionTableForm dialog(&W, *e);
        dialog.ViaServicePort = W.ViaServicePort();
        if (ShowUpdateDialog(dialog) != QDialog::Accepted)
            return;
    } else {
        e->WorkImage[65] = TableFlagsOfFile(W.Startup.FileTables);
        e->WorkTables = TablesOfFile(W.Startup.FileTables);
    }
    const std::string address = AddressText(e->NodeId);
    W.AddEvent("Updating correction tables of sensor " + address + "...", "SystemNotification");
    tables.WriteCorrectionTables(e->NodeId, *e);
    std::string error;
    // The file name is appended to ExportFolder as it stands, so the folder has to end with a
    // separator.
    if (tableAutomatic && W.Startup.ExportCorrTables &&
        !ExportCorrectionTables(*e, W.ExportFolder + "CorrTablesReadOut.txt", &error))
        W.AutomaticRunFailed(error);
    // An unattended run with a table file keeps the entry in the list.
    if (!(W.Startup.AutomaticMode && W.Startup.CorrTableFileRead))
        W.DiscardSensor(e);
}

} // namespace

void RegisterUpdateOperations()
{
    TCanAddressOperations &ops = CanAddressOperations();
    ops.Configure = [](TCanAddressForm &W) { ConfigureButtonClick(W); };
    ops.HexEdit = HexEditButtonClick;
    ops.CorrTables = CorrTablesButtonClick;
    ops.Pld = PldButtonClick;
    ops.Sw = SwButtonClick;
    ops.BusSpeed = [](TCanAddressForm &W) { AllSensorsDialog<TBusSpeedForm>(W, false); };
    ops.Distinct = [](TCanAddressForm &W) { AllSensorsDialog<TDistinctAddressesForm>(W, false); };
    ops.Offsets = [](TCanAddressForm &W) {
        // The offset is read when the operation is called: 27 unless "-off" gave another.
        AllSensorsDialog<TEmulationOffsetsForm>(W, true, W.Startup.EmulationOffset);
    };
    // After the cover-the-sensor assignment: each row's sensor with the address and role its
    // position gets; the dialog starts by itself and asks only whether to proceed.
    ops.LogicalAddresses = [](TCanAddressForm &W, const std::vector<TCanAddressOperations::TLogicalAssignment> &List) {
        TLogicalAddressForm dialog(&W, W.CanThread());
        dialog.ViaServicePort = W.ViaServicePort();
        for (const auto &a : List) {
            // A row without a detected sensor has nothing to write.
            if (!a.Sensor)
                continue;
            // The three calls stay together because row i belongs to element i of both vectors. If
            // the second of three assignments has no sensor, rows 0 and 1 get the values of the
            // first and third. Address and role are cut to a byte, so they have to lie in 0..255.
            dialog.AddSensor(a.Sensor, false);
            dialog.TargetAddresses.push_back(static_cast<uint8_t>(a.LogicalAddress));
            dialog.TargetMasterSlave.push_back(static_cast<uint8_t>(a.Role));
        }
        // No sensor is discarded here; the caller learns from the result whether the dialog was
        // accepted.
        const bool ok = ShowUpdateDialog(dialog) == QDialog::Accepted;
        dialog.hide();
        return ok;
    };
    // TablesRead is not set here, so CorrTablesButtonClick reads the tables again unless the
    // caller sets it.
    ops.ReadCorrectionTables = [](TCanAddressForm &W, TSensorEntry &E) {
        TCorrectionTableAccess tables = TablesOf(W);
        if (!tables.ReadCorrectionTables(E.NodeId, E))
            return false;
        // Both copies hold what the sensor has.
        E.ReadTables = E.WorkTables;
        return true;
    };
    // Exports what E holds in memory, so its tables have to be read beforehand.
    ops.ExportCorrectionTables = [](TCanAddressForm &, TSensorEntry &E, const std::string &FileName,
                                    std::string &Error) { return ExportCorrectionTables(E, FileName, &Error); };
    ops.ExportEmulationOffsets = [](TCanAddressForm &, TSensorEntry &E, const std::string &FileName,
                                    std::string &Error) { return ExportEmulationOffsets(E, FileName, &Error); };
}
