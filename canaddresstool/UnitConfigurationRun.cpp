/*
 * Takes the selected sensor through one configuration run. ConfigureButtonClick fills the dialog
 * from the working image and the list row, then lays the start-up parameters and, in production
 * mode, the production form's choices over it. BuildConfiguredImage turns the dialog into image
 * bytes, later steps overrule some of them, and the checksum is stored before the write. Once a
 * write was tried the sensor leaves the list, whether it succeeded or not. The production choices
 * are kept per window, so the next run can continue from them.
 */
#include "UnitConfigurationRun.h"

#include "UnitCanAddressForm.h"
#include "UnitCanAddressUpdates.h"
#include "UnitConfigureForms.h"
#include "UnitUpdateRules.h"

#include "Dialogs.h"
#include "TextCodec.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <chrono>
#include <map>
#include <thread>

namespace {

void StoreChecksum(TEepromImage &Image)
{
    StoreImageChecksum(Image);
}

// Clears the whole field first, so a shorter text leaves no rest of the old one: "AB" in a field
// of 8 gives two letters and six zeros. A longer text is cut at Count and then has no closing
// zero. Offset + Count must lie within the image.
void PutText(TEepromImage &Image, int Offset, int Count, const std::string &Text)
{
    std::fill_n(Image.begin() + Offset, Count, 0);
    for (int i = 0; i < Count && i < static_cast<int>(Text.size()); ++i)
        Image[static_cast<size_t>(Offset + i)] = static_cast<uint8_t>(Text[static_cast<size_t>(i)]);
}

// Gives -1 when no entry carries the number. Callers must test for that, since the entry's
// position is also the speed code stored in byte 40.
int EntryWithNumber(const QComboBox *Box, int Number)
{
    return Box->findData(Number);
}

} // namespace

// The settings are created with their defaults on the first call for a window. The returned
// reference stays valid when other windows add theirs, because map insertions do not move existing
// elements.
TProductionSettings &ProductionSettingsOf(const TCanAddressForm &Window)
{
    static std::map<const TCanAddressForm *, TProductionSettings> settings;
    return settings[&Window];
}

// The checksum is renewed along with the code, so the image can be written as it stands.
void SetSpeedCode(TEepromImage &Image, uint8_t Code)
{
    Image[40] = Code;
    StoreChecksum(Image);
}

// Copies the dialog's fields into Image but does not renew the checksum; the caller has to do that
// after its own changes. Visibility is asked with isVisibleTo because the dialog is never shown in
// automatic mode, where isVisible would be false for each control.
void BuildConfiguredImage(const TConfigureForm &D, TEepromImage &Image, bool &SpeedChanged)
{
    const bool atmel = D.Atmel(), rxyo = D.Rxyo();
    const uint8_t ms = static_cast<uint8_t>(D.MSComboBox->currentIndex() + 1);
    const int address = D.AddressComboBox->currentData().toInt();
    // Height range.
    if (atmel && D.RangeComboBox->isVisibleTo(const_cast<TConfigureForm *>(&D)))
        Image[42] = D.RangeComboBox->currentIndex() == 1 ? 66 : 65;
    else
        Image[42] = 0;
    // Operation mode.
    if (D.ModeComboBox->isVisibleTo(const_cast<TConfigureForm *>(&D)) && D.ModeComboBox->currentIndex() >= 0) {
        const int m = D.ModeComboBox->currentIndex();
        // For these sensors the box has entry 0 for mode 0 and entry 1 for mode 5; for others the
        // entry is the mode itself. ConfigureButtonClick does the reverse when it fills the box.
        Image[64] = static_cast<uint8_t>(rxyo ? (m == 0 ? 0 : 5) : m);
    }
    if (!atmel) {
        Image[64] = 0;
        Image[65] = 0;
    }
    // The first address type means no logical address and stores 0, whatever the address box still
    // shows.
    Image[41] = static_cast<uint8_t>(D.AddressTypeComboBox->currentIndex() == 0 ? 0 : address);
    Image[31] = ms;
    if (D.AddressMaskEdit->isVisibleTo(const_cast<TConfigureForm *>(&D))) {
        // Padding before cutting gives exactly 8 characters for any input. The third is then
        // forced to an underscore, so "12 34567" is stored as "12_34567".
        const std::string t = (D.AddressMaskEdit->text().toStdString() + std::string(8, ' ')).substr(0, 8);
        PutText(Image, 32, 8, t);
        Image[34] = '_';
    }
    const uint8_t speed = static_cast<uint8_t>(std::max(D.BaudComboBox->currentIndex(), 0));
    // The comparison has to come before byte 40 is overwritten. With nothing selected the index -1
    // becomes code 0.
    SpeedChanged = Image[40] != speed;
    Image[40] = speed;
    // The eight values lie row by row from byte 48, two bytes apart: row 3, column 1 is edit 7 at
    // byte 62. This is the same order in which the dialog was filled.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c)
            SetImageSmallInt(Image, 48 + 4 * r + 2 * c, D.NewParamEdits[static_cast<size_t>(2 * r + c)]->value());
}

