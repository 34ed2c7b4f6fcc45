// trv4-poll with the console: reads a list of meters on a schedule, only what is new, into a
// reading store, and serves the store's console (trv4-poll web).

#include "poll/Trv4Poll.h"
#include "web/WebCommand.h"

int main(int argc, char** argv) {
    return trv4::poll::Trv4PollMain(argc, argv, trv4::web::RunWebCommand);
}
