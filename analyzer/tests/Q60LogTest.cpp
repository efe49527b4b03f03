// The analyzer's summary, sensors and configuration block reach the log window;
// the unit's texts follow the library language file.
#include "UnitFormNorvLog.h"
#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"
#include "UnitKeloQ60Cl.h"
#include "UnitNorvLog.h"
#include "UnitNorvSystem.h"

#include "Q60FirmwareImage.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Has to run before a log window is created, which is a Qt widget.
QApplication &App() { return q60test::App("Q60LogTest"); }

class Q60Log : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(dir_.isValid());
        DataFolder = dir_.path().toStdString() + "/";
        ExeBaseName = "Q60LogTest";
    }
    void TearDown() override
    {
        AppTerminating = true;
        FinalizeNorvLog();
        AppTerminating = false;
    }
    // Returns the lines from First to the end. The tests take LineCount just before a call, so
    // they compare only what that call logged. The log window must exist.
    std::vector<std::string> LinesFrom(int First) const
    {
        std::vector<std::string> lines;
        for (int i = First; i < LogWindow->LineCount(); ++i)
            lines.push_back(LogWindow->Line(i));
        return lines;
    }
    QTemporaryDir dir_;
};

// Loads an image, stores it into an analyzer and compares the log before and after the
// configuration is there, then the list of sensors.
TEST_F(Q60Log, SummarySensorsAndConfigurationBlock)
{
    q60test::FirmwareImage fw;
    fw.Standard();
    TKeloQ60Mem mem;
    int lines, io, err;
    const std::string file = dir_.path().toStdString() + "/fw.hex";
    ASSERT_TRUE(mem.LoadFirmwareFile(q60test::WriteFile(file, fw.FullHex()), lines, io, err));
    TKeloDevInfo info;
    info.Kind = KeloKindAnalyzer;
    TKeloQ60 ana(info);

    ShowLogWindow("Log");
    ASSERT_NE(LogWindow, nullptr);
    int first = LogWindow->LineCount();
    // Nothing has been stored into the analyzer yet, so only the heading and a notice appear.
    ana.LogFirmwareParameters();
    EXPECT_EQ(LinesFrom(first), (std::vector<std::string>{"KELO Analyzer firmware parameters:", "Not available"}));

    ASSERT_TRUE(mem.StoreToAnalyzer(&ana, err));
    ana.EvaluateConfiguration(nullptr, nullptr);
    ana.RunLevel = 3;
    first = LogWindow->LineCount();
    ana.LogSummary();
    auto out = LinesFrom(first);
    // Three lines of summary, the heading, one address record, 256 data records and the run level.
    // 256 records of 32 bytes are the 8 KB configuration block.
    ASSERT_EQ(out.size(), 3u + 1u + 1u + 256u + 1u);
    EXPECT_EQ(out[0], "KELO-Q60CL [08 1234]: S1_AQ60CL_P5_I2_CX");
    // Only the fixed beginning is compared, because the path that follows differs from run to run.
    EXPECT_EQ(out[1].substr(0, 43), "Q60 firmware originally loaded from file: \"");
    EXPECT_EQ(out[2], "Last change of Q60 firmware parameters: PARAM-A, Mar 4 2008");
    EXPECT_EQ(out[3], "KELO Analyzer firmware parameters:");
    EXPECT_EQ(out[4], ":020000020400F8");
    EXPECT_EQ(out[5].substr(0, 9), ":20000000");
    EXPECT_EQ(out.back(), "Runlevel 3");

    TKeloDevInfo sensorInfo;
    sensorInfo.Kind = KeloKindSensor;
    TKeloSenQ60 sensor(sensorInfo);
    // The evaluation ran without a catalogue, so the name logged for sensor 1 can only come from
    // this object.
    sensor.TypeName = "RNGE7.08";
    sensor.SetIdText("000101");
    sensor.FirmwareText = "V1.20";
    // The list counts from 1. The second sensor of the configuration gets no object, which gives
    // the last line expected below.
    ana.Sensors[1] = &sensor;
    first = LogWindow->LineCount();
    ana.LogSensors();
    EXPECT_EQ(LinesFrom(first), (std::vector<std::string>{"Count of KELO Sensors: 2",
                                                          "Sensor 01: RNGE7.08, 000101, V1.20",
                                                          "KELO Sensor object not assigned"}));
}

// Texts with a key in the language file replace the built-in ones; the others keep their wording,
// as "firmware parameters" does in the report.
TEST_F(Q60Log, UnitTextsFromTheLibraryLanguageFile)
{
    const std::string lib = dir_.path().toStdString() + "/LIB_Test.KLF";
    q60test::WriteFile(lib, "[UnitKeloQ60ClConst]\r\nMsg0=Pruefsummenfehler:\r\nMsg2=Fehler\r\nMsg3=Plattform\r\n");
    TKeloIni *saved = KeloIni;
    TKeloIni ini;
    ini.LibLanguageFile = lib;
    // The global points to a local object, so it is swapped only for the initialization and
    // restored at once.
    KeloIni = &ini;
    InitializeKeloQ60Cl();
    KeloIni = saved;
    const bool valid[2] = {true, false};
    EXPECT_EQ(BuildSectorChecksumReport(MemVersionWord(5, 0), 2, valid),
              "Pruefsummenfehler:\n\r\n\rsector 0 (Plattform): " + ValidText +
                  "\n\rsector 1 (firmware parameters): Fehler");
    // Brings the built-in texts back, which the next line checks and later tests rely on.
    FinalizeKeloQ60Cl();
    EXPECT_EQ(FlashSectorKindName(MemVersionWord(5, 0), 0), "KELO Pelta");
}

} // namespace
