// The ports table over a fake /dev and /sys tree: first fill, stable names across
// restarts and replugging, user edits, the simulator's registration, bad files.
#include "ComPortTable.h"
#include "DeviceNodeSupport.h"
#include "ForeignSocket.h"
#include "Q60TestSupport.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <cerrno>
#include <csignal>
#include <thread>
#include <mutex>
#include <condition_variable>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A simulator's control socket with a listener (Qt's local server, as the simulator's), at a
// path of the test's own.
class LiveSocket {
public:
    explicit LiveSocket(const std::string &Stem) { ok_ = server_.listen(QString::fromStdString(q60test::FreshSocketPath(Stem))); }
    bool Ok() const { return ok_; }
    std::string Name() const { return server_.fullServerName().toStdString(); }

private:
    QLocalServer server_;
    bool ok_ = false;
};

class ComPortTableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "ComPortTableTest";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        base = dir.path().toStdString();
        roots.DevFolder = base + "/dev";
        roots.SysTtyFolder = base + "/sys/class/tty";
        fs::create_directories(roots.DevFolder + "/serial/by-id");
        file = base + "/data/norv-Haus/ComPorts.ini";
        Touch("ttyS0");
        Touch("ttyS1");
        Touch("ttyS10");
        SysType("ttyS0", "4");
        SysType("ttyS1", "0");  // placeholder without a UART
        SysType("ttyS10", "4");
        Touch("ttyUSB0");
        Touch("ttyACM0");
        Touch("console"); // not a serial port
        Link("usb-FTDI_FT232R_USB_UART_A10K1-if00-port0", "ttyUSB0");
    }
    void Touch(const std::string &name) { std::ofstream(roots.DevFolder + "/" + name).put('\n'); }
    void SysType(const std::string &name, const std::string &type)
    {
        fs::create_directories(roots.SysTtyFolder + "/" + name);
        std::ofstream(roots.SysTtyFolder + "/" + name + "/type") << type << "\n";
    }
    void Link(const std::string &id, const std::string &target)
    {
        fs::create_symlink("../../" + target, roots.DevFolder + "/serial/by-id/" + id);
    }
    std::string Dev(const std::string &name) const { return roots.DevFolder + "/" + name; }
    std::string ById(const std::string &id) const { return roots.DevFolder + "/serial/by-id/" + id; }
    std::vector<std::pair<std::string, std::string>> Refreshed()
    {
        TComPortTable t(file, roots);
        std::string err;
        EXPECT_TRUE(t.Refresh(err)) << err;
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto &e : t.Entries())
            out.emplace_back(e.Name, e.Device);
        return out;
    }
    std::string ReadFile() const
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    QTemporaryDir dir;
    std::string base, file;
    TComPortScanRoots roots;
};

TEST_F(ComPortTableTest, FirstStartGivesRealPortsThenAdaptersByTheirIdNames)
{
    const auto ftdi = ById("usb-FTDI_FT232R_USB_UART_A10K1-if00-port0");
    std::vector<std::pair<std::string, std::string>> want = {
        {"COM1", Dev("ttyS0")}, {"COM2", Dev("ttyS10")}, {"COM3", ftdi}, {"COM4", Dev("ttyACM0")}};
    EXPECT_EQ(Refreshed(), want);
    EXPECT_NE(ReadFile().find("COM3=" + ftdi + "\r\n"), std::string::npos);

    // Restart: same names, file untouched.
    const auto before = ReadFile();
    const auto stamp = fs::last_write_time(file);
    EXPECT_EQ(Refreshed(), want);
    EXPECT_EQ(ReadFile(), before);
    EXPECT_EQ(fs::last_write_time(file), stamp);
}

