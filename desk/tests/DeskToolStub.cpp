// Stands in for a tool that Q60Desk starts: it is linked under the tool's name
// into a test folder and records what it was given. Files in the folder named
// by Q60_STUB_DIR, all named after the program (its base name N):
//   N.args    written: the parameters, one a line, then "exit=<code>"
//   N.exit    read: the exit code (0 when missing)
//   N.result  read: bytes copied to the file after "-C" (none when missing)
//   N.log     written: "restored" for 0x8003, "closed" for 0x8002
// With "-HANDLE h" it plays a test tool: it registers a window of the test
// tool's class, posts 0x8001 (1, own handle) to h and runs until 0x8002 comes.
#include "WinMessages.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string ReadAll(const std::string &Name)
{
    std::ifstream in(Name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Append(const std::string &Name, const std::string &Line)
{
    std::ofstream(Name, std::ios::app) << Line << "\n";
}

} // namespace

int main(int argc, char **argv)
{
    const char *dirEnv = std::getenv("Q60_STUB_DIR");
    if (!dirEnv)
        return 120;
    const std::string dir = std::string(dirEnv) + "/";
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string exitText = ReadAll(dir + name + ".exit");
    int code = exitText.empty() ? 0 : std::atoi(exitText.c_str());

    std::string resultFile, handleText;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-C")
            resultFile = args[i + 1];
        if (args[i] == "-HANDLE")
            handleText = args[i + 1];
    }
    if (!resultFile.empty() && std::filesystem::exists(dir + name + ".result"))
        std::ofstream(resultFile, std::ios::binary) << ReadAll(dir + name + ".result");

    if (!handleText.empty()) {
        const char *cls = name == "VkxIbisTest" ? "TFormKeloIBISWin"
                          : name == "VkxJ1708Test" ? "TFormKeloJ1708Win"
                                                   : "TFormKeloKELOWin";
        QCoreApplication app(argc, argv);
        TWindowRegistration reg(cls, name);
        if (!reg.Active())
            return 121;
        reg.SetVisible(true);
        reg.OnMessage = [&](const TWindowMessage &m) {
            if (m.Msg == 0x8003)
                Append(dir + name + ".log", "restored");
            if (m.Msg == 0x8002) {
                Append(dir + name + ".log", "closed");
                app.exit(0);
            }
        };
        PostMessage(std::strtoull(handleText.c_str(), nullptr, 10), 0x8001, 1, LPARAM(reg.Handle()));
        // Never outlive a test that failed to close us.
        QTimer::singleShot(20000, &app, [&app] { app.exit(99); });
        code = app.exec();
    }
    std::string text;
    for (const std::string &a : args)
        text += a + "\n";
    text += "exit=" + std::to_string(code) + "\n";
    std::ofstream(dir + name + ".args.tmp", std::ios::binary) << text;
    std::filesystem::rename(dir + name + ".args.tmp", dir + name + ".args");
    return code;
}
