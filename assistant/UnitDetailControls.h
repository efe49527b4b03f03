#pragma once
// The lists and small tables of the wizard's detail pages that show the records as read:
// the board equipment (CPU, processor and oscillator frequency, flash EPROM, SRAM, RTC),
// the system and sensor interface with their line settings, the PWM outputs, the sensor
// types the analyzer holds and the on-board computer's address; and the context menus of
// the function-area and sensor tables.
//
// The pages are a view of the records: every list shows the record's own value. A list
// entry is selected when it stands for that value; when none does, the value is added to
// the list and selected, so that a list never shows another value than the record's.
//
// The mapping (record value -> entry) is plain code; the widgets only carry it out.

#include "UnitAssistantStartup.h"
#include "UnitQ60Configuration.h"
#include "UnitValueStringGrid.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QMenu;
class QSpinBox;
class QWidget;

// ---------------------------------------------------------------- mapping

// How an entry is recognised as standing for a record's value. An entry whose text equals
// the value's text (ignoring case and outer blanks) always does; besides that:
enum class TDetailMatch {
    Text,        // the text alone
    Frequency,   // the entry's text read as a frequency ("20 MHz", "18,432 MHz", "32768 Hz") in Hz
    Number       // the entry's number (the list item's integer)
};

struct TDetailValue {
    TDetailMatch Match = TDetailMatch::Text;
    std::string Text;    // what the list shows when no entry stands for the value
    int64_t Number = 0;  // Hz (Frequency) or the entry number (Number)
};

// One list entry: its text and, when it has one, its number.
struct TDetailEntry {
    std::string Text;
    std::optional<int64_t> Number;
};

// The index of the first entry that stands for Value, or -1.
int DetailEntryIndex(const std::vector<TDetailEntry> &Entries, const TDetailValue &Value);
// A frequency text in Hz: a number (decimal point or comma) and an optional unit Hz, kHz or
// MHz in any case; nothing for another text.
std::optional<int64_t> FrequencyOfText(const std::string &Text);
// Hz as a technician writes it: "20 MHz", "18.432 MHz", "32.768 kHz", "500 Hz".
std::string FrequencyText(uint32_t Hz);

// The fixed lists of the line settings, each entry with its record value as its number
// ("not set" stands for 0).
std::vector<TDetailEntry> BaudRateEntries();
std::vector<TDetailEntry> DataBitsEntries();
std::vector<TDetailEntry> ParityEntries();
std::vector<TDetailEntry> StopBitsEntries();
std::vector<TDetailEntry> HandshakeEntries();

struct TPwmRow {
    uint16_t Period = 0, PulseWidth = 0, Offset = 0;
};

struct TSensorTypeRecordRow {
    std::string Name;       // `Type`
    std::string Elements;   // one letter per element type; '-' for 0 (not set)
};

// Everything the detail controls show, taken from the records of the current versions.
struct TDetailValues {
    TDetailValue Cpu, ProcessorFrequency, OscillatorFrequency, FlashEprom, Sram, Rtc;
    TDetailValue SensorInterface, SystemInterface;
    TDetailValue SystemBaudrate, DataBits, Parity, StopBits, Handshake, SensorBaudrate;
    int ObcNetwork = 0;   // byte 1 of `Vehicle ID`
    int ObcDevice = 0;    // byte 0
    std::array<TPwmRow, 4> Pwm{};
    std::vector<TSensorTypeRecordRow> SensorTypes;   // `Sensor Types Count` rows, at most 6
};
TDetailValues DetailValues(TQ60Configuration &C);

// ---------------------------------------------------------------- widgets

struct TDetailControls {
    // The board equipment lists the type file fills (built by the wizard window).
    QComboBox *CPUComboBox = nullptr;
    QComboBox *ProzessorFrequenzComboBox = nullptr;
    QComboBox *OszillatorFrequenzComboBox = nullptr;
    QComboBox *EpromComboBox = nullptr;
    QComboBox *SramComboBox = nullptr;
    QComboBox *RTCComboBox = nullptr;
    QComboBox *SensorInterfaceComboBox = nullptr;
    QComboBox *SystemInterfaceComboBox = nullptr;
    // Built here: line settings of the system interface and the sensor interface's rate
    // ("Erweiterungen"), the PWM outputs ("PWM-Einstellungen"), the analyzer's sensor types
    // ("Sensortypen") and the on-board computer's address ("LoggerZoraveSonstiges").
    QComboBox *SystemBaudrateComboBox = nullptr;
    QComboBox *DataBitsComboBox = nullptr;
    QComboBox *ParityComboBox = nullptr;
    QComboBox *StopBitsComboBox = nullptr;
    QComboBox *HandshakeComboBox = nullptr;
    QComboBox *SensorBaudrateComboBox = nullptr;
    TValueStringGrid *PwmGrid = nullptr;
    TValueStringGrid *SensorTypRomGrid = nullptr;
    QSpinBox *OBCNetzSpinEdit = nullptr;
    QSpinBox *OBCGeraetSpinEdit = nullptr;
};

// Adds the controls built here to the pages: Erweiterungen and Logger have form layouts,
// Sensortypen a box layout; the PWM page gets its own.
void BuildDetailControls(TDetailControls &D, QWidget *ErweiterungenPage, QWidget *PwmPage, QWidget *SensortypenPage,
                         QWidget *LoggerPage);
// Selects the entry standing for Value, adding it first when there is none.
void SelectDetailEntry(QComboBox *Box, const TDetailValue &Value);
// Shows the records after a read-out (from the analyzer, the memory image or a file).
void FillDetailControls(const TDetailControls &D, TQ60Configuration &C);

// The context menus of the detail tables. The function items show which `Function` bits
// (tag 1 counting, 2 observation, 4 control) the selected function area holds; the tables
// are a view, so the items show the state and change nothing. The sensor menu lists the
// type file's sensor types (tag = the row of TypenGrid that holds the type, rows counted
// from 0 with the heading row: the first type has tag 1).
struct TEditorMenus {
    QMenu *FunktionenMenu = nullptr;
    QAction *ZaehlenItem = nullptr;
    QAction *UeberwachenItem = nullptr;
    QAction *OeffnenItem = nullptr;
    QMenu *SensorMenu = nullptr;
    QMenu *SensorNeuItem = nullptr;
};
void PrepareEditorMenus(TEditorMenus &M, TValueStringGrid *FunktionenGrid, TValueStringGrid *SensorGrid,
                        const TTypeFile &Types);
// The function items after the selection of FunktionenGrid changed (or its rows were refilled).
void SyncFunctionItems(const TEditorMenus &M, const TValueStringGrid *FunktionenGrid);
