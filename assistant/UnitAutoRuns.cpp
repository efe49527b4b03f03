/*
 * Carries out the wizard's unattended runs and the data-set transfers behind them. FinishStep
 * sends a batch run to WriteBatchFile, which collects the quick page and the read-out into one of
 * two file kinds. For the automatic programming it starts a timer whose handler passes the data
 * set to ApplyDataSet and then clicks Next; ProgrammingFinished starts a second timer that clicks
 * the program button. Values travel through named controls in both directions, and telematics
 * values bypass them when there is no dialog. The position of an entry in TelematicsSettings links
 * the table, the text list and the module values, so the three must change together.
 */
#include "UnitAutoRuns.h"

#include "UnitTelematics.h"
#include "UnitValueStringGrid.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace {

QString Q(const std::string &s) { return QString::fromStdString(s); }

// A control's own Enabled and Visible settings, as a form keeps them: a control inside a
// disabled panel is still enabled itself, and one on a page not shown is still visible.
bool OwnEnabled(const QWidget *W) { return !W->testAttribute(Qt::WA_ForceDisabled); }
bool OwnHidden(const QWidget *W)
{
    // A child widget carries the hidden state from its creation until it is first shown, so that
    // flag alone would reject controls on pages not displayed yet. Together with the explicit flag
    // it means that the control itself was hidden.
    return W->testAttribute(Qt::WA_WState_ExplicitShowHide) && W->testAttribute(Qt::WA_WState_Hidden);
}

template <class T>
T *Usable(QWidget *Root, const QString &Name)
{
    // findChild searches the whole tree below Root and also matches the type, so a control of that
    // name but another class counts as missing.
    T *c = Root ? Root->findChild<T *>(Name) : nullptr;
    if (!c || !OwnEnabled(c) || OwnHidden(c))
        return nullptr;
    return c;
}

// The value to apply, or false when there is none to apply.
bool ValueOf(const TAutoProgramParams &P, const std::string &Key, std::string &Value)
{
    // Find must run first, because it fills the Value that Applies then judges. Value may
    // therefore hold a text even when the result is false.
    return P.Find(Key, Value) && TAutoProgramParams::Applies(Value);
}

// A whole decimal number (blanks around it allowed), as the spin edits and the radio group
// take it; anything else raises the conversion error naming the setting.
int Number(const std::string &Value, const std::string &Key)
{
    const char *s = Value.c_str();
    while (*s == ' ')
        ++s;
    char *end = nullptr;
    errno = 0;
    // Overflow is reported through errno, which is why it is cleared first. The INT_MIN and
    // INT_MAX tests below matter where long is wider than int; where both have the same width,
    // ERANGE catches the excess.
    const long v = std::strtol(s, &end, 10);
    while (end && *end == ' ')
        ++end;
    // " 12 " gives 12. "12a" stops at the letter, and an empty or blank text leaves end at s, so
    // these raise the error.
    if (end == s || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        throw std::runtime_error("'" + Value + "' is not a valid integer value (" + Key + ")");
    return static_cast<int>(v);
}

// The position in this list is the item index used by the data set and by RadioGroupItemIndex. It
// follows the order of the child widgets, so creating the buttons in another order changes what a
// stored number selects.
std::vector<QRadioButton *> RadioItems(QWidget *Group)
{
    std::vector<QRadioButton *> items;
    if (!Group)
        return items;
    for (QRadioButton *b : Group->findChildren<QRadioButton *>())
        items.push_back(b);
    return items;
}

// Unlike Usable, this raises an error for a missing control and accepts disabled or hidden ones:
// writing a file needs every value it asks for, while applying a data set may skip controls.
template <class T>
T *Required(QWidget *Root, const QString &Name)
{
    T *c = Root ? Root->findChild<T *>(Name) : nullptr;
    if (!c)
        throw std::runtime_error("The quick configuration page has no control " + Name.toStdString() + ".");
    return c;
}

// Gives an empty text when nothing is selected. In an editable box currentText would return what
// was typed, even if it is no item of the list.
std::string SelectedText(const QComboBox *Box)
{
    return Box->currentIndex() >= 0 ? Box->itemText(Box->currentIndex()).toStdString() : std::string();
}

// The text a control of the telematics dialog shows (spin edits without their suffix).
std::string ControlText(QWidget *Root, const char *Name)
{
    // The casts accept a null pointer, so a missing control falls through all three tests and
    // gives an empty text instead of an error.
    QWidget *w = Root ? Root->findChild<QWidget *>(Name) : nullptr;
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text().toStdString();
    if (auto *s = qobject_cast<QSpinBox *>(w))
        return std::to_string(s->value());
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText().toStdString();
    return std::string();
}

} // namespace