TEST_F(ComPortTableTest, UnpluggedAdapterKeepsItsNameAndANewOneGetsTheNext)
{
    Refreshed();
    const auto ftdi = ById("usb-FTDI_FT232R_USB_UART_A10K1-if00-port0");
    // Unplugged: the mapping stays, the name is no longer present.
    fs::remove(ftdi);
    fs::remove(Dev("ttyUSB0"));
    TComPortTable t(file, roots);
    std::string err;
    ASSERT_TRUE(t.Refresh(err)) << err;
    EXPECT_EQ(t.Find("com3")->Device, ftdi);
    EXPECT_EQ(t.PresentNames(), (std::vector<std::string>{"COM1", "COM2", "COM4"}));

    // Another adapter appears first as ttyUSB0, then the first one comes back as ttyUSB1.
    Touch("ttyUSB0");
    Link("usb-Prolific_PL2303-if00-port0", "ttyUSB0");
    Touch("ttyUSB1");
    fs::create_symlink("../../ttyUSB1", ftdi);
    auto entries = Refreshed();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[2], std::make_pair(std::string("COM3"), ftdi));
    EXPECT_EQ(entries[4], std::make_pair(std::string("COM5"), ById("usb-Prolific_PL2303-if00-port0")));
}

TEST_F(ComPortTableTest, UserEditsAreKeptAndBadLinesSkipped)
{
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << "; my ports\n[Ports]\nCOM7=" << Dev("ttyS0") << "\r\ncom2 = " << Dev("ttyACM0")
                        << "\nLPT1=/dev/lp0\nCOM0=/dev/null\nCOM300=/dev/null\nCOMx=/dev/null\nnonsense\nCOM2=/dev/other\n";
    auto entries = Refreshed();
    std::vector<std::pair<std::string, std::string>> want = {
        {"COM7", Dev("ttyS0")}, {"COM2", Dev("ttyACM0")}, {"COM1", Dev("ttyS10")},
        {"COM3", ById("usb-FTDI_FT232R_USB_UART_A10K1-if00-port0")}};
    EXPECT_EQ(entries, want);
}

TEST_F(ComPortTableTest, SimulatorRegistersItsTerminalAndControlSocket)
{
    LiveSocket one("tabletest-1");
    LiveSocket two("tabletest-2");
    ASSERT_TRUE(one.Ok() && two.Ok());
    TComPortTable t(file, roots);
    std::string name, err;
    ASSERT_TRUE(t.Register("", "/dev/pts/7", one.Name(), name, err)) << err;
    EXPECT_EQ(name, "COM1");
    // A restarted simulator with a new terminal keeps its name.
    ASSERT_TRUE(t.Register("", "/dev/pts/9", one.Name(), name, err));
    EXPECT_EQ(name, "COM1");
    ASSERT_TRUE(t.Register("com12", "/dev/pts/3", two.Name(), name, err));
    EXPECT_EQ(name, "COM12");
    EXPECT_FALSE(t.Register("LPT1", "/dev/pts/3", "", name, err));
    EXPECT_FALSE(err.empty());

    TComPortTable again(file, roots);
    ASSERT_TRUE(again.Load(err));
    ASSERT_NE(again.Find("COM1"), nullptr);
    EXPECT_EQ(again.Find("COM1")->Device, "/dev/pts/9");
    EXPECT_EQ(again.Find("COM1")->ControlSocket, one.Name());
    EXPECT_EQ(again.Find("COM12")->ControlSocket, two.Name());
    // Registered entries survive a refresh; scanned devices take the free names around them.
    ASSERT_TRUE(again.Refresh(err));
    EXPECT_EQ(again.Find("COM2")->Device, Dev("ttyS0"));
    EXPECT_EQ(again.Find("COM12")->Device, "/dev/pts/3");

    ASSERT_TRUE(again.Unregister("com12", err));
    TComPortTable third(file, roots);
    ASSERT_TRUE(third.Load(err));
    EXPECT_EQ(third.Find("COM12"), nullptr);
    EXPECT_NE(third.Find("COM1"), nullptr);
}

