#include "app/deploy.h"

int main(int argc, char** argv) { return dzv::dodazivevaMain(argc, argv); }
