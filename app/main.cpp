/*
 * Starts the door by handing the command line to RunAnswerDoor.
 */
#include "app/answer_door.h"

using namespace quenderby;

int main(int argc, char** argv) { return RunAnswerDoor(argc, argv); }