TEST_F(ComPortTableTest, EntriesOfSimulatorsThatNoLongerRunAreDropped)
{
    // A running simulator, one killed (its socket file left, nobody listening), one whose
    // file is gone too, another user's listener, and a real port the user entered.
    LiveSocket live("tabletest-live");
    ASSERT_TRUE(live.Ok());
    const std::string killed = base + "/killed.sock";
    ASSERT_TRUE(sockettest::LeaveDeadSocket(killed));
    sockettest::ForeignListener foreign;
    ASSERT_TRUE(foreign.Ok());
    const std::string foreignName = foreign.Path();
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << "[Ports]\r\nCOM3=/dev/pts/71\r\nCOM4=/dev/pts/72\r\nCOM5=/dev/pts/73\r\nCOM6=/dev/pts/74\r\n"
                           "COM9=" << Dev("ttyS0") << "\r\n[Control]\r\nCOM3=" << live.Name() << "\r\nCOM4=" << killed
                        << "\r\nCOM5=" << base << "/gone.sock\r\nCOM6=" << foreignName << "\r\n";
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "Refresh" : "DropDeadSimulators");
        TComPortTable t(file, roots);
        std::string err;
        ASSERT_TRUE(way == 0 ? t.Refresh(err) : t.DropDeadSimulators(err)) << err;
        EXPECT_EQ(t.Find("COM3")->Device, "/dev/pts/71");
        EXPECT_EQ(t.Find("COM9")->Device, Dev("ttyS0"));
        // Gone, also from the file, in both sections; their names are free for other ports.
        const std::string text = ReadFile();
        for (const std::string gone : {"/dev/pts/72", "/dev/pts/73", "/dev/pts/74", killed.c_str(), "gone.sock",
                                       foreignName.c_str()}) {
            EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
            for (const auto &e : t.Entries())
                EXPECT_NE(e.Device, gone);
        }
        EXPECT_NE(text.find("COM3=" + live.Name()), std::string::npos) << text;
    }
    // A new simulator takes a free name; the killed one's old name is free again.
    std::ofstream(file, std::ios::app) << "[Ports]\r\nCOM1=/dev/pts/75\r\n[Control]\r\nCOM1=" << killed << "\r\n";
    TComPortTable t(file, roots);
    std::string name, err;
    ASSERT_TRUE(t.Register("", "/dev/pts/76", live.Name() + "-none", name, err)) << err;
    EXPECT_EQ(name, "COM1");
    EXPECT_EQ(t.Find("COM1")->Device, "/dev/pts/76");
}

TEST_F(ComPortTableTest, NewLinesStayInTheirSectionAboveTheNextSectionsComment)
{
    // The table as the first program and then a simulator wrote it; then an adapter is
    // plugged in. Its line belongs to [Ports], not under the comment that opens [Control],
    // and a line read back anywhere stays in the section it was written for.
    LiveSocket live("tabletest-sections");
    ASSERT_TRUE(live.Ok());
    fs::remove(ById("usb-FTDI_FT232R_USB_UART_A10K1-if00-port0"));
    fs::remove(Dev("ttyUSB0"));
    Refreshed();
    TComPortTable sim(file, roots);
    std::string name, err;
    ASSERT_TRUE(sim.Register("COM40", "/dev/pts/40", live.Name(), name, err)) << err;
    const std::string before = ReadFile();
    ASSERT_NE(before.find("\r\n\r\n; control sockets of simulated devices\r\n[Control]\r\n"), std::string::npos)
        << before;

    Touch("ttyUSB0");
    Link("usb-Prolific_PL2303-if00-port0", "ttyUSB0");
    Refreshed();
    const std::string text = ReadFile();
    const std::string added = "COM4=" + ById("usb-Prolific_PL2303-if00-port0") + "\r\n";
    const size_t line = text.find(added);
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_LT(line, text.find("; control sockets")) << text;
    EXPECT_NE(text.find(added + "\r\n; control sockets of simulated devices\r\n[Control]\r\nCOM40="),
              std::string::npos)
        << text;
    // Read back, every line is where it was meant to be.
    TComPortTable again(file, roots);
    ASSERT_TRUE(again.Load(err)) << err;
    ASSERT_NE(again.Find("COM4"), nullptr);
    EXPECT_EQ(again.Find("COM4")->Device, ById("usb-Prolific_PL2303-if00-port0"));
    EXPECT_EQ(again.Find("COM40")->ControlSocket, live.Name());
}

