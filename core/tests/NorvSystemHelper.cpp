// A second program for the process and window-message tests.
//   exit <n>                 ends with exit code n
//   args <file> ...          writes the parameters after <file>, one a line
//   sleep <ms>               sleeps, then ends with 0
//   fds                      ends with the number of open descriptors above 2
//   window <class> <file>    registers a window, writes its handle into <file>;
//                            ends on 0x8002 with 64 + 1 (0x8003 seen) + 2 (0x8002 seen)

#include "SysUtils.h"
#include "WinMessages.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char **argv)
{
    if (argc < 2) {
        return 100;
    }
    const std::string mode = argv[1];
    if (mode == "exit" && argc >= 3) {
        return std::atoi(argv[2]);
    }
    if (mode == "args" && argc >= 3) {
        std::ofstream out(argv[2], std::ios::binary);
        for (int i = 3; i < argc; ++i) {
            out << argv[i] << "\n";
        }
        return 0;
    }
    if (mode == "fds") {
        int n = 0;
        for (int fd = 3; fd < 1024; ++fd) {
            if (fcntl(fd, F_GETFD) != -1) {
                ++n;
            }
        }
        return n;
    }
    if (mode == "sleep" && argc >= 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    if (mode == "window" && argc >= 4) {
        QCoreApplication app(argc, argv);
        TWindowRegistration reg(argv[2], "Helper window");
        if (!reg.Active()) {
            return 101;
        }
        int seen = 0;
        reg.OnMessage = [&](const TWindowMessage &m) {
            if (m.Msg == 0x8003) {
                seen |= 1;
            } else if (m.Msg == 0x8002) {
                seen |= 2;
                app.exit(64 + seen);
            }
        };
        const std::string file = argv[3];
        {
            std::ofstream out(file + ".tmp");
            out << reg.Handle() << "\n";
        }
        std::rename((file + ".tmp").c_str(), file.c_str());
        // Never outlive a test that failed to close us.
        QTimer::singleShot(10000, &app, [&app] { app.exit(99); });
        return app.exec();
    }
    return 100;
}
