#include "UnitKeloDeskCommands.h"

#include "UnitFormKeloDevList.h"
#include "UnitKeloDeskTools.h"

void InstallDeskCommands(TFormKeloDevList *Form)
{
    auto *tools = new TKeloDeskTools(Form);
    tools->ConnectActions();
}
