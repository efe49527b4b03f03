// VkxIbisTest: checks the IBIS interface of the analyzers on one IBIS bus.
#include "UnitFormKeloIBISWin.h"

int main(int argc, char *argv[])
{
    return RunTestToolProgram(argc, argv, IbisTestIdentity(), [] { return std::make_unique<TFormKeloIBISWin>(); });
}