// ---------------------------------------------------------------- data-set helpers

void DataSetApplyComboBox(QWidget *Root, const QString &Control, const TAutoProgramParams &P, const std::string &Key)
{
    auto *box = Usable<QComboBox>(Root, Control);
    std::string value;
    if (!box || !ValueOf(P, Key, value))
        return;
    const int index = box->findText(Q(value), Qt::MatchFixedString);   // whole text, case ignored
    if (index < 0 || index == box->currentIndex())
        return;
    // Qt emits activated for a user's choice but not for setCurrentIndex, so the signal is emitted
    // by hand to run the handler. The index is set first, so the handler already sees the new
    // selection. A text that is not in the list has been skipped above without an error.
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// An equal text is left alone, so textChanged and the handler behind it do not run for a value
// that changes nothing.
void DataSetApplyEdit(QWidget *Root, const QString &Control, const TAutoProgramParams &P, const std::string &Key)
{
    auto *edit = Usable<QLineEdit>(Root, Control);
    std::string value;
    if (!edit || !ValueOf(P, Key, value) || edit->text() == Q(value))
        return;
    edit->setText(Q(value));   // its change handler follows textChanged
}

void DataSetApplySpinEdit(QWidget *Root, const QString &Control, const TAutoProgramParams &P, const std::string &Key)
{
    auto *spin = Usable<QSpinBox>(Root, Control);
    std::string value;
    if (!spin || !ValueOf(P, Key, value))
        return;
    // The conversion comes before any change, so a bad number raises its error with the control
    // untouched. A number outside the spin edit's range is not an error: setValue limits it to the
    // nearest bound.
    const int v = Number(value, Key);
    if (v != spin->value())
        spin->setValue(v);   // its change handler follows valueChanged
}

void DataSetApplyRadioGroup(QWidget *Root, const QString &Control, const TAutoProgramParams &P, const std::string &Key)
{
    auto *group = Usable<QWidget>(Root, Control);
    std::string value;
    if (!group || !ValueOf(P, Key, value))
        return;
    // The data set counts from 1 and the items from 0, so "3" selects items[2]. A number that
    // matches no item is ignored; a text that is no number raises the error in Number.
    const int index = Number(value, Key) - 1;
    const std::vector<QRadioButton *> items = RadioItems(group);
    if (index < 0 || index >= static_cast<int>(items.size()) || items[index]->isChecked())
        return;
    items[index]->click();   // the group's click handler follows the item's click
}

// Callers add 1 to get a count, so the -1 for no checked button becomes 0 areas.
int RadioGroupItemIndex(QWidget *Root, const QString &Control)
{
    const std::vector<QRadioButton *> items = RadioItems(Root ? Root->findChild<QWidget *>(Control) : nullptr);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]->isChecked())
            return static_cast<int>(i);
    return -1;
}

// Does not use Number, because a bad cycle time is skipped with false instead of raising an error.
// "***" needs no test of its own: strtol finds no digits in it and the value is refused.
bool DataSetApplyDoorCycleTime(TValueStringGrid *Grid, int Door, const TAutoProgramParams &P)
{
    std::string value;
    if (!Grid || !P.Find("door-" + std::to_string(Door) + ".cycletime", value))
        return false;
    const char *s = value.c_str();
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    const bool number = end != s && *end == '\0' && errno != ERANGE && v <= INT_MAX;
    // Door is used directly as the row index, so row 0 is no door and door 3 needs a table of at
    // least four rows.
    if (!number || v < 1 || Door >= Grid->rowCount())
        return false;
    // The cell keeps a number and a text separately. DataSetValuesFromPage reads the number back
    // through CellValue, so both have to be set.
    Grid->SetCellValue(8, Door, static_cast<int>(v));
    Grid->SetCell(8, Door, std::to_string(v));
    return true;
}

