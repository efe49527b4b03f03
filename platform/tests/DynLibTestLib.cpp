// A library loaded by the tests as "DynTest.DLL".
extern "C" int DynTestAdd(int a, int b)
{
    return a + b;
}
