#pragma once
// The rules of the wizard's page flow, without widgets: which page a successful step leads
// to, how the buttons stand afterwards, the take-over and checks of the addresses chosen on
// the quick page, the cycle times of the automatic programming, and whether the window may
// close. The wizard window applies what these functions decide.

#include "UnitQ60Configuration.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace WizardPage {
enum : int {
    Welcome = 0, ReadOut = 1, Erweiterungen = 2, Pwm = 3, Sensortypen = 4, Funktionsbereiche = 5, Zuordnung = 6,
    Umlauftabelle = 7, Logger = 8, QuickConf = 9, ProgAndSave = 10
};
} // namespace WizardPage

extern const char *const FaAddressesNotUniqueText;       // "The FA addresses you have selected are not unique"
extern const char *const SensorAddressesNotUniqueText;   // "The sensor addresses you have selected are not unique"
extern const char *const ExitQuestionText;               // "Do you really want to Exit ?"

// The page a successful Next step on Page leads to: 0 -> 1, 1 -> 9 (the detail pages are
// never shown), 9 -> 10; page 10 stays.
int NextPageAfterStep(int Page);
// The page Previous shows from Page: one back, page 10 back to the quick page, page 0 stays.
int PreviousPageOf(int Page);

// How the wizard's buttons stand on a page after a step or a Previous press.
struct TFlowButtons {
    bool NextEnabled = true;
    bool NextDefault = true;
    std::string NextCaption;   // "&Next >>", or "&Program" on the quick page
    bool PreviousEnabled = false;
    bool ShowTooManyLabel = false;    // only on the quick page with the read-only flag
    bool TouchTooManyLabel = false;   // the label is left as it is elsewhere
    bool StartReadOutTimer = false;   // entering the read-out page reads at once
    bool ClickProgram = false;        // entering the programming page programs at once
};
// After a successful step that led to Page.
TFlowButtons FinishStepButtons(int Page, bool ReadOnlyFlag);
// After Previous led to Page.
TFlowButtons PreviousButtons(int Page, bool ReadOnlyFlag);

// What the quick page's lists hold when Next is pressed on it.
struct TQuickAddressInput {
    int HighestAssignedFunctionArea = 0;         // from the read-out
    std::array<int, 8> FaItemIndex{};            // selected item of FA<n>AddressComboBox (-1: none)
    bool CanSensorBus = false;
    std::array<bool, 8> SensorSelected{};        // Sensor<n>AddressComboBox has a selection
    std::array<uint32_t, 8> SensorAddress{};     // its item's number
    int ChosenFunctionAreas = 1;                 // NumFaRadioGroup: 1..8
    int ReadOutSensorCount = 0;                  // for a version pair without its own record
    bool AutoProgram = false;
    // Column 8 of rows 1..8 of FunktionenGrid; rows the table does not have are absent.
    std::vector<int> GridCycleTimes;
};

// Raises FaAddressesNotUniqueText when two of the first K addresses are equal.
void CheckFunctionAreaAddresses(const std::vector<uint16_t> &Addresses, int K);
// Raises SensorAddressesNotUniqueText when two of the first M addresses are equal.
void CheckSensorAddresses(const std::vector<uint32_t> &Addresses, int M);
// The number of sensors whose addresses must differ: the parameter record's count for a
// supported version pair, else what the read-out found.
int SensorCheckCount(const TQ60Configuration &C, int ReadOutSensorCount);

// The step of the quick page: takes the chosen addresses into the records, checks them
// (raising the texts above; the addresses taken stay in the records) and, in the automatic
// programming, copies the table's cycle times into the areas.
void QuickPageStep(TQ60Configuration &C, const TQuickAddressInput &In);

// Whether the window may close.
enum class TCloseDecision { Close, Refuse, Ask };
struct TCloseState {
    bool HasPort = true;
    bool Busy = false;        // the programming runs
    int ExitTag = 0;          // 1 after a successful programming
    bool Batch = false;
    bool AutoProgram = false;
};
TCloseDecision CloseDecision(const TCloseState &S);
