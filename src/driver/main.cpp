// moorsift: searches FidoNet message areas for lines that match a pattern.
#include "driver/driver.h"

int main(int argc, char** argv)
{
    return run_moorsift(argc, argv);
}
