#include "WinMessages.h"
#include "Q60TestSupport.h"
#include "RuntimeFolder.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <QApplication>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <cstddef>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QApplication &App() { return q60test::App("WinMessagesTest"); }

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

// Started from su, sudo -u or cron, a program has no XDG_RUNTIME_DIR. The folder it then
// makes in the shared temporary folder is used only when it is this user's and closed to
// others; a name that someone took first is not used (nor repaired), the user's own cache
// folder is, so the windows still find each other.
TEST(WinMessages, WithoutARuntimeFolderANameOthersTookIsNotUsed)
{
    App();
    const q60test::fs::path dir = q60test::FreshTestFolder("winruntime");
    const std::string uid = std::to_string(geteuid());
    q60test::fs::create_directories(dir / "tmp");
    q60test::fs::create_directories(dir / "home");
    q60test::fs::create_directories(dir / "open");
    q60test::fs::permissions(dir / "open", q60test::fs::perms::all);
    const q60test::ScopedEnv env{{"XDG_RUNTIME_DIR", nullptr},
                                 {"XDG_CACHE_HOME", nullptr},
                                 {"TMPDIR", (dir / "tmp").c_str()},
                                 {"HOME", (dir / "home").c_str()}};
    const std::string shared = (dir / "tmp" / ("q60-" + uid)).string();
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string own = (dir / "home" / ".cache" / (std::string("q60-runtime-") + host)).string();

    // The name is free: made for this user alone, and used.
    std::string error;
    EXPECT_EQ(UserRuntimeFolder(error), shared) << error;
    struct stat st {};
    ASSERT_EQ(lstat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    rmdir(shared.c_str());

    struct Taken {
        const char *How;
        std::function<bool()> Take;
    } cases[] = {
        {"a link to a folder open to all", [&] { return symlink((dir / "open").c_str(), shared.c_str()) == 0; }},
        {"a folder open to all", [&] { return mkdir(shared.c_str(), 0777) == 0 && chmod(shared.c_str(), 0777) == 0; }},
        {"a folder open to its group", [&] { return mkdir(shared.c_str(), 0700) == 0 && chmod(shared.c_str(), 0770) == 0; }},
        // Only root can make a folder of another user's.
        {"another user's folder",
         [&] { return geteuid() == 0 && mkdir(shared.c_str(), 0700) == 0 && chown(shared.c_str(), 65534, 65534) == 0; }},
    };
    for (const Taken &c : cases) {
        SCOPED_TRACE(c.How);
        if (!c.Take())
            continue;
        EXPECT_EQ(UserRuntimeFolder(error), own) << error;
        {
            TWindowRegistration reg("TFormTakenName");
            ASSERT_TRUE(reg.Active());
            EXPECT_EQ(FindWindowByClass("TFormTakenName"), reg.Handle());
            EXPECT_EQ(WindowRegistryFolder(), own + "/q60-windows");
        }
        EXPECT_TRUE(q60test::fs::is_empty(dir / "open"));
        q60test::fs::remove(shared);
        q60test::fs::remove_all(dir / "home" / ".cache");
    }
    // Nowhere to go: nothing is registered, and the reason names the folders.
    ASSERT_EQ(symlink((dir / "open").c_str(), shared.c_str()), 0);
    const q60test::ScopedEnv noHome{{"HOME", nullptr}};
    EXPECT_EQ(UserRuntimeFolder(error), "");
    EXPECT_EQ(error, shared + " is a link");
    EXPECT_EQ(WindowRegistryFolder(), "");
    q60test::fs::remove_all(dir);
}

// Any right of the group or of others on the folder lets another user plant or read an
// entry (members of the user's group are other users too): only 0700 is private, and a
// runtime folder that is not is passed over for the next one.
TEST(WinMessages, OnlyAFolderNoOtherUserMayEnterIsPrivate)
{
    const q60test::fs::path dir = q60test::FreshTestFolder("winprivate");
    const mode_t savedMask = umask(0);
    for (const mode_t mode : {0700, 0770, 0750, 0710, 0730, 0707, 0705, 0701, 0755, 0777}) {
        const std::string folder = (dir / ("mode" + std::to_string(mode))).string();
        ASSERT_EQ(mkdir(folder.c_str(), mode), 0);
        std::string error;
        EXPECT_EQ(PrivateFolder(folder, error), mode == 0700) << std::oct << mode << ": " << error;
        if (mode != 0700) {
            EXPECT_EQ(error, folder + " is open to other users");
        }
        struct stat st {};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode) << "a folder that is not private is left as it is";
    }
    umask(savedMask);

    // XDG_RUNTIME_DIR open to the user's group is not used; the folder made instead is private.
    q60test::fs::create_directories(dir / "tmp");
    const std::string groupFolder = (dir / ("mode" + std::to_string(0770))).string();
    const q60test::ScopedEnv env{{"XDG_RUNTIME_DIR", groupFolder.c_str()}, {"TMPDIR", (dir / "tmp").c_str()}};
    std::string error;
    EXPECT_EQ(UserRuntimeFolder(error), (dir / "tmp" / ("q60-" + std::to_string(geteuid()))).string()) << error;
    q60test::fs::remove_all(dir);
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

namespace {

// Points XDG_RUNTIME_DIR at a folder too deep for a socket path, for one test.
struct DeepRuntimeFolder {
    DeepRuntimeFolder()
    {
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        saved = old != nullptr ? old : "";
        std::string p = tmp.path().toStdString();
        for (int i = 0; i < 4; ++i) {
            p += "/a-rather-long-folder-name";
            mkdir(p.c_str(), 0700);
        }
        setenv("XDG_RUNTIME_DIR", p.c_str(), 1);
    }
    ~DeepRuntimeFolder() { setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); }
    QTemporaryDir tmp;
    std::string saved;
};

// Runs Fn as user 'nobody' in a child process; its exit code, -1 when it died.
template <typename Fn>
int AsNobody(const passwd *nobody, Fn fn)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
            _exit(3);
        }
        _exit(fn());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 when a record was sent to the address, 1 when the connection was refused.
