// Fuzz target of "AutoProgramParams.ini", the data set the automatic programming applies:
// any bytes as the file, its values applied to the quick page of an analyzer with four
// function areas and a telematics module (the device and line settings, the CAN bit rate,
// the logger, the function areas with their addresses, contacts and cycle times, and the
// telematics settings into the configuration). A value a control cannot take is refused
// with an error; nothing else may happen: every list keeps one of its own entries, the page
// shows at most eight areas, and the telematics section keeps its size.
#include "FuzzSupport.h"
#include "SimAnalyzer.h"
#include "SimConfigBlock.h"
#include "SimLink.h"
#include "UnitAutoRuns.h"
#include "UnitConfigReadOut.h"
#include "UnitQuickConfPage.h"
#include "UnitValueStringGrid.h"

#include <QComboBox>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr const char *Target = "AutoProgramParamsFuzz";

// The memory image of a simulated analyzer: kernel data 1.2 with a telematics module,
// parameters 1.7, four function areas.
const std::vector<uint8_t> &Image()
{
    static const std::vector<uint8_t> image = [] {
        q60fuzz::Application();
        sim::Link link;
        auto a = std::make_unique<sim::Analyzer>();
        sim::Analyzer *analyzer = a.get();
        std::string error;
        const std::string state = q60fuzz::ScratchFolder() + "autoprogram-state";
        ::mkdir(state.c_str(), 0700);
        if (!a->Open(sim::AnalyzerSetting{}, state, error))
            std::abort();
        link.AddAnalyzer(std::move(a));
        const auto answer = sim::ConfigBlockCommand(link, "CONFIGBLOCK 1 1.2 1.7 4 1 ZORAVE-GPRS");
        if (!answer || answer->rfind("OK", 0) != 0)
            std::abort();
        std::string bytes;
        if (!analyzer->Read(0, TAnalyzerLink::MemoryImageSize, bytes))
            std::abort();
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }();
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size > 8192)
        return 0;
    const std::vector<uint8_t> &image = Image();
    TAnalyzerLink link;
    link.MemoryImage = image;
    link.ImageLoaded = true;
    TQ60Configuration config;
    TConfigReadOut readOut(link, config);
    readOut.ReadFromAnalyzer(nullptr);
    const TReadOutValues values = readOut.Values(false);
    TQuickConfPage page(config);
    page.FillFromReadOut(values);
    TValueStringGrid grid;
    grid.setColumnCount(11);
    grid.setRowCount(values.FunctionAreaCount + 1);

    TAutoProgramParams params;
    params.Load(q60fuzz::ScratchFile("AutoProgramParams.ini", std::string(reinterpret_cast<const char *>(Data), Size)));
    TDataSetTargets targets;
    targets.QuickPage = &page;
    targets.FunktionenGrid = &grid;
    targets.TelematicsModule = values.TelematicsModule;
    targets.Configuration = &config;
    try {
        ApplyDataSet(targets, params);
    } catch (const std::runtime_error &) {
        // refused with its text
    }
    q60fuzz::Check(page.FunctionAreaCount() >= 1 && page.FunctionAreaCount() <= 8, Target,
                   "the page shows a function-area count outside 1..8");
    for (QComboBox *box : page.findChildren<QComboBox *>())
        q60fuzz::Check(box->count() == 0 ? box->currentIndex() == -1
                                         : box->currentIndex() >= -1 && box->currentIndex() < box->count(),
                       Target, "a list selects an entry it does not have");
    q60fuzz::Check(config.ZORAVE_ROM.Size() == 248, Target, "the telematics section changed its size");
    return 0;
}