TEST_F(ComPortTableTest, ANameOfARunningSimulatorIsNotTakenOver)
{
    LiveSocket first("tabletest-first");
    LiveSocket second("tabletest-second");
    ASSERT_TRUE(first.Ok() && second.Ok());
    TComPortTable t(file, roots);
    std::string name, err;
    ASSERT_TRUE(t.Register("COM40", "/dev/pts/81", first.Name(), name, err)) << err;
    EXPECT_FALSE(t.Register("COM40", "/dev/pts/82", second.Name(), name, err));
    EXPECT_NE(err.find("COM40 is held by another simulator"), std::string::npos) << err;
    TComPortTable again(file, roots);
    ASSERT_TRUE(again.Load(err));
    EXPECT_EQ(again.Find("COM40")->Device, "/dev/pts/81");
    // The same simulator registering again keeps its name.
    ASSERT_TRUE(t.Register("COM40", "/dev/pts/83", first.Name(), name, err)) << err;
}

TEST_F(ComPortTableTest, OnlyASocketOfThisUserIsConnected)
{
    LiveSocket live("tabletest-own");
    ASSERT_TRUE(live.Ok());
    std::string err;
    const int fd = ConnectOwnControlSocket(live.Name(), err);
    EXPECT_GE(fd, 0) << err;
    if (fd >= 0)
        ::close(fd);
    EXPECT_TRUE(IsLiveControlSocket(live.Name()));

    const std::string killed = base + "/killed.sock";
    ASSERT_TRUE(sockettest::LeaveDeadSocket(killed));
    EXPECT_LT(ConnectOwnControlSocket(killed, err), 0);
    EXPECT_NE(err.find(killed), std::string::npos) << err;
    std::ofstream(base + "/plain") << "x";
    EXPECT_LT(ConnectOwnControlSocket(base + "/plain", err), 0);
    EXPECT_NE(err.find("is no socket"), std::string::npos) << err;

    sockettest::ForeignListener foreign;
    ASSERT_TRUE(foreign.Ok());
    EXPECT_LT(ConnectOwnControlSocket(foreign.Path(), err), 0);
    EXPECT_NE(err.find("belongs to another user"), std::string::npos) << err;
    // The file handed to this user after the other one made it: the listener still counts.
    ASSERT_TRUE(foreign.GiveFileToTestUser());
    EXPECT_LT(ConnectOwnControlSocket(foreign.Path(), err), 0);
    EXPECT_NE(err.find("runs as another user"), std::string::npos) << err;
    EXPECT_FALSE(IsLiveControlSocket(foreign.Path()));
    // A name without a folder lies in the temporary folder.
    EXPECT_EQ(ControlSocketPath(live.Name()), live.Name());
    const std::string inTemp = ControlSocketPath("q60sim-1");
    EXPECT_EQ(inTemp.front(), '/');
    EXPECT_EQ(inTemp.substr(inTemp.size() - 9), "/q60sim-1");
}

