#include "rastdump.h"

#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    std::string gtifname, binname;
    bool toBSQ = false;
    if (argc == 3) {
        gtifname = argv[1];
        binname = argv[2];
    } else if (argc == 4 && std::string(argv[1]) == "--convert-to-BSQ") {
        gtifname = argv[2];
        binname = argv[3];
        toBSQ = true;
    } else {
        std::cout << "Usage : " << (argc > 0 ? argv[0] : "rastdump")
                  << " [--convert-to-BSQ] geotiff_file_name binary_file_name\n"
                  << "--convert-to-BSQ : needed when the result is going to be translated to "
                     "HDF-EOS and served by VELTRAX WCS.\n";
        return -1;
    }
    return rastdump(gtifname, binname, toBSQ) == RD_OK ? 0 : -1;
}
