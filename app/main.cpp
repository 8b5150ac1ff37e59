#include "app/answer_door.h"

int main(int argc, char** argv) { return RunAnswerDoor(argc, argv); }
