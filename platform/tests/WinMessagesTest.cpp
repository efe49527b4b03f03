#include "WinMessages.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <QApplication>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QApplication &App()
{
    static int argc = 1;
    static char name[] = "WinMessagesTest";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

void Pump(const std::function<bool()> &done)
{
    for (int i = 0; i < 200 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(1000);
    }
}

} // namespace

TEST(WinMessages, RegistryFolderIsPrivate)
{
    const std::string dir = WindowRegistryFolder();
    ASSERT_FALSE(dir.empty());
    struct stat st{};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
}

TEST(WinMessages, FolderOpenToOthersIsRefused)
{
    App();
    QTemporaryDir tmp;
    const std::string run = tmp.path().toStdString() + "/run";
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((run + "/q60-windows").c_str(), 0755), 0);
    const char *old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old != nullptr ? old : "";
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    EXPECT_EQ(WindowRegistryFolder(), "");
    TWindowRegistration reg("TSomeClass");
    EXPECT_FALSE(reg.Active());
    EXPECT_EQ(reg.Handle(), 0u);
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(WinMessages, RegisterPostFindAndList)
{
    App();
    TWindowRegistration a("TFormA", "First");
    TWindowRegistration b("TFormB", "Second");
    ASSERT_TRUE(a.Active());
    ASSERT_TRUE(b.Active());
    EXPECT_NE(a.Handle(), b.Handle());
    EXPECT_EQ(FindWindowByClass("TFormB"), b.Handle());
    EXPECT_EQ(FindWindowByClass("tformb"), 0u);

    std::vector<TWindowMessage> got;
    b.OnMessage = [&](const TWindowMessage &m) { got.push_back(m); };
    EXPECT_TRUE(PostMessage(b.Handle(), 0x8001, 1, static_cast<LPARAM>(a.Handle())));
    EXPECT_TRUE(PostMessage(b.Handle(), 0x8002, 0, -5));
    Pump([&] { return got.size() >= 2; });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Msg, 0x8001u);
    EXPECT_EQ(got[0].WParam, 1u);
    EXPECT_EQ(got[0].LParam, static_cast<LPARAM>(a.Handle()));
    EXPECT_EQ(got[1].Msg, 0x8002u);
    EXPECT_EQ(got[1].LParam, -5);

    EXPECT_FALSE(PostMessage(0, 0x8002, 0, 0));
    EXPECT_FALSE(PostMessage(a.Handle() + 1000, 0x8002, 0, 0));

    // Caption and visibility follow a widget.
    QWidget w;
    w.setWindowTitle("Tracked");
    a.TrackWidget(&w);
    w.show();
    TWindowEntry e;
    ASSERT_TRUE(GetWindowEntry(a.Handle(), e));
    EXPECT_EQ(e.Caption, "Tracked");
    EXPECT_TRUE(e.Visible);
    w.setWindowTitle("Renamed");
    w.hide();
    ASSERT_TRUE(GetWindowEntry(a.Handle(), e));
    EXPECT_EQ(e.Caption, "Renamed");
    EXPECT_FALSE(e.Visible);
    EXPECT_EQ(e.ProcessId, getpid());
}

TEST(WinMessages, EntriesOfEndedProcessesAreSkipped)
{
    App();
    const std::string dir = WindowRegistryFolder();
    ASSERT_FALSE(dir.empty());
    // An entry left behind by a process that no longer runs.
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const HWND stale = (static_cast<HWND>(child) << 20) | 1;
    {
        std::ofstream out(dir + "/" + std::to_string(stale) + ".win");
        out << "Handle=" << stale << "\nClass=TStale\nCaption=x\nVisible=1\nPid=" << child << "\n";
    }
    EXPECT_EQ(FindWindowByClass("TStale"), 0u);
    TWindowEntry e;
    EXPECT_FALSE(GetWindowEntry(stale, e));
    EXPECT_FALSE(PostMessage(stale, 0x8002, 0, 0));
    for (const auto &w : ListWindows()) {
        EXPECT_NE(w.Handle, stale);
    }

    // A registration removes its entry when it ends.
    HWND h = 0;
    {
        TWindowRegistration r("TGone");
        h = r.Handle();
        EXPECT_EQ(FindWindowByClass("TGone"), h);
    }
    EXPECT_EQ(FindWindowByClass("TGone"), 0u);
    EXPECT_FALSE(PostMessage(h, 0x8002, 0, 0));
}

TEST(WinMessages, AnotherUserCannotPost)
{
    App();
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "no user 'nobody'";
    }
    TWindowRegistration target("TTarget");
    ASSERT_TRUE(target.Active());
    int received = 0;
    target.OnMessage = [&](const TWindowMessage &) { ++received; };
    const std::string dir = WindowRegistryFolder();
    const std::string sock = dir + "/" + std::to_string(target.Handle()) + ".sock";

    // Runs as the other user: 0 = message sent, 1 = folder or socket closed to it.
    auto tryAsNobody = [&](bool viaApi) {
        const pid_t child = fork();
        if (child == 0) {
            if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
                _exit(3);
            }
            if (viaApi) {
                _exit(PostMessage(target.Handle(), 0x8002, 0, 0) ? 0 : 1);
            }
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
                _exit(1);
            }
            unsigned char rec[24] = {0x02, 0x80};
            _exit(send(fd, rec, sizeof rec, MSG_NOSIGNAL) == 24 ? 0 : 2);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    // By construction: the folder is closed to other users.
    EXPECT_EQ(tryAsNobody(true), 1);
    EXPECT_EQ(tryAsNobody(false), 1);

    // Even with folder and socket opened up, the receiver drops the peer.
    // Only done in the test's own runtime folder, never in a real one.
    const std::string parent = dir.substr(0, dir.rfind('/'));
    const char *rt = std::getenv("XDG_RUNTIME_DIR");
    if (rt == nullptr || parent != rt || parent.find("/testhome/") == std::string::npos) {
        GTEST_SKIP() << "runtime folder is not the test's own";
    }
    chmod(parent.c_str(), 0755);
    chmod(dir.c_str(), 0755);
    chmod(sock.c_str(), 0777);
    EXPECT_EQ(tryAsNobody(false), 0);
    Pump([&] { return received > 0; });
    chmod(dir.c_str(), 0700);
    chmod(parent.c_str(), 0700);
    EXPECT_EQ(received, 0);

    // The owner still gets through.
    EXPECT_TRUE(PostMessage(target.Handle(), 0x8003, 0, 0));
    Pump([&] { return received > 0; });
    EXPECT_EQ(received, 1);
}
