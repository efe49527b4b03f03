// Settings files that are not what they seem: a pipe, a device, a folder or a link
// in the file's place, a write cut short by the file-size limit, a file in UTF-16.
#include "IniFiles.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <csignal>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class IniFilesOutsideTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = q60test::FreshTestFolder("inioutside");
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string Read(const fs::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void Write(const fs::path &p, const std::string &bytes)
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    // Names in the folder other than those given.
    std::vector<std::string> Others(std::initializer_list<const char *> known) const
    {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir_)) {
            const std::string n = e.path().filename().string();
            bool k = false;
            for (const char *x : known)
                k = k || n == x;
            if (!k)
                out.push_back(n);
        }
        return out;
    }
    fs::path dir_;
};

// Leaves this process (a test's child) without the capabilities that pass over file modes,
// so that root, too, meets a file it may not read.
bool DropFileModeCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

TEST_F(IniFilesOutsideTest, OnlyRegularFilesAreReadAndReplaced)
{
    // What may stand in the settings file's place; each stays as it was.
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const fs::path folder = dir_ / "folder";
    fs::create_directory(folder);
    const fs::path regular = dir_ / "real.ini";
    Write(regular, "[A]\r\nk=1\r\n");
    fs::create_symlink(fifo, dir_ / "link-to-pipe.ini");
    fs::create_symlink(dir_ / "missing", dir_ / "dangling.ini");
    fs::create_symlink(folder, dir_ / "link-to-folder.ini");
    struct {
        fs::path name;
        fs::file_type type; // what the name still is afterwards (links: symlink_status)
        const char *reason;
    } cases[] = {
        {fifo, fs::file_type::fifo, "it is not a regular file"},
        {folder, fs::file_type::directory, "it is not a regular file"},
        {dir_ / "link-to-pipe.ini", fs::file_type::symlink, "it is not a regular file"},
        {dir_ / "link-to-folder.ini", fs::file_type::symlink, "it is not a regular file"},
        {dir_ / "dangling.ini", fs::file_type::symlink, "it is a link to nothing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.filename().string());
        // Reading a pipe must not wait for a writer (the test would hang here).
        TMemIniFile ini(c.name.string());
        EXPECT_EQ(ini.ReadString("A", "k", "default"), "default");
        ini.WriteString("A", "k", "2");
        EXPECT_FALSE(ini.UpdateFile());
        EXPECT_EQ(ini.LastError(), c.reason);
        EXPECT_EQ(fs::symlink_status(c.name).type(), c.type);
        // The write-through file says why in its exception.
        TIniFile live(c.name.string());
        try {
            live.WriteString("A", "k", "3");
            ADD_FAILURE() << "no exception";
        } catch (const EIniFileException &e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + c.name.string() + ": " + c.reason);
        }
    }
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    // A link to a regular file is written through; the link stays a link.
    fs::create_symlink(regular, dir_ / "link.ini");
    TMemIniFile viaLink((dir_ / "link.ini").string());
    viaLink.WriteString("A", "k", "4");
    EXPECT_TRUE(viaLink.UpdateFile()) << viaLink.LastError();
    EXPECT_EQ(fs::symlink_status(dir_ / "link.ini").type(), fs::file_type::symlink);
    EXPECT_EQ(Read(regular), "[A]\r\nk=4\r\n");
    // A file that leaves links alone reads through one and writes nothing through it.
    TIniFile leaving((dir_ / "link.ini").string());
    leaving.LeaveLinks();
    EXPECT_EQ(leaving.ReadString("A", "k", ""), "4");
    try {
        leaving.WriteString("A", "k", "5");
        ADD_FAILURE() << "no exception";
    } catch (const EIniFileException &e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + (dir_ / "link.ini").string() +
                                             ": it is a link, not a file, and is left as it is");
    }
    EXPECT_EQ(Read(regular), "[A]\r\nk=4\r\n");
    EXPECT_EQ(fs::symlink_status(dir_ / "link.ini").type(), fs::file_type::symlink);
    TMemIniFile leavingMem((dir_ / "link.ini").string());
    leavingMem.LeaveLinks();
    leavingMem.WriteString("A", "k", "6");
    EXPECT_FALSE(leavingMem.UpdateFile());
    EXPECT_EQ(leavingMem.LastError(), "it is a link, not a file, and is left as it is");
    EXPECT_EQ(Read(regular), "[A]\r\nk=4\r\n");
    EXPECT_EQ(Others({"pipe", "folder", "real.ini", "link-to-pipe.ini", "dangling.ini", "link-to-folder.ini",
                      "link.ini"}),
              std::vector<std::string>{});
}

