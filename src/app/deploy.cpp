#include "app/deploy.h"

#include <cstdio>

namespace dzv {

int dodazivevaMain(int, char**) {
    std::fputs("dodaziveva: not built yet\n", stderr);
    return 1;
}

}  // namespace dzv
