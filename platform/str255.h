// Str255, the kit's one text type, is part of the door kit's public face:
// its definition is include/quenderby/str255.h.
#ifndef QUENDERBY_PLATFORM_STR255_H_
#define QUENDERBY_PLATFORM_STR255_H_

#include "quenderby/str255.h"  // IWYU pragma: export

namespace quenderby {

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_STR255_H_