// The order is a contract. Entries 0 to 8 are the network, device, phone and server settings,
// entries 9 to 19 the modem values, and other functions address them by these positions.
const std::vector<TTelematicsSetting> &TelematicsSettings()
{
    static const std::vector<TTelematicsSetting> settings{
        {"obc.network", "NetEdit"},
        {"obc.device", "DevEdit"},
        {"gprs.pin", "PINEdit"},
        {"gprs.operator", "ObcPhoneEdit"},
        {"gprs.dns", "BasePhoneEdit"},
        {"gprs.apn", "GatewayEdit"},
        {"gprs.user", "UserEdit"},
        {"gprs.password", "PasswordEdit"},
        {"zorave.server", "ServerEdit"},
        {"ism.response-delay", "ResponseDelaySpinEdit"},
        {"modem.channel", "RfChannelSpinEdit"},
        {"modem.system-id", "SystemIdSpinEdit"},
        {"modem.interface-timeout", "InterfaceTimeoutSpinEdit"},
        {"modem.packet-size", "RfPacketSizeSpinEdit"},
        {"modem.cts-on", "CtsOnSpinEdit"},
        {"modem.cts-off", "CtsOffHysteresisSpinEdit"},
        {"modem.transmit-retries", "TransmitRetriesSpinEdit"},
        {"modem.broadcast-attempts", "BroadcastAttemptsSpinEdit"},
        {"modem.stop-bit-delay", "StopBitDelaySpinEdit"},
        {"modem.range-refresh", "RangeRefreshSpinEdit"}};
    return settings;
}

// Builds the list in the order of TelematicsSettings: nine texts first, then Values[1] onwards, so
// Values[1] lands at position 9.
std::vector<std::string> TelematicsTextsFromRecords(const TQ60Configuration &C)
{
    const TZoraveSettings z = ZoraveSettingsFromRecords(C);
    std::vector<std::string> t{std::to_string(z.ObcNetwork), std::to_string(z.ObcDevice), z.Pin, z.Operator, z.Dns,
                               z.Apn, z.User, z.Password, z.Server};
    // Response delay .. range refresh: the module's values after its connect interval.
    for (size_t i = 1; i < z.Values.size(); ++i)
        t.push_back(std::to_string(z.Values[i]));
    return t;
}

void ApplyTelematicsToRecords(TQ60Configuration &C, const TAutoProgramParams &P)
{
    // All changes go into this copy, and only the store at the end touches the configuration. A
    // number that raises an error halfway therefore leaves C as it was.
    TZoraveSettings z = ZoraveSettingsFromRecords(C);
    std::string v;
    auto text = [&](const char *Key, std::string &Field) {
        if (ValueOf(P, Key, v))
            Field = v;
    };
    // Numbers outside a byte are limited, not refused: "300" is stored as 255 and "-5" as 0.
    auto byte = [&](const char *Key, uint8_t &Field) {
        if (ValueOf(P, Key, v))
            Field = static_cast<uint8_t>(std::clamp(Number(v, Key), 0, 255));
    };
    const std::vector<TTelematicsSetting> &s = TelematicsSettings();
    byte(s[0].Name, z.ObcNetwork);
    byte(s[1].Name, z.ObcDevice);
    text(s[2].Name, z.Pin);
    text(s[3].Name, z.Operator);
    text(s[4].Name, z.Dns);
    text(s[5].Name, z.Apn);
    text(s[6].Name, z.User);
    text(s[7].Name, z.Password);
    text(s[8].Name, z.Server);
    // Entry 9 goes to Values[1] and entry 19 to Values[11]. Values[0], the connect interval, has
    // no entry in the table and keeps its value.
    if (C.ModemSettingsPresent)
        for (size_t i = 9; i < s.size(); ++i)
            byte(s[i].Name, z.Values[i - 8]);
    StoreZoraveSettings(z, C);
}

