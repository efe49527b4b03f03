// Q60Desk started with a device-list file: CAN access is opened before the
// file is read when the file lists CAN devices, so that they can be found. Started
// with a signal file (as the desktop opens one), it shows the file in a graph window.
#include "DeskSimFixture.h"
#include "GraphTestSupport.h"

#include "UnitDataModuleKeloPubComp.h"
#include "UnitFormKeloFAGraph.h"

#include "CommandLine.h"
#include "Dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <fstream>

using namespace q60test;

namespace {
const auto *const qtEnv = AddQtApplication("DeskStartFileTest");
} // namespace

TEST_F(DeskSim, DeviceFileOfCanDevicesGivenAtStartOpensCanAccessBeforeItIsRead)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=1\n"}, "[CanAnalyzer]\nAnalyzer=1\nNode=0x123\nFA=0x21,0,1,2,8000\n"));
    struct Case {
        const char *Argument;   // a name in the documents folder
        const char *File;       // the file written there
        const char *Text;
        bool InterrogateCan;
        bool OpenWhenRead;
    };
    const Case cases[] = {
        {"can.kfa", "can.kfa", "[Device1]\nDevClass=02\nDevCom=CAN1\nDevAddr=00 01 23\n", true, true},
        // Without extension ".KFA" is added; the key in any letter case.
        {"lower", "lower.KFA", "[Device1]\ndevcom=can1\ndevclass=02\n", true, true},
        {"serial.kfa", "serial.kfa", "[Device1]\nDevCom=COM3\nDevClass=02\n", true, false},
        // A match on the very last line does not count.
        {"last.kfa", "last.kfa", "[Device1]\nDevClass=02\nDevCom=CAN1", true, false},
        // Without CAN interrogation the file is read before CAN access opens.
        {"off.kfa", "off.kfa", "[Device1]\nDevCom=CAN1\nDevClass=02\n", false, false},
    };
    // The first start in a fresh home offers to register the file types; that question is
    // not what these starts are about.
    form->RegisterFileTypes();
    ASSERT_TRUE(form->FileTypesRegistered());
    const auto savedRead = TFormKeloDevList::ReadKfaFileArgument;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Argument);
        form.reset();
        CloseCanInterface();
        ASSERT_FALSE(IsCanOpen());
        std::ofstream(DocsFolder + c.File, std::ios::binary) << c.Text;
        SetCommandLine({"/opt/q60/Q60Desk", c.Argument});
        KeloIni->InterrogateCAN = c.InterrogateCan;
        KeloIni->InterrogateCom = true;
        std::string read;
        bool openWhenRead = false;
        form = std::make_unique<TFormKeloDevList>();
        form->ProbeWaitMs = 20;
        // In place of the reading the window installed: when it happens.
        TFormKeloDevList::ReadKfaFileArgument = [&](TFormKeloDevList *, const std::string &FileName) {
            read = FileName;
            openWhenRead = IsCanOpen();
            return true;
        };
        DialogScript::ClearHistory();
        ShowAndActivate();
        EXPECT_EQ(read, DocsFolder + c.File);
        EXPECT_EQ(openWhenRead, c.OpenWhenRead);
        // Either way CAN access is open after the start.
        EXPECT_TRUE(IsCanOpen());
        EXPECT_EQ(Dialogs(), "");
    }
    TFormKeloDevList::ReadKfaFileArgument = savedRead;
}

