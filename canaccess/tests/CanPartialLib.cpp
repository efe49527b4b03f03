// Only the first entry point of the adapter library.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t INIPC_initialize_board(void *)
{
    return 0;
}