int SendRaw(const sockaddr_un &addr, socklen_t len)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), len) != 0) {
        return 1;
    }
    unsigned char rec[24] = {0x02, 0x80};
    return send(fd, rec, sizeof rec, MSG_NOSIGNAL) == 24 ? 0 : 2;
}

} // namespace

TEST(WinMessages, DeepRuntimeFolderStillCarriesMessages)
{
    App();
    DeepRuntimeFolder deep;
    ASSERT_FALSE(WindowRegistryFolder().empty());
    TWindowRegistration r("TDeep");
    ASSERT_TRUE(r.Active());
    int received = 0;
    r.OnMessage = [&](const TWindowMessage &m) { received += m.Msg == 0x8003 ? 1 : 0; };
    EXPECT_EQ(FindWindowByClass("TDeep"), r.Handle());
    EXPECT_TRUE(PostMessage(r.Handle(), 0x8003, 0, 0));
    Pump([&] { return received > 0; });
    EXPECT_EQ(received, 1);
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
    {
        TWindowRegistration target("TTarget");
        ASSERT_TRUE(target.Active());
        int received = 0;
        target.OnMessage = [&](const TWindowMessage &) { ++received; };
        const std::string sock = WindowRegistryFolder() + "/" + std::to_string(target.Handle()) + ".sock";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);

        // By construction: the folder is closed to other users, so the
        // socket cannot even be reached. (The child only makes system calls:
        // after a fork in a threaded program nothing may allocate.)
        EXPECT_EQ(AsNobody(nobody, [&] { return SendRaw(addr, sizeof addr); }), 1);
        Pump([&] { return received > 0; });
        EXPECT_EQ(received, 0);
        EXPECT_TRUE(PostMessage(target.Handle(), 0x8003, 0, 0));
        Pump([&] { return received > 0; });
        EXPECT_EQ(received, 1);
    }
    {
        // An abstract socket (deep runtime folder) can be reached by anyone:
        // the receiver's check of the peer's user drops the stranger.
        DeepRuntimeFolder deep;
        TWindowRegistration target("TTarget");
        ASSERT_TRUE(target.Active());
        int received = 0;
        target.OnMessage = [&](const TWindowMessage &) { ++received; };
        const std::string name = "q60-window-" + std::to_string(getuid()) + "-" + std::to_string(target.Handle());
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        EXPECT_EQ(AsNobody(nobody, [&] { return SendRaw(addr, len); }), 0);
        Pump([&] { return received > 0; });
        EXPECT_EQ(received, 0);
        EXPECT_TRUE(PostMessage(target.Handle(), 0x8003, 0, 0));
        Pump([&] { return received > 0; });
        EXPECT_EQ(received, 1);
    }
}
