#include "app/answer_door.h"
