// scripts/packages.sh itself, run unchanged from the source folder against a package system of
// the test's own: stand-ins of dpkg-query (answering from a table of package states), apt-get
// (noting how it was called) and sudo come first on the path, and dpkg's folder
// (DPKG_ADMINDIR) with its lock files lies in the test folder. Nothing is installed.
#include "Q60TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>

namespace {

using namespace q60test;

class PackagesScriptTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication("PackagesScriptTest"); }
    void SetUp() override
    {
        dir = FreshTestFolder("packages");
        fs::create_directories(dir / "bin");
        fs::create_directories(AdminDir());
        fs::create_directories(dir / "var" / "lib" / "apt" / "lists");
        for (const char *lock : {"lock-frontend", "lock"})
            WriteFile(AdminDir() / lock, "");
        // The package's state from the table (installed when it is not in it).
        Tool("dpkg-query", "for p; do :; done\n"
                           "s=$(awk -v p=\"$p\" '$1 == p { print $2 }' \"" + (dir / "states").string() + "\")\n"
                           "printf '%s' \"${s:-installed}\"\n");
        Tool("apt-get", "echo \"$*\" >> \"" + (dir / "apt-get.calls").string() + "\"\n");
        Tool("sudo", "exec \"$@\"\n");
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path AdminDir() const { return dir / "var" / "lib" / "dpkg"; }
    void Tool(const std::string &Name, const std::string &Body)
    {
        WriteFile(dir / "bin" / Name, "#!/bin/sh\n" + Body);
        fs::permissions(dir / "bin" / Name, fs::perms::owner_all);
    }
    void States(const std::map<std::string, std::string> &S)
    {
        std::string t;
        for (const auto &[p, s] : S)
            t += p + " " + s + "\n";
        WriteFile(dir / "states", t);
    }
    std::string AptCalls() const { return ReadFile(dir / "apt-get.calls"); }

    // "bash scripts/packages.sh" from the source folder, started.
    void Start(QProcess &P, bool NoInstall = false)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", QString::fromStdString((dir / "bin").string()) + ":" + env.value("PATH"));
        env.insert("DPKG_ADMINDIR", QString::fromStdString(AdminDir().string()));
        env.remove("Q60_NO_INSTALL");
        if (NoInstall)
            env.insert("Q60_NO_INSTALL", "1");
        P.setProcessEnvironment(env);
        P.setWorkingDirectory(Q60_SOURCE_DIR);
        P.start("/bin/bash", {QString::fromStdString((fs::path(Q60_SOURCE_DIR) / "scripts" / "packages.sh").string())});
    }
    struct Ran {
        int Code = -1;
        std::string Out, Err;
    };
    static Ran Finish(QProcess &P)
    {
        Ran r;
        if (!P.waitForFinished(60000)) {
            P.kill();
            P.waitForFinished(5000);
            r.Err = "did not end: ";
        }
        r.Code = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
        r.Out = P.readAllStandardOutput().toStdString();
        r.Err += P.readAllStandardError().toStdString();
        return r;
    }
    Ran Run(bool NoInstall = false)
    {
        QProcess p;
        Start(p, NoInstall);
        return Finish(p);
    }

    fs::path dir;
};

// A lock of the package system, held as dpkg and apt hold theirs (a write lock of fcntl), by
// this process while it lives.
class PackageLock {
public:
    explicit PackageLock(const fs::path &File) : fd_(::open(File.c_str(), O_RDWR | O_CLOEXEC))
    {
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLK, &l) == 0;
    }
    ~PackageLock() { Release(); }
    PackageLock(const PackageLock &) = delete;
    PackageLock &operator=(const PackageLock &) = delete;
    bool Held() const { return held_; }
    void Release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool held_ = false;
};

} // namespace

// apt-get is called only for what is really missing, each package named; everything there, or
// only its configuration missing from it, is no reason to call it.
TEST_F(PackagesScriptTest, OnlyPackagesThatAreReallyMissingAreInstalledAndNamed)
{
    States({});
    const Ran all = Run();
    EXPECT_EQ(all.Code, 0) << all.Err;
    EXPECT_EQ(all.Out + all.Err, "");
    EXPECT_EQ(AptCalls(), "");

    States({{"clang", "not-installed"}, {"libgtest-dev", "config-files"}, {"ccache", "triggers-pending"}});
    const Ran two = Run();
    EXPECT_EQ(two.Code, 0) << two.Err;
    EXPECT_NE(two.Out.find("packages.sh: installing the missing Debian packages: libgtest-dev clang\n"),
              std::string::npos)
        << two.Out;
    EXPECT_EQ(AptCalls(), "-o DPkg::Lock::Timeout=600 update -qq\n"
                          "-o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends libgtest-dev clang\n");
}

// Another installation holds the lock and has a package on its way in: the script says so,
// waits for it and, the package there once it has finished, calls nothing.
TEST_F(PackagesScriptTest, AnotherInstallationIsWaitedForAndWhatItBroughtIsNotInstalledAgain)
{
    for (const char *lock : {"lock-frontend", "lock"}) {
        SCOPED_TRACE(lock);
        fs::remove(dir / "apt-get.calls");
        States({{"qt6-base-dev", "unpacked"}});
        auto held = std::make_unique<PackageLock>(AdminDir() / lock);
        ASSERT_TRUE(held->Held());
        QProcess p;
        Start(p);
        std::string out;
        const std::string waiting = "packages.sh: another package installation is running (process " +
                                    std::to_string(::getpid()) + " (PackagesScript";
        const std::string holds =
            " holds " + (AdminDir() / lock).string() + "); waiting up to 600 s for it to finish ...\n";
        // The whole line, which may come in more than one read.
        while (out.find(holds) == std::string::npos && p.state() != QProcess::NotRunning && p.waitForReadyRead(60000))
            out += p.readAllStandardOutput().toStdString();
        ASSERT_NE(out.find(holds), std::string::npos) << out << p.readAllStandardError().toStdString();
        EXPECT_NE(out.find(waiting), std::string::npos) << out;
        EXPECT_EQ(AptCalls(), "");
        // The other installation configures the package and ends.
        States({});
        held->Release();
        const Ran r = Finish(p);
        EXPECT_EQ(r.Code, 0) << r.Err;
        EXPECT_NE((out + r.Out).find("packages.sh: the other package installation has finished\n"), std::string::npos)
            << out << r.Out;
        EXPECT_EQ(AptCalls(), "");
    }
}

// A package left half-way with no installation at work is completed by apt-get.
TEST_F(PackagesScriptTest, APackageLeftHalfInstalledIsInstalled)
{
    States({{"cmake", "half-configured"}});
    const Ran r = Run();
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("installing the missing Debian packages: cmake\n"), std::string::npos) << r.Out;
    EXPECT_NE(AptCalls().find("install -y -qq --no-install-recommends cmake\n"), std::string::npos) << AptCalls();
}

// Q60_NO_INSTALL: nothing is installed and nothing waited for; what is missing is named.
TEST_F(PackagesScriptTest, WithNoInstallNothingIsInstalledAndTheMissingAreNamed)
{
    States({{"clang", "not-installed"}, {"cmake", "unpacked"}});
    PackageLock held(AdminDir() / "lock-frontend");
    ASSERT_TRUE(held.Held());
    const Ran r = Run(true);
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Err, "packages.sh: Q60_NO_INSTALL is set, not installing: missing clang not yet configured cmake\n");
    EXPECT_EQ(AptCalls(), "");
}
