// trv4-read: one reading of a ТРВ-4 meter from the command line.

#include "cli/Trv4Read.h"

int main(int argc, char** argv) {
    return trv4::cli::Trv4ReadMain(argc, argv);
}
