// VkxJ1708Test: the J1708 communication test tool.
#include "UnitFormKeloJ1708Win.h"
#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("VkxJ1708Test");
    QApplication::setApplicationDisplayName("VkxJ1708Test");
    InitializeKeloIni();
    InitializeKeloLanguage();
    int rc = 0;
    {
        TFormKeloJ1708Win window;
        window.show();
        rc = QApplication::exec();
        if (rc == 0)
            rc = window.AutoCommExitCode;
    }
    FinalizeKeloLanguage();
    FinalizeKeloIni();
    return rc;
}