// Whatever someone put at the table's name that is no table is refused at once and named
// (a pipe would block every program in its open, a device feed it without end), and is
// left as it is.
TEST_F(ComPortTableTest, ATableThatIsNoFileIsRefusedAtOnceAndLeftAsItIs)
{
    fs::create_directories(fs::path(file).parent_path());
    const struct {
        const char *what;
        std::function<void()> plant;
        const char *says;
    } cases[] = {
        {"folder", [&] { fs::create_directories(file); }, " is a folder, not a file"},
        {"pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, " is a named pipe, not a file"},
        // A device of the test's own, never the system's: a broken refusal would replace it.
        {"link to a device",
         [&] {
             std::string why;
             const fs::path device = fs::path(file).parent_path() / "zero";
             if (q60test::MakeDeviceNode(device, "/dev/zero", why))
                 fs::create_symlink(device, file);
             else
                 std::cout << "[ LEFT OUT ] a link to a device: " << why << "\n";
         },
         " is a device, not a file"},
        {"huge file",
         [&] {
             std::ofstream(file) << "[Ports]\r\n";
             fs::resize_file(file, 2 * 1024 * 1024);
         },
         " is larger than "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file);
        c.plant();
        const fs::file_type kind = fs::symlink_status(file).type();
        if (kind == fs::file_type::not_found)
            continue;
        TComPortTable t(file, roots);
        std::string err;
        EXPECT_FALSE(t.Load(err));
        EXPECT_EQ(err.rfind("Cannot read the ports table: " + file + c.says, 0), 0u) << err;
        err.clear();
        EXPECT_FALSE(t.Refresh(err));
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        std::string name;
        EXPECT_FALSE(t.Register("COM1", "/dev/pts/1", "", name, err));
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        // Also through the program's table, as every program looks a port up.
        SetComPortTableFileName(file);
        TComPortMapping m;
        EXPECT_FALSE(ResolveComPort("COM1", m, err));
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        SetComPortTableFileName(std::string());
        EXPECT_EQ(fs::symlink_status(file).type(), kind);
    }
    fs::remove_all(file);
}

TEST_F(ComPortTableTest, ResolveUsesTheProgramTable)
{
    SetComPortTableFileName(file);
    SetComPortScanRoots(roots);
    std::string name, err;
    ASSERT_TRUE(RegisterSimulatorPort("/dev/pts/5", "sock", name, err, "COM4"));
    TComPortMapping m;
    ASSERT_TRUE(ResolveComPort("com4", m, err)) << err;
    EXPECT_EQ(m.Device, "/dev/pts/5");
    EXPECT_EQ(m.ControlSocket, "sock");
    EXPECT_FALSE(ResolveComPort("COM9", m, err));
    EXPECT_NE(err.find("COM9"), std::string::npos);
    ASSERT_TRUE(UnregisterSimulatorPort("COM4", err));
    EXPECT_FALSE(ResolveComPort("COM4", m, err));
    SetComPortTableFileName("");
    SetComPortScanRoots(TComPortScanRoots());
}

} // namespace

// The table is written under a fresh name beside it and renamed into place: links that
// someone put where the program writes (the table's own name and its lock file's) are not
// written through, and what a killed writer left is gone with the next save.
TEST_F(ComPortTableTest, SavingWritesThroughNoPlantedNameAndLeavesNoTemporaryFile)
{
    fs::create_directories(fs::path(file).parent_path());
    const std::string victim = base + "/victim";
    const std::string victimText = "[Ports]\r\nCOM9=/dev/pts/99\r\n";
    std::ofstream(victim, std::ios::binary) << victimText;
    fs::create_symlink(victim, file);
    const std::string lockTarget = base + "/lock-target";
    fs::create_symlink(lockTarget, file + ".lock");
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string left = file + ".~" + std::to_string(gone) + ".0123456789abcdef";
    std::ofstream(left) << "[Ports]\r\nCOM1=/dev/half\r\n";

    ASSERT_FALSE(Refreshed().empty());
    std::ifstream in(victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), victimText);
    EXPECT_FALSE(fs::exists(fs::symlink_status(lockTarget)));
    EXPECT_TRUE(fs::is_symlink(file + ".lock"));
    // The table took its place as a file of its own, the entry read through the link kept.
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_NE(ReadFile().find("COM9=/dev/pts/99\r\n"), std::string::npos) << ReadFile();
    EXPECT_NE(ReadFile().find("COM1=" + Dev("ttyS0")), std::string::npos) << ReadFile();
    EXPECT_FALSE(fs::exists(left));
}

