// VkxTest: checks the VKX link of the analyzers on one COM port.
#include "UnitFormKeloKELOWin.h"

int main(int argc, char *argv[])
{
    return RunTestToolProgram(argc, argv, TFormKeloKELOWin::VkxTestIdentity(),
                              [] { return std::make_unique<TFormKeloKELOWin>(); });
}
