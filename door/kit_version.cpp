// DoorKitVersion: the version the kit's library was built as.
#include "quenderby/version.h"

namespace quenderby {

namespace {

#define QUENDERBY_TEXT_OF(x) #x
#define QUENDERBY_VERSION_TEXT(major, minor, patch) \
  QUENDERBY_TEXT_OF(major) "." QUENDERBY_TEXT_OF(minor) "." QUENDERBY_TEXT_OF(patch)

constexpr const char kKitVersion[] =
    QUENDERBY_VERSION_TEXT(QUENDERBY_VERSION_MAJOR, QUENDERBY_VERSION_MINOR, QUENDERBY_VERSION_PATCH);

}  // namespace

const char* DoorKitVersion() { return kKitVersion; }

}  // namespace quenderby
