// The Q60Desk program itself, started as a process: with INST it ends at once
// without a window; otherwise its window stays up, offers the file types and,
// answered yes, writes the associations and the freedesktop entries.
#include "Q60TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using q60test::ReadFile;

namespace {

const auto *const qtEnv = q60test::AddQtCoreApplication("Q60DeskProgramTest");

class Q60DeskProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = q60test::FreshTestFolder("q60deskprog");
        fs::create_directories(root / "xdg");
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("Q60_TESTING", "1");
        env.insert("XDG_DATA_HOME", QString::fromStdString((root / "xdg").string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "run").string()));
        program.setProcessEnvironment(env);
    }
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
        fs::remove_all(root);
    }
    void Start(const QStringList &Args)
    {
        program.start(QCoreApplication::applicationDirPath() + "/../bin/Q60Desk", Args);
        ASSERT_TRUE(program.waitForStarted(10000));
    }

    fs::path root;
    QProcess program;
};

} // namespace

TEST_F(Q60DeskProgram, InstEndsWithoutAWindow)
{
    ASSERT_NO_FATAL_FAILURE(Start({"-INST"}));
    ASSERT_TRUE(program.waitForFinished(20000)) << "Q60Desk kept running with INST";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // No window: nothing offered the file types.
    EXPECT_FALSE(fs::exists(root / "xdg" / "norv-Haus" / "Registry.ini"));
}

TEST_F(Q60DeskProgram, WindowStaysUpAndRegistersTheFileTypes)
{
    // No search at start (the machine's ports are not the test's), no splash.
    ASSERT_NO_FATAL_FAILURE(Start({"-TEST", "-M-", "-CAN-"}));
    // The offer comes with the first activation; answered yes, the entries follow.
    const fs::path registryFile = root / "xdg" / "norv-Haus" / "Registry.ini";
    const fs::path mime = root / "xdg" / "mime" / "packages" / "norv-kfa.xml";
    for (int i = 0; i < 300 && !(fs::exists(mime) && ReadFile(registryFile).find("Q60Desk") != std::string::npos); ++i)
        program.waitForFinished(100);
    EXPECT_EQ(program.state(), QProcess::Running) << "Q60Desk ended on its own: "
                                                  << program.readAllStandardError().toStdString();
    EXPECT_FALSE(program.waitForFinished(2000)) << "Q60Desk ended on its own";
    const std::string registry = ReadFile(registryFile);
    EXPECT_NE(registry.find("Q60Desk"), std::string::npos) << registry;
    EXPECT_NE(registry.find("/M-"), std::string::npos) << registry;
    EXPECT_TRUE(fs::exists(mime));
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(10000));
}