// Runs from start to end on the window's thread, with the controls disabled meanwhile. Each way
// out must restore them. The working image is changed in place before the write, so it holds the
// new values even if the write fails.
void ConfigureButtonClick(TCanAddressForm &W)
{
    const TCanAddressStartup &S = W.Startup;
    if (S.AutomaticMode) {
        W.show();
        QApplication::processEvents();
    }
    bool closeAfter = false;
    W.DisableControls();
    TSensorEntry *e = W.SelectedSensor();
    if (!e) {
        W.RestoreControls();
        return;
    }
    // The position in Sensors() is used as the row number for RowText, so both must keep the same
    // order.
    int row = -1;
    const std::vector<TSensorEntry *> sensors = W.Sensors();
    for (size_t i = 0; i < sensors.size(); ++i)
        if (sensors[i] == e)
            row = static_cast<int>(i);
    const bool atmel = e->Atmel != 0;
    const bool rxyo = IsRxyoImage(e->WorkImage);
    const bool rxyoAutomatic = S.RxyoAutomaticMode && rxyo;
    const bool complete = rxyo ? CorrectionParamsComplete(*e).first : true;
    // Production mode always counts as expert; otherwise Shift must be held in advanced mode,
    // outside automatic mode. It opens the serial number entry further down.
    const bool expert = S.ProductionMode ||
                        ((QApplication::keyboardModifiers() & Qt::ShiftModifier) && !S.AutomaticMode && S.AdvancedMode);
    TProductionSettings &P = ProductionSettingsOf(W);

    auto dialog = std::make_unique<TConfigureForm>(&W, atmel, S.AutomaticMode, S.RxyoAutomaticMode, S.ProductionMode,
                                                   rxyo, complete, e->WorkImage[65], S.AdvancedMode);
    TConfigureForm &D = *dialog;
    D.BaudComboBox->setEnabled(S.AdvancedMode);
    D.NewParamsGroup->setEnabled(rxyo);
    D.ModeComboBox->setVisible(atmel);
    D.ModeNALabel->setVisible(!atmel);
    const uint8_t presentMode = e->ReadImage[64];
    // A mode without an entry gives -1, for example 3 on such a sensor, and the box then keeps its
    // initial entry.
    const int modeEntry = rxyo ? (presentMode == 0 ? 0 : presentMode == 5 ? 1 : -1) : presentMode;
    if (modeEntry >= 0 && modeEntry < D.ModeComboBox->count()) {
        D.ModeComboBox->setCurrentIndex(modeEntry);
        D.ModeLabel->setText(D.ModeComboBox->itemText(modeEntry));
    }
    // Present values from the row.
    const std::string msText = W.RowText(row, colMS);
    D.MSLabel->setText(QString::fromStdString(msText));
    const int msPresent = D.MSComboBox->findText(QString::fromStdString(msText));
    if (msPresent >= 0)
        D.MSComboBox->setCurrentIndex(msPresent);
    const std::string serialText = W.RowText(row, colSerial);
    D.SerialLabel->setText(QString::fromStdString(serialText));
    D.AddressLabel->setText(QString::fromStdString(W.RowText(row, colAddress)));
    D.TypeLabel->setText(QString::fromStdString(W.RowText(row, colType)));
    D.BaudLabel->setText(QString::fromStdString(W.RowText(row, colSpeed)));
    D.SoftwareLabel->setText(QString::fromStdString(W.RowText(row, colSoftware)));
    for (size_t i = 0; i < 8; ++i) {
        // Both sets of edits start equal. ParamEdits keeps the present values for the comparison
        // in automatic mode, while NewParamEdits is what goes into the image.
        const int v = S.ProductionMode && !atmel ? 0 : ImageSmallInt(e->WorkImage, 48 + 2 * static_cast<int>(i));
        D.ParamEdits[i]->setValue(v);
        D.NewParamEdits[i]->setValue(v);
    }
    const uint8_t logical = e->WorkImage[41];
    if (logical >= 1) {
        D.AddressTypeComboBox->setCurrentIndex(1);
        D.SelectAddress(logical);
    } else {
        D.AddressTypeComboBox->setCurrentIndex(0);
        D.AddressComboBox->setEnabled(false);
    }
    // Showing the mask edit is what makes BuildConfiguredImage write the serial number. The
    // address type is locked to its first entry at the same time, so the logical address is stored
    // as 0.
    if (((serialText == "00_00000" && logical == 0) || expert) && !S.AutomaticMode) {
        D.AddressTypeComboBox->setCurrentIndex(0);
        D.AddressTypeComboBox->setEnabled(false);
        D.AddressMaskEdit->setVisible(true);
        D.AddressMaskEdit->setEnabled(true);
        D.AddressMaskEdit->setText("        ");
        D.AddressCaption->setText("Serial No.:");
    }
    const int baudEntry = D.BaudComboBox->findText(QString::fromStdString(W.RowText(row, colSpeed)));
    D.BaudComboBox->setCurrentIndex(std::max(baudEntry, 0));
    // A hidden range box also decides the stored value: BuildConfiguredImage then writes 0 to byte
    // 42 instead of 65 or 66.
    const bool rangeShown = IsAtmel2KImage(e->WorkImage) && !rxyo;
    D.RangeComboBox->setCurrentIndex(e->WorkImage[42] == 66 ? 1 : 0);
    D.RangeComboBox->setVisible(rangeShown);
    D.RangeNALabel->setVisible(!rangeShown);
    if (!rangeShown)
        D.RangeLabel->setText("N/A");

    // Here differs only records whether the parameters deviate from what the sensor has. The write
    // happens either way, but without a deviation the window closes even if it fails; with one,
    // only a success closes it.
    if (S.AutomaticMode) {
        bool differs = false;
        if (S.AutoDiscard) {
            differs = true;
        } else if (!S.SystemSpeedMode) {
            const int ms = S.AutoMaster ? 0 : 1;
            differs |= D.MSComboBox->currentIndex() != ms;
            D.MSComboBox->setCurrentIndex(ms);
            // -1 means no address was given and leaves the sensor's own, while 0 asks for no
            // logical address. The old value is read before the boxes change, or there would be
            // nothing to compare with.
            if (S.AutoAddress != -1) {
                const int before = D.AddressTypeComboBox->currentIndex() == 0 ? 0 : D.AddressComboBox->currentData().toInt();
                if (S.AutoAddress == 0) {
                    D.AddressTypeComboBox->setCurrentIndex(0);
                    D.AddressComboBox->setEnabled(false);
                    D.AddressComboBox->setCurrentIndex(0);
                } else {
                    D.SelectAddress(S.AutoAddress);
                    D.AddressComboBox->setEnabled(true);
                    D.AddressTypeComboBox->setCurrentIndex(1);
                }
                differs |= before != S.AutoAddress;
            }
            if (rxyoAutomatic && S.AutoParametersGiven)
                for (size_t i = 0; i < 8; ++i) {
                    differs |= D.ParamEdits[i]->value() != S.AutoParameters[i];
                    D.NewParamEdits[i]->setValue(S.AutoParameters[i]);
                }
            if (atmel && !rxyo && S.AutoHeightRange != 0) {
                const int h = S.AutoHeightRange == 'B' ? 1 : 0;
                differs |= D.RangeComboBox->currentIndex() != h;
                D.RangeComboBox->setCurrentIndex(h);
            }
            if (atmel && S.AutoOperationMode >= 0) {
                int entry = S.AutoOperationMode;
                // Only modes 0 and 5 have entries here. Any other requested mode becomes -1 and is
                // passed over.
                if (rxyo)
                    entry = S.AutoOperationMode == 0 ? 0 : S.AutoOperationMode == 5 ? 1 : -1;
                if (entry >= 0) {
                    differs |= D.ModeComboBox->currentIndex() != entry;
                    D.ModeComboBox->setCurrentIndex(entry);
                }
            }
            if (!S.AutoType.empty())
                D.TypeLabel->setText(QString::fromStdString(S.AutoType));
            if (!S.AutoSerial.empty())
                D.SerialLabel->setText(QString::fromStdString(S.AutoSerial));
        }
        // The speed is given in thousands while the entries carry the full number, so 500 looks up
        // 500000. This stands outside the branches above so that it also applies when they were
        // skipped.
        if (S.SystemSpeed != -1) {
            const int entry = EntryWithNumber(D.BaudComboBox, S.SystemSpeed * 1000);
            if (entry >= 0)
                D.BaudComboBox->setCurrentIndex(entry);
        }
        closeAfter = !differs;
    }

    std::unique_ptr<TProductionForm> production;
    if (S.ProductionMode) {
        production = std::make_unique<TProductionForm>(&W, rxyo, W.DataFolder);
        TProductionForm &F = *production;
        if (S.AutomaticMode && !S.AutoType.empty())
            P.TypeName = S.AutoType;
        if (!P.TypeName.empty())
            F.TypeComboBox->setCurrentIndex(F.TypeComboBox->findText(QString::fromStdString(P.TypeName)));
        if (!atmel) {
            F.HeightRadioGroup->setVisible(false);
            F.SetHeightIndex(0);
            P.Height = 0;
        } else if (rxyo) {
            F.HeightRadioGroup->setVisible(false);
            F.SetHeightIndex(0);
            // -1 stands for no choice, so the stored height is not put into the form below.
            P.Height = -1;
        }
        if (rxyo) {
            F.AddressRadioGroup->setVisible(false);
            F.EightAddressesCheckBox->setVisible(false);
            P.Address = -1;
            P.EightAddresses = false;
        }
        F.BusComboBox->setCurrentIndex(0);
        F.EightAddressesCheckBox->setChecked(P.EightAddresses);
        if (rxyo) {
            F.SyncComboBox->setEnabled(false);
            P.Master = false;
        }
        F.SyncComboBox->setCurrentIndex(P.Master ? 0 : 1);
        if (P.Height >= 0)
            F.SetHeightIndex(P.Height);
        F.SyncComboBoxClick();
        if (P.Address < 0) {
            // An exclusive group does not let its checked button be unchecked, so exclusivity is
            // lifted while all are cleared.
            F.AddressButtons->setExclusive(false);
            for (QAbstractButton *b : F.AddressButtons->buttons())
                b->setChecked(false);
            F.AddressButtons->setExclusive(true);
        } else {
            // Proposes the address after the last one used and wraps to 1 behind the highest: with
            // 8 addresses, 3 leads to 4 and 8 to 1. The button index is one lower than the
            // address.
            const int next = P.Address + 1 > F.AddressCount() ? 1 : P.Address + 1;
            F.SetAddressIndex(next - 1);
        }
        F.AddressRadioGroupClick();
        ShowUpdateDialog(F);
        // The choices are read back however the form was closed, and they are the starting point
        // of the next run.
        P.Address = F.AddressIndex() + 1;
        P.TypeName = F.TypeComboBox->currentText().toStdString();
        P.Master = F.SyncComboBox->currentIndex() == 0;
        P.EightAddresses = F.EightAddressesCheckBox->isChecked();
        P.Height = F.HeightIndex();
        production.reset();
        D.TypeLabel->setText(QString::fromStdString(P.TypeName));
        D.RangeComboBox->setCurrentIndex(P.Height == 1 ? 1 : 0);
        D.MSComboBox->setCurrentIndex(P.Master ? 0 : 1);
        D.BaudComboBox->setCurrentIndex(0);
        if (D.ModeComboBox->isVisibleTo(&D))
            D.ModeComboBox->setCurrentIndex(rxyo ? 1 : 3);
    }
    D.MSComboBox->setEnabled(!S.ProductionMode && !rxyo);
    D.ModeComboBox->setEnabled(S.AdvancedMode);
    D.RangeComboBox->setEnabled(S.AdvancedMode);

    // Decision.
    bool write = S.AutomaticMode;
    if (!write)
        write = ShowUpdateDialog(D) == QDialog::Accepted;
    const std::string address = AddressText(e->NodeId);
    bool discardedEarly = false;
    if (write) {
        if (S.AutomaticMode && D.AddressTypeComboBox->currentIndex() == 0) {
            if (D.AddressComboBox->count() == 0 || D.AddressComboBox->itemData(0).toInt() != 0)
                D.AddressComboBox->insertItem(0, "0 (0x00)", 0);
            D.AddressComboBox->setCurrentIndex(0);
        }
        TEepromImage &m = e->WorkImage;
        bool speedChanged = false;
        BuildConfiguredImage(D, m, speedChanged);
        int ms = D.MSComboBox->currentIndex() + 1;
        // The production choices overrule what the dialog gave, including the height byte that a
        // hidden range box would have left at 0. A missing address of -1 is stored as 0.
        if (S.ProductionMode) {
            m[42] = (!atmel || rxyo) ? 0 : (P.Height == 1 ? 66 : 65);
            ms = P.Master ? 1 : 2;
            m[31] = static_cast<uint8_t>(ms);
            m[41] = static_cast<uint8_t>(std::max(P.Address, 0));
            PutText(m, 14, 16, P.TypeName);
            std::string info = "Production mode active !\r\nSensor will be configured as:\r\nType name \"" + P.TypeName +
                               "\"\r\nAddress " + std::to_string(P.Address) + " / " +
                               D.MSComboBox->currentText().toStdString() + " / " + D.BaudComboBox->currentText().toStdString();
            if (atmel && !rxyo)
                info += std::string(" / ") + (P.Height == 1 ? "B" : "A");
            else if (atmel)
                info += " / 0";
            MessageDlg(info + ".", mtInformation, mbOK);
        }
        if (speedChanged && !S.AutomaticMode) {
            W.BaudChanged = true;
            MessageDlg("You have changed the baud rate. Please keep the following in mind:\r\nIf the analyzer and all "
                       "sensors are configurated with the same baud rate, the counting system KELO will work "
                       "correctly.\r\nBefore changing the baud rate of the sensors check the current analyzer baud "
                       "rate !\r\n\r\nIf the baud rate of the analyzer and the sensors will be different the KELO system "
                       "will not work.\r\nThe baud rate changes will take effect after the power reset.",
                       mtWarning, mbOK);
        }
        if (!S.AutoSerial.empty())
            PutText(m, 32, 8, S.AutoSerial);
        if (S.SystemSpeed != -1) {
            const int entry = EntryWithNumber(D.BaudComboBox, S.SystemSpeed * 1000);
            if (entry >= 0)
                m[40] = static_cast<uint8_t>(entry);
        }
        // The sensor's text fields are Windows-1252 (the start-up refused a type they cannot hold).
        if (!S.AutoType.empty())
            PutText(m, 14, static_cast<int>(ProductNameSize), TextCodec::Utf8ToWin1252(S.AutoType));
        // The ends of the ranges are inclusive, hence the + 1: 43 to 47 clears five bytes. Bytes
        // 48 to 65 with the parameters and the mode are kept, and so are the pairs between the
        // later ranges, which the next loop clears for every sensor.
        if (IsOldSoftware(SoftwareName(m))) {
            m[30] = 0;
            for (auto [from, to] : {std::pair{43, 47}, {66, 125}, {128, 253}, {256, 509}, {512, 2045}})
                std::fill(m.begin() + from, m.begin() + to + 1, 0);
        }
        // These are the last two bytes of a 128, 256, 512 and 2048 byte image. Clearing them
        // before the checksum is stored leaves no old value behind at the place of another size.
        for (int at : {126, 254, 510, 2046})
            m[static_cast<size_t>(at)] = m[static_cast<size_t>(at) + 1] = 0;
        // Fills bytes 0 to 13, right up to the type name at 14. Byte 1 is the size code that
        // ChecksumOffset works from, so this must come before the checksum is stored.
        if (S.ProductionMode && W.Controller.Complete) {
            m[0] = W.Controller.Byte2;
            m[1] = W.Controller.Byte3;
            for (int i = 0; i < 4; ++i)
                m[static_cast<size_t>(2 + i)] = i < static_cast<int>(W.Controller.Text4.size())
                                                    ? static_cast<uint8_t>(W.Controller.Text4[static_cast<size_t>(i)])
                                                    : 0;
            PutText(m, 6, 8, W.Controller.Text5);
        }
        StoreChecksum(m);
        // Resets address, speed, role and serial number and then spoils the checksum on purpose by
        // inverting one byte, 0x3A becoming 0xC5. The inversion must follow StoreChecksum, which
        // would otherwise undo it. A negative offset leaves the image as it is.
        if (S.AutoDiscard) {
            m[41] = 0;
            m[40] = 0;
            ms = 1;
            m[31] = 1;
            PutText(m, 32, 8, "00_00000");
            StoreChecksum(m);
            const int at = ChecksumOffset(m[1]);
            if (at >= 0)
                m[static_cast<size_t>(at)] ^= 0xFF;
        }
        const std::string role = ms == 1 ? "Master" : "Slave";
        // Write phase.
        W.ConfigurationSuccessful = W.Eeprom()->WriteSensorConfig(e->NodeId, m, e->ReadImage);
        if (!W.ConfigurationSuccessful) {
            W.AddEvent("Error while reconfiguring sensor " + address, "DeviceFail");
        } else {
            W.AddEvent("Successfully reconfigured sensor " + address + " to address " + AddressText(m[41]) +
                           " and type '" + role + "'",
                       "SystemNotification");
            W.LastProductionSerial = DeviceNumberField(m);
            if (speedChanged && W.RowCount() > 1) {
                // Copied first because m refers to the image inside the entry that is discarded on
                // the next line. Discarding it now also keeps it out of the loop over the others.
                const uint8_t speed = m[40];
                W.DiscardSensor(e);
                e = nullptr;
                discardedEarly = true;
                if (!S.AutomaticMode)
                    MessageDlg("You have changed the baud rate for the selected sensor.\r\nNow all other sensors will "
                               "be configured with the same baud rate.",
                               mtInformation, mbOK);
                bool anyFailed = false;
                // Each discard changes the list, so the search starts over with a fresh one. With
                // two sensors at another speed, the first two passes handle one each and the third
                // finds none and ends the loop. A sensor that failed is discarded too, or it could
                // hold up the loop.
                for (bool again = true; again;) {
                    again = false;
                    for (TSensorEntry *other : W.Sensors()) {
                        if (other->WorkImage[40] == speed)
                            continue;
                        SetSpeedCode(other->WorkImage, speed);
                        const std::string a = AddressText(other->NodeId);
                        if (W.Eeprom()->WriteSensorConfig(other->NodeId, other->WorkImage, other->ReadImage)) {
                            W.AddEvent("Successfully reconfigured sensor " + a, "SystemNotification");
                        } else {
                            W.AddEvent("Error while reconfiguring sensor " + a, "DeviceFail");
                            anyFailed = true;
                        }
                        W.DiscardSensor(other);
                        again = true;
                        break;
                    }
                }
                if (anyFailed)
                    W.ShowErrorBox("Be careful ! At least one sensor could not be reconfigured correctly ! Please check "
                                   "the event list for details.",
                                   mbOK);
            }
            if (S.AutomaticMode)
                closeAfter = true;
        }
        // Must come before the block below, which clears the selection and discards the sensor.
        if (S.AutomaticMode && S.CorrTableFileRead && !discardedEarly)
            W.CorrTablesButton->click();
    }
    if (write) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        W.SensorListView->clearSelection();
        // A sensor already discarded in the speed change must not be discarded twice; e is null in
        // that case.
        if (!discardedEarly && e != nullptr)
            W.DiscardSensor(e);
    }
    // The dialog is a child of the window, so it is destroyed before the window may be closed.
    // Closing comes last, after the controls are restored.
    dialog.reset();
    W.RestoreControls();
    if (closeAfter)
        W.close();
}
