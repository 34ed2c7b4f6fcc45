// trv4-poll: reads a list of meters on a schedule, only what is new, into a reading store.

#include "poll/Trv4Poll.h"

int main(int argc, char** argv) {
    return trv4::poll::Trv4PollMain(argc, argv);
}
