// vmwin: the window driven by a script (the steps arrive with the harness).
#include <cstdio>

int main()
{
    std::fputs("vmwin: usage: vmwin [--settings-dir DIR] [--size WxH] -c 'STEP; ...' | -f SCRIPT\n", stderr);
    return 2;
}