TEST_F(DeskSim, SignalFileGivenAtStartIsShownInAGraphWindowAndADamagedOneSaysWhy)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=1\n"}));
    form->RegisterFileTypes();
    ASSERT_TRUE(form->FileTypesRegistered());
    TDataModulePubComp dataModule;   // its timer shows the graph window
    ASSERT_EQ(DataModulePubComp, &dataModule);
    {
        graphtest::TTestArea a = graphtest::MakeArea(2, 12, 12000);
        TFormKeloFAGraph rec(nullptr, a.FA.get(), false);
        rec.FMeasuredCycleTimeUs = a.FA->CycleTime;
        for (int c = 0; c < 50; ++c)
            for (int e = 0; e < 12; ++e)
                ASSERT_TRUE(rec.AddSignalValue(e, (c * 37 + e * 101) % 4096, e == 0));
        rec.CorrectSeries();
        ASSERT_TRUE(rec.SaveSignalFile(DocsFolder + "door.dxr", 6));
    }
    std::ofstream(DocsFolder + "damaged.dxr", std::ios::binary) << std::string(300, 'x');
    // A version-1 file whose header ends after 20 of its 47 bytes.
    std::ofstream(DocsFolder + "cut.sig", std::ios::binary) << std::string("\xFF\x01") + std::string(18, 'A');
    fs::create_directories(DocsFolder + "folder.sig");
    FifoWatch pipe(DocsFolder + "pipe.sig");
    ASSERT_TRUE(pipe.Made());
    struct Case {
        std::string Argument;
        bool Shown;
        std::string Message;   // part of the message that says why, '' for none
    };
    const Case cases[] = {
        {"door.dxr", true, ""},
        {"damaged.dxr", false, "damaged.dxr"},
        {"cut.sig", false, "File " + DocsFolder + "cut.sig is not a signal file"},
        {"folder.sig", false, DocsFolder + "folder.sig is a folder, not a file"},
        {"pipe.sig", false, DocsFolder + "pipe.sig is a named pipe, not a file"},
        // As the desktop passes them: with the whole path.
        {DocsFolder + "pipe.sig", false, DocsFolder + "pipe.sig is a named pipe, not a file"},
        {DocsFolder + "folder.sig", false, DocsFolder + "folder.sig is a folder, not a file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Argument);
        form.reset();
        SetCommandLine({"/opt/q60/Q60Desk", c.Argument});
        KeloIni->StartWithInterrogation = false;
        form = std::make_unique<TFormKeloDevList>();
        form->ProbeWaitMs = 20;
        DialogScript::ClearHistory();
        ShowAndActivate();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 1000 && !(ArgumentGraphWindow && ArgumentGraphWindow->isVisible()))
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        auto *graph = dynamic_cast<TFormKeloFAGraph *>(ArgumentGraphWindow);
        EXPECT_EQ(graph != nullptr && graph->isVisible(), c.Shown);
        // (A file that loads shows what it holds; that box is the graph's own.)
        if (!c.Message.empty()) {
            EXPECT_NE(Dialogs().find(c.Message), std::string::npos) << Dialogs();
        }
        if (graph)
            graph->close();
        QApplication::processEvents();
        EXPECT_EQ(ArgumentGraphWindow, nullptr);
    }
    EXPECT_FALSE(pipe.ReaderCame()) << "the pipe was opened";
    form.reset();
}

TEST_F(DeskSim, DeviceListFileThatIsNoFileSaysWhy)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=1\n"}));
    form->RegisterFileTypes();
    ASSERT_TRUE(form->FileTypesRegistered());
    fs::create_directories(DocsFolder + "folder.kfa");
    FifoWatch pipe(DocsFolder + "pipe.kfa");
    ASSERT_TRUE(pipe.Made());
    const std::pair<std::string, std::string> cases[] = {
        {"pipe.kfa", DocsFolder + "pipe.kfa is a named pipe, not a file"},
        {DocsFolder + "folder.kfa", DocsFolder + "folder.kfa is a folder, not a file"},
    };
    for (const auto &[argument, why] : cases) {
        SCOPED_TRACE(argument);
        form.reset();
        SetCommandLine({"/opt/q60/Q60Desk", argument});
        KeloIni->StartWithInterrogation = false;
        KeloIni->InterrogateCAN = true;
        form = std::make_unique<TFormKeloDevList>();
        form->ProbeWaitMs = 20;
        DialogScript::ClearHistory();
        ShowAndActivate();
        EXPECT_NE(Dialogs().find(why), std::string::npos) << Dialogs();
    }
    EXPECT_FALSE(pipe.ReaderCame()) << "the pipe was opened";
    form.reset();
}
