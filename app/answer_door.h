// The answer door: shows a splash screen, reads a question, shows one line of
// answers.dat drawn at random between lines 2 and 3 of language.dat, waits
// for a key and ends.
#ifndef QUENDERBY_APP_ANSWER_DOOR_H_
#define QUENDERBY_APP_ANSWER_DOOR_H_

#include <cstdint>

#include "quenderby/str255.h"

namespace quenderby {

extern int16_t AnswerCount;
extern int16_t ChosenLine;
extern Str255 LanguageLines[3];
extern Str255 Answer;

void LoadAnswerIndex();
void AskQuestion();
void PickAnswer();
void ShowAnswer();
// The call: the index, the question, the answer, the pause.
void RunAnswerCall();

// The whole program: DoorMain around RunAnswerCall. Does not return.
int RunAnswerDoor(int argc, char** argv);

}  // namespace quenderby

#endif  // QUENDERBY_APP_ANSWER_DOOR_H_