TEST_F(IniFilesOutsideTest, AWriteCutShortByTheFileSizeLimitLeavesNoTemporaryFile)
{
    const fs::path name = dir_ / "VkxTest.ini";
    Write(name, "[A]\r\nk=1\r\n");
    // In a child that keeps the default action of SIGXFSZ, as a program does: the
    // signal would end it in the middle of the write.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 64;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        TMemIniFile ini(name.string());
        ini.WriteString("A", "k", std::string(500, 'x'));
        const bool written = ini.UpdateFile();
        ::_exit(!written && ini.LastError() == "File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with the file-size error";
    EXPECT_EQ(Read(name), "[A]\r\nk=1\r\n");
    EXPECT_EQ(Others({"VkxTest.ini"}), std::vector<std::string>{});
}

// A settings file the program did not read whole (one larger than any settings file, one
// it may not read) would be replaced by the few keys of this run, and everything else
// in it lost: such a file is never written, by either kind of ini file.
TEST_F(IniFilesOutsideTest, AFileTooLargeOrUnreadableIsNeverReplaced)
{
    // The reader takes files of up to 16 MiB.
    constexpr off_t Limit = 16 * 1024 * 1024;
    const std::string head = "[A]\r\nk=1\r\n";
    const fs::path big = dir_ / "Q60Desk.ini";
    Write(big, head);
    ASSERT_EQ(::truncate(big.c_str(), Limit + 1), 0);
    auto unchanged = [&] {
        std::ifstream in(big, std::ios::binary);
        std::string start(head.size(), '\0');
        in.read(start.data(), std::streamsize(start.size()));
        return fs::file_size(big) == uintmax_t(Limit + 1) && start == head;
    };
    {
        TMemIniFile ini(big.string());
        EXPECT_EQ(ini.ReadString("A", "k", "default"), "default");
        ini.WriteString("A", "k", "2");
        EXPECT_FALSE(ini.UpdateFile());
        EXPECT_EQ(ini.LastError(), "it could not be read");
        EXPECT_TRUE(unchanged());
        TIniFile live(big.string());
        EXPECT_THROW(live.WriteString("A", "k", "3"), EIniFileException);
        EXPECT_TRUE(unchanged());
    }
    // A file this user may write but not read. Root reads every file: the check runs in a
    // child without the capabilities that pass over file modes, as an ordinary user's does.
    const fs::path locked = dir_ / "VkxTest.ini";
    Write(locked, "[A]\r\nk=old\r\n");
    ASSERT_EQ(::chmod(locked.c_str(), 0200), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!DropFileModeCapabilities())
            ::_exit(2);
        TMemIniFile ini(locked.string());
        if (ini.ReadString("A", "k", "default") != "default")
            ::_exit(3);
        ini.WriteString("A", "k", "new");
        if (ini.UpdateFile() || ini.LastError() != "it could not be read")
            ::_exit(4);
        try {
            TIniFile live(locked.string());
            live.WriteString("A", "k", "new");
            ::_exit(5);
        } catch (const EIniFileException &) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: capabilities kept, 3: read, 4: replaced, 5: written through";
    ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);
    EXPECT_EQ(Read(locked), "[A]\r\nk=old\r\n");
    EXPECT_EQ(Others({"Q60Desk.ini", "VkxTest.ini"}), std::vector<std::string>{});
}

TEST_F(IniFilesOutsideTest, Utf16FilesAreReadAndWrittenBackInUtf16)
{
    // "[Language]", "Name=Grüße €" and a comment, saved "in Unicode" (little and big endian).
    const std::u16string text = u"; n\u00F6tig\r\n[Language]\r\nName=Gr\u00FC\u00DFe \u20AC\r\n";
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "UTF-16BE" : "UTF-16LE");
        auto encode = [big](const std::u16string &t) {
            std::string b = big ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
            for (char16_t u : t) {
                const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
                b.push_back(big ? hi : lo);
                b.push_back(big ? lo : hi);
            }
            return b;
        };
        const fs::path name = dir_ / (big ? "be.ini" : "le.ini");
        Write(name, encode(text));
        TMemIniFile ini(name.string());
        EXPECT_EQ(ini.ReadString("Language", "Name", ""), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
        ini.WriteString("Language", "Added", "\xC5\x81\xC3\xB3\x64\xC5\xBA");   // Łódź
        ASSERT_TRUE(ini.UpdateFile()) << ini.LastError();
        EXPECT_EQ(Read(name), encode(text + u"Added=\u0141\u00F3d\u017A\r\n"));
    }
}

// A Windows-1252 file whose text begins with "þÿ" or "ÿþ" (the bytes of a UTF-16
// mark) or with "ï»¿" behind a UTF-8 mark: written back, it must not turn into
// a UTF-16 file or lose its first characters on the next read.
TEST_F(IniFilesOutsideTest, TextThatBeginsLikeAByteOrderMarkStaysText)
{
    const struct {
        const char *name;
        std::string bytes;
        std::string firstLine;   // its Windows-1252 bytes behind the mark
    } cases[] = {
        {"thorn_y", std::string("\xEF\xBB\xBF\xFE\xFF\xFFx\r\n[S]\r\nK=v\r\n"), "\xFE\xFF\xFFx\r\n"},
        {"y_thorn", std::string("\xEF\xBB\xBF\xFF\xFE!\r\n[S]\r\nK=v\r\n"), "\xFF\xFE!\r\n"},
        {"two_marks", std::string("\xEF\xBB\xBF\xEF\xBB\xBF\xFE\xFF\r\n[S]\r\nK=v\r\n"), "\xEF\xBB\xBF\xFE\xFF\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path name = dir_ / (std::string(c.name) + ".ini");
        Write(name, c.bytes);
        for (int round = 0; round < 2; ++round) {
            TMemIniFile ini(name.string());
            EXPECT_EQ(ini.ReadString("S", "K", ""), "v");
            TStringList sections;
            ini.ReadSections(sections);
            EXPECT_EQ(sections.Count(), 1);
            ini.WriteString("S", "Round", std::to_string(round));
            ASSERT_TRUE(ini.UpdateFile()) << ini.LastError();
            const std::string back = Read(name);
            TMemIniFile again(name.string());
            EXPECT_EQ(again.ReadString("S", "K", ""), "v");
            EXPECT_EQ(again.ReadString("S", "Round", ""), std::to_string(round));
            EXPECT_EQ(back.substr(0, 3 + c.firstLine.size()), "\xEF\xBB\xBF" + c.firstLine);
        }
    }
}