// A program of the user stopped while it held the table's lock: every change gives up after
// the wait, names the lock and who holds it, and changes nothing; the table as it is still
// serves (Refresh reads it), and once the holder is gone the changes work again.
TEST_F(ComPortTableTest, ALockHeldByAStoppedProgramIsGivenUpAfterTheWaitAndNamed)
{
    {
        TComPortTable t(file, roots);
        std::string err, name;
        ASSERT_TRUE(t.Register("COM40", base + "/dev/pts-sim", "", name, err)) << err;
    }
    const std::string before = ReadFile();
    SetComPortTableLockWait(300);
    {
        q60test::StoppedLockHolder holder(file + ".lock");
        ASSERT_TRUE(holder.Held());
        const std::string named = "its lock " + file + ".lock has been held by process " + std::to_string(holder.Pid());
        const struct {
            const char *what;
            std::function<bool(TComPortTable &, std::string &)> change;
            std::string says;
        } cases[] = {
            {"refresh", [](TComPortTable &t, std::string &e) { return t.Refresh(e); },
             "The ports table " + file + " was not updated: " + named},
            {"register", [&](TComPortTable &t, std::string &e) {
                 std::string name;
                 return t.Register("COM41", base + "/dev/pts-other", "", name, e);
             },
             "Cannot write the ports table " + file + ": " + named},
            {"unregister", [](TComPortTable &t, std::string &e) { return t.Unregister("COM40", e); },
             "Cannot write the ports table " + file + ": " + named},
            {"drop dead simulators", [](TComPortTable &t, std::string &e) { return t.DropDeadSimulators(e); },
             "Cannot write the ports table " + file + ": " + named},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            TComPortTable t(file, roots);
            std::string err;
            EXPECT_FALSE(c.change(t, err));
            EXPECT_EQ(err.rfind(c.says, 0), 0u) << err;
            EXPECT_NE(err.find(", stopped) for more than 1 s"), std::string::npos) << err;
            EXPECT_EQ(ReadFile(), before);
        }
        TComPortTable t(file, roots);
        std::string err;
        t.Refresh(err);
        ASSERT_NE(t.Find("COM40"), nullptr);
        EXPECT_EQ(t.Find("COM40")->Device, base + "/dev/pts-sim");
    }
    SetComPortTableLockWait(10000);
    TComPortTable t(file, roots);
    std::string err, name;
    EXPECT_TRUE(t.Register("COM41", base + "/dev/pts-other", "", name, err)) << err;
    EXPECT_TRUE(t.Refresh(err)) << err;
}

// A start pays the wait for a lock held by a stopped program once: the next change of the
// same table in this process tries the lock once and gives up at once, naming it as the
// first did. It would otherwise wait again (here: until the holder is ended, 20 s later,
// and then succeed).
TEST_F(ComPortTableTest, TheWaitForAHeldLockIsPaidOncePerStart)
{
    const std::string lock = file + ".lock";
    fs::create_directories(fs::path(file).parent_path());
    auto holder = std::make_unique<q60test::StoppedLockHolder>(lock);
    ASSERT_TRUE(holder->Held());
    const std::string named = "its lock " + lock + " has been held by process " + std::to_string(holder->Pid());
    SetComPortTableLockWait(300);
    {
        TComPortTable t(file, roots);
        std::string err, name;
        EXPECT_FALSE(t.Register("COM40", base + "/dev/pts-sim", "", name, err));
        EXPECT_NE(err.find(named), std::string::npos) << err;
    }
    SetComPortTableLockWait(600000);
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> l(m);
        if (!done.wait_for(l, std::chrono::seconds(20), [&] { return finished; }))
            holder.reset();
    });
    TComPortTable t(file, roots);
    std::string err, name;
    const bool changed = t.Register("COM40", base + "/dev/pts-sim", "", name, err);
    {
        std::lock_guard<std::mutex> l(m);
        finished = true;
    }
    done.notify_one();
    watchdog.join();
    EXPECT_FALSE(changed) << "the second change waited for the lock again";
    EXPECT_NE(err.find(named), std::string::npos) << err;
    // Once the holder has gone, the table changes again at once.
    holder.reset();
    EXPECT_TRUE(t.Register("COM40", base + "/dev/pts-sim", "", name, err)) << err;
    SetComPortTableLockWait(10000);
}

