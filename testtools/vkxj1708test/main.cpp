// VkxJ1708Test: the J1708 communication test tool.
#include "UnitFormKeloJ1708Win.h"

int main(int argc, char **argv)
{
    return RunTestToolProgram(argc, argv, TFormKeloJ1708Win::J1708Identity(),
                              [] { return std::make_unique<TFormKeloJ1708Win>(); });
}
