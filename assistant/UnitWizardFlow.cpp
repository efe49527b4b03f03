/*
 * Stateless decisions for the wizard: each function works from its arguments alone, and only
 * QuickPageStep changes anything, namely the records of the configuration it is given. The page a
 * Next or Previous function returns is the page to pass on to the matching button function.
 * QuickPageStep writes first, then reads the addresses back and checks them, so a raised error
 * leaves the new addresses in place.
 */
#include "UnitWizardFlow.h"

#include <algorithm>
#include <stdexcept>

const char *const FaAddressesNotUniqueText = "The FA addresses you have selected are not unique";
const char *const SensorAddressesNotUniqueText = "The sensor addresses you have selected are not unique";
const char *const ExitQuestionText = "Do you really want to Exit ?";

int NextPageAfterStep(int Page)
{
    switch (Page) {
    case WizardPage::Welcome:
        return WizardPage::ReadOut;
    case WizardPage::ReadOut:
        return WizardPage::QuickConf;
    case WizardPage::QuickConf:
        return WizardPage::ProgAndSave;
    // The detail pages 2 to 8 and page 10 have no successor and lead to themselves.
    default:
        return Page;
    }
}

int PreviousPageOf(int Page)
{
    if (Page <= WizardPage::Welcome)
        return WizardPage::Welcome;
    // The detail pages between are never shown: back from programming is the quick page.
    if (Page == WizardPage::ProgAndSave)
        return WizardPage::QuickConf;
    // Page 9 would give 8 here, but both button functions enable Previous only on page 10.
    return Page - 1;
}

TFlowButtons FinishStepButtons(int Page, bool ReadOnlyFlag)
{
    TFlowButtons b;
    b.NextCaption = Page == WizardPage::QuickConf ? "&Program" : "&Next >>";
    if (Page == WizardPage::QuickConf) {
        b.TouchTooManyLabel = true;
        b.ShowTooManyLabel = ReadOnlyFlag;
    }
    b.NextEnabled = b.NextDefault = Page < WizardPage::ProgAndSave;
    b.PreviousEnabled = Page == WizardPage::ProgAndSave;
    b.StartReadOutTimer = Page == WizardPage::ReadOut;
    b.ClickProgram = Page == WizardPage::ProgAndSave;
    return b;
}

// Unlike FinishStepButtons this never sets StartReadOutTimer or ClickProgram, so going back starts
// no work. NextCaption stays empty except on the quick page.
TFlowButtons PreviousButtons(int Page, bool ReadOnlyFlag)
{
    TFlowButtons b;
    b.NextEnabled = true;
    b.NextDefault = true;
    b.PreviousEnabled = Page == WizardPage::ProgAndSave;
    if (Page == WizardPage::QuickConf) {
        b.NextCaption = "&Program";
        b.TouchTooManyLabel = true;
        b.ShowTooManyLabel = ReadOnlyFlag;
    }
    return b;
}

namespace {
template <typename T> bool AnyEqual(const std::vector<T> &V, int Count)
{
    // A negative Count must become 0 before the cast, or it would turn into a huge number and the
    // whole vector would be compared. For {3, 5, 3} a Count of 2 finds nothing, 3 finds the pair.
    const size_t n = std::min(V.size(), static_cast<size_t>(std::max(Count, 0)));
    for (size_t i = 0; i < n; ++i)
        for (size_t k = i + 1; k < n; ++k)
            if (V[i] == V[k])
                return true;
    return false;
}
} // namespace

void CheckFunctionAreaAddresses(const std::vector<uint16_t> &Addresses, int K)
{
    if (AnyEqual(Addresses, K))
        throw std::runtime_error(FaAddressesNotUniqueText);
}

void CheckSensorAddresses(const std::vector<uint32_t> &Addresses, int M)
{
    if (AnyEqual(Addresses, M))
        throw std::runtime_error(SensorAddressesNotUniqueText);
}

int SensorCheckCount(const TQ60Configuration &C, int ReadOutSensorCount)
{
    if (!C.SupportedPair())
        return ReadOutSensorCount;
    TQ60Configuration &c = const_cast<TQ60Configuration &>(C);
    return TConfigDataView(c.ConfigurationData()).SensorCount();
}

void QuickPageStep(TQ60Configuration &C, const TQuickAddressInput &In)
{
    for (int n = 0; n < 8; ++n) {
        // List item 0 stands for address 1. Areas above the highest assigned one keep their
        // address.
        if (n + 1 <= In.HighestAssignedFunctionArea && In.FaItemIndex[static_cast<size_t>(n)] >= 0)
            TFunctionAreaView(C.Function_Area_ROM, n)
                .SetAddress(static_cast<uint16_t>(In.FaItemIndex[static_cast<size_t>(n)] + 1));
        if (In.CanSensorBus && In.SensorSelected[static_cast<size_t>(n)])
            TSensorConfigView(C.Sensor_Config_ROM, n).SetAddress(In.SensorAddress[static_cast<size_t>(n)]);
    }
    std::vector<uint16_t> fa;
    for (int n = 0; n < 16; ++n)
        fa.push_back(TFunctionAreaView(C.Function_Area_ROM, n).Address());
    CheckFunctionAreaAddresses(fa, std::clamp(In.ChosenFunctionAreas, 1, 8));
    std::vector<uint32_t> sensors;
    for (int n = 0; n < 16; ++n)
        sensors.push_back(TSensorConfigView(C.Sensor_Config_ROM, n).Address());
    // Only the first 8 sensors can change above, yet up to 16 are compared.
    CheckSensorAddresses(sensors, std::min(SensorCheckCount(C, In.ReadOutSensorCount), 16));
    // Reached only when both checks passed, so a refused step leaves the cycle times alone.
    if (In.AutoProgram)
        for (size_t n = 0; n < std::min<size_t>(In.GridCycleTimes.size(), 8); ++n)
            TFunctionAreaView(C.Function_Area_ROM, static_cast<int>(n))
                .SetCycleTime(static_cast<uint16_t>(In.GridCycleTimes[n]));
}

TCloseDecision CloseDecision(const TCloseState &S)
{
    if (!S.HasPort)
        return TCloseDecision::Close;
    // Tested before the exit tag, so a running programming refuses even if ExitTag is 1.
    if (S.Busy)
        return TCloseDecision::Refuse;
    if (S.ExitTag == 1 || S.Batch || S.AutoProgram)
        return TCloseDecision::Close;
    return TCloseDecision::Ask;
}
