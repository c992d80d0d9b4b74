// Run by CMake when it configures: each of postern's site defaults, as the
// cache holds them, read by the reader postern takes it with. Prints a line
// for each that its reader refuses, and exits 1 when there is one.
#include <cstdio>

#include "config.h"
#include "postern/settings.h"

int main()
{
    int refused = 0;
#define SETTING(variable, member, option, fallback, read, help)                                                       \
    if (setting::ValueOf<&setting::read> value{}; const char* fault = setting::read(site::variable, value)) {          \
        std::printf("%s \"%s\" %s\n", #variable, site::variable, fault);                                              \
        refused = 1;                                                                                                  \
    }
#include "postern/settings.def"
#undef SETTING
    return refused;
}
