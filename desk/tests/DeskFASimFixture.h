#pragma once
// Q60Desk's main window in front of the simulator with its function-area
// windows' manager in place, as the program runs them; what a test leaves
// open is closed without asking to save its recording.
#include "DeskSimFixture.h"

#include "UnitFormKeloFAGraph.h"
#include "UnitKeloFAWinManager.h"

#include <QApplication>

namespace q60test {

class DeskFASim : public DeskSim {
protected:
    void SetUp() override
    {
        DialogScript::Activate();
        DialogScript::ClearHistory();
        InitializeKeloFAWin();
    }
    void TearDown() override
    {
        // Recordings left over are not to be saved.
        for (TKeloFA *fa : FARegistry)
            if (auto *g = fa ? qobject_cast<TFormKeloFAGraph *>(fa->Graph) : nullptr)
                g->Model().Modified = false;
        if (form)
            CloseAllFAWindows(form.get());
        QApplication::processEvents();
        DeskSim::TearDown();
        FinalizeKeloFAWin();
    }
};

} // namespace q60test