// Whether a control is usable is checked when its turn comes, so anything an earlier handler
// enables or disables counts for the settings after it. A number error ends the list at that
// point, and the controls already set keep their new values.
void ApplyDataSet(const TDataSetTargets &T, const TAutoProgramParams &P)
{
    QWidget *q = T.QuickPage;
    DataSetApplyComboBox(q, "KeloAddressComboBox", P, "kelo.address");
    DataSetApplyComboBox(q, "ComSpeedComboBox", P, "com.baudrate");
    DataSetApplyComboBox(q, "BusModeComboBox", P, "com.mode");
    DataSetApplySpinEdit(q, "DelaySpinEdit", P, "com.delay");
    DataSetApplyComboBox(q, "CanKeloBaudRateComboBox", P, "can.baudrate");
    DataSetApplyComboBox(q, "LoggerIntervalComboBox", P, "logger.interval");
    DataSetApplyRadioGroup(q, "NumFaRadioGroup", P, "functionareas.number");
    for (int n = 1; n <= 8; ++n) {
        const std::string door = "door-" + std::to_string(n) + ".";
        DataSetApplyComboBox(q, QString("FA%1AddressComboBox").arg(n), P, door + "address");
        DataSetApplyComboBox(q, QString("Door%1LogicComboBox").arg(n), P, door + "contact");
    }
    // Runs after the loop over addresses and contacts, and the results are ignored: a door without
    // a valid time, or a missing table, does not stop the run.
    for (int n = 1; n <= 8; ++n)
        DataSetApplyDoorCycleTime(T.FunktionenGrid, n, P);
    if (!T.TelematicsModule)
        return;
    // Without a dialog the values go directly into the records, but only if the configuration has
    // a telematics section; TakeTelematics is not called on this path.
    if (!T.TelematicsForm) {
        if (T.Configuration && T.Configuration->TelematicsPresent)
            ApplyTelematicsToRecords(*T.Configuration, P);
        return;
    }
    // The class of the control found decides how its value is applied. A missing control ends in
    // the edit branch, where the lookup fails again and nothing happens.
    for (const TTelematicsSetting &s : TelematicsSettings()) {
        QWidget *w = T.TelematicsForm ? T.TelematicsForm->findChild<QWidget *>(s.Control) : nullptr;
        if (qobject_cast<QSpinBox *>(w))
            DataSetApplySpinEdit(T.TelematicsForm, s.Control, P, s.Name);
        else if (qobject_cast<QComboBox *>(w))
            DataSetApplyComboBox(T.TelematicsForm, s.Control, P, s.Name);
        else
            DataSetApplyEdit(T.TelematicsForm, s.Control, P, s.Name);
    }
    // Comes last, so that it takes the dialog with all settings applied. A number error in the
    // loop above leaves before this step.
    if (T.TakeTelematics)
        T.TakeTelematics();
}

// ---------------------------------------------------------------- the two files

