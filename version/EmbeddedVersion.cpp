// The file version of the program this object is linked into. It sits in one small object so
// that a relink with another version takes seconds. The marker before it lets the update code
// read it from the file without running the program.
#include <string>

#include "update/Version.h"

#ifndef TAVRIN_FILE_VERSION
#error "TAVRIN_FILE_VERSION must be defined"
#endif

extern "C" {
// "\x7f" "TAVRIN-FILE-VERSION=" <version> "\n"
__attribute__((used)) extern const char tavrin_embedded_version[] =
    "\x7fTAVRIN-FILE-VERSION=" TAVRIN_FILE_VERSION "\n";
}

namespace tavrin::update {

std::string OwnVersion() {
  return TAVRIN_FILE_VERSION;
}

}  // namespace tavrin::update