// A flock belongs to the open file: a program that took the table's lock and started another
// that inherited it may end while the other keeps the lock. The kernel's list still names the
// one that ended, also while it waits to be collected by its parent (a zombie, whose entry in
// /proc stays); the message names the one that holds the lock now, never a process that has
// ended. The keeper, a stopped program, outlives its taker whatever comes: the taker's end may
// leave their process group without a parent outside it, and the kernel then sends a stopped
// member SIGHUP and SIGCONT, which would end it and free the lock before the table is tried.
TEST_F(ComPortTableTest, ALockKeptByAProcessItsTakerStartedNamesTheOneThatLives)
{
    const std::string lock = file + ".lock";
    fs::create_directories(fs::path(file).parent_path());
    for (const bool collected : {true, false}) {
        SCOPED_TRACE(collected ? "the taker collected" : "the taker ended, not yet collected");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t taker = ::fork();
        ASSERT_GE(taker, 0);
        if (taker == 0) {
            ::close(fds[0]);
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(1);
            const pid_t keeper = ::fork();
            if (keeper == 0) {
                ::signal(SIGHUP, SIG_IGN);
                ::raise(SIGSTOP);
                for (;;)
                    ::pause();
            }
            const int32_t id = keeper;
            (void)!::write(fds[1], &id, sizeof id);
            ::_exit(0);
        }
        ::close(fds[1]);
        int32_t keeper = -1;
        const ssize_t got = ::read(fds[0], &keeper, sizeof keeper);
        ::close(fds[0]);
        struct Ended {
            pid_t taker, keeper;
            ~Ended()
            {
                if (keeper > 0)
                    ::kill(keeper, SIGKILL);
                ::waitpid(taker, nullptr, 0);
            }
        } ended{taker, keeper};
        ASSERT_EQ(got, ssize_t(sizeof keeper));
        ASSERT_GT(keeper, 0);
        if (collected) {
            ASSERT_EQ(::waitpid(taker, nullptr, 0), taker);
        } else {
            // Waits for the taker's end and leaves it uncollected.
            siginfo_t info{};
            ASSERT_EQ(::waitid(P_PID, id_t(taker), &info, WEXITED | WNOWAIT), 0);
            ASSERT_EQ(info.si_pid, taker);
        }
        // What is checked: the lock is held, the taker gone, the keeper alive.
        {
            const int probe = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(probe, 0);
            const bool held = ::flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            ::close(probe);
            ASSERT_TRUE(held) << "the keeper did not keep the lock";
        }
        SetComPortTableLockWait(300);
        TComPortTable t(file, roots);
        std::string err, name;
        EXPECT_FALSE(t.Register("COM40", base + "/dev/pts-sim", "", name, err));
        SetComPortTableLockWait(10000);
        EXPECT_NE(err.find("its lock " + lock + " has been held by process " + std::to_string(keeper) + " ("),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("process " + std::to_string(taker) + " "), std::string::npos) << err;
    }
}

// The user's comments and blank lines stay where they were, also those after the last
// section, when programs add and remove entries.
TEST_F(ComPortTableTest, CommentsAfterTheLastSectionStayWhenTheTableIsSaved)
{
    LiveSocket live("tabletest-note");
    ASSERT_TRUE(live.Ok());
    fs::create_directories(fs::path(file).parent_path());
    const struct {
        const char *tail, *after;
    } cases[] = {{"; my note", "; my note\r\n"}, {"; my note\r\n\r\n", "; my note\r\n\r\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tail);
        std::ofstream(file, std::ios::binary) << "[Ports]\r\nCOM1=" << Dev("ttyS0") << "\r\n[Control]\r\n" << c.tail;
        TComPortTable t(file, roots);
        std::string name, err;
        ASSERT_TRUE(t.Register("COM40", "/dev/pts/40", live.Name(), name, err)) << err;
        EXPECT_NE(ReadFile().find("COM40=" + live.Name() + "\r\n" + c.after), std::string::npos) << ReadFile();
        ASSERT_TRUE(t.Unregister("COM40", err)) << err;
        const std::string text = ReadFile();
        EXPECT_EQ(text, "[Ports]\r\nCOM1=" + Dev("ttyS0") + "\r\n[Control]\r\n" + c.after) << text;
    }
}