TDataSetValues DataSetValuesFromPage(const TDataSetSources &S)
{
    // The caller must have set Configuration and Values. A null QuickPage is reported by the first
    // Required call.
    QWidget *q = S.QuickPage;
    const TQ60Configuration &c = *S.Configuration;
    const TReadOutValues &r = *S.Values;
    TDataSetValues v;
    v.KeloAddress = SelectedText(Required<QComboBox>(q, "KeloAddressComboBox"));
    v.ComBaudRate = Required<QComboBox>(q, "ComSpeedComboBox")->currentText().toStdString();
    v.ComMode = Required<QComboBox>(q, "BusModeComboBox")->currentText().toStdString();
    v.ComDelay = Required<QSpinBox>(q, "DelaySpinEdit")->value();
    v.StartupProtocol = Required<QComboBox>(q, "ProtocolComboBox")->currentText().toStdString();
    // RadioGroupItemIndex returns the same -1 for a missing group as for an unchecked one, so the
    // group's existence is checked separately.
    Required<QWidget>(q, "NumFaRadioGroup");
    v.FunctionAreaNumber = RadioGroupItemIndex(q, "NumFaRadioGroup") + 1;
    // The number of doors comes from the read-out, not from the radio group, and is limited to the
    // eight the page has controls for.
    const int doors = std::min(r.FunctionAreaCount, 8);
    for (int n = 1; n <= doors; ++n) {
        TDataSetDoor d;
        d.Address = SelectedText(Required<QComboBox>(q, QString("FA%1AddressComboBox").arg(n)));
        d.Contact = Required<QComboBox>(q, QString("Door%1LogicComboBox").arg(n))->currentText().toStdString();
        const bool row = S.FunktionenGrid && n < S.FunktionenGrid->rowCount();
        d.CycleTime = static_cast<uint16_t>(row ? S.FunktionenGrid->CellValue(8, n) : 0);
        v.Doors.push_back(d);
    }
    // The count is stored as it was read, while the list below stops at 16 sensors, so the two can
    // differ.
    v.SensorsNumber = r.ConfiguredSensorCount;
    const int sensors = std::clamp(r.ConfiguredSensorCount, 0, 16);
    for (int m = 1; m <= sensors; ++m) {
        TDataSetSensor s;
        // The view takes a non-const record, hence the cast; here it is used for reading only.
        const uint8_t typeNo = TSensorConfigView(const_cast<TQ60Record &>(c.Sensor_Config_ROM), m - 1).TypeNo();
        s.Type = SensorTypeName(c, typeNo);
        s.Subtype = SensorSubtype(c, m - 1);
        if (m <= 8) {
            s.Address = SelectedText(Required<QComboBox>(q, QString("Sensor%1AddressComboBox").arg(m)));
        } else {
            // The page lists eight sensors; the others keep the address of their record.
            s.Address = std::to_string(TSensorConfigView(const_cast<TQ60Record &>(c.Sensor_Config_ROM), m - 1).Address());
        }
        v.Sensors.push_back(s);
    }
    v.ElementsNumber = r.TotalElementCount;
    v.CanBaudRatePresent = r.CanSensorBus && c.HasVersion17Sections();
    if (v.CanBaudRatePresent)
        v.CanBaudRate = Required<QComboBox>(q, "CanKeloBaudRateComboBox")->currentText().toStdString();
    v.LoggerPresent = r.LoggerPresent;
    if (v.LoggerPresent)
        v.LoggerInterval = Required<QComboBox>(q, "LoggerIntervalComboBox")->currentText().toStdString();
    if (r.TelematicsModule) {
        // Has to run before the controls are read, as it loads the dialog from the configuration.
        if (S.FillTelematics)
            S.FillTelematics();
        v.TelematicsPresent = c.TelematicsPresent;
        if (v.TelematicsPresent && !S.TelematicsForm) {
            // The positions are those of TelematicsSettings, so the modem values begin at 9.
            const std::vector<std::string> t = TelematicsTextsFromRecords(c);
            v.ObcNetwork = t[0];
            v.ObcDevice = t[1];
            v.GprsPin = t[2];
            v.GprsOperator = t[3];
            v.GprsDns = t[4];
            v.GprsApn = t[5];
            v.GprsUser = t[6];
            v.GprsPassword = t[7];
            v.ZoraveServer = t[8];
            v.ModemSettingsPresent = c.ModemSettingsPresent;
            if (v.ModemSettingsPresent)
                v.Modem.assign(t.begin() + 9, t.end());
        } else if (v.TelematicsPresent) {
            QWidget *t = S.TelematicsForm;
            v.ObcNetwork = ControlText(t, "NetEdit");
            v.ObcDevice = ControlText(t, "DevEdit");
            v.GprsPin = ControlText(t, "PINEdit");
            v.GprsOperator = ControlText(t, "ObcPhoneEdit");
            v.GprsDns = ControlText(t, "BasePhoneEdit");
            v.GprsApn = ControlText(t, "GatewayEdit");
            v.GprsUser = ControlText(t, "UserEdit");
            v.GprsPassword = ControlText(t, "PasswordEdit");
            v.ZoraveServer = ControlText(t, "ServerEdit");
            v.ModemSettingsPresent = c.ModemSettingsPresent;
            if (v.ModemSettingsPresent)
                for (size_t i = 9; i < TelematicsSettings().size(); ++i)
                    v.Modem.push_back(ControlText(t, TelematicsSettings()[i].Control));
        }
    }
    return v;
}

