// VkxTest: checks the VKX link of the analyzers on one COM port.
#include "UnitFormKeloKELOWin.h"
#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("VkxTest");
    QApplication::setApplicationDisplayName("VkxTest");
    InitializeKeloIni();
    InitializeKeloLanguage();
    int result = 0;
    {
        auto *form = new TFormKeloKELOWin();
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        form->show();
        result = QApplication::exec();
        if (result == 0)
            result = form->AutoCommExitCode;
        delete form;
    }
    FinalizeKeloLanguage();
    FinalizeKeloIni();
    return result;
}
