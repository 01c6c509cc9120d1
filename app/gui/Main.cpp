#include <cstdio>
#include <cstring>

#include "gui/OptimizerApp.h"

wxIMPLEMENT_APP_NO_MAIN(kelvane::OptimizerApp);

int main(int argc, char** argv) {
    // Answered before the toolkit starts, so it works without a display too.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kelvane %s, MIT licence\n", kelvane::kKelvaneVersion);
            return 0;
        }
    return wxEntry(argc, argv);
}