std::vector<TReadOutArea> ReadOutAreasFromPage(QWidget *q)
{
    // Without this check a missing group would give a count of 0 and so an empty list instead of
    // an error.
    Required<QWidget>(q, "NumFaRadioGroup");
    const int count = RadioGroupItemIndex(q, "NumFaRadioGroup") + 1;
    std::vector<TReadOutArea> areas;
    for (int n = 1; n <= count; ++n) {
        TReadOutArea a;
        for (int m = 1; m <= 8; ++m) {
            const auto *box = Required<QCheckBox>(q, QString("Ass%1%2CheckBox").arg(n).arg(m));
            // A box that is checked but disabled does not assign its sensor.
            if (!OwnEnabled(box) || !box->isChecked())
                continue;
            const auto *list = Required<QComboBox>(q, QString("Sensor%1AddressComboBox").arg(m));
            if (list->currentIndex() < 0)
                throw std::runtime_error("Sensor " + std::to_string(m) + " has no address selected.");
            // The address is the item's data, not its text, unlike the function area's address
            // below, which is converted from the text.
            a.SensorAddresses.push_back(list->currentData().toInt());
        }
        const auto *fa = Required<QComboBox>(q, QString("FA%1AddressComboBox").arg(n));
        bool ok = false;
        // ok stays false when nothing is selected, so the test below catches both an empty
        // selection and a text that is no number.
        a.Address = fa->currentIndex() >= 0 ? fa->itemText(fa->currentIndex()).trimmed().toInt(&ok) : 0;
        if (!ok)
            throw std::runtime_error("Function area " + std::to_string(n) + " has no address selected.");
        areas.push_back(a);
    }
    return areas;
}

// ---------------------------------------------------------------- the runs

TAutoRuns::TAutoRuns(QWidget *Wizard) : QObject(Wizard), FWizard(Wizard)
{
    // Both timers fire once, 10 ms after their start, so the button clicks come from the event
    // loop after the step that started the timer has returned, not from inside it.
    AutoDataSetTimer = new QTimer(this);
    AutoDataSetTimer->setObjectName("AutoDataSetTimer");
    AutoDataSetTimer->setInterval(10);
    AutoDataSetTimer->setSingleShot(true);
    AutoProgramTimer = new QTimer(this);
    AutoProgramTimer->setObjectName("AutoProgramTimer");
    AutoProgramTimer->setInterval(10);
    AutoProgramTimer->setSingleShot(true);
    connect(AutoDataSetTimer, &QTimer::timeout, this, [this] { AutoDataSetTimerTimer(); });
    connect(AutoProgramTimer, &QTimer::timeout, this, [this] { AutoProgramTimerTimer(); });
}

// A batch run takes precedence: past the read-out page it returns before the automatic programming
// is considered. On failure Exit is not clicked, so the window stays with its error.
void TAutoRuns::FinishStep(int Page)
{
    constexpr int ReadOutPage = 1, QuickConfPage = 9;
    if (Batch && Page > ReadOutPage) {
        try {
            WriteBatchFile();
        } catch (const std::exception &e) {
            if (OnError)
                OnError(e.what());
            if (OnBatchFailed)
                OnBatchFailed(e.what());
            return;
        }
        if (OnBatchWritten)
            OnBatchWritten();
        if (ExitButton)
            ExitButton->click();
        return;
    }
    if (AutoProgram && Page == QuickConfPage)
        AutoDataSetTimer->start();
}

void TAutoRuns::ProgrammingFinished(bool Succeeded)
{
    if (AutoProgram && Succeeded)
        AutoProgramTimer->start();
}

void TAutoRuns::WriteBatchFile()
{
    if (DataSet) {
        WriteDataSet(BatchFileName, DataSetSettings(DataSetValuesFromPage(Sources)));
    } else {
        WriteReadOutFile(BatchFileName, ReadOutFileLines(ReadOutAreasFromPage(Sources.QuickPage)));
    }
}

void TAutoRuns::AutoDataSetTimerTimer()
{
    AutoDataSetTimer->stop();
    // Stands in when no parameters were given: nothing is found in it, no control changes, and the
    // run still goes on to Next.
    static const TAutoProgramParams none;
    try {
        // A copy is enough, as only the module flag is replaced. The flag is taken from the
        // read-out values now, so it need not be set in Targets beforehand.
        TDataSetTargets targets = Targets;
        if (Sources.Values)
            targets.TelematicsModule = Sources.Values->TelematicsModule;
        ApplyDataSet(targets, Params ? *Params : none);
    } catch (const std::exception &e) {
        // A data set that cannot be applied whole is not programmed.
        if (OnError)
            OnError(e.what());
        return;
    }
    if (NextButton)
        NextButton->click();
}

void TAutoRuns::AutoProgramTimerTimer()
{
    AutoProgramTimer->stop();
    // The window has closed after a successful programming: nothing more to do.
    if (AutoProgram && ProgramButton && FWizard->isVisible())
        ProgramButton->click();
}
