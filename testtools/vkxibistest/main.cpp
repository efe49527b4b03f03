// VkxIbisTest: checks the IBIS interface of the analyzers on one IBIS bus.
#include "UnitFormKeloIBISWin.h"
#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("VkxIbisTest");
    QApplication::setApplicationDisplayName("VkxIbisTest");
    InitializeKeloIni();
    InitializeKeloLanguage();
    int result = 0;
    {
        auto *form = new TFormKeloIBISWin();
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
