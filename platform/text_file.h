// TextFile, the line reader of text files, is part of the door kit's public
// face: its definition is include/quenderby/text_file.h.
#ifndef QUENDERBY_PLATFORM_TEXT_FILE_H_
#define QUENDERBY_PLATFORM_TEXT_FILE_H_

#include "platform/file_ops.h"
#include "quenderby/text_file.h"  // IWYU pragma: export

namespace quenderby {

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_TEXT_FILE_H_
